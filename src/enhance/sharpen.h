// Sharpening: an unsharp mask against the 3 x 3 binomial blur.
#pragma once

#include "image/yc_image.h"

// destination := source + amount x (source - blur) over the common area of the two.
// False (destination untouched) when working memory cannot be had.
bool Sharpen(PIXEL_YC_IMAGE_INFO& destination, PIXEL_YC_IMAGE_INFO& source, float amount);
