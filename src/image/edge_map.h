// The edge-strength map of a scaled frame: luma extraction and the local
// activity measure, quantised to 0, 256, ... 4096.
#pragma once

#include "image/mono_image.h"
#include "image/yc_image.h"

namespace amplexa {
struct EdgeKernels;
}

// destination(x, y) = Y(x, y) >> 2 for rows x width of source, parallel over the
// rows. source may be a view over a host buffer: the last group of a row reads
// up to 7 pixels past width, inside the image's spare pixels. rows and width are
// cut to what both images hold.
void ExtractLuma(CMonoImage& destination, int rows, int width, const PIXEL_YC_IMAGE_INFO& source);

// destination = edge value of the luma plane source, whose ring must be filled
// (CMonoImage::ReflectBorder), parallel over the rows. rows and width are cut to
// what both planes hold.
void MeasureEdges(const CMonoImage& source, CMonoImage& destination, int rows, int width);

// The same with a given table of row kernels (the tests run every variant).
void ExtractLuma(CMonoImage& destination, int rows, int width, const PIXEL_YC_IMAGE_INFO& source,
                 const amplexa::EdgeKernels& kernels);
void MeasureEdges(const CMonoImage& source, CMonoImage& destination, int rows, int width,
                  const amplexa::EdgeKernels& kernels);
