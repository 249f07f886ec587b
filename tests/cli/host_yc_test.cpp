// The tool's own step between 16-bit samples and the host's YC values, checked
// against the mapping written out in floating point for every value.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/host_yc.h"

namespace {

// Negative values are mirrored so that halves go away from zero: -2.5 becomes -3, where a plain
// floor(v + 0.5) would give -2.
long RoundHalfAway(double v) { return v < 0 ? -static_cast<long>(std::floor(-v + 0.5)) : static_cast<long>(std::floor(v + 0.5)); }
long Clamp16(long v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; }

TEST(HostYc, NominalRangesMeet) {
    using namespace amplexa_cli;
    // Luma 16 to 235, as 16-bit samples 4096 to 60160, spans 219 * 256 = 56064 and maps onto 0 to
    // 4096. Chroma spans 224 * 256 = 57344 around 32768 and maps onto -2048 to 2048.
    EXPECT_EQ(LumaToHost(16 << 8), 0);
    EXPECT_EQ(LumaToHost(235 << 8), 4096);
    EXPECT_EQ(ChromaToHost(16 << 8), -2048);
    EXPECT_EQ(ChromaToHost(128 << 8), 0);
    EXPECT_EQ(ChromaToHost(240 << 8), 2048);
    EXPECT_EQ(LumaFromHost(0), 16 << 8);
    EXPECT_EQ(LumaFromHost(4096), 235 << 8);
    EXPECT_EQ(ChromaFromHost(-2048), 16 << 8);
    EXPECT_EQ(ChromaFromHost(2048), 240 << 8);
}

TEST(HostYc, EveryValueMapsAsWrittenOut) {
    using namespace amplexa_cli;
    for (long v = 0; v < 65536; ++v) {
        const std::uint16_t sample = static_cast<std::uint16_t>(v);
        // Values below nominal black are not clamped on the way to the host: sample 0 gives -4096
        // * 4096 / 56064 = -299.25, so -299.
        ASSERT_EQ(LumaToHost(sample), RoundHalfAway((v - 4096) * 4096.0 / (219 * 256))) << v;
        ASSERT_EQ(ChromaToHost(sample), RoundHalfAway((v - 32768) * 4096.0 / (224 * 256))) << v;
        // Back again within half a host step; outside the nominal range too.
        ASSERT_LE(std::abs(static_cast<long>(LumaFromHost(LumaToHost(sample))) - v), 7) << v;
        // A host step is 57344 / 4096 = 14 chroma samples, so rounding to the nearest step loses
        // at most 7. For luma the step is 13.6875, and half of it plus the final rounding also
        // stays within 7.
        ASSERT_LE(std::abs(static_cast<long>(ChromaFromHost(ChromaToHost(sample))) - v), 7) << v;
    }
    for (long h = -32768; h < 32768; ++h) {
        const short value = static_cast<short>(h);
        // The offset is added before clamping: 4489 gives 61443 + 4096 = 65539, which is held at
        // 65535.
        ASSERT_EQ(LumaFromHost(value), Clamp16(RoundHalfAway(h * 219 * 256 / 4096.0) + 4096)) << h;
        // The factor 14 is whole, so the chroma formula needs no rounding.
        ASSERT_EQ(ChromaFromHost(value), Clamp16(h * 14 + 32768)) << h;
    }
}

// Whole rows from host pixels, in the vector form the machine picks, against
// the value-by-value mapping, on awkward widths and column ranges; columns from
// the width on repeat the last pixel.
TEST(HostYc, RowsMatchTheValueMapping) {
    using namespace amplexa_cli;
    // A fixed seed makes a failure repeat with the same pixels.
    std::mt19937 random(4);
    for (int width : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 100, 1001}) {
        std::vector<PIXEL_YC> host(width);
        for (PIXEL_YC& p : host)
            p = PIXEL_YC{static_cast<short>(random()), static_cast<short>(random()), static_cast<short>(random())};
        const int padded = width + 3;
        // Ranges that begin at 0, at 1 and in the middle, some running three columns past the host
        // row. For width 1 the range {1, 1} is empty and is skipped.
        for (auto [left, right] : {std::pair<int, int>{0, padded}, {1, width}, {width / 2, padded}, {0, 1}}) {
            if (left >= right) continue;
            std::vector<std::uint16_t> y(padded, 7), cb(padded, 7), cr(padded, 7), grey(padded, 7);
            HostRowToSamples(host.data(), width, y.data(), cb.data(), cr.data(), left, right);
            // Null chroma pointers ask for luma alone, which must equal the luma of the colour
            // call.
            HostRowToSamples(host.data(), width, grey.data(), nullptr, nullptr, left, right);
            for (int x = 0; x < padded; ++x) {
                if (x < left || x >= right) {
                    ASSERT_EQ(y[x], 7) << "written outside the range at " << x;
                    continue;
                }
                const PIXEL_YC& p = host[std::min(x, width - 1)];
                ASSERT_EQ(y[x], LumaFromHost(p.y)) << width << " " << x;
                ASSERT_EQ(grey[x], LumaFromHost(p.y)) << width << " " << x;
                ASSERT_EQ(cb[x], ChromaFromHost(p.cb)) << width << " " << x;
                ASSERT_EQ(cr[x], ChromaFromHost(p.cr)) << width << " " << x;
            }
        }
    }
}

