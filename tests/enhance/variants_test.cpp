// Every vector variant of every stage against the scalar reference, on random
// frames of awkward sizes: full 16-bit range (saturation everywhere) and a
// narrow range (the stages' ordinary working region).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "enhance/deblur.h"
#include "enhance/denoise.h"
#include "enhance/jaggies.h"
#include "enhance/sharpen.h"
#include "enhance/stage_kernels.h"
#include "enhance_test_support.h"
#include "support/test_images.h"

namespace enhance_test {
namespace {

using testing_support::DescribeDifference;
using testing_support::FillRandom;

struct Size {
    int w, h;
};

struct Range {
    int lo, hi;
};

// A pixel is three samples, so these widths give rows shorter than one vector (1 x 3), whole
// vectors (16 x 3 = 48) and rows with a tail (13 x 3 = 39).
const Size kSizes[] = {{1, 1}, {2, 2}, {1, 6}, {6, 1}, {2, 7}, {7, 3}, {8, 8}, {9, 9},
                       {13, 5}, {16, 3}, {31, 17}, {333, 41}, {640, 4}};
const Range kRanges[] = {{-32768, 32767}, {-700, 700}};

class VariantMatchesReference : public ::testing::TestWithParam<std::tuple<Isa, Size, Range>> {
protected:
    Isa isa() const { return std::get<0>(GetParam()); }
    Size size() const { return std::get<1>(GetParam()); }
    Range range() const { return std::get<2>(GetParam()); }
    // Depends only on the size, range and salt, so every instruction set gets the same frame for
    // the same case. A negative sum, as a large negative salt gives, wraps in the cast, which is
    // well defined.
    std::uint32_t Seed(int salt) const {
        return static_cast<std::uint32_t>(size().w * 7919 + size().h * 31 + range().hi + salt);
    }
    std::unique_ptr<PIXEL_YC_IMAGE_INFO> RandomFrame(int salt) const {
        auto image = std::make_unique<PIXEL_YC_IMAGE_INFO>();
        EXPECT_TRUE(image->Allocate(size().w, size().h));
        // Must come before FillRandom, which then puts the real samples over the garbage inside
        // the frame.
        testing_support::FillBlock(*image, 0x5a5a);  // garbage in ring and spare pixels
        FillRandom(*image, Seed(salt), range().lo, range().hi);
        return image;
    }
};

TEST_P(VariantMatchesReference, NoiseReduction) {
    for (int strength : {20, 1, 3, 40, -20, 55, 100000}) {
        auto source = RandomFrame(strength);
        // The two runs get separate sources, so nothing the scalar run may leave in its source can
        // influence the variant's result.
        auto copy = CopyOf(*source);
        auto expected = MakeFilled(size().w, size().h, 0);
        auto actual = MakeFilled(size().w, size().h, 0);
        CDenoize denoiser;
        // One denoiser serves both runs, so they share whatever SetStrength makes of values such
        // as -20 or 100000.
        denoiser.SetStrength(strength);
        ASSERT_TRUE(denoiser.ProcessWith(Isa::kScalar, *source, *expected));
        ASSERT_TRUE(denoiser.ProcessWith(isa(), *copy, *actual));
        EXPECT_EQ(DescribeDifference(*expected, *actual), "") << "strength " << strength;
    }
}

TEST_P(VariantMatchesReference, Sharpening) {
    // The last two amounts drive the scaled detail past the 16-bit range with either sign, where
    // clamping has to agree as well.
    for (float amount : {0.5f, 1.0f, 0.01f, 0.37f, -0.3f, 1.37f, 300000.0f, -300000.0f}) {
        auto source = RandomFrame(static_cast<int>(amount * 100));
        auto copy = CopyOf(*source);
        auto expected = MakeFilled(size().w, size().h, 0);
        auto actual = MakeFilled(size().w, size().h, 0);
        ASSERT_TRUE(SharpenWith(Isa::kScalar, *expected, *source, amount));
        ASSERT_TRUE(SharpenWith(isa(), *actual, *copy, amount));
        EXPECT_EQ(DescribeDifference(*expected, *actual), "") << "amount " << amount;
    }
}

TEST_P(VariantMatchesReference, Deblurring) {
    for (int passes : {1, 2, 3}) {
        // The first range is the one the edge-map tests use; the second adds negative and very
        // large weights, so that 16-bit products and sums are tried at their limits.
        for (Range weights : {Range{0, 5119}, Range{-32768, 32767}}) {
            CMonoImage map(size().w, size().h);
            FillRandom(map, Seed(passes), weights.lo, weights.hi);
            // B is both the input and an image that is compared afterwards. Whatever a run leaves
            // there must match the reference too, for odd and even pass counts.
            auto expectedB = RandomFrame(passes);
            auto actualB = CopyOf(*expectedB);
            auto expectedA = MakeFilled(size().w, size().h, 0);
            auto actualA = MakeFilled(size().w, size().h, 0);
            ASSERT_TRUE(DeblurWith(Isa::kScalar, *expectedA, *expectedB, map, passes));
            ASSERT_TRUE(DeblurWith(isa(), *actualA, *actualB, map, passes));
            EXPECT_EQ(DescribeDifference(*expectedA, *actualA), "") << passes << " passes, A";
            EXPECT_EQ(DescribeDifference(*expectedB, *actualB), "") << passes << " passes, B";
        }
    }
}

// Both images of jaggy reduction over `input` against the reference.
void ExpectJaggiesAsTheReference(Isa isa, const PIXEL_YC_IMAGE_INFO& input) {
    // The stage overwrites its first image, so each run needs its own copy of the input.
    auto expectedP = CopyOf(input);
    auto actualP = CopyOf(input);
    auto expectedQ = MakeFilled(input.w, input.h, 0);
    auto actualQ = MakeFilled(input.w, input.h, 0);
    ASSERT_TRUE(ReduceJaggiesWith(Isa::kScalar, *expectedP, *expectedQ));
    ASSERT_TRUE(ReduceJaggiesWith(isa, *actualP, *actualQ));
    EXPECT_EQ(DescribeDifference(*expectedP, *actualP), "") << "first image (two iterations)";
    EXPECT_EQ(DescribeDifference(*expectedQ, *actualQ), "") << "second image (three iterations)";
}

TEST_P(VariantMatchesReference, JaggyReduction) { ExpectJaggiesAsTheReference(isa(), *RandomFrame(3)); }

// Flat patches among random ones and among patches of one-pixel stripes on a
// vertical ramp (no horizontal gradient, yet a step): vector kernels that pass
// over flat stretches must give what the reference computes, at the borders too.
TEST_P(VariantMatchesReference, JaggyReductionOverFlatPatches) {
    auto input = RandomFrame(5);
    for (int y = 0; y < size().h; ++y) {
        for (int x = 0; x < size().w; ++x) {
            // Patches are 11 pixels (33 samples) wide and 5 rows high, so their borders drift
            // against the vector boundaries. Kind 2 keeps the random samples.
            const int kind = (x / 11 + y / 5) % 3;
            // Left and right neighbours are equal, so gx is 0, but the second difference is not:
            // at an even x it is 2 x 900 - 2 x (-200) = 2200. With the ramp's vertical gradient
            // this gives a curvature of 2200 / 4 x 0.4 = 220, so a kernel that takes gx = 0 as
            // flat would fail.
            const short stripe = static_cast<short>((x % 2 ? 900 : -200) + 35 * y);
            if (kind == 0) input->Row(y)[x] = {1200, -300, static_cast<short>(40 * (x / 11))};
            if (kind == 1) input->Row(y)[x] = {stripe, stripe, static_cast<short>(-stripe)};
        }
    }
    ExpectJaggiesAsTheReference(isa(), *input);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Isa, Size, Range>>& info) {
    const Size s = std::get<1>(info.param);
    const Range r = std::get<2>(info.param);
    // Only hi tells the ranges apart. A third range not ending at 32767 would also be called
    // narrow and give duplicate names.
    return std::string(amplexa::enhance::IsaName(std::get<0>(info.param))) + "_" + std::to_string(s.w) + "x" +
           std::to_string(s.h) + (r.hi == 32767 ? "_full" : "_narrow");
}

INSTANTIATE_TEST_SUITE_P(AwkwardSizes, VariantMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(VectorIsas()), ::testing::ValuesIn(kSizes),
                                            ::testing::ValuesIn(kRanges)),
                         CaseName);

}  // namespace
}  // namespace enhance_test

