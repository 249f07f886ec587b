/*
 * Converts rows between 16-bit samples and host pixels, and between alpha planes and the y of host
 * pixels. Colour goes into the host through tables built on first use and only read afterwards,
 * and comes back by clamped integer arithmetic. The two colour row functions let the AVX2 form
 * take whole groups of 16 columns where the processor has it, then pass the column it stopped at
 * to the plain form, which finishes the row. Alpha rows have a single form, with tables at 8 and
 * 16 bits.
 */
#include "pipeline/host_yc.h"

#include <algorithm>
#include <vector>

namespace amplexa_cli {

namespace {

// Nearest integer to num / den (den > 0), halves away from zero.
long RoundedQuotient(long num, long den) { return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den); }

// The limits are not reached by the tables below: luma entries run from -299 to 4489 and chroma
// entries from -2341 to 2341.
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
            // For example, sample 60160 gives (60160 - 4096) * 16 / 219 = 4096.
            lumaToHost[v] = SaturateShort(RoundedQuotient((v - kLumaBlack) * 16, 219));
            chromaToHost[v] = SaturateShort(RoundedQuotient(v - kChromaZero, 14));
        }
    }
};

// Back from the host: plain arithmetic the compiler turns into vector code.
// y * 219 / 16 rounded half away from zero is (a + 8 + (a < 0 ? -1 : 0)) >> 4.
inline int LumaSample(int y) {
    const int a = y * 219;
    // The shift rounds down, so adding 8 alone would take negative halves towards zero. With y =
    // -8, a is -1752 and (-1752 + 8 - 1) >> 4 is -110, the mirror of 110 for y = 8.
    const int v = ((a + 8 + (a >> 31)) >> 4) + static_cast<int>(kLumaBlack);
    return v < 0 ? 0 : v > 65535 ? 65535 : v;
}

inline int ChromaSample(int c) {
    // No rounding is needed, as a chroma step is a whole number of codes: 2048 gives 61440. The
    // clamp matters at the ends, where 2341 would give 65542.
    const int v = c * 14 + static_cast<int>(kChromaZero);
    return v < 0 ? 0 : v > 65535 ? 65535 : v;
}

const Tables& tables() {
    // Initialised once even when several threads make the first call.
    static const Tables instance;
    return instance;
}

// The host's full alpha, 4096, is exactly the maximum sample of every depth.
constexpr int kHostAlpha = 4096;

int AlphaMaximum(int depth) { return (1 << depth) - 1; }

// Samples above the depth's maximum (stray high bits) count as the maximum.
short AlphaToHostValue(int a, int maximum) {
    // Adding half the divisor rounds to nearest: 128 at 8 bits gives (524288 + 127) / 255 = 2056.
    return static_cast<short>((static_cast<long>(std::min(a, maximum)) * kHostAlpha + maximum / 2) / maximum);
}

// Into the host at the two common depths through a table: a division per
// sample would cost more than the rest of the step.
template <int Depth>
const std::vector<short>& AlphaTable() {
    static const std::vector<short> table = [] {
        // One entry for every value a sample of this depth's storage type can hold, so lookups
        // need no clamp.
        std::vector<short> t(std::size_t{1} << Depth);
        for (int a = 0; a <= AlphaMaximum(Depth); ++a) t[a] = AlphaToHostValue(a, AlphaMaximum(Depth));
        return t;
    }();
    return table;
}

inline int AlphaSample(int y, int maximum) {
    const int a = y < 0 ? 0 : y > kHostAlpha ? kHostAlpha : y;
    // The shift divides by 4096, so host 2056 at 8 bits gives (524280 + 2048) >> 12 = 128.
    // Clamping y first keeps the product within an int even at 16 bits.
    return (a * maximum + kHostAlpha / 2) >> 12;
}

}  // namespace

short LumaToHost(std::uint16_t y16) { return tables().lumaToHost[y16]; }
short ChromaToHost(std::uint16_t c16) { return tables().chromaToHost[c16]; }
std::uint16_t LumaFromHost(short y) { return static_cast<std::uint16_t>(LumaSample(y)); }
std::uint16_t ChromaFromHost(short c) { return static_cast<std::uint16_t>(ChromaSample(c)); }

