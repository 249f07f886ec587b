// Deblurring pass, blocks of 8 pixels as three vectors of 8 samples.
#include <initializer_list>

#include "enhance/deblur_kernels.h"
#include "enhance/sse2_ops.h"

namespace amplexa::enhance {

namespace {

// (w x v) >> 14 per 16-bit lane, the product in 32 bits, saturated back.
__m128i WeightedShift(__m128i w, __m128i v) {
    const __m128i lo = _mm_mullo_epi16(w, v);
    const __m128i hi = _mm_mulhi_epi16(w, v);
    const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), kDeblurWeightShift);
    const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), kDeblurWeightShift);
    return _mm_packs_epi32(p0, p1);
}

__m128i DeblurVector(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below, __m128i w,
                     __m128i k) {
    using sse2::Load;
    const __m128i c = Load(centre);
    __m128i mx = c;
    __m128i mn = c;
    for (const std::int16_t* row : {above, centre, below}) {
        for (int dx = -3; dx <= 3; dx += 3) {
            const __m128i v = Load(row + dx);
            mx = _mm_max_epi16(mx, v);
            mn = _mm_min_epi16(mn, v);
        }
    }
    const __m128i spread = _mm_subs_epi16(mx, mn);
    const __m128i active = _mm_cmpgt_epi16(spread, _mm_set1_epi16(kDeblurSpreadThreshold));
    const __m128i band = _mm_srai_epi16(spread, kDeblurBandShift);
    const __m128i a = _mm_subs_epi16(c, mn);
    const __m128i b = _mm_subs_epi16(mx, c);
    const __m128i down = _mm_and_si128(_mm_cmpgt_epi16(b, _mm_adds_epi16(a, band)), _mm_adds_epi16(a, k));
    const __m128i up = _mm_and_si128(_mm_cmpgt_epi16(a, _mm_adds_epi16(b, band)), _mm_adds_epi16(b, k));
    const __m128i moved = _mm_adds_epi16(_mm_subs_epi16(c, WeightedShift(w, down)), WeightedShift(w, up));
    return sse2::Select(active, moved, c);
}

__m128i Combine(__m128i low64From, __m128i high64From) {
    return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(high64From), _mm_castsi128_pd(low64From)));
}

}  // namespace

void DeblurRowSse2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                   const std::int16_t* weights, std::int16_t* out, int pixels) {
    constexpr short Y = kDeblurOvershootLuma;
    constexpr short C = kDeblurOvershootChroma;
    // Per-lane channel constants of the block's three vectors (starting at Y, Cr, Cb).
    const __m128i k0 = _mm_setr_epi16(Y, C, C, Y, C, C, Y, C);
    const __m128i k1 = _mm_setr_epi16(C, Y, C, C, Y, C, C, Y);
    const __m128i k2 = _mm_setr_epi16(C, C, Y, C, C, Y, C, C);
    const int samples = 3 * pixels;
    for (int p = 0; p < pixels; p += 8) {
        // Spread the eight pixel weights m0..m7 to the 24 samples:
        // m0 m0 m0 m1 m1 m1 m2 m2 | m2 m3 m3 m3 m4 m4 m4 m5 | m5 m5 m6 m6 m6 m7 m7 m7.
        const __m128i m = sse2::Load(weights + p);
        const __m128i w0 = _mm_unpacklo_epi64(_mm_shufflelo_epi16(m, _MM_SHUFFLE(1, 0, 0, 0)),
                                              _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 2, 1, 1)));
        const __m128i w1 = Combine(_mm_shufflelo_epi16(m, _MM_SHUFFLE(3, 3, 3, 2)),
                                   _mm_shufflehi_epi16(m, _MM_SHUFFLE(1, 0, 0, 0)));
        const __m128i w2 = _mm_unpackhi_epi64(_mm_shufflehi_epi16(m, _MM_SHUFFLE(2, 2, 1, 1)),
                                              _mm_shufflehi_epi16(m, _MM_SHUFFLE(3, 3, 3, 2)));
        const int s = 3 * p;
        sse2::Store(out + s, DeblurVector(above + s, centre + s, below + s, w0, k0));
        if (s + 8 >= samples) break;
        sse2::Store(out + s + 8, DeblurVector(above + s + 8, centre + s + 8, below + s + 8, w1, k1));
        if (s + 16 >= samples) break;
        sse2::Store(out + s + 16, DeblurVector(above + s + 16, centre + s + 16, below + s + 16, w2, k2));
    }
}

}  // namespace amplexa::enhance
