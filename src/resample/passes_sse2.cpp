// SSE2 passes: 16-bit multiply-adds of a broadcast weight pair against vectors of
// sample pairs, 32-bit accumulation. Host buffers promise no alignment, so frame
// accesses are unaligned; the staging slices are 16-byte aligned.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "resample/passes.h"
#include "resample/vertical_row.h"

namespace amplexa {

namespace {

using Byte = std::uint8_t;

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void Store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline __m128i Finish(__m128i lo, __m128i hi) {
    return _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14));
}

// --- horizontal --------------------------------------------------------------

// Pixels 2k and 2k + 1 of a row as [Y Y' Cb Cb' Cr Cr' ? ?]: the three
// component pairs in the low 12 bytes. `pixels` holds them in host order.
inline __m128i PixelPair(__m128i pixels) { return _mm_unpacklo_epi16(pixels, _mm_srli_si128(pixels, 6)); }

// Stages four rows into 48-byte blocks, one per pixel pair. A pair whose 16-byte
// load would leave the row's 6 * width bytes is gathered through a small buffer,
// with the last pixel standing in for its missing partner.
void StageGroup(Byte* slice, const Byte* const rows[4], int sourceWidth, bool rowPairs) {
    const int pairs = (sourceWidth + 1) / 2;
    const int rowBytes = 6 * sourceWidth;
    // Pairs k with 12k + 16 <= rowBytes load directly.
    const int direct = rowBytes >= 16 ? std::min(pairs, (rowBytes - 16) / 12 + 1) : 0;
    auto stageBlock = [&](Byte* block, __m128i r0, __m128i r1, __m128i r2, __m128i r3) {
        if (rowPairs) {
            __m128i cr01 = _mm_unpackhi_epi32(r0, r1);
            __m128i cr23 = _mm_unpackhi_epi32(r2, r3);
            _mm_store_si128(reinterpret_cast<__m128i*>(block), _mm_unpacklo_epi32(r0, r1));
            _mm_store_si128(reinterpret_cast<__m128i*>(block + 16), _mm_unpacklo_epi32(r2, r3));
            _mm_store_si128(reinterpret_cast<__m128i*>(block + 32), _mm_unpacklo_epi64(cr01, cr23));
        } else {
            // Each row's 12 bytes in turn; the overlapping 16-byte stores spill into
            // the next block, which is written after (the slice has a spare block).
            Store(block, r0);
            Store(block + 12, r1);
            Store(block + 24, r2);
            Store(block + 36, r3);
        }
    };
    Byte* block = slice;
    int k = 0;
    for (; k < direct; ++k, block += 48) {
        const int at = 12 * k;
        stageBlock(block, PixelPair(Load(rows[0] + at)), PixelPair(Load(rows[1] + at)), PixelPair(Load(rows[2] + at)),
                   PixelPair(Load(rows[3] + at)));
    }
    for (; k < pairs; ++k, block += 48) {
        __m128i r[4];
        for (int i = 0; i < 4; ++i) {
            Byte gathered[16] = {};
            const Byte* first = rows[i] + 12 * k;
            std::memcpy(gathered, first, 6);
            std::memcpy(gathered + 6, 2 * k + 1 < sourceWidth ? first + 6 : first, 6);
            r[i] = PixelPair(Load(gathered));
        }
        stageBlock(block, r[0], r[1], r[2], r[3]);
    }
}

// Where result lane (row, component) lies among the 12 int16 results of a column
// (two packed vectors: lanes 0..7, then 8..11).
struct LaneMap {
    int lane[4][3];
};
constexpr LaneMap kOrdinaryLanes = {{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}}};
constexpr LaneMap kRowPairLanes = {{{0, 2, 8}, {1, 3, 9}, {4, 6, 10}, {5, 7, 11}}};

// Writes one column's results of the rows that exist, byte-exact: for the last
// column and for a group cut short by the frame's end.
void WriteColumnExact(__m128i v0, __m128i v1, Byte* const out[4], int rows, int x, bool rowPairs, int sourceHeight,
                      int firstRow) {
    alignas(16) std::int16_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), v1);
    const LaneMap& map = rowPairs ? kRowPairLanes : kOrdinaryLanes;
    for (int r = 0; r < rows; ++r) {
        const int y = firstRow + r;
        if (rowPairs && (y | 1) < sourceHeight) {
            auto* pair = reinterpret_cast<std::int16_t*>(out[r & 2]) + 6 * x + (r & 1);
            for (int c = 0; c < 3; ++c) std::memcpy(pair + 2 * c, &lanes[map.lane[r][c]], 2);
        } else {
            auto* pixel = reinterpret_cast<std::int16_t*>(out[r]) + 3 * x;
            for (int c = 0; c < 3; ++c) std::memcpy(pixel + c, &lanes[map.lane[r][c]], 2);
        }
    }
}

