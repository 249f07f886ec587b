// AVX2 forms of the row conversions of host_yc.cpp, value for value the same.
// Sixteen host pixels (96 bytes) are split into y, cb and cr with byte
// shuffles, eight per 128-bit lane, and put back together the same way.
#include <immintrin.h>

#include "pipeline/host_yc.h"

namespace amplexa_cli {

namespace {

// Byte shuffles that gather one component of eight pixels from the three
// 16-byte pieces they span (-1 leaves a zero, to be or-ed with the others).
// Plain bytes, loaded where they are used: nothing of AVX2 may run before the
// processor has been asked whether it has it.
#define AMPLEXA_LANE(...) {__VA_ARGS__, __VA_ARGS__}
// component c of pixel k is the 16-bit value 3k + c, at bytes 6k + 2c of 48.
alignas(32) const signed char kGather[3][3][32] = {
    {AMPLEXA_LANE(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
     AMPLEXA_LANE(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1),
     AMPLEXA_LANE(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11)},
    {AMPLEXA_LANE(2, 3, 8, 9, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
     AMPLEXA_LANE(-1, -1, -1, -1, -1, -1, 4, 5, 10, 11, -1, -1, -1, -1, -1, -1),
     AMPLEXA_LANE(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 6, 7, 12, 13)},
    {AMPLEXA_LANE(4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
     AMPLEXA_LANE(-1, -1, -1, -1, 0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1),
     AMPLEXA_LANE(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15)},
};
// The inverse: kScatter[p][c] puts component c's values where piece p holds them.
alignas(32) const signed char kScatter[3][3][32] = {
    {AMPLEXA_LANE(0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5, -1, -1),
     AMPLEXA_LANE(-1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5),
     AMPLEXA_LANE(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1)},
    {AMPLEXA_LANE(-1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 10, 11),
     AMPLEXA_LANE(-1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1),
     AMPLEXA_LANE(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1)},
    {AMPLEXA_LANE(-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1),
     AMPLEXA_LANE(10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1),
     AMPLEXA_LANE(-1, -1, 10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15)},
};
#undef AMPLEXA_LANE

// Pixels 0-7 in the low lanes, 8-15 in the high lanes.
void LoadPieces(const PIXEL_YC* host, __m256i piece[3]) {
    const auto* bytes = reinterpret_cast<const __m128i*>(host);
    for (int p = 0; p < 3; ++p)
        piece[p] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(bytes + p)),
                                           _mm_loadu_si128(bytes + 3 + p), 1);
}

__m256i Mask(const signed char (&bytes)[32]) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes)); }

__m256i Gather(const __m256i piece[3], int component) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(piece[0], Mask(kGather[component][0])),
                                           _mm256_shuffle_epi8(piece[1], Mask(kGather[component][1]))),
                           _mm256_shuffle_epi8(piece[2], Mask(kGather[component][2])));
}

// Signed 32-bit values to unsigned 16-bit samples, saturating at 0 and 65535:
// offset by 32768, pack with signed saturation, flip the top bit back.
__m256i PackSamples(__m256i low, __m256i high) {
    const __m256i offset = _mm256_set1_epi32(32768);
    return _mm256_xor_si256(
        _mm256_packs_epi32(_mm256_sub_epi32(low, offset), _mm256_sub_epi32(high, offset)),
        _mm256_set1_epi16(static_cast<short>(0x8000)));
}

// (y * 219 + 8 + (y < 0 ? -1 : 0)) >> 4, plus 16 << 8.
__m256i LumaSamples(__m256i y) {
    const __m256i factors = _mm256_set1_epi32(219 | (8 << 16));  // y * 219 + 1 * 8
    const __m256i one = _mm256_set1_epi16(1);
    auto half = [&](__m256i pairs) {
        const __m256i a = _mm256_madd_epi16(pairs, factors);
        const __m256i rounded = _mm256_add_epi32(a, _mm256_srai_epi32(a, 31));
        return _mm256_add_epi32(_mm256_srai_epi32(rounded, 4), _mm256_set1_epi32(16 << 8));
    };
    return PackSamples(half(_mm256_unpacklo_epi16(y, one)), half(_mm256_unpackhi_epi16(y, one)));
}

// c * 14 + (128 << 8).
__m256i ChromaSamples(__m256i c) {
    const __m256i factors = _mm256_set1_epi32(14);
    const __m256i zero = _mm256_setzero_si256();
    auto half = [&](__m256i pairs) {
        return _mm256_add_epi32(_mm256_madd_epi16(pairs, factors), _mm256_set1_epi32(128 << 8));
    };
    return PackSamples(half(_mm256_unpacklo_epi16(c, zero)), half(_mm256_unpackhi_epi16(c, zero)));
}

void Store(std::uint16_t* out, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v); }
__m256i Load(const std::uint16_t* in) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)); }

// 16-bit samples to host values: the nearest integer to
// (v - (16 << 8)) * 16 / 219, and to (v - (128 << 8)) / 14 with halves away
// from zero. Single precision holds every numerator exactly and resolves every
// quotient: 219 is odd, so a luma quotient is never a half and never within
// 1/438 of one; a chroma half is exact in binary.
__m256i ToHost(__m256i samples, int offset, int scale, float divisor) {
    const __m256 d = _mm256_set1_ps(divisor);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    auto quotient = [&](__m128i v) {
        const __m256i n = _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_cvtepu16_epi32(v), _mm256_set1_epi32(offset)),
                                             _mm256_set1_epi32(scale));
        const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(n), d);
        return _mm256_cvttps_epi32(_mm256_add_ps(q, _mm256_or_ps(half, _mm256_and_ps(q, sign))));
    };
    const __m256i low = quotient(_mm256_castsi256_si128(samples));
    const __m256i high = quotient(_mm256_extracti128_si256(samples, 1));
    // packs works per lane: put pixels 0-7 back in the low lane.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xd8);
}

}  // namespace

int HostRowToSamplesAvx2(const PIXEL_YC* host, int end, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr,
                         int left) {
    int x = left;
    for (; x + 16 <= end; x += 16) {
        __m256i piece[3];
        LoadPieces(host + x, piece);
        Store(y + x, LumaSamples(Gather(piece, 0)));
        if (cb) {
            Store(cb + x, ChromaSamples(Gather(piece, 1)));
            Store(cr + x, ChromaSamples(Gather(piece, 2)));
        }
    }
    return x;
}

int SamplesToHostRowAvx2(const std::uint16_t* y, const std::uint16_t* cb, const std::uint16_t* cr, PIXEL_YC* host,
                         int left, int right) {
    int x = left;
    for (; x + 16 <= right; x += 16) {
        const __m256i component[3] = {
            ToHost(Load(y + x), 16 << 8, 16, 219.0f),
            cb ? ToHost(Load(cb + x), 128 << 8, 1, 14.0f) : _mm256_setzero_si256(),
            cr ? ToHost(Load(cr + x), 128 << 8, 1, 14.0f) : _mm256_setzero_si256(),
        };
        auto* bytes = reinterpret_cast<__m128i*>(host + x);
        for (int p = 0; p < 3; ++p) {
            const __m256i piece =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(component[0], Mask(kScatter[p][0])),
                                                _mm256_shuffle_epi8(component[1], Mask(kScatter[p][1]))),
                                _mm256_shuffle_epi8(component[2], Mask(kScatter[p][2])));
            _mm_storeu_si128(bytes + p, _mm256_castsi256_si128(piece));
            _mm_storeu_si128(bytes + 3 + p, _mm256_extracti128_si256(piece, 1));
        }
    }
    return x;
}

}  // namespace amplexa_cli
