// The tool's own step between 16-bit samples and the host's YC values, checked
// against the mapping written out in floating point for every value.
#include <cmath>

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

}  // namespace
