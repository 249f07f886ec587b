// The plug-in's filter procedure: the object's image from RGBA into YC values,
// through the frame procedure at the output size, and back.
#pragma once

#include "exedit2/exedit2_abi.h"
#include "exedit2/item_values.h"

namespace exedit2 {

// Filters the object's image with these item values. True when the image is
// as it should be afterwards: filtered, or left as it is where there is
// nothing to do (an empty image, an output with a side below 32); false, with
// the image untouched, when the call lacks what it needs (a null record or
// host function, no scene to fit, an image beyond 16384 on a side) or memory
// runs out. Objects filtered at once from several threads share the module's
// one pool of threads, and what is kept for later calls is bounded by what a
// 3840 x 2160 output needs.
bool FilterVideo(FilterProcVideo* video, const ItemValues& values);

// Ends every kept frame context, the pool's threads, and returns the kept
// memory (before the module unloads).
void ReleaseFrameContexts();

}  // namespace exedit2
