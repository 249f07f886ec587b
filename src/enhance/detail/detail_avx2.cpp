// The detail kernel, eight pixels at a time: each window row of a pixel is one
// multiply-add of 16 taps (11 used), the luma of a row loaded twice for all
// eight (each pixel's taps moved to where its window lies in the load), and
// the eight pixels' sums folded together. Loads bound it: when the next row
// shares the buckets, each tap row serves both rows.
#include <immintrin.h>

#include "enhance/detail/detail_finish.h"
#include "enhance/detail/detail_kernels.h"

namespace amplexa::enhance {

namespace {

const std::int16_t* TapsOf(const DetailFilter& filter, int shift) {
    return shift == 0 ? filter.taps : filter.shifted[shift - 1];
}

// Pixels x .. x + 7's sums over window rows first .. last - 1. Pixels 0 .. 5
// read the window row from x - 5, pixels 6 and 7 from x + 1.
inline __m256i EightSums(const DetailRowArgs& a, int x, int first, int last) {
    const std::int16_t* taps[8];
    for (int i = 0; i < 8; ++i) taps[i] = TapsOf(a.filters[a.buckets[x + i]], i < 6 ? i : i - 6);
    __m256i sums8[8];
    for (int i = 0; i < 8; ++i) sums8[i] = _mm256_setzero_si256();
    for (int r = first; r < last; ++r) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.luma[r] + x - kDetailRadius));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.luma[r] + x + 6 - kDetailRadius));
        for (int i = 0; i < 8; ++i) {
            const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(taps[i] + r * kDetailRowLanes));
            sums8[i] = _mm256_add_epi32(sums8[i], _mm256_madd_epi16(i < 6 ? low : high, t));
        }
    }
    const __m256i h01 = _mm256_hadd_epi32(sums8[0], sums8[1]);
    const __m256i h23 = _mm256_hadd_epi32(sums8[2], sums8[3]);
    const __m256i h45 = _mm256_hadd_epi32(sums8[4], sums8[5]);
    const __m256i h67 = _mm256_hadd_epi32(sums8[6], sums8[7]);
    const __m256i h0123 = _mm256_hadd_epi32(h01, h23);  // per 128-bit half: p0 p1 p2 p3
    const __m256i h4567 = _mm256_hadd_epi32(h45, h67);
    return _mm256_add_epi32(_mm256_permute2x128_si256(h0123, h4567, 0x20),
                            _mm256_permute2x128_si256(h0123, h4567, 0x31));
}

// Lane i: the sum of the lanes of sums[i].
inline __m128i FoldFour(const __m256i* sums) {
    const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(sums[0], sums[1]), _mm256_hadd_epi32(sums[2], sums[3]));
    return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// Pixels x .. x + 3's sums over the whole window (returned) and the next
// row's over its rows 0 .. 9 (luma rows 1 .. 10, into next): each tap row
// loaded once for both. Four pixels, not eight, so that the eight sums stay
// in registers; all four read the window row from x - 5.
inline __m128i FourSumsAndNext(const DetailRowArgs& a, int x, __m128i& next) {
    const std::int16_t* taps[4];
    for (int i = 0; i < 4; ++i) taps[i] = TapsOf(a.filters[a.buckets[x + i]], i);
    __m256i sums[4], nextSums[4];
    for (int i = 0; i < 4; ++i) sums[i] = nextSums[i] = _mm256_setzero_si256();
    // Not unrolled: unrolled, the compiler takes every product first and
    // spills them.
#pragma GCC unroll 1
    for (int r = 0; r < kDetailSide; ++r) {
        const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.luma[r] + x - kDetailRadius));
        if (r + 1 < kDetailSide) {
            const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.luma[r + 1] + x - kDetailRadius));
            for (int i = 0; i < 4; ++i) {
                const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(taps[i] + r * kDetailRowLanes));
                sums[i] = _mm256_add_epi32(sums[i], _mm256_madd_epi16(luma, t));
                nextSums[i] = _mm256_add_epi32(nextSums[i], _mm256_madd_epi16(below, t));
            }
        } else {
            for (int i = 0; i < 4; ++i) {
                const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(taps[i] + r * kDetailRowLanes));
                sums[i] = _mm256_add_epi32(sums[i], _mm256_madd_epi16(luma, t));
            }
        }
    }
    next = FoldFour(nextSums);
    return FoldFour(sums);
}

// As FinishDetailPixel, pixels x .. x + 7 at once.
inline void FinishEight(const DetailRowArgs& a, int x, __m256i weighted) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i half = _mm256_set1_epi32(1 << (kDetailStrengthShift - 1));
    const __m256i strength = _mm256_set1_epi32(a.strength);
    const __m256i tapSum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.tapSums + x));
    const __m256i base =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.luma[kDetailRadius] + x)));
    const __m256i acc = _mm256_sub_epi32(weighted, _mm256_mullo_epi32(tapSum, base));
    const __m256i t = _mm256_add_epi32(_mm256_srai_epi32(acc, kDetailTapShift),
                                       _mm256_and_si256(_mm256_srai_epi32(acc, kDetailTapShift - 1), one));
    const __m256i delta =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(t, strength), half), kDetailStrengthShift);
    const __m256i lo = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.lo + x)));
    const __m256i hi = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.hi + x)));
    const __m256i out = _mm256_max_epi32(_mm256_min_epi32(_mm256_add_epi32(base, delta), hi), lo);
    alignas(32) std::int32_t samples[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(samples), out);
    for (int i = 0; i < 8; ++i) a.out[3 * (x + i)] = static_cast<std::int16_t>(samples[i]);
}

}  // namespace

void DetailRowAvx2(const DetailRowArgs& a) {
    int x = 0;
    // One loop for each kind of row: the compiler keeps each one's sums in
    // registers.
    if (a.next) {
        for (; x + 8 <= a.pixels; x += 8) {
            __m128i nextLow, nextHigh;
            const __m128i low = FourSumsAndNext(a, x, nextLow);
            const __m128i high = FourSumsAndNext(a, x + 4, nextHigh);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a.next + x), nextLow);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a.next + x + 4), nextHigh);
            FinishEight(a, x, _mm256_set_m128i(high, low));
        }
    } else if (a.partial) {
        for (; x + 8 <= a.pixels; x += 8) {
            FinishEight(a, x, _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.partial + x)),
                                               EightSums(a, x, kDetailSide - 1, kDetailSide)));
        }
    } else {
        for (; x + 8 <= a.pixels; x += 8) FinishEight(a, x, EightSums(a, x, 0, kDetailSide));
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
        if (rest.next) rest.next += x;
        if (rest.partial) rest.partial += x;
        DetailRowSse2(rest);
    }
}

}  // namespace amplexa::enhance
