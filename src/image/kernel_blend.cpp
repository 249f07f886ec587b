/*
 * Merges two filtered images into one in place, weighted by an edge map. The short overload
 * fetches the row table for this processor and forwards to the long one, which limits the area to
 * what all three images hold and passes each row to blendRow. The processor check is made once and
 * its result kept in a function-local static.
 */
#include "image/kernel_blend.h"

#include <algorithm>

#include "image/kernel_blend_rows.h"
#include "platform/cpu_features.h"

namespace amplexa {

const BlendRowKernels& SelectedBlendRowKernels() {
    static const BlendRowKernels* const selected =
        DetectedCpuFeatures().avx2 ? &kAvx2BlendRowKernels : &kSse2BlendRowKernels;
    return *selected;
}

const BlendRowKernels* const* AvailableBlendRowKernels() {
    // Without AVX2 the third entry is itself null and ends the list early.
    static const BlendRowKernels* const variants[] = {
        &kScalarBlendRowKernels, &kSse2BlendRowKernels, DetectedCpuFeatures().avx2 ? &kAvx2BlendRowKernels : nullptr,
        nullptr};
    return variants;
}

}  // namespace amplexa

void BlendKernels(int groupsPerRow, const CMonoImage& edgeMap, const PIXEL_YC_IMAGE_INFO& edgeImage, int rows,
                  PIXEL_YC_IMAGE_INFO& flatImage) {
    BlendKernels(groupsPerRow, edgeMap, edgeImage, rows, flatImage, amplexa::SelectedBlendRowKernels());
}

void BlendKernels(int groupsPerRow, const CMonoImage& edgeMap, const PIXEL_YC_IMAGE_INFO& edgeImage, int rows,
                  PIXEL_YC_IMAGE_INFO& flatImage, const amplexa::BlendRowKernels& kernels) {
    // A missing buffer leaves flatImage unchanged.
    if (!edgeMap.pixels || !edgeImage.ycp || !flatImage.ycp) return;
    // Each image keeps 8 spare pixels after its width, so whole groups over the
    // narrowest of the three stay inside every buffer.
    const int width = std::min({edgeMap.width, edgeImage.w, flatImage.w});
    // Rounds up to whole groups: a width of 13 gives 2 groups, 16 pixels.
    const int groups = std::min(groupsPerRow, (width + 7) / 8);
    rows = std::min({rows, edgeMap.height, edgeImage.h, flatImage.h});
    if (groups <= 0 || rows <= 0) return;
#pragma omp parallel for schedule(static)
    // Each pass writes only its own row of flatImage, so the rows can run in any order.
    for (int y = 0; y < rows; ++y) {
        kernels.blendRow(edgeMap.Row(y), edgeImage.Samples(y), flatImage.Samples(y), groups);
    }
}
