// The detail stage: its vector kernels against the scalar reference, the
// structure buckets on known patterns, the band a factor takes, and the stage
// inside the frame procedure (the row walk against the whole-frame steps, any
// thread split, and no change at all with filters of zero).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "enhance/detail/detail_stage.h"
#include "enhance/detail/detail_tables.h"
#include "enhance/detail/structure_hash.h"
#include "enhance_test_support.h"
#include "frame/frame_procedure.h"

namespace enhance_test {
namespace {

using namespace amplexa::enhance;

std::vector<DetailFilter> RandomFilters(std::uint32_t seed, int lo, int hi) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> tap(lo, hi);
    std::vector<std::int16_t> taps(static_cast<std::size_t>(kDetailBuckets) * kDetailTaps);
    for (auto& t : taps) t = static_cast<std::int16_t>(tap(random));
    std::vector<DetailFilter> filters(kDetailBuckets);
    BuildDetailFilters(taps.data(), filters.data());
    return filters;
}

struct KernelCase {
    int pixels;
    int sampleLo, sampleHi;  // luma and range
    int tapLo, tapHi;
    int strength;
};

class DetailKernel : public ::testing::TestWithParam<Isa> {};

// Rows with garbage around them, full-range samples and taps (wrapping sums,
// clamps at both ends), the ordinary range, and every awkward width.
TEST_P(DetailKernel, MatchesReference) {
    const KernelCase cases[] = {
        {1, 0, 4096, -2000, 2000, 256},      {2, 0, 4096, -2000, 2000, 256},    {7, 0, 4096, -2000, 2000, 200},
        {8, 0, 4096, -2000, 2000, 256},      {9, 0, 4096, -2000, 2000, 1024},   {15, -300, 4400, -800, 800, 128},
        {16, 0, 4096, -2000, 2000, 256},     {17, 0, 4096, -2000, 2000, 3},     {333, 0, 4096, -2000, 2000, 256},
        {61, -32768, 32767, -32768, 32767, 256}, {1000, -32768, 32767, -32768, 32767, 1024},
        {29, -32768, 32767, -300, 300, 0},
    };
    for (const KernelCase& c : cases) {
        std::mt19937 random(static_cast<std::uint32_t>(c.pixels * 31 + c.tapHi));
        std::uniform_int_distribution<int> sample(c.sampleLo, c.sampleHi);
        const auto filters = RandomFilters(static_cast<std::uint32_t>(c.pixels), c.tapLo, c.tapHi);
        const int pitch = CDetailRows::LumaPitchFor(c.pixels);
        // One row more than a window: the next output row's window is rows 1 .. 11.
        std::vector<std::int16_t> luma(static_cast<std::size_t>(pitch) * (kDetailSide + 1));
        for (auto& v : luma) v = static_cast<std::int16_t>(sample(random));
        DetailRowArgs args;
        for (int r = 0; r < kDetailSide; ++r) args.luma[r] = luma.data() + r * pitch + CDetailRows::kLumaBefore;
        std::vector<std::uint8_t> buckets(c.pixels);
        std::vector<std::int16_t> lo(c.pixels), hi(c.pixels);
        for (int x = 0; x < c.pixels; ++x) {
            buckets[x] = static_cast<std::uint8_t>(random() % kDetailBuckets);
            const int a = sample(random), b = sample(random);
            lo[x] = static_cast<std::int16_t>(std::min(a, b));
            hi[x] = static_cast<std::int16_t>(std::max(a, b));
        }
        std::vector<std::int32_t> tapSums(c.pixels);
        for (int x = 0; x < c.pixels; ++x) tapSums[x] = filters[buckets[x]].sum;
        args.buckets = buckets.data();
        args.tapSums = tapSums.data();
        args.lo = lo.data();
        args.hi = hi.data();
        args.filters = filters.data();
        args.strength = c.strength;
        args.pixels = c.pixels;
        std::vector<std::int16_t> expected(3 * c.pixels + 24), actual(expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = actual[i] = static_cast<std::int16_t>(i * 7 - 99);
        args.out = expected.data();
        DetailRowScalar(args);
        args.out = actual.data();
        DetailRowFor(GetParam())(args);
        EXPECT_EQ(expected, actual) << c.pixels << " pixels, taps " << c.tapLo << ".." << c.tapHi;
        // Only the Y samples of the row's pixels are written.
        for (std::size_t i = 0; i < actual.size(); ++i) {
            if (i % 3 != 0 || i >= 3 * static_cast<std::size_t>(c.pixels)) {
                ASSERT_EQ(actual[i], static_cast<std::int16_t>(i * 7 - 99)) << "sample " << i;
            }
        }
        // A row that leaves the next row's sums (that row's window one row
        // down, over the same buckets), and the next row taking them: both as
        // the reference makes them whole.
        DetailRowArgs below = args;
        for (int r = 0; r < kDetailSide; ++r) below.luma[r] = args.luma[r] + pitch;
        std::vector<std::int16_t> expectedBelow(expected.size(), 5);
        below.out = expectedBelow.data();
        DetailRowScalar(below);
        for (const DetailRowFn row : {DetailRowFn{DetailRowScalar}, DetailRowFor(GetParam())}) {
            std::vector<std::uint32_t> next(c.pixels);
            std::vector<std::int16_t> paired(expected.size()), pairedBelow(expected.size(), 5);
            for (std::size_t i = 0; i < paired.size(); ++i) paired[i] = static_cast<std::int16_t>(i * 7 - 99);
            DetailRowArgs first = args;
            first.out = paired.data();
            first.next = next.data();
            row(first);
            EXPECT_EQ(expected, paired) << c.pixels << " pixels, leaving the next row's sums";
            DetailRowArgs second = below;
            second.out = pairedBelow.data();
            second.partial = next.data();
            row(second);
            EXPECT_EQ(expectedBelow, pairedBelow) << c.pixels << " pixels, from the previous row's sums";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, DetailKernel, ::testing::ValuesIn(VectorIsas()), IsaTestName);

// A single tap on the right moves the pixel toward that neighbour; the result
// is held to the source range.
TEST(DetailKernel, OneTapAndTheClamp) {
    std::vector<std::int16_t> taps(static_cast<std::size_t>(kDetailBuckets) * kDetailTaps, 0);
    taps[kDetailRadius * kDetailSide + kDetailRadius + 1] = 8192;  // half of the right neighbour's difference
    std::vector<DetailFilter> filters(kDetailBuckets);
    BuildDetailFilters(taps.data(), filters.data());
    const int pixels = 3;
    const int pitch = CDetailRows::LumaPitchFor(pixels);
    std::vector<std::int16_t> luma(static_cast<std::size_t>(pitch) * kDetailSide, 0);
    DetailRowArgs args;
    for (int r = 0; r < kDetailSide; ++r) {
        std::int16_t* row = luma.data() + r * pitch + CDetailRows::kLumaBefore;
        row[0] = 1000, row[1] = 2000, row[2] = 2100;
        CDetailRows::ExtractLuma(std::vector<std::int16_t>{1000, 0, 0, 2000, 0, 0, 2100, 0, 0}.data(), pixels, row);
        args.luma[r] = row;
    }
    const std::uint8_t buckets[pixels] = {0, 0, 0};
    const std::int32_t tapSums[pixels] = {filters[0].sum, filters[0].sum, filters[0].sum};
    args.tapSums = tapSums;
    const std::int16_t lo[pixels] = {0, 0, 2050}, hi[pixels] = {1400, 4096, 2090};
    args.buckets = buckets;
    args.lo = lo;
    args.hi = hi;
    args.filters = filters.data();
    args.strength = 256;
    args.pixels = pixels;
    std::int16_t out[9] = {};
    args.out = out;
    for (Isa isa : AllIsas()) {
        DetailRowFor(isa)(args);
        // 1000 + 500 held to 1400; 2000 + 50; 2100 + (2000 - 2100) / 2 = 2050, within 2050 .. 2090.
        EXPECT_EQ(out[0], 1400) << IsaName(isa);
        EXPECT_EQ(out[3], 2050) << IsaName(isa);
        EXPECT_EQ(out[6], 2050) << IsaName(isa);
    }
}

TEST(StructureHash, KnownPatterns) {
    // Pure horizontal gradient: sxx only, fully coherent, angle 0; vertical: a
    // quarter turn of the tensor's angle (12 steps); diagonal: 6 steps.
    EXPECT_EQ(ClassifyTensor(10000000, 0, 0), BucketOf(0, 2, 2));
    EXPECT_EQ(ClassifyTensor(0, 10000000, 0), BucketOf(12, 2, 2));
    EXPECT_EQ(ClassifyTensor(5000000, 5000000, 5000000), BucketOf(6, 2, 2));
    EXPECT_EQ(ClassifyTensor(5000000, 5000000, -5000000), BucketOf(18, 2, 2));
    // Isotropic: no coherence; nothing at all: bucket 0.
    EXPECT_EQ(ClassifyTensor(400000, 400000, 0), BucketOf(0, 1, 0));
    EXPECT_EQ(ClassifyTensor(0, 0, 0), 0);
    // Sums far beyond any frame's do not overflow.
    EXPECT_EQ(ClassifyTensor(std::int64_t(1) << 60, 0, 0), BucketOf(0, 2, 2));
    for (int i : {-7, -1, 0, 3, 4, 5, 9, 12}) EXPECT_GE(FoldIndex(i, 5), 0);
    EXPECT_EQ(FoldIndex(-2, 5), 2);
    EXPECT_EQ(FoldIndex(6, 5), 2);
    EXPECT_EQ(FoldIndex(-3, 1), 0);
}

TEST(DetailBands, FactorChoosesTheBandAtOrBelow) {
    auto factorOf = [](int band) { return band < 0 ? 0 : kDetailBands[band].factorPercent; };
    struct Case {
        int sw, sh, w, h, percent;
    };
    const Case cases[] = {
        {100, 100, 200, 200, 200}, {100, 100, 199, 200, 175}, {100, 100, 120, 120, 0},
        {720, 480, 1920, 1080, 200},  // 2.67 x 2.25: geometric mean 2.45
        {1280, 720, 1920, 1080, 150}, {100, 100, 1000, 1000, 400}, {100, 100, 400, 50, 0},
        {100, 100, 100, 100, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(factorOf(DetailBandFor(c.sw, c.sh, c.w, c.h)), c.percent) << c.w << "x" << c.h;
    }
}

// A frame through the procedure, on `threads` service threads.
struct Frame {
    int w, h, outW, outH, maxW, maxH;
    std::vector<PIXEL_YC> edit, temp;
    FILTER_PROC_INFO info{};
    Frame(int w_, int h_, int outW_, int outH_, std::uint32_t seed)
        : w(w_), h(h_), outW(outW_), outH(outH_), maxW(std::max(w_, outW_) + 8), maxH(std::max(h_, outH_) + 8),
          edit(static_cast<std::size_t>(maxW) * maxH), temp(edit.size()) {
        std::mt19937 random(seed);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int level = ((x / 4 + y / 3) % 3) * 1300 + static_cast<int>(random() % 300);
                edit[static_cast<std::size_t>(y) * maxW + x] = {static_cast<short>(level),
                                                               static_cast<short>(level / 3 - 700),
                                                               static_cast<short>(random() % 400)};
            }
        }
        info = amplexa::FrameRecord(edit.data(), temp.data(), w, h, maxW, maxH);
    }
    std::vector<PIXEL_YC> Output() const {
        std::vector<PIXEL_YC> out;
        for (int y = 0; y < outH; ++y) {
            const PIXEL_YC* row = info.ycp_edit + static_cast<std::size_t>(y) * maxW;
            out.insert(out.end(), row, row + outW);
        }
        return out;
    }
};

int serviceThreads = 1;
BOOL RunOnServiceThreads(MultiThreadFunc func, void* param1, void* param2) {
    std::vector<std::thread> threads;
    for (int t = 1; t < serviceThreads; ++t) threads.emplace_back([=] { func(t, serviceThreads, param1, param2); });
    func(0, serviceThreads, param1, param2);
    for (auto& thread : threads) thread.join();
    return TRUE;
}

bool Same(const std::vector<PIXEL_YC>& a, const std::vector<PIXEL_YC>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PIXEL_YC)) == 0;
}

std::vector<PIXEL_YC> Scaled(const FilterSettings& settings, int w, int h, const DetailFilter* filters,
                             int threads) {
    EXFUNC exfunc{};
    exfunc.exec_multi_thread_func = RunOnServiceThreads;
    FILTER fp{};
    fp.exfunc = &exfunc;
    serviceThreads = threads;
    Frame frame(w, h, settings.width, settings.height, 7);
    amplexa::CFrameProcedure procedure;
    procedure.detailFilters = filters;
    EXPECT_TRUE(procedure.Process(&fp, frame.info, settings));
    return frame.Output();
}

struct StageCase {
    int w, h, outW, outH;
    int smoothing;
};

// The row walk gives what the whole-frame stage gives over the base, on any
// number of threads; jaggy reduction follows the stage.
TEST(DetailInFrame, RowWalkMatchesWholeFrame) {
    const auto filters = RandomFilters(5, -400, 400);
    const StageCase cases[] = {
        {40, 30, 80, 60, 0},   {37, 23, 100, 61, 0}, {64, 40, 128, 80, 1}, {20, 14, 80, 56, 0},
        {33, 9, 66, 36, 0},    {50, 40, 150, 120, 0}, {40, 40, 80, 40, 0},
    };
    for (const StageCase& c : cases) {
        FilterSettings settings;
        settings.width = c.outW;
        settings.height = c.outH;
        settings.flatKernel = 3;
        settings.edgeKernel = 3;
        settings.smoothing = c.smoothing;
        // The base, then the stage over the whole frame from the same source.
        Frame frame(c.w, c.h, c.outW, c.outH, 7);
        PIXEL_YC_IMAGE_INFO source;
        ASSERT_TRUE(source.Allocate(c.w, c.h));
        for (int y = 0; y < c.h; ++y) std::memcpy(source.Row(y), frame.edit.data() + y * frame.maxW, sizeof(PIXEL_YC) * c.w);
        FilterSettings baseSettings = settings;
        baseSettings.smoothing = 0;
        amplexa::CFrameProcedure procedure;
        ASSERT_TRUE(procedure.Process(nullptr, frame.info, baseSettings));
        PIXEL_YC_IMAGE_INFO output;
        output.MakeView(frame.info.ycp_edit, c.outW, c.outH, frame.maxW, frame.maxH);
        CDetailPlan plan;
        plan.Prepare(c.w, c.h, c.outW, c.outH);
        DetailJob job;
        job.source = source.ycp;
        job.sourcePitch = source.pitch;
        job.plan = &plan;
        job.filters = filters.data();
        job.strength = DetailStrengthFor(80);
        job.row = DetailRowScalar;
        ASSERT_TRUE(RestoreDetail(output, job));
        std::vector<PIXEL_YC> expected = frame.Output();
        const auto base = Scaled(baseSettings, c.w, c.h, nullptr, 1);
        EXPECT_FALSE(Same(expected, base)) << "the stage changes nothing";
        // Every pixel within its 2 x 2 source neighbours' range and margin,
        // and the chroma the base's.
        for (int y = 0; y < c.outH; ++y) {
            for (int x = 0; x < c.outW; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * c.outW + x;
                int lo = 32767, hi = -32768;
                for (int sy : {plan.rows.first[y], plan.rows.second[y]}) {
                    for (int sx : {plan.columns.first[x], plan.columns.second[x]}) {
                        const int v = source.Row(sy)[sx].y;
                        lo = std::min(lo, v), hi = std::max(hi, v);
                    }
                }
                const int margin = DetailRangeMargin(lo, hi);
                ASSERT_GE(expected[at].y, lo - margin) << x << ", " << y;
                ASSERT_LE(expected[at].y, hi + margin) << x << ", " << y;
                ASSERT_EQ(expected[at].cb, base[at].cb);
                ASSERT_EQ(expected[at].cr, base[at].cr);
            }
        }

        settings.detail = 80;
        settings.deblurring = 2;  // not run while the stage is on
        for (int threads : {1, 3, 8}) {
            const auto actual = Scaled(settings, c.w, c.h, filters.data(), threads);
            if (c.smoothing) {
                // Jaggy reduction over the stage's result: compare with one thread.
                if (threads == 1) expected = actual;
                EXPECT_TRUE(Same(expected, actual)) << c.outW << "x" << c.outH << ", " << threads << " threads";
            } else {
                EXPECT_TRUE(Same(expected, actual)) << c.outW << "x" << c.outH << ", " << threads << " threads";
            }
        }
    }
}

// The margin past the 2 x 2 source range: an eighth of the range, rounded
// down, never more than 64 (a stroke's sides stay near their own level).
TEST(DetailInFrame, RangeMargin) {
    struct Case {
        int lo, hi, margin;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{100, 107, 0}, Case{100, 108, 1}, Case{-40, 400, 55}, Case{0, 512, 64},
                          Case{0, 4096, 64}, Case{-32768, 32767, 64}}) {
        EXPECT_EQ(DetailRangeMargin(c.lo, c.hi), c.margin) << c.lo << " .. " << c.hi;
    }
}