short AlphaToHost(int a, int depth) { return AlphaToHostValue(a, AlphaMaximum(depth)); }
int AlphaFromHost(short y, int depth) { return AlphaSample(y, AlphaMaximum(depth)); }

void AlphaToHostRow(const std::uint8_t* alpha, int depth, PIXEL_YC* host, int left, int right) {
    if (depth <= 8) {
        // Fetched once per row, outside the loop; other depths divide for each sample.
        const short* table = depth == 8 ? AlphaTable<8>().data() : nullptr;
        for (int x = left; x < right; ++x)
            host[x] = PIXEL_YC{table ? table[alpha[x]] : AlphaToHost(alpha[x], depth), 0, 0};
        return;
    }
    // Columns now count 16-bit words, so the row must be aligned for them.
    const auto* words = reinterpret_cast<const std::uint16_t*>(alpha);
    const short* table = depth == 16 ? AlphaTable<16>().data() : nullptr;
    for (int x = left; x < right; ++x) host[x] = PIXEL_YC{table ? table[words[x]] : AlphaToHost(words[x], depth), 0, 0};
}

void HostRowToAlpha(const PIXEL_YC* host, int width, int depth, std::uint8_t* alpha, int left, int right) {
    const int maximum = AlphaMaximum(depth);
    auto* words = reinterpret_cast<std::uint16_t*>(alpha);
    for (int x = left; x < right; ++x) {
        // Repeating the last pixel needs a width of at least 1.
        const int a = AlphaSample(host[x < width ? x : width - 1].y, maximum);
        if (depth <= 8)
            alpha[x] = static_cast<std::uint8_t>(a);
        else
            words[x] = static_cast<std::uint16_t>(a);
    }
}

bool HostRowsUseAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}

void SamplesToHostRow(const std::uint16_t* y, const std::uint16_t* cb, const std::uint16_t* cr, PIXEL_YC* host,
                      int left, int right) {
    // With columns 0 to 40 the vector form does 0 to 31 and the plain form 32 to 39, so both must
    // agree exactly or the row would change character at column 32.
    if (HostRowsUseAvx2()) left = SamplesToHostRowAvx2(y, cb, cr, host, left, right);
    SamplesToHostRowPlain(y, cb, cr, host, left, right);
}

void HostRowToSamples(const PIXEL_YC* host, int width, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr,
                      int left, int right) {
    // The vector form knows nothing of repeated columns, so it is stopped at width and would
    // otherwise read past the row's pixels.
    if (HostRowsUseAvx2()) left = HostRowToSamplesAvx2(host, std::min(right, width), y, cb, cr, left);
    HostRowToSamplesPlain(host, width, y, cb, cr, left, right);
}

void SamplesToHostRowPlain(const std::uint16_t* y, const std::uint16_t* cb, const std::uint16_t* cr, PIXEL_YC* host,
                           int left, int right) {
    const Tables& t = tables();
    // A null cb alone marks a grey row; when cb is given, cr must be too.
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
    // Starts at left when the whole range lies beyond width, so that columns before left stay
    // untouched: width 100 with columns 104 to 112 writes from 104.
    for (int x = end > left ? end : left; x < right; ++x) {
        y[x] = static_cast<std::uint16_t>(LumaSample(host[width - 1].y));
        if (cb) {
            cb[x] = static_cast<std::uint16_t>(ChromaSample(host[width - 1].cb));
            cr[x] = static_cast<std::uint16_t>(ChromaSample(host[width - 1].cr));
        }
    }
}

std::string PrecisionWarning(int inputDepth, int outputDepth) {
    if (inputDepth <= kHostBits) return {};
    const std::string bits = std::to_string(inputDepth) + "-bit samples ";
    if (outputDepth < kHostBits)
        return bits + "are written at " + std::to_string(outputDepth) + " bits, as the output holds no more";
    return bits + "keep about 12 bits through the filter (4097 levels from black to white); they are written at " +
           std::to_string(outputDepth) + " bits";
}

}  // namespace amplexa_cli
