// The frame procedure of the real module, driven through the stand-in host with
// guarded buffers and its settings in the host's key store.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <string>
#include <vector>

#include "pipeline_reference.h"
#include "resample/resizer.h"

namespace {

using pipeline_testing::CompareFrames;
using pipeline_testing::FillFrame;
using pipeline_testing::FillNoise;
using pipeline_testing::ModuleHost;
using pipeline_testing::PlainFrame;
using pipeline_testing::Settings;
using standin::GuardPlacement;

struct StageSettings {
    int flat = 0;
    int edge = 3;
    int noise = 0;
    int sharpness = 0;
    int deblurring = 0;
    int smoothing = 0;
};

Settings Store(const std::string& size, const StageSettings& s) {
    return Settings{{"ScaleSel", size},
                    {"Flat", std::to_string(s.flat)},
                    {"Edge", std::to_string(s.edge)},
                    {"NoiseReduction", std::to_string(s.noise)},
                    {"Sharpness", std::to_string(s.sharpness)},
                    {"Deblurring", std::to_string(s.deblurring)},
                    {"Smoothing", std::to_string(s.smoothing)}};
}

FilterSettings Fields(int width, int height, const StageSettings& s) {
    FilterSettings f;
    f.width = width;
    f.height = height;
    f.flatKernel = s.flat;
    f.edgeKernel = s.edge;
    f.noiseReduction = s.noise;
    f.sharpness = s.sharpness;
    f.deblurring = s.deblurring;
    f.smoothing = s.smoothing;
    return f;
}

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

standin::HostOptions Options(int max_w = 640, int max_h = 480, int threads = 4) {
    standin::HostOptions options;
    options.max_w = max_w;
    options.max_h = max_h;
    options.threads = threads;
    return options;
}

// Both buffers and the record of a frame, as they were at entry.
struct Snapshot {
    std::vector<PIXEL_YC> edit, temp;
    FILTER_PROC_INFO info;
    explicit Snapshot(const standin::Host::Frame& frame) : info(frame.info) {
        const std::size_t n = static_cast<std::size_t>(frame.edit->max_w()) * frame.edit->max_h();
        edit.assign(frame.edit->pixels(), frame.edit->pixels() + n);
        temp.assign(frame.temp->pixels(), frame.temp->pixels() + n);
    }
    void ExpectUnchanged(const standin::Host::Frame& frame) const {
        EXPECT_EQ(std::memcmp(&info, &frame.info, sizeof(info)), 0) << "the record changed";
        EXPECT_EQ(std::memcmp(edit.data(), frame.edit->pixels(), edit.size() * sizeof(PIXEL_YC)), 0)
            << "buffer E changed";
        EXPECT_EQ(std::memcmp(temp.data(), frame.temp->pixels(), temp.size() * sizeof(PIXEL_YC)), 0)
            << "buffer T changed";
    }
};

std::unique_ptr<standin::Host::Frame> NewFilledFrame(standin::Host& host, int w, int h, std::uint32_t seed,
                                                     GuardPlacement placement = GuardPlacement::FlushEnd) {
    auto frame = host.NewFrame(w, h, placement);
    if (!frame) return frame;
    FillFrame(frame->edit->pixels(), frame->edit->max_w(), w, h, seed);
    // Whatever the host leaves in its second buffer must not matter.
    FillNoise(frame->temp->pixels(), frame->temp->max_w(), frame->temp->max_w(), frame->temp->max_h(), seed + 1);
    return frame;
}

// --- frames that pass through ----------------------------------------------------

struct PassCase {
    const char* name;
    std::string size;
};

class PassThroughTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassThroughTest, LeavesRecordAndBuffersAsTheyCame) {
    const StageSettings everyStage{1, 6, 40, 100, 3, 1};
    ModuleHost module(Options(), Store(GetParam().size, everyStage));
    ASSERT_TRUE(module.ok()) << module.error();
    auto frame = NewFilledFrame(module.host(), 320, 240, 7);
    ASSERT_TRUE(frame);
    const Snapshot before(*frame);
    EXPECT_TRUE(module.host().Process(*frame));
    before.ExpectUnchanged(*frame);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PassThroughTest,
                         ::testing::Values(PassCase{"Width31", "31x480"}, PassCase{"Height31", "640x31"},
                                           PassCase{"InvalidText", "12x"}, PassCase{"BeyondTheMaximum", "1280x720"}),
                         [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST(PipelineWithoutPanelTest, FrameBeforeInitAndAfterExitPassesThrough) {
    ModuleHost module(Options(), Store("640x480", StageSettings{}), /*init=*/false);
    ASSERT_TRUE(module.ok()) << module.error();
    auto frame = NewFilledFrame(module.host(), 320, 240, 11);
    ASSERT_TRUE(frame);
    const Snapshot before(*frame);
    EXPECT_TRUE(module.host().Process(*frame));
    before.ExpectUnchanged(*frame);

    module.host().SendInit();
    module.host().SendExit();
    EXPECT_TRUE(module.host().Process(*frame));
    before.ExpectUnchanged(*frame);
}

TEST(PipelineTest, MalformedRecordPassesThrough) {
    ModuleHost module(Options(), Store("400x300", StageSettings{}));
    ASSERT_TRUE(module.ok()) << module.error();
    auto frame = NewFilledFrame(module.host(), 320, 240, 12);
    ASSERT_TRUE(frame);
    for (auto spoil : std::vector<void (*)(FILTER_PROC_INFO&)>{
             [](FILTER_PROC_INFO& i) { i.w = 0; }, [](FILTER_PROC_INFO& i) { i.h = -3; },
             [](FILTER_PROC_INFO& i) { i.w = i.max_w + 1; }, [](FILTER_PROC_INFO& i) { i.h = i.max_h + 1; },
             [](FILTER_PROC_INFO& i) { i.ycp_temp = nullptr; }, [](FILTER_PROC_INFO& i) { i.ycp_temp = i.ycp_edit; },
             // The host's buffers would not hold the output with its spare pixels.
             [](FILTER_PROC_INFO& i) { i.max_w = 400; }}) {
        FILTER_PROC_INFO spoiled = frame->info;
        spoil(spoiled);
        const FILTER_PROC_INFO copy = spoiled;
        const Snapshot before(*frame);
        EXPECT_TRUE(module.host().ProcessRecord(spoiled));
        EXPECT_EQ(std::memcmp(&copy, &spoiled, sizeof(copy)), 0);
        before.ExpectUnchanged(*frame);
    }
}

// An output of 20000 x 20000 needs working images of more than 2 GiB each, which
// cannot be had: the frame passes through, and the host's buffers (only as
// tall as the frame) are never touched.
TEST(PipelineTest, FrameWhoseWorkingImagesCannotBeHadPassesThrough) {
    ModuleHost module(Options(30000, 30000), Store("20000x20000", StageSettings{0, 3, 20, 50, 2, 1}));
    ASSERT_TRUE(module.ok()) << module.error();
    const int pitch = 30000, rows = 72;
    std::vector<PIXEL_YC> edit(static_cast<std::size_t>(pitch) * rows), temp(edit.size());
    FillFrame(edit.data(), pitch, 64, 64, 81);
    FillNoise(temp.data(), pitch, 64, 64, 82);
    const std::vector<PIXEL_YC> editBefore = edit, tempBefore = temp;
    FILTER_PROC_INFO info{};
    info.ycp_edit = edit.data();
    info.ycp_temp = temp.data();
    info.w = 64;
    info.h = 64;
    info.max_w = pitch;
    info.max_h = 30000;
    info.yc_size = sizeof(PIXEL_YC);
    info.line_size = pitch * static_cast<int>(sizeof(PIXEL_YC));
    const FILTER_PROC_INFO entry = info;
    EXPECT_TRUE(module.host().ProcessRecord(info));
    EXPECT_EQ(std::memcmp(&entry, &info, sizeof(info)), 0);
    EXPECT_TRUE(std::memcmp(editBefore.data(), edit.data(), edit.size() * sizeof(PIXEL_YC)) == 0);
    EXPECT_TRUE(std::memcmp(tempBefore.data(), temp.data(), temp.size() * sizeof(PIXEL_YC)) == 0);
}

// --- scaling --------------------------------------------------------------------

TEST(PipelineTest, SameSizeWithStagesOffReturnsTheInputExactly) {
    ModuleHost module(Options(), Store("320x240", StageSettings{0, 6, 0, 0, 0, 0}));
    ASSERT_TRUE(module.ok()) << module.error();
    auto frame = NewFilledFrame(module.host(), 320, 240, 21);
    ASSERT_TRUE(frame);
    const Snapshot before(*frame);
    EXPECT_TRUE(module.host().Process(*frame));
    EXPECT_EQ(frame->info.w, 320);
    EXPECT_EQ(frame->info.h, 240);
    ASSERT_EQ(frame->info.ycp_edit, frame->temp->pixels());
    ASSERT_EQ(frame->info.ycp_temp, frame->edit->pixels());
    EXPECT_EQ(CompareFrames(before.edit.data(), 640, frame->info.ycp_edit, 640, 320, 240), "");
}

// A stored pass count far beyond the slider's (a hand-edited settings file, a
// damaged one) runs the most passes the frame procedure runs, 16, and the
// frame comes back instead of holding the host for hours.
TEST(PipelineTest, HugeStoredDeblurringCountRunsTheMostPasses) {
    auto scaled = [](int passes) {
        ModuleHost module(Options(), Store("200x150", StageSettings{0, 3, 0, 0, passes, 0}));
        EXPECT_TRUE(module.ok()) << module.error();
        auto frame = NewFilledFrame(module.host(), 160, 120, 23);
        EXPECT_TRUE(module.host().Process(*frame));
        std::vector<PIXEL_YC> out;
        for (int y = 0; y < 150; ++y)
            out.insert(out.end(), frame->info.ycp_edit + y * 640, frame->info.ycp_edit + y * 640 + 200);
        return out;
    };
    const std::vector<PIXEL_YC> most = scaled(16);
    EXPECT_EQ(CompareFrames(most.data(), 200, scaled(2000000000).data(), 200, 200, 150), "");
    EXPECT_EQ(CompareFrames(most.data(), 200, scaled(17).data(), 200, 200, 150), "");
    EXPECT_NE(CompareFrames(most.data(), 200, scaled(15).data(), 200, 200, 150), "");
}

struct KernelCase {
    int kernel;
    int sourceWidth, sourceHeight;
    int width, height;
};

std::ostream& operator<<(std::ostream& out, const KernelCase& c) {
    return out << "kernel " << c.kernel << ", " << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.width << "x"
               << c.height;
}

class EqualKernelsTest : public ::testing::TestWithParam<KernelCase> {};

// With the same kernel on both paths, the blend of two equal images is exact:
// the output is what the resizer alone gives.
TEST_P(EqualKernelsTest, GiveTheFlatResultExactly) {
    const KernelCase& c = GetParam();
    ModuleHost module(Options(), Store(SizeText(c.width, c.height), StageSettings{c.kernel, c.kernel, 0, 0, 0, 0}));
    ASSERT_TRUE(module.ok()) << module.error();
    auto frame = NewFilledFrame(module.host(), c.sourceWidth, c.sourceHeight, 31);
    ASSERT_TRUE(frame);

    PlainFrame direct(c.sourceWidth, c.sourceHeight, 640, 480);
    std::memcpy(direct.edit.data(), frame->edit->pixels(), direct.edit.size() * sizeof(PIXEL_YC));
    TFilter resizer(c.kernel);
    resizer.width = c.width;
    resizer.height = c.height;
    resizer.Process(&direct.info, nullptr);

    EXPECT_TRUE(module.host().Process(*frame));
    ASSERT_EQ(frame->info.w, c.width);
    ASSERT_EQ(frame->info.h, c.height);
    EXPECT_EQ(frame->info.ycp_edit, frame->temp->pixels());
    EXPECT_EQ(frame->info.ycp_temp, frame->edit->pixels());
    EXPECT_EQ(CompareFrames(direct.info.ycp_temp, 640, frame->info.ycp_edit, 640, c.width, c.height), "");
}

INSTANTIATE_TEST_SUITE_P(Kernels, EqualKernelsTest,
                         ::testing::Values(KernelCase{0, 160, 120, 333, 250}, KernelCase{3, 400, 300, 200, 150},
                                           KernelCase{2, 300, 200, 450, 200}, KernelCase{6, 200, 300, 200, 157},
                                           KernelCase{1, 97, 61, 131, 33}, KernelCase{5, 320, 240, 632, 472}));

// The whole procedure against its step-by-step reference, on guarded buffers.
struct ReferenceCase {
    const char* name;
    StageSettings stages;
    int sourceWidth, sourceHeight;
    int width, height;
    int max_w = 640, max_h = 480;  // the host's buffers
};

void PrintTo(const ReferenceCase& c, std::ostream* out) { *out << c.name; }

class ReferencePipelineTest : public ::testing::TestWithParam<std::tuple<ReferenceCase, GuardPlacement>> {};

TEST_P(ReferencePipelineTest, ModuleOutputEqualsTheReference) {
    const ReferenceCase& c = std::get<0>(GetParam());
    ModuleHost module(Options(c.max_w, c.max_h), Store(SizeText(c.width, c.height), c.stages));
    ASSERT_TRUE(module.ok()) << module.error();
    auto frame = NewFilledFrame(module.host(), c.sourceWidth, c.sourceHeight, 41, std::get<1>(GetParam()));
    ASSERT_TRUE(frame);

    PlainFrame reference(c.sourceWidth, c.sourceHeight, c.max_w, c.max_h);
    std::memcpy(reference.edit.data(), frame->edit->pixels(), reference.edit.size() * sizeof(PIXEL_YC));
    pipeline_testing::ReferencePipeline(reference.info, Fields(c.width, c.height, c.stages));

    const FILTER_PROC_INFO entry = frame->info;
    EXPECT_TRUE(module.host().Process(*frame));
    EXPECT_EQ(frame->info.w, c.width);
    EXPECT_EQ(frame->info.h, c.height);
    // The output always lies in the host's new ycp_edit, the buffer that came as ycp_temp.
    EXPECT_EQ(frame->info.ycp_edit, entry.ycp_temp);
    EXPECT_EQ(frame->info.ycp_temp, entry.ycp_edit);
    FILTER_PROC_INFO rest = frame->info;
    rest.w = entry.w;
    rest.h = entry.h;
    std::swap(rest.ycp_edit, rest.ycp_temp);
    EXPECT_EQ(std::memcmp(&rest, &entry, sizeof(rest)), 0) << "a member other than w, h and the buffers changed";
    EXPECT_EQ(CompareFrames(reference.info.ycp_edit, c.max_w, frame->info.ycp_edit, c.max_w, c.width, c.height), "");
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<ReferenceCase, GuardPlacement>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == GuardPlacement::FlushEnd ? "_FlushEnd" : "_FlushStart");
}

INSTANTIATE_TEST_SUITE_P(
    HandOffs, ReferencePipelineTest,
    ::testing::Combine(
        ::testing::Values(ReferenceCase{"StagesOff", {0, 3, 0, 0, 0, 0}, 200, 150, 400, 300},
                          ReferenceCase{"Defaults", {0, 3, 0, 0, 2, 0}, 200, 150, 400, 300},
                          ReferenceCase{"JaggiesOnly", {0, 3, 0, 0, 0, 1}, 200, 150, 400, 300},
                          ReferenceCase{"DeblurOnePassAndJaggies", {0, 3, 0, 0, 1, 1}, 200, 150, 400, 300},
                          ReferenceCase{"DeblurThreePasses", {0, 3, 0, 0, 3, 0}, 200, 150, 400, 300},
                          ReferenceCase{"DeblurTwoPassesAndJaggies", {0, 3, 0, 0, 2, 1}, 200, 150, 400, 300},
                          ReferenceCase{"DeblurFourPasses", {0, 3, 0, 0, 4, 0}, 200, 150, 400, 300},
                          ReferenceCase{"DeblurNegativePassCount", {0, 3, 0, 0, -1, 0}, 200, 150, 400, 300},
                          ReferenceCase{"DeblurNegativePassCountAndJaggies", {0, 3, 0, 0, -2, 1}, 200, 150, 400, 300},
                          ReferenceCase{"NoiseThenSharpen", {0, 3, 40, 100, 0, 0}, 200, 150, 400, 300},
                          ReferenceCase{"EveryStageReducing", {1, 6, 20, 50, 2, 1}, 400, 300, 256, 192},
                          ReferenceCase{"OutOfRangeSettings", {9, 1, 55, -20, 7, 5}, 160, 120, 320, 240},
                          ReferenceCase{"OddSizes", {2, 4, 10, 30, 1, 1}, 97, 61, 131, 33},
                          ReferenceCase{"SinglePixelSource", {0, 3, 40, 100, 2, 1}, 1, 1, 32, 32},
                          ReferenceCase{"TinySource", {3, 5, 40, 100, 3, 1}, 2, 3, 40, 33},
                          ReferenceCase{"FullBuffers", {0, 3, 20, 40, 2, 1}, 632, 472, 632, 472},
                          ReferenceCase{"ToTheLargestOutput", {0, 3, 0, 0, 2, 1}, 320, 240, 632, 472},
                          // The height stays: the steps run one after another over the whole frame.
                          ReferenceCase{"WidthOnlyEveryStage", {0, 3, 20, 50, 2, 1}, 200, 150, 400, 150},
                          ReferenceCase{"WidthOnlyDeblurring", {1, 5, 0, 0, 3, 0}, 300, 120, 160, 120}),
        ::testing::Values(GuardPlacement::FlushEnd, GuardPlacement::FlushStart)),
    CaseName);

// Host rows of an odd number of pixels: no row of either buffer starts on a
// 16-byte boundary, and flush against the end of its page neither does the buffer.
INSTANTIATE_TEST_SUITE_P(
    UnalignedRows, ReferencePipelineTest,
    ::testing::Combine(
        ::testing::Values(ReferenceCase{"EveryStage", {0, 3, 20, 50, 2, 1}, 201, 149, 403, 297, 637, 479},
                          ReferenceCase{"DeblurOnly", {1, 4, 0, 0, 3, 0}, 300, 200, 629, 471, 637, 479},
                          ReferenceCase{"JaggiesOnly", {2, 3, 0, 0, 0, 1}, 629, 471, 333, 251, 637, 479},
                          ReferenceCase{"WholeBuffers", {0, 3, 40, 100, 1, 1}, 629, 471, 629, 471, 637, 479}),
        ::testing::Values(GuardPlacement::FlushEnd, GuardPlacement::FlushStart)),
    CaseName);

// The rows are split over the host's threads, each computing the rows of every
// stage around its own range itself; ranges of a row or two (and threads with
// none) must give the same frame as one thread.
struct ThreadSplitCase {
    const char* name;
    StageSettings stages;
    const char* size;
    int width, height;
};

void PrintTo(const ThreadSplitCase& c, std::ostream* out) { *out << c.name; }

class ThreadSplitTest : public ::testing::TestWithParam<ThreadSplitCase> {};

TEST_P(ThreadSplitTest, ResultDoesNotDependOnTheHostsThreads) {
    const ThreadSplitCase& c = GetParam();
    std::vector<std::vector<PIXEL_YC>> outputs;
    // Threads, and how late each worker begins after the one before: workers
    // that come late have their rows taken over by those that have finished.
    struct Workers {
        int threads, delayMilliseconds;
    };
    const Workers workerSets[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {16, 0}, {80, 0}, {3, 15}, {16, 2}};
    for (const Workers& workers : workerSets) {
        standin::HostOptions options = Options(640, 480, workers.threads);
        options.workerDelayMilliseconds = workers.delayMilliseconds;
        ModuleHost module(options, Store(c.size, c.stages));
        ASSERT_TRUE(module.ok()) << module.error();
        auto frame = NewFilledFrame(module.host(), 300, 200, 51);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(module.host().Process(*frame));
        outputs.emplace_back(frame->info.ycp_edit, frame->info.ycp_edit + 640 * c.height);
    }
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        EXPECT_EQ(CompareFrames(outputs[0].data(), 640, outputs[i].data(), 640, c.width, c.height), "")
            << workerSets[i].threads << " host threads, " << workerSets[i].delayMilliseconds << " ms apart";
    }
    // A frame with stages that run on the OpenMP team walks its rows on that
    // team; its size must not matter either. (Where the module carries its own
    // OpenMP runtime, as the Windows module does, it keeps its own team size.)
    const int savedTeam = omp_get_max_threads();
    for (int team : {1, 2, 3, 7, 16}) {
        omp_set_num_threads(team);
        ModuleHost module(Options(640, 480, 4), Store(c.size, c.stages));
        ASSERT_TRUE(module.ok()) << module.error();
        auto frame = NewFilledFrame(module.host(), 300, 200, 51);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(module.host().Process(*frame));
        EXPECT_EQ(CompareFrames(outputs[0].data(), 640, frame->info.ycp_edit, 640, c.width, c.height), "")
            << "an OpenMP team of " << team;
    }
    omp_set_num_threads(savedTeam);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ThreadSplitTest,
    ::testing::Values(ThreadSplitCase{"EveryStage", {0, 3, 20, 50, 2, 1}, "512x384", 512, 384},
                      ThreadSplitCase{"StagesOff", {0, 3, 0, 0, 0, 0}, "512x384", 512, 384},
                      ThreadSplitCase{"StagesOffFewRows", {0, 3, 0, 0, 0, 0}, "400x33", 400, 33},
                      ThreadSplitCase{"DeblurFewRows", {0, 3, 0, 0, 3, 0}, "400x33", 400, 33},
                      ThreadSplitCase{"DeblurManyPasses", {1, 5, 0, 0, 7, 0}, "333x41", 333, 41},
                      ThreadSplitCase{"JaggiesFewRows", {0, 3, 0, 0, 1, 1}, "400x33", 400, 33}),
    [](const ::testing::TestParamInfo<ThreadSplitCase>& info) { return std::string(info.param.name); });

