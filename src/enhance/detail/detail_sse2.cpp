// The detail kernel, four pixels at a time: each window row of a pixel is two
// multiply-adds of 8 taps, the row's luma loaded once for all four (each
// pixel's taps moved to where its window lies), and the four pixels' sums
// folded together.
#include <emmintrin.h>

#include "enhance/detail/detail_finish.h"
#include "enhance/detail/detail_kernels.h"

namespace amplexa::enhance {

namespace {

inline __m128i Load(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadAligned(const std::int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// Pixel x's sums (four lanes to add) over window rows first .. last - 1, each
// over luma row r + lumaShift.
inline __m128i PixelSums(const DetailRowArgs& a, int x, int first, int last, int lumaShift) {
    const std::int16_t* taps = a.filters[a.buckets[x]].taps;
    __m128i acc = _mm_setzero_si128();
    for (int r = first; r < last; ++r) {
        const std::int16_t* luma = a.luma[r + lumaShift] + x - kDetailRadius;
        acc = _mm_add_epi32(acc, _mm_madd_epi16(Load(luma), LoadAligned(taps + r * kDetailRowLanes)));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(Load(luma + 8), LoadAligned(taps + r * kDetailRowLanes + 8)));
    }
    return acc;
}

inline std::uint32_t PixelSum(const DetailRowArgs& a, int x, int first, int last, int lumaShift) {
    const __m128i s = PixelSums(a, x, first, last, lumaShift);
    const __m128i h = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1)))));
}

// The sums of pixels x .. x + 3, as PixelSum gives them. The four pixels read
// each window row's 16 values from x - 5, each with its taps moved to where
// its window lies.
inline __m128i FourSums(const DetailRowArgs& a, int x, int first, int last, int lumaShift) {
    const std::int16_t* taps[4];
    for (int i = 0; i < 4; ++i) {
        const DetailFilter& filter = a.filters[a.buckets[x + i]];
        taps[i] = i == 0 ? filter.taps : filter.shifted[i - 1];
    }
    __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0;
    for (int r = first; r < last; ++r) {
        const std::int16_t* luma = a.luma[r + lumaShift] + x - kDetailRadius;
        const __m128i low = Load(luma), high = Load(luma + 8);
        const int at = r * kDetailRowLanes;
        s0 = _mm_add_epi32(s0, _mm_add_epi32(_mm_madd_epi16(low, LoadAligned(taps[0] + at)),
                                             _mm_madd_epi16(high, LoadAligned(taps[0] + at + 8))));
        s1 = _mm_add_epi32(s1, _mm_add_epi32(_mm_madd_epi16(low, LoadAligned(taps[1] + at)),
                                             _mm_madd_epi16(high, LoadAligned(taps[1] + at + 8))));
        s2 = _mm_add_epi32(s2, _mm_add_epi32(_mm_madd_epi16(low, LoadAligned(taps[2] + at)),
                                             _mm_madd_epi16(high, LoadAligned(taps[2] + at + 8))));
        s3 = _mm_add_epi32(s3, _mm_add_epi32(_mm_madd_epi16(low, LoadAligned(taps[3] + at)),
                                             _mm_madd_epi16(high, LoadAligned(taps[3] + at + 8))));
    }
    // Transpose-add: lane i of the result is the sum of pixel x + i's lanes.
    const __m128i t01lo = _mm_unpacklo_epi32(s0, s1), t01hi = _mm_unpackhi_epi32(s0, s1);
    const __m128i t23lo = _mm_unpacklo_epi32(s2, s3), t23hi = _mm_unpackhi_epi32(s2, s3);
    const __m128i t01 = _mm_add_epi32(t01lo, t01hi);  // p0 a, p1 a, p0 b, p1 b
    const __m128i t23 = _mm_add_epi32(t23lo, t23hi);
    return _mm_add_epi32(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
}

}  // namespace

void DetailRowSse2(const DetailRowArgs& a) {
    constexpr int kLast = kDetailSide - 1;
    alignas(16) std::uint32_t sums[4];
    int x = 0;
    for (; x + 4 <= a.pixels; x += 4) {
        __m128i sum;
        if (a.partial) {
            sum = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.partial + x)),
                                FourSums(a, x, kLast, kDetailSide, 0));
        } else {
            sum = FourSums(a, x, 0, kDetailSide, 0);
        }
        if (a.next) _mm_storeu_si128(reinterpret_cast<__m128i*>(a.next + x), FourSums(a, x, 0, kLast, 1));
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum);
        for (int i = 0; i < 4; ++i) a.out[3 * (x + i)] = FinishDetailPixel(sums[i], x + i, a);
    }
    for (; x < a.pixels; ++x) {
        const std::uint32_t sum = a.partial ? a.partial[x] + PixelSum(a, x, kLast, kDetailSide, 0)
                                            : PixelSum(a, x, 0, kDetailSide, 0);
        if (a.next) a.next[x] = PixelSum(a, x, 0, kLast, 1);
        a.out[3 * x] = FinishDetailPixel(sum, x, a);
    }
}

}  // namespace amplexa::enhance
