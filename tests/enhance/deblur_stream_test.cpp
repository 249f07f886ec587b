// The streamed deblurring passes the frame procedure runs against Deblur, the
// pass-by-pass reference, on host views between guard pages: every instruction
// set, several team sizes, pass counts that cross a round of streamed passes,
// in place and into a second image.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "enhance/deblur.h"
#include "enhance/deblur_stream.h"
#include "support/standin_host.h"
#include "support/omp_threads.h"
#include "support/test_images.h"

namespace {

using amplexa::enhance::Isa;
using standin::GuardPlacement;
using testing_support::DescribeDifference;
using testing_support::ScopedThreads;

// Builds a frame and a weight map for each combination of instruction set and case, has Deblur
// compute the expected picture, and compares the streamed passes with it. SetUp prepares the
// frame, then the map, then the reference, and the tests only read these. Each test copies the
// frame into guarded memory, runs the streamed call under the case's team size, and checks both
// the picture and the memory that must stay as it was. A separate test covers the sizes that are
// refused.
struct DeblurCase {
    int w, h;
    int threads;
    int passes;
    GuardPlacement placement;
};

// Soft edges between patches, so that many samples move, and some far apart.
void FillSoftFrame(std::vector<PIXEL_YC>& buffer, int pitch, int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    // The standard leaves the exact numbers of these distributions to the library. That does no
    // harm here, because the expected picture is computed from the same frame in the same run.
    std::uniform_int_distribution<int> level(-3000, 3000), noise(-90, 90), any(-32768, 32767);
    // The whole buffer gets full-range noise first, including the columns and rows beyond w and h,
    // so a pass that takes in samples from outside the frame is likely to give a different
    // picture.
    for (PIXEL_YC& p : buffer) p = {static_cast<short>(any(rng)), static_cast<short>(any(rng)), static_cast<short>(any(rng))};
    // One patch for each 4 x 4 block. The extra column and row cover sizes that are not multiples
    // of 4: with w = 9, x / 4 reaches 2, and 9 / 4 + 1 = 3 columns are there.
    std::vector<PIXEL_YC> patches(static_cast<std::size_t>((w / 4 + 1) * (h / 4 + 1)));
    for (PIXEL_YC& p : patches)
        p = {static_cast<short>(level(rng)), static_cast<short>(level(rng) / 4), static_cast<short>(level(rng) / 4)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const PIXEL_YC& b = patches[static_cast<std::size_t>(y / 4) * (w / 4 + 1) + x / 4];
            // About one pixel in 97 takes a luma from the full 16-bit range. The others stay
            // within 3000 + 90 = 3090 of zero, so the cast to short loses nothing.
            const bool wild = rng() % 97 == 0;
            buffer[static_cast<std::size_t>(y) * pitch + x] = {
                static_cast<short>(wild ? any(rng) : b.y + noise(rng)), static_cast<short>(b.cb + noise(rng)),
                static_cast<short>(b.cr + noise(rng))};
        }
    }
}

class DeblurStream : public ::testing::TestWithParam<std::tuple<Isa, DeblurCase>> {
protected:
    void SetUp() override {
        const DeblurCase c = std::get<1>(GetParam());
        // The pitch is counted in pixels and is wider than the frame by 8; the buffers also have 8
        // spare rows below it.
        pitch_ = c.w + 8;
        original_.resize(static_cast<std::size_t>(pitch_) * (c.h + 8));
        // The seed depends on the size and the pass count only, so all instruction sets and team
        // sizes work on the same frame.
        FillSoftFrame(original_, pitch_, c.w, c.h, c.w * 131 + c.h * 7 + c.passes);
        map_ = std::make_unique<CMonoImage>(c.w, c.h);
        testing_support::FillRandom(*map_, c.w + c.h, 0, 5119);
        // Bands without weight, where a pass leaves the frame as it is.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if ((x / 90 + y) % 3 == 0) map_->Row(y)[x] = 0;

        // Deblur with B over a copy of the frame and A over a second buffer.
        referenceB_ = original_;
        referenceA_.assign(original_.size(), PIXEL_YC{7, 7, 7});
        PIXEL_YC_IMAGE_INFO b;
        b.MakeView(referenceB_.data(), c.w, c.h, pitch_, c.h + 8);
        expected_.MakeView(referenceA_.data(), c.w, c.h, pitch_, c.h + 8);
        // A fatal failure in SetUp keeps the test body from running, so no test compares against
        // an unfinished reference.
        ASSERT_TRUE(DeblurWith(std::get<0>(GetParam()), expected_, b, *map_, c.passes));
        // The view is set up anew so that expected_ shows the first buffer whatever the call did
        // to the view object itself.
        expected_.MakeView(referenceA_.data(), c.w, c.h, pitch_, c.h + 8);
    }

    // Copies the content together with its spare columns and rows, so it must hold exactly pitch_
    // * (h + 8) pixels. If the guarded memory could not be had, the frame comes back unfilled and
    // the caller has to check ok().
    std::unique_ptr<standin::GuardedFrame> HostFrame(const std::vector<PIXEL_YC>& content) const {
        const DeblurCase c = std::get<1>(GetParam());
        auto frame = std::make_unique<standin::GuardedFrame>(pitch_, c.h + 8, c.placement);
        if (frame->ok()) std::memcpy(frame->pixels(), content.data(), content.size() * sizeof(PIXEL_YC));
        return frame;
    }

