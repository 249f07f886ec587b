// The tensor classification, four pixels at a time in 64-bit lanes. A row's
// sums are below 2^31 in magnitude, so after the shift that brings the trace
// below 2^27 every factor of a product fits the 32-bit multiply.
#include <immintrin.h>

#include "enhance/detail/structure_hash.h"

namespace amplexa::enhance {

namespace {

inline __m256i AtLeast(__m256i v, std::int64_t bound) { return _mm256_cmpgt_epi64(v, _mm256_set1_epi64x(bound - 1)); }

// v times a small constant, by shifts and adds (exact in 64 bits).
inline __m256i TimesSmall(__m256i v, int k) {
    __m256i sum = _mm256_setzero_si256();
    for (int bit = 0; k >> bit; ++bit)
        if ((k >> bit) & 1) sum = _mm256_add_epi64(sum, _mm256_sll_epi64(v, _mm_cvtsi32_si128(bit)));
    return sum;
}

inline __m256i Select(__m256i mask, __m256i ifSet, __m256i ifClear) { return _mm256_blendv_epi8(ifClear, ifSet, mask); }

inline __m256i Classify4(const std::int32_t* sxxIn, const std::int32_t* syyIn, const std::int32_t* sxyIn) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i sxx = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sxxIn)));
    const __m256i syy = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(syyIn)));
    const __m256i sxy = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sxyIn)));
    const __m256i trace = _mm256_add_epi64(sxx, syy);
    // Counts of the steps reached (masks are -1).
    __m256i strength = zero;
    for (int k = 0; k < kStrengthBins - 1; ++k) strength = _mm256_sub_epi64(strength, AtLeast(trace, kStrengthSteps[k]));
    __m256i shift = zero;
    for (int k = 27; k < 33; ++k) shift = _mm256_sub_epi64(shift, AtLeast(trace, std::int64_t(1) << k));
    const __m256i t = _mm256_srlv_epi64(trace, shift);
    const __m256i negative = _mm256_cmpgt_epi64(zero, sxy);
    // Arithmetic shift of sxy: the logical shift of its complement, complemented back.
    const __m256i xy = _mm256_xor_si256(_mm256_srlv_epi64(_mm256_xor_si256(sxy, negative), shift), negative);
    const __m256i a = _mm256_sub_epi64(_mm256_srlv_epi64(sxx, shift), _mm256_srlv_epi64(syy, shift));
    const __m256i b = _mm256_add_epi64(xy, xy);
    const __m256i spread = _mm256_add_epi64(_mm256_mul_epi32(a, a), _mm256_mul_epi32(b, b));
    const __m256i t2 = _mm256_mul_epi32(t, t);
    const __m256i spread256 = _mm256_slli_epi64(spread, 8);
    // A step is reached unless the bound is above: each count starts at its
    // most and loses one for every bound above (one compare, not two).
    __m256i coherence = _mm256_set1_epi64x(kCoherenceBins - 1);
    for (int k = 0; k < kCoherenceBins - 1; ++k) {
        const __m256i bound = TimesSmall(t2, kCoherenceSteps16[k] * kCoherenceSteps16[k]);
        coherence = _mm256_add_epi64(coherence, _mm256_cmpgt_epi64(bound, spread256));
    }
    // The angle: turned by quarter turns into x > 0, y >= 0.
    const __m256i aPositive = _mm256_cmpgt_epi64(a, zero), aNegative = _mm256_cmpgt_epi64(zero, a);
    const __m256i bPositive = _mm256_cmpgt_epi64(b, zero), bNegative = _mm256_cmpgt_epi64(zero, b);
    const __m256i q1 = _mm256_andnot_si256(aPositive, bPositive);  // a <= 0, b > 0
    const __m256i q2 = _mm256_andnot_si256(bPositive, aNegative);  // a < 0, b <= 0
    const __m256i q3 = _mm256_andnot_si256(aNegative, bNegative);  // a >= 0, b < 0
    const __m256i minusA = _mm256_sub_epi64(zero, a), minusB = _mm256_sub_epi64(zero, b);
    const __m256i x = Select(q1, b, Select(q2, minusA, Select(q3, minusB, a)));
    const __m256i y = Select(q1, minusA, Select(q2, minusB, Select(q3, a, b)));
    __m256i angle = _mm256_or_si256(_mm256_and_si256(q1, _mm256_set1_epi64x(6)),
                                    _mm256_or_si256(_mm256_and_si256(q2, _mm256_set1_epi64x(12)),
                                                    _mm256_and_si256(q3, _mm256_set1_epi64x(18))));
    angle = _mm256_add_epi64(angle, _mm256_set1_epi64x(5));
    for (int k = 0; k < 5; ++k) {
        const __m256i lhs = _mm256_mul_epi32(y, _mm256_set1_epi64x(kAngleCos[k]));
        const __m256i rhs = _mm256_mul_epi32(x, _mm256_set1_epi64x(kAngleSin[k]));
        angle = _mm256_add_epi64(angle, _mm256_cmpgt_epi64(rhs, lhs));
    }
    const __m256i noVector = _mm256_and_si256(_mm256_cmpeq_epi64(a, zero), _mm256_cmpeq_epi64(b, zero));
    angle = _mm256_andnot_si256(noVector, angle);
    const __m256i bucket = _mm256_add_epi64(TimesSmall(_mm256_add_epi64(TimesSmall(angle, kStrengthBins), strength),
                                                       kCoherenceBins),
                                            coherence);
    // Nothing at all: bucket 0.
    return _mm256_andnot_si256(_mm256_cmpeq_epi64(trace, zero), bucket);
}

}  // namespace

void ClassifyRowAvx2(const std::int32_t* sxx, const std::int32_t* syy, const std::int32_t* sxy,
                     std::uint8_t* buckets, int n) {
    alignas(32) std::int64_t out[4];
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), Classify4(sxx + x, syy + x, sxy + x));
        for (int i = 0; i < 4; ++i) buckets[x + i] = static_cast<std::uint8_t>(out[i]);
    }
    ClassifyRowScalar(sxx + x, syy + x, sxy + x, buckets + x, n - x);
}

}  // namespace amplexa::enhance
