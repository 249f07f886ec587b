// AVX2 passes: the SSE2 ones with 256-bit multiply-adds where they pay. Only
// <immintrin.h> and declaration headers here: no shared inline code may be
// compiled with AVX2 encodings.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "resample/passes.h"
#include "resample/vertical_row.h"

namespace amplexa {

namespace {

using Byte = std::uint8_t;

inline int Min(int a, int b) { return a < b ? a : b; }

// Both loads are unaligned ones, because a run may begin at any pixel and a pixel is 6 bytes, so
// frame addresses rarely fall on a vector boundary.
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m256i Load32(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Clamps the way the vector packs instruction does, so the one-sample tail agrees with the vector
// loops: 40000 becomes 32767.
inline std::int16_t Saturate(std::int32_t v) {
    return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Copying the two bytes lets the sample be read from a byte pointer without assuming alignment or
// breaking the aliasing rules.
inline std::int16_t ReadSample(const Byte* p) {
    std::int16_t v;
    __builtin_memcpy(&v, p, 2);
    return v;
}

// --- vertical ----------------------------------------------------------------

constexpr int kCachedWeights = 32;

// Sixteen samples at a time from sample 0 while they fit; returns the first
// sample not done. kPairs > 0 is the record's two-row pair count, unrolled;
// 0 loops over row.pairs. Accumulators hold samples
// kRowPairs: a = [0-3 | 4-7], b = [8-11 | 12-15]; ordinary: a = [0-3 | 8-11], b = [4-7 | 12-15].
template <bool kRowPairs, int kPairs>
int VerticalSpanAvx2(const VerticalRow& row, std::ptrdiff_t pairStride, std::ptrdiff_t rowStride, int samples,
                     const __m256i* cached, const __m256i& singleWeight, std::int16_t* out) {
    // With kPairs > 0 the trip count is a compile-time constant, which is what allows the inner
    // loop to be unrolled.
    const int pairs = kPairs > 0 ? kPairs : row.pairs;
    // The general variant has no fixed count, but an array needs at least one element; that
    // element stays unset and unread, as the copying loop below then runs zero times.
    __m256i weights[kPairs > 0 ? kPairs : 1];
    for (int m = 0; m < kPairs; ++m) weights[m] = cached[m];
    // Half of 1 << 14, added once per sum, so exact halves round upward: 1.5 is 24576, and (24576
    // + 8192) >> 14 = 2, while -1.5 gives -1.
    const __m256i round = _mm256_set1_epi32(8192);
    int i = 0;
    // Colour components need no separate handling here, since a vertical sum combines samples of
    // the same index; blocks of 16 may therefore split a pixel.
    for (; i + 16 <= samples; i += 16) {
        __m256i a = round, b = round;
        const Byte* p = row.firstPair;
        for (int m = 0; m < pairs; ++m, p += pairStride) {
            // Records longer than the cache are still handled: from pair 32 on, the weights are
            // broadcast from the record itself.
            const __m256i w = kPairs > 0           ? weights[m]
                              : m < kCachedWeights ? cached[m]
                                                   : _mm256_set1_epi32(row.weights[m]);
            __m256i even, odd;
            if (kRowPairs) {
                // Sample i of the upper row lies at byte 4i and that of the lower row right behind
                // it, already the operand order the multiply-add needs, so no unpacking is done.
                even = Load32(p + 4 * i);
                odd = Load32(p + 4 * i + 32);
            } else {
                const __m256i r0 = Load32(p + 2 * i);
                const __m256i r1 = Load32(p + rowStride + 2 * i);
                // The unpacks work within 128-bit halves, so even gets samples 0-3 and 8-11. The
                // pack at the end also works within halves and undoes this, which is why ordinary
                // rows need no permute.
                even = _mm256_unpacklo_epi16(r0, r1);
                odd = _mm256_unpackhi_epi16(r0, r1);
            }
            // Each 32-bit lane becomes low weight * upper sample + high weight * lower sample.
            // With weights 8192 and 8192 and samples 100 and 103 that is 1662976; adding 8192 and
            // shifting by 14 gives 102.
            a = _mm256_add_epi32(a, _mm256_madd_epi16(even, w));
            b = _mm256_add_epi32(b, _mm256_madd_epi16(odd, w));
        }
        // A last row without a partner is stored as an ordinary row in both layouts, so it is read
        // at 2 * i. Unpacking it with itself applies both halves of its weight pair to the same
        // sample.
        if (row.lastSingle) {
            const __m256i s = Load32(row.singleRow + 2 * i);
            if (kRowPairs) {
                // Same sample order as the row-pair loads: [0-3 | 4-7] and [8-11 | 12-15].
                const __m256i spread = _mm256_permute4x64_epi64(s, 0xD8);  // [0-3 8-11 | 4-7 12-15]
                a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_unpacklo_epi16(spread, spread), singleWeight));
                b = _mm256_add_epi32(b, _mm256_madd_epi16(_mm256_unpackhi_epi16(spread, spread), singleWeight));
            } else {
                a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_unpacklo_epi16(s, s), singleWeight));
                b = _mm256_add_epi32(b, _mm256_madd_epi16(_mm256_unpackhi_epi16(s, s), singleWeight));
            }
        }
        // The shift must be arithmetic to keep negative sums negative; the pack then saturates to
        // int16.
        __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(a, 14), _mm256_srai_epi32(b, 14));
        // After the pack the quadwords hold samples 0-3, 8-11, 4-7, 12-15; 0xD8 swaps the middle
        // two back into order.
        if (kRowPairs) packed = _mm256_permute4x64_epi64(packed, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    return i;
}

// Runs of pixels of one output row (a count, then begin and end pairs), each
// from row.firstPair and row.singleRow, which point at pixel 0, into outRow;
// the weights are set out once for all of them.
template <bool kRowPairs>
void VerticalRowAvx2(const VerticalRow& rowAtZero, std::ptrdiff_t pairStride, std::ptrdiff_t rowStride,
                     const std::int32_t* runs, std::int16_t* outRow) {
    // This count leaves out an unpaired last row, whose weight pair follows the others at
    // weights[pairs].
    const int pairs = rowAtZero.pairs;
    const int cachedPairs = Min(pairs, kCachedWeights);
    __m256i cached[kCachedWeights];
    for (int m = 0; m < cachedPairs; ++m) cached[m] = _mm256_set1_epi32(rowAtZero.weights[m]);
    // weights[pairs] is read only when the record ends in a single row; the zero otherwise is a
    // filler that the lastSingle tests keep out of the sums.
    const __m256i singleWeight = _mm256_set1_epi32(rowAtZero.lastSingle ? rowAtZero.weights[pairs] : 0);
    using Span =
        int (*)(const VerticalRow&, std::ptrdiff_t, std::ptrdiff_t, int, const __m256i*, const __m256i&, std::int16_t*);
    // Entry n handles exactly n pairs and entry 0 any number. Entry 0 also serves a record of no
    // pairs, where the loop adds nothing and just the single row contributes.
    static constexpr Span kSpans[9] = {
        VerticalSpanAvx2<kRowPairs, 0>, VerticalSpanAvx2<kRowPairs, 1>, VerticalSpanAvx2<kRowPairs, 2>,
        VerticalSpanAvx2<kRowPairs, 3>, VerticalSpanAvx2<kRowPairs, 4>, VerticalSpanAvx2<kRowPairs, 5>,
        VerticalSpanAvx2<kRowPairs, 6>, VerticalSpanAvx2<kRowPairs, 7>, VerticalSpanAvx2<kRowPairs, 8>,
    };
    const Span span = kSpans[pairs <= 8 ? pairs : 0];
    for (int run = 0; run < runs[0]; ++run) {
        // Runs count pixels, the loops count samples. A run from pixel 10 to 20 starts at sample
        // 30 and has 30 samples: 16 go through the span, 8 through the next loop and 6 one by one.
        const std::ptrdiff_t firstSample = 3 * static_cast<std::ptrdiff_t>(runs[1 + 2 * run]);
        const int samples = 3 * (runs[2 + 2 * run] - runs[1 + 2 * run]);
        // From here on i counts from the run's first sample, in the source pointers as in out.
        const VerticalRow row = FromSample<kRowPairs>(rowAtZero, firstSample);
        std::int16_t* out = outRow + firstSample;
        int i = span(row, pairStride, rowStride, samples, cached, singleWeight, out);

        // Eight at a time, then one at a time: no access past the row's own bytes.
        const __m128i round128 = _mm_set1_epi32(8192);
        for (; i + 8 <= samples; i += 8) {
            __m128i lo = round128, hi = round128;
            const Byte* p = row.firstPair;
            for (int m = 0; m < pairs; ++m, p += pairStride) {
                // Taken from the record rather than from the cache, so this loop has no limit of
                // 32 pairs.
                const __m128i w = _mm_set1_epi32(row.weights[m]);
                __m128i even, odd;
                if (kRowPairs) {
                    even = Load16(p + 4 * i);
                    odd = Load16(p + 4 * i + 16);
                } else {
                    const __m128i r0 = Load16(p + 2 * i);
                    const __m128i r1 = Load16(p + rowStride + 2 * i);
                    // With a single 128-bit lane, unpack and pack keep samples in order, so
                    // neither layout needs a permute.
                    even = _mm_unpacklo_epi16(r0, r1);
                    odd = _mm_unpackhi_epi16(r0, r1);
                }
                lo = _mm_add_epi32(lo, _mm_madd_epi16(even, w));
                hi = _mm_add_epi32(hi, _mm_madd_epi16(odd, w));
            }
            if (row.lastSingle) {
                const __m128i s = Load16(row.singleRow + 2 * i);
                // The vector is one weight pair repeated, so its low half serves as the 128-bit
                // broadcast.
                const __m128i w = _mm256_castsi256_si128(singleWeight);
                lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(s, s), w));
                hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(s, s), w));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14)));
        }
        // At most seven samples are left, too few for a 16-byte store inside the run.
        for (; i < samples; ++i) {
            // Unsigned, so that an overflowing sum wraps as the vector additions do instead of
            // being undefined.
            std::uint32_t sum = 8192;
            const Byte* p = row.firstPair;
            // The single row is treated as one more term, the one with m == pairs.
            const int terms = pairs + (row.lastSingle ? 1 : 0);
            for (int m = 0; m < terms; ++m, p += pairStride) {
                const std::int32_t w = row.weights[m];
                // Both halves are signed 16-bit weights, the low one for the upper row. 0xF8004800
                // splits into 18432 and -2048, which add up to 16384, or 1.0.
                const std::int64_t w0 = static_cast<std::int16_t>(w & 0xFFFF);
                const std::int64_t w1 = static_cast<std::int16_t>(static_cast<std::uint32_t>(w) >> 16);
                std::int16_t s0, s1;
                if (m == pairs) {
                    // By now p has stepped past the last two-row pair, so it is not read for this
                    // term; the one sample takes both weights.
                    s0 = s1 = ReadSample(row.singleRow + 2 * i);
                } else if (kRowPairs) {
                    s0 = ReadSample(p + 4 * i);
                    s1 = ReadSample(p + 4 * i + 2);
                } else {
                    s0 = ReadSample(p + 2 * i);
                    s1 = ReadSample(p + rowStride + 2 * i);
                }
                sum += static_cast<std::uint32_t>(w0 * s0) + static_cast<std::uint32_t>(w1 * s1);
            }
            // The wrapped sum is turned back to signed before the shift, matching the arithmetic
            // shift of the vector loops.
            const std::int16_t result = Saturate(static_cast<std::int32_t>(sum) >> 14);
            __builtin_memcpy(out + i, &result, 2);
        }
    }
}

}  // namespace

