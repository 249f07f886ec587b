/*
 * Converts rows of 16-bit limited-range samples to PIXEL_YC pixels and back, by table lookup on
 * the way in and by integer arithmetic on the way out. Each row function gives the AVX2 form the
 * first columns when the processor has it, then hands the column where that stopped to the plain
 * form, which finishes the row. The single-value functions share the plain forms' tables and
 * arithmetic, so both round and clamp alike.
 */
#include "frames/host_yc.h"

#include <algorithm>
#include <vector>

namespace amplexa_cli {

namespace {

// Nearest integer to num / den (den > 0), halves away from zero.
long RoundedQuotient(long num, long den) { return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den); }

short SaturateShort(long v) { return static_cast<short>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// At 16 bits one step of y is 219/16 luma codes (219 * 256 codes for 4096 steps)
// and one step of cb or cr is exactly 14 chroma codes (224 * 256 for 4096).
constexpr long kLumaBlack = 16 << 8;
constexpr long kChromaZero = 128 << 8;

// Into the host: a table entry for every 16-bit sample.
struct Tables {
    std::vector<short> lumaToHost, chromaToHost;
    Tables() : lumaToHost(65536), chromaToHost(65536) {
        for (long v = 0; v < 65536; ++v) {
            // Sample 65535 gives 61439 * 16 / 219 = 4488.7, stored as 4489, and sample 0 gives
            // -299, so values beyond the nominal range survive.
            lumaToHost[v] = SaturateShort(RoundedQuotient((v - kLumaBlack) * 16, 219));
            chromaToHost[v] = SaturateShort(RoundedQuotient(v - kChromaZero, 14));
        }
    }
};

// Back from the host: plain arithmetic the compiler turns into vector code.
// y * 219 / 16 rounded half away from zero is (a + 8 + (a < 0 ? -1 : 0)) >> 4.
inline int LumaSample(int y) {
    const int a = y * 219;
    // The shift rounds down, so a negative tie needs the extra -1: y = -8 gives a = -1752, and
    // -1745 >> 4 is -110, where -1744 >> 4 would be -109.
    const int v = ((a + 8 + (a >> 31)) >> 4) + static_cast<int>(kLumaBlack);
    // The clamp matters even for a round trip: sample 65535 became 4489, which comes back as
    // 65539.
    return v < 0 ? 0 : v > 65535 ? 65535 : v;
}

inline int ChromaSample(int c) {
    const int v = c * 14 + static_cast<int>(kChromaZero);
    return v < 0 ? 0 : v > 65535 ? 65535 : v;
}

// Built on the first call and then shared read-only; C++ makes this initialization safe when
// several threads arrive together.
const Tables& tables() {
    static const Tables instance;
    return instance;
}

}  // namespace

short LumaToHost(std::uint16_t y16) { return tables().lumaToHost[y16]; }
short ChromaToHost(std::uint16_t c16) { return tables().chromaToHost[c16]; }
std::uint16_t LumaFromHost(short y) { return static_cast<std::uint16_t>(LumaSample(y)); }
std::uint16_t ChromaFromHost(short c) { return static_cast<std::uint16_t>(ChromaSample(c)); }

bool HostRowsUseAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}

void SamplesToHostRow(const std::uint16_t* y, const std::uint16_t* cb, const std::uint16_t* cr, PIXEL_YC* host,
                      int left, int right) {
    if (HostRowsUseAvx2()) left = SamplesToHostRowAvx2(y, cb, cr, host, left, right);
    SamplesToHostRowPlain(y, cb, cr, host, left, right);
}

void HostRowToSamples(const PIXEL_YC* host, int width, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr,
                      int left, int right) {
    // The vector form is kept within the host row's width; columns past it are left to the plain
    // form.
    if (HostRowsUseAvx2()) left = HostRowToSamplesAvx2(host, std::min(right, width), y, cb, cr, left);
    HostRowToSamplesPlain(host, width, y, cb, cr, left, right);
}

void SamplesToHostRowPlain(const std::uint16_t* y, const std::uint16_t* cb, const std::uint16_t* cr, PIXEL_YC* host,
                           int left, int right) {
    const Tables& t = tables();
    // Only cb is tested, so cr must be present whenever cb is. Grey rows get zero chroma, the
    // neutral value.
    if (!cb) {
        for (int x = left; x < right; ++x) host[x] = PIXEL_YC{t.lumaToHost[y[x]], 0, 0};
        return;
    }
    for (int x = left; x < right; ++x)
        host[x] = PIXEL_YC{t.lumaToHost[y[x]], t.chromaToHost[cb[x]], t.chromaToHost[cr[x]]};
}

void HostRowToSamplesPlain(const PIXEL_YC* host, int width, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr,
                           int left, int right) {
    const int end = right < width ? right : width;
    if (!cb) {
        for (int x = left; x < end; ++x) y[x] = static_cast<std::uint16_t>(LumaSample(host[x].y));
    } else {
        for (int x = left; x < end; ++x) {
            y[x] = static_cast<std::uint16_t>(LumaSample(host[x].y));
            cb[x] = static_cast<std::uint16_t>(ChromaSample(host[x].cb));
            cr[x] = static_cast<std::uint16_t>(ChromaSample(host[x].cr));
        }
    }
    // Starts at left when the whole range lies past width. With width 5 and columns 3 to 7,
    // columns 5 to 7 repeat host[4]; this needs width of at least 1.
    for (int x = end > left ? end : left; x < right; ++x) {
        y[x] = static_cast<std::uint16_t>(LumaSample(host[width - 1].y));
        if (cb) {
            cb[x] = static_cast<std::uint16_t>(ChromaSample(host[width - 1].cb));
            cr[x] = static_cast<std::uint16_t>(ChromaSample(host[width - 1].cr));
        }
    }
}

}  // namespace amplexa_cli
