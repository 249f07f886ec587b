#include "enhance/sharpen.h"

#include <algorithm>

#include "enhance/stage_kernels.h"
#include "enhance/stage_support.h"

namespace amplexa::enhance {
namespace {

void SharpenRowAvx2WithTail(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                            std::int16_t* out, int count, float amount) {
    const int done = SharpenRowAvx2(above, centre, below, out, count, amount);
    if (done < count) SharpenRowSse2(above + done, centre + done, below + done, out + done, count - done, amount);
}

}  // namespace

SharpenRowFn SharpenRowFor(Isa isa) {
    switch (isa) {
        case Isa::kScalar: return SharpenRowScalar;
        case Isa::kSse2: return SharpenRowSse2;
        case Isa::kAvx2: return SharpenRowAvx2WithTail;
    }
    return SharpenRowSse2;
}

}  // namespace amplexa::enhance

bool Sharpen(PIXEL_YC_IMAGE_INFO& destination, PIXEL_YC_IMAGE_INFO& source, float amount) {
    return SharpenWith(amplexa::enhance::PreferredIsa(), destination, source, amount);
}

bool SharpenWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& destination, PIXEL_YC_IMAGE_INFO& source,
                 float amount) {
    using namespace amplexa::enhance;
    const int rows = std::min(source.h, destination.h);
    const int width = std::min(source.w, destination.w);
    if (rows <= 0 || width <= 0) return true;

    // The ring mirrors the source's own edges, whatever ran before.
    CRingedRows ring;
    if (!ring.Prepare(source)) return false;

    const SharpenRowFn row = SharpenRowFor(isa);
    const int count = 3 * width;
    // Vector kernels write up to 7 samples past the row; where the destination
    // has pixels of its own there, the reference finishes the row instead.
    const int vectorCount = VectorSampleCount(count, destination.w > width);
    // Rows are independent, so splitting them gives the single-thread result;
    // taken a few at a time as threads come free, so that a slower processor,
    // or one taken by other work, holds up no one.
#pragma omp parallel for schedule(dynamic, 8)
    for (int y = 0; y < rows; ++y) {
        const short* above = ring.Samples(y - 1);
        const short* centre = ring.Samples(y);
        const short* below = ring.Samples(y + 1);
        short* out = destination.Samples(y);
        row(above, centre, below, out, vectorCount, amount);
        if (vectorCount < count) {
            SharpenRowScalar(above + vectorCount, centre + vectorCount, below + vectorCount, out + vectorCount,
                             count - vectorCount, amount);
        }
    }
    return true;
}
