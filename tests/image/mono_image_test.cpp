/*
 * Checks the memory layout, the mirrored border and the 3 x 3 passes of an int16 plane that keeps
 * a ring one element wide around its rectangle. Geometry tests fix the arithmetic of pitch, block
 * size and alignment, and what a refused size leaves behind. The border test compares the ring
 * with a separate index function, and the pass tests run once for each kernel table in a
 * null-terminated list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "image/edge_kernels.h"
#include "image/mono_image.h"
#include "support/test_images.h"

namespace {

// pitch counts int16 elements, blockSize counts bytes. In these cases the pitch is the width plus
// 8, rounded up to a multiple of 8, and the block is height + 2 such rows plus 16 bytes: 100 gives
// 112, and 112 * 2 * 52 + 16 = 11664.
struct PlaneGeometryCase {
    int width, height;
    int pitch, blockSize;
};

class PlaneGeometry : public ::testing::TestWithParam<PlaneGeometryCase> {};

TEST_P(PlaneGeometry, FollowsTheRoundedPitch) {
    const PlaneGeometryCase c = GetParam();
    CMonoImage plane(c.width, c.height);
    ASSERT_NE(plane.pixels, nullptr);
    EXPECT_EQ(plane.width, c.width);
    EXPECT_EQ(plane.height, c.height);
    EXPECT_EQ(plane.pitch, c.pitch);
    EXPECT_EQ(plane.blockSize, c.blockSize);
    // One full row for the top of the ring, then 8 elements (16 bytes), so that Row(-1)[-1] still
    // lies inside the block and the row starts stay 16-byte aligned.
    EXPECT_EQ(plane.pixels - static_cast<std::int16_t*>(plane.block), c.pitch + 8);
    for (int y = -1; y <= c.height; ++y) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(plane.Row(y)) % 16, 0u) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlaneGeometry,
                         ::testing::Values(PlaneGeometryCase{100, 50, 112, 11664}, PlaneGeometryCase{1, 1, 16, 112},
                                           PlaneGeometryCase{8, 8, 16, 336}, PlaneGeometryCase{9, 3, 24, 256}));

TEST(PlaneConstruction, RefusesImpossibleSizesAndHoldsNothing) {
    // The last pair asks for 2^40 elements, more than a 32-bit int can count. The passes must
    // report false on a plane without a block.
    for (const auto& size : {std::pair<int, int>{-1, 4}, {4, -1}, {1 << 20, 1 << 20}}) {
        CMonoImage plane(size.first, size.second);
        EXPECT_EQ(plane.pixels, nullptr);
        EXPECT_EQ(plane.block, nullptr);
        EXPECT_EQ(plane.width, 0);
        EXPECT_EQ(plane.height, 0);
        EXPECT_FALSE(plane.Erode3x3());
        EXPECT_FALSE(plane.Smooth3x3());
    }
}

// Index of the element a ring cell mirrors along an axis of length n.
int Mirrored(int i, int n) {
    // The edge element is not repeated: with n = 3, both -1 and 3 give 1. With n = 1 there is no
    // neighbour, so both sides give 0.
    if (i < 0) return n >= 2 ? 1 : 0;
    if (i >= n) return n >= 2 ? n - 2 : 0;
    return i;
}

class PlaneReflectBorder : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(PlaneReflectBorder, MirrorsEveryRingCellCornersIncluded) {
    const int w = GetParam().first, h = GetParam().second;
    CMonoImage plane(w, h);
    ASSERT_NE(plane.pixels, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) plane.Row(y)[x] = static_cast<std::int16_t>(100 * y + x);
    plane.ReflectBorder();
    for (int y = -1; y <= h; ++y) {
        for (int x = -1; x <= w; ++x) {
            if (y >= 0 && y < h && x >= 0 && x < w) continue;
            EXPECT_EQ(plane.Row(y)[x], plane.Row(Mirrored(y, h))[Mirrored(x, w)])
                << "ring cell (" << x << ", " << y << ")";
        }
    }
    // The mirrored columns of rows 0 .. h - 1 are the last spare elements of the
    // rows before; the rectangle itself is untouched.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(plane.Row(y)[x], 100 * y + x);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlaneReflectBorder,
                         ::testing::Values(std::pair<int, int>{3, 3}, std::pair<int, int>{1, 1},
                                           std::pair<int, int>{1, 5}, std::pair<int, int>{5, 1},
                                           std::pair<int, int>{2, 2}, std::pair<int, int>{8, 4},
                                           std::pair<int, int>{9, 7}));

// The 3 x 3 passes, run with every table of row kernels the processor offers.
class PlanePasses : public ::testing::TestWithParam<const amplexa::EdgeKernels*> {
protected:
    const amplexa::EdgeKernels& kernels() const { return *GetParam(); }

    static void Fill(CMonoImage& plane, std::int16_t value) {
        for (int y = 0; y < plane.height; ++y)
            for (int x = 0; x < plane.width; ++x) plane.Row(y)[x] = value;
    }
    static void ExpectEverywhere(const CMonoImage& plane, int value) {
        for (int y = 0; y < plane.height; ++y)
            for (int x = 0; x < plane.width; ++x)
                ASSERT_EQ(plane.Row(y)[x], value) << "element (" << x << ", " << y << ")";
    }
};

TEST_P(PlanePasses, ErodeRemovesAnIsolatedResponseAndItsNeighbours) {
    CMonoImage plane(11, 9);
    Fill(plane, 0);
    plane.Row(4)[5] = 4096;
    ASSERT_TRUE(plane.Erode3x3(kernels()));
    ExpectEverywhere(plane, 0);
}

TEST_P(PlanePasses, ErodeKeepsTheCoreOfAThreeWideBand) {
    CMonoImage plane(12, 6);
    Fill(plane, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 4; x < 7; ++x) plane.Row(y)[x] = 4096;
    ASSERT_TRUE(plane.Erode3x3(kernels()));
    // Only windows centred on x = 5 lie wholly in columns 4 to 6. Rows 0 and 5 keep their response
    // because the mirrored ring rows carry the same band; a ring of zeros would erase it.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(plane.Row(y)[x], x == 5 ? 4096 : 0) << x << ", " << y;
}

struct SmoothCase {
    std::int16_t value;
    int expected;
};

TEST_P(PlanePasses, SmoothOfAConstantMap) {
    // 4096: A = B = 16384, A (+) B saturates, (16384 + 32768 + 32767) >> 4.
    for (const SmoothCase c : {SmoothCase{4096, 5119}, SmoothCase{256, 320}, SmoothCase{0, 0}}) {
        // Widths on both sides of a multiple of 8 exercise partial steps at the row end. For 256
        // nothing saturates: (1024 + 2048 + 2048) >> 4 = 320.
        for (int w : {1, 7, 8, 9, 33}) {
            CMonoImage plane(w, 5);
            Fill(plane, c.value);
            ASSERT_TRUE(plane.Smooth3x3(kernels()));
            ExpectEverywhere(plane, c.expected);
        }
    }
}

TEST_P(PlanePasses, SmoothWeighsTheRowAboveAndTheOwnRowOnly) {
    // A single 16 at (4, 2) spreads 3 6 3 into its own row and 2 4 2 into the
    // row below; the row above gets nothing.
    CMonoImage plane(9, 6);
    Fill(plane, 0);
    plane.Row(2)[4] = 16;
    ASSERT_TRUE(plane.Smooth3x3(kernels()));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 9; ++x) {
            int expected = 0;
            // With A the 1 2 1 sum of the row above and B that of the own row, the result is (A +
            // 2B + (A (+) B)) >> 4. Here A is 0 and B is 16 32 16, so 3B >> 4 gives 3 6 3; one row
            // down only 2A is left.
            if (y == 2 && x >= 3 && x <= 5) expected = x == 4 ? 6 : 3;
            if (y == 3 && x >= 3 && x <= 5) expected = x == 4 ? 4 : 2;
            EXPECT_EQ(plane.Row(y)[x], expected) << x << ", " << y;
        }
    }
}

TEST_P(PlanePasses, HandOverTheResultBlock) {
    CMonoImage plane(20, 10);
    Fill(plane, 7);
    const int pitch = plane.pitch, blockSize = plane.blockSize;
    ASSERT_TRUE(plane.Erode3x3(kernels()));
    ASSERT_TRUE(plane.Smooth3x3(kernels()));
    // A pass that replaced block without moving pixels along with it would break this distance.
    EXPECT_EQ(plane.pixels - static_cast<std::int16_t*>(plane.block), pitch + 8);
    EXPECT_EQ(plane.pitch, pitch);
    EXPECT_EQ(plane.blockSize, blockSize);
    ExpectEverywhere(plane, (28 + 2 * 28 + 56) >> 4);
}

std::vector<const amplexa::EdgeKernels*> EdgeKernelVariants() {
    std::vector<const amplexa::EdgeKernels*> variants;
    for (const amplexa::EdgeKernels* const* k = amplexa::AvailableEdgeKernels(); *k; ++k) variants.push_back(*k);
    return variants;
}

// GoogleTest builds the test name from this, so the table names must be unique and free of spaces
// and punctuation.
std::string VariantName(const ::testing::TestParamInfo<const amplexa::EdgeKernels*>& info) {
    return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(Variants, PlanePasses, ::testing::ValuesIn(EdgeKernelVariants()), VariantName);

}  // namespace
