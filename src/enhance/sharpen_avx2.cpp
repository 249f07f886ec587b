// Sharpening, sixteen samples per 256-bit vector (lane-wise unpack and pack).
#include <immintrin.h>

#include "enhance/sharpen_kernels.h"

namespace amplexa::enhance {

namespace {

__m256i Load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
// Unpacking works inside each 128-bit half, so Low32 gives samples 0-3 and 8-11 and High32 gives
// 4-7 and 12-15; the pack in SharpenRowAvx2 works by halves too and restores the order.
__m256i Low32(__m256i v) { return _mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16); }
__m256i High32(__m256i v) { return _mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16); }

// With c 100 and all eight neighbours 80, top and bottom are 320 and middle is 360: 1360 >> 4 is
// 85, the difference 15, and amount 0.5 gives 7.5, rounded to even as 8.
__m256i WeightedDifference(__m256i c, __m256i top, __m256i middle, __m256i bottom, __m256 amount) {
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(top, _mm256_slli_epi32(middle, 1)), bottom);
    const __m256i diff = _mm256_sub_epi32(c, _mm256_srai_epi32(sum, 4));
    const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(diff), amount);
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(t, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f)));
}

}  // namespace

// Count 20 is padded to 24, which holds one group, and 16 is returned; count 27 is padded to 32
// and returns 32, so the caller has no tail to finish.
int SharpenRowAvx2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                   std::int16_t* out, int count, float amount) {
    const __m256 k = _mm256_set1_ps(amount);
    const int padded = (count + 7) & ~7;
    int i = 0;
    for (; i + 16 <= padded; i += 16) {
        const __m256i u = Load(above + i);
        const __m256i c = Load(centre + i);
        const __m256i d = Load(below + i);
        const __m256i top =
            _mm256_adds_epi16(_mm256_adds_epi16(Load(above + i - 3), Load(above + i + 3)), _mm256_adds_epi16(u, u));
        const __m256i middle =
            _mm256_adds_epi16(_mm256_adds_epi16(Load(centre + i - 3), Load(centre + i + 3)), _mm256_adds_epi16(c, c));
        const __m256i bottom =
            _mm256_adds_epi16(_mm256_adds_epi16(Load(below + i - 3), Load(below + i + 3)), _mm256_adds_epi16(d, d));
        const __m256i lo = WeightedDifference(Low32(c), Low32(top), Low32(middle), Low32(bottom), k);
        const __m256i hi = WeightedDifference(High32(c), High32(top), High32(middle), High32(bottom), k);
        // out must not overlap the source rows, since the next group reads back three samples that
        // must still be unsharpened.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_adds_epi16(c, _mm256_packs_epi32(lo, hi)));
    }
    return i;
}

}  // namespace amplexa::enhance
