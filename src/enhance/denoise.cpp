#include "enhance/denoise.h"

#include <cstring>

#include "enhance/stage_kernels.h"
#include "enhance/stage_support.h"

namespace amplexa::enhance {
namespace {

// The AVX2 kernel takes the whole 16-sample groups, SSE2 the last 8 if any.
void DenoiseRowAvx2WithTail(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                            std::int16_t* out, int count, float invK) {
    const int done = DenoiseRowAvx2(above, centre, below, out, count, invK);
    if (done < count) DenoiseRowSse2(above + done, centre + done, below + done, out + done, count - done, invK);
}

}  // namespace

DenoiseRowFn DenoiseRowFor(Isa isa) {
    switch (isa) {
        case Isa::kScalar: return DenoiseRowScalar;
        case Isa::kSse2: return DenoiseRowSse2;
        case Isa::kAvx2: return DenoiseRowAvx2WithTail;
    }
    return DenoiseRowSse2;
}

}  // namespace amplexa::enhance

void CDenoize::SetStrength(int value) {
    if (strength != value) strength = value;
}

bool CDenoize::Process(PIXEL_YC_IMAGE_INFO& source, PIXEL_YC_IMAGE_INFO& destination) {
    return ProcessWith(amplexa::enhance::PreferredIsa(), source, destination);
}

bool CDenoize::ProcessWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& source,
                           PIXEL_YC_IMAGE_INFO& destination) {
    using namespace amplexa::enhance;
    const int w = source.w;
    const int h = source.h;
    if (w <= 0 || h <= 0) return true;
    if (destination.ycp == nullptr || destination.w < w || destination.h < h) return false;

    CRingedRows ring;
    if (!ring.Prepare(source)) return false;

    if (strength == 0) {
        // K = 0 conducts nothing: every pull is 0 (the formula itself would
        // divide 0 by 0 for equal neighbours).
        for (int y = 0; y < h; ++y) {
            std::memcpy(destination.Row(y), source.Row(y), static_cast<std::size_t>(w) * sizeof(PIXEL_YC));
        }
        return true;
    }

    const float invK = 1.0f / (static_cast<float>(strength) * 16.0f);
    const DenoiseRowFn row = DenoiseRowFor(isa);
    const int count = 3 * w;
    // Vector kernels write up to 7 samples past the row; where the destination
    // has pixels of its own there, the reference finishes the row instead.
    const int vectorCount = VectorSampleCount(count, destination.w > w);
    // Rows are independent; taken a few at a time as threads come free, so
    // that a slower processor, or one taken by other work, holds up no one.
#pragma omp parallel for schedule(dynamic, 8)
    for (int y = 0; y < h; ++y) {
        const short* above = ring.Samples(y - 1);
        const short* centre = ring.Samples(y);
        const short* below = ring.Samples(y + 1);
        short* out = destination.Samples(y);
        row(above, centre, below, out, vectorCount, invK);
        if (vectorCount < count) {
            DenoiseRowScalar(above + vectorCount, centre + vectorCount, below + vectorCount, out + vectorCount,
                             count - vectorCount, invK);
        }
    }
    return true;
}
