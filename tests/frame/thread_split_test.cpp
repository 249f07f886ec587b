// The frame procedure split over many threads gives the one-thread frame, bit
// for bit: more threads than output rows, shares of one to three rows,
// threads that start late and have their rows taken over in shares of a few
// rows, and frames tall enough that every thread's source windows move on
// many times (or, for a large reduction, hold many units at once).
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame_procedure.h"

namespace {

struct Frame {
    int outW, outH, maxW, maxH;
    std::vector<PIXEL_YC> edit, temp;
    FILTER_PROC_INFO info{};

    Frame(int w, int h, int outW_, int outH_, std::uint32_t seed)
        : outW(outW_), outH(outH_), maxW(std::max(w, outW_) + 8), maxH(std::max(h, outH_) + 8),
          edit(static_cast<std::size_t>(maxW) * maxH), temp(edit.size()) {
        // Blocks and noise: flat areas, where the blend and deblurring leave
        // pixels alone, and edges, where they do not.
        std::mt19937 random(seed);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int level = ((x / 5 + y / 3) % 3) * 1500 + static_cast<int>(random() % 200);
                edit[static_cast<std::size_t>(y) * maxW + x] = {static_cast<short>(level),
                                                               static_cast<short>(level / 3 - 700),
                                                               static_cast<short>(static_cast<int>(random() % 400) - 200)};
            }
        }
        info = amplexa::FrameRecord(edit.data(), temp.data(), w, h, maxW, maxH);
    }

    std::string Difference(const Frame& other) const {
        for (int y = 0; y < outH; ++y) {
            if (std::memcmp(info.ycp_edit + static_cast<std::size_t>(y) * maxW,
                            other.info.ycp_edit + static_cast<std::size_t>(y) * other.maxW,
                            sizeof(PIXEL_YC) * outW) != 0) {
                return "row " + std::to_string(y) + " differs";
            }
        }
        return "";
    }
};

// An editor's thread service of any size: thread t of n runs on a thread of
// its own (thread 0 on the caller), starting t times the delay late.
int serviceThreads = 1;
int serviceDelayMicroseconds = 0;

BOOL RunOnServiceThreads(MultiThreadFunc func, void* param1, void* param2) {
    const int n = serviceThreads;
    auto run = [=](int t) {
        if (serviceDelayMicroseconds > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(serviceDelayMicroseconds * t));
        }
        func(t, n, param1, param2);
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < n; ++t) threads.emplace_back(run, t);
    run(0);
    for (std::thread& thread : threads) thread.join();
    return TRUE;
}

struct SplitCase {
    const char* what;
    int w, h, outW, outH;
    int flatKernel, edgeKernel;
    int noise, sharpness, deblur, smoothing;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.what; }

FilterSettings SettingsOf(const SplitCase& c) {
    FilterSettings settings;
    settings.width = c.outW;
    settings.height = c.outH;
    settings.flatKernel = c.flatKernel;
    settings.edgeKernel = c.edgeKernel;
    settings.noiseReduction = c.noise;
    settings.sharpness = c.sharpness;
    settings.deblurring = c.deblur;
    settings.smoothing = c.smoothing;
    return settings;
}

class ThreadSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ThreadSplit, GivesTheOneThreadFrameOnAnyThreads) {
    const SplitCase& c = GetParam();
    const FilterSettings settings = SettingsOf(c);
    const int savedTeam = omp_get_max_threads();
    omp_set_num_threads(1);
    Frame alone(c.w, c.h, c.outW, c.outH, 5);
    amplexa::CFrameProcedure one;
    ASSERT_TRUE(one.Process(nullptr, alone.info, settings));

    EXFUNC services{};
    services.exec_multi_thread_func = RunOnServiceThreads;
    FILTER filter{};
    filter.exfunc = &services;
    struct Split {
        int threads, delayMicroseconds;
    };
    // The procedure is kept from frame to frame, as a host keeps it: its
    // threads' working memory and windows must start anew each frame.
    amplexa::CFrameProcedure procedure;
    for (const Split split : {Split{2, 0}, Split{3, 0}, Split{7, 0}, Split{15, 0}, Split{40, 0}, Split{97, 0},
                              Split{4, 3000}, Split{15, 400}}) {
        serviceThreads = split.threads;
        serviceDelayMicroseconds = split.delayMicroseconds;
        // Stages that run on the OpenMP team walk the rows on that team.
        omp_set_num_threads(split.threads);
        Frame split_frame(c.w, c.h, c.outW, c.outH, 5);
        ASSERT_TRUE(procedure.Process(&filter, split_frame.info, settings));
        EXPECT_EQ(alone.Difference(split_frame), "")
            << split.threads << " threads, " << split.delayMicroseconds << " us apart";
    }
    serviceDelayMicroseconds = 0;
    omp_set_num_threads(savedTeam);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ThreadSplit,
    ::testing::Values(
        // Fewer output rows than threads: shares of no row, one, two or three.
        SplitCase{"TinyDefaults", 16, 16, 32, 32, 0, 3, 0, 0, 2, 0},
        SplitCase{"TinyStagesOff", 16, 16, 32, 32, 0, 3, 0, 0, 0, 0},
        SplitCase{"FewRowsOnePass", 50, 20, 100, 33, 1, 4, 0, 0, 1, 0},
        SplitCase{"FewRowsThreePasses", 50, 20, 100, 35, 2, 6, 0, 0, 3, 0},
        // Tall frames: each window moves on many times within a share.
        SplitCase{"TallDefaults", 24, 400, 48, 1000, 0, 3, 0, 0, 2, 0},
        SplitCase{"TallOddRows", 23, 301, 47, 999, 3, 6, 0, 0, 1, 0},
        SplitCase{"TallStagesOff", 24, 400, 40, 950, 1, 5, 0, 0, 0, 0},
        // A large reduction: one output row spans many units.
        SplitCase{"TallReduction", 60, 900, 40, 97, 3, 6, 0, 0, 2, 0},
        // Every stage: the walk on the OpenMP team.
        SplitCase{"TallEveryStage", 24, 300, 48, 700, 0, 3, 20, 50, 2, 1}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.what); });

}  // namespace