// --- horizontal --------------------------------------------------------------
//
// Two groups (eight rows) at a time: block k of the slice is 96 bytes at 96k,
// three 256-bit vectors whose low halves hold the four-row layout of the first
// group and whose high halves that of the second, so one multiply-add serves
// eight rows. A lone group is staged twice and written once.

// Pixels 2k and 2k + 1 of a row as [Y Y' Cb Cb' Cr Cr' 0 0].
inline __m128i PixelPair(__m128i pixels) {
    // Equal components of the two pixels end up side by side, so one multiply-add weighs left
    // against right. The -1 entries clear the last four bytes, which GroupBlock relies on when it
    // ORs shifted rows together.
    const __m128i order = _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
    return _mm_shuffle_epi8(pixels, order);
}

// The 48 bytes of one group's block from its four rows' pixel pairs.
inline void GroupBlock(__m128i r0, __m128i r1, __m128i r2, __m128i r3, bool rowPairs, __m128i v[3]) {
    if (rowPairs) {
        // Taking each 32-bit component pair as a unit, the block becomes rows 0 and 1 interleaved
        // for the first two components, then rows 2 and 3 likewise, then the third component of
        // rows 0 to 3.
        v[0] = _mm_unpacklo_epi32(r0, r1);
        v[1] = _mm_unpacklo_epi32(r2, r3);
        v[2] = _mm_unpacklo_epi64(_mm_unpackhi_epi32(r0, r1), _mm_unpackhi_epi32(r2, r3));
    } else {
        // Twelve useful bytes per row are laid end to end, rows 0 to 3. The ORs work because the
        // fourth unit of each row is zero; anything left there would corrupt the start of the next
        // row.
        v[0] = _mm_or_si128(r0, _mm_slli_si128(r1, 12));
        v[1] = _mm_or_si128(_mm_srli_si128(r1, 4), _mm_slli_si128(r2, 8));
        v[2] = _mm_or_si128(_mm_srli_si128(r2, 8), _mm_slli_si128(r3, 4));
    }
}

