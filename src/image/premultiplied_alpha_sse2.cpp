// SSE2 rows of premultiplication: 8 pixels (24 samples, three vectors) per step,
// the last n % 8 pixels one at a time.
#include <emmintrin.h>

#include <cstdint>

#include "image/premultiplied_alpha.h"
#include "image/premultiplied_alpha_pixels.h"

namespace amplexa {
namespace {

using std::int16_t;

__m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The clamped alpha of its pixel in every sample lane of the three colour
// vectors. 8 pixels are the samples (y0 cb0 cr0 y1 cb1 cr1 y2 cb2)(cr2 y3 ...)
// (... cr7): the alphas sit in lanes 0, 3, 6 of the first vector, 1, 4, 7 of the
// second and 2, 5 of the third. Keep those, then copy each into the next two
// lanes, across the vector boundaries where a pixel straddles one.
void SpreadAlpha(const int16_t* alpha, __m128i spread[3]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(kAlphaOne);
    const __m128i m0 = _mm_and_si128(_mm_min_epi16(_mm_max_epi16(Load(alpha), zero), one),
                                     _mm_set_epi16(0, -1, 0, 0, -1, 0, 0, -1));
    const __m128i m1 = _mm_and_si128(_mm_min_epi16(_mm_max_epi16(Load(alpha + 8), zero), one),
                                     _mm_set_epi16(-1, 0, 0, -1, 0, 0, -1, 0));
    const __m128i m2 = _mm_and_si128(_mm_min_epi16(_mm_max_epi16(Load(alpha + 16), zero), one),
                                     _mm_set_epi16(0, 0, -1, 0, 0, -1, 0, 0));
    spread[0] = _mm_or_si128(m0, _mm_or_si128(_mm_slli_si128(m0, 2), _mm_slli_si128(m0, 4)));
    spread[1] = _mm_or_si128(_mm_or_si128(m1, _mm_srli_si128(m0, 12)),
                             _mm_or_si128(_mm_slli_si128(m1, 2), _mm_slli_si128(m1, 4)));
    spread[2] = _mm_or_si128(_mm_or_si128(m2, _mm_or_si128(_mm_srli_si128(m1, 14), _mm_srli_si128(m1, 12))),
                             _mm_or_si128(_mm_slli_si128(m2, 2), _mm_slli_si128(m2, 4)));
}

// (v * a + 2048) >> 12 per lane: pmaddwd of (v, 1) with (a, 2048) is the
// rounded product in 32 bits; the result lies within v's range, so the pack is exact.
__m128i PremultiplyLanes(__m128i v, __m128i a) {
    const __m128i one = _mm_set1_epi16(1);
    const __m128i half = _mm_set1_epi16(kAlphaOne / 2);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(v, one), _mm_unpacklo_epi16(a, half));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(v, one), _mm_unpackhi_epi16(a, half));
    return _mm_packs_epi32(_mm_srai_epi32(lo, 12), _mm_srai_epi32(hi, 12));
}

// v * 4096 / a per lane in floats, 0 where a is 0 (divided by 1 there, so no
// division by zero is raised).
__m128 QuotientOf(__m128i scaledV, __m128i a) { return _mm_div_ps(_mm_cvtepi32_ps(scaledV), _mm_cvtepi32_ps(a)); }

__m128i UnpremultiplyLanes(__m128i v, __m128i a) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i divisor = _mm_max_epi16(a, _mm_set1_epi16(1));
    // (0, v) as a dword is v << 16; >> 4 makes it v * 4096.
    const __m128 lo = QuotientOf(_mm_srai_epi32(_mm_unpacklo_epi16(zero, v), 4), _mm_unpacklo_epi16(divisor, zero));
    const __m128 hi = QuotientOf(_mm_srai_epi32(_mm_unpackhi_epi16(zero, v), 4), _mm_unpackhi_epi16(divisor, zero));
    const __m128i q = _mm_packs_epi32(_mm_cvtps_epi32(lo), _mm_cvtps_epi32(hi));
    return _mm_andnot_si128(_mm_cmpeq_epi16(a, zero), q);
}

template <__m128i (*Lanes)(__m128i, __m128i), void (*Pixel)(PIXEL_YC&, const PIXEL_YC&)>
void Rows(PIXEL_YC* colour, const PIXEL_YC* alpha, int n) {
    const int groups = n / 8;
    for (int g = 0; g < groups; ++g) {
        int16_t* c = reinterpret_cast<int16_t*>(colour + 8 * g);
        __m128i a[3];
        SpreadAlpha(reinterpret_cast<const int16_t*>(alpha + 8 * g), a);
        const __m128i v0 = Load(c), v1 = Load(c + 8), v2 = Load(c + 16);
        Store(c, Lanes(v0, a[0]));
        Store(c + 8, Lanes(v1, a[1]));
        Store(c + 16, Lanes(v2, a[2]));
    }
    for (int i = 8 * groups; i < n; ++i) Pixel(colour[i], alpha[i]);
}

void Premultiply(PIXEL_YC* colour, const PIXEL_YC* alpha, int n) {
    Rows<PremultiplyLanes, PremultiplyPixel>(colour, alpha, n);
}

void Unpremultiply(PIXEL_YC* colour, const PIXEL_YC* alpha, int n) {
    Rows<UnpremultiplyLanes, UnpremultiplyPixel>(colour, alpha, n);
}

}  // namespace

const PremultipliedAlphaKernels kSse2PremultipliedAlphaKernels = {"sse2", Premultiply, Unpremultiply};

}  // namespace amplexa
