// The plug-in's filter procedure: the object's image from RGBA into YC values,
// through the frame procedure at the output size, and back.
#pragma once

#include "exedit2/exedit2_abi.h"
#include "exedit2/item_values.h"

namespace exedit2 {

// Filters the object's image with these item values. True when the image was
// filtered, or left as it is because the output would have a side below 32;
// false, with the image untouched, when the call lacks what it needs (a null
// record or host function, an empty image) or memory runs out.
bool FilterVideo(FilterProcVideo* video, const ItemValues& values);

// Ends every kept frame context and its threads (before the module unloads).
void ReleaseFrameContexts();

}  // namespace exedit2