    int pitch_ = 0;
    std::vector<PIXEL_YC> original_, referenceA_, referenceB_;
    std::unique_ptr<CMonoImage> map_;
    // A view into referenceA_, so that vector must not be resized once this is set.
    PIXEL_YC_IMAGE_INFO expected_;
};

TEST_P(DeblurStream, InPlaceGivesWhatDeblurLeavesInItsFirstImage) {
    const DeblurCase c = std::get<1>(GetParam());
    auto frame = HostFrame(original_);
    ASSERT_TRUE(frame->ok());
    PIXEL_YC_IMAGE_INFO view;
    view.MakeView(frame->pixels(), c.w, c.h, frame->max_w(), frame->max_h());
    {
        ScopedThreads threads(c.threads);
        // Passing one view as both destination and source is what makes the call work in place.
        ASSERT_TRUE(DeblurStreamedWith(std::get<0>(GetParam()), view, view, *map_, c.passes));
    }
    EXPECT_EQ(DescribeDifference(expected_, view), "");
    // The spare rows below the frame are not touched.
    const std::size_t frameEnd = static_cast<std::size_t>(c.h) * pitch_;
    // Compares the 8 spare rows over their full pitch. For an 8 x 8 frame the pitch is 16, so the
    // comparison starts at pixel 128 of 256.
    EXPECT_EQ(std::memcmp(frame->pixels() + frameEnd, original_.data() + frameEnd,
                          (original_.size() - frameEnd) * sizeof(PIXEL_YC)),
              0);
}

TEST_P(DeblurStream, IntoASecondImageLeavesTheSourceAsItCame) {
    const DeblurCase c = std::get<1>(GetParam());
    auto source = HostFrame(original_);
    // The destination starts at a constant, so samples the call leaves unwritten stand out against
    // the expected picture.
    auto destination = HostFrame(std::vector<PIXEL_YC>(original_.size(), PIXEL_YC{-5, -5, -5}));
    ASSERT_TRUE(source->ok() && destination->ok());
    PIXEL_YC_IMAGE_INFO sourceView, destinationView;
    sourceView.MakeView(source->pixels(), c.w, c.h, source->max_w(), source->max_h());
    destinationView.MakeView(destination->pixels(), c.w, c.h, destination->max_w(), destination->max_h());
    {
        ScopedThreads threads(c.threads);
        ASSERT_TRUE(DeblurStreamedWith(std::get<0>(GetParam()), destinationView, sourceView, *map_, c.passes));
    }
    EXPECT_EQ(DescribeDifference(expected_, destinationView), "");
    // The comparison takes in the whole source buffer, spare columns and rows included.
    EXPECT_EQ(std::memcmp(source->pixels(), original_.data(), original_.size() * sizeof(PIXEL_YC)), 0);
}

std::vector<DeblurCase> DeblurCases() {
    // Several sizes have fewer rows than the largest team of 7 has threads, and some are narrower
    // than a single vector.
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 2},  {3, 3},   {1, 7},   {7, 1},   {8, 8},
                                         {9, 5}, {2, 19}, {17, 12}, {33, 31}, {131, 23}, {1920, 19}};
    std::vector<DeblurCase> cases;
    // The 12 sizes, 4 team sizes and 7 pass counts make 336 cases for each instruction set. The
    // placement follows the parity of w + h + passes: 1 x 1 with 1 pass gives 3, thus FlushEnd,
    // and with 2 passes gives 4, thus FlushStart. As the pass counts are both odd and even, each
    // size meets both placements.
    for (const auto& [w, h] : sizes)
        for (int threads : {1, 2, 3, 7})
            for (int passes : {-1, 0, 1, 2, 3, 4, 9})
                cases.push_back({w, h, threads, passes,
                                 (w + h + passes) % 2 ? GuardPlacement::FlushEnd : GuardPlacement::FlushStart});
    return cases;
}

std::vector<Isa> Isas() { return amplexa::enhance::RunnableIsas(); }

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique, so a pass count of -1 is spelled Minus1. The 9 x 5 case with 3 threads and -1 passes
// ends in _9x5_threads3_passesMinus1_FlushEnd.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Isa, DeblurCase>>& info) {
    const DeblurCase c = std::get<1>(info.param);
    return std::string(amplexa::enhance::IsaName(std::get<0>(info.param))) + "_" + std::to_string(c.w) + "x" +
           std::to_string(c.h) + "_threads" + std::to_string(c.threads) + "_passes" +
           (c.passes < 0 ? "Minus" + std::to_string(-c.passes) : std::to_string(c.passes)) +
           (c.placement == GuardPlacement::FlushEnd ? "_FlushEnd" : "_FlushStart");
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeblurStream,
                         ::testing::Combine(::testing::ValuesIn(Isas()), ::testing::ValuesIn(DeblurCases())), CaseName);

TEST(DeblurStreamInput, RefusesATooSmallMapOrDestination) {
    PIXEL_YC_IMAGE_INFO image, narrow;
    ASSERT_TRUE(image.Allocate(16, 8));
    ASSERT_TRUE(narrow.Allocate(15, 8));
    CMonoImage map(16, 8), smallMap(16, 7);
    // The map is one row short here, and the destination one column short in the next call. The
    // last call has sizes that fit and must succeed, which ties the two refusals to the sizes.
    EXPECT_FALSE(DeblurStreamed(image, image, smallMap, 2));
    EXPECT_FALSE(DeblurStreamed(narrow, image, map, 2));
    EXPECT_TRUE(DeblurStreamed(image, image, map, 2));
}

}  // namespace
