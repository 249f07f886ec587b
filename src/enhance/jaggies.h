// Jaggy reduction: three iterations of sign-gated curvature smoothing.
#pragma once

#include "enhance/enhance_isa.h"
#include "image/yc_image.h"

// On return second holds the three-iteration result and first the result of
// iteration two, over first's w x h. Second must be at least as large; its old
// content is not read, and beyond first's area only the ring column and row
// just outside it are overwritten. The border rings of both are mirror-filled.
// False (both as they came) when working memory cannot be had or second is
// smaller than first.
bool ReduceJaggies(PIXEL_YC_IMAGE_INFO& first, PIXEL_YC_IMAGE_INFO& second);
// The same with the row kernels of one instruction set.
bool ReduceJaggiesWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& first, PIXEL_YC_IMAGE_INFO& second);
