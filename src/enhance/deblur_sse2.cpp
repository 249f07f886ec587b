// Deblurring pass, blocks of 8 pixels as three vectors of 8 samples.
//
// A row goes in chunks through two steps. The first takes the largest and
// smallest of the three rows at every sample position of the chunk (and three
// more on each side) into a scratch; the second forms each sample's 3 x 3
// extremes from three loads of that scratch at -3, 0 and +3, so the vertical
// comparisons are made once per position instead of three times. Rows of one
// or two blocks take them from their nine samples directly.
//
// Chunks whose weights all lie in -8192 .. 8191 (the edge map's 0 .. 5119
// always do) weigh with a single high-half multiply by w x 4: the amounts are
// 0 .. 32767, so that is the same floor division as (w x amount) >> 14 and no
// result needs saturating. Chunks with other weights take the 32-bit products.
#include <initializer_list>

#include "enhance/deblur_kernels.h"
#include "enhance/sse2_ops.h"

namespace amplexa::enhance {

namespace {

constexpr int kLanes = 8;
constexpr int kBlockPixels = 8;
constexpr int kBlockSamples = 3 * kBlockPixels;
// Whole blocks; the scratch stays in the first-level cache beside the rows.
constexpr int kChunkSamples = 32 * kBlockSamples;
// Rows up to this long take their extremes straight from the rows.
constexpr int kWithoutScratchSamples = 2 * kBlockSamples;
// Narrow weights survive this shift unchanged.
constexpr int kNarrowShift = 16 - kDeblurWeightShift;

using sse2::Load;
using sse2::Store;

struct ChunkScratch {
    // Position i holds the extremes of the sample column chunk start - 3 + i.
    alignas(16) std::int16_t max[kChunkSamples + kLanes];
    alignas(16) std::int16_t min[kChunkSamples + kLanes];
    // The chunk's weights times 4, when they are all narrow.
    alignas(16) std::int16_t weights4[kChunkSamples / 3];
};

[[gnu::always_inline]] inline void StoreColumnExtremes(const std::int16_t* above, const std::int16_t* centre,
                                                       const std::int16_t* below, int at, std::int16_t* max,
                                                       std::int16_t* min) {
    const __m128i u = Load(above + at);
    const __m128i c = Load(centre + at);
    const __m128i d = Load(below + at);
    Store(max, _mm_max_epi16(_mm_max_epi16(u, c), d));
    Store(min, _mm_min_epi16(_mm_min_epi16(u, c), d));
}

// Extremes of the chunk's samples first .. last - 1 (last - first a multiple of
// 8), reading the rows from first - 3 to last + 2.
void FillColumnExtremes(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below, int first,
                        int last, ChunkScratch& scratch) {
    for (int i = 0; i < last - first; i += kLanes) {
        StoreColumnExtremes(above, centre, below, first - 3 + i, scratch.max + i, scratch.min + i);
    }
    // The six positions past the last vector, overlapping it.
    const int tail = last - first + 6 - kLanes;
    StoreColumnExtremes(above, centre, below, first - 3 + tail, scratch.max + tail, scratch.min + tail);
}

// Lanes where w << 2 >> 2 differs from w (w outside -8192 .. 8191) are non-zero.
[[gnu::always_inline]] inline __m128i WideLanes(__m128i weights) {
    return _mm_xor_si128(_mm_srai_epi16(_mm_slli_epi16(weights, kNarrowShift), kNarrowShift), weights);
}
[[gnu::always_inline]] inline bool AllNarrow(__m128i wideLanes) {
    return _mm_movemask_epi8(_mm_cmpeq_epi16(wideLanes, _mm_setzero_si128())) == 0xffff;
}

// Whether every weight of the chunk's blocks (`pixels` a multiple of 8) is
// narrow; the scratch takes them times 4 (of use only if they are).
bool PrepareNarrowWeights(const std::int16_t* weights, int pixels, ChunkScratch& scratch) {
    __m128i wide = _mm_setzero_si128();
    for (int p = 0; p < pixels; p += kBlockPixels) {
        const __m128i m = Load(weights + p);
        wide = _mm_or_si128(wide, WideLanes(m));
        _mm_store_si128(reinterpret_cast<__m128i*>(scratch.weights4 + p), _mm_slli_epi16(m, kNarrowShift));
    }
    return AllNarrow(wide);
}

// The centre and its distances to the 3 x 3 extremes.
struct Neighbourhood {
    __m128i c, a, b, band, active;
};

[[gnu::always_inline]] inline Neighbourhood Describe(__m128i c, __m128i mx, __m128i mn) {
    const __m128i spread = _mm_subs_epi16(mx, mn);
    Neighbourhood n;
    n.c = c;
    n.a = _mm_subs_epi16(c, mn);
    n.b = _mm_subs_epi16(mx, c);
    n.band = _mm_srai_epi16(spread, kDeblurBandShift);
    n.active = _mm_cmpgt_epi16(spread, _mm_set1_epi16(kDeblurSpreadThreshold));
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
        return Describe(Load(centre + s), _mm_max_epi16(_mm_max_epi16(Load(max), Load(max + 3)), Load(max + 6)),
                        _mm_min_epi16(_mm_min_epi16(Load(min), Load(min + 3)), Load(min + 6)));
    }
};

// The extremes from the nine samples themselves, for rows of one or two blocks:
// their scratch would be read back right after it is written, before the
// stores can pass their data on to the overlapping loads.
struct FromRows {
    const std::int16_t* above;
    const std::int16_t* centre;
    const std::int16_t* below;

