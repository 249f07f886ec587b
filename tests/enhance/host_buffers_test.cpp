// The stages on views over guarded host buffers: nothing outside the buffers is
// touched (a stray access faults), the results equal those on owned images, and
// a failed allocation leaves everything as it came.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "enhance/deblur.h"
#include "enhance/denoise.h"
#include "enhance/jaggies.h"
#include "enhance/sharpen.h"
#include "enhance_test_support.h"
#include "support/standin_host.h"
#include "support/test_images.h"

namespace enhance_test {
namespace {

using standin::GuardedFrame;
using standin::GuardPlacement;
using testing_support::DescribeDifference;
using testing_support::FillRandom;

struct FrameSize {
    int w, h;
};

// Two host buffers holding the largest frame a view allows (8 spare pixels
// and rows), so that every reach past the ring lands on a guard page.
class HostFrames : public ::testing::TestWithParam<std::tuple<Isa, GuardPlacement, FrameSize>> {
protected:
    // Each buffer is 8 pixels wider and 8 rows taller than its view, and MakeView is told that
    // full size. A fatal failure in here keeps the test body from running, so the tests use both
    // views without checking them again.
    void SetUp() override {
        const FrameSize s = std::get<2>(GetParam());
        edit_ = std::make_unique<GuardedFrame>(s.w + 8, s.h + 8, std::get<1>(GetParam()));
        temp_ = std::make_unique<GuardedFrame>(s.w + 8, s.h + 8, std::get<1>(GetParam()));
        ASSERT_TRUE(edit_->ok() && temp_->ok());
        // The constants go in before the views get their random samples. The other way round, this
        // fill would wipe the frames.
        FillWhole(*edit_, 0x1111);
        FillWhole(*temp_, 0x2222);
        editView_.MakeView(edit_->pixels(), s.w, s.h, s.w + 8, s.h + 8);
        tempView_.MakeView(temp_->pixels(), s.w, s.h, s.w + 8, s.h + 8);
        ASSERT_EQ(editView_.w, s.w);
        ASSERT_EQ(editView_.h, s.h);
        // The factors 17 and 19 give the two frames different seeds at any width above 0: a 9 x 9
        // frame uses 162 and 180. The seeds depend on the size alone, so a failing case can be
        // repeated.
        FillRandom(editView_, static_cast<std::uint32_t>(s.w * 17 + s.h), -3000, 3000);
        FillRandom(tempView_, static_cast<std::uint32_t>(s.w * 19 + s.h), -3000, 3000);
    }
    static void FillWhole(GuardedFrame& frame, short value) {
        short* s = reinterpret_cast<short*>(frame.pixels());
        for (int i = 0; i < 3 * frame.max_w() * frame.max_h(); ++i) s[i] = value;
    }
    Isa isa() const { return std::get<0>(GetParam()); }
    int w() const { return std::get<2>(GetParam()).w; }
    int h() const { return std::get<2>(GetParam()).h; }

