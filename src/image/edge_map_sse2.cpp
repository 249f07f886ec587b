// SSE2 row kernels of the edge map and the 3 x 3 plane passes: 8 elements per
// 16-byte vector. The 3 x 3 neighbourhood is read with unaligned loads; plane
// rows are stored aligned.
#include <emmintrin.h>

#include <cstdint>

#include "image/edge_kernels.h"

namespace amplexa {
namespace {

using std::int16_t;

__m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(int16_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// |a (-) b| saturated to 32767: max - min is the true distance, never negative.
__m128i AbsDiff(__m128i a, __m128i b) { return _mm_subs_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b)); }

void ExtractLumaRow(const int16_t* samples, int16_t* luma, int groups) {
    // 8 pixels are 12 dwords (y0 cb0)(cr0 y1)(cb1 cr1)(y2 cb2)(cr2 y3)... : the
    // even pixels' Y is the low half of dwords 0, 3, 6, 9, the odd pixels' Y the
    // high half of dwords 1, 4, 7, 10. Gather both sets, then merge the halves.
    const __m128i lowHalves = _mm_set1_epi32(0x0000FFFF);
    for (int g = 0; g < groups; ++g) {
        const int16_t* s = samples + 24 * g;
        const __m128 a = _mm_castsi128_ps(Load(s));
        const __m128 b = _mm_castsi128_ps(Load(s + 8));
        const __m128 c = _mm_castsi128_ps(Load(s + 16));
        const __m128 bc = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));     // b2 b3 c1 c2
        const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));     // a1 a1 b0 b0
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, bc, _MM_SHUFFLE(2, 0, 3, 0)));  // a0 a3 b2 c1
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(ab, bc, _MM_SHUFFLE(3, 1, 2, 0)));  // a1 b0 b3 c2
        const __m128i y = _mm_or_si128(_mm_and_si128(_mm_srai_epi16(even, 2), lowHalves),
                                       _mm_andnot_si128(lowHalves, _mm_srai_epi16(odd, 2)));
        Store(luma + 8 * g, y);
    }
}

void MeasureEdgesRow(const int16_t* above, const int16_t* centre, const int16_t* below, int16_t* out,
                     int groups) {
    const __m128i meanFactor = _mm_set1_epi16(7281);
    const __m128i dLimit = _mm_set1_epi16(512);
    const __m128i levelMask = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
    for (int x = 0; x < 8 * groups; x += 8) {
        const __m128i nw = Load(above + x - 1), n = Load(above + x), ne = Load(above + x + 1);
        const __m128i w = Load(centre + x - 1), p = Load(centre + x), e = Load(centre + x + 1);
        const __m128i sw = Load(below + x - 1), s = Load(below + x), se = Load(below + x + 1);

        const __m128i d1 = _mm_adds_epi16(_mm_adds_epi16(AbsDiff(nw, p), AbsDiff(n, p)), AbsDiff(ne, p));
        const __m128i d2 = _mm_adds_epi16(AbsDiff(w, p), AbsDiff(e, p));
        const __m128i d3 = _mm_adds_epi16(_mm_adds_epi16(AbsDiff(sw, p), AbsDiff(s, p)), AbsDiff(se, p));
        const __m128i sad = _mm_adds_epi16(d1, _mm_adds_epi16(d2, d3));

        const __m128i top = _mm_adds_epi16(_mm_adds_epi16(nw, n), ne);
        const __m128i middle = _mm_adds_epi16(p, _mm_adds_epi16(w, e));
        const __m128i bottom = _mm_adds_epi16(_mm_adds_epi16(sw, s), se);
        const __m128i sum = _mm_adds_epi16(top, _mm_adds_epi16(middle, bottom));
        const __m128i mean = _mm_mulhi_epi16(sum, meanFactor);

        const __m128i d = AbsDiff(sad, AbsDiff(mean, p));
        // d >= 0, so min(4096, 8d) is 8 * min(512, d), which cannot overflow.
        const __m128i level = _mm_slli_epi16(_mm_min_epi16(d, dLimit), 3);
        Store(out + x, _mm_and_si128(level, levelMask));
    }
}

void ErodeRow(const int16_t* above, const int16_t* centre, const int16_t* below, int16_t* out, int groups) {
    for (int x = 0; x < 8 * groups; x += 8) {
        const __m128i left =
            _mm_min_epi16(_mm_min_epi16(Load(above + x - 1), Load(centre + x - 1)), Load(below + x - 1));
        const __m128i mid = _mm_min_epi16(_mm_min_epi16(Load(above + x), Load(centre + x)), Load(below + x));
        const __m128i right =
            _mm_min_epi16(_mm_min_epi16(Load(above + x + 1), Load(centre + x + 1)), Load(below + x + 1));
        Store(out + x, _mm_min_epi16(_mm_min_epi16(left, mid), right));
    }
}

void SmoothRow(const int16_t* above, const int16_t* centre, int16_t* out, int groups) {
    const __m128i ones = _mm_set1_epi16(1);
    for (int x = 0; x < 8 * groups; x += 8) {
        const __m128i u = Load(above + x);
        const __m128i m = Load(centre + x);
        const __m128i a =
            _mm_adds_epi16(_mm_adds_epi16(_mm_adds_epi16(Load(above + x - 1), u), u), Load(above + x + 1));
        const __m128i b =
            _mm_adds_epi16(_mm_adds_epi16(_mm_adds_epi16(Load(centre + x - 1), Load(centre + x + 1)), m), m);
        const __m128i ab = _mm_adds_epi16(a, b);
        // A + 2B + (A (+) B) in 32 bits as (A + B) + (B + (A (+) B)).
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), ones),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(b, ab), ones));
        const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), ones),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(b, ab), ones));
        Store(out + x, _mm_packs_epi32(_mm_srai_epi32(lo, 4), _mm_srai_epi32(hi, 4)));
    }
}

// Values 0 .. 4096: A and B are at most 16384 and A (+) B at most 32767, so
// (A + 2B + (A (+) B)) >> 4 is ((((A + (A (+) B)) >> 1) + B) >> 3 in unsigned
// 16-bit lanes (halving first loses nothing: 16 q + r with r < 16 stays q).
void SmoothMeasureRow(const int16_t* above, const int16_t* centre, int16_t* out, int groups) {
    for (int x = 0; x < 8 * groups; x += 8) {
        const __m128i u = Load(above + x);
        const __m128i m = Load(centre + x);
        const __m128i a = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(Load(above + x - 1), u), u), Load(above + x + 1));
        const __m128i b =
            _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(Load(centre + x - 1), Load(centre + x + 1)), m), m);
        const __m128i half = _mm_srli_epi16(_mm_add_epi16(a, _mm_adds_epi16(a, b)), 1);
        Store(out + x, _mm_srli_epi16(_mm_add_epi16(half, b), 3));
    }
}

}  // namespace

// Without SSSE3's absolute value a narrow difference costs what a saturated one
// does: the general measure serves luma too.
const EdgeKernels kSse2EdgeKernels = {"sse2",          ExtractLumaRow,  MeasureEdgesRow, ErodeRow, SmoothRow,
                                      MeasureEdgesRow, SmoothMeasureRow};

}  // namespace amplexa