void StageTwoGroups(Byte* slice, const Byte* const rows[8], int sourceWidth, bool rowPairs) {
    // Rounds up, so an odd width gets a last block whose second pixel is a copy.
    const int pairs = (sourceWidth + 1) / 2;
    const int rowBytes = 6 * sourceWidth;
    // Counts the blocks whose 16-byte load ends inside the row, 12k + 16 <= rowBytes. Width 5 has
    // 30 bytes and gives 2: block 1 reads bytes 12 to 27, block 2 is gathered. Rows under 16 bytes
    // need the explicit 0, because (12 - 16) / 12 truncates to 0 and the formula would give 1.
    const int direct = rowBytes >= 16 ? Min(pairs, (rowBytes - 16) / 12 + 1) : 0;
    for (int k = 0; k < pairs; ++k) {
        __m128i r[8];
        if (k < direct) {
            for (int i = 0; i < 8; ++i) r[i] = PixelPair(Load16(rows[i] + 12 * k));
        } else {
            // The 16-byte load would leave the row: gather, the last pixel
            // standing in for a missing partner.
            for (int i = 0; i < 8; ++i) {
                Byte gathered[16] = {};
                const Byte* first = rows[i] + 12 * k;
                __builtin_memcpy(gathered, first, 6);
                // For an odd width the last block has no second pixel, and the first is written
                // twice.
                __builtin_memcpy(gathered + 6, 2 * k + 1 < sourceWidth ? first + 6 : first, 6);
                r[i] = PixelPair(Load16(gathered));
            }
        }
        __m128i low[3], high[3];
        GroupBlock(r[0], r[1], r[2], r[3], rowPairs, low);
        GroupBlock(r[4], r[5], r[6], r[7], rowPairs, high);
        // The stores below are aligned ones, and 96k is a multiple of 32, so the slice itself must
        // start on a 32-byte boundary.
        Byte* block = slice + 96 * k;
        for (int j = 0; j < 3; ++j)
            _mm256_store_si256(reinterpret_cast<__m256i*>(block + 32 * j), _mm256_set_m128i(high[j], low[j]));
    }
}

