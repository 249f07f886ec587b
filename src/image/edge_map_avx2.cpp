// AVX2 row kernels of the edge map and the 3 x 3 plane passes: two groups of 8
// elements per 32-byte vector; an odd last group goes to the SSE2 kernel.
#include <immintrin.h>

#include <cstdint>

#include "image/edge_kernels.h"

namespace amplexa {
namespace {

using std::int16_t;

// Unaligned, because the 3 x 3 kernels also load from x - 1 and x + 1, and YC samples may start
// anywhere.
__m256i Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void Store(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// lo into the low 128-bit lane, hi into the high one.
__m256i LoadLanes(const int16_t* lo, const int16_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// |a (-) b| saturated to 32767 (vpabsw would turn -32768 into -32768).
__m256i AbsDiff(__m256i a, __m256i b) { return _mm256_subs_epi16(_mm256_max_epi16(a, b), _mm256_min_epi16(a, b)); }

void ExtractLumaRow(const int16_t* samples, int16_t* luma, int groups) {
    // Pixels 0-7 in the low lanes, 8-15 in the high lanes; within a lane the
    // same dword gather as the SSE2 kernel.
    const __m256i lowHalves = _mm256_set1_epi32(0x0000FFFF);
    const int pairs = groups / 2;
    for (int i = 0; i < pairs; ++i) {
        const int16_t* s = samples + 48 * i;
        const __m256 a = _mm256_castsi256_ps(LoadLanes(s, s + 24));
        const __m256 b = _mm256_castsi256_ps(LoadLanes(s + 8, s + 32));
        const __m256 c = _mm256_castsi256_ps(LoadLanes(s + 16, s + 40));
        // Per lane, a, b and c hold dwords 0-3, 4-7 and 8-11 of 24 samples. Y is every third
        // sample, so even pixels have it in the low half of dwords 0, 3, 6, 9 and odd pixels in
        // the high half of dwords 1, 4, 7, 10. bc collects 6, 7, 9, 10 and ab 1, 1, 4, 4 for the
        // two gathers below.
        const __m256 bc = _mm256_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));
        const __m256 ab = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));
        const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(a, bc, _MM_SHUFFLE(2, 0, 3, 0)));
        const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(ab, bc, _MM_SHUFFLE(3, 1, 2, 0)));
        // Each Y already stands in the half its pixel needs, so a signed shift and a masked merge
        // leave the pixels in order without a pack.
        const __m256i y = _mm256_or_si256(_mm256_and_si256(_mm256_srai_epi16(even, 2), lowHalves),
                                          _mm256_andnot_si256(lowHalves, _mm256_srai_epi16(odd, 2)));
        Store(luma + 16 * i, y);
    }
    // With 5 groups, two pairs cover 32 pixels and the last group starts at sample 96; a full
    // vector there would write 8 elements too many.
    if (groups & 1) kSse2EdgeKernels.extractLumaRow(samples + 48 * pairs, luma + 16 * pairs, 1);
}

// The edge measure of a row, |a (-) b| taken by Difference.
template <__m256i (*Difference)(__m256i, __m256i)>
void MeasureRow(const int16_t* above, const int16_t* centre, const int16_t* below, int16_t* out, int groups,
                void (*sse2Row)(const int16_t*, const int16_t*, const int16_t*, int16_t*, int)) {
    // 7281 / 65536 is just under 1 / 9, so the high half of the product is the mean of nine,
    // rounded down.
    const __m256i meanFactor = _mm256_set1_epi16(7281);
    const __m256i dLimit = _mm256_set1_epi16(512);
    const __m256i levelMask = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    const int end = 16 * (groups / 2);
    for (int x = 0; x < end; x += 16) {
        const __m256i nw = Load(above + x - 1), n = Load(above + x), ne = Load(above + x + 1);
        const __m256i w = Load(centre + x - 1), p = Load(centre + x), e = Load(centre + x + 1);
        const __m256i sw = Load(below + x - 1), s = Load(below + x), se = Load(below + x + 1);

        const __m256i d1 = _mm256_adds_epi16(_mm256_adds_epi16(Difference(nw, p), Difference(n, p)), Difference(ne, p));
        const __m256i d2 = _mm256_adds_epi16(Difference(w, p), Difference(e, p));
        const __m256i d3 = _mm256_adds_epi16(_mm256_adds_epi16(Difference(sw, p), Difference(s, p)), Difference(se, p));
        // Saturation matters even for luma: eight differences of up to 16383 exceed 16 bits, and
        // wrapping could turn a strong edge into a small or negative value.
        const __m256i sad = _mm256_adds_epi16(d1, _mm256_adds_epi16(d2, d3));

        const __m256i top = _mm256_adds_epi16(_mm256_adds_epi16(nw, n), ne);
        const __m256i middle = _mm256_adds_epi16(p, _mm256_adds_epi16(w, e));
        const __m256i bottom = _mm256_adds_epi16(_mm256_adds_epi16(sw, s), se);
        // Saturating sums of mixed signs depend on their order: 32767 (+) 1 (+) -1 is 32766 from
        // the left, but 32767 when 1 and -1 meet first. This grouping must therefore stay the same
        // in all tables for their results to agree.
        const __m256i sum = _mm256_adds_epi16(top, _mm256_adds_epi16(middle, bottom));
        const __m256i mean = _mm256_mulhi_epi16(sum, meanFactor);

        const __m256i d = Difference(sad, Difference(mean, p));
        // The deviation counts in steps of 32 up to 512: d = 100 becomes 800, masked to 768, and
        // 512 or more gives 4096. The cap also keeps the shift inside 16 bits. A flat area of 100
        // has mean 99 and d = 1, which the mask clears to 0.
        const __m256i level = _mm256_slli_epi16(_mm256_min_epi16(d, dLimit), 3);
        Store(out + x, _mm256_and_si256(level, levelMask));
    }
    if (groups & 1) sse2Row(above + end, centre + end, below + end, out + end, 1);
}

