// The conversions eight pixels at a time (VEX-encoded 128-bit operations:
// the YC pixels' 6-byte layout shuffles within 16 bytes), the rest of a row by
// the plain rules; sixteen at a time first, eight in each 128-bit lane, which
// the sums fill alike. Every sum is exact in 32 bits: the backward sums are split
// as 65280 y + c x + 524288 = 16 (4080 y + (c / 16) x + 32768) + (c % 16) x,
// so that floor(sum / 2^20) = (T + ((c % 16) x >> 4)) >> 16.
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "exedit2/rgba_conversion.h"

namespace exedit2 {

namespace {

using Mask = std::array<std::int8_t, 16>;

// Byte shuffles between three vectors of eight 16-bit components (y, cb, cr)
// and the three vectors that hold eight PIXEL_YC one after another.
// PackMask(part, component): the bytes of vector `part` of the pixels that
// come from that component's vector; the others zero.
constexpr Mask PackMask(int part, int component) {
    Mask mask{};
    for (int word = 0; word < 8; ++word) {
        const int index = part * 8 + word;  // component value index among the 24
        const bool mine = index % 3 == component;
        const int pixel = index / 3;
        mask[2 * word] = mine ? static_cast<std::int8_t>(2 * pixel) : static_cast<std::int8_t>(-128);
        mask[2 * word + 1] = mine ? static_cast<std::int8_t>(2 * pixel + 1) : static_cast<std::int8_t>(-128);
    }
    return mask;
}
// UnpackMask(part, component): from vector `part` of the pixels, the bytes of
// that component's values that lie there, at their places among eight.
constexpr Mask UnpackMask(int part, int component) {
    Mask mask{};
    for (int pixel = 0; pixel < 8; ++pixel) {
        const int index = pixel * 3 + component;
        const bool here = index / 8 == part;
        const int word = index % 8;
        mask[2 * pixel] = here ? static_cast<std::int8_t>(2 * word) : static_cast<std::int8_t>(-128);
        mask[2 * pixel + 1] = here ? static_cast<std::int8_t>(2 * word + 1) : static_cast<std::int8_t>(-128);
    }
    return mask;
}

template <int part, int component>
__m128i Pack(__m128i values) {
    static constexpr Mask mask = PackMask(part, component);
    return _mm_shuffle_epi8(values, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data())));
}
template <int part, int component>
__m128i Unpack(__m128i pixels) {
    static constexpr Mask mask = UnpackMask(part, component);
    return _mm_shuffle_epi8(pixels, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data())));
}

void StoreYc(PIXEL_YC* destination, __m128i y, __m128i cb, __m128i cr) {
    __m128i* out = reinterpret_cast<__m128i*>(destination);
    _mm_storeu_si128(out, _mm_or_si128(_mm_or_si128(Pack<0, 0>(y), Pack<0, 1>(cb)), Pack<0, 2>(cr)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_or_si128(Pack<1, 0>(y), Pack<1, 1>(cb)), Pack<1, 2>(cr)));
    _mm_storeu_si128(out + 2, _mm_or_si128(_mm_or_si128(Pack<2, 0>(y), Pack<2, 1>(cb)), Pack<2, 2>(cr)));
}

template <int component>
__m128i LoadComponent(const PIXEL_YC* source) {
    const __m128i* in = reinterpret_cast<const __m128i*>(source);
    const __m128i p0 = _mm_loadu_si128(in), p1 = _mm_loadu_si128(in + 1), p2 = _mm_loadu_si128(in + 2);
    return _mm_or_si128(_mm_or_si128(Unpack<0, component>(p0), Unpack<1, component>(p1)), Unpack<2, component>(p2));
}

// Four pixels' weighted sums of r, g, b (16-bit lanes r g b a) with weights
// (wr, wg, wb), plus the rounding, shifted: four 32-bit values.
__m128i ForwardSums(__m128i lo, __m128i hi, __m128i weights) {
    const __m128i sums = _mm_hadd_epi32(_mm_madd_epi16(lo, weights), _mm_madd_epi16(hi, weights));
    return _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(512)), 10);
}

// Eight pixels' component from two groups of four.
__m128i ForwardComponent(__m128i lo0, __m128i hi0, __m128i lo1, __m128i hi1, __m128i weights) {
    return _mm_packs_epi32(ForwardSums(lo0, hi0, weights), ForwardSums(lo1, hi1, weights));
}

