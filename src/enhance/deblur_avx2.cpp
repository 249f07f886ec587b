// Deblurring pass, blocks of 16 pixels as three vectors of 16 samples. Each
// vector's weights come from two 64-bit map loads (one per 128-bit lane) spread
// to the samples with an in-lane byte shuffle.
#include <immintrin.h>

#include "enhance/deblur_kernels.h"

namespace amplexa::enhance {

namespace {

__m256i Load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Four map values at lowBase for the low lane, four at highBase for the high one.
__m256i LoadWeightPairs(const std::int16_t* weights, int lowBase, int highBase) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + lowBase));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + highBase));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

__m256i WeightedShift(__m256i w, __m256i v) {
    const __m256i lo = _mm256_mullo_epi16(w, v);
    const __m256i hi = _mm256_mulhi_epi16(w, v);
    const __m256i p0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(lo, hi), kDeblurWeightShift);
    const __m256i p1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(lo, hi), kDeblurWeightShift);
    return _mm256_packs_epi32(p0, p1);
}

__m256i DeblurVector(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below, __m256i w,
                     __m256i k) {
    const __m256i c = Load(centre);
    __m256i mx = _mm256_max_epi16(_mm256_max_epi16(c, Load(centre - 3)), Load(centre + 3));
    __m256i mn = _mm256_min_epi16(_mm256_min_epi16(c, Load(centre - 3)), Load(centre + 3));
    const std::int16_t* rows[2] = {above, below};
    for (const std::int16_t* row : rows) {
        const __m256i left = Load(row - 3);
        const __m256i middle = Load(row);
        const __m256i right = Load(row + 3);
        mx = _mm256_max_epi16(mx, _mm256_max_epi16(_mm256_max_epi16(left, middle), right));
        mn = _mm256_min_epi16(mn, _mm256_min_epi16(_mm256_min_epi16(left, middle), right));
    }
    const __m256i spread = _mm256_subs_epi16(mx, mn);
    const __m256i active = _mm256_cmpgt_epi16(spread, _mm256_set1_epi16(kDeblurSpreadThreshold));
    const __m256i band = _mm256_srai_epi16(spread, kDeblurBandShift);
    const __m256i a = _mm256_subs_epi16(c, mn);
    const __m256i b = _mm256_subs_epi16(mx, c);
    const __m256i down = _mm256_and_si256(_mm256_cmpgt_epi16(b, _mm256_adds_epi16(a, band)), _mm256_adds_epi16(a, k));
    const __m256i up = _mm256_and_si256(_mm256_cmpgt_epi16(a, _mm256_adds_epi16(b, band)), _mm256_adds_epi16(b, k));
    const __m256i moved = _mm256_adds_epi16(_mm256_subs_epi16(c, WeightedShift(w, down)), WeightedShift(w, up));
    return _mm256_blendv_epi8(c, moved, active);
}

// Byte shuffle that spreads 16-bit words w0..w7 of each lane (one word index per
// output sample).
__m256i WordSpread(int l0, int l1, int l2, int l3, int l4, int l5, int l6, int l7, int h0, int h1, int h2, int h3,
                   int h4, int h5, int h6, int h7) {
#define AMPLEXA_WORD(i) static_cast<char>(2 * (i)), static_cast<char>(2 * (i) + 1)
    return _mm256_setr_epi8(AMPLEXA_WORD(l0), AMPLEXA_WORD(l1), AMPLEXA_WORD(l2), AMPLEXA_WORD(l3), AMPLEXA_WORD(l4),
                            AMPLEXA_WORD(l5), AMPLEXA_WORD(l6), AMPLEXA_WORD(l7), AMPLEXA_WORD(h0), AMPLEXA_WORD(h1),
                            AMPLEXA_WORD(h2), AMPLEXA_WORD(h3), AMPLEXA_WORD(h4), AMPLEXA_WORD(h5), AMPLEXA_WORD(h6),
                            AMPLEXA_WORD(h7));
#undef AMPLEXA_WORD
}

}  // namespace

int DeblurRowAvx2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                  const std::int16_t* weights, std::int16_t* out, int pixels) {
    constexpr short Y = kDeblurOvershootLuma;
    constexpr short C = kDeblurOvershootChroma;
    // Samples 0-15, 16-31, 32-47 of a block start at a Y, a Cb and a Cr sample.
    const __m256i k0 = _mm256_setr_epi16(Y, C, C, Y, C, C, Y, C, C, Y, C, C, Y, C, C, Y);
    const __m256i k1 = _mm256_setr_epi16(C, C, Y, C, C, Y, C, C, Y, C, C, Y, C, C, Y, C);
    const __m256i k2 = _mm256_setr_epi16(C, Y, C, C, Y, C, C, Y, C, C, Y, C, C, Y, C, C);
    // Pixels of the 48 samples: 0 0 0 1 1 1 2 2 | 2 3 3 3 4 4 4 5 | 5 5 6 6 6 7 7 7 |
    // 8 8 8 9 9 9 10 10 | 10 11 11 11 12 12 12 13 | 13 13 14 14 14 15 15 15,
    // each lane taken relative to the base pixel of its load.
    const __m256i spread0 = WordSpread(0, 0, 0, 1, 1, 1, 2, 2, 0, 1, 1, 1, 2, 2, 2, 3);    // bases 0, 2
    const __m256i spread1 = WordSpread(0, 0, 1, 1, 1, 2, 2, 2, 0, 0, 0, 1, 1, 1, 2, 2);    // bases 5, 8
    const __m256i spread2 = WordSpread(0, 1, 1, 1, 2, 2, 2, 3, 1, 1, 2, 2, 2, 3, 3, 3);    // bases 10, 12
    int p = 0;
    for (; p + 16 <= pixels; p += 16) {
        const std::int16_t* m = weights + p;
        const __m256i w0 = _mm256_shuffle_epi8(LoadWeightPairs(m, 0, 2), spread0);
        const __m256i w1 = _mm256_shuffle_epi8(LoadWeightPairs(m, 5, 8), spread1);
        const __m256i w2 = _mm256_shuffle_epi8(LoadWeightPairs(m, 10, 12), spread2);
        const int s = 3 * p;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + s), DeblurVector(above + s, centre + s, below + s, w0, k0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + s + 16),
                            DeblurVector(above + s + 16, centre + s + 16, below + s + 16, w1, k1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + s + 32),
                            DeblurVector(above + s + 32, centre + s + 32, below + s + 32, w2, k2));
    }
    return p;
}

}  // namespace amplexa::enhance
