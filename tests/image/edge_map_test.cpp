/*
 * Tests the steps that turn a frame into an edge map: luma extraction, edge measure, erosion and
 * smoothing. Small planes with results worked out by hand check the measure for each kernel
 * variant, the scalar one included. Extraction is checked on frames between guard pages, both for
 * its values and for the area it writes. The vector variants are then compared with the scalar
 * kernels, step by step and as a whole chain. Whoever calls the measure has to fill the plane
 * first and reflect its border next, because the measure reads the ring around the plane.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/edge_kernels.h"
#include "image/edge_map.h"
#include "support/standin_host.h"
#include "support/test_images.h"

namespace {

using amplexa::EdgeKernels;
using testing_support::DescribeDifference;

// The table ends with a null pointer. The scalar kernels are part of the list, so the worked
// examples check the reference itself as well.
std::vector<const EdgeKernels*> AllVariants() {
    std::vector<const EdgeKernels*> variants;
    for (const EdgeKernels* const* k = amplexa::AvailableEdgeKernels(); *k; ++k) variants.push_back(*k);
    return variants;
}

std::vector<const EdgeKernels*> VectorVariants() {
    std::vector<const EdgeKernels*> variants = AllVariants();
    // Relies on the scalar kernels being the first entry of the table. With another order, a
    // vector variant would go untested here and the scalar kernels would be compared with
    // themselves.
    variants.erase(variants.begin());  // the scalar reference
    return variants;
}

std::string VariantName(const ::testing::TestParamInfo<const EdgeKernels*>& info) { return info.param->name; }

// Spare elements and ring hold a fixed pattern rather than whatever the
// allocator left, so every run reads the same values.
void FillBlock(CMonoImage& plane, std::int16_t value) {
    auto* s = static_cast<std::int16_t*>(plane.block);
    // blockSize counts bytes, so half of it is the number of 16-bit elements. The block covers the
    // ring and the spare elements as well as the plane.
    for (int i = 0; i < plane.blockSize / 2; ++i) s[i] = value;
}

// --- worked examples of the edge measure, for every variant -------------------

class EdgeMeasure : public ::testing::TestWithParam<const EdgeKernels*> {
protected:
    // The edge map of a luma plane whose element (x, y) is luma(x, y).
    template <typename Luma>
    void Measure(int w, int h, Luma luma) {
        source_ = std::make_unique<CMonoImage>(w, h);
        map_ = std::make_unique<CMonoImage>(w, h);
        FillBlock(*source_, -1);
        // No expected edge value is negative, so an element the measure fails to write stands out
        // as -1.
        FillBlock(*map_, -1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) source_->Row(y)[x] = static_cast<std::int16_t>(luma(x, y));
        // Has to come after the fill, as it copies plane values into the ring, and before the
        // measure. Without it the outer rows and columns would be measured against the -1 of the
        // ring.
        source_->ReflectBorder();
        MeasureEdges(*source_, *map_, h, w, *GetParam());
    }
    int Edge(int x, int y) const { return map_->Row(y)[x]; }

    std::unique_ptr<CMonoImage> source_, map_;
};

// In a flat neighbourhood the distances are 0 and the mean equals the pixel, so the measure is 0.
// That needs an exact sum: 9 * 3640 = 32760 still fits in 16 bits, while 9 * 3641 = 32769 would be
// cut to 32767 and shift the mean.
TEST_P(EdgeMeasure, ConstantPlaneHasNoEdges) {
    // Up to 3640 the nine-element sum does not saturate (nominal luma is 0 .. 1024).
    for (int value : {0, 1, 1024, 3640, -3640}) {
        Measure(13, 5, [&](int, int) { return value; });
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(Edge(x, y), 0) << value << " at " << x << ", " << y;
    }
}

struct StepCase {
    int bright;
    int darkSide, brightSide;  // edge values of the columns beside the step
};

// The measure is d = SAD - DEV, where SAD sums the distances to the eight neighbours and DEV is
// the pixel's distance from the mean of all nine. On the dark side of a step to 40, three
// neighbours are bright: SAD 120, mean 120 / 9 = 13, d = 107.
TEST_P(EdgeMeasure, VerticalStep) {
    // 0 to 400 on the dark side: SAD 1200, SUM 1200, MEAN 133, d 1067; on the
    // bright side SUM 2400, MEAN 266, DEV 134, d 1066. 0 to 40: d 107 and 106,
    // 8d 856 and 848, both quantised to 768.
    for (const StepCase c : {StepCase{400, 4096, 4096}, StepCase{40, 768, 768}}) {
        // The step lies between columns 7 and 8, the last element of one group of eight and the
        // first of the next, so a kernel has to read its neighbours across the group boundary to
        // get both columns right.
        Measure(16, 6, [&](int x, int) { return x < 8 ? 0 : c.bright; });
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Columns further from the step see only one level and stay 0. So do columns 0 and
                // 15, whose reflected neighbours have their own level.
                const int expected = x == 7 ? c.darkSide : x == 8 ? c.brightSide : 0;
                ASSERT_EQ(Edge(x, y), expected) << "step to " << c.bright << " at " << x << ", " << y;
            }
        }
    }
}

// The spot has eight neighbours at distance 1024, so SAD is 8192, and DEV is 1024 - 113 = 911. A
// neighbour sees the spot once: SAD 1024, DEV 113, d = 911. Eight times either d is above 4096, so
// all nine pixels get the top value.
TEST_P(EdgeMeasure, BrightSpotMarksItselfAndItsNeighbours) {
    // At the spot SAD 8192, MEAN 113, d 7281; each neighbour d = 1024 - 113.
    Measure(9, 9, [](int x, int y) { return x == 4 && y == 4 ? 1024 : 0; });
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            const bool nearSpot = x >= 3 && x <= 5 && y >= 3 && y <= 5;
            ASSERT_EQ(Edge(x, y), nearSpot ? 4096 : 0) << x << ", " << y;
        }
    }
}

TEST_P(EdgeMeasure, SaturatedDistancesStayPositive) {
    // Luma never comes near the int16 limits, but a plane may: distances of
    // 65535 saturate to 32767 rather than wrapping negative.
    Measure(9, 3, [](int x, int) { return x % 2 ? 32767 : -32768; });
    // Only the sign is checked, because a distance that wrapped would show up as a negative
    // measure.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_GE(Edge(x, y), 0) << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(Variants, EdgeMeasure, ::testing::ValuesIn(AllVariants()), VariantName);

// --- luma extraction from host buffers --------------------------------------------

struct LumaCase {
    int w, h;
    standin::GuardPlacement placement;
};

class LumaExtraction : public ::testing::TestWithParam<std::tuple<const EdgeKernels*, LumaCase>> {};

// The expected value is the sample shifted right by two with its sign kept. Random samples cover
// the general case, and row 0 holds the two values where a wrong shift is easiest to see.
TEST_P(LumaExtraction, TakesYShiftedRightFromATightHostView) {
    const EdgeKernels& kernels = *std::get<0>(GetParam());
    const LumaCase c = std::get<1>(GetParam());
    // Exactly the 8 spare pixels and rows a view promises; the buffer's start is
    // rarely 16-byte aligned.
    standin::GuardedFrame buffer(c.w + 8, c.h + 8, c.placement);
    ASSERT_TRUE(buffer.ok());
    std::mt19937 rng(c.w * 1000 + c.h);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    auto* all = reinterpret_cast<std::int16_t*>(buffer.pixels());
    for (int i = 0; i < 3 * buffer.max_w() * buffer.max_h(); ++i) all[i] = static_cast<std::int16_t>(sample(rng));
    // Even columns hold -1 and odd ones -32768. A logical shift would turn -1 into 16383 and a
    // division by 4 would turn it into 0, whereas the arithmetic shift keeps -1.
    for (int x = 0; x < c.w; ++x) buffer.Row(0)[x].y = static_cast<short>(x % 2 ? -32768 : -1);

    PIXEL_YC_IMAGE_INFO view;
    view.MakeView(buffer.pixels(), c.w, c.h, buffer.max_w(), buffer.max_h());
    CMonoImage luma(c.w, c.h);
    ExtractLuma(luma, c.h, c.w, view, kernels);
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            ASSERT_EQ(luma.Row(y)[x], buffer.Row(y)[x].y >> 2) << "element (" << x << ", " << y << ")";
        }
    }
    // Written as plain numbers because the loop above uses the test's own >> and would follow it
    // if that behaved differently on negative values.
    EXPECT_EQ(luma.Row(0)[0], -1);
    if (c.w > 1) { EXPECT_EQ(luma.Row(0)[1], -8192); }
}

TEST_P(LumaExtraction, CutsRowsAndWidthToTheImages) {
    const EdgeKernels& kernels = *std::get<0>(GetParam());
    const LumaCase c = std::get<1>(GetParam());
    standin::GuardedFrame buffer(c.w + 8, c.h + 8, c.placement);
    ASSERT_TRUE(buffer.ok());
    // A luma of 400 becomes 100 after the shift, which cannot be confused with the -7 that marks
    // elements not written.
    for (int y = 0; y < buffer.max_h(); ++y)
        for (int x = 0; x < buffer.max_w(); ++x) buffer.Row(y)[x] = PIXEL_YC{400, 1, 2};
    PIXEL_YC_IMAGE_INFO view;
    view.MakeView(buffer.pixels(), c.w, c.h, buffer.max_w(), buffer.max_h());
    CMonoImage luma(c.w, c.h);
    FillBlock(luma, -7);
    ExtractLuma(luma, 1 << 20, 1 << 20, view, kernels);  // would run far past the guard page
    // The scan takes in the ring, rows -1 and h and column -1, where extraction must leave the
    // marker in place.
    for (int y = -1; y <= c.h; ++y) {
        for (int x = -1; x < luma.pitch - 1; ++x) {
            // Extraction may write whole groups of eight. For w = 9 the elements 9 to 15 may
            // therefore hold anything and are not checked, while element 16 must still be -7.
            const bool inside = y >= 0 && y < c.h && x >= 0 && x < (c.w + 7) / 8 * 8;
            if (inside && x < c.w) { ASSERT_EQ(luma.Row(y)[x], 100) << x << ", " << y; }
            if (!inside) { ASSERT_EQ(luma.Row(y)[x], -7) << x << ", " << y; }
        }
    }
}

std::vector<LumaCase> LumaCases() {
    std::vector<LumaCase> cases;
    // The widths lie on and next to multiples of 8 and 16, where the handling of the last group
    // changes.
    for (int w : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 103, 1920})
        for (auto placement : {standin::GuardPlacement::FlushEnd, standin::GuardPlacement::FlushStart})
            cases.push_back({w, w == 1920 ? 7 : 5, placement});
    return cases;
}

std::string LumaCaseName(const ::testing::TestParamInfo<std::tuple<const EdgeKernels*, LumaCase>>& info) {
    const LumaCase c = std::get<1>(info.param);
    return std::string(std::get<0>(info.param)->name) + "_" + std::to_string(c.w) + "x" + std::to_string(c.h) +
           (c.placement == standin::GuardPlacement::FlushEnd ? "_flushEnd" : "_flushStart");
}

INSTANTIATE_TEST_SUITE_P(Variants, LumaExtraction,
                         ::testing::Combine(::testing::ValuesIn(AllVariants()), ::testing::ValuesIn(LumaCases())),
                         LumaCaseName);

// --- every vector variant against the scalar reference ----------------------------

struct ValueRange {
    // Becomes the end of the test name, so it may hold only letters, digits and underscores.
    const char* name;
    int lo, hi;
};

struct PlaneCase {
    int w, h;
};

class EdgeVariantMatchesReference
    : public ::testing::TestWithParam<std::tuple<const EdgeKernels*, PlaneCase, ValueRange>> {
protected:
    const EdgeKernels& variant() const { return *std::get<0>(GetParam()); }
    int w() const { return std::get<1>(GetParam()).w; }
    int h() const { return std::get<1>(GetParam()).h; }
    ValueRange range() const { return std::get<2>(GetParam()); }

    // A random plane; the ring and spare elements hold a fixed pattern.
    std::unique_ptr<CMonoImage> RandomPlane(std::uint32_t seed) const {
        auto plane = std::make_unique<CMonoImage>(w(), h());
        // Has to run before FillRandom, which would otherwise be overwritten.
        FillBlock(*plane, 12345);
        testing_support::FillRandom(*plane, seed, range().lo, range().hi);
        return plane;
    }
    // Copies the whole block, ring and spare elements included. Erosion and smoothing work in
    // place, so each variant needs its own plane, and both have to start from the same elements
    // everywhere. The source must have been made with the same w() and h(), as the loop runs over
    // its block size.
    std::unique_ptr<CMonoImage> CopyOf(const CMonoImage& source) const {
        auto plane = std::make_unique<CMonoImage>(w(), h());
        for (int i = 0; i < source.blockSize / 2; ++i)
            static_cast<std::int16_t*>(plane->block)[i] = static_cast<const std::int16_t*>(source.block)[i];
        return plane;
    }
};

TEST_P(EdgeVariantMatchesReference, MeasureEdges) {
    auto source = RandomPlane(w() * 7919 + h());
    // One reflected source serves both calls, so any difference comes from the kernels and not
    // from the border.
    source->ReflectBorder();
    CMonoImage expected(w(), h()), actual(w(), h());
    MeasureEdges(*source, expected, h(), w(), amplexa::kScalarEdgeKernels);
    MeasureEdges(*source, actual, h(), w(), variant());
    EXPECT_EQ(DescribeDifference(expected, actual, h(), w()), "");
}

TEST_P(EdgeVariantMatchesReference, Erode3x3) {
    auto expected = RandomPlane(w() * 31 + h());
    auto actual = CopyOf(*expected);
    ASSERT_TRUE(expected->Erode3x3(amplexa::kScalarEdgeKernels));
    ASSERT_TRUE(actual->Erode3x3(variant()));
    EXPECT_EQ(DescribeDifference(*expected, *actual, h(), w()), "");
}

TEST_P(EdgeVariantMatchesReference, Smooth3x3) {
    auto expected = RandomPlane(w() * 131 + h());
    auto actual = CopyOf(*expected);
    ASSERT_TRUE(expected->Smooth3x3(amplexa::kScalarEdgeKernels));
    ASSERT_TRUE(actual->Smooth3x3(variant()));
    EXPECT_EQ(DescribeDifference(*expected, *actual, h(), w()), "");
}

// The kernels for narrow values against the general reference over their
// whole domain: random values, and the extremes side by side (the largest
// differences and sums the domain allows).
TEST_P(EdgeVariantMatchesReference, NarrowRowsOverTheirDomain) {
    struct Domain {
        const char* name;
        int lo, hi;
        bool luma;  // else eroded edge measures
    };
    // -8192 to 8191 is what a 16-bit sample can become after the shift by two, and 4096 is the
    // highest value of the measure. These limits replace range() in this test.
    const Domain domains[] = {{"luma", -8192, 8191, true}, {"eroded measure", 0, 4096, false}};
    for (const Domain& domain : domains) {
        // Pattern 0 keeps the random values. Pattern 1 is a checkerboard, so each direct neighbour
        // is the opposite extreme. Pattern 2 puts one low column before two high ones.
        for (int pattern = 0; pattern < 3; ++pattern) {
            CMonoImage plane(w(), h());
            FillBlock(plane, 0);
            // For luma the two extremes lie 16383 apart, so three such distances already add up to
            // 49149, more than a signed 16-bit lane holds.
            testing_support::FillRandom(plane, w() * 13 + h() + pattern, domain.lo, domain.hi);
            for (int y = 0; y < h(); ++y) {
                for (int x = 0; x < w(); ++x) {
                    if (pattern == 1) plane.Row(y)[x] = static_cast<std::int16_t>((x + y) % 2 ? domain.hi : domain.lo);
                    if (pattern == 2) plane.Row(y)[x] = static_cast<std::int16_t>(x % 3 ? domain.hi : domain.lo);
                }
            }
            plane.ReflectBorder();
            CMonoImage expected(w(), h()), actual(w(), h());
            const int groups = (w() + 7) / 8;
            for (int y = 0; y < h(); ++y) {
                // The row kernels take their neighbour rows as pointers, so the test mirrors them
                // itself: row 0 uses row 1 as the one above, and the last row uses row h - 2 as
                // the one below. A plane of one row is its own neighbour on both sides.
                const std::int16_t* above = plane.Row(y == 0 ? (h() > 1 ? 1 : 0) : y - 1);
                const std::int16_t* below = plane.Row(y == h() - 1 ? (h() > 1 ? h() - 2 : 0) : y + 1);
                if (domain.luma) {
                    amplexa::kScalarEdgeKernels.measureEdgesRow(above, plane.Row(y), below, expected.Row(y), groups);
                    variant().measureLumaRow(above, plane.Row(y), below, actual.Row(y), groups);
                } else {
                    // Smoothing a row needs only the row above and the row itself, so below is not
                    // passed here. Output goes to a separate plane, which leaves the input rows
                    // intact for the next row.
                    amplexa::kScalarEdgeKernels.smoothRow(above, plane.Row(y), expected.Row(y), groups);
                    variant().smoothMeasureRow(above, plane.Row(y), actual.Row(y), groups);
                }
            }
            EXPECT_EQ(DescribeDifference(expected, actual, h(), w()), "") << domain.name << ", pattern " << pattern;
        }
    }
}

TEST_P(EdgeVariantMatchesReference, WholeMapChain) {
    // Luma of a random frame through the measure, erosion and smoothing.
    PIXEL_YC_IMAGE_INFO frame;
    ASSERT_TRUE(frame.Allocate(w(), h()));
    testing_support::FillBlock(frame, 0);
    testing_support::FillRandom(frame, w() + 17 * h(), range().lo, range().hi);
    std::unique_ptr<CMonoImage> maps[2];
    // Index 0 is the reference and index 1 the variant. Each runs the whole chain with its own
    // kernels, so a difference in an early step carries through to the final map.
    const EdgeKernels* tables[2] = {&amplexa::kScalarEdgeKernels, &variant()};
    for (int i = 0; i < 2; ++i) {
        CMonoImage luma(w(), h());
        maps[i] = std::make_unique<CMonoImage>(w(), h());
        ExtractLuma(luma, h(), w(), frame, *tables[i]);
        luma.ReflectBorder();
        MeasureEdges(luma, *maps[i], h(), w(), *tables[i]);
        ASSERT_TRUE(maps[i]->Erode3x3(*tables[i]));
        ASSERT_TRUE(maps[i]->Smooth3x3(*tables[i]));
    }
    EXPECT_EQ(DescribeDifference(*maps[0], *maps[1], h(), w()), "");
    // The upper limit is above 4096 because smoothing can raise a value past the highest measure.
    // The blend gives such values full edge weight.
    for (int y = 0; y < h(); ++y)
        for (int x = 0; x < w(); ++x) ASSERT_TRUE(maps[1]->Row(y)[x] >= 0 && maps[1]->Row(y)[x] <= 5119);
}

std::string ReferenceCaseName(
    const ::testing::TestParamInfo<std::tuple<const EdgeKernels*, PlaneCase, ValueRange>>& info) {
    const PlaneCase c = std::get<1>(info.param);
    return std::string(std::get<0>(info.param)->name) + "_" + std::to_string(c.w) + "x" + std::to_string(c.h) + "_" +
           std::get<2>(info.param).name;
}

// Twelve sizes and three ranges give 36 cases per vector variant for each test of the fixture. The
// sizes include planes of one row or one column, where the border has no second line to mirror.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EdgeVariantMatchesReference,
    ::testing::Combine(::testing::ValuesIn(VectorVariants()),
                       ::testing::Values(PlaneCase{1, 1}, PlaneCase{2, 2}, PlaneCase{7, 3}, PlaneCase{8, 8},
                                         PlaneCase{9, 5}, PlaneCase{1, 9}, PlaneCase{16, 2}, PlaneCase{17, 1},
                                         PlaneCase{24, 3}, PlaneCase{33, 17}, PlaneCase{255, 31},
                                         PlaneCase{1923, 37}),
                       ::testing::Values(ValueRange{"full", -32768, 32767}, ValueRange{"luma", -8192, 8191},
                                         ValueRange{"gentle", 0, 120})),
    ReferenceCaseName);

}  // namespace
