// Sharpening: an unsharp mask against the 3 x 3 binomial blur.
#pragma once

#include "enhance/enhance_isa.h"
#include "image/yc_image.h"

// destination := source + amount x (source - blur) over the common area of the
// two. The source's ring is mirror-filled first, its area is not changed.
// False (destination untouched) when working memory cannot be had.
bool Sharpen(PIXEL_YC_IMAGE_INFO& destination, PIXEL_YC_IMAGE_INFO& source, float amount);
// The same with the row kernels of one instruction set.
bool SharpenWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& destination, PIXEL_YC_IMAGE_INFO& source,
                 float amount);
