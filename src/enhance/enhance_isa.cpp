/*
 * Picks the row-kernel sets by one CPU test, for AVX2, with scalar and SSE2 taken as given. The
 * preferred set is settled on the first call and then kept.
 */
#include "enhance/enhance_isa.h"

#include "platform/cpu_features.h"

namespace amplexa::enhance {

const char* IsaName(Isa isa) {
    switch (isa) {
        case Isa::kScalar: return "scalar";
        case Isa::kSse2: return "sse2";
        case Isa::kAvx2: return "avx2";
    }
    return "?";
}

std::vector<Isa> RunnableIsas() {
    std::vector<Isa> isas{Isa::kScalar, Isa::kSse2};
    if (DetectedCpuFeatures().avx2) isas.push_back(Isa::kAvx2);
    return isas;
}

Isa PreferredIsa() {
    static const Isa preferred = DetectedCpuFeatures().avx2 ? Isa::kAvx2 : Isa::kSse2;
    return preferred;
}

}  // namespace amplexa::enhance