// Filters of zero hold the base to the source range and change nothing else;
// and the stage turns deblurring off.
TEST(DetailInFrame, ZeroFiltersOnlyHoldTheBase) {
    std::vector<std::int16_t> taps(static_cast<std::size_t>(kDetailBuckets) * kDetailTaps, 0);
    std::vector<DetailFilter> filters(kDetailBuckets);
    BuildDetailFilters(taps.data(), filters.data());
    for (const StageCase& c : {StageCase{40, 30, 80, 60, 0}, StageCase{40, 40, 80, 40, 0}}) {
        FilterSettings settings;
        settings.width = c.outW;
        settings.height = c.outH;
        settings.flatKernel = 1;
        settings.edgeKernel = 4;
        const auto base = Scaled(settings, c.w, c.h, nullptr, 2);
        settings.detail = 100;
        const auto held = Scaled(settings, c.w, c.h, filters.data(), 2);
        settings.deblurring = 3;
        EXPECT_TRUE(Same(held, Scaled(settings, c.w, c.h, filters.data(), 2))) << "deblurring ran";
        const Frame source(c.w, c.h, c.outW, c.outH, 7);
        CDetailPlan plan;
        plan.Prepare(c.w, c.h, c.outW, c.outH);
        for (int y = 0; y < c.outH; ++y) {
            for (int x = 0; x < c.outW; ++x) {
                int lo = 32767, hi = -32768;
                for (int sy : {plan.rows.first[y], plan.rows.second[y]}) {
                    for (int sx : {plan.columns.first[x], plan.columns.second[x]}) {
                        const int v = source.edit[static_cast<std::size_t>(sy) * source.maxW + sx].y;
                        lo = std::min(lo, v), hi = std::max(hi, v);
                    }
                }
                const std::size_t at = static_cast<std::size_t>(y) * c.outW + x;
                const int margin = DetailRangeMargin(lo, hi);
                ASSERT_EQ(held[at].y, std::clamp(static_cast<int>(base[at].y), lo - margin, hi + margin)) << x << ", " << y;
                ASSERT_EQ(held[at].cb, base[at].cb);
            }
        }
    }
}

}  // namespace
}  // namespace enhance_test

