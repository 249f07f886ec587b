// Deblurring pass, blocks of 16 pixels as three vectors of 16 samples.
//
// As in the SSE2 kernel, a row goes in chunks through two steps: the vertical
// extremes of the three rows at every position into a scratch, then each
// sample's 3 x 3 extremes from that scratch at -3, 0 and +3. A row of a single
// block takes them from its nine samples directly.
//
// Chunks whose weights all lie in -8192 .. 8191 (the edge map's always do)
// weigh with a single high-half multiply by w x 4, exact there (the amounts
// are 0 .. 32767, no result needs saturating). They also use that at most one
// of down and up applies and that both weigh the smaller distance plus k: one
// term, with the sign of a - b. Chunks with other weights take the 32-bit
// products and the two separate terms.
#include <immintrin.h>

#include "enhance/deblur_kernels.h"

namespace amplexa::enhance {

namespace {

constexpr int kLanes = 16;
constexpr int kBlockPixels = 16;
constexpr int kBlockSamples = 3 * kBlockPixels;
// Whole blocks; the scratch stays in the first-level cache beside the rows.
constexpr int kChunkSamples = 16 * kBlockSamples;
// Narrow weights survive this shift unchanged.
constexpr int kNarrowShift = 16 - kDeblurWeightShift;

[[gnu::always_inline]] inline __m256i Load(const std::int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
[[gnu::always_inline]] inline void Store(std::int16_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

struct ChunkScratch {
    // Position i holds the extremes of the sample column chunk start - 3 + i.
    alignas(32) std::int16_t max[kChunkSamples + kLanes];
    alignas(32) std::int16_t min[kChunkSamples + kLanes];
    // The chunk's weights times 4, when they are all narrow.
    alignas(32) std::int16_t weights4[kChunkSamples / 3];
};

[[gnu::always_inline]] inline void StoreColumnExtremes(const std::int16_t* above, const std::int16_t* centre,
                                                       const std::int16_t* below, int at, std::int16_t* max,
                                                       std::int16_t* min) {
    const __m256i u = Load(above + at);
    const __m256i c = Load(centre + at);
    const __m256i d = Load(below + at);
    Store(max, _mm256_max_epi16(_mm256_max_epi16(u, c), d));
    Store(min, _mm256_min_epi16(_mm256_min_epi16(u, c), d));
}

// Extremes of the chunk's samples first .. last - 1 (last - first a multiple of
// 16), reading the rows from first - 3 to last + 2.
void FillColumnExtremes(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below, int first,
                        int last, ChunkScratch& scratch) {
    for (int i = 0; i < last - first; i += kLanes) {
        StoreColumnExtremes(above, centre, below, first - 3 + i, scratch.max + i, scratch.min + i);
    }
    // The six positions past the last vector, overlapping it.
    const int tail = last - first + 6 - kLanes;
    StoreColumnExtremes(above, centre, below, first - 3 + tail, scratch.max + tail, scratch.min + tail);
}

// Weights w + 8192, whose top two bits are clear when w lies in -8192 .. 8191.
[[gnu::always_inline]] inline __m256i Biased(__m256i weights) {
    return _mm256_add_epi16(weights, _mm256_set1_epi16(8192));
}
[[gnu::always_inline]] inline bool AllNarrow(__m256i biased) {
    return _mm256_testz_si256(biased, _mm256_set1_epi16(static_cast<short>(0xc000)));
}

// Whether every weight of the chunk's blocks is narrow; the scratch takes them
// times 4 (of use only if they are).
bool PrepareNarrowWeights(const std::int16_t* weights, int pixels, ChunkScratch& scratch) {
    __m256i biased = _mm256_setzero_si256();
    for (int p = 0; p < pixels; p += kBlockPixels) {
        const __m256i m = Load(weights + p);
        biased = _mm256_or_si256(biased, Biased(m));
        _mm256_store_si256(reinterpret_cast<__m256i*>(scratch.weights4 + p), _mm256_slli_epi16(m, kNarrowShift));
    }
    return AllNarrow(biased);
}

// The centre and its distances to the 3 x 3 extremes.
struct Neighbourhood {
    __m256i c, a, b, band, active;
};

[[gnu::always_inline]] inline Neighbourhood Describe(__m256i c, __m256i mx, __m256i mn) {
    const __m256i spread = _mm256_subs_epi16(mx, mn);
    Neighbourhood n;
    n.c = c;
    n.a = _mm256_subs_epi16(c, mn);
    n.b = _mm256_subs_epi16(mx, c);
    n.band = _mm256_srai_epi16(spread, kDeblurBandShift);
    n.active = _mm256_cmpgt_epi16(spread, _mm256_set1_epi16(kDeblurSpreadThreshold));
    return n;
}

// The extremes from the chunk's column extremes at -3, 0 and +3.
struct FromScratch {
    const std::int16_t* centre;
    const ChunkScratch& scratch;
    int first;

    [[gnu::always_inline]] Neighbourhood operator()(int s) const {
        const std::int16_t* max = scratch.max + (s - first);
        const std::int16_t* min = scratch.min + (s - first);
        return Describe(Load(centre + s), _mm256_max_epi16(_mm256_max_epi16(Load(max), Load(max + 3)), Load(max + 6)),
                        _mm256_min_epi16(_mm256_min_epi16(Load(min), Load(min + 3)), Load(min + 6)));
    }
};

// The extremes from the nine samples themselves, for a row of a single block:
// its scratch would be read back right after it is written, before the stores
// can pass their data on to the overlapping loads.
struct FromRows {
    const std::int16_t* above;
    const std::int16_t* centre;
    const std::int16_t* below;

    [[gnu::always_inline]] Neighbourhood operator()(int s) const {
        const __m256i c = Load(centre + s);
        __m256i mx = _mm256_max_epi16(_mm256_max_epi16(c, Load(centre + s - 3)), Load(centre + s + 3));
        __m256i mn = _mm256_min_epi16(_mm256_min_epi16(c, Load(centre + s - 3)), Load(centre + s + 3));
        const std::int16_t* const outer[2] = {above + s, below + s};
        for (const std::int16_t* row : outer) {
            const __m256i left = Load(row - 3);
            const __m256i middle = Load(row);
            const __m256i right = Load(row + 3);
            mx = _mm256_max_epi16(mx, _mm256_max_epi16(_mm256_max_epi16(left, middle), right));
            mn = _mm256_min_epi16(mn, _mm256_min_epi16(_mm256_min_epi16(left, middle), right));
        }
        return Describe(c, mx, mn);
    }
};

// weights4: the weights times 4. a and b are 0 .. 32767, so b > a + band (down)
// or a > b + band (up) is |a - b| > band; the amount is then min(a, b) + k,
// taken off when a < b. A sample that stays gets no term (the sign of 0), and
// C + 0 = C.
[[gnu::always_inline]] inline __m256i MoveNarrow(const Neighbourhood& n, __m256i weights4, __m256i k) {
    const __m256i aMinusB = _mm256_sub_epi16(n.a, n.b);
    const __m256i moves = _mm256_and_si256(_mm256_cmpgt_epi16(_mm256_abs_epi16(aMinusB), n.band), n.active);
    const __m256i amount = _mm256_adds_epi16(_mm256_min_epi16(n.a, n.b), k);
    const __m256i term = _mm256_mulhi_epi16(_mm256_and_si256(weights4, moves), amount);
    return _mm256_adds_epi16(n.c, _mm256_sign_epi16(term, aMinusB));
}

// (w x v) >> 14 per 16-bit lane, the product in 32 bits, saturated back.
[[gnu::always_inline]] inline __m256i WeightedShift(__m256i w, __m256i v) {
    const __m256i lo = _mm256_mullo_epi16(w, v);
    const __m256i hi = _mm256_mulhi_epi16(w, v);
    const __m256i p0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(lo, hi), kDeblurWeightShift);
    const __m256i p1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(lo, hi), kDeblurWeightShift);
    return _mm256_packs_epi32(p0, p1);
}

// A sample whose neighbourhood does not spread enough gets weight 0.
[[gnu::always_inline]] inline __m256i MoveWide(const Neighbourhood& n, __m256i weights, __m256i k) {
    const __m256i down =
        _mm256_and_si256(_mm256_cmpgt_epi16(n.b, _mm256_adds_epi16(n.a, n.band)), _mm256_adds_epi16(n.a, k));
    const __m256i up =
        _mm256_and_si256(_mm256_cmpgt_epi16(n.a, _mm256_adds_epi16(n.b, n.band)), _mm256_adds_epi16(n.b, k));
    const __m256i w = _mm256_and_si256(weights, n.active);
    return _mm256_adds_epi16(_mm256_subs_epi16(n.c, WeightedShift(w, down)), WeightedShift(w, up));
}

// Byte shuffle that spreads 16-bit words w0..w7 of each lane (one word index per
// output sample).
__m256i WordSpread(int l0, int l1, int l2, int l3, int l4, int l5, int l6, int l7, int h0, int h1, int h2, int h3,
                   int h4, int h5, int h6, int h7) {
#define AMPLEXA_WORD(i) static_cast<char>(2 * (i)), static_cast<char>(2 * (i) + 1)
    return _mm256_setr_epi8(AMPLEXA_WORD(l0), AMPLEXA_WORD(l1), AMPLEXA_WORD(l2), AMPLEXA_WORD(l3), AMPLEXA_WORD(l4),
                            AMPLEXA_WORD(l5), AMPLEXA_WORD(l6), AMPLEXA_WORD(l7), AMPLEXA_WORD(h0), AMPLEXA_WORD(h1),
                            AMPLEXA_WORD(h2), AMPLEXA_WORD(h3), AMPLEXA_WORD(h4), AMPLEXA_WORD(h5), AMPLEXA_WORD(h6),
                            AMPLEXA_WORD(h7));
#undef AMPLEXA_WORD
}

[[gnu::always_inline]] inline __m256i BroadcastEight(const std::int16_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Blocks from sample first to last. m(s) gives the block's sixteen weights
// (times 4 when narrow: times 1 << kShift once spread), neighbourhood(s) the
// vector's neighbourhood.
template <bool kNarrow, int kShift, typename Weights, typename Extremes>
[[gnu::always_inline]] inline void DeblurBlocks(std::int16_t* out, int first, int last, const Weights& m,
                                                const Extremes& neighbourhood) {
    constexpr short Y = kDeblurOvershootLuma;
    constexpr short C = kDeblurOvershootChroma;
    // Samples 0-15, 16-31, 32-47 of a block start at a Y, a Cb and a Cr sample.
    const __m256i k0 = _mm256_setr_epi16(Y, C, C, Y, C, C, Y, C, C, Y, C, C, Y, C, C, Y);
    const __m256i k1 = _mm256_setr_epi16(C, C, Y, C, C, Y, C, C, Y, C, C, Y, C, C, Y, C);
    const __m256i k2 = _mm256_setr_epi16(C, Y, C, C, Y, C, C, Y, C, C, Y, C, C, Y, C, C);
    // Pixels of the 48 samples: 0 0 0 1 1 1 2 2 | 2 3 3 3 4 4 4 5 | 5 5 6 6 6 7 7 7 |
    // 8 8 8 9 9 9 10 10 | 10 11 11 11 12 12 12 13 | 13 13 14 14 14 15 15 15. Each
    // vector shuffles both lanes from the eight weights at pixel 0, 4 or 8.
    const __m256i spread0 = WordSpread(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i spread1 = WordSpread(1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6);
    const __m256i spread2 = WordSpread(2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7);
    const auto vector = [&](int s, __m256i w, __m256i k) {
        Store(out + s, kNarrow ? MoveNarrow(neighbourhood(s), w, k) : MoveWide(neighbourhood(s), w, k));
    };
    for (int s = first; s < last; s += kBlockSamples) {
        const std::int16_t* weights = m(s);
        vector(s, _mm256_slli_epi16(_mm256_shuffle_epi8(BroadcastEight(weights), spread0), kShift), k0);
        vector(s + kLanes, _mm256_slli_epi16(_mm256_shuffle_epi8(BroadcastEight(weights + 4), spread1), kShift), k1);
        vector(s + 2 * kLanes, _mm256_slli_epi16(_mm256_shuffle_epi8(BroadcastEight(weights + 8), spread2), kShift), k2);
    }
}

[[gnu::always_inline]] inline int DeblurPixels(const std::int16_t* above, const std::int16_t* centre,
                                               const std::int16_t* below, const std::int16_t* weights,
                                               std::int16_t* out, int pixels) {
    const int blocks = pixels / kBlockPixels;
    const int samples = blocks * kBlockSamples;
    const auto givenWeights = [weights](int s) { return weights + s / 3; };
    if (blocks == 1) {
        const FromRows rows{above, centre, below};
        if (AllNarrow(Biased(Load(weights)))) {
            DeblurBlocks<true, kNarrowShift>(out, 0, samples, givenWeights, rows);
        } else {
            DeblurBlocks<false, 0>(out, 0, samples, givenWeights, rows);
        }
        return kBlockPixels;
    }
    ChunkScratch scratch;
    for (int first = 0; first < samples; first += kChunkSamples) {
        const int last = first + kChunkSamples < samples ? first + kChunkSamples : samples;
        FillColumnExtremes(above, centre, below, first, last, scratch);
        const FromScratch columns{centre, scratch, first};
        if (PrepareNarrowWeights(weights + first / 3, (last - first) / 3, scratch)) {
            const auto narrowWeights = [&scratch, first](int s) { return scratch.weights4 + (s - first) / 3; };
            DeblurBlocks<true, 0>(out, first, last, narrowWeights, columns);
        } else {
            DeblurBlocks<false, 0>(out, first, last, givenWeights, columns);
        }
    }
    return blocks * kBlockPixels;
}

}  // namespace

int DeblurRowAvx2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                  const std::int16_t* weights, std::int16_t* out, int pixels) {
    return DeblurPixels(above, centre, below, weights, out, pixels);
}

void DeblurRunsAvx2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                    const std::int16_t* weights, std::int16_t* out, const std::int32_t* runs) {
    for (int i = 0; i < runs[0]; ++i) {
        const int begin = runs[1 + 2 * i];
        const int pixels = runs[2 + 2 * i] - begin;
        const int s = 3 * begin;
        const int done = pixels >= kBlockPixels
                             ? DeblurPixels(above + s, centre + s, below + s, weights + begin, out + s, pixels)
                             : 0;
        if (done < pixels) {
            const int t = s + 3 * done;
            DeblurRowSse2(above + t, centre + t, below + t, weights + begin + done, out + t, pixels - done);
        }
    }
}

}  // namespace amplexa::enhance
