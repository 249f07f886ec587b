// AVX2 passes: the SSE2 ones with 256-bit multiply-adds where they pay. Only
// <immintrin.h> and declaration headers here: no shared inline code may be
// compiled with AVX2 encodings.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "resample/passes.h"

namespace amplexa {

namespace {

using Byte = std::uint8_t;

inline int Min(int a, int b) { return a < b ? a : b; }

inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m256i Load32(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

inline std::int16_t Saturate(std::int32_t v) {
    return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

inline std::int16_t ReadSample(const Byte* p) {
    std::int16_t v;
    __builtin_memcpy(&v, p, 2);
    return v;
}

// --- vertical ----------------------------------------------------------------

struct VerticalRow {
    const std::int32_t* weights;
    int pairs;        // pairs read as two rows
    bool lastSingle;  // one more pair: the unpaired last row, doubled
    const Byte* firstPair;
    const Byte* singleRow;
};

constexpr int kCachedWeights = 32;

// Sixteen samples at a time from sample 0 while they fit; returns the first
// sample not done. kPairs > 0 is the record's two-row pair count, unrolled;
// 0 loops over row.pairs. Accumulators hold samples
// kRowPairs: a = [0-3 | 4-7], b = [8-11 | 12-15]; ordinary: a = [0-3 | 8-11], b = [4-7 | 12-15].
template <bool kRowPairs, int kPairs>
int VerticalSpanAvx2(const VerticalRow& row, std::ptrdiff_t pairStride, std::ptrdiff_t rowStride, int samples,
                     const __m256i* cached, __m256i singleWeight, std::int16_t* out) {
    const int pairs = kPairs > 0 ? kPairs : row.pairs;
    __m256i weights[kPairs > 0 ? kPairs : 1];
    for (int m = 0; m < kPairs; ++m) weights[m] = cached[m];
    const __m256i round = _mm256_set1_epi32(8192);
    int i = 0;
    for (; i + 16 <= samples; i += 16) {
        __m256i a = round, b = round;
        const Byte* p = row.firstPair;
        for (int m = 0; m < pairs; ++m, p += pairStride) {
            const __m256i w = kPairs > 0 ? weights[m]
                              : m < kCachedWeights ? cached[m]
                                                   : _mm256_set1_epi32(row.weights[m]);
            __m256i even, odd;
            if (kRowPairs) {
                even = Load32(p + 4 * i);
                odd = Load32(p + 4 * i + 32);
            } else {
                const __m256i r0 = Load32(p + 2 * i);
                const __m256i r1 = Load32(p + rowStride + 2 * i);
                even = _mm256_unpacklo_epi16(r0, r1);
                odd = _mm256_unpackhi_epi16(r0, r1);
            }
            a = _mm256_add_epi32(a, _mm256_madd_epi16(even, w));
            b = _mm256_add_epi32(b, _mm256_madd_epi16(odd, w));
        }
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
        __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(a, 14), _mm256_srai_epi32(b, 14));
        if (kRowPairs) packed = _mm256_permute4x64_epi64(packed, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    return i;
}

template <bool kRowPairs>
void VerticalRowAvx2(const VerticalRow& row, std::ptrdiff_t pairStride, std::ptrdiff_t rowStride, int samples,
                     std::int16_t* out) {
    const int pairs = row.pairs;
    const int cachedPairs = Min(pairs, kCachedWeights);
    __m256i cached[kCachedWeights];
    for (int m = 0; m < cachedPairs; ++m) cached[m] = _mm256_set1_epi32(row.weights[m]);
    const __m256i singleWeight = _mm256_set1_epi32(row.lastSingle ? row.weights[pairs] : 0);
    int i = 0;
    switch (pairs) {
        case 1: i = VerticalSpanAvx2<kRowPairs, 1>(row, pairStride, rowStride, samples, cached, singleWeight, out); break;
        case 2: i = VerticalSpanAvx2<kRowPairs, 2>(row, pairStride, rowStride, samples, cached, singleWeight, out); break;
        case 3: i = VerticalSpanAvx2<kRowPairs, 3>(row, pairStride, rowStride, samples, cached, singleWeight, out); break;
        case 4: i = VerticalSpanAvx2<kRowPairs, 4>(row, pairStride, rowStride, samples, cached, singleWeight, out); break;
        case 5: i = VerticalSpanAvx2<kRowPairs, 5>(row, pairStride, rowStride, samples, cached, singleWeight, out); break;
        case 6: i = VerticalSpanAvx2<kRowPairs, 6>(row, pairStride, rowStride, samples, cached, singleWeight, out); break;
        case 7: i = VerticalSpanAvx2<kRowPairs, 7>(row, pairStride, rowStride, samples, cached, singleWeight, out); break;
        case 8: i = VerticalSpanAvx2<kRowPairs, 8>(row, pairStride, rowStride, samples, cached, singleWeight, out); break;
        default: i = VerticalSpanAvx2<kRowPairs, 0>(row, pairStride, rowStride, samples, cached, singleWeight, out); break;
    }

    // Eight at a time, then one at a time: no access past the row's own bytes.
    const __m128i round128 = _mm_set1_epi32(8192);
    for (; i + 8 <= samples; i += 8) {
        __m128i lo = round128, hi = round128;
        const Byte* p = row.firstPair;
        for (int m = 0; m < pairs; ++m, p += pairStride) {
            const __m128i w = _mm_set1_epi32(row.weights[m]);
            __m128i even, odd;
            if (kRowPairs) {
                even = Load16(p + 4 * i);
                odd = Load16(p + 4 * i + 16);
            } else {
                const __m128i r0 = Load16(p + 2 * i);
                const __m128i r1 = Load16(p + rowStride + 2 * i);
                even = _mm_unpacklo_epi16(r0, r1);
                odd = _mm_unpackhi_epi16(r0, r1);
            }
            lo = _mm_add_epi32(lo, _mm_madd_epi16(even, w));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(odd, w));
        }
        if (row.lastSingle) {
            const __m128i s = Load16(row.singleRow + 2 * i);
            const __m128i w = _mm256_castsi256_si128(singleWeight);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(s, s), w));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(s, s), w));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14)));
    }
    for (; i < samples; ++i) {
        std::uint32_t sum = 8192;
        const Byte* p = row.firstPair;
        const int terms = pairs + (row.lastSingle ? 1 : 0);
        for (int m = 0; m < terms; ++m, p += pairStride) {
            const std::int32_t w = row.weights[m];
            const std::int64_t w0 = static_cast<std::int16_t>(w & 0xFFFF);
            const std::int64_t w1 = static_cast<std::int16_t>(static_cast<std::uint32_t>(w) >> 16);
            std::int16_t s0, s1;
            if (m == pairs) {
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
        const std::int16_t result = Saturate(static_cast<std::int32_t>(sum) >> 14);
        __builtin_memcpy(out + i, &result, 2);
    }
}

}  // namespace

