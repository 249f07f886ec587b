// The detail kernel's plain reference.
#include "enhance/detail/detail_finish.h"
#include "enhance/detail/detail_kernels.h"

namespace amplexa::enhance {

void DetailRowScalar(const DetailRowArgs& a) {
    for (int x = 0; x < a.pixels; ++x) {
        const DetailFilter& filter = a.filters[a.buckets[x]];
        std::uint32_t weightedSum = 0;
        for (int r = 0; r < kDetailSide; ++r) {
            const std::int16_t* luma = a.luma[r] + x - kDetailRadius;
            const std::int16_t* taps = filter.taps + r * kDetailRowLanes;
            for (int k = 0; k < kDetailSide; ++k) {
                weightedSum += static_cast<std::uint32_t>(static_cast<std::int32_t>(taps[k]) * luma[k]);
            }
        }
        a.out[3 * x] = FinishDetailPixel(weightedSum, x, a);
    }
}

}  // namespace amplexa::enhance