void MeasureEdgesRow(const int16_t* above, const int16_t* centre, const int16_t* below, int16_t* out, int groups) {
    MeasureRow<AbsDiff>(above, centre, below, out, groups, kSse2EdgeKernels.measureEdgesRow);
}

void ErodeRow(const int16_t* above, const int16_t* centre, const int16_t* below, int16_t* out, int groups) {
    const int end = 16 * (groups / 2);
    for (int x = 0; x < end; x += 16) {
        // out must be a row apart from the three inputs: the vector at x = 16 loads element 15,
        // which the store at x = 0 would already have overwritten in place.
        const __m256i left =
            _mm256_min_epi16(_mm256_min_epi16(Load(above + x - 1), Load(centre + x - 1)), Load(below + x - 1));
        const __m256i mid = _mm256_min_epi16(_mm256_min_epi16(Load(above + x), Load(centre + x)), Load(below + x));
        const __m256i right =
            _mm256_min_epi16(_mm256_min_epi16(Load(above + x + 1), Load(centre + x + 1)), Load(below + x + 1));
        Store(out + x, _mm256_min_epi16(_mm256_min_epi16(left, mid), right));
    }
    if (groups & 1) kSse2EdgeKernels.erodeRow(above + end, centre + end, below + end, out + end, 1);
}

void SmoothRow(const int16_t* above, const int16_t* centre, int16_t* out, int groups) {
    const __m256i ones = _mm256_set1_epi16(1);
    const int end = 16 * (groups / 2);
    for (int x = 0; x < end; x += 16) {
        const __m256i u = Load(above + x);
        const __m256i m = Load(centre + x);
        const __m256i a =
            _mm256_adds_epi16(_mm256_adds_epi16(_mm256_adds_epi16(Load(above + x - 1), u), u), Load(above + x + 1));
        const __m256i b =
            _mm256_adds_epi16(_mm256_adds_epi16(_mm256_adds_epi16(Load(centre + x - 1), Load(centre + x + 1)), m), m);
        // Beyond the saturating a, b and ab, the sum is taken in 32 bits: the multiply-adds by one
        // give a + b and b + ab. A flat 1000 has a = b = 4000 and ab = 8000, and 20000 >> 4 is
        // 1250, so smoothing raises a flat level by a quarter.
        const __m256i ab = _mm256_adds_epi16(a, b);
        // Unpack and pack stay within 128-bit lanes, so the element order survives.
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), ones),
                                            _mm256_madd_epi16(_mm256_unpacklo_epi16(b, ab), ones));
        const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), ones),
                                            _mm256_madd_epi16(_mm256_unpackhi_epi16(b, ab), ones));
        Store(out + x, _mm256_packs_epi32(_mm256_srai_epi32(lo, 4), _mm256_srai_epi32(hi, 4)));
    }
    if (groups & 1) kSse2EdgeKernels.smoothRow(above + end, centre + end, out + end, 1);
}

// Luma values lie in -8192 .. 8191: the differences to the centre (up to
// 16383), of the mean to the centre (the mean lies in -3641 .. 3640) and of the
// deviation to the sum (-11833 .. 32767) all fit, so |a (-) b| is |a - b|.
__m256i NarrowAbsDiff(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }

void MeasureLumaRow(const int16_t* above, const int16_t* centre, const int16_t* below, int16_t* out, int groups) {
    MeasureRow<NarrowAbsDiff>(above, centre, below, out, groups, kSse2EdgeKernels.measureLumaRow);
}

// Values 0 .. 4096, as the SSE2 kernel.
void SmoothMeasureRow(const int16_t* above, const int16_t* centre, int16_t* out, int groups) {
    const int end = 16 * (groups / 2);
    for (int x = 0; x < end; x += 16) {
        const __m256i u = Load(above + x);
        const __m256i m = Load(centre + x);
        const __m256i a =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(Load(above + x - 1), u), u), Load(above + x + 1));
        const __m256i b =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(Load(centre + x - 1), Load(centre + x + 1)), m), m);
        // A flat 4096 gives a = b = 16384 and a (+) b = 32767. Adding a makes 49151, which fits
        // only as unsigned, hence the logical shifts. Halved to 24575, plus b, it is 40959, and >>
        // 3 gives 5119, the same as 81919 >> 4 in smoothRow.
        const __m256i half = _mm256_srli_epi16(_mm256_add_epi16(a, _mm256_adds_epi16(a, b)), 1);
        Store(out + x, _mm256_srli_epi16(_mm256_add_epi16(half, b), 3));
    }
    if (groups & 1) kSse2EdgeKernels.smoothMeasureRow(above + end, centre + end, out + end, 1);
}

}  // namespace

// Filled by position: the two measures and the erosion share one signature, as do the two
// smoothing kernels, so a swapped pair would still compile.
const EdgeKernels kAvx2EdgeKernels = {"avx2",         ExtractLumaRow, MeasureEdgesRow, ErodeRow, SmoothRow,
                                      MeasureLumaRow, SmoothMeasureRow};

}  // namespace amplexa