// lane[r][c] is the place of component c of row r among a group's twelve results, counted through
// its three accumulators in order.
struct LaneMap {
    int lane[4][3];
};
constexpr LaneMap kOrdinaryLanes = {{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}}};
// Follows the rowPairs branch of GroupBlock: row 1 has its first component in lane 1, its second
// in lane 3 and its third in lane 9. Changing one without the other mixes up rows.
constexpr LaneMap kRowPairLanes = {{{0, 2, 8}, {1, 3, 9}, {4, 6, 10}, {5, 7, 11}}};

// One group's column, byte-exact, for the rows of it that exist.
void WriteColumnExact(__m128i v0, __m128i v1, Byte* const out[4], int rows, int x, bool rowPairs, int sourceHeight,
                      int firstRow) {
    // The callers pack the third accumulator with itself, so lanes 8 to 11 hold its results and 12
    // to 15 repeat them unused.
    alignas(16) std::int16_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), v1);
    // The map follows how the block was staged, so it stays the row-pair one even for an odd last
    // row that is written out as an ordinary row.
    const LaneMap& map = rowPairs ? kRowPairLanes : kOrdinaryLanes;
    for (int r = 0; r < rows; ++r) {
        const int y = firstRow + r;
        // y | 1 is the lower row of y's pair. With height 5, row 4 gives 5, which is outside the
        // frame, so it is written as an ordinary row.
        if (rowPairs && (y | 1) < sourceHeight) {
            // r & 2 picks the pair's upper row and r & 1 the slot within the interleaving. This
            // needs firstRow to be even, so that r and y have the same parity; the callers pass
            // multiples of 4.
            auto* pair = reinterpret_cast<std::int16_t*>(out[r & 2]) + 6 * x + (r & 1);
            for (int c = 0; c < 3; ++c) __builtin_memcpy(pair + 2 * c, &lanes[map.lane[r][c]], 2);
        } else {
            auto* pixel = reinterpret_cast<std::int16_t*>(out[r]) + 3 * x;
            for (int c = 0; c < 3; ++c) __builtin_memcpy(pixel + c, &lanes[map.lane[r][c]], 2);
        }
    }
}