// Sixteen pixels at a time: pixels 0 .. 7 in the low lanes, 8 .. 15 in the
// high lanes, each lane as the eight-pixel code has it.
template <int part, int component>
__m256i Pack16(__m256i values) {
    static constexpr Mask mask = PackMask(part, component);
    const __m256i lanes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data())));
    return _mm256_shuffle_epi8(values, lanes);
}

void StoreYc16(PIXEL_YC* destination, __m256i y, __m256i cb, __m256i cr) {
    const __m256i v0 = _mm256_or_si256(_mm256_or_si256(Pack16<0, 0>(y), Pack16<0, 1>(cb)), Pack16<0, 2>(cr));
    const __m256i v1 = _mm256_or_si256(_mm256_or_si256(Pack16<1, 0>(y), Pack16<1, 1>(cb)), Pack16<1, 2>(cr));
    const __m256i v2 = _mm256_or_si256(_mm256_or_si256(Pack16<2, 0>(y), Pack16<2, 1>(cb)), Pack16<2, 2>(cr));
    // The low lanes hold pixels 0 .. 7 (48 bytes), the high lanes 8 .. 15.
    __m256i* out = reinterpret_cast<__m256i*>(destination);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(v0, v1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(v2, v0, 0x30));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(v1, v2, 0x31));
}

__m256i ForwardSums16(__m256i lo, __m256i hi, __m256i weights) {
    const __m256i sums = _mm256_hadd_epi32(_mm256_madd_epi16(lo, weights), _mm256_madd_epi16(hi, weights));
    return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(512)), 10);
}

__m256i ForwardComponent16(__m256i lo0, __m256i hi0, __m256i lo1, __m256i hi1, __m256i weights) {
    return _mm256_packs_epi32(ForwardSums16(lo0, hi0, weights), ForwardSums16(lo1, hi1, weights));
}

// The pixels' alpha bytes and-ed into *all.
int ToYcSixteens(const PixelRgba* source, PIXEL_YC* colour, int n, __m128i* all) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i yWeights = _mm256_broadcastsi128_si256(_mm_setr_epi16(4918, 9655, 1875, 0, 4918, 9655, 1875, 0));
    const __m256i cbWeights = _mm256_broadcastsi128_si256(_mm_setr_epi16(-2775, -5449, 8224, 0, -2775, -5449, 8224, 0));
    const __m256i crWeights = _mm256_broadcastsi128_si256(_mm_setr_epi16(8224, -6887, -1337, 0, 8224, -6887, -1337, 0));
    __m256i every = _mm256_set1_epi8(-1);
    auto lanes = [](const PixelRgba* low, const PixelRgba* high) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    };
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i p0 = lanes(source + i, source + i + 8), p1 = lanes(source + i + 4, source + i + 12);
        every = _mm256_and_si256(every, _mm256_and_si256(p0, p1));
        const __m256i lo0 = _mm256_unpacklo_epi8(p0, zero), hi0 = _mm256_unpackhi_epi8(p0, zero);
        const __m256i lo1 = _mm256_unpacklo_epi8(p1, zero), hi1 = _mm256_unpackhi_epi8(p1, zero);
        StoreYc16(colour + i, ForwardComponent16(lo0, hi0, lo1, hi1, yWeights),
                  ForwardComponent16(lo0, hi0, lo1, hi1, cbWeights), ForwardComponent16(lo0, hi0, lo1, hi1, crWeights));
    }
    *all = _mm_and_si128(*all, _mm_and_si128(_mm256_castsi256_si128(every), _mm256_extracti128_si256(every, 1)));
    return i;
}

bool ToYc(const PixelRgba* source, PIXEL_YC* colour, int n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i yWeights = _mm_setr_epi16(4918, 9655, 1875, 0, 4918, 9655, 1875, 0);
    const __m128i cbWeights = _mm_setr_epi16(-2775, -5449, 8224, 0, -2775, -5449, 8224, 0);
    const __m128i crWeights = _mm_setr_epi16(8224, -6887, -1337, 0, 8224, -6887, -1337, 0);
    __m128i all = _mm_set1_epi8(-1);
    int i = ToYcSixteens(source, colour, n, &all);
    for (; i + 8 <= n; i += 8) {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 4));
        all = _mm_and_si128(all, _mm_and_si128(p0, p1));
        const __m128i lo0 = _mm_unpacklo_epi8(p0, zero), hi0 = _mm_unpackhi_epi8(p0, zero);
        const __m128i lo1 = _mm_unpacklo_epi8(p1, zero), hi1 = _mm_unpackhi_epi8(p1, zero);
        StoreYc(colour + i, ForwardComponent(lo0, hi0, lo1, hi1, yWeights),
                ForwardComponent(lo0, hi0, lo1, hi1, cbWeights), ForwardComponent(lo0, hi0, lo1, hi1, crWeights));
    }
    // Every alpha byte (the fourth of each pixel) still all ones.
    bool opaque = (_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) & 0x8888) == 0x8888;
    if (i < n) opaque = PlainRgbaConversion().toYc(source + i, colour + i, n - i) && opaque;
    return opaque;
}