namespace enhance_test {
namespace {

// Holds properties that need no reference result, so the scalar code is tested here along with the
// vector variants.
class EveryStage : public ::testing::TestWithParam<Isa> {};

// A frame of one pixel: the ring repeats it, so every neighbour is the pixel
// itself and no stage changes it.
TEST_P(EveryStage, SinglePixelFrameIsUnchanged) {
    auto pixel = MakeImage(1, 1, [](int, int, int c) { return 1000 * c - 1234; });
    auto out = MakeFilled(1, 1, 0);
    CDenoize denoiser;
    ASSERT_TRUE(denoiser.ProcessWith(GetParam(), *pixel, *out));
    EXPECT_EQ(DescribeDifference(*pixel, *out), "") << "noise reduction";
    // A new zeroed output for each stage keeps the previous stage's correct result from hiding one
    // that writes nothing.
    out = MakeFilled(1, 1, 0);
    ASSERT_TRUE(SharpenWith(GetParam(), *out, *pixel, 1.0f));
    EXPECT_EQ(DescribeDifference(*pixel, *out), "") << "sharpening";
    out = MakeFilled(1, 1, 0);
    auto map = MakeMap(1, 1, 5119);
    ASSERT_TRUE(DeblurWith(GetParam(), *out, *pixel, *map, 1));
    EXPECT_EQ(DescribeDifference(*pixel, *out), "") << "deblurring";
    // Jaggy reduction writes to its first image, so it gets a copy and pixel stays valid for the
    // comparison.
    auto first = CopyOf(*pixel);
    out = MakeFilled(1, 1, 0);
    ASSERT_TRUE(ReduceJaggiesWith(GetParam(), *first, *out));
    EXPECT_EQ(DescribeDifference(*pixel, *out), "") << "jaggy reduction";
}

// Vector kernels overshoot the row by up to 7 samples; a destination wider than
// the source must keep its own pixels there.
TEST_P(EveryStage, WiderDestinationKeepsItsPixelsPastTheSource) {
    // 13 pixels are 39 samples, so a kernel working in steps of 8 computes 40 and would spill into
    // pixel 13.
    auto source = MakeFilled(13, 5, 0);
    testing_support::FillRandom(*source, 8, -900, 900);
    auto exact = MakeFilled(13, 5, 0);
    auto wide = MakeFilled(21, 5, 4321);
    CDenoize denoiser;
    ASSERT_TRUE(denoiser.ProcessWith(GetParam(), *source, *exact));
    ASSERT_TRUE(denoiser.ProcessWith(GetParam(), *source, *wide));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 21; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Pixels inside the source must also equal those of the exact-width run:
                // protecting the rest must not alter the last columns.
                ASSERT_EQ(At(*wide, x, y, c), x < 13 ? At(*exact, x, y, c) : 4321) << x << "," << y;
            }
        }
    }
}

