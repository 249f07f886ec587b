/*
 * Checks the noise reduction stage on small frames whose results can be worked out by hand, and on
 * properties that hold for whole frames. Each test sets a strength on a CDenoize, or keeps the
 * initial 20, and runs ProcessWith from a source to a separate destination under a given
 * instruction set. Destinations often start with a value the result cannot have, so unwritten
 * samples are noticed. Where a test expects equality after real smoothing, it also checks that the
 * output changed at all.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "enhance/denoise.h"
#include "enhance/denoise_kernels.h"
#include "enhance_test_support.h"
#include "support/test_images.h"

namespace enhance_test {
namespace {

using testing_support::DescribeDifference;

// Copies the bytes of the float, which is the well-defined way to read its bit pattern; a pointer
// cast would break the aliasing rules.
std::uint32_t Bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Compares bit patterns because a constant off by one last bit would still pass a tolerant float
// comparison.
TEST(DenoiseConstants, AreTheSinglePrecisionValues) {
    EXPECT_EQ(Bits(amplexa::enhance::kDenoiseAxisWeight), 0x3dcccccdu);
    EXPECT_EQ(Bits(amplexa::enhance::kDenoiseDiagonalWeight), 0x3d90cb2au);
}

// The strength is stored as given, sign included; the absolute value comes into play when a frame
// is processed.
TEST(CDenoize, StartsAtTwentyAndStoresTheStrength) {
    CDenoize denoiser;
    EXPECT_EQ(denoiser.strength, 20);
    denoiser.SetStrength(-7);
    EXPECT_EQ(denoiser.strength, -7);
}

// Each case: a 3 x 3 neighbourhood (row-major, centre in the middle) placed at
// pixel (1, 1) of a 3 x 3 frame, the strength, and the centre's result. The
// values are chosen so that no result depends on the low bits of the
// processor's approximate reciprocal.
struct NeighbourhoodCase {
    const char* name;
    int strength;
    // Indexed as 3 * y + x, so cells[4] is the centre. It is 0 in every case, which makes the
    // expected result the plain sum of the pulls.
    int cells[9];
    int expected;
};

class DenoiseExample : public ::testing::TestWithParam<std::tuple<Isa, NeighbourhoodCase>> {};

TEST_P(DenoiseExample, CentreSample) {
    const Isa isa = std::get<0>(GetParam());
    const NeighbourhoodCase c = std::get<1>(GetParam());
    auto source = MakeImage(3, 3, [&](int x, int y, int channel) { return c.cells[3 * y + x] + 0 * channel; });
    auto destination = MakeFilled(3, 3, 12345);
    CDenoize denoiser;
    denoiser.SetStrength(c.strength);
    ASSERT_TRUE(denoiser.ProcessWith(isa, *source, *destination));
    for (int channel = 0; channel < 3; ++channel) EXPECT_EQ(At(*destination, 1, 1, channel), c.expected) << channel;
}

// The results fit a pull of d * weight / (1 + (d / K)^2) per neighbour, with K = 16 * strength and
// diagonals weighted less. Each pull is rounded before summing: at 100 the four straight
// neighbours give 9 each and the four diagonal ones 6, so 36 + 24 = 60. Large differences are
// damped, not followed: at 2000 the pulls shrink to 5 and 4, so 20 + 16 = 36.
const NeighbourhoodCase kNeighbourhoods[] = {
    {"AllNeighboursAtOneHundred", 20, {100, 100, 100, 100, 0, 100, 100, 100, 100}, 60},
    {"RightNeighbourAtK", 20, {0, 0, 0, 0, 0, 320, 0, 0, 0}, 16},
    {"UpRightNeighbourAtK", 20, {0, 0, 320, 0, 0, 0, 0, 0, 0}, 11},
    {"LargeDifferencesNearlyKept", 20, {2000, 2000, 2000, 2000, 0, 2000, 2000, 2000, 2000}, 36},
    {"StrengthOneRoundsEveryPullToZero", 1, {100, 100, 100, 100, 0, 100, 100, 100, 100}, 0},
    {"NegativeStrengthActsAsItsAbsoluteValue", -20, {100, 100, 100, 100, 0, 100, 100, 100, 100}, 60},
    {"StrengthAboveTheSliderIsUsed", 55, {0, 0, 0, 0, 0, 880, 0, 0, 0}, 44},
};

INSTANTIATE_TEST_SUITE_P(Examples, DenoiseExample,
                         ::testing::Combine(::testing::ValuesIn(AllIsas()), ::testing::ValuesIn(kNeighbourhoods)),
                         [](const ::testing::TestParamInfo<std::tuple<Isa, NeighbourhoodCase>>& info) {
                             return std::string(amplexa::enhance::IsaName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

class Denoise : public ::testing::TestWithParam<Isa> {};

// One side gives 16 from the straight neighbour and 11 from each diagonal, 38 in all, as the
// interior pixel with 320 on its right shows. The mirrored side doubles that to 76.
TEST_P(Denoise, LeftEdgeMirrorsColumnOne) {
    // Column 0 is 0, column 1 is 320: at the edge the mirrored column -1 adds
    // a second set of pulls.
    auto edge = MakeImage(3, 3, [](int x, int, int) { return x == 0 ? 0 : 320; });
    auto edgeOut = MakeFilled(3, 3, 0);
    auto interior = MakeImage(4, 3, [](int x, int, int) { return x <= 1 ? 0 : 320; });
    auto interiorOut = MakeFilled(4, 3, 0);
    CDenoize denoiser;
    ASSERT_TRUE(denoiser.ProcessWith(GetParam(), *edge, *edgeOut));
    ASSERT_TRUE(denoiser.ProcessWith(GetParam(), *interior, *interiorOut));
    EXPECT_EQ(At(*edgeOut, 0, 1), 76);
    EXPECT_EQ(At(*interiorOut, 1, 1), 38);
}

TEST_P(Denoise, UniformFramesAreUnchanged) {
    // The two extremes of the sample range are included: with no difference to a neighbour,
    // nothing may wrap or saturate.
    for (int value : {-32768, -5, 0, 7, 32767}) {
        auto source = MakeFilled(11, 6, value);
        auto destination = MakeFilled(11, 6, 1);
        CDenoize denoiser;
        ASSERT_TRUE(denoiser.ProcessWith(GetParam(), *source, *destination));
        EXPECT_EQ(DescribeDifference(*source, *destination), "") << value;
    }
}

// Rows 0 and 6 lack a neighbour above or below. They equal the inner rows only if the missing row
// is replaced by one with the same content.
TEST_P(Denoise, AVerticalEdgeGivesEqualRows) {
    auto source = MakeImage(12, 7, [](int x, int, int c) { return x < 5 ? 40 * c : 500 + 40 * c; });
    auto destination = MakeFilled(12, 7, 0);
    CDenoize denoiser;
    ASSERT_TRUE(denoiser.ProcessWith(GetParam(), *source, *destination));
    // Column 4 lies just left of the edge and its luma starts at 0, so any other value proves that
    // smoothing took place.
    EXPECT_NE(At(*destination, 4, 0), 0);
    for (int y = 1; y < 7; ++y)
        for (int i = 0; i < 36; ++i) ASSERT_EQ(destination->Samples(y)[i], destination->Samples(0)[i]) << y << " " << i;
}

TEST_P(Denoise, NegativeStrengthEqualsItsAbsoluteValue) {
    auto source = MakeFilled(37, 11, 0);
    testing_support::FillRandom(*source, 77, -2000, 2000);
    // Taken before the first run, so the second run's input does not depend on the first leaving
    // its source alone.
    auto copy = CopyOf(*source);
    auto positive = MakeFilled(37, 11, 0);
    auto negative = MakeFilled(37, 11, 0);
    CDenoize denoiser;
    denoiser.SetStrength(20);
    ASSERT_TRUE(denoiser.ProcessWith(GetParam(), *source, *positive));
    denoiser.SetStrength(-20);
    ASSERT_TRUE(denoiser.ProcessWith(GetParam(), *copy, *negative));
    EXPECT_EQ(DescribeDifference(*positive, *negative), "");
    EXPECT_NE(DescribeDifference(*source, *positive), "");  // it did smooth
}

// K is 0 here, so the ratio d / K has no finite value. The stage must still return the source
// sample for sample.
TEST_P(Denoise, StrengthZeroConductsNothing) {
    auto source = MakeFilled(9, 4, 0);
    testing_support::FillRandom(*source, 5);
    auto destination = MakeFilled(9, 4, 0);
    CDenoize denoiser;
    denoiser.SetStrength(0);
    ASSERT_TRUE(denoiser.ProcessWith(GetParam(), *source, *destination));
    EXPECT_EQ(DescribeDifference(*source, *destination), "");
}

TEST_P(Denoise, OneByOneFrameSeesOnlyItself) {
    // The channels hold -777, 223 and 1223, so mixing them would show even though the pixel has no
    // real neighbours.
    auto source = MakeImage(1, 1, [](int, int, int c) { return 1000 * c - 777; });
    auto destination = MakeFilled(1, 1, 0);
    CDenoize denoiser;
    ASSERT_TRUE(denoiser.ProcessWith(GetParam(), *source, *destination));
    EXPECT_EQ(DescribeDifference(*source, *destination), "");
}

TEST_P(Denoise, EmptySourceOrSmallDestinationLeavesTheDestinationAlone) {
    auto empty = MakeFilled(0, 0, 0);
    auto source = MakeFilled(8, 8, 100);
    // Breaks the uniform field at pixel (3, 3), so that processing this frame would have something
    // to smooth.
    source->Samples(3)[9] = 0;
    auto small = MakeFilled(8, 7, 42);
    auto untouched = CopyOf(*small);
    CDenoize denoiser;
    // An empty source counts as success with nothing to do, whereas a destination one row short is
    // refused.
    EXPECT_TRUE(denoiser.ProcessWith(GetParam(), *empty, *small));
    EXPECT_FALSE(denoiser.ProcessWith(GetParam(), *source, *small));
    EXPECT_EQ(DescribeDifference(*untouched, *small), "");
}

INSTANTIATE_TEST_SUITE_P(Isas, Denoise, ::testing::ValuesIn(AllIsas()), IsaTestName);

}  // namespace
}  // namespace enhance_test