    std::unique_ptr<GuardedFrame> edit_, temp_;
    PIXEL_YC_IMAGE_INFO editView_, tempView_;
};

// The scalar code on owned images gives the expected result, then the tested set runs on the
// views. When the tested set is the scalar one, only the kind of memory differs between the two
// runs. ProcessWith takes the source first.
TEST_P(HostFrames, NoiseReduction) {
    auto source = CopyOf(editView_);
    auto expected = MakeFilled(w(), h(), 0);
    CDenoize denoiser;
    ASSERT_TRUE(denoiser.ProcessWith(Isa::kScalar, *source, *expected));
    ASSERT_TRUE(denoiser.ProcessWith(isa(), editView_, tempView_));
    EXPECT_EQ(DescribeDifference(*expected, tempView_), "");
    EXPECT_EQ(DescribeDifference(*source, editView_), "");
}

// SharpenWith takes the destination first, the reverse of ProcessWith above, so tempView_ again
// receives the result and editView_ has to come out unchanged.
TEST_P(HostFrames, Sharpening) {
    auto source = CopyOf(editView_);
    auto expected = MakeFilled(w(), h(), 0);
    ASSERT_TRUE(SharpenWith(Isa::kScalar, *expected, *source, 1.0f));
    ASSERT_TRUE(SharpenWith(isa(), tempView_, editView_, 1.0f));
    EXPECT_EQ(DescribeDifference(*expected, tempView_), "");
    EXPECT_EQ(DescribeDifference(*source, editView_), "");
}

TEST_P(HostFrames, Deblurring) {
    CMonoImage map(w(), h());
    FillRandom(map, 5, 0, 5119);
    for (int passes : {1, 2, 3}) {
        // Both images are compared after the call, so the second one counts as output too. The
        // refill gives each pass count fresh input instead of what the previous run left.
        FillRandom(tempView_, static_cast<std::uint32_t>(passes), -3000, 3000);
        auto expectedB = CopyOf(tempView_);
        // expectedA starts at 0, while editView_ holds random samples or the result of the
        // previous pass count. The two match only if the old content of the first image has no
        // influence on the result.
        auto expectedA = MakeFilled(w(), h(), 0);
        ASSERT_TRUE(DeblurWith(Isa::kScalar, *expectedA, *expectedB, map, passes));
        ASSERT_TRUE(DeblurWith(isa(), editView_, tempView_, map, passes));
        EXPECT_EQ(DescribeDifference(*expectedA, editView_), "") << passes;
        EXPECT_EQ(DescribeDifference(*expectedB, tempView_), "") << passes;
    }
}

// The first image is the input, yet its final state has to agree as well as the second one's. The
// second starts at 0 here and random in the view, so its old content must not show in the result.
TEST_P(HostFrames, JaggyReduction) {
    auto expectedP = CopyOf(editView_);
    auto expectedQ = MakeFilled(w(), h(), 0);
    ASSERT_TRUE(ReduceJaggiesWith(Isa::kScalar, *expectedP, *expectedQ));
    ASSERT_TRUE(ReduceJaggiesWith(isa(), editView_, tempView_));
    EXPECT_EQ(DescribeDifference(*expectedP, editView_), "");
    EXPECT_EQ(DescribeDifference(*expectedQ, tempView_), "");
}

// Frames one pixel wide or high are nothing but border, 7, 8 and 9 lie around a multiple of eight,
// and 33 and 100 leave a remainder after blocks of eight. Nine sizes and two placements make 18
// cases per instruction set in each test.
const FrameSize kFrameSizes[] = {{1, 1}, {2, 2}, {1, 5}, {5, 1}, {7, 3}, {8, 2}, {9, 9}, {33, 17}, {100, 3}};

INSTANTIATE_TEST_SUITE_P(
    GuardPages, HostFrames,
    ::testing::Combine(::testing::ValuesIn(AllIsas()),
                       ::testing::Values(GuardPlacement::FlushEnd, GuardPlacement::FlushStart),
                       ::testing::ValuesIn(kFrameSizes)),
    [](const ::testing::TestParamInfo<std::tuple<Isa, GuardPlacement, FrameSize>>& info) {
        // Test names have to be unique in the suite, so all three parameters go in; a name ends
        // like _flush_end_33x17.
        const FrameSize s = std::get<2>(info.param);
        return std::string(amplexa::enhance::IsaName(std::get<0>(info.param))) +
               (std::get<1>(info.param) == GuardPlacement::FlushEnd ? "_flush_end_" : "_flush_start_") +
               std::to_string(s.w) + "x" + std::to_string(s.h);
    });

// A view that claims a width no working memory can be had for, over a small
// guarded buffer: the stage must give up before touching anything.
class AllocationFailure : public ::testing::Test {
protected:
    // At three 16-bit samples per pixel, a single row of this width takes 180,000,000 bytes, while
    // 3 * 30000000 still fits an int.
    static constexpr int kHugeWidth = 30000000;
    void SetUp() override {
        edit_ = std::make_unique<GuardedFrame>(16, 16, GuardPlacement::FlushStart);
        temp_ = std::make_unique<GuardedFrame>(16, 16, GuardPlacement::FlushEnd);
        ASSERT_TRUE(edit_->ok() && temp_->ok());
        for (GuardedFrame* frame : {edit_.get(), temp_.get()}) {
            short* s = reinterpret_cast<short*>(frame->pixels());
            // The largest value is 767 * 7 = 5369, which fits a short. All 768 samples differ, so
            // a moved sample shows as well as an overwritten one.
            for (int i = 0; i < 3 * 16 * 16; ++i) s[i] = static_cast<short>(i * 7);
        }
        editBefore_ = Snapshot(*edit_);
        tempBefore_ = Snapshot(*temp_);
        editView_.MakeView(edit_->pixels(), 8, 8, 16, 16);
        tempView_.MakeView(temp_->pixels(), 8, 8, 16, 16);
        // The width changes only after MakeView was given a true 8 x 8 frame, so the views still
        // refer to the 16 x 16 buffers.
        editView_.w = kHugeWidth;
        tempView_.w = kHugeWidth;
    }
    // Copies all 16 x 16 pixels, not just the 8 x 8 frame, so a write into the spare area is
    // noticed too.
    static std::vector<short> Snapshot(const GuardedFrame& frame) {
        const short* s = reinterpret_cast<const short*>(frame.pixels());
        return std::vector<short>(s, s + 3 * 16 * 16);
    }
    void ExpectBuffersAsTheyCame() {
        EXPECT_TRUE(Snapshot(*edit_) == editBefore_);
        EXPECT_TRUE(Snapshot(*temp_) == tempBefore_);
        EXPECT_EQ(editView_.w, kHugeWidth);
        EXPECT_EQ(tempView_.w, kHugeWidth);
    }
    std::unique_ptr<GuardedFrame> edit_, temp_;
    std::vector<short> editBefore_, tempBefore_;
    PIXEL_YC_IMAGE_INFO editView_, tempView_;
};

TEST_F(AllocationFailure, NoiseReductionIsSkipped) {
    CDenoize denoiser;
    EXPECT_FALSE(denoiser.Process(editView_, tempView_));
    ExpectBuffersAsTheyCame();
}

TEST_F(AllocationFailure, SharpeningIsSkipped) {
    EXPECT_FALSE(Sharpen(tempView_, editView_, 1.0f));
    ExpectBuffersAsTheyCame();
}

TEST_F(AllocationFailure, DeblurringIsSkipped) {
    CMonoImage map(8, 8);
    FillRandom(map, 1, 0, 5119);
    // The map only has to pass the size check: no pass gets as far as reading it.
    const int realWidth = map.width;
    // The result goes into a local so that the map has its width of 8 back before any check runs
    // and before it is destroyed.
    map.width = kHugeWidth;
    const bool result = Deblur(editView_, tempView_, map, 2);
    map.width = realWidth;
    EXPECT_FALSE(result);
    ExpectBuffersAsTheyCame();
}

TEST_F(AllocationFailure, JaggyReductionIsSkipped) {
    EXPECT_FALSE(ReduceJaggies(editView_, tempView_));
    ExpectBuffersAsTheyCame();
}

}  // namespace
}  // namespace enhance_test
