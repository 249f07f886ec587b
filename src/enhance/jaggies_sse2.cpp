// Jaggy reduction kernels, eight samples per 128-bit vector.
#include "enhance/jaggies_kernels.h"
#include "enhance/sse2_ops.h"

namespace amplexa::enhance {

namespace {

// Takes sign-extended 32-bit integers and returns unrounded floats; the caller rounds and packs
// both halves together. The products are grouped as in CurvatureRowScalar, because another
// grouping could change the last bit and tip a rounded step.
__m128 CurvatureHalf(__m128i gxi, __m128i gyi, __m128i lxxi, __m128i lyyi, __m128i lxyi) {
    const __m128 gx = _mm_cvtepi32_ps(gxi);
    const __m128 gy = _mm_cvtepi32_ps(gyi);
    const __m128 lxx = _mm_cvtepi32_ps(lxxi);
    const __m128 lyy = _mm_cvtepi32_ps(lyyi);
    const __m128 lxy = _mm_cvtepi32_ps(lxyi);
    const __m128 gx2 = _mm_mul_ps(gx, gx);
    const __m128 gy2 = _mm_mul_ps(gy, gy);
    const __m128 num = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(lyy, gx2), _mm_mul_ps(lxx, gy2)), _mm_mul_ps(lxy, _mm_mul_ps(gy, gx)));
    const __m128 g2 = _mm_add_ps(gy2, gx2);
    // den is twice the squared gradient plus the guard. The guard matters only where gx and gy are
    // both 0: otherwise the doubled sum is at least 2, and adding 1e-8 to that changes nothing in
    // a float.
    const __m128 den = _mm_add_ps(_mm_add_ps(g2, g2), _mm_set1_ps(kCurvatureGuard));
    const __m128 r = _mm_rcp_ps(den);
    const __m128 inv = _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(_mm_mul_ps(r, den), r));
    return _mm_mul_ps(_mm_mul_ps(num, inv), _mm_set1_ps(kCurvatureStep));
}

}  // namespace

void CurvatureRowSse2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                      std::int16_t* accumulator, int count) {
    using sse2::High32;
    using sse2::Load;
    using sse2::Low32;
    // The accumulator is read and written in whole groups as well, so its row needs up to 7 spare
    // samples: with count = 30 the last group starts at 24 and ends at 31.
    for (int i = 0; i < count; i += 8) {
        const __m128i c = Load(centre + i);
        const __m128i l = Load(centre + i - 3);
        const __m128i r = Load(centre + i + 3);
        const __m128i u = Load(above + i);
        const __m128i d = Load(below + i);
        const __m128i gx = _mm_subs_epi16(l, r);
        const __m128i gy = _mm_subs_epi16(u, d);
        const __m128i lxx = _mm_subs_epi16(_mm_subs_epi16(_mm_adds_epi16(l, r), c), c);
        const __m128i lyy = _mm_subs_epi16(_mm_subs_epi16(_mm_adds_epi16(u, d), c), c);
        const __m128i lxy = _mm_adds_epi16(
            _mm_subs_epi16(_mm_subs_epi16(Load(above + i - 3), Load(above + i + 3)), Load(below + i - 3)),
            Load(below + i + 3));
        const __m128 lo = CurvatureHalf(Low32(gx), Low32(gy), Low32(lxx), Low32(lyy), Low32(lxy));
        const __m128 hi = CurvatureHalf(High32(gx), High32(gy), High32(lxx), High32(lyy), High32(lxy));
        sse2::Store(accumulator + i, _mm_adds_epi16(Load(accumulator + i), sse2::RoundToInt16(lo, hi)));
    }
}

// Neighbours come from the accumulator, while the increment is added to source. carry has to be a
// field apart from the accumulator, since the row below still reads this row as its accAbove.
void IncrementRowSse2(const std::int16_t* accAbove, const std::int16_t* accCentre, const std::int16_t* accBelow,
                      const std::int16_t* source, std::int16_t* out, std::int16_t* carry, int count) {
    using sse2::Load;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < count; i += 8) {
        const __m128i kc = Load(accCentre + i);
        const __m128i ku = Load(accAbove + i);
        const __m128i kd = Load(accBelow + i);
        const __m128i kl = Load(accCentre + i - 3);
        const __m128i kr = Load(accCentre + i + 3);
        const __m128i kul = Load(accAbove + i - 3);
        const __m128i kur = Load(accAbove + i + 3);
        const __m128i kdl = Load(accBelow + i - 3);
        const __m128i kdr = Load(accBelow + i + 3);
        const __m128i s = _mm_srai_epi16(
            _mm_adds_epi16(_mm_adds_epi16(_mm_adds_epi16(_mm_adds_epi16(ku, kd), kl), _mm_slli_epi16(kc, 2)), kr), 3);
        // The common five (centre, up, down, left, right) decide the sign; each
        // side adds its own diagonals.
        const __m128i minCommon = _mm_min_epi16(_mm_min_epi16(_mm_min_epi16(kc, ku), _mm_min_epi16(kd, kl)), kr);
        // The smallest value is above 0 only when all of them are, and the largest is below 0 only
        // when all of them are, so one comparison per sign covers the whole neighbourhood. A
        // single 0 among the common five fails both tests and lets s through.
        const __m128i maxCommon = _mm_max_epi16(_mm_max_epi16(_mm_max_epi16(kc, ku), _mm_max_epi16(kd, kl)), kr);
        const __m128i allPositive = _mm_cmpgt_epi16(_mm_min_epi16(minCommon, _mm_min_epi16(kul, kur)), zero);
        const __m128i allNegative =
            _mm_cmplt_epi16(_mm_max_epi16(maxCommon, _mm_max_epi16(kur, _mm_max_epi16(kdl, kdr))), zero);
        const __m128i increment = _mm_andnot_si128(_mm_or_si128(allPositive, allNegative), s);
        sse2::Store(out + i, _mm_adds_epi16(Load(source + i), increment));
        // The arithmetic shift rounds down, so an increment of -3 adds -2 to the negated old
        // carry, not -1.
        sse2::Store(carry + i, _mm_subs_epi16(_mm_srai_epi16(increment, 1), Load(carry + i)));
    }
}

}  // namespace amplexa::enhance
