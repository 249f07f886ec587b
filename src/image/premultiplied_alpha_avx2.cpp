// AVX2 rows of premultiplication: two groups of 8 pixels per step, the first in
// the low 128-bit lanes and the second in the high ones, so each lane holds the
// same sample layout as an SSE2 vector and the per-lane shifts spread the alpha
// the same way. The last n % 16 pixels go to the SSE2 rows.
#include <immintrin.h>

#include <cstdint>

#include "image/premultiplied_alpha.h"

namespace amplexa {
namespace {

using std::int16_t;

constexpr int kAlphaOne = 4096;

// lo into the low 128-bit lane, hi into the high one.
__m256i LoadLanes(const int16_t* lo, const int16_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}
void StoreLanes(int16_t* lo, int16_t* hi, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(v, 1));
}

// As the SSE2 kernel's SpreadAlpha, in each lane.
void SpreadAlpha(const int16_t* alpha, __m256i spread[3]) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi16(kAlphaOne);
    // part selects one of the three 8-sample vectors of a group; the other lane takes the same
    // part of the next group, 24 samples on. Cb and cr are clamped as well, but the masks below
    // discard them.
    const auto clamped = [&](int part) {
        return _mm256_min_epi16(_mm256_max_epi16(LoadLanes(alpha + 8 * part, alpha + 24 + 8 * part), zero), one);
    };
    // The masks keep only y, which recurs every third sample: positions 0, 3, 6 in the first
    // vector, 1, 4, 7 in the second and 2, 5 in the third.
    const __m256i m0 = _mm256_and_si256(
        clamped(0), _mm256_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0, -1, 0, 0, -1, 0, 0, -1, 0));
    const __m256i m1 = _mm256_and_si256(
        clamped(1), _mm256_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1, 0, -1, 0, 0, -1, 0, 0, -1));
    const __m256i m2 = _mm256_and_si256(
        clamped(2), _mm256_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, -1, 0, 0));
    // Shifting by 2 and 4 bytes copies each y onto its cb and cr places, giving a0 a0 a0 a1 a1 a1
    // a2 a2. The vacated places are zero, so OR merges without overlap.
    spread[0] = _mm256_or_si256(m0, _mm256_or_si256(_mm256_slli_si256(m0, 2), _mm256_slli_si256(m0, 4)));
    // The third copy of a2 does not fit in the first vector; the right shift by 12 bytes brings it
    // to sample 0 here.
    spread[1] = _mm256_or_si256(_mm256_or_si256(m1, _mm256_srli_si256(m0, 12)),
                                _mm256_or_si256(_mm256_slli_si256(m1, 2), _mm256_slli_si256(m1, 4)));
    // a5 has only its y place in the second vector, so two right shifts supply its copies for
    // samples 0 and 1.
    spread[2] = _mm256_or_si256(
        _mm256_or_si256(m2, _mm256_or_si256(_mm256_srli_si256(m1, 14), _mm256_srli_si256(m1, 12))),
        _mm256_or_si256(_mm256_slli_si256(m2, 2), _mm256_slli_si256(m2, 4)));
}

__m256i PremultiplyLanes(__m256i v, __m256i a) {
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i half = _mm256_set1_epi16(kAlphaOne / 2);
    // Pairs (v, 1) with (a, 2048), so one multiply-add gives v * a + 2048, rounding included. With
    // v = 101 and a = 2048 that is 208896, and >> 12 gives 51; a = 4096 returns v unchanged.
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(v, one), _mm256_unpacklo_epi16(a, half));
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(v, one), _mm256_unpackhi_epi16(a, half));
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 12), _mm256_srai_epi32(hi, 12));
}

__m256 QuotientOf(__m256i scaledV, __m256i a) {
    return _mm256_div_ps(_mm256_cvtepi32_ps(scaledV), _mm256_cvtepi32_ps(a));
}

__m256i UnpremultiplyLanes(__m256i v, __m256i a) {
    const __m256i zero = _mm256_setzero_si256();
    // Replaces 0 by 1 to avoid dividing by zero; those samples are cleared at the end, by testing
    // the original a.
    const __m256i divisor = _mm256_max_epi16(a, _mm256_set1_epi16(1));
    const __m256 lo =
        QuotientOf(_mm256_srai_epi32(_mm256_unpacklo_epi16(zero, v), 4), _mm256_unpacklo_epi16(divisor, zero));
    const __m256 hi =
        QuotientOf(_mm256_srai_epi32(_mm256_unpackhi_epi16(zero, v), 4), _mm256_unpackhi_epi16(divisor, zero));
    // The conversion follows the current rounding mode, by default nearest even. Quotients reach
    // at most 2^27 in magnitude, so they fit 32 bits before the pack saturates them: v = 32767
    // with a = 1 ends as 32767.
    const __m256i q = _mm256_packs_epi32(_mm256_cvtps_epi32(lo), _mm256_cvtps_epi32(hi));
    return _mm256_andnot_si256(_mm256_cmpeq_epi16(a, zero), q);
}

// Lanes is a template argument, so both operations share this loop. Returns the number of pixels
// done: n = 37 gives 32, and n below 16 gives 0.
template <__m256i (*Lanes)(__m256i, __m256i)>
int PairRows(PIXEL_YC* colour, const PIXEL_YC* alpha, int n) {
    const int pairs = n / 16;
    for (int p = 0; p < pairs; ++p) {
        // Treats a pixel as three consecutive int16 samples, so 16 pixels are 48 samples or six
        // 8-sample vectors.
        int16_t* c = reinterpret_cast<int16_t*>(colour + 16 * p);
        __m256i a[3];
        SpreadAlpha(reinterpret_cast<const int16_t*>(alpha + 16 * p), a);
        const __m256i v0 = LoadLanes(c, c + 24), v1 = LoadLanes(c + 8, c + 32), v2 = LoadLanes(c + 16, c + 40);
        StoreLanes(c, c + 24, Lanes(v0, a[0]));
        StoreLanes(c + 8, c + 32, Lanes(v1, a[1]));
        StoreLanes(c + 16, c + 40, Lanes(v2, a[2]));
    }
    return 16 * pairs;
}

void Premultiply(PIXEL_YC* colour, const PIXEL_YC* alpha, int n) {
    const int done = PairRows<PremultiplyLanes>(colour, alpha, n);
    // The remaining 0 to 15 pixels continue at the same offset in both rows, so colour and alpha
    // stay paired.
    kSse2PremultipliedAlphaKernels.premultiplyRow(colour + done, alpha + done, n - done);
}

void Unpremultiply(PIXEL_YC* colour, const PIXEL_YC* alpha, int n) {
    const int done = PairRows<UnpremultiplyLanes>(colour, alpha, n);
    kSse2PremultipliedAlphaKernels.unpremultiplyRow(colour + done, alpha + done, n - done);
}

}  // namespace

const PremultipliedAlphaKernels kAvx2PremultipliedAlphaKernels = {"avx2", Premultiply, Unpremultiply};

}  // namespace amplexa
