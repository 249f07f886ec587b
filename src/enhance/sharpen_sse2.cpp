// Sharpening, eight samples per 128-bit vector.
#include "enhance/sharpen_kernels.h"
#include "enhance/sse2_ops.h"

namespace amplexa::enhance {

namespace {

// (top + 2 middle + bottom) >> 4 and c - blur, in 32-bit lanes; then the
// weighted difference, clamped so that any amount saturates to the near end.
__m128 WeightedDifference(__m128i c, __m128i top, __m128i middle, __m128i bottom, __m128 amount) {
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(top, _mm_slli_epi32(middle, 1)), bottom);
    // The arithmetic shift floors: a sum of -8 gives a blur of -1, where division would give 0 and
    // differ from SharpenRowScalar.
    const __m128i diff = _mm_sub_epi32(c, _mm_srai_epi32(sum, 4));
    const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(diff), amount);
    // With t as the first operand of max, a NaN becomes -32768. Unclamped, a huge positive value
    // would convert to the lowest integer and end at -32768 instead of 32767.
    return _mm_min_ps(_mm_max_ps(t, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
}

}  // namespace

void SharpenRowSse2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                    std::int16_t* out, int count, float amount) {
    using sse2::High32;
    using sse2::Load;
    using sse2::Low32;
    const __m128 k = _mm_set1_ps(amount);
    // Count 10 takes two groups and writes 16 samples, so out needs room for six more.
    for (int i = 0; i < count; i += 8) {
        const __m128i u = Load(above + i);
        const __m128i c = Load(centre + i);
        const __m128i d = Load(below + i);
        // Samples 3 away belong to the pixels left and right. Saturation makes the grouping
        // matter: 30000 + 30000 clips to 32767 before the centre pair is added, as in the scalar
        // kernel.
        const __m128i top = _mm_adds_epi16(_mm_adds_epi16(Load(above + i - 3), Load(above + i + 3)), _mm_adds_epi16(u, u));
        const __m128i middle =
            _mm_adds_epi16(_mm_adds_epi16(Load(centre + i - 3), Load(centre + i + 3)), _mm_adds_epi16(c, c));
        const __m128i bottom =
            _mm_adds_epi16(_mm_adds_epi16(Load(below + i - 3), Load(below + i + 3)), _mm_adds_epi16(d, d));
        const __m128 lo = WeightedDifference(Low32(c), Low32(top), Low32(middle), Low32(bottom), k);
        const __m128 hi = WeightedDifference(High32(c), High32(top), High32(middle), High32(bottom), k);
        sse2::Store(out + i, _mm_adds_epi16(c, sse2::RoundToInt16(lo, hi)));
    }
}

}  // namespace amplexa::enhance