// Pair m of a column: its weight pair times the staged block.
[[gnu::always_inline]] inline void AddPair(const Byte* block, const std::int32_t* weights, int m, __m128i& a0,
                                           __m128i& a1, __m128i& a2) {
    const __m128i w = _mm_set1_epi32(weights[m]);
    const Byte* pair = block + 48 * m;
    a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(pair)), w));
    a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(pair + 16)), w));
    a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(pair + 32)), w));
}

// The twelve lanes of column x: three accumulators over the record's pairs.
// Upscaling records hold one to four pairs, which run without a loop: a loop's
// counter and the register moves of its carried accumulators cost as much as
// the multiply-adds.
inline void Convolve(const Byte* slice, const TWeightEntry& entry, __m128i& a0, __m128i& a1, __m128i& a2) {
    const std::int32_t* weights = entry.weights;
    const int pairs = weights[-1];
    const Byte* block = slice + entry.offset;
    const __m128i round = _mm_set1_epi32(8192);
    a0 = round;
    a1 = round;
    a2 = round;
    switch (pairs) {
        case 4: AddPair(block, weights, 3, a0, a1, a2); [[fallthrough]];
        case 3: AddPair(block, weights, 2, a0, a1, a2); [[fallthrough]];
        case 2: AddPair(block, weights, 1, a0, a1, a2); [[fallthrough]];
        case 1: AddPair(block, weights, 0, a0, a1, a2); [[fallthrough]];
        case 0: return;
        default:
            for (int m = 0; m < pairs; ++m) AddPair(block, weights, m, a0, a1, a2);
    }
}

}  // namespace

void HorizontalGroupsSse2(const TPassParams& params, void* firstRowOut, const void* firstRowIn, int firstGroup,
                         int endGroup, int stagingSlice) {
    const int sourceHeight = params.sourceHeight;
    const int targetWidth = params.targetWidth;
    const std::ptrdiff_t stride = params.rowStride;
    const bool rowPairs = params.targetHeight != sourceHeight;
    if (firstGroup >= endGroup) return;
    Byte* slice = static_cast<Byte*>(params.staging) + static_cast<std::ptrdiff_t>(params.stagingSliceSize) * stagingSlice;
    const TWeightEntry* entries = params.horizontalTable.entries;
    // Row 4 * firstGroup + r comes from firstRowIn + r * stride and goes to
    // firstRowOut + r * stride.
    const Byte* const firstIn = static_cast<const Byte*>(firstRowIn);
    Byte* const firstOut = static_cast<Byte*>(firstRowOut);
    const int firstOutRow = 4 * firstGroup;

    for (int g = firstGroup; g < endGroup; ++g) {
        const int firstRow = 4 * g;
        const int rows = std::min(4, sourceHeight - firstRow);
        const Byte* staged[4];
        Byte* out[4];
        for (int r = 0; r < 4; ++r) {
            const int y = std::min(firstRow + r, sourceHeight - 1);
            staged[r] = firstIn + stride * (y - firstOutRow);
            out[r] = firstOut + stride * (y - firstOutRow);
        }
        StageGroup(slice, staged, params.sourceWidth, rowPairs);

        // Columns before the last may store a few bytes past their own; the next
        // column overwrites them. A short group and the last column write exactly.
        const int fastColumns = rows == 4 ? targetWidth - 1 : 0;
        int x = 0;
        if (rowPairs) {
            for (; x < fastColumns; ++x) {
                __m128i a0, a1, a2;
                Convolve(slice, entries[x], a0, a1, a2);
                a2 = _mm_srai_epi32(a2, 14);
                const __m128i pair01 = _mm_packs_epi32(_mm_srai_epi32(a0, 14), a2);
                const __m128i pair23 = _mm_packs_epi32(_mm_srai_epi32(a1, 14), _mm_srli_si128(a2, 8));
                Store(out[0] + 12 * x, pair01);
                Store(out[2] + 12 * x, pair23);
            }
        } else {
            for (; x < fastColumns; ++x) {
                __m128i a0, a1, a2;
                Convolve(slice, entries[x], a0, a1, a2);
                const __m128i v01 = Finish(a0, a1);
                const __m128i v2 = Finish(a2, a2);
                Store8(out[0] + 6 * x, v01);
                Store8(out[1] + 6 * x, _mm_srli_si128(v01, 6));
                Store8(out[2] + 6 * x, _mm_or_si128(_mm_srli_si128(v01, 12), _mm_slli_si128(v2, 4)));
                Store8(out[3] + 6 * x, _mm_srli_si128(v2, 2));
            }
        }
        for (; x < targetWidth; ++x) {
            __m128i a0, a1, a2;
            Convolve(slice, entries[x], a0, a1, a2);
            WriteColumnExact(Finish(a0, a1), Finish(a2, a2), out, rows, x, rowPairs, sourceHeight, firstRow);
        }
    }
}

