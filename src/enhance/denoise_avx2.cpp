// Noise reduction, sixteen samples per 256-bit vector. The 16-to-32-bit unpacks
// and the packs back work within 128-bit lanes, so the sample order survives.
#include <immintrin.h>

#include "enhance/denoise_kernels.h"

namespace amplexa::enhance {

namespace {

struct Constants {
    __m256 invK, one, axis, diagonal;
};

__m256i Load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Computes d x weight / (1 + (d x invK)^2), so large differences pull little: with K = 320, d =
// 320 gives about 160 x weight, d = 3200 only about 32 x weight. The reciprocal is approximate, so
// results can differ slightly from an exact division.
__m256 PullHalf(__m256 d, const Constants& k, __m256 weight) {
    const __m256 u = _mm256_mul_ps(d, k.invK);
    const __m256 g = _mm256_rcp_ps(_mm256_add_ps(_mm256_mul_ps(u, u), k.one));
    return _mm256_mul_ps(_mm256_mul_ps(g, d), weight);
}

__m256i Pull(__m256i neighbour, __m256i centre, const Constants& k, __m256 weight) {
    // Saturation keeps an extreme difference from wrapping round and changing sign.
    const __m256i d = _mm256_subs_epi16(neighbour, centre);
    // Pairing d with itself puts it in the upper half of each 32-bit lane; the arithmetic shift
    // then sign-extends it.
    const __m256 lo = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpacklo_epi16(d, d), 16));
    const __m256 hi = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpackhi_epi16(d, d), 16));
    return _mm256_packs_epi32(_mm256_cvtps_epi32(PullHalf(lo, k, weight)), _mm256_cvtps_epi32(PullHalf(hi, k, weight)));
}

}  // namespace

// Returns the samples done, and the caller finishes the rest: count 20 returns 16, while count 30
// returns 32, writing two samples past the row.
int DenoiseRowAvx2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                   std::int16_t* out, int count, float invK) {
    const Constants k{_mm256_set1_ps(invK), _mm256_set1_ps(1.0f), _mm256_set1_ps(kDenoiseAxisWeight),
                      _mm256_set1_ps(kDenoiseDiagonalWeight)};
    const int padded = (count + 7) & ~7;
    int i = 0;
    for (; i + 16 <= padded; i += 16) {
        const __m256i c = Load(centre + i);
        // All eight pulls are taken against the unchanged c; only v accumulates, so no pull
        // affects another.
        __m256i v = c;
        v = _mm256_adds_epi16(v, Pull(Load(above + i - 3), c, k, k.diagonal));
        v = _mm256_adds_epi16(v, Pull(Load(above + i), c, k, k.axis));
        v = _mm256_adds_epi16(v, Pull(Load(above + i + 3), c, k, k.diagonal));
        v = _mm256_adds_epi16(v, Pull(Load(centre + i - 3), c, k, k.axis));
        v = _mm256_adds_epi16(v, Pull(Load(centre + i + 3), c, k, k.axis));
        v = _mm256_adds_epi16(v, Pull(Load(below + i - 3), c, k, k.diagonal));
        v = _mm256_adds_epi16(v, Pull(Load(below + i), c, k, k.axis));
        v = _mm256_adds_epi16(v, Pull(Load(below + i + 3), c, k, k.diagonal));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    }
    return i;
}

}  // namespace amplexa::enhance
