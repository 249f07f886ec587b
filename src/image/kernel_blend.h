// Per-pixel blend of the edge-kernel and flat-kernel results by the edge map.
#pragma once

#include "image/mono_image.h"
#include "image/yc_image.h"

// flatImage(x, y) := (E * wE + F * wF) >> 12 with wE = min(4096, map) (0 when
// <= 256) and wF = 4096 - wE, for rows x (8 * groupsPerRow) pixels.
void BlendKernels(int groupsPerRow, const CMonoImage& edgeMap, const PIXEL_YC_IMAGE_INFO& edgeImage, int rows,
                  PIXEL_YC_IMAGE_INFO& flatImage);
