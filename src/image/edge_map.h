// The edge-strength map of a scaled frame: luma extraction and the local
// activity measure, quantised to 0, 256, ... 4096.
#pragma once

#include "image/mono_image.h"
#include "image/yc_image.h"

// destination(x, y) = Y(x, y) >> 2 for rows x width of source.
void ExtractLuma(CMonoImage& destination, int rows, int width, const PIXEL_YC_IMAGE_INFO& source);

// destination = edge value of the ring-filled luma plane source.
void MeasureEdges(const CMonoImage& source, CMonoImage& destination, int rows, int width);
