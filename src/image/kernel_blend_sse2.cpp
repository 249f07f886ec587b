// SSE2 row kernel of the kernel blend: 8 pixels (24 samples, three vectors) per
// step, each (E, F) sample pair multiplied with its pixel's (wE, wF) pair in one
// multiply-add.
#include <emmintrin.h>

#include <cstdint>

#include "image/kernel_blend_rows.h"

namespace amplexa {
namespace {

using std::int16_t;

__m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// (E * wE + F * wF) >> 12 for the 8 samples of e and f, whose pixels' weight
// pairs are the dwords of weightsLo (samples 0-3) and weightsHi (samples 4-7).
__m128i Blend(__m128i e, __m128i f, __m128i weightsLo, __m128i weightsHi) {
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(e, f), weightsLo);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(e, f), weightsHi);
    return _mm_packs_epi32(_mm_srai_epi32(lo, 12), _mm_srai_epi32(hi, 12));
}

void BlendRow(const int16_t* map, const int16_t* edge, int16_t* flat, int groups) {
    const __m128i one = _mm_set1_epi16(4096);
    const __m128i threshold = _mm_set1_epi16(256);
    for (int g = 0; g < groups; ++g) {
        __m128i edgeWeight = _mm_min_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(map + 8 * g)), one);
        edgeWeight = _mm_and_si128(edgeWeight, _mm_cmpgt_epi16(edgeWeight, threshold));
        const __m128i flatWeight = _mm_sub_epi16(one, edgeWeight);
        // One (wE, wF) dword per pixel: pixels 0-3, pixels 4-7.
        const __m128i pairs03 = _mm_unpacklo_epi16(edgeWeight, flatWeight);
        const __m128i pairs47 = _mm_unpackhi_epi16(edgeWeight, flatWeight);
        // Samples 0-3 belong to pixels 0 0 0 1, 4-7 to 1 1 2 2, 8-11 to 2 3 3 3,
        // and so on for pixels 4-7.
        const __m128i w0 = _mm_shuffle_epi32(pairs03, _MM_SHUFFLE(1, 0, 0, 0));
        const __m128i w1 = _mm_shuffle_epi32(pairs03, _MM_SHUFFLE(2, 2, 1, 1));
        const __m128i w2 = _mm_shuffle_epi32(pairs03, _MM_SHUFFLE(3, 3, 3, 2));
        const __m128i w3 = _mm_shuffle_epi32(pairs47, _MM_SHUFFLE(1, 0, 0, 0));
        const __m128i w4 = _mm_shuffle_epi32(pairs47, _MM_SHUFFLE(2, 2, 1, 1));
        const __m128i w5 = _mm_shuffle_epi32(pairs47, _MM_SHUFFLE(3, 3, 3, 2));

        const int16_t* e = edge + 24 * g;
        int16_t* f = flat + 24 * g;
        const __m128i r0 = Blend(Load(e), Load(f), w0, w1);
        const __m128i r1 = Blend(Load(e + 8), Load(f + 8), w2, w3);
        const __m128i r2 = Blend(Load(e + 16), Load(f + 16), w4, w5);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f), r0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 8), r1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 16), r2);
    }
}

}  // namespace

const BlendRowKernels kSse2BlendRowKernels = {"sse2", BlendRow};

}  // namespace amplexa
