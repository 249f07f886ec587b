// The detail kernel, a pixel at a time: each window row is one multiply-add of
// 16 taps (11 used), and eight pixels' sums are folded together.
#include <immintrin.h>

#include "enhance/detail/detail_finish.h"
#include "enhance/detail/detail_kernels.h"

namespace amplexa::enhance {

namespace {

[[gnu::always_inline]] inline __m256i PixelSums(const DetailRowArgs& a, int x) {
    const std::int16_t* taps = a.filters[a.buckets[x]].taps;
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    for (int r = 0; r < kDetailSide - 1; r += 2) {
        const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.luma[r] + x - kDetailRadius));
        const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.luma[r + 1] + x - kDetailRadius));
        const __m256i t0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(taps + r * kDetailRowLanes));
        const __m256i t1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(taps + (r + 1) * kDetailRowLanes));
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(l0, t0));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(l1, t1));
    }
    const int r = kDetailSide - 1;
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.luma[r] + x - kDetailRadius));
    const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(taps + r * kDetailRowLanes));
    return _mm256_add_epi32(_mm256_add_epi32(acc0, acc1), _mm256_madd_epi16(l, t));
}

}  // namespace

void DetailRowAvx2(const DetailRowArgs& a) {
    alignas(32) std::int32_t sums[8];
    const std::int16_t* centre = a.luma[kDetailRadius];
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i half = _mm256_set1_epi32(1 << (kDetailStrengthShift - 1));
    const __m256i strength = _mm256_set1_epi32(a.strength);
    int x = 0;
    for (; x + 8 <= a.pixels; x += 8) {
        const __m256i h01 = _mm256_hadd_epi32(PixelSums(a, x), PixelSums(a, x + 1));
        const __m256i h23 = _mm256_hadd_epi32(PixelSums(a, x + 2), PixelSums(a, x + 3));
        const __m256i h45 = _mm256_hadd_epi32(PixelSums(a, x + 4), PixelSums(a, x + 5));
        const __m256i h67 = _mm256_hadd_epi32(PixelSums(a, x + 6), PixelSums(a, x + 7));
        const __m256i h0123 = _mm256_hadd_epi32(h01, h23);  // per 128-bit half: p0 p1 p2 p3
        const __m256i h4567 = _mm256_hadd_epi32(h45, h67);
        const __m256i low = _mm256_permute2x128_si256(h0123, h4567, 0x20);
        const __m256i high = _mm256_permute2x128_si256(h0123, h4567, 0x31);
        const __m256i weighted = _mm256_add_epi32(low, high);
        // As FinishDetailPixel, eight pixels at once.
        const __m256i tapSum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.tapSums + x));
        const __m256i base = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + x)));
        const __m256i acc = _mm256_sub_epi32(weighted, _mm256_mullo_epi32(tapSum, base));
        const __m256i t = _mm256_add_epi32(_mm256_srai_epi32(acc, kDetailTapShift),
                                           _mm256_and_si256(_mm256_srai_epi32(acc, kDetailTapShift - 1), one));
        const __m256i delta = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(t, strength), half),
                                                kDetailStrengthShift);
        const __m256i lo = _mm256_min_epi32(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.lo + x))), base);
        const __m256i hi = _mm256_max_epi32(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.hi + x))), base);
        const __m256i out = _mm256_max_epi32(_mm256_min_epi32(_mm256_add_epi32(base, delta), hi), lo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums), out);
        for (int i = 0; i < 8; ++i) a.out[3 * (x + i)] = static_cast<std::int16_t>(sums[i]);
    }
    if (x < a.pixels) {
        DetailRowArgs rest = a;
        rest.pixels = a.pixels - x;
        for (int r = 0; r < kDetailSide; ++r) rest.luma[r] += x;
        rest.buckets += x;
        rest.tapSums += x;
        rest.lo += x;
        rest.hi += x;
        rest.out += 3 * x;
        DetailRowSse2(rest);
    }
}

}  // namespace amplexa::enhance
