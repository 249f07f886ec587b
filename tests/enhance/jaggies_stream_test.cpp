// The streamed jaggy reduction the frame procedure runs against ReduceJaggies,
// the pass-by-pass reference, on host views between guard pages: every
// instruction set, several team sizes, in place and into a second image.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "enhance/jaggies.h"
#include "enhance/jaggies_stream.h"
#include "support/standin_host.h"
#include "support/omp_threads.h"
#include "support/test_images.h"

namespace {

using amplexa::enhance::Isa;
using standin::GuardPlacement;
using testing_support::DescribeDifference;
using testing_support::ScopedThreads;

// One frame size with a team size and a guard placement. JaggyCases lists them, and the suite
// crosses the list with the instruction sets.
struct JaggyCase {
    int w, h;
    int threads;
    GuardPlacement placement;
};

// Stair-stepped slanted edges (what the stage smooths) over noise, with some
// wild samples that saturate the fields; garbage outside the frame.
void FillSteppedFrame(std::vector<PIXEL_YC>& buffer, int pitch, int w, int h, std::uint32_t seed) {
    // The seed fixes the whole frame: the braced lists below evaluate their elements from left to
    // right, so the draws from rng come in the same order on each run.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-40, 40), any(-32768, 32767);
    for (PIXEL_YC& p : buffer) p = {static_cast<short>(any(rng)), static_cast<short>(any(rng)), static_cast<short>(any(rng))};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Makes bands 15 pixels bright and 18 dark that move 3 pixels to the left per row. In
            // row 0 the pixels 0 to 14 are bright, as x / 3 stays below 5; in row 1 only 0 to 11
            // are.
            const bool bright = (x / 3 + y) % 11 < 5;
            // About one pixel in 211 takes its first sample from the full 16-bit range; the others
            // stay within 40 of 3000 or -500.
            const bool wild = rng() % 211 == 0;
            buffer[static_cast<std::size_t>(y) * pitch + x] = {
                static_cast<short>(wild ? any(rng) : (bright ? 3000 : -500) + noise(rng)),
                static_cast<short>((bright ? 400 : -300) + noise(rng)), static_cast<short>(noise(rng))};
        }
    }
}

class JaggyStream : public ::testing::TestWithParam<std::tuple<Isa, JaggyCase>> {
protected:
    // original_ has the layout of a host frame, with 8 spare pixels per row and 8 spare rows, and
    // stays unchanged so that the tests can both load frames from it and compare against it.
    void SetUp() override {
        const JaggyCase c = std::get<1>(GetParam());
        pitch_ = c.w + 8;
        original_.resize(static_cast<std::size_t>(pitch_) * (c.h + 8));
        FillSteppedFrame(original_, pitch_, c.w, c.h, c.w * 131 + c.h * 7);
        // ReduceJaggies over owned copies; its second image holds the result.
        first_ = std::make_unique<PIXEL_YC_IMAGE_INFO>();
        expected_ = std::make_unique<PIXEL_YC_IMAGE_INFO>();
        ASSERT_TRUE(first_->Allocate(c.w, c.h) && expected_->Allocate(c.w, c.h));
        // Copied row by row, because the rows of an owned image need not be pitch_ pixels apart.
        for (int y = 0; y < c.h; ++y)
            std::memcpy(first_->Row(y), original_.data() + static_cast<std::size_t>(y) * pitch_,
                        sizeof(PIXEL_YC) * static_cast<std::size_t>(c.w));
        // The reference runs on the same instruction set as the streamed code, so a difference
        // comes from the streaming and not from the set.
        ASSERT_TRUE(ReduceJaggiesWith(std::get<0>(GetParam()), *first_, *expected_));
    }

    // Gives a guarded frame loaded with content, which must hold pitch_ * (h + 8) pixels. If the
    // frame could not be had, the copy is skipped and the frame is still returned, so callers
    // check ok() before using its pixels.
    std::unique_ptr<standin::GuardedFrame> HostFrame(const std::vector<PIXEL_YC>& content) const {
        const JaggyCase c = std::get<1>(GetParam());
        auto frame = std::make_unique<standin::GuardedFrame>(pitch_, c.h + 8, c.placement);
        if (frame->ok()) std::memcpy(frame->pixels(), content.data(), content.size() * sizeof(PIXEL_YC));
        return frame;
    }

    int pitch_ = 0;
    std::vector<PIXEL_YC> original_;
    std::unique_ptr<PIXEL_YC_IMAGE_INFO> first_, expected_;
};

