// The RGBA conversion's vector form against its plain form, and the plain
// form against the conversion's formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "exedit2/rgba_conversion.h"

namespace {

using exedit2::PixelRgba;
using exedit2::RgbaConversion;

// Byte for byte, the pixel past the row included (nothing may be written there).
template <typename T>
bool Same(const std::vector<T>& a, const std::vector<T>& b) {
    // The sizes are compared first, so memcmp never reads past the end of the shorter vector.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Lengths on both sides of the multiples of 8, 16 and 32, so that a block loop meets rows shorter
// than a block, exact multiples and leftovers: 33 is four blocks of 8 and one pixel, 4099 is 4096
// and three.
const int kSizes[] = {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 333, 4099};

// One 32-bit draw fills a pixel, a byte per channel. With opaque set the top byte is dropped for
// 255, so both modes take the same number of draws from the shared generator.
std::vector<PixelRgba> RandomRgba(int n, std::mt19937& random, bool opaque) {
    std::vector<PixelRgba> pixels(n);
    for (PixelRgba& p : pixels) {
        const std::uint32_t v = random();
        p = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
             opaque ? std::uint8_t{255} : static_cast<std::uint8_t>(v >> 24)};
    }
    return pixels;
}

// YC values anywhere in 16 bits (what the frame procedure may leave past the
// nominal range), with the extremes and the nominal range well represented.
std::vector<PIXEL_YC> RandomYc(int n, std::mt19937& random) {
    std::vector<PIXEL_YC> pixels(n);
    // A quarter of the draws can be any 16-bit value, a quarter is one of the two extremes, and
    // the rest lie in the nominal range, both ends included. The remainder becomes an int before
    // the low bound is added, because that bound may be negative and the generator's type is
    // unsigned.
    auto value = [&](int nominalLow, int nominalHigh) -> short {
        switch (random() % 4) {
        case 0: return static_cast<short>(random());
        case 1: return (random() & 1) ? 32767 : -32768;
        default: return static_cast<short>(nominalLow + static_cast<int>(random() % (nominalHigh - nominalLow + 1)));
        }
    };
    // A braced list is evaluated from left to right, so the draws go to the components in a fixed
    // order and a seed gives the same row each time.
    for (PIXEL_YC& p : pixels) p = {value(-64, 4160), value(-2100, 2100), value(-2100, 2100)};
    return pixels;
}

// GoogleTest builds a new fixture for each test, so each one starts from the same seed, whichever
// tests ran before it.
class VectorForm : public ::testing::Test {
protected:
    void SetUp() override {
        vector_ = exedit2::Avx2RgbaConversion();
        // Skipping in SetUp keeps the test body from running, so the tests may use vector_ without
        // a null check.
        if (!vector_) GTEST_SKIP() << "the processor has no AVX2";
    }
    const RgbaConversion& plain_ = exedit2::PlainRgbaConversion();
    const RgbaConversion* vector_ = nullptr;
    std::mt19937 random_{20261225};
};

TEST_F(VectorForm, ToYcAndOpacityMatchThePlainForm) {
    for (int n : kSizes) {
        // Case 0 has random alpha, case 1 is opaque throughout, and case 2 is opaque but for the
        // last pixel. That pixel falls in the leftover part for lengths such as 33, so the result
        // must join the blocks and the tail.
        for (int opaqueCase = 0; opaqueCase < 3; ++opaqueCase) {
            std::vector<PixelRgba> source = RandomRgba(n, random_, opaqueCase != 0);
            // One transparent pixel at the end: the rest of the row must see it.
            if (opaqueCase == 2) source.back().a = 254;
            // Both rows get one extra pixel with the same filler; if one form writes past n, the
            // rows differ there.
            std::vector<PIXEL_YC> expected(n + 1, PIXEL_YC{7, 7, 7}), actual(n + 1, PIXEL_YC{7, 7, 7});
            const bool expectedOpaque = plain_.toYc(source.data(), expected.data(), n);
            const bool actualOpaque = vector_->toYc(source.data(), actual.data(), n);
            EXPECT_EQ(expectedOpaque, actualOpaque) << "n=" << n << " case " << opaqueCase;
            EXPECT_TRUE(Same(expected, actual)) << "n=" << n;
        }
    }
}

TEST_F(VectorForm, AlphaToYcMatchesThePlainForm) {
    for (int n : kSizes) {
        const std::vector<PixelRgba> source = RandomRgba(n, random_, false);
        std::vector<PIXEL_YC> expected(n + 1, PIXEL_YC{7, 7, 7}), actual(n + 1, PIXEL_YC{7, 7, 7});
        plain_.alphaToYc(source.data(), expected.data(), n);
        vector_->alphaToYc(source.data(), actual.data(), n);
        EXPECT_TRUE(Same(expected, actual)) << "n=" << n;
    }
}

// Into rows that start on 32-byte boundaries (streamed), on 16-byte ones
// only, and on neither; nothing past the row's n pixels changes.
TEST_F(VectorForm, FromYcMatchesThePlainForm) {
    for (int n : kSizes) {
        for (int offset : {0, 1, 4}) {
            const std::vector<PIXEL_YC> colour = RandomYc(n, random_);
            const std::vector<PIXEL_YC> alpha = RandomYc(n, random_);
            // The 9 pixels past the row keep the filler unless something overruns. start is at
            // most 7 + 4 = 11, so start + n + 9 stays within the n + 25 pixels of actual. If the
            // data lies 16 bytes past a 32-byte boundary, start is 16 / 4 = 4 plus the offset.
            std::vector<PixelRgba> expected(n + 9, PixelRgba{1, 2, 3, 4}), actual(expected.size() + 16, PixelRgba{1, 2, 3, 4});
            // actual.data() + start lies on a 32-byte boundary and then `offset` pixels past it.
            const std::size_t start = (32 - reinterpret_cast<std::uintptr_t>(actual.data()) % 32) % 32 / 4 + offset;
            std::vector<PixelRgba> got;
            plain_.fromYc(colour.data(), expected.data(), n);
            vector_->fromYc(colour.data(), actual.data() + start, n);
            // The copy takes n + 9 pixels, so the comparison covers the filler after the row as
            // well.
            got.assign(actual.begin() + start, actual.begin() + start + expected.size());
            EXPECT_TRUE(Same(expected, got)) << "n=" << n << " offset " << offset;
            // The same buffers are used again without a refill, so the filler has to survive both
            // conversions.
            plain_.fromYcWithAlpha(colour.data(), alpha.data(), expected.data(), n);
            vector_->fromYcWithAlpha(colour.data(), alpha.data(), actual.data() + start, n);
            got.assign(actual.begin() + start, actual.begin() + start + expected.size());
            EXPECT_TRUE(Same(expected, got)) << "n=" << n << " offset " << offset << " with alpha";
        }
    }
}

// Every value of each component on its own, the others at the extremes:
// the split 32-bit sums of the vector form must agree with the 64-bit ones.
TEST_F(VectorForm, FromYcAgreesOnEverySixteenBitValue) {
    const int n = 65536;
    std::vector<PIXEL_YC> colour(n);
    const short others[] = {-32768, -2048, 0, 2048, 32767};
    for (int component = 0; component < 3; ++component) {
        for (short other : others) {
            for (int i = 0; i < n; ++i) {
                // i runs from 0 to 65535, so v covers -32768 to 32767, each value once.
                const short v = static_cast<short>(i - 32768);
                colour[i] = {component == 0 ? v : other, component == 1 ? v : other, component == 2 ? v : other};
            }
            std::vector<PixelRgba> expected(n), actual(n);
            plain_.fromYc(colour.data(), expected.data(), n);
            vector_->fromYc(colour.data(), actual.data(), n);
            ASSERT_TRUE(Same(expected, actual)) << "component " << component << " others " << other;
        }
    }
}

struct KnownColour {
    PixelRgba rgb;
    PIXEL_YC yc;
};

TEST(PlainRgbaConversion, FollowsTheFormulas) {
    // White reaches the top luma of 4096, and grey 128 gives 128 * 4096 / 255 = 2056.03, kept as
    // 2056. Greys have no chroma.
    const KnownColour cases[] = {
        {{255, 255, 255, 255}, {4096, 0, 0}},
        {{0, 0, 0, 255}, {0, 0, 0}},
        {{255, 0, 0, 255}, {1225, -691, 2048}},
        {{0, 0, 255, 255}, {467, 2048, -333}},
        {{128, 128, 128, 255}, {2056, 0, 0}},
    };
    const RgbaConversion& plain = exedit2::PlainRgbaConversion();
    for (const KnownColour& c : cases) {
        PIXEL_YC yc{};
        EXPECT_TRUE(plain.toYc(&c.rgb, &yc, 1));
        EXPECT_EQ(yc.y, c.yc.y);
        EXPECT_EQ(yc.cb, c.yc.cb);
        EXPECT_EQ(yc.cr, c.yc.cr);
        PixelRgba back{};
        plain.fromYc(&yc, &back, 1);
        // Both directions round to whole numbers, so a colour may come back one step off; alpha
        // has no such slack, as fromYc takes no alpha and gives 255.
        EXPECT_NEAR(back.r, c.rgb.r, 1);
        EXPECT_NEAR(back.g, c.rgb.g, 1);
        EXPECT_NEAR(back.b, c.rgb.b, 1);
        EXPECT_EQ(back.a, 255);
    }
    // Far outside the nominal range the sums need 64 bits; the result clamps.
    const PIXEL_YC extremes[] = {{32767, 32767, 32767}, {-32768, -32768, -32768}, {32767, -32768, 32767}};
    for (const PIXEL_YC& yc : extremes) {
        PixelRgba out{};
        plain.fromYc(&yc, &out, 1);
        const std::int64_t y = yc.y, cb = yc.cb, cr = yc.cr;
        auto clamp = [](std::int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); };
        // The factors are scaled by 2 to the 20th, and 524288 is half of that, for rounding. Luma
        // 4096 gives 65280 * 4096 >> 20 = 255. For the first extreme, red sums to about 5.1
        // billion, past the 2147483647 of a signed 32-bit number, and clamps to 255.
        EXPECT_EQ(out.r, clamp((65280 * y + 91523 * cr + 524288) >> 20));
        EXPECT_EQ(out.g, clamp((65280 * y - 22465 * cb - 46619 * cr + 524288) >> 20));
        EXPECT_EQ(out.b, clamp((65280 * y + 115676 * cb + 524288) >> 20));
    }
}

