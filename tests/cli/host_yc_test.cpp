// The tool's own step between 16-bit samples and the host's YC values, checked
// against the mapping written out in floating point for every value.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "host_yc.h"

namespace {

long RoundHalfAway(double v) { return v < 0 ? -static_cast<long>(std::floor(-v + 0.5)) : static_cast<long>(std::floor(v + 0.5)); }
long Clamp16(long v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; }

TEST(HostYc, NominalRangesMeet) {
    using namespace amplexa_cli;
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
        ASSERT_EQ(LumaToHost(sample), RoundHalfAway((v - 4096) * 4096.0 / (219 * 256))) << v;
        ASSERT_EQ(ChromaToHost(sample), RoundHalfAway((v - 32768) * 4096.0 / (224 * 256))) << v;
        // Back again within half a host step; outside the nominal range too.
        ASSERT_LE(std::abs(static_cast<long>(LumaFromHost(LumaToHost(sample))) - v), 7) << v;
        ASSERT_LE(std::abs(static_cast<long>(ChromaFromHost(ChromaToHost(sample))) - v), 7) << v;
    }
    for (long h = -32768; h < 32768; ++h) {
        const short value = static_cast<short>(h);
        ASSERT_EQ(LumaFromHost(value), Clamp16(RoundHalfAway(h * 219 * 256 / 4096.0) + 4096)) << h;
        ASSERT_EQ(ChromaFromHost(value), Clamp16(h * 14 + 32768)) << h;
    }
}

// Whole rows from host pixels, in the vector form the machine picks, against
// the value-by-value mapping, on awkward widths and column ranges; columns from
// the width on repeat the last pixel.
TEST(HostYc, RowsMatchTheValueMapping) {
    using namespace amplexa_cli;
    std::mt19937 random(4);
    for (int width : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 100, 1001}) {
        std::vector<PIXEL_YC> host(width);
        for (PIXEL_YC& p : host)
            p = PIXEL_YC{static_cast<short>(random()), static_cast<short>(random()), static_cast<short>(random())};
        const int padded = width + 3;
        for (auto [left, right] : {std::pair<int, int>{0, padded}, {1, width}, {width / 2, padded}, {0, 1}}) {
            if (left >= right) continue;
            std::vector<std::uint16_t> y(padded, 7), cb(padded, 7), cr(padded, 7), grey(padded, 7);
            HostRowToSamples(host.data(), width, y.data(), cb.data(), cr.data(), left, right);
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

}  // namespace