TEST_P(JaggyStream, InPlaceGivesWhatReduceJaggiesLeavesInItsSecondImage) {
    const JaggyCase c = std::get<1>(GetParam());
    auto frame = HostFrame(original_);
    ASSERT_TRUE(frame->ok());
    PIXEL_YC_IMAGE_INFO view;
    view.MakeView(frame->pixels(), c.w, c.h, frame->max_w(), frame->max_h());
    {
        // The team size is set for this call alone; the comparisons come after the block.
        ScopedThreads threads(c.threads);
        ASSERT_TRUE(ReduceJaggiesStreamedWith(std::get<0>(GetParam()), view, view));
    }
    EXPECT_EQ(DescribeDifference(*expected_, view), "");
    // The spare rows below the frame are not touched.
    const std::size_t frameEnd = static_cast<std::size_t>(c.h) * pitch_;
    // Starts at pixel h * pitch_, the first one below the frame. The 8 spare pixels to the right
    // of each frame row are not part of this comparison.
    EXPECT_EQ(std::memcmp(frame->pixels() + frameEnd, original_.data() + frameEnd,
                          (original_.size() - frameEnd) * sizeof(PIXEL_YC)),
              0);
}

TEST_P(JaggyStream, IntoASecondImageLeavesTheSourceAsItCame) {
    const JaggyCase c = std::get<1>(GetParam());
    auto source = HostFrame(original_);
    // The destination starts at -5 throughout, so a pixel the stage fails to write does not pass
    // for a copy of the source.
    auto destination = HostFrame(std::vector<PIXEL_YC>(original_.size(), PIXEL_YC{-5, -5, -5}));
    ASSERT_TRUE(source->ok() && destination->ok());
    PIXEL_YC_IMAGE_INFO sourceView, destinationView;
    sourceView.MakeView(source->pixels(), c.w, c.h, source->max_w(), source->max_h());
    destinationView.MakeView(destination->pixels(), c.w, c.h, destination->max_w(), destination->max_h());
    {
        ScopedThreads threads(c.threads);
        ASSERT_TRUE(ReduceJaggiesStreamedWith(std::get<0>(GetParam()), destinationView, sourceView));
    }
    EXPECT_EQ(DescribeDifference(*expected_, destinationView), "");
    // Compares the source buffer whole, spare pixels and rows included, since here it is only
    // read.
    EXPECT_EQ(std::memcmp(source->pixels(), original_.data(), original_.size() * sizeof(PIXEL_YC)), 0);
}

// Twelve sizes with four team sizes make 48 cases per instruction set. Some teams have more
// threads than the frame has rows, such as 7 threads on a single row.
std::vector<JaggyCase> JaggyCases() {
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 2},  {3, 3},   {1, 9},   {9, 1},    {8, 8},
                                         {9, 5}, {2, 19}, {17, 12}, {33, 31}, {131, 23}, {643, 14}};
    std::vector<JaggyCase> cases;
    // The parity of w + h + threads picks the placement. As the team sizes are both odd and even,
    // each size meets both placements: 1 x 1 gives FlushEnd with 1, 3 and 7 threads and FlushStart
    // with 2.
    for (const auto& [w, h] : sizes)
        for (int threads : {1, 2, 3, 7})
            cases.push_back({w, h, threads, (w + h + threads) % 2 ? GuardPlacement::FlushEnd : GuardPlacement::FlushStart});
    return cases;
}

std::vector<Isa> Isas() { return amplexa::enhance::RunnableIsas(); }

// Builds a unique test name from all the parameters; 33 x 31 with 7 threads ends in
// _33x31_threads7_FlushEnd, as 71 is odd.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Isa, JaggyCase>>& info) {
    const JaggyCase c = std::get<1>(info.param);
    return std::string(amplexa::enhance::IsaName(std::get<0>(info.param))) + "_" + std::to_string(c.w) + "x" +
           std::to_string(c.h) + "_threads" + std::to_string(c.threads) +
           (c.placement == GuardPlacement::FlushEnd ? "_FlushEnd" : "_FlushStart");
}

INSTANTIATE_TEST_SUITE_P(Sizes, JaggyStream,
                         ::testing::Combine(::testing::ValuesIn(Isas()), ::testing::ValuesIn(JaggyCases())), CaseName);

// A destination with pixels of its own past the frame keeps them: the last
// pass takes no vector overshoot there.
TEST(JaggyStreamInput, WiderDestinationKeepsItsPixelsAndATooSmallOneIsRefused) {
    // Against the 13 pixel source, wide has 8 columns to spare and narrow is one column short, the
    // smallest shortfall there can be.
    PIXEL_YC_IMAGE_INFO image, wide, narrow;
    ASSERT_TRUE(image.Allocate(13, 6) && wide.Allocate(21, 6) && narrow.Allocate(12, 6));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 13; ++x) image.Row(y)[x] = {static_cast<short>((x + y) % 3 ? 900 : -900), 0, 0};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 21; ++x) wide.Row(y)[x] = {4321, 4321, 4321};
    // A destination narrower than the source makes the call return false instead of processing the
    // part that fits.
    EXPECT_FALSE(ReduceJaggiesStreamed(narrow, image));
    ASSERT_TRUE(ReduceJaggiesStreamed(wide, image));
    // Columns 13 to 20 lie past the source's width and must still hold the value they were filled
    // with.
    for (int y = 0; y < 6; ++y)
        for (int x = 13; x < 21; ++x) ASSERT_EQ(wide.Row(y)[x].y, 4321) << x << "," << y;
}

}  // namespace