void AlphaToYc(const PixelRgba* source, PIXEL_YC* alpha, int n) {
    // (a * 4096 + 127) / 255 truncated: the float quotient is never within a
    // rounding error of the next whole number (its fractions are k / 255).
    const __m128i zero = _mm_setzero_si128();
    const __m128 divisor = _mm_set1_ps(255.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 4));
        const __m128i a0 = _mm_srli_epi32(p0, 24), a1 = _mm_srli_epi32(p1, 24);
        auto scale = [&](__m128i a) {
            const __m128i x = _mm_add_epi32(_mm_slli_epi32(a, 12), _mm_set1_epi32(127));
            return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(x), divisor));
        };
        StoreYc(alpha + i, _mm_packs_epi32(scale(a0), scale(a1)), zero, zero);
    }
    if (i < n) PlainRgbaConversion().alphaToYc(source + i, alpha + i, n - i);
}

// floor((16 t + rest) / 2^20) from t's and rest's 32-bit sums of four pixels.
__m128i Backward(__m128i t, __m128i rest) {
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(t, _mm_set1_epi32(32768)), _mm_srai_epi32(rest, 4)), 16);
}

// Eight pixels' r, g, b as bytes in the low halves of three vectors.
struct Bytes {
    __m128i r, g, b;
};

Bytes BackwardPixels(__m128i y, __m128i cb, __m128i cr) {
    const __m128i zero = _mm_setzero_si128();
    // Pairs (y, cr), (y, cb) and (cr, 0) of each pixel, four pixels a vector.
    const __m128i ycrLo = _mm_unpacklo_epi16(y, cr), ycrHi = _mm_unpackhi_epi16(y, cr);
    const __m128i ycbLo = _mm_unpacklo_epi16(y, cb), ycbHi = _mm_unpackhi_epi16(y, cb);
    const __m128i crLo = _mm_unpacklo_epi16(cr, zero), crHi = _mm_unpackhi_epi16(cr, zero);

    const __m128i rT = _mm_setr_epi16(4080, 5720, 4080, 5720, 4080, 5720, 4080, 5720);
    const __m128i rRest = _mm_setr_epi16(0, 3, 0, 3, 0, 3, 0, 3);
    const __m128i gT = _mm_setr_epi16(4080, -1404, 4080, -1404, 4080, -1404, 4080, -1404);
    const __m128i gTcr = _mm_setr_epi16(-2913, 0, -2913, 0, -2913, 0, -2913, 0);
    const __m128i gRest = _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1);
    const __m128i gRestCr = _mm_setr_epi16(-11, 0, -11, 0, -11, 0, -11, 0);
    const __m128i bT = _mm_setr_epi16(4080, 7229, 4080, 7229, 4080, 7229, 4080, 7229);
    const __m128i bRest = _mm_setr_epi16(0, 12, 0, 12, 0, 12, 0, 12);

    auto red = [&](__m128i ycr) { return Backward(_mm_madd_epi16(ycr, rT), _mm_madd_epi16(ycr, rRest)); };
    auto green = [&](__m128i ycb, __m128i crPair) {
        return Backward(_mm_add_epi32(_mm_madd_epi16(ycb, gT), _mm_madd_epi16(crPair, gTcr)),
                        _mm_add_epi32(_mm_madd_epi16(ycb, gRest), _mm_madd_epi16(crPair, gRestCr)));
    };
    auto blue = [&](__m128i ycb) { return Backward(_mm_madd_epi16(ycb, bT), _mm_madd_epi16(ycb, bRest)); };

    auto toBytes = [&](__m128i lo, __m128i hi) { return _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero); };
    return {toBytes(red(ycrLo), red(ycrHi)), toBytes(green(ycbLo, crLo), green(ycbHi, crHi)),
            toBytes(blue(ycbLo), blue(ycbHi))};
}