TEST(PlainRgbaConversion, AlphaGoesToTheAlphaFrameAndBackExactly) {
    const RgbaConversion& plain = exedit2::PlainRgbaConversion();
    for (int a = 0; a < 256; ++a) {
        const PixelRgba in{255, 255, 255, static_cast<std::uint8_t>(a)};
        PIXEL_YC alpha{}, colour{};
        plain.alphaToYc(&in, &alpha, 1);
        EXPECT_EQ(alpha.cb, 0);
        EXPECT_EQ(alpha.cr, 0);
        // For a single pixel the returned flag is simply whether its alpha is 255; 254 must
        // already give false.
        EXPECT_EQ(plain.toYc(&in, &colour, 1), a == 255);
        PixelRgba out{};
        plain.fromYcWithAlpha(&colour, &alpha, &out, 1);
        EXPECT_EQ(out.a, a);
    }
    // Luma below 0 and above 4096 in the alpha frame must clamp to 0 and 255 instead of wrapping
    // round in the byte.
    const PIXEL_YC overshoot[] = {{-300, 0, 0}, {4500, 0, 0}};
    PixelRgba out[2];
    plain.fromYcWithAlpha(overshoot, overshoot, out, 2);
    EXPECT_EQ(out[0].a, 0);
    EXPECT_EQ(out[1].a, 255);
}

}  // namespace
