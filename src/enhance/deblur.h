// Deblurring: edge-steered local contrast steepening, in passes.
#pragma once

#include "image/mono_image.h"
#include "image/yc_image.h"

// Runs `passes` passes alternating B -> A, A -> B, ...; the result is in a.
// False (a and b as they came) when working memory cannot be had.
bool Deblur(PIXEL_YC_IMAGE_INFO& a, PIXEL_YC_IMAGE_INFO& b, const CMonoImage& edgeMap, int passes);