// The AVX2 rows against the plain ones: every 16-bit value in both directions
// (so the vector arithmetic is checked exhaustively), then random rows of
// awkward widths and ranges through the public entry points.
TEST(HostYc, VectorRowsMatchThePlainOnes) {
    using namespace amplexa_cli;
    // Calling the AVX2 functions directly on a processor without AVX2 would end the process with
    // an illegal instruction.
    if (!HostRowsUseAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    std::vector<std::uint16_t> every(65536);
    for (int v = 0; v < 65536; ++v) every[v] = static_cast<std::uint16_t>(v);
    // Cb runs backwards against luma and Cr, so column 0 holds 0, 65535 and 0; mixing up the two
    // chroma planes would show.
    std::vector<std::uint16_t> reversed(every.rbegin(), every.rend());
    for (bool grey : {false, true}) {
        std::vector<PIXEL_YC> vector(65536), plain(65536);
        const std::uint16_t* cb = grey ? nullptr : reversed.data();
        const std::uint16_t* cr = grey ? nullptr : every.data();
        // The result must be 65536, the full row, so the comparison below covers vector output in
        // all columns.
        ASSERT_EQ(SamplesToHostRowAvx2(every.data(), cb, cr, vector.data(), 0, 65536), 65536);
        SamplesToHostRowPlain(every.data(), cb, cr, plain.data(), 0, 65536);
        for (int x = 0; x < 65536; ++x) {
            ASSERT_EQ(vector[x].y, plain[x].y) << x;
            ASSERT_EQ(vector[x].cb, plain[x].cb) << x;
            ASSERT_EQ(vector[x].cr, plain[x].cr) << x;
        }
        std::vector<PIXEL_YC> host(65536);
        // Each of the three fields takes all 65536 short values once, in a different order:
        // upwards, downwards, and scrambled by the XOR.
        for (int x = 0; x < 65536; ++x)
            host[x] = PIXEL_YC{static_cast<short>(x - 32768), static_cast<short>(32767 - x), static_cast<short>(x ^ 0x5555)};
        std::vector<std::uint16_t> y1(65536), cb1(65536), cr1(65536), y2(65536), cb2(65536), cr2(65536);
        // In the grey round only the Cb pointer is null while Cr still points to a buffer; both
        // forms must treat that mix alike.
        ASSERT_EQ(HostRowToSamplesAvx2(host.data(), 65536, y1.data(), grey ? nullptr : cb1.data(), cr1.data(), 0), 65536);
        HostRowToSamplesPlain(host.data(), 65536, y2.data(), grey ? nullptr : cb2.data(), cr2.data(), 0, 65536);
        ASSERT_TRUE(y1 == y2);
        ASSERT_TRUE(cb1 == cb2);
        ASSERT_TRUE(cr1 == cr2);
    }
    std::mt19937 random(9);
    for (int width : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 100, 1001}) {
        const int padded = width + 5;
        std::vector<std::uint16_t> samples[3];
        for (auto& plane : samples) {
            plane.resize(padded);
            for (auto& v : plane) v = static_cast<std::uint16_t>(random());
        }
        std::vector<PIXEL_YC> source(width);
        for (PIXEL_YC& p : source)
            p = PIXEL_YC{static_cast<short>(random()), static_cast<short>(random()), static_cast<short>(random())};
        // Starts at 1 and 3 and an end one short of the width keep the range off vector
        // boundaries. Narrow widths make some ranges empty, such as {3, 1} for width 2.
        for (auto [left, right] : {std::pair<int, int>{0, width}, {1, width}, {3, width - 1}, {0, 1}}) {
            if (left >= right) continue;
            // Both rows start with the same filler and are compared over the full padded length,
            // so a vector store that spills past the range is caught.
            std::vector<PIXEL_YC> a(padded, PIXEL_YC{1, 2, 3}), b(padded, PIXEL_YC{1, 2, 3});
            SamplesToHostRow(samples[0].data(), samples[1].data(), samples[2].data(), a.data(), left, right);
            SamplesToHostRowPlain(samples[0].data(), samples[1].data(), samples[2].data(), b.data(), left, right);
            for (int x = 0; x < padded; ++x) {
                ASSERT_EQ(a[x].y, b[x].y) << width << " " << x;
                ASSERT_EQ(a[x].cb, b[x].cb) << width << " " << x;
                ASSERT_EQ(a[x].cr, b[x].cr) << width << " " << x;
            }
            std::vector<std::uint16_t> y1(padded, 7), cb1(padded, 7), cr1(padded, 7);
            std::vector<std::uint16_t> y2(padded, 7), cb2(padded, 7), cr2(padded, 7);
            // Reaching three columns beyond right takes the first two ranges past the source's
            // width, into the repeated last pixel; right + 3 still fits the five columns of
            // padding.
            HostRowToSamples(source.data(), width, y1.data(), cb1.data(), cr1.data(), left, right + 3);
            HostRowToSamplesPlain(source.data(), width, y2.data(), cb2.data(), cr2.data(), left, right + 3);
            ASSERT_TRUE(y1 == y2 && cb1 == cb2 && cr1 == cr2) << width << " " << left << " " << right;
        }
    }
}

}  // namespace