// --- vertical ----------------------------------------------------------------

namespace {

// One output row. Pair m of the record is either two rows of the source (row
// pairs interleaved, or two ordinary rows to interleave here) or, for the last
// row of an odd height, that row taken twice.
constexpr int kCachedWeights = 32;

// kChunks 16-byte chunks (eight samples each) of the row from chunk c on.
// kPairs > 0 is the two-row pair count, unrolled (0 loops over row.pairs);
// kSingle adds the doubled last row.
template <bool kRowPairs, int kPairs, bool kSingle, int kChunks>
inline void VerticalStepSse2(const VerticalRow& row, std::ptrdiff_t pairStride, std::ptrdiff_t rowStride,
                             const __m128i* weights, const __m128i& singleWeight, int c, std::int16_t* out) {
    const int pairs = kPairs > 0 ? kPairs : row.pairs;
    __m128i lo[kChunks], hi[kChunks];
    for (int k = 0; k < kChunks; ++k) lo[k] = hi[k] = _mm_set1_epi32(8192);
    const Byte* p = row.firstPair;
    for (int m = 0; m < pairs; ++m, p += pairStride) {
        const __m128i w = kPairs > 0 || m < kCachedWeights ? weights[m] : _mm_set1_epi32(row.weights[m]);
        for (int k = 0; k < kChunks; ++k) {
            const int at = 16 * (c + k);
            __m128i even, odd;
            if (kRowPairs) {
                even = Load(p + 2 * at);
                odd = Load(p + 2 * at + 16);
            } else {
                const __m128i a = Load(p + at);
                const __m128i b = Load(p + rowStride + at);
                even = _mm_unpacklo_epi16(a, b);
                odd = _mm_unpackhi_epi16(a, b);
            }
            lo[k] = _mm_add_epi32(lo[k], _mm_madd_epi16(even, w));
            hi[k] = _mm_add_epi32(hi[k], _mm_madd_epi16(odd, w));
        }
    }
    for (int k = 0; k < kChunks; ++k) {
        const int at = 16 * (c + k);
        if (kSingle) {
            const __m128i s = Load(row.singleRow + at);
            lo[k] = _mm_add_epi32(lo[k], _mm_madd_epi16(_mm_unpacklo_epi16(s, s), singleWeight));
            hi[k] = _mm_add_epi32(hi[k], _mm_madd_epi16(_mm_unpackhi_epi16(s, s), singleWeight));
        }
        Store(out + 8 * (c + k), Finish(lo[k], hi[k]));
    }
}

// Chunks per step: two where sixteen vector registers hold their accumulators,
// one in the 32-bit build, which has eight.
constexpr int kChunksPerStep = sizeof(void*) == 8 ? 2 : 1;

template <bool kRowPairs, int kPairs, bool kSingle>
void VerticalChunksSse2(const VerticalRow& row, std::ptrdiff_t pairStride, std::ptrdiff_t rowStride, int chunks,
                        const __m128i* weights, const __m128i& singleWeight, std::int16_t* out) {
    int c = 0;
    for (; c + kChunksPerStep <= chunks; c += kChunksPerStep)
        VerticalStepSse2<kRowPairs, kPairs, kSingle, kChunksPerStep>(row, pairStride, rowStride, weights, singleWeight,
                                                                     c, out);
    for (; c < chunks; ++c)
        VerticalStepSse2<kRowPairs, kPairs, kSingle, 1>(row, pairStride, rowStride, weights, singleWeight, c, out);
}

// Runs of pixels of one output row (a count, then begin and end pairs), each
// from row.firstPair and row.singleRow, which point at pixel 0, into outRow;
// the weights are set out once for all of them.
template <bool kRowPairs>
void VerticalRowSse2(const VerticalRow& rowAtZero, std::ptrdiff_t pairStride, std::ptrdiff_t rowStride,
                     const std::int32_t* runs, std::int16_t* outRow) {
    const int pairs = rowAtZero.pairs;
    alignas(16) __m128i cached[kCachedWeights];
    const int cachedPairs = std::min(pairs, kCachedWeights);
    for (int m = 0; m < cachedPairs; ++m) cached[m] = _mm_set1_epi32(rowAtZero.weights[m]);
    alignas(16) const __m128i singleWeight =
        rowAtZero.lastSingle ? _mm_set1_epi32(rowAtZero.weights[pairs]) : _mm_setzero_si128();

    using Chunks = void (*)(const VerticalRow&, std::ptrdiff_t, std::ptrdiff_t, int, const __m128i*, const __m128i&,
                            std::int16_t*);
#define AMPLEXA_CHUNKS(single)                                                                  \
    {                                                                                           \
        VerticalChunksSse2<kRowPairs, 0, single>, VerticalChunksSse2<kRowPairs, 1, single>,     \
            VerticalChunksSse2<kRowPairs, 2, single>, VerticalChunksSse2<kRowPairs, 3, single>, \
            VerticalChunksSse2<kRowPairs, 4, single>, VerticalChunksSse2<kRowPairs, 5, single>, \
            VerticalChunksSse2<kRowPairs, 6, single>, VerticalChunksSse2<kRowPairs, 7, single>, \
            VerticalChunksSse2<kRowPairs, 8, single>,                                           \
    }
    static constexpr Chunks kChunks[2][9] = {AMPLEXA_CHUNKS(false), AMPLEXA_CHUNKS(true)};
#undef AMPLEXA_CHUNKS
    const Chunks chunksOf = kChunks[rowAtZero.lastSingle ? 1 : 0][pairs <= 8 ? pairs : 0];
    for (int run = 0; run < runs[0]; ++run) {
        const std::ptrdiff_t firstSample = 3 * static_cast<std::ptrdiff_t>(runs[1 + 2 * run]);
        const int samples = 3 * (runs[2 + 2 * run] - runs[1 + 2 * run]);
        const VerticalRow row = FromSample<kRowPairs>(rowAtZero, firstSample);
        std::int16_t* out = outRow + firstSample;
        const int chunks = samples / 8;
        chunksOf(row, pairStride, rowStride, chunks, cached, singleWeight, out);

        // The last few samples, one at a time: no access past the row's own bytes.
        for (int i = 8 * chunks; i < samples; ++i) {
            std::uint32_t sum = 8192;
            const Byte* p = row.firstPair;
            for (int m = 0; m <= pairs; ++m, p += pairStride) {
                const bool single = m == pairs;
                if (single && !row.lastSingle) break;
                const std::int32_t w = row.weights[m];
                const std::int32_t w0 = static_cast<std::int16_t>(w & 0xFFFF);
                const std::int32_t w1 = static_cast<std::int16_t>(static_cast<std::uint32_t>(w) >> 16);
                std::int16_t s0, s1;
                if (single) {
                    std::memcpy(&s0, row.singleRow + 2 * i, 2);
                    s1 = s0;
                } else if (kRowPairs) {
                    std::memcpy(&s0, p + 4 * i, 2);
                    std::memcpy(&s1, p + 4 * i + 2, 2);
                } else {
                    std::memcpy(&s0, p + 2 * i, 2);
                    std::memcpy(&s1, p + rowStride + 2 * i, 2);
                }
                sum += static_cast<std::uint32_t>(static_cast<std::int64_t>(w0) * s0) +
                       static_cast<std::uint32_t>(static_cast<std::int64_t>(w1) * s1);
            }
            const std::int32_t v = static_cast<std::int32_t>(sum) >> 14;
            const std::int16_t result = static_cast<std::int16_t>(std::min(32767, std::max(-32768, v)));
            std::memcpy(out + i, &result, 2);
        }
    }
}

}  // namespace

void VerticalPassRunsSse2(const TPassParams& params, void* outRow, const void* firstPairRow, const void* lastRow, int y,
                          const std::int32_t* runs) {
    const VerticalRow row = VerticalRowAt(params, firstPairRow, lastRow, y);
    auto* out = static_cast<std::int16_t*>(outRow);
    if (params.sourceWidth != params.targetWidth)
        VerticalRowSse2<true>(row, params.verticalPairStride, params.rowStride, runs, out);
    else
        VerticalRowSse2<false>(row, params.verticalPairStride, params.rowStride, runs, out);
}

}  // namespace amplexa
