/*
 * Checks the arithmetic of SharpenWith on each instruction set this processor runs, mostly against
 * literal numbers, so the scalar code is held to them too. The numbers fit sample + amount *
 * (sample - blur), where blur weights a 3 x 3 neighbourhood 1-2-1 both ways: row sums saturate at
 * 32767, three of them are combined, and a right shift by 4 floors the result. Small frames with
 * one peak or one uniform value expose the rounding and the limits. The other tests compare two
 * runs to cover frame edges, unequal sizes and host memory.
 */
#include <gtest/gtest.h>

#include "enhance/sharpen.h"
#include "enhance_test_support.h"
#include "support/standin_host.h"
#include "support/test_images.h"

namespace enhance_test {
namespace {

using testing_support::DescribeDifference;

class Sharpening : public ::testing::TestWithParam<Isa> {
protected:
    // A single sample of `peak` at (2, 2) of a 5 x 5 frame of 0, sharpened.
    std::unique_ptr<PIXEL_YC_IMAGE_INFO> SharpenedPeak(int peak, float amount) {
        auto source = MakeImage(5, 5, [peak](int x, int y, int) { return x == 2 && y == 2 ? peak : 0; });
        // Filled with 9999, which no expected value equals, so a sample left unwritten fails the
        // test.
        auto destination = MakeFilled(5, 5, 9999);
        EXPECT_TRUE(SharpenWith(GetParam(), *destination, *source, amount));
        return destination;
    }
};

// The blur is 250 at the peak and 125 beside it, so the peak becomes 1000 + 0.5 * 750 = 1375.
// Pixel (0, 0) is too far away to see the peak and stays 0.
TEST_P(Sharpening, PeakAtHalfAmount) {
    auto out = SharpenedPeak(1000, 0.5f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(At(*out, 2, 2, c), 1375);
        EXPECT_EQ(At(*out, 1, 2, c), -62);  // -62.5: ties to even
        EXPECT_EQ(At(*out, 3, 2, c), -62);
        EXPECT_EQ(At(*out, 2, 1, c), -62);
        EXPECT_EQ(At(*out, 2, 3, c), -62);
        EXPECT_EQ(At(*out, 1, 1, c), -31);  // blur 62.5 floored to 62
        EXPECT_EQ(At(*out, 3, 3, c), -31);
        EXPECT_EQ(At(*out, 0, 0, c), 0);
    }
}

TEST_P(Sharpening, PeakAtFullAmount) {
    auto out = SharpenedPeak(1000, 1.0f);
    EXPECT_EQ(At(*out, 2, 2), 1750);
    EXPECT_EQ(At(*out, 1, 2), -125);
    EXPECT_EQ(At(*out, 2, 3), -125);
}

TEST_P(Sharpening, NegativeAmountSoftens) {
    auto out = SharpenedPeak(1000, -0.5f);
    EXPECT_EQ(At(*out, 2, 2), 625);
    EXPECT_EQ(At(*out, 1, 2), 62);
}

// The scaled difference saturates to 16 bits before the sample is added. That is why the inverted
// peak ends at 1000 - 32768 = -31768 and not at -32768.
TEST_P(Sharpening, HugeAmountsSaturateTowardsTheirSign) {
    auto out = SharpenedPeak(1000, 1.0e7f);
    EXPECT_EQ(At(*out, 2, 2), 32767);
    EXPECT_EQ(At(*out, 1, 2), -32768);
    auto inverted = SharpenedPeak(1000, -1.0e7f);
    EXPECT_EQ(At(*inverted, 2, 2), 1000 - 32768);
    EXPECT_EQ(At(*inverted, 1, 2), 32767);
}

struct UniformCase {
    int value;
    int expected;  // at amount 1.0
};

TEST_P(Sharpening, UniformAreasUpToTheRowSumLimit) {
    // A row sum is four times the value, so 8191 still fits with 32764. For 8192 the sum 32768 is
    // cut to 32767, the blur becomes 8191 and the result 8193; for 20000 it is 20000 + 11809 =
    // 31809.
    const UniformCase cases[] = {{-8192, -8192}, {-1, -1}, {0, 0}, {8191, 8191}, {8192, 8193}, {20000, 31809}};
    for (const UniformCase& c : cases) {
        auto source = MakeFilled(10, 4, c.value);
        auto destination = MakeFilled(10, 4, 0);
        ASSERT_TRUE(SharpenWith(GetParam(), *destination, *source, 1.0f));
        auto expected = MakeFilled(10, 4, c.expected);
        EXPECT_EQ(DescribeDifference(*expected, *destination), "") << "uniform " << c.value;
    }
}

TEST_P(Sharpening, BlurShiftFloors) {
    // The pixel right of the spot sees it with weight 2. For -1 the sum is -2, which the shift
    // floors to -1, giving 0 + 1 = 1; rounding towards zero would give 0. For -8 the sum is
    // exactly -16.
    for (int left : {-1, -8}) {
        auto source = MakeImage(4, 3, [left](int x, int y, int) { return x == 1 && y == 1 ? left : 0; });
        auto destination = MakeFilled(4, 3, 0);
        ASSERT_TRUE(SharpenWith(GetParam(), *destination, *source, 1.0f));
        EXPECT_EQ(At(*destination, 2, 1), 1) << "left neighbour " << left;
    }
}

TEST_P(Sharpening, DifferentSizesProcessTheCommonArea) {
    auto source = MakeImage(9, 5, [](int x, int y, int c) { return (x * 37 + y * 101 + c * 13) % 400; });
    auto wide = MakeFilled(12, 4, 777);
    ASSERT_TRUE(SharpenWith(GetParam(), *wide, *source, 0.5f));
    auto full = MakeFilled(9, 5, 0);
    ASSERT_TRUE(SharpenWith(GetParam(), *full, *source, 0.5f));
    // The common area is 9 x 4. Its last row must match the full run, which has the source's row 4
    // below it, so the blur has to read past the common area there instead of mirroring.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 12; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (x < 9) {
                    ASSERT_EQ(At(*wide, x, y, c), At(*full, x, y, c)) << x << "," << y;
                } else {
                    ASSERT_EQ(At(*wide, x, y, c), 777) << x << "," << y;
                }
            }
        }
    }
}