// Runs the four stages on one frame and hands each result to check.
void ForEachStage(Isa isa, const PIXEL_YC_IMAGE_INFO& input,
                  const std::function<void(const char*, const PIXEL_YC_IMAGE_INFO&)>& check) {
    // Each block works on its own copy of the input, since a stage may write to its source. An
    // ASSERT inside check leaves only the callback, so the later stages still run; one that fails
    // here ends the whole function.
    const int w = input.w, h = input.h;
    {
        auto source = CopyOf(input);
        auto out = MakeFilled(w, h, 0);
        CDenoize denoiser;
        ASSERT_TRUE(denoiser.ProcessWith(isa, *source, *out));
        check("noise reduction", *out);
    }
    {
        auto source = CopyOf(input);
        auto out = MakeFilled(w, h, 0);
        ASSERT_TRUE(SharpenWith(isa, *out, *source, 0.7f));
        check("sharpening", *out);
    }
    {
        auto b = CopyOf(input);
        auto a = MakeFilled(w, h, 0);
        auto map = MakeMap(w, h, 3000);
        ASSERT_TRUE(DeblurWith(isa, *a, *b, *map, 3));
        check("deblurring", *a);
    }
    {
        auto first = CopyOf(input);
        auto second = MakeFilled(w, h, 0);
        ASSERT_TRUE(ReduceJaggiesWith(isa, *first, *second));
        check("jaggy reduction", *second);
    }
}

// A straight edge along one axis stays straight: every row (or column) of the
// result is the same, the frame borders included, since the ring mirrors.
TEST_P(EveryStage, VerticalEdgeGivesEqualRows) {
    // The two columns of 600 make the edge a two-step ramp, so the stages meet unequal differences
    // on its sides.
    auto input = MakeImage(19, 6, [](int x, int, int c) { return x < 7 ? 100 * c : (x < 9 ? 600 : 1500 - 90 * c); });
    ForEachStage(GetParam(), *input, [](const char* stage, const PIXEL_YC_IMAGE_INFO& out) {
        for (int y = 1; y < out.h; ++y)
            for (int i = 0; i < 3 * out.w; ++i) ASSERT_EQ(out.Samples(y)[i], out.Samples(0)[i]) << stage << " row " << y;
    });
}

TEST_P(EveryStage, HorizontalEdgeGivesEqualColumns) {
    auto input = MakeImage(21, 9, [](int, int y, int c) { return y < 4 ? -300 + c : 1200 * (c + 1); });
    ForEachStage(GetParam(), *input, [](const char* stage, const PIXEL_YC_IMAGE_INFO& out) {
        // Rows are 63 samples long, not a multiple of 8. Comparing with column 0 therefore also
        // catches a vector body and a row tail that compute differently.
        for (int y = 0; y < out.h; ++y)
            for (int x = 1; x < out.w; ++x)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(At(out, x, y, c), At(out, 0, y, c)) << stage << " column " << x;
    });
}