// Writes a 6-byte pixel and 2 bytes more, so it suits columns that have another one after them.
inline void Store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

// Pair m of a column: its weight pair times the staged block of both groups.
[[gnu::always_inline]] inline void AddPair(const Byte* block, const std::int32_t* weights, int m, __m256i& a0,
                                           __m256i& a1, __m256i& a2) {
    // The 32 bits hold the weights of the left and right pixel, repeated for both groups' rows and
    // components.
    const __m256i w = _mm256_set1_epi32(weights[m]);
    const Byte* pair = block + 96 * m;
    a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(pair)), w));
    a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(pair + 32)), w));
    a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(pair + 64)), w));
}

// The accumulators of one column over its record's pairs. Upscaling records
// hold one to four pairs, which run without a loop: a loop's counter and the
// register moves its carried accumulators cost as much as the multiply-adds.
[[gnu::always_inline]] inline void TwoGroupColumn(const Byte* block, const std::int32_t* weights, int pairs,
                                                  __m256i& a0, __m256i& a1, __m256i& a2) {
    // Entering at the pair count and falling through adds the pairs from last to first. Wrapping
    // addition gives the same sum in any order, so this agrees with the loop; zero pairs leave
    // just the rounding term, which shifts to 0.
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

// For each one or two groups the source rows are first copied into the slice, then each target
// column is summed from there and written to its rows. Output goes out column by column, so the
// loop over x must run upward.
void HorizontalGroupsAvx2(const TPassParams& params, void* firstRowOut, const void* firstRowIn, int firstGroup,
                         int endGroup, int stagingSlice) {
    const int sourceHeight = params.sourceHeight;
    const int targetWidth = params.targetWidth;
    const std::ptrdiff_t stride = params.rowStride;
    // Selects both the staging layout and the output layout, which have to agree.
    const bool rowPairs = params.targetHeight != sourceHeight;
    if (firstGroup >= endGroup) return;
    // The slice is overwritten for each step of the loop, so calls running at the same time need
    // different slices. Widening before the multiplication keeps the byte offset from overflowing
    // an int.
    Byte* slice = static_cast<Byte*>(params.staging) + static_cast<std::ptrdiff_t>(params.stagingSliceSize) * stagingSlice;
    const TWeightEntry* entries = params.horizontalTable.entries;
    // Row 4 * firstGroup + r comes from firstRowIn + r * stride and goes to
    // firstRowOut + r * stride.
    const Byte* const firstIn = static_cast<const Byte*>(firstRowIn);
    Byte* const firstOut = static_cast<Byte*>(firstRowOut);
    // Subtracted from frame row numbers for input and output alike, as both pointers start at this
    // row.
    const int firstOutRow = 4 * firstGroup;
    const __m256i round = _mm256_set1_epi32(8192);

    for (int g = firstGroup; g < endGroup; g += 2) {
        const bool twoGroups = g + 1 < endGroup;
        const int firstRow = 4 * g;
        // The number of rows really present. With height 13 and groups 2 and 3, firstRow is 8 and
        // rows is 5.
        const int rows = Min(twoGroups ? 8 : 4, sourceHeight - firstRow);
        const Byte* staged[8];
        Byte* out[8];
        for (int r = 0; r < 8; ++r) {
            // r & 3 repeats a lone group in the upper halves, and the clamp repeats the last row:
            // height 13 stages rows 8 to 12 and then row 12 three more times. Output pointers
            // repeat too, but the exact writer stops at rows.
            const int y = Min(firstRow + (twoGroups ? r : r & 3), sourceHeight - 1);
            staged[r] = firstIn + stride * (y - firstOutRow);
            out[r] = firstOut + stride * (y - firstOutRow);
        }
        // All eight rows must be staged before the first column is written, since with a shared
        // frame the writes below overwrite them.
        StageTwoGroups(slice, staged, params.sourceWidth, rowPairs);

        // The wide stores spill past their column, so the last column is left to the exact writer.
        // With fewer than eight real rows no column is fast, because some output pointers would be
        // repeats.
        const int fastColumns = rows == 8 ? targetWidth - 1 : 0;
        for (int x = 0; x < targetWidth; ++x) {
            const TWeightEntry& entry = entries[x];
            const std::int32_t* weights = entry.weights;
            const int pairs = weights[-1];
            // The record's offset counts 48-byte blocks of one group; here a block holds two
            // groups, so it doubles. Offset 96 becomes 192, the block of pixels 4 and 5.
            const Byte* block = slice + 2 * static_cast<std::ptrdiff_t>(entry.offset);
            __m256i a0 = round, a1 = round, a2 = round;
            TwoGroupColumn(block, weights, pairs, a0, a1, a2);
            a0 = _mm256_srai_epi32(a0, 14);
            a1 = _mm256_srai_epi32(a1, 14);
            a2 = _mm256_srai_epi32(a2, 14);
            if (x < fastColumns) {
                // Stores may reach into the next column, which is written after.
                if (rowPairs) {
                    // The first 12 bytes of each half are the column's row pair, from a0 and the
                    // first two lanes of a2. The other 4 bytes land in the next column, which then
                    // overwrites them.
                    const __m256i pair01 = _mm256_packs_epi32(a0, a2);
                    // Moves the third component of rows 2 and 3 to the front of a2, so the pack
                    // puts it right after their other two components.
                    const __m256i pair23 = _mm256_packs_epi32(a1, _mm256_srli_si256(a2, 8));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0] + 12 * x), _mm256_castsi256_si128(pair01));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2] + 12 * x), _mm256_castsi256_si128(pair23));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[4] + 12 * x), _mm256_extracti128_si256(pair01, 1));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[6] + 12 * x), _mm256_extracti128_si256(pair23, 1));
                } else {
                    const __m256i v01 = _mm256_packs_epi32(a0, a1);
                    const __m256i v2 = _mm256_packs_epi32(a2, a2);
                    // Row 2 straddles the vectors: its first two components end v01 and its third
                    // begins v2. The shifts bring them together in the low 6 bytes.
                    const __m256i row2 = _mm256_or_si256(_mm256_srli_si256(v01, 12), _mm256_slli_si256(v2, 4));
                    // Row 3 follows the one sample of row 2 at the start of v2, and row 1 starts
                    // three samples into v01, hence shifts of 2 and 6 bytes.
                    const __m256i row3 = _mm256_srli_si256(v2, 2);
                    const __m256i row1 = _mm256_srli_si256(v01, 6);
                    Store8(out[0] + 6 * x, _mm256_castsi256_si128(v01));
                    Store8(out[1] + 6 * x, _mm256_castsi256_si128(row1));
                    Store8(out[2] + 6 * x, _mm256_castsi256_si128(row2));
                    Store8(out[3] + 6 * x, _mm256_castsi256_si128(row3));
                    Store8(out[4] + 6 * x, _mm256_extracti128_si256(v01, 1));
                    Store8(out[5] + 6 * x, _mm256_extracti128_si256(row1, 1));
                    Store8(out[6] + 6 * x, _mm256_extracti128_si256(row2, 1));
                    Store8(out[7] + 6 * x, _mm256_extracti128_si256(row3, 1));
                }
            } else {
                const __m256i v0 = _mm256_packs_epi32(a0, a1);
                const __m256i v1 = _mm256_packs_epi32(a2, a2);
                // The low halves belong to the first group. For a lone group the high halves are
                // duplicates, and rows of at most 4 keeps them from being written.
                WriteColumnExact(_mm256_castsi256_si128(v0), _mm256_castsi256_si128(v1), out, Min(rows, 4), x, rowPairs,
                                 sourceHeight, firstRow);
                if (rows > 4)
                    WriteColumnExact(_mm256_extracti128_si256(v0, 1), _mm256_extracti128_si256(v1, 1), out + 4,
                                     rows - 4, x, rowPairs, sourceHeight, firstRow + 4);
            }
        }
    }
}

// Sets the row up once at pixel 0 and lets the runs share it. The layout is chosen by comparing
// widths, as in the scalar pass: a changed width means the source holds interleaved row pairs.
void VerticalPassRunsAvx2(const TPassParams& params, void* outRow, const void* firstPairRow, const void* lastRow, int y,
                          const std::int32_t* runs) {
    const VerticalRow row = VerticalRowAt(params, firstPairRow, lastRow, y);
    auto* out = static_cast<std::int16_t*>(outRow);
    if (params.sourceWidth != params.targetWidth)
        VerticalRowAvx2<true>(row, params.verticalPairStride, params.rowStride, runs, out);
    else
        VerticalRowAvx2<false>(row, params.verticalPairStride, params.rowStride, runs, out);
}


}  // namespace amplexa
