// AVX2 row kernel of the kernel blend: two groups of 8 pixels per step, pixels
// 0-7 in the low 128-bit lanes and 8-15 in the high ones, so every in-lane
// shuffle of the SSE2 kernel carries over; an odd last group goes to SSE2.
#include <immintrin.h>

#include <cstdint>

#include "image/kernel_blend_rows.h"

namespace amplexa {
namespace {

using std::int16_t;

// Both loads are unaligned, since sample rows may start at any address.
__m256i LoadLanes(const int16_t* lo, const int16_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

void StoreLanes(int16_t* lo, int16_t* hi, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(v, 1));
}

// Unpack, multiply-add and pack all work within a 128-bit lane, so the samples come out in their
// original order and no cross-lane permute is needed. The two weights of a pixel add up to 4096,
// which keeps each sum within 2^27 in magnitude.
__m256i Blend(__m256i e, __m256i f, __m256i weightsLo, __m256i weightsHi) {
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(e, f), weightsLo);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(e, f), weightsHi);
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 12), _mm256_srai_epi32(hi, 12));
}

// Example: a map value of 1024 gives weights 1024 and 3072, so E = 800 and F = 400 become (819200
// + 1228800) >> 12 = 500.
void BlendRow(const int16_t* map, const int16_t* edge, int16_t* flat, int groups) {
    const __m256i one = _mm256_set1_epi16(4096);
    const __m256i threshold = _mm256_set1_epi16(256);
    const int pairs = groups / 2;
    for (int i = 0; i < pairs; ++i) {
        // Map rows are only promised 16-byte alignment, so this 32-byte load has to be the
        // unaligned one.
        __m256i edgeWeight =
            _mm256_min_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + 16 * i)), one);
        // The compare yields all ones or all zeros per pixel: 256 is cleared to 0, while 257 stays
        // 257.
        edgeWeight = _mm256_and_si256(edgeWeight, _mm256_cmpgt_epi16(edgeWeight, threshold));
        const __m256i flatWeight = _mm256_sub_epi16(one, edgeWeight);
        const __m256i pairs03 = _mm256_unpacklo_epi16(edgeWeight, flatWeight);
        const __m256i pairs47 = _mm256_unpackhi_epi16(edgeWeight, flatWeight);
        // Each dword is one pixel's weight pair, and a pixel has three samples, so the six
        // shuffles repeat every pair three times: pixels 0 0 0 1, then 1 1 2 2, then 2 3 3 3, and
        // likewise for 4 to 7.
        const __m256i w0 = _mm256_shuffle_epi32(pairs03, _MM_SHUFFLE(1, 0, 0, 0));
        const __m256i w1 = _mm256_shuffle_epi32(pairs03, _MM_SHUFFLE(2, 2, 1, 1));
        const __m256i w2 = _mm256_shuffle_epi32(pairs03, _MM_SHUFFLE(3, 3, 3, 2));
        const __m256i w3 = _mm256_shuffle_epi32(pairs47, _MM_SHUFFLE(1, 0, 0, 0));
        const __m256i w4 = _mm256_shuffle_epi32(pairs47, _MM_SHUFFLE(2, 2, 1, 1));
        const __m256i w5 = _mm256_shuffle_epi32(pairs47, _MM_SHUFFLE(3, 3, 3, 2));

        const int16_t* e = edge + 48 * i;
        int16_t* f = flat + 48 * i;
        // The second group of 8 pixels starts 24 samples after the first, hence the offset between
        // the two halves of each load and store.
        const __m256i r0 = Blend(LoadLanes(e, e + 24), LoadLanes(f, f + 24), w0, w1);
        const __m256i r1 = Blend(LoadLanes(e + 8, e + 32), LoadLanes(f + 8, f + 32), w2, w3);
        const __m256i r2 = Blend(LoadLanes(e + 16, e + 40), LoadLanes(f + 16, f + 40), w4, w5);
        StoreLanes(f, f + 24, r0);
        StoreLanes(f + 8, f + 32, r1);
        StoreLanes(f + 16, f + 40, r2);
    }
    // With 5 groups, pairs is 2 and the last group starts at map element 32 and sample 96.
    if (groups & 1) kSse2BlendRowKernels.blendRow(map + 16 * pairs, edge + 48 * pairs, flat + 48 * pairs, 1);
}

}  // namespace

const BlendRowKernels kAvx2BlendRowKernels = {"avx2", BlendRow};

}  // namespace amplexa
