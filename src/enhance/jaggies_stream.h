// Jaggy reduction streamed through rolling rows, for a caller that needs only
// the final result. ReduceJaggies runs each of its three iterations as two
// passes over whole frames, with two frame-sized fields that it clears first;
// here every row goes through all six passes as soon as the rows it reads are
// ready, so the fields shrink to a few rows that stay in cache and the result
// is written once, over the input or into another image. The result equals
// the three-iteration result that ReduceJaggies leaves in its second image:
// each pass reads the same rows with the same mirrored ring.
#pragma once

#include "enhance/enhance_isa.h"
#include "image/yc_image.h"

// destination := source's w x h pixels after the three iterations of jaggy
// reduction. destination may be source itself. Either may be a view over a host
// buffer: source is read only inside its rows, destination written only there
// and in the 8 spare pixels after each row; source is left as it came unless it
// is the destination. Rows are split into contiguous ranges over a default
// OpenMP team. False, with both images as they came, when the destination is
// too small or the rolling rows cannot be had.
bool ReduceJaggiesStreamed(PIXEL_YC_IMAGE_INFO& destination, const PIXEL_YC_IMAGE_INFO& source);
// The same with the row kernels of one instruction set.
bool ReduceJaggiesStreamedWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& destination,
                               const PIXEL_YC_IMAGE_INFO& source);
