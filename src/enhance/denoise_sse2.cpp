// Noise reduction, eight samples per 128-bit vector.
#include "enhance/denoise_kernels.h"
#include "enhance/sse2_ops.h"

namespace amplexa::enhance {

namespace {

struct Constants {
    __m128 invK, one, axis, diagonal;
};

// Works out four pulls with the multiplications grouped as in the scalar Pull, since regrouping
// float products can change the last bit and so tip the rounded sample. _mm_rcp_ps is only an
// estimate, good to about 12 bits.
__m128 PullHalf(__m128 d, const Constants& k, __m128 weight) {
    const __m128 u = _mm_mul_ps(d, k.invK);
    const __m128 g = _mm_rcp_ps(_mm_add_ps(_mm_mul_ps(u, u), k.one));
    return _mm_mul_ps(_mm_mul_ps(g, d), weight);
}

// The 16-bit differences are widened to 32 bits and handled as two float halves; lo must go before
// hi in RoundToInt16, or the two groups of four samples would trade places.
__m128i Pull(__m128i neighbour, __m128i centre, const Constants& k, __m128 weight) {
    const __m128i d = _mm_subs_epi16(neighbour, centre);
    const __m128 lo = PullHalf(_mm_cvtepi32_ps(sse2::Low32(d)), k, weight);
    const __m128 hi = PullHalf(_mm_cvtepi32_ps(sse2::High32(d)), k, weight);
    return sse2::RoundToInt16(lo, hi);
}

}  // namespace

void DenoiseRowSse2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                    std::int16_t* out, int count, float invK) {
    const Constants k{_mm_set1_ps(invK), _mm_set1_ps(1.0f), _mm_set1_ps(kDenoiseAxisWeight),
                      _mm_set1_ps(kDenoiseDiagonalWeight)};
    // A count of 12 runs the loop at i = 0 and i = 8 and writes samples 0 to 15, so out needs room
    // for four more than count.
    for (int i = 0; i < count; i += 8) {
        const __m128i c = sse2::Load(centre + i);
        __m128i v = c;
        v = _mm_adds_epi16(v, Pull(sse2::Load(above + i - 3), c, k, k.diagonal));
        v = _mm_adds_epi16(v, Pull(sse2::Load(above + i), c, k, k.axis));
        v = _mm_adds_epi16(v, Pull(sse2::Load(above + i + 3), c, k, k.diagonal));
        v = _mm_adds_epi16(v, Pull(sse2::Load(centre + i - 3), c, k, k.axis));
        v = _mm_adds_epi16(v, Pull(sse2::Load(centre + i + 3), c, k, k.axis));
        v = _mm_adds_epi16(v, Pull(sse2::Load(below + i - 3), c, k, k.diagonal));
        v = _mm_adds_epi16(v, Pull(sse2::Load(below + i), c, k, k.axis));
        v = _mm_adds_epi16(v, Pull(sse2::Load(below + i + 3), c, k, k.diagonal));
        sse2::Store(out + i, v);
    }
}

}  // namespace amplexa::enhance