// --- frames larger than the views over the host's buffers -------------------------

class LargeFrameTest : public ::testing::TestWithParam<GuardPlacement> {};

// A frame that fills the host's buffers to the last pixel is scaled as a whole
// by both kernels: with equal kernels the output is the resizer's on the whole frame.
TEST_P(LargeFrameTest, BothKernelsSeeTheWholeFrame) {
    ModuleHost module(Options(256, 200), Store("160x120", StageSettings{3, 3, 0, 0, 0, 0}));
    ASSERT_TRUE(module.ok()) << module.error();
    auto frame = NewFilledFrame(module.host(), 256, 200, 61, GetParam());
    ASSERT_TRUE(frame);

    PlainFrame direct(256, 200, 256, 200);
    std::memcpy(direct.edit.data(), frame->edit->pixels(), direct.edit.size() * sizeof(PIXEL_YC));
    TFilter resizer(3);
    resizer.width = 160;
    resizer.height = 120;
    resizer.Process(&direct.info, nullptr);

    EXPECT_TRUE(module.host().Process(*frame));
    ASSERT_EQ(frame->info.w, 160);
    EXPECT_EQ(CompareFrames(direct.info.ycp_temp, 256, frame->info.ycp_edit, 256, 160, 120), "");
}

// Every stage on: the frame gives what it gives in buffers large enough to hold
// it with spare room, whatever the host's second buffer held.
TEST_P(LargeFrameTest, GivesWhatTheSameFrameGivesInLargerBuffers) {
    const StageSettings stages{0, 3, 30, 60, 2, 1};
    const int w = 250, h = 196;  // beyond 256 - 8 and 200 - 8
    std::vector<PIXEL_YC> expected;
    {
        ModuleHost roomy(Options(512, 512), Store("180x140", stages));
        ASSERT_TRUE(roomy.ok()) << roomy.error();
        auto frame = NewFilledFrame(roomy.host(), w, h, 71);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(roomy.host().Process(*frame));
        for (int y = 0; y < 140; ++y)
            expected.insert(expected.end(), frame->info.ycp_edit + y * 512, frame->info.ycp_edit + y * 512 + 180);
    }
    for (std::uint32_t tempSeed : {1u, 2u}) {
        ModuleHost tight(Options(256, 200), Store("180x140", stages));
        ASSERT_TRUE(tight.ok()) << tight.error();
        auto frame = NewFilledFrame(tight.host(), w, h, 71, GetParam());
        ASSERT_TRUE(frame);
        FillNoise(frame->temp->pixels(), 256, 256, 200, tempSeed * 1000);
        EXPECT_TRUE(tight.host().Process(*frame));
        ASSERT_EQ(frame->info.w, 180);
        EXPECT_EQ(CompareFrames(expected.data(), 180, frame->info.ycp_edit, 256, 180, 140), "") << "seed " << tempSeed;
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, LargeFrameTest,
                         ::testing::Values(GuardPlacement::FlushEnd, GuardPlacement::FlushStart),
                         [](const ::testing::TestParamInfo<GuardPlacement>& info) {
                             return std::string(info.param == GuardPlacement::FlushEnd ? "FlushEnd" : "FlushStart");
                         });

}  // namespace