    [[gnu::always_inline]] Neighbourhood operator()(int s) const {
        const __m128i c = Load(centre + s);
        __m128i mx = c;
        __m128i mn = c;
        for (const std::int16_t* row : {above + s, centre + s, below + s}) {
            for (int dx = -3; dx <= 3; dx += 3) {
                const __m128i v = Load(row + dx);
                mx = _mm_max_epi16(mx, v);
                mn = _mm_min_epi16(mn, v);
            }
        }
        return Describe(c, mx, mn);
    }
};

// weights4: the weights times 4. a and b are 0 .. 32767, so a > b + band is
// (a - b, at least 0) > band. Down and up both weigh the smaller distance plus
// k, and at most one applies. A sample whose neighbourhood does not spread
// enough gets weight 0: (C - 0) + 0 = C.
[[gnu::always_inline]] inline __m128i MoveNarrow(const Neighbourhood& n, __m128i weights4, __m128i k) {
    const __m128i up = _mm_cmpgt_epi16(_mm_subs_epu16(n.a, n.b), n.band);
    const __m128i down = _mm_cmpgt_epi16(_mm_subs_epu16(n.b, n.a), n.band);
    const __m128i amount = _mm_adds_epi16(_mm_min_epi16(n.a, n.b), k);
    const __m128i term = _mm_mulhi_epi16(_mm_and_si128(weights4, n.active), amount);
    return _mm_adds_epi16(_mm_subs_epi16(n.c, _mm_and_si128(down, term)), _mm_and_si128(up, term));
}

// (w x v) >> 14 per 16-bit lane, the product in 32 bits, saturated back.
[[gnu::always_inline]] inline __m128i WeightedShift(__m128i w, __m128i v) {
    const __m128i lo = _mm_mullo_epi16(w, v);
    const __m128i hi = _mm_mulhi_epi16(w, v);
    const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), kDeblurWeightShift);
    const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), kDeblurWeightShift);
    return _mm_packs_epi32(p0, p1);
}

[[gnu::always_inline]] inline __m128i MoveWide(const Neighbourhood& n, __m128i weights, __m128i k) {
    const __m128i down = _mm_and_si128(_mm_cmpgt_epi16(n.b, _mm_adds_epi16(n.a, n.band)), _mm_adds_epi16(n.a, k));
    const __m128i up = _mm_and_si128(_mm_cmpgt_epi16(n.a, _mm_adds_epi16(n.b, n.band)), _mm_adds_epi16(n.b, k));
    const __m128i w = _mm_and_si128(weights, n.active);
    return _mm_adds_epi16(_mm_subs_epi16(n.c, WeightedShift(w, down)), WeightedShift(w, up));
}

__m128i Combine(__m128i low64From, __m128i high64From) {
    return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(high64From), _mm_castsi128_pd(low64From)));
}

// The eight pixel weights m0..m7 spread to the 24 samples of a block:
// m0 m0 m0 m1 m1 m1 m2 m2 | m2 m3 m3 m3 m4 m4 m4 m5 | m5 m5 m6 m6 m6 m7 m7 m7.
struct BlockWeights {
    __m128i w0, w1, w2;
};

