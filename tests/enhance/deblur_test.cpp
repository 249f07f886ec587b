/*
 * Checks the deblur pass in three ways: against worked pixel profiles, against the scalar kernel
 * for weights around the limits of the narrow range, and against single passes chained by hand.
 * The shared builders make B, the source frame, and a weight map; the result lands in A. Calls
 * with two or more passes also write B, which is why inputs needed again are copied first. The
 * profile and weight-range suites cross their cases with instruction sets, while the pass-count
 * suite goes through the plain Deblur entry point.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "enhance/deblur.h"
#include "enhance_test_support.h"
#include "support/test_images.h"

namespace enhance_test {
namespace {

using testing_support::DescribeDifference;

// One row of samples and the row expected after a single pass. The luma numbers follow one rule:
// where the spread around a pixel exceeds 160, the pixel moves towards its nearer extreme by
// ((distance to it + 128) * weight) >> 14, and may overshoot it. For 100 between 0 and 1000 at
// weight 4096 that is 228 * 4096 >> 14 = 57, giving 43. Chroma uses 16 in place of 128.
struct ProfileCase {
    const char* name;
    // Its length becomes the image width, and `expected` is indexed with the same x, so both must
    // be equally long.
    std::vector<int> profile;  // left to right, every row alike
    int channel;               // the channel holding the profile (the others are 0)
    // Fixed point with 14 fraction bits: 4096 moves a pixel by a quarter of the term, 2048 by an
    // eighth.
    int weight;
    std::vector<int> expected;
};

class DeblurProfile : public ::testing::TestWithParam<std::tuple<Isa, ProfileCase>> {};

TEST_P(DeblurProfile, OnePass) {
    const Isa isa = std::get<0>(GetParam());
    const ProfileCase c = std::get<1>(GetParam());
    const int w = static_cast<int>(c.profile.size());
    const int h = 3;
    // With all rows alike, only horizontal differences exist. The top and bottom rows must
    // therefore match the middle one, which fails if the frame border brings in foreign values.
    auto b = MakeImage(w, h, [&](int x, int, int channel) { return channel == c.channel ? c.profile[x] : 0; });
    // No case expects 4444, so a pixel the kernel fails to write shows up.
    auto a = MakeFilled(w, h, 4444);
    auto map = MakeMap(w, h, c.weight);
    ASSERT_TRUE(DeblurWith(isa, *a, *b, *map, 1));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(At(*a, x, y, c.channel), c.expected[x]) << "pixel " << x << ", row " << y;
            // The channels are judged separately: an edge in one must not move the zeros in the
            // others.
            for (int other = 0; other < 3; ++other) {
                if (other != c.channel) {
                    EXPECT_EQ(At(*a, x, y, other), 0);
                }
            }
        }
    }
}

// Chroma gives (100 + 16) * 4096 >> 14 = 29, so 100 becomes 71. At half weight, 228 * 2048 >> 14
// drops the fraction of 28.5, giving 72. The threshold itself does not count as an edge: a step of
// 160 stays, while 161 moves both sides by 32, to -32 and 193. The inner pixels of the ramp also
// have a spread of exactly 160.
const ProfileCase kProfiles[] = {
    {"SoftEdgeLuma", {0, 0, 100, 900, 1000, 1000}, 0, 4096, {0, 0, 43, 957, 1000, 1000}},
    {"SoftEdgeCb", {0, 0, 100, 900, 1000, 1000}, 1, 4096, {0, 0, 71, 929, 1000, 1000}},
    {"SoftEdgeCr", {0, 0, 100, 900, 1000, 1000}, 2, 4096, {0, 0, 71, 929, 1000, 1000}},
    {"HalfWeight", {0, 0, 100, 900, 1000, 1000}, 0, 2048, {0, 0, 72, 928, 1000, 1000}},
    {"ZeroWeight", {0, 0, 100, 900, 1000, 1000}, 0, 0, {0, 0, 100, 900, 1000, 1000}},
    {"HardStep", {0, 0, 1000, 1000}, 0, 4096, {0, -32, 1032, 1000}},
    {"UnevenEdge", {0, 0, 400, 2000, 2000}, 0, 4096, {0, -32, 268, 2032, 2000}},
    {"StepAtTheThreshold", {0, 0, 160, 160}, 0, 4096, {0, 0, 160, 160}},
    {"StepJustAboveTheThreshold", {0, 0, 161, 161}, 0, 4096, {0, -32, 193, 161}},
    {"Ramp", {0, 80, 160, 240}, 0, 4096, {0, 80, 160, 240}},
    // Eleven pixels: the second 8-pixel block and all three vector phases.
    {"LongRowSecondBlock",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 900, 1000, 1000},
     0,
     4096,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 43, 957, 1000, 1000}},
    {"LongRowSecondBlockCr",
     {0, 0, 0, 0, 0, 0, 0, 0, 100, 900, 1000, 1000},
     2,
     4096,
     {0, 0, 0, 0, 0, 0, 0, 0, 71, 929, 1000, 1000}},
};

// The case name becomes part of the test name, so it must be unique within the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Examples, DeblurProfile,
                         ::testing::Combine(::testing::ValuesIn(AllIsas()), ::testing::ValuesIn(kProfiles)),
                         [](const ::testing::TestParamInfo<std::tuple<Isa, ProfileCase>>& info) {
                             return std::string(amplexa::enhance::IsaName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Each pixel's own weight steers it: a weight map that differs per pixel.
TEST(DeblurWeights, EachPixelUsesItsOwnMapValue) {
    for (Isa isa : AllIsas()) {
        // Twenty columns cover the two-pixel sample pattern and the five-step weight pattern twice
        // over, so each weight meets both a low and a high pixel.
        const int w = 20;
        auto b = MakeImage(w, 2, [](int x, int, int) { return x % 2 == 0 ? 0 : 1000; });
        auto a = MakeFilled(w, 2, 0);
        CMonoImage map(w, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < map.pitch - 1; ++x) map.Row(y)[x] = static_cast<std::int16_t>(x < w ? 1024 * (x % 5) : 0);
        ASSERT_TRUE(DeblurWith(isa, *a, *b, map, 1));
        for (int x = 0; x < w; ++x) {
            // Distance 0 to the extreme plus k: only k, times the weight.
            const int term = (1024 * (x % 5) * 128) >> 14;
            // At x = 4 the weight is 4096 and the term 32, so 0 becomes -32; at x = 9 the same
            // term lifts 1000 to 1032. Where x is a multiple of 5 the weight is 0 and the sample
            // stays.
            EXPECT_EQ(At(*a, x, 1), x % 2 == 0 ? -term : 1000 + term) << amplexa::enhance::IsaName(isa) << " " << x;
            const int chromaTerm = (1024 * (x % 5) * 16) >> 14;
            EXPECT_EQ(At(*a, x, 1, 1), x % 2 == 0 ? -chromaTerm : 1000 + chromaTerm);
        }
    }
}

// Weights at and just past the edges of -8192 .. 8191, where the vector kernels
// change how they weigh, against the reference on full-range samples. Every
// pixel but one takes `weight`. Rows of 300 pixels go in runs of 256 (the odd
// pixel in the second run, at the row start or in the tail the wide kernels
// leave to narrower ones); rows of 16 and 20 are short enough to go without
// scratch.
struct WeightRangeCase {
    const char* name;
    int width;
    int weight;
    int oddWeight;
    // Column that takes oddWeight in every row. Where both weights are equal, its position makes
    // no difference.
    int oddPixel;
};

class DeblurWeightRange : public ::testing::TestWithParam<std::tuple<Isa, WeightRangeCase>> {};

TEST_P(DeblurWeightRange, MatchesTheReference) {
    const Isa isa = std::get<0>(GetParam());
    const WeightRangeCase c = std::get<1>(GetParam());
    const int w = c.width;
    const int h = 4;
    CMonoImage map(w, h);
    ASSERT_NE(map.pixels, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < map.pitch - 1; ++x) map.Row(y)[x] = static_cast<std::int16_t>(x == c.oddPixel ? c.oddWeight : c.weight);
    auto source = MakeFilled(w, h, 0);
    // Full-range samples can lie 65535 apart, more than a signed 16-bit difference holds. The
    // fixed seed gives every instruction set the same input.
    testing_support::FillRandom(*source, 4321, -32768, 32767);
    // Each run gets its own B, so neither can disturb the input of the other.
    auto expectedB = CopyOf(*source);
    auto actualB = CopyOf(*source);
    auto expected = MakeFilled(w, h, 0);
    auto actual = MakeFilled(w, h, 0);
    ASSERT_TRUE(DeblurWith(Isa::kScalar, *expected, *expectedB, map, 1));
    ASSERT_TRUE(DeblurWith(isa, *actual, *actualB, map, 1));
    EXPECT_EQ(DescribeDifference(*expected, *actual), "");
}

// Column 263 is 256 + 7, the eighth pixel of a second run that is 44 pixels long.
const WeightRangeCase kWeightRangeCases[] = {
    {"AllAtTheTopOfTheNarrowRange", 300, 8191, 8191, 0},
    {"AllAtTheBottomOfTheNarrowRange", 300, -8192, -8192, 0},
    {"BottomAmongTop", 300, 8191, -8192, 263},
    {"OneJustAboveTheNarrowRange", 300, 5119, 8192, 263},
    {"OneJustBelowTheNarrowRange", 300, 5119, -8193, 263},
    {"FirstPixelAtTheLargestWeight", 300, 8191, 32767, 0},
    {"LastPixelAtTheSmallestWeight", 300, -8192, -32768, 299},
    {"ShortRowBottomAmongTop", 20, 8191, -8192, 9},
    {"ShortRowOneJustAboveTheNarrowRange", 20, 5119, 8192, 9},
    {"ShortRowTailJustBelowTheNarrowRange", 20, 5119, -8193, 18},
    {"ShortRowSecondHalfJustAboveTheNarrowRange", 16, 5119, 8192, 12},
};

// The scalar set is left out because it would only be compared with itself.
INSTANTIATE_TEST_SUITE_P(Edges, DeblurWeightRange,
                         ::testing::Combine(::testing::ValuesIn(VectorIsas()), ::testing::ValuesIn(kWeightRangeCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Isa, WeightRangeCase>>& info) {
                             return std::string(amplexa::enhance::IsaName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Pass counts: A and B after the call against single passes applied by hand.
class DeblurPasses : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        source_ = MakeFilled(23, 9, 0);
        testing_support::FillRandom(*source_, 99, -3000, 3000);
        map_ = std::make_unique<CMonoImage>(23, 9);
        testing_support::FillRandom(*map_, 98, 0, 5119);
    }
    // results[i] = the frame after i single passes.
    std::vector<std::unique_ptr<PIXEL_YC_IMAGE_INFO>> SinglePasses(int count) {
        // Ends up with count + 1 frames, the untouched source first, so the index equals the
        // number of passes applied.
        std::vector<std::unique_ptr<PIXEL_YC_IMAGE_INFO>> results;
        results.push_back(CopyOf(*source_));
        for (int i = 0; i < count; ++i) {
            // The pass works on a copy, so the frame already stored cannot change under it.
            auto input = CopyOf(*results.back());
            auto output = MakeFilled(23, 9, 0);
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // cannot be used in a function that returns one.
            EXPECT_TRUE(Deblur(*output, *input, *map_, 1));
            results.push_back(std::move(output));
        }
        return results;
    }
    std::unique_ptr<PIXEL_YC_IMAGE_INFO> source_;
    std::unique_ptr<CMonoImage> map_;
};

// A count of zero or less runs no pass, yet A must still receive the source frame in place of its
// 1234 fill.
TEST_P(DeblurPasses, ResultInAAndTheDocumentedContentInB) {
    const int passes = GetParam();
    const auto steps = SinglePasses(passes > 0 ? passes : 0);
    auto b = CopyOf(*source_);
    auto a = MakeFilled(23, 9, 1234);
    ASSERT_TRUE(Deblur(*a, *b, *map_, passes));
    const PIXEL_YC_IMAGE_INFO& result = *steps[passes > 0 ? passes : 0];
    EXPECT_EQ(DescribeDifference(result, *a), "");
    const PIXEL_YC_IMAGE_INFO* inB = nullptr;
    if (passes <= 1) {
        inB = steps[0].get();  // unchanged
    } else if (passes % 2 == 0) {
        inB = &result;  // the result too
    } else {
        // After 3 passes A holds steps[3] and B holds steps[2]; after 4, both hold steps[4].
        inB = steps[passes - 1].get();  // the pass before last
    }
    EXPECT_EQ(DescribeDifference(*inB, *b), "");
    if (passes >= 1) {
        EXPECT_NE(DescribeDifference(*steps[0], *a), "");  // the passes did something
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, DeblurPasses, ::testing::Values(-1, 0, 1, 2, 3, 4, 7));

// A flat frame has a spread of 0, under the threshold, so even the term added at zero distance
// must stay out.
TEST(Deblur, UniformFrameIsUnchanged) {
    for (Isa isa : AllIsas()) {
        auto b = MakeFilled(17, 5, -1200);
        auto a = MakeFilled(17, 5, 0);
        auto map = MakeMap(17, 5, 5119);
        ASSERT_TRUE(DeblurWith(isa, *a, *b, *map, 3));
        EXPECT_EQ(DescribeDifference(*b, *a), "");
    }
}

// B is one row short and the map one column short, so each dimension is tested once. A refused
// call must return false and leave the sampled pixels of both frames alone.
TEST(Deblur, RejectsABOrMapSmallerThanA) {
    auto a = MakeFilled(10, 10, 1);
    auto smallB = MakeFilled(10, 9, 2);
    auto b = MakeFilled(10, 10, 2);
    auto map = MakeMap(10, 10, 4096);
    auto smallMap = MakeMap(9, 10, 4096);
    EXPECT_FALSE(Deblur(*a, *smallB, *map, 1));
    EXPECT_FALSE(Deblur(*a, *b, *smallMap, 2));
    EXPECT_EQ(At(*a, 3, 3), 1);
    EXPECT_EQ(At(*b, 3, 3), 2);
}

// Two passes are needed here, since a single pass leaves B unwritten. The pass may write B in
// columns 0 to 8, the width of A, but columns 9 to 12 and the width of B itself must survive.
TEST(Deblur, WiderBKeepsItsPixelsBeyondTheProcessedArea) {
    for (Isa isa : AllIsas()) {
        auto b = MakeImage(13, 4, [](int x, int, int) { return x >= 9 ? 7777 : (x % 3) * 900; });
        auto a = MakeFilled(9, 4, 0);
        auto map = MakeMap(13, 4, 4096);
        ASSERT_TRUE(DeblurWith(isa, *a, *b, *map, 2));
        EXPECT_EQ(b->w, 13);
        for (int y = 0; y < 4; ++y)
            for (int x = 9; x < 13; ++x) ASSERT_EQ(At(*b, x, y), 7777) << amplexa::enhance::IsaName(isa);
    }
}

}  // namespace
}  // namespace enhance_test