// The image goes to the editor and is not read again here: on 16-byte
// boundaries it is streamed past the caches, which also saves reading its
// lines before writing them.
template <bool streamed>
void StoreRgba(PixelRgba* destination, const Bytes& c, __m128i alpha) {
    const __m128i rg = _mm_unpacklo_epi8(c.r, c.g);
    const __m128i ba = _mm_unpacklo_epi8(c.b, alpha);
    __m128i* out = reinterpret_cast<__m128i*>(destination);
    if (streamed) {
        _mm_stream_si128(out, _mm_unpacklo_epi16(rg, ba));
        _mm_stream_si128(out + 1, _mm_unpackhi_epi16(rg, ba));
    } else {
        _mm_storeu_si128(out, _mm_unpacklo_epi16(rg, ba));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(rg, ba));
    }
}

template <bool streamed>
int FromYcGroups(const PIXEL_YC* colour, PixelRgba* destination, int n) {
    const __m128i opaque = _mm_set1_epi8(-1);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        StoreRgba<streamed>(
            destination + i,
            BackwardPixels(LoadComponent<0>(colour + i), LoadComponent<1>(colour + i), LoadComponent<2>(colour + i)),
            opaque);
    }
    return i;
}

template <bool streamed>
int FromYcWithAlphaGroups(const PIXEL_YC* colour, const PIXEL_YC* alpha, PixelRgba* destination, int n) {
    const __m128i weights = _mm_setr_epi16(255, 2048, 255, 2048, 255, 2048, 255, 2048);
    const __m128i ones = _mm_set1_epi16(1);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = LoadComponent<0>(alpha + i);
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, ones), weights), 12);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, ones), weights), 12);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
        StoreRgba<streamed>(
            destination + i,
            BackwardPixels(LoadComponent<0>(colour + i), LoadComponent<1>(colour + i), LoadComponent<2>(colour + i)),
            bytes);
    }
    return i;
}

// --- sixteen pixels: pixels 0 .. 7 in the low lane, 8 .. 15 in the high lane ---

// The three vectors of sixteen PIXEL_YC, each lane as the eight-pixel code has them.
struct Pixels16 {
    __m256i p0, p1, p2;
};

Pixels16 LoadPixels16(const PIXEL_YC* source) {
    const __m128i* in = reinterpret_cast<const __m128i*>(source);
    auto lanes = [&](int part) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(in + part)), _mm_loadu_si128(in + 3 + part), 1);
    };
    return {lanes(0), lanes(1), lanes(2)};
}

template <int part, int component>
__m256i Unpack16(__m256i pixels) {
    static constexpr Mask mask = UnpackMask(part, component);
    const __m256i lanes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data())));
    return _mm256_shuffle_epi8(pixels, lanes);
}

template <int component>
__m256i Component16(const Pixels16& p) {
    return _mm256_or_si256(_mm256_or_si256(Unpack16<0, component>(p.p0), Unpack16<1, component>(p.p1)),
                           Unpack16<2, component>(p.p2));
}

__m256i Backward16(__m256i t, __m256i rest) {
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(t, _mm256_set1_epi32(32768)), _mm256_srai_epi32(rest, 4)), 16);
}

// Sixteen pixels' r, g, b as bytes in the low halves of each lane.
struct Bytes16 {
    __m256i r, g, b;
};

Bytes16 BackwardPixels16(__m256i y, __m256i cb, __m256i cr) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ycrLo = _mm256_unpacklo_epi16(y, cr), ycrHi = _mm256_unpackhi_epi16(y, cr);
    const __m256i ycbLo = _mm256_unpacklo_epi16(y, cb), ycbHi = _mm256_unpackhi_epi16(y, cb);
    const __m256i crLo = _mm256_unpacklo_epi16(cr, zero), crHi = _mm256_unpackhi_epi16(cr, zero);

    // Each 32-bit lane the pair (a, b) of 16-bit weights, as madd takes them.
    auto pairs = [](short a, short b) {
        const std::uint32_t low = static_cast<std::uint16_t>(a), high = static_cast<std::uint16_t>(b);
        return _mm256_set1_epi32(static_cast<int>(low | high << 16));
    };
    const __m256i rT = pairs(4080, 5720), rRest = pairs(0, 3);
    const __m256i gT = pairs(4080, -1404), gTcr = pairs(-2913, 0), gRest = pairs(0, -1), gRestCr = pairs(-11, 0);
    const __m256i bT = pairs(4080, 7229), bRest = pairs(0, 12);

    auto red = [&](__m256i ycr) { return Backward16(_mm256_madd_epi16(ycr, rT), _mm256_madd_epi16(ycr, rRest)); };
    auto green = [&](__m256i ycb, __m256i crPair) {
        return Backward16(_mm256_add_epi32(_mm256_madd_epi16(ycb, gT), _mm256_madd_epi16(crPair, gTcr)),
                          _mm256_add_epi32(_mm256_madd_epi16(ycb, gRest), _mm256_madd_epi16(crPair, gRestCr)));
    };
    auto blue = [&](__m256i ycb) { return Backward16(_mm256_madd_epi16(ycb, bT), _mm256_madd_epi16(ycb, bRest)); };

    auto toBytes = [&](__m256i lo, __m256i hi) { return _mm256_packus_epi16(_mm256_packs_epi32(lo, hi), zero); };
    return {toBytes(red(ycrLo), red(ycrHi)), toBytes(green(ycbLo, crLo), green(ycbHi, crHi)),
            toBytes(blue(ycbLo), blue(ycbHi))};
}