void HorizontalPassAvx2(const TPassParams& params, void* destination, const void* source, int thread,
                        int threadCount) {
    HorizontalPassSse2(params, destination, source, thread, threadCount);
}

void VerticalPassAvx2(const TPassParams& params, void* destination, const void* source, int thread,
                      int threadCount) {
    const int sourceHeight = params.sourceHeight;
    const int targetHeight = params.targetHeight;
    const bool rowPairs = params.sourceWidth != params.targetWidth;
    const int samples = 3 * params.targetWidth;
    const std::ptrdiff_t stride = params.rowStride;
    const std::ptrdiff_t pairStride = params.verticalPairStride;
    const int firstRow = targetHeight * thread / threadCount;
    const int endRow = targetHeight * (thread + 1) / threadCount;
    const Byte* in = static_cast<const Byte*>(source);
    const int unpairedPair = (sourceHeight & 1) ? sourceHeight / 2 : -1;

    for (int y = firstRow; y < endRow; ++y) {
        const TWeightEntry& entry = params.verticalTable.entries[y];
        const int firstPair = entry.offset / params.verticalPairStride;
        VerticalRow row;
        row.weights = entry.weights;
        row.pairs = entry.weights[-1];
        row.lastSingle = firstPair + row.pairs - 1 == unpairedPair;
        if (row.lastSingle) row.pairs -= 1;
        row.firstPair = in + pairStride * firstPair;
        row.singleRow = in + stride * (sourceHeight - 1);
        auto* out = reinterpret_cast<std::int16_t*>(static_cast<Byte*>(destination) + stride * y);
        if (rowPairs)
            VerticalRowAvx2<true>(row, pairStride, stride, samples, out);
        else
            VerticalRowAvx2<false>(row, pairStride, stride, samples, out);
    }
}

}  // namespace amplexa
