// The detail kernel's plain reference.
#include "enhance/detail/detail_finish.h"
#include "enhance/detail/detail_kernels.h"

namespace amplexa::enhance {

namespace {

// Pixel x's sum over window rows first .. last - 1, each over luma row r + lumaShift.
std::uint32_t WindowSum(const DetailRowArgs& a, int x, int first, int last, int lumaShift) {
    const DetailFilter& filter = a.filters[a.buckets[x]];
    std::uint32_t sum = 0;
    for (int r = first; r < last; ++r) {
        const std::int16_t* luma = a.luma[r + lumaShift] + x - kDetailRadius;
        const std::int16_t* taps = filter.taps + r * kDetailRowLanes;
        // The product of two 16-bit values fits signed 32 bits; adding it as unsigned lets the
        // total wrap like the vector lanes, where signed overflow would be undefined.
        for (int k = 0; k < kDetailSide; ++k) sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(taps[k]) * luma[k]);
    }
    return sum;
}

}  // namespace

void DetailRowScalar(const DetailRowArgs& a) {
    for (int x = 0; x < a.pixels; ++x) {
        // Addition wraps modulo 2^32, so ten stored rows plus row 10 give exactly the full
        // window's sum.
        const std::uint32_t weightedSum = a.partial ? a.partial[x] + WindowSum(a, x, kDetailSide - 1, kDetailSide, 0)
                                                    : WindowSum(a, x, 0, kDetailSide, 0);
        // Tap row r meets luma row r + 1 here, so tap row 10 must stay out: it would read
        // luma[11], past the array.
        if (a.next) a.next[x] = WindowSum(a, x, 0, kDetailSide - 1, 1);
        a.out[3 * x] = FinishDetailPixel(weightedSum, x, a);
    }
}

}  // namespace amplexa::enhance