TEST_P(EveryStage, UniformFrameIsUnchanged) {
    // The values are 2500, -500 and -3500. They stay within -8192 .. 8191, outside which
    // sharpening's saturating row sum would change even a uniform frame.
    auto input = MakeImage(17, 5, [](int, int, int c) { return 2500 - 3000 * c; });
    ForEachStage(GetParam(), *input, [&input](const char* stage, const PIXEL_YC_IMAGE_INFO& out) {
        EXPECT_EQ(DescribeDifference(*input, out), "") << stage;
    });
}

// A deblurring pass over runs of a row equals the reference row kernel over
// each run and leaves the samples between the runs alone; only a run whose
// length is not a multiple of 16 may write up to 7 samples past its end.
TEST_P(EveryStage, DeblurRunsEqualTheRowKernelOverEachRun) {
    constexpr int kWidth = 71;
    constexpr int kPad = 48;  // samples before and after every row
    // Fills both outputs beforehand, so a sample between runs that a kernel touches shows up as a
    // difference.
    constexpr std::int16_t kUntouched = 0x1357;
    std::mt19937 random(71);
    std::uniform_int_distribution<int> sample(-2000, 2000);
    std::vector<std::int16_t> rows[3];
    for (auto& row : rows) {
        row.resize(3 * kWidth + 2 * kPad);
        for (auto& v : row) v = static_cast<std::int16_t>(sample(random));
    }
    // Edge-map weights and, at the end, weights outside -8192 .. 8191.
    std::vector<std::int16_t> weights(kWidth + 16);
    std::uniform_int_distribution<int> weight(0, 5119);
    for (auto& w : weights) w = static_cast<std::int16_t>(weight(random));
    // These pixels lie in the last stretch of the row, so the runs reaching kWidth use both
    // ordinary and extreme weights.
    for (int x = 60; x < kWidth; ++x) weights[x] = static_cast<std::int16_t>(x % 2 ? 20000 : -12000);
    const std::int16_t* above = rows[0].data() + kPad;
    const std::int16_t* centre = rows[1].data() + kPad;
    const std::int16_t* below = rows[2].data() + kPad;

    // Each list is a count followed by begin and end pairs in pixels, the end exclusive: {2, 0,
    // 16, 32, 64} means pixels 0 .. 15 and 32 .. 63. Here every run whose length is not a multiple
    // of 16 ends at kWidth, so a permitted overshoot never falls on a compared sample.
    const std::vector<std::vector<std::int32_t>> runLists = {
        {0},           {1, 0, 16},         {1, 0, kWidth},     {1, 16, 48},         {1, 64, kWidth},
        {1, 70, kWidth}, {2, 0, 16, 32, 64}, {3, 0, 16, 32, 48, 64, kWidth},      {2, 16, 32, 48, kWidth},
    };
    const amplexa::enhance::DeblurRunsFn runsKernel = amplexa::enhance::DeblurRunsFor(GetParam());
    for (const std::vector<std::int32_t>& runs : runLists) {
        std::string described = std::to_string(runs[0]) + " runs:";
        for (int i = 0; i < runs[0]; ++i)
            described += " " + std::to_string(runs[1 + 2 * i]) + ".." + std::to_string(runs[2 + 2 * i] - 1);
        std::vector<std::int16_t> expected(3 * kWidth + 2 * kPad, kUntouched);
        std::vector<std::int16_t> actual(expected);
        for (int i = 0; i < runs[0]; ++i) {
            // Image rows hold three samples per pixel but the weights only one, hence the offset s
            // for the rows and begin for the weights.
            const int begin = runs[1 + 2 * i], s = 3 * begin;
            amplexa::enhance::DeblurRowScalar(above + s, centre + s, below + s, weights.data() + begin,
                                              expected.data() + kPad + s, runs[2 + 2 * i] - begin);
        }
        runsKernel(above, centre, below, weights.data(), actual.data() + kPad, runs.data());
        // Starts in the padding before the row, so writes ahead of the first run are caught, and
        // stops at the row's end because the last run may overshoot there.
        for (int i = -kPad; i < 3 * kWidth; ++i) {
            ASSERT_EQ(actual[kPad + i], expected[kPad + i]) << described << ", sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Isas, EveryStage, ::testing::ValuesIn(AllIsas()), IsaTestName);

}  // namespace
}  // namespace enhance_test