TEST_P(Sharpening, EdgePixelsSeeAMirroredRingWhateverTheHostBufferHolds) {
    // A view over a host buffer full of garbage around the frame sharpens as
    // an owned copy does.
    standin::GuardedFrame hostFrame(24, 16, standin::GuardPlacement::FlushEnd);
    ASSERT_TRUE(hostFrame.ok());
    // The garbage goes in first, because the random frame written through the view must replace it
    // inside the 10 x 6 area.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) hostFrame.Row(y)[x] = PIXEL_YC{30000, -30000, 12345};
    PIXEL_YC_IMAGE_INFO view;
    view.MakeView(hostFrame.pixels(), 10, 6, 24, 16);
    testing_support::FillRandom(view, 3, -1000, 1000);
    auto owned = CopyOf(view);
    auto fromView = MakeFilled(10, 6, 0);
    auto fromOwned = MakeFilled(10, 6, 0);
    ASSERT_TRUE(SharpenWith(GetParam(), *fromView, view, 1.0f));
    ASSERT_TRUE(SharpenWith(GetParam(), *fromOwned, *owned, 1.0f));
    EXPECT_EQ(DescribeDifference(*fromOwned, *fromView), "");
    // And the source's own area is not changed.
    EXPECT_EQ(DescribeDifference(*owned, view), "");
}

// Having no area to process counts as success: the call returns true and writes nothing.
TEST_P(Sharpening, EmptyAreaLeavesTheDestinationAlone) {
    auto source = MakeFilled(0, 3, 5);
    auto destination = MakeFilled(4, 4, 6);
    EXPECT_TRUE(SharpenWith(GetParam(), *destination, *source, 1.0f));
    EXPECT_EQ(At(*destination, 0, 0), 6);
}

INSTANTIATE_TEST_SUITE_P(Isas, Sharpening, ::testing::ValuesIn(AllIsas()), IsaTestName);

}  // namespace
}  // namespace enhance_test