[[gnu::always_inline]] inline BlockWeights SpreadWeights(__m128i m) {
    BlockWeights w;
    w.w0 = _mm_unpacklo_epi64(_mm_shufflelo_epi16(m, _MM_SHUFFLE(1, 0, 0, 0)),
                              _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 2, 1, 1)));
    w.w1 = Combine(_mm_shufflelo_epi16(m, _MM_SHUFFLE(3, 3, 3, 2)), _mm_shufflehi_epi16(m, _MM_SHUFFLE(1, 0, 0, 0)));
    w.w2 = _mm_unpackhi_epi64(_mm_shufflehi_epi16(m, _MM_SHUFFLE(2, 2, 1, 1)),
                              _mm_shufflehi_epi16(m, _MM_SHUFFLE(3, 3, 3, 2)));
    return w;
}

// Blocks from sample first to last; the last block may stop after its first
// or second vector. m(s) gives the block's eight weights (times 4 when narrow:
// times 1 << kShift once spread), neighbourhood(s) the vector's neighbourhood.
template <bool kNarrow, int kShift, typename Weights, typename Extremes>
[[gnu::always_inline]] inline void DeblurBlocks(std::int16_t* out, int first, int last, const Weights& m,
                                                const Extremes& neighbourhood) {
    constexpr short Y = kDeblurOvershootLuma;
    constexpr short C = kDeblurOvershootChroma;
    // Per-lane channel constants of the block's three vectors (starting at Y, Cr, Cb).
    const __m128i k0 = _mm_setr_epi16(Y, C, C, Y, C, C, Y, C);
    const __m128i k1 = _mm_setr_epi16(C, Y, C, C, Y, C, C, Y);
    const __m128i k2 = _mm_setr_epi16(C, C, Y, C, C, Y, C, C);
    const auto vector = [&](int s, __m128i w, __m128i k) {
        Store(out + s, kNarrow ? MoveNarrow(neighbourhood(s), w, k) : MoveWide(neighbourhood(s), w, k));
    };
    for (int s = first; s < last; s += kBlockSamples) {
        const BlockWeights w = SpreadWeights(_mm_slli_epi16(Load(m(s)), kShift));
        vector(s, w.w0, k0);
        if (s + kLanes >= last) break;
        vector(s + kLanes, w.w1, k1);
        if (s + 2 * kLanes >= last) break;
        vector(s + 2 * kLanes, w.w2, k2);
    }
}

[[gnu::always_inline]] inline void DeblurPixels(const std::int16_t* above, const std::int16_t* centre,
                                                const std::int16_t* below, const std::int16_t* weights,
                                                std::int16_t* out, int pixels) {
    // Every vector that starts inside the row's samples.
    const int samples = (3 * pixels + kLanes - 1) & ~(kLanes - 1);
    const auto givenWeights = [weights](int s) { return weights + s / 3; };
    if (samples <= kWithoutScratchSamples) {
        __m128i wide = _mm_setzero_si128();
        for (int p = 0; 3 * p < samples; p += kBlockPixels) wide = _mm_or_si128(wide, WideLanes(Load(weights + p)));
        const FromRows rows{above, centre, below};
        if (AllNarrow(wide)) {
            DeblurBlocks<true, kNarrowShift>(out, 0, samples, givenWeights, rows);
        } else {
            DeblurBlocks<false, 0>(out, 0, samples, givenWeights, rows);
        }
        return;
    }
    ChunkScratch scratch;
    for (int first = 0; first < samples; first += kChunkSamples) {
        const int last = first + kChunkSamples < samples ? first + kChunkSamples : samples;
        FillColumnExtremes(above, centre, below, first, last, scratch);
        const FromScratch columns{centre, scratch, first};
        // Whole blocks of weights: the last block's eight are read in any case.
        const int blockPixels = ((last - first) / 3 + kBlockPixels - 1) & ~(kBlockPixels - 1);
        if (PrepareNarrowWeights(weights + first / 3, blockPixels, scratch)) {
            const auto narrowWeights = [&scratch, first](int s) { return scratch.weights4 + (s - first) / 3; };
            DeblurBlocks<true, 0>(out, first, last, narrowWeights, columns);
        } else {
            DeblurBlocks<false, 0>(out, first, last, givenWeights, columns);
        }
    }
}

}  // namespace

void DeblurRowSse2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                   const std::int16_t* weights, std::int16_t* out, int pixels) {
    DeblurPixels(above, centre, below, weights, out, pixels);
}

void DeblurRunsSse2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                    const std::int16_t* weights, std::int16_t* out, const std::int32_t* runs) {
    for (int i = 0; i < runs[0]; ++i) {
        const int begin = runs[1 + 2 * i];
        const int s = 3 * begin;
        DeblurPixels(above + s, centre + s, below + s, weights + begin, out + s, runs[2 + 2 * i] - begin);
    }
}

}  // namespace amplexa::enhance
