// The one-pass edge map and blend against the step functions it replaces, on
// host views between guard pages, for every kernel variant and several team
// sizes (each thread recomputes a few rows before its range and must not read
// rows another thread has already blended).
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "image/edge_blend_stream.h"
#include "image/edge_kernels.h"
#include "image/edge_map.h"
#include "image/kernel_blend.h"
#include "image/kernel_blend_rows.h"
#include "support/standin_host.h"
#include "support/omp_threads.h"
#include "support/test_images.h"

namespace {

using standin::GuardPlacement;
using testing_support::DescribeDifference;
using testing_support::ScopedThreads;

// The edge and blend kernels of one instruction set.
struct Variant {
    const amplexa::EdgeKernels* edge;
    const amplexa::BlendRowKernels* blend;
};

// Pairs the two kernel tables by position, so entry n of both tables has to belong to the same
// instruction set. Each table ends with a null pointer, and the loop stops at whichever ends
// first.
std::vector<Variant> Variants() {
    std::vector<Variant> variants;
    const amplexa::EdgeKernels* const* edge = amplexa::AvailableEdgeKernels();
    const amplexa::BlendRowKernels* const* blend = amplexa::AvailableBlendRowKernels();
    for (; *edge && *blend; ++edge, ++blend) variants.push_back({*edge, *blend});
    return variants;
}

struct StreamCase {
    int w, h;
    int threads;
    GuardPlacement placement;
};

// A flat-kernel frame with flat patches, edges of every strength and noise,
// so the map holds every level; in rows of bands, wide plain areas (map 0)
// and wild ones (map 4096 and more).
void FillFlatFrame(PIXEL_YC* pixels, int pitch, int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> level(0, 4095), noise(-40, 40), any(-32768, 32767);
    // Patches are 5 by 5 pixels, with w / 5 + 1 of them per row so that a partial patch at the
    // right also has a level. With w = 7 there are two columns, and x = 6 falls in column 1.
    std::vector<int> patches(static_cast<std::size_t>((w / 5 + 1) * (h / 5 + 1)));
    for (int& p : patches) p = level(rng);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int base = patches[static_cast<std::size_t>(y / 5) * (w / 5 + 1) + x / 5];
            // Bands are 100 pixels wide and 16 rows high and cycle through plain (0), wild (1) and
            // patches with noise (2). The pixel at x = 130, y = 20 gives 1 + 1 = 2, a patch.
            const int band = (x / 100 + y / 16) % 3;
            const bool wild = band == 1 || rng() % 64 == 0;
            // Band 0 is tested first, so a stray wild pixel, about one in 64, shows up only among
            // the patches.
            const short luma = static_cast<short>(band == 0 ? 1000 : wild ? any(rng) : base + noise(rng));
            // Chroma is random in each band, from -2048 to 2047, so a blend that touches a plain
            // area still shows in cb and cr.
            pixels[static_cast<std::ptrdiff_t>(y) * pitch + x] = {luma, static_cast<short>(any(rng) / 16),
                                                                  static_cast<short>(any(rng) / 16)};
        }
    }
}

class EdgeBlendStream : public ::testing::TestWithParam<std::tuple<Variant, StreamCase>> {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use host_ and edge_
    // without checking them again.
    void SetUp() override {
        const StreamCase c = std::get<1>(GetParam());
        host_ = std::make_unique<standin::GuardedFrame>(c.w + 8, c.h + 8, c.placement);
        ASSERT_TRUE(host_->ok());
        // Spare pixels and rows hold noise too: only the frame may matter.
        std::mt19937 rng(c.w * 7919 + c.h);
        // A pixel is three 16-bit samples, hence the factor 3 in the loop. The seeds come from the
        // size alone, so cases that differ only in thread count or placement get the same pixels.
        auto* all = reinterpret_cast<std::int16_t*>(host_->pixels());
        for (int i = 0; i < 3 * host_->max_w() * host_->max_h(); ++i) all[i] = static_cast<std::int16_t>(rng());
        FillFlatFrame(host_->pixels(), host_->max_w(), c.w, c.h, c.w * 31 + c.h);
        // The snapshot has to be taken before any blend, because the blend writes its result over
        // the host frame. It includes the spare pixels and rows.
        original_.assign(host_->pixels(), host_->pixels() + host_->max_w() * host_->max_h());

        ASSERT_TRUE(edge_.Allocate(c.w, c.h));
        // The block is filled first and the frame second, since the other order would wipe out the
        // frame. The frame's seed differs from the host's, so that edge and flat pixels differ and
        // a wrong weight becomes visible.
        testing_support::FillBlock(edge_, 99);
        FillFlatFrame(edge_.ycp, edge_.pitch, c.w, c.h, c.w * 13 + c.h);
    }