// Streamed on 32-byte boundaries, as the eight-pixel stores on 16-byte ones.
template <bool streamed>
void StoreRgba16(PixelRgba* destination, const Bytes16& c, __m256i alpha) {
    const __m256i rg = _mm256_unpacklo_epi8(c.r, c.g);
    const __m256i ba = _mm256_unpacklo_epi8(c.b, alpha);
    // Each lane's first four pixels, then its last four.
    const __m256i first = _mm256_unpacklo_epi16(rg, ba), last = _mm256_unpackhi_epi16(rg, ba);
    const __m256i low = _mm256_permute2x128_si256(first, last, 0x20);
    const __m256i high = _mm256_permute2x128_si256(first, last, 0x31);
    __m256i* out = reinterpret_cast<__m256i*>(destination);
    if (streamed) {
        _mm256_stream_si256(out, low);
        _mm256_stream_si256(out + 1, high);
    } else {
        _mm256_storeu_si256(out, low);
        _mm256_storeu_si256(out + 1, high);
    }
}

template <bool streamed>
int FromYcSixteens(const PIXEL_YC* colour, PixelRgba* destination, int n) {
    const __m256i opaque = _mm256_set1_epi8(-1);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const Pixels16 p = LoadPixels16(colour + i);
        StoreRgba16<streamed>(destination + i, BackwardPixels16(Component16<0>(p), Component16<1>(p), Component16<2>(p)),
                              opaque);
    }
    return i;
}

template <bool streamed>
int FromYcWithAlphaSixteens(const PIXEL_YC* colour, const PIXEL_YC* alpha, PixelRgba* destination, int n) {
    const __m256i weights = _mm256_set1_epi32(255 | (2048 << 16));
    const __m256i ones = _mm256_set1_epi16(1);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = Component16<0>(LoadPixels16(alpha + i));
        const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, ones), weights), 12);
        const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, ones), weights), 12);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(lo, hi), _mm256_setzero_si256());
        const Pixels16 p = LoadPixels16(colour + i);
        StoreRgba16<streamed>(destination + i, BackwardPixels16(Component16<0>(p), Component16<1>(p), Component16<2>(p)),
                              bytes);
    }
    return i;
}

bool Aligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }
bool Aligned32(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 31) == 0; }

void FromYc(const PIXEL_YC* colour, PixelRgba* destination, int n) {
    int i = Aligned32(destination) ? FromYcSixteens<true>(colour, destination, n)
                                   : FromYcSixteens<false>(colour, destination, n);
    i += Aligned16(destination + i) ? FromYcGroups<true>(colour + i, destination + i, n - i)
                                    : FromYcGroups<false>(colour + i, destination + i, n - i);
    _mm_sfence();
    if (i < n) PlainRgbaConversion().fromYc(colour + i, destination + i, n - i);
}

void FromYcWithAlpha(const PIXEL_YC* colour, const PIXEL_YC* alpha, PixelRgba* destination, int n) {
    int i = Aligned32(destination) ? FromYcWithAlphaSixteens<true>(colour, alpha, destination, n)
                                   : FromYcWithAlphaSixteens<false>(colour, alpha, destination, n);
    i += Aligned16(destination + i)
             ? FromYcWithAlphaGroups<true>(colour + i, alpha + i, destination + i, n - i)
             : FromYcWithAlphaGroups<false>(colour + i, alpha + i, destination + i, n - i);
    _mm_sfence();
    if (i < n) PlainRgbaConversion().fromYcWithAlpha(colour + i, alpha + i, destination + i, n - i);
}

}  // namespace

const RgbaConversion* Avx2RgbaConversionUnchecked() {
    static const RgbaConversion avx2{ToYc, AlphaToYc, FromYc, FromYcWithAlpha};
    return &avx2;
}

}  // namespace exedit2
