/*
 * Checks how an image of 6-byte pixels sizes its own block, wraps a foreign buffer as a view,
 * mirrors its border and copies itself. Owned images come from Allocate and hold mem, while views
 * come from MakeView and hold none, and CopyTo treats the two differently as destinations. The
 * ring test ties these together: it fills a frame through a view, copies it into an owned image
 * whose reflected border is the reference, and reads the same ring through CRingedRows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "image/yc_image.h"
#include "support/standin_host.h"
#include "support/test_images.h"

namespace {

// The three samples differ, so a copy that mixes up y, cb and cr shows: Px(7) is (7, 8, 9).
PIXEL_YC Px(int v) { return PIXEL_YC{static_cast<short>(v), static_cast<short>(v + 1), static_cast<short>(v + 2)}; }

bool Same(const PIXEL_YC& a, const PIXEL_YC& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

struct AllocateCase {
    int w, h;
    int pitch, max_h, mem_size;
};

class AllocateGeometry : public ::testing::TestWithParam<AllocateCase> {};

TEST_P(AllocateGeometry, FollowsTheRoundedCapacity) {
    const AllocateCase c = GetParam();
    PIXEL_YC_IMAGE_INFO image;
    ASSERT_TRUE(image.Allocate(c.w, c.h));
    EXPECT_EQ(image.w, c.w);
    EXPECT_EQ(image.h, c.h);
    EXPECT_EQ(image.pitch, c.pitch);
    EXPECT_EQ(image.max_w, c.pitch);
    EXPECT_EQ(image.max_h, c.max_h);
    EXPECT_EQ(image.mem_size, c.mem_size);
    // Row 0 starts four whole rows into the block, which leaves room for the mirrored row -1. With
    // a pitch of 112 that is 4 * 112 * 6 = 2688 bytes.
    EXPECT_EQ(reinterpret_cast<char*>(image.ycp) - static_cast<char*>(image.mem), 4 * c.pitch * 6);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.mem) % 16, 0u);
    // A pitch that is a multiple of 8 makes a row a multiple of 48 bytes, so rows stay on 16-byte
    // boundaries once mem is on one.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.Row(1)) % 16, 0u);
}

// The expected numbers fit adding 8 to each side and rounding up to a multiple of 8: 100 goes to
// 108 and then 112, 50 to 58 and then 64, and 112 * 64 * 6 is 43008 bytes. Width 8 gives exactly
// 16, and 9 moves on to 24.
INSTANTIATE_TEST_SUITE_P(Sizes, AllocateGeometry,
                         ::testing::Values(AllocateCase{100, 50, 112, 64, 43008}, AllocateCase{1, 1, 16, 16, 1536},
                                           AllocateCase{8, 8, 16, 16, 1536}, AllocateCase{9, 3, 24, 16, 2304}));

TEST(Allocate, RefusesImpossibleSizesAndHoldsNoBlock) {
    PIXEL_YC_IMAGE_INFO image;
    ASSERT_TRUE(image.Allocate(4, 4));
    // The image already owns a block here, so a refused size must also let go of the old one.
    EXPECT_FALSE(image.Allocate(-1, 4));
    EXPECT_EQ(image.mem, nullptr);
    EXPECT_EQ(image.ycp, nullptr);
    EXPECT_FALSE(image.Allocate(1 << 20, 1 << 20));  // more bytes than the size field holds
    EXPECT_EQ(image.mem, nullptr);
}

TEST(MakeView, ClampsToTheBufferLessEightSparePixels) {
    PIXEL_YC buffer[4];
    PIXEL_YC_IMAGE_INFO view;
    view.MakeView(buffer, 1280, 720, 1280, 720);
    EXPECT_EQ(view.w, 1272);
    EXPECT_EQ(view.h, 712);
    EXPECT_EQ(view.pitch, 1280);
    EXPECT_EQ(view.mem, nullptr);
    view.MakeView(buffer, 100, 50, 1280, 720);
    EXPECT_EQ(view.w, 100);
    EXPECT_EQ(view.h, 50);
}

TEST(ReflectBorder, MirrorsRowsColumnsAndCornersOfAThreeByThree) {
    PIXEL_YC_IMAGE_INFO image;
    ASSERT_TRUE(image.Allocate(3, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) image.Row(y)[x] = Px(100 * y + 10 * x);
    // The mirror does not repeat the edge pixel: on an axis of three, positions -1 and 3 both take
    // pixel 1, and all four corners take the centre.
    image.ReflectBorder();
    for (int x = 0; x < 3; ++x) {
        EXPECT_TRUE(Same(image.Row(-1)[x], image.Row(1)[x]));
        EXPECT_TRUE(Same(image.Row(3)[x], image.Row(1)[x]));
    }
    EXPECT_TRUE(Same(image.Row(0)[-1], image.Row(0)[1]));
    EXPECT_TRUE(Same(image.Row(2)[3], image.Row(2)[1]));
    EXPECT_TRUE(Same(image.Row(-1)[-1], image.Row(1)[1]));
    EXPECT_TRUE(Same(image.Row(3)[3], image.Row(1)[1]));
}

TEST(ReflectBorder, AnAxisOfOnePixelRepeatsIt) {
    PIXEL_YC_IMAGE_INFO image;
    ASSERT_TRUE(image.Allocate(1, 1));
    image.Row(0)[0] = Px(7);
    image.ReflectBorder();
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) EXPECT_TRUE(Same(image.Row(y)[x], Px(7))) << x << "," << y;
}

TEST(CopyTo, IntoAViewGivesTheViewTheCopiedSize) {
    PIXEL_YC_IMAGE_INFO source;
    ASSERT_TRUE(source.Allocate(200, 100));
    testing_support::FillRandom(source, 1);
    std::vector<PIXEL_YC> buffer(160 * 90, Px(-5));
    PIXEL_YC_IMAGE_INFO view;
    view.MakeView(buffer.data(), 10, 10, 160, 90);
    // The view asks for 10 x 10 of a 160 x 90 buffer, yet the copy widens it to the buffer less
    // the eight spare columns and rows.
    source.CopyTo(view, false);
    EXPECT_EQ(view.w, 152);
    EXPECT_EQ(view.h, 82);
    for (int y = 0; y < 82; ++y) {
        ASSERT_EQ(std::memcmp(view.Row(y), source.Row(y), 152 * 6), 0) << y;
        EXPECT_TRUE(Same(view.Row(y)[152], Px(-5)));
    }
    EXPECT_TRUE(Same(view.Row(82)[0], Px(-5)));
}

TEST(CopyTo, IntoAnOwnedImageCopiesTheOverlapAndKeepsItsSize) {
    PIXEL_YC_IMAGE_INFO source, destination;
    ASSERT_TRUE(source.Allocate(50, 40));
    ASSERT_TRUE(destination.Allocate(80, 60));
    testing_support::FillRandom(source, 2);
    testing_support::FillBlock(destination, 9);
    source.CopyTo(destination, false);
    EXPECT_EQ(destination.w, 80);
    EXPECT_EQ(destination.h, 60);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x) {
            const PIXEL_YC expected = (x < 50 && y < 40) ? source.Row(y)[x] : PIXEL_YC{9, 9, 9};
            ASSERT_TRUE(Same(destination.Row(y)[x], expected)) << x << "," << y;
        }
    }
}

TEST(CopyTo, WholeIntoAnOwnedImageDuplicatesIt) {
    PIXEL_YC_IMAGE_INFO source, destination;
    ASSERT_TRUE(source.Allocate(37, 5));
    // By the sizes above, 8 x 8 gets a capacity of 16 x 16, too narrow for 37 columns, so a whole
    // copy needs more room than this block has.
    ASSERT_TRUE(destination.Allocate(8, 8));
    testing_support::FillRandom(source, 3);
    ASSERT_TRUE(source.CopyTo(destination, true));
    EXPECT_EQ(testing_support::DescribeDifference(source, destination), "");
}

// The ring a 3 x 3 stage reads through CRingedRows is the same for a view over a
// guarded host buffer as for an owned copy of the frame, and nothing outside
// the host buffer is touched (the guard pages would fault).
class RingedRowsOfAView : public ::testing::TestWithParam<std::tuple<int, int, standin::GuardPlacement>> {};

TEST_P(RingedRowsOfAView, MatchesTheMirroredRingOfAnOwnedCopy) {
    const auto [w, h, placement] = GetParam();
    // The eight extra columns and rows are the ones MakeView holds back, so the view keeps the
    // full w x h.
    standin::GuardedFrame buffer(w + 8, h + 8, placement);
    ASSERT_TRUE(buffer.ok());
    PIXEL_YC_IMAGE_INFO view;
    view.MakeView(buffer.pixels(), w, h, w + 8, h + 8);
    testing_support::FillRandom(view, 11);

    PIXEL_YC_IMAGE_INFO owned;
    ASSERT_TRUE(owned.Allocate(w, h));
    view.CopyTo(owned, false);
    owned.ReflectBorder();

    CRingedRows rows;
    ASSERT_TRUE(rows.Prepare(view));
    for (int y = -1; y <= h; ++y) {
        for (int x = -1; x <= w; ++x) {
            ASSERT_TRUE(Same(rows.Row(y)[x], owned.Row(y)[x])) << "pixel " << x << "," << y;
        }
    }
    // The rectangle itself is unchanged.
    for (int y = 0; y < h; ++y) ASSERT_EQ(std::memcmp(view.Row(y), owned.Row(y), 6 * w), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RingedRowsOfAView,
    ::testing::Combine(::testing::Values(1, 2, 7, 9), ::testing::Values(1, 2, 3, 10),
                       ::testing::Values(standin::GuardPlacement::FlushEnd, standin::GuardPlacement::FlushStart)));

}  // namespace