    // The step-by-step path over a copy of the host buffer.
    void Reference(bool blend) {
        const StreamCase c = std::get<1>(GetParam());
        const Variant v = std::get<0>(GetParam());
        // Starts from the snapshot rather than from host_, so the result does not depend on
        // whether the host frame has been blended yet.
        referenceBuffer_ = original_;
        referenceView_.MakeView(referenceBuffer_.data(), c.w, c.h, c.w + 8, c.h + 8);
        CMonoImage luma(c.w, c.h);
        referenceMap_ = std::make_unique<CMonoImage>(c.w, c.h);
        ExtractLuma(luma, c.h, c.w, referenceView_, *v.edge);
        // The ring around the luma has to be filled before the measure, which looks at a 3 by 3
        // neighbourhood and so reads one element past the frame on each side.
        luma.ReflectBorder();
        MeasureEdges(luma, *referenceMap_, c.h, c.w, *v.edge);
        ASSERT_TRUE(referenceMap_->Erode3x3(*v.edge));
        ASSERT_TRUE(referenceMap_->Smooth3x3(*v.edge));
        // The width is passed in groups of eight pixels, rounded up: 9 pixels make 2 groups.
        if (blend) BlendKernels((c.w + 7) / 8, *referenceMap_, edge_, c.h, referenceView_, *v.blend);
    }

    std::unique_ptr<standin::GuardedFrame> host_;
    std::vector<PIXEL_YC> original_;
    PIXEL_YC_IMAGE_INFO edge_;
    // referenceView_ points into this vector, so the vector must not be resized once the view has
    // been made.
    std::vector<PIXEL_YC> referenceBuffer_;
    PIXEL_YC_IMAGE_INFO referenceView_;
    std::unique_ptr<CMonoImage> referenceMap_;
};

TEST_P(EdgeBlendStream, GivesTheMapAndBlendOfTheSteps) {
    const StreamCase c = std::get<1>(GetParam());
    const Variant v = std::get<0>(GetParam());
    Reference(true);
    PIXEL_YC_IMAGE_INFO view;
    view.MakeView(host_->pixels(), c.w, c.h, host_->max_w(), host_->max_h());
    CMonoImage map(c.w, c.h);
    {
        // The inner block limits the thread count to the call under test; the comparisons come
        // after it.
        ScopedThreads threads(c.threads);
        ASSERT_TRUE(BuildEdgeMapAndBlend(view, &edge_, &map, c.h, c.w, *v.edge, *v.blend));
    }
    EXPECT_EQ(DescribeDifference(*referenceMap_, map, c.h, c.w), "");
    EXPECT_EQ(DescribeDifference(referenceView_, view), "");
    // Below the frame the host's spare rows are left alone.
    for (int y = c.h; y < c.h + 8; ++y) {
        // Compares full rows of w + 8 pixels, spare columns included. Spare columns beside the
        // frame's own rows are not compared, as a blend in groups of eight may write there.
        ASSERT_EQ(std::memcmp(host_->Row(y), &original_[static_cast<std::size_t>(y) * (c.w + 8)],
                              (c.w + 8) * sizeof(PIXEL_YC)),
                  0)
            << "spare row " << y;
    }
}

