// Jaggy reduction kernels, sixteen samples per 256-bit vector (lane-wise
// unpack and pack keep the sample order).
#include <immintrin.h>

#include "enhance/jaggies_kernels.h"

namespace amplexa::enhance {

namespace {

__m256i Load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void Store(std::int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// Doubling each 16-bit sample and shifting right by 16 sign-extends it: -5 becomes the pair -5, -5
// and then the 32-bit value -5. Unpacking works per 128-bit lane, so Low yields samples 0-3 and
// 8-11 and High yields 4-7 and 12-15; the lane-wise pack later puts them back in order.
__m256 Low(__m256i v) { return _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16)); }
__m256 High(__m256i v) { return _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16)); }

// Estimates num / den for eight samples, refining the reciprocal once as 2r - r * den * r. In a
// flat area num is 0 and kCurvatureGuard keeps den above 0, which gives a step of 0; without it
// the refinement would multiply infinity by 0, and the resulting NaN would convert and pack to
// -32768.
__m256i CurvatureHalf(__m256 gx, __m256 gy, __m256 lxx, __m256 lyy, __m256 lxy) {
    const __m256 gx2 = _mm256_mul_ps(gx, gx);
    const __m256 gy2 = _mm256_mul_ps(gy, gy);
    const __m256 num = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(lyy, gx2), _mm256_mul_ps(lxx, gy2)),
                                     _mm256_mul_ps(lxy, _mm256_mul_ps(gy, gx)));
    const __m256 g2 = _mm256_add_ps(gy2, gx2);
    const __m256 den = _mm256_add_ps(_mm256_add_ps(g2, g2), _mm256_set1_ps(kCurvatureGuard));
    const __m256 r = _mm256_rcp_ps(den);
    const __m256 inv = _mm256_sub_ps(_mm256_add_ps(r, r), _mm256_mul_ps(_mm256_mul_ps(r, den), r));
    return _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_mul_ps(num, inv), _mm256_set1_ps(kCurvatureStep)));
}

}  // namespace

int CurvatureRowAvx2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                     std::int16_t* accumulator, int count) {
    // count = 21 gives padded = 24, so one group is done and 16 returned; count = 27 gives 32, so
    // two groups are done and five samples past count are written.
    const int padded = (count + 7) & ~7;
    int i = 0;
    for (; i + 16 <= padded; i += 16) {
        const __m256i c = Load(centre + i);
        const __m256i l = Load(centre + i - 3);
        const __m256i r = Load(centre + i + 3);
        const __m256i u = Load(above + i);
        const __m256i d = Load(below + i);
        const __m256i gx = _mm256_subs_epi16(l, r);
        const __m256i gy = _mm256_subs_epi16(u, d);
        // Second differences are built in single saturating steps, l + r first and then c taken
        // off twice. The scalar and SSE2 kernels clip in the same order; merging the steps would
        // change results near the 16-bit limits.
        const __m256i lxx = _mm256_subs_epi16(_mm256_subs_epi16(_mm256_adds_epi16(l, r), c), c);
        const __m256i lyy = _mm256_subs_epi16(_mm256_subs_epi16(_mm256_adds_epi16(u, d), c), c);
        const __m256i lxy = _mm256_adds_epi16(
            _mm256_subs_epi16(_mm256_subs_epi16(Load(above + i - 3), Load(above + i + 3)), Load(below + i - 3)),
            Load(below + i + 3));
        const __m256i lo = CurvatureHalf(Low(gx), Low(gy), Low(lxx), Low(lyy), Low(lxy));
        const __m256i hi = CurvatureHalf(High(gx), High(gy), High(lxx), High(lyy), High(lxy));
        Store(accumulator + i, _mm256_adds_epi16(Load(accumulator + i), _mm256_packs_epi32(lo, hi)));
    }
    return i;
}

int IncrementRowAvx2(const std::int16_t* accAbove, const std::int16_t* accCentre, const std::int16_t* accBelow,
                     const std::int16_t* source, std::int16_t* out, std::int16_t* carry, int count) {
    const __m256i zero = _mm256_setzero_si256();
    const int padded = (count + 7) & ~7;
    int i = 0;
    for (; i + 16 <= padded; i += 16) {
        const __m256i kc = Load(accCentre + i);
        const __m256i ku = Load(accAbove + i);
        const __m256i kd = Load(accBelow + i);
        const __m256i kl = Load(accCentre + i - 3);
        const __m256i kr = Load(accCentre + i + 3);
        const __m256i kul = Load(accAbove + i - 3);
        const __m256i kur = Load(accAbove + i + 3);
        const __m256i kdl = Load(accBelow + i - 3);
        const __m256i kdr = Load(accBelow + i + 3);
        // The shift by 2 wraps instead of saturating, so kc = 8192 contributes -32768. The adds
        // around it do saturate, so their order matters too.
        const __m256i s = _mm256_srai_epi16(
            _mm256_adds_epi16(
                _mm256_adds_epi16(_mm256_adds_epi16(_mm256_adds_epi16(ku, kd), kl), _mm256_slli_epi16(kc, 2)), kr),
            3);
        const __m256i minCommon =
            _mm256_min_epi16(_mm256_min_epi16(_mm256_min_epi16(kc, ku), _mm256_min_epi16(kd, kl)), kr);
        const __m256i maxCommon =
            _mm256_max_epi16(_mm256_max_epi16(_mm256_max_epi16(kc, ku), _mm256_max_epi16(kd, kl)), kr);
        const __m256i allPositive = _mm256_cmpgt_epi16(_mm256_min_epi16(minCommon, _mm256_min_epi16(kul, kur)), zero);
        // AVX2 has no 16-bit less-than intrinsic, so the negative test is written as zero > max.
        const __m256i allNegative =
            _mm256_cmpgt_epi16(zero, _mm256_max_epi16(maxCommon, _mm256_max_epi16(kur, _mm256_max_epi16(kdl, kdr))));
        // Each mask is all ones where its sign test holds, and andnot clears s there.
        const __m256i increment = _mm256_andnot_si256(_mm256_or_si256(allPositive, allNegative), s);
        Store(out + i, _mm256_adds_epi16(Load(source + i), increment));
        Store(carry + i, _mm256_subs_epi16(_mm256_srai_epi16(increment, 1), Load(carry + i)));
    }
    return i;
}

}  // namespace amplexa::enhance