namespace enhance_test {
namespace {

// One frame through the stage, hashed: the same on every build and host (the
// native tree, the 32-bit and the 64-bit Windows trees all run this). The
// filters come from the generator's raw output, which the standard fixes.
TEST(DetailInFrame, SameOutputOnEveryBuild) {
    std::mt19937 random(2027);
    std::vector<std::int16_t> taps(static_cast<std::size_t>(kDetailBuckets) * kDetailTaps);
    for (auto& t : taps) t = static_cast<std::int16_t>(static_cast<int>(random() % 801) - 400);
    std::vector<DetailFilter> filters(kDetailBuckets);
    BuildDetailFilters(taps.data(), filters.data());
    FilterSettings settings;
    settings.width = 150;
    settings.height = 100;
    settings.flatKernel = 2;
    settings.edgeKernel = 6;
    settings.detail = 80;
    const auto output = Scaled(settings, 64, 40, filters.data(), 3);
    std::uint64_t hash = 1469598103934665603ull;
    for (const PIXEL_YC& p : output) {
        for (short v : {p.y, p.cb, p.cr}) {
            hash = (hash ^ static_cast<std::uint16_t>(v)) * 1099511628211ull;
        }
    }
    EXPECT_EQ(hash, 3272050012615450958ull);
}

}  // namespace
}  // namespace enhance_test

