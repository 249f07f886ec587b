/*
 * Picks the premultiplication table for this processor and routes the two row functions through
 * it. The choice is made on first use and kept, so later calls cost only the lookup and an
 * indirect call.
 */
#include "image/premultiplied_alpha.h"

#include "platform/cpu_features.h"

namespace amplexa {

const PremultipliedAlphaKernels& SelectedPremultipliedAlphaKernels() {
    static const PremultipliedAlphaKernels* const selected =
        DetectedCpuFeatures().avx2 ? &kAvx2PremultipliedAlphaKernels : &kSse2PremultipliedAlphaKernels;
    return *selected;
}

const PremultipliedAlphaKernels* const* AvailablePremultipliedAlphaKernels() {
    // Without AVX2 the third entry is null, so a walk to the terminator stops after the SSE2
    // table.
    static const PremultipliedAlphaKernels* const variants[] = {
        &kScalarPremultipliedAlphaKernels, &kSse2PremultipliedAlphaKernels,
        DetectedCpuFeatures().avx2 ? &kAvx2PremultipliedAlphaKernels : nullptr, nullptr};
    return variants;
}

void PremultiplyRow(PIXEL_YC* colour, const PIXEL_YC* alpha, int n) {
    SelectedPremultipliedAlphaKernels().premultiplyRow(colour, alpha, n);
}

void UnpremultiplyRow(PIXEL_YC* colour, const PIXEL_YC* alpha, int n) {
    SelectedPremultipliedAlphaKernels().unpremultiplyRow(colour, alpha, n);
}

}  // namespace amplexa