// Passes a null map, so there is only the blended frame to compare. It has to match the reference
// whose map was built in full.
TEST_P(EdgeBlendStream, WithoutAWholeMapGivesTheSameBlend) {
    const StreamCase c = std::get<1>(GetParam());
    const Variant v = std::get<0>(GetParam());
    Reference(true);
    PIXEL_YC_IMAGE_INFO view;
    view.MakeView(host_->pixels(), c.w, c.h, host_->max_w(), host_->max_h());
    {
        ScopedThreads threads(c.threads);
        ASSERT_TRUE(BuildEdgeMapAndBlend(view, &edge_, nullptr, c.h, c.w, *v.edge, *v.blend));
    }
    EXPECT_EQ(DescribeDifference(referenceView_, view), "");
}

TEST_P(EdgeBlendStream, WithoutAnEdgeImageBuildsTheMapAndLeavesTheFrame) {
    const StreamCase c = std::get<1>(GetParam());
    const Variant v = std::get<0>(GetParam());
    // Only the map is needed as a reference here, because nothing may be blended without an edge
    // image.
    Reference(false);
    PIXEL_YC_IMAGE_INFO view;
    view.MakeView(host_->pixels(), c.w, c.h, host_->max_w(), host_->max_h());
    CMonoImage map(c.w, c.h);
    {
        ScopedThreads threads(c.threads);
        ASSERT_TRUE(BuildEdgeMapAndBlend(view, nullptr, &map, c.h, c.w, *v.edge, *v.blend));
    }
    EXPECT_EQ(DescribeDifference(*referenceMap_, map, c.h, c.w), "");
    // Compares the whole host buffer, spare pixels and rows included, so a single stray write
    // fails the test.
    EXPECT_EQ(std::memcmp(original_.data(), host_->pixels(), original_.size() * sizeof(PIXEL_YC)), 0);
}

std::vector<StreamCase> StreamCases() {
    // Several sizes have fewer rows than the largest team of 7 threads, and several widths are no
    // multiple of 8. Only the last two are wide enough to cross from one 100-pixel band into the
    // next.
    const std::pair<int, int> sizes[] = {{1, 1},  {2, 2},  {3, 3},  {1, 9},   {9, 1},    {7, 5},   {8, 8},
                                         {9, 3},  {2, 17}, {17, 2}, {33, 13}, {131, 37}, {1920, 41}};
    std::vector<StreamCase> cases;
    for (const auto& [w, h] : sizes)
        for (int threads : {1, 2, 3, 7})
            for (auto placement : {GuardPlacement::FlushEnd, GuardPlacement::FlushStart})
                cases.push_back({w, h, threads, placement});
    return cases;
}

// GoogleTest needs a distinct name for each case, made of letters, digits and underscores. A new
// field in StreamCase therefore has to appear here too if cases can differ in it alone.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Variant, StreamCase>>& info) {
    const StreamCase c = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).edge->name) + "_" + std::to_string(c.w) + "x" + std::to_string(c.h) +
           "_threads" + std::to_string(c.threads) + (c.placement == GuardPlacement::FlushEnd ? "_FlushEnd" : "_FlushStart");
}

INSTANTIATE_TEST_SUITE_P(Sizes, EdgeBlendStream, ::testing::Combine(::testing::ValuesIn(Variants()),
                                                                     ::testing::ValuesIn(StreamCases())),
                         CaseName);

TEST(EdgeBlendStreamInput, RefusesRowsOrWidthBeyondTheImages) {
    PIXEL_YC_IMAGE_INFO flat, edge;
    ASSERT_TRUE(flat.Allocate(16, 8));
    ASSERT_TRUE(edge.Allocate(16, 8));
    CMonoImage map(16, 8);
    // One row more than the 8 allocated, then one column more than the 16, then a map one column
    // too narrow: each is refused with false. Zero rows is a valid request and returns true.
    EXPECT_FALSE(BuildEdgeMapAndBlend(flat, &edge, &map, 9, 16));
    EXPECT_FALSE(BuildEdgeMapAndBlend(flat, &edge, &map, 8, 17));
    CMonoImage smallMap(15, 8);
    EXPECT_FALSE(BuildEdgeMapAndBlend(flat, &edge, &smallMap, 8, 16));
    EXPECT_TRUE(BuildEdgeMapAndBlend(flat, &edge, &map, 0, 16));
}

}  // namespace
