// Jaggy reduction: three iterations of sign-gated curvature smoothing.
#pragma once

#include "image/yc_image.h"

// On return second holds the three-iteration result and first the result of
// iteration two. False (both as they came) when working memory cannot be had.
bool ReduceJaggies(PIXEL_YC_IMAGE_INFO& first, PIXEL_YC_IMAGE_INFO& second);
