/*
 * Tests the blend that mixes an edge image into a flat image, sample by sample, with a weight
 * taken from the edge map. A table of hand-computed cases checks the weights and the rounding for
 * each variant. Random images then check that equal inputs come back unchanged and that the
 * variants agree with the scalar kernels. A last test checks which pixels are written. The flat
 * image is both input and output, so the tests keep a copy or build a second one wherever they
 * need the old pixels.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/kernel_blend.h"
#include "image/kernel_blend_rows.h"
#include "support/standin_host.h"
#include "support/test_images.h"

namespace {

using amplexa::BlendRowKernels;
using testing_support::DescribeDifference;

std::vector<const BlendRowKernels*> AllVariants() {
    std::vector<const BlendRowKernels*> variants;
    for (const BlendRowKernels* const* k = amplexa::AvailableBlendRowKernels(); *k; ++k) variants.push_back(*k);
    return variants;
}

// The flat-kernel result as the pipeline holds it: a view over a host buffer
// with just the 8 spare pixels and rows a view promises.
struct HostFlatImage {
    // The view holds a pointer into buffer, so both have to live equally long, which keeping them
    // in one struct ensures.
    HostFlatImage(int w, int h, standin::GuardPlacement placement) : buffer(w + 8, h + 8, placement) {
        view.MakeView(buffer.pixels(), w, h, buffer.max_w(), buffer.max_h());
    }
    // Fills the spare pixels and rows too. The same seed and size give the same contents, which
    // lets a test build two equal inputs.
    void FillAll(std::uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> sample(-32768, 32767);
        auto* s = reinterpret_cast<std::int16_t*>(buffer.pixels());
        for (int i = 0; i < 3 * buffer.max_w() * buffer.max_h(); ++i) s[i] = static_cast<std::int16_t>(sample(rng));
    }
    standin::GuardedFrame buffer;
    PIXEL_YC_IMAGE_INFO view;
};

void FillMap(CMonoImage& map, int value) {
    auto* s = static_cast<std::int16_t*>(map.block);
    for (int i = 0; i < map.blockSize / 2; ++i) s[i] = static_cast<std::int16_t>(value);
}

void FillImage(PIXEL_YC_IMAGE_INFO& image, PIXEL_YC value) {
    // Runs to the pitch and not to w, so the spare pixels a whole group reads at the end of a row
    // hold the value as well.
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.pitch; ++x) image.Row(y)[x] = value;
}

// --- the weights, for every variant ---------------------------------------------

struct WeightCase {
    int map;
    short edge, flat;
    short expected;
};

class BlendWeights : public ::testing::TestWithParam<std::tuple<const BlendRowKernels*, WeightCase>> {};

TEST_P(BlendWeights, MixesEachSampleByItsPixelsMapValue) {
    const BlendRowKernels& kernels = *std::get<0>(GetParam());
    const WeightCase c = std::get<1>(GetParam());
    // Only the last pixel of each row carries the map value, so a sample that
    // met a neighbour's weights would keep the flat value.
    for (int w : {1, 8, 13}) {
        const int h = 3;
        CMonoImage map(w, h);
        FillMap(map, 0);
        for (int y = 0; y < h; ++y) map.Row(y)[w - 1] = static_cast<std::int16_t>(c.map);
        PIXEL_YC_IMAGE_INFO edge;
        ASSERT_TRUE(edge.Allocate(w, h));
        FillImage(edge, PIXEL_YC{c.edge, c.edge, c.edge});
        HostFlatImage flat(w, h, standin::GuardPlacement::FlushEnd);
        FillImage(flat.view, PIXEL_YC{c.flat, c.flat, c.flat});
        BlendKernels((w + 7) / 8, map, edge, h, flat.view, kernels);

        for (int y = 0; y < h; ++y) {
            const PIXEL_YC& blended = flat.view.Row(y)[w - 1];
            EXPECT_EQ(blended.y, c.expected) << "map " << c.map << " width " << w;
            EXPECT_EQ(blended.cb, c.expected) << "map " << c.map << " width " << w;
            EXPECT_EQ(blended.cr, c.expected) << "map " << c.map << " width " << w;
            // With width 1 the first pixel is the marked one, so there is no other pixel to check.
            if (w > 1) { EXPECT_EQ(flat.view.Row(y)[0].y, c.flat) << "map 0 keeps the flat pixel"; }
        }
    }
}

// The result is (E * wE + F * wF) >> 12 with wF = 4096 - wE and wE capped at 4096. Map 1024 gives
// 1000 * 1024 >> 12 = 250. Values up to 256 count as no edge at all: weighted, map 256 would give
// (256000 + 26880) >> 12 = 69 instead of the flat 7.
const WeightCase kWeightCases[] = {
    {0, 1000, 7, 7},          // no edge: the flat pixel
    {-300, 1000, 7, 7},       // below 0 as well
    {256, 1000, 7, 7},        // up to 256 the flat pixel unchanged
    {257, 4096, 0, 257},      // wE 257, wF 3839
    {257, 0, 4096, 3839},
    {1024, 1000, 0, 250},
    {2048, -1, 0, -1},        // the shift rounds towards minus infinity
    {2048, 3, 0, 1},          // floor((E + F) / 2)
    {2048, 32767, -32768, -1},
    {4096, 123, -77, 123},    // full edge weight: the edge pixel
    {5119, 123, -77, 123},    // the smoothed maximum too
    {32767, -32768, 32767, -32768},
};

std::string WeightCaseName(const ::testing::TestParamInfo<std::tuple<const BlendRowKernels*, WeightCase>>& info) {
    // The kernels are the first factor of the product and the cases the second, which varies
    // fastest. The remainder is therefore the position in kWeightCases, counted from 0, and
    // inserting a case renumbers those after it.
    return std::string(std::get<0>(info.param)->name) + "_case" + std::to_string(info.index % std::size(kWeightCases));
}

INSTANTIATE_TEST_SUITE_P(Variants, BlendWeights,
                         ::testing::Combine(::testing::ValuesIn(AllVariants()), ::testing::ValuesIn(kWeightCases)),
                         WeightCaseName);

// --- random images: equal inputs, the reference, the written area ------------------

struct BlendCase {
    int w, h;
    standin::GuardPlacement placement;
};

class BlendImages : public ::testing::TestWithParam<std::tuple<const BlendRowKernels*, BlendCase>> {
protected:
    const BlendRowKernels& kernels() const { return *std::get<0>(GetParam()); }
    int w() const { return std::get<1>(GetParam()).w; }
    int h() const { return std::get<1>(GetParam()).h; }
    standin::GuardPlacement placement() const { return std::get<1>(GetParam()).placement; }

    // A map over the whole int16 range, 0 ... 5119 included often.
    std::unique_ptr<CMonoImage> RandomMap(std::uint32_t seed) const {
        auto map = std::make_unique<CMonoImage>(w(), h());
        FillMap(*map, 0);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> pick(0, 3), any(-32768, 32767), weight(0, 5119);
        for (int y = 0; y < h(); ++y)
            for (int x = 0; x < map->pitch - 8; ++x) {
                const int kind = pick(rng);
                // One value in four comes from the whole range, one in four lies from 255 to 258
                // around the threshold, and the rest are from 0 to 5119.
                map->Row(y)[x] = static_cast<std::int16_t>(kind == 0 ? any(rng) : kind == 1 ? 256 + pick(rng) - 1
                                                                                            : weight(rng));
            }
        return map;
    }
    // The edge-kernel result as the pipeline holds it: an owned image at least as
    // large as the output.
    std::unique_ptr<PIXEL_YC_IMAGE_INFO> RandomEdgeImage(std::uint32_t seed) const {
        auto edge = std::make_unique<PIXEL_YC_IMAGE_INFO>();
        // The extra 5 columns and 3 rows mean a blend must step through each image by that image's
        // own pitch. EXPECT is used because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(edge->Allocate(w() + 5, h() + 3));
        testing_support::FillBlock(*edge, 0);
        testing_support::FillRandom(*edge, seed);
        return edge;
    }
};

// With E equal to F the weights add up to 4096, so the shift gives the sample back exactly
// whatever the map holds. For sample 7 and map 300: 300 * 7 + 3796 * 7 = 28672, and 28672 >> 12 =
// 7. An error in either weight shows up without a second implementation.
TEST_P(BlendImages, EqualImagesGiveThemselvesBack) {
    auto map = RandomMap(w() + 3 * h());
    HostFlatImage flat(w(), h(), placement());
    flat.FillAll(w() * 5 + h());
    PIXEL_YC_IMAGE_INFO original, edge;
    ASSERT_TRUE(original.Allocate(w(), h()));
    ASSERT_TRUE(edge.Allocate(w(), h()));
    // Both copies have to be taken before the blend overwrites the view.
    flat.view.CopyTo(original, false);
    flat.view.CopyTo(edge, false);
    BlendKernels((w() + 7) / 8, *map, edge, h(), flat.view, kernels());
    EXPECT_EQ(DescribeDifference(original, flat.view), "");
}

TEST_P(BlendImages, MatchesTheScalarReference) {
    auto map = RandomMap(w() * 11 + h());
    auto edge = RandomEdgeImage(w() * 13 + h());
    HostFlatImage expected(w(), h(), placement()), actual(w(), h(), placement());
    // Each call needs its own flat image, filled from the same seed. A shared one would hand the
    // second call pixels that are already blended.
    expected.FillAll(w() + h());
    actual.FillAll(w() + h());
    BlendKernels((w() + 7) / 8, *map, *edge, h(), expected.view, amplexa::kScalarBlendRowKernels);
    BlendKernels((w() + 7) / 8, *map, *edge, h(), actual.view, kernels());
    EXPECT_EQ(DescribeDifference(expected.view, actual.view), "");
}

TEST_P(BlendImages, WritesWholeGroupsOfItsRowsOnlyAndStaysInTheImages) {
    CMonoImage map(w(), h());
    // 4096 is full edge weight, so each written pixel becomes the edge pixel. Its three samples
    // differ, which would reveal swapped channels.
    FillMap(map, 4096);
    PIXEL_YC_IMAGE_INFO edge;
    ASSERT_TRUE(edge.Allocate(w(), h()));
    FillImage(edge, PIXEL_YC{1, 2, 3});
    HostFlatImage flat(w(), h(), placement());
    const PIXEL_YC untouched{-5, -6, -7};
    for (int y = 0; y < flat.buffer.max_h(); ++y)
        for (int x = 0; x < flat.buffer.max_w(); ++x) flat.buffer.Row(y)[x] = untouched;
    // Far more groups and rows than the images hold: cut to the images, so the
    // guard pages stay untouched.
    BlendKernels(1 << 20, map, edge, 1 << 20, flat.view, kernels());
    // For w = 9 this is 16 in a buffer 17 pixels wide. The 8 spare pixels leave at least one
    // column past the last group, so writing too far is visible.
    const int written = (w() + 7) / 8 * 8;
    for (int y = 0; y < flat.buffer.max_h(); ++y) {
        for (int x = 0; x < flat.buffer.max_w(); ++x) {
            const PIXEL_YC& p = flat.buffer.Row(y)[x];
            // Pixels from w up to written may be changed or not, so they are not checked.
            const bool inside = y < h() && x < written;
            if (inside && x < w()) { ASSERT_TRUE(p.y == 1 && p.cb == 2 && p.cr == 3) << x << ", " << y; }
            if (!inside) { ASSERT_TRUE(p.y == -5 && p.cb == -6 && p.cr == -7) << x << ", " << y; }
        }
    }
}

std::vector<BlendCase> BlendCases() {
    std::vector<BlendCase> cases;
    // Widths such as 9, 17, 33 and 1921 leave a single pixel in the last group, while 7, 15, 31
    // and 255 leave one place free.
    for (int w : {1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 33, 255, 1921})
        for (auto placement : {standin::GuardPlacement::FlushEnd, standin::GuardPlacement::FlushStart})
            cases.push_back({w, w > 1000 ? 9 : 5, placement});
    return cases;
}

std::string BlendCaseName(const ::testing::TestParamInfo<std::tuple<const BlendRowKernels*, BlendCase>>& info) {
    const BlendCase c = std::get<1>(info.param);
    return std::string(std::get<0>(info.param)->name) + "_" + std::to_string(c.w) + "x" + std::to_string(c.h) +
           (c.placement == standin::GuardPlacement::FlushEnd ? "_flushEnd" : "_flushStart");
}

INSTANTIATE_TEST_SUITE_P(Variants, BlendImages,
                         ::testing::Combine(::testing::ValuesIn(AllVariants()), ::testing::ValuesIn(BlendCases())),
                         BlendCaseName);

}  // namespace
