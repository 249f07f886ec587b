// The edge map of the flat-kernel result and the kernel blend in one pass over
// the rows. The step-by-step path (ExtractLuma, ReflectBorder, MeasureEdges,
// Erode3x3, Smooth3x3, BlendKernels) walks the whole frame six times; this one
// walks it once, keeping the luma, edge and eroded rows each stage still needs
// in a few rolling rows per thread that stay in cache. Its results are those of
// the step-by-step path: every intermediate row carries the same mirrored ring
// (row -1 := row 1, row h := row h - 2, element -1 := element 1, element w :=
// element w - 2, an axis of length 1 repeating its only element).
#pragma once

#include "image/mono_image.h"
#include "image/yc_image.h"

namespace amplexa {
struct EdgeKernels;
struct BlendRowKernels;
}  // namespace amplexa

// For the rows x width of flatImage: edgeMap, when not null, receives the
// smoothed, eroded edge map of flatImage's luma (every row, for a later stage;
// when null each map row lives only until its blend), and, when edgeImage is
// not null, flatImage the blend of edgeImage and itself by that map.
// flatImage may be a view over a host buffer: its rows are read once each before
// they are overwritten, and the last group of a row reads and writes up to 7
// pixels past width, inside its spare pixels. Rows are split into contiguous
// ranges over a default OpenMP team. False, with nothing written, when rows or
// width exceed what the images hold or the rolling rows cannot be had.
bool BuildEdgeMapAndBlend(PIXEL_YC_IMAGE_INFO& flatImage, const PIXEL_YC_IMAGE_INFO* edgeImage, CMonoImage* edgeMap,
                          int rows, int width);

// The same with given row kernels (the tests run every variant).
bool BuildEdgeMapAndBlend(PIXEL_YC_IMAGE_INFO& flatImage, const PIXEL_YC_IMAGE_INFO* edgeImage, CMonoImage* edgeMap,
                          int rows, int width, const amplexa::EdgeKernels& edgeKernels,
                          const amplexa::BlendRowKernels& blendKernels);
