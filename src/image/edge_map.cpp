/*
 * Picks the row-kernel table for the processor and runs its luma and edge measures over whole
 * planes. The overloads without a table pass the selected one to those that take it, which cut the
 * area to what both images hold and split the rows over an OpenMP team. The luma plane's ring has
 * to be filled between the two steps.
 */
#include "image/edge_map.h"

#include <algorithm>

#include "image/edge_kernels.h"
#include "platform/cpu_features.h"

namespace amplexa {

const EdgeKernels& SelectedEdgeKernels() {
    static const EdgeKernels* const selected = DetectedCpuFeatures().avx2 ? &kAvx2EdgeKernels : &kSse2EdgeKernels;
    return *selected;
}

const EdgeKernels* const* AvailableEdgeKernels() {
    // Without AVX2 the third entry is already null, so a walk ends after two tables; with it, the
    // fourth ends the list.
    static const EdgeKernels* const variants[] = {&kScalarEdgeKernels, &kSse2EdgeKernels,
                                                  DetectedCpuFeatures().avx2 ? &kAvx2EdgeKernels : nullptr, nullptr};
    return variants;
}

}  // namespace amplexa

void ExtractLuma(CMonoImage& destination, int rows, int width, const PIXEL_YC_IMAGE_INFO& source) {
    ExtractLuma(destination, rows, width, source, amplexa::SelectedEdgeKernels());
}

void MeasureEdges(const CMonoImage& source, CMonoImage& destination, int rows, int width) {
    MeasureEdges(source, destination, rows, width, amplexa::SelectedEdgeKernels());
}

void ExtractLuma(CMonoImage& destination, int rows, int width, const PIXEL_YC_IMAGE_INFO& source,
                 const amplexa::EdgeKernels& kernels) {
    if (!destination.pixels || !source.ycp) return;
    rows = std::min({rows, destination.height, source.h});
    width = std::min({width, destination.width, source.w});
    if (rows <= 0 || width <= 0) return;
    // Rounds up: a width of 9 gives 2 groups, so 16 elements are written, 7 of them past the
    // width.
    const int groups = (width + 7) / 8;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < rows; ++y) kernels.extractLumaRow(source.Samples(y), destination.Row(y), groups);
}

void MeasureEdges(const CMonoImage& source, CMonoImage& destination, int rows, int width,
                  const amplexa::EdgeKernels& kernels) {
    if (!source.pixels || !destination.pixels) return;
    rows = std::min({rows, source.height, destination.height});
    width = std::min({width, source.width, destination.width});
    if (rows <= 0 || width <= 0) return;
    const int groups = (width + 7) / 8;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < rows; ++y) {
        // Row 0 reads row -1 and the last row the one below it, hence the filled ring.
        kernels.measureEdgesRow(source.Row(y - 1), source.Row(y), source.Row(y + 1), destination.Row(y), groups);
    }
}