namespace enhance_test {
namespace {

// The vector classification against ClassifyTensor over the sums a row can
// hold: random ones at every magnitude, the largest, ties on every step.
TEST(StructureHash, RowClassificationMatchesTheReference) {
    std::mt19937_64 random(31);
    std::vector<std::int32_t> sxx, syy, sxy;
    auto add = [&](std::int64_t xx, std::int64_t yy, std::int64_t xy) {
        sxx.push_back(static_cast<std::int32_t>(xx));
        syy.push_back(static_cast<std::int32_t>(yy));
        sxy.push_back(static_cast<std::int32_t>(xy));
    };
    const std::int64_t most = std::int64_t(1) << 30;
    for (std::int64_t v : {std::int64_t(0), std::int64_t(1), most, kStrengthSteps[0], kStrengthSteps[1] - 1}) {
        add(v, v, 0), add(v, v, v), add(v, v, -v), add(v, 0, 0), add(0, v, 0);
    }
    for (int i = 0; i < 200000; ++i) {
        const int bits = static_cast<int>(random() % 31);
        const std::int64_t xx = static_cast<std::int64_t>(random() % ((std::uint64_t(1) << bits) + 1));
        const std::int64_t yy = i % 5 == 0 ? xx : static_cast<std::int64_t>(random() % ((std::uint64_t(1) << bits) + 1));
        const auto limit = static_cast<std::int64_t>(std::sqrt(static_cast<double>(xx) * static_cast<double>(yy)));
        const std::int64_t xy = limit ? static_cast<std::int64_t>(random() % (2 * limit + 1)) - limit : 0;
        add(xx, yy, i % 7 == 0 ? 0 : xy);
    }
    const int n = static_cast<int>(sxx.size());
    std::vector<std::uint8_t> expected(n), actual(n);
    ClassifyRowScalar(sxx.data(), syy.data(), sxy.data(), expected.data(), n);
    for (Isa isa : VectorIsas()) {
        ClassifyRowFor(isa)(sxx.data(), syy.data(), sxy.data(), actual.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(expected[i], actual[i]) << IsaName(isa) << ": " << sxx[i] << ", " << syy[i] << ", " << sxy[i];
        }
        for (int count : {1, 2, 3, 5, 7}) {
            std::vector<std::uint8_t> few(count + 1, 77);
            ClassifyRowFor(isa)(sxx.data(), syy.data(), sxy.data(), few.data(), count);
            EXPECT_EQ(few[count], 77) << "wrote past " << count;
            for (int i = 0; i < count; ++i) EXPECT_EQ(few[i], expected[i]);
        }
    }
}

}  // namespace
}  // namespace enhance_test
