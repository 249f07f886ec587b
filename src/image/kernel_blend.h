// Per-pixel blend of the edge-kernel and flat-kernel results by the edge map.
#pragma once

#include "image/mono_image.h"
#include "image/yc_image.h"

namespace amplexa {
struct BlendRowKernels;
}

// flatImage(x, y) := (E * wE + F * wF) >> 12 with wE = min(4096, map) (0 when
// <= 256) and wF = 4096 - wE, for rows x (8 * groupsPerRow) pixels, parallel over
// the rows. flatImage is written in place and may be a view over a host buffer;
// the last group of a row writes up to 7 pixels past the width, into the spare
// pixels. rows and groupsPerRow are cut to what all three images hold.
void BlendKernels(int groupsPerRow, const CMonoImage& edgeMap, const PIXEL_YC_IMAGE_INFO& edgeImage, int rows,
                  PIXEL_YC_IMAGE_INFO& flatImage);

// The same with a given row kernel (the tests run every variant).
void BlendKernels(int groupsPerRow, const CMonoImage& edgeMap, const PIXEL_YC_IMAGE_INFO& edgeImage, int rows,
                  PIXEL_YC_IMAGE_INFO& flatImage, const amplexa::BlendRowKernels& kernels);