namespace {

// Alpha on the host scale: the whole range of a depth onto 0 .. 4096, rounded,
// and back; 8-bit alpha survives exactly, deeper alpha within half a host step.
TEST(HostYcAlpha, EveryValueMapsOntoTheHostScaleAndBack) {
    using namespace amplexa_cli;
    for (int depth : {1, 8, 10, 16}) {
        const int top = (1 << depth) - 1;
        EXPECT_EQ(AlphaToHost(0, depth), 0) << depth;
        EXPECT_EQ(AlphaToHost(top, depth), 4096) << depth;
        for (int a = 0; a <= top; ++a) {
            // For example 8-bit 128 gives 128 * 4096 / 255 = 2056.03, so 2056, and that maps back
            // to 128.
            ASSERT_EQ(AlphaToHost(a, depth), static_cast<long>(std::floor(a * 4096.0 / top + 0.5)))
                << a << " at " << depth << " bits";
            const int back = AlphaFromHost(AlphaToHost(a, depth), depth);
            // Half a host step is top / 8192 alpha values, rounded up here: 1 at 10 bits and 8 at
            // 16 bits. Up to 8 bits there are fewer alpha values than host steps, so the round
            // trip must be exact.
            ASSERT_LE(std::abs(back - a), depth <= 8 ? 0 : (top + 8191) / 8192) << a << " at " << depth << " bits";
        }
    }
    // A filtered alpha frame overshoots both ways: clamped.
    for (short y : {-32768, -1}) EXPECT_EQ(AlphaFromHost(y, 8), 0) << y;
    // At 16 bits an unclamped 4097 would come to 65551, which no longer fits a 16-bit sample.
    for (short y : {4097, 32767}) {
        EXPECT_EQ(AlphaFromHost(y, 8), 255) << y;
        EXPECT_EQ(AlphaFromHost(y, 16), 65535) << y;
    }
    // Stray bits above a depth's range count as full alpha.
    EXPECT_EQ(AlphaToHost(4000, 10), 4096);
}

TEST(HostYcAlpha, RowsMatchTheValueMapping) {
    using namespace amplexa_cli;
    std::mt19937 random(8);
    for (int depth : {8, 10, 16}) {
        const int width = 37, padded = width + 5;
        // Two bytes per column, enough for the deepest case; depths above 8 use the same buffer as
        // 16-bit words.
        std::vector<std::uint8_t> bytes(2 * padded);
        auto* words = reinterpret_cast<std::uint16_t*>(bytes.data());
        for (int x = 0; x < padded; ++x) {
            const int a = static_cast<int>(random() % (1u << depth));
            if (depth <= 8)
                bytes[x] = static_cast<std::uint8_t>(a);
            else
                words[x] = static_cast<std::uint16_t>(a);
        }
        std::vector<PIXEL_YC> host(padded, PIXEL_YC{-7, -7, -7});
        AlphaToHostRow(bytes.data(), depth, host.data(), 3, width);
        for (int x = 0; x < padded; ++x) {
            const int a = depth <= 8 ? bytes[x] : words[x];
            // Inside columns 3 to 36 alpha sits in y with both chroma fields zero; outside them
            // the filler of -7 must survive.
            const PIXEL_YC expected = x >= 3 && x < width ? PIXEL_YC{AlphaToHost(a, depth), 0, 0} : PIXEL_YC{-7, -7, -7};
            ASSERT_EQ(host[x].y, expected.y) << x << " at " << depth << " bits";
            ASSERT_EQ(host[x].cb, expected.cb) << x;
            ASSERT_EQ(host[x].cr, expected.cr) << x;
        }
        // Gives -400 to 4599, beyond both ends of 0 to 4096, so the row code's clamping is
        // exercised too.
        for (int x = 0; x < width; ++x) host[x].y = static_cast<short>(random() % 5000) - 400;
        std::vector<std::uint8_t> back(2 * padded, 0xEE);
        // Columns 37 to 41 lie past the host row and must repeat the alpha of column 36.
        HostRowToAlpha(host.data(), width, depth, back.data(), 0, padded);
        const auto* backWords = reinterpret_cast<const std::uint16_t*>(back.data());
        for (int x = 0; x < padded; ++x) {
            const int expected = AlphaFromHost(host[std::min(x, width - 1)].y, depth);
            ASSERT_EQ(depth <= 8 ? back[x] : backWords[x], expected) << x << " at " << depth << " bits";
        }
    }
}

}  // namespace
