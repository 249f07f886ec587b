// The module over a long run of frames, as an editing session feeds it: frame
// sizes change from frame to frame and settings from stretch to stretch (each
// set through the filter window, closed and opened again), and what the
// process holds at the end is what it held after the first pass. Every image
// of a frame is freed by the end of its call; only blocks kept for reuse,
// within their bound, may stay.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "pipeline_reference.h"
#include "platform/process_usage.h"

namespace {

using pipeline_testing::ModuleHost;
using pipeline_testing::Settings;

struct Stretch {
    Settings settings;
    std::vector<std::pair<int, int>> frames;  // input sizes, one frame each
};

TEST(LongRun, MemoryStaysFlatOverFramesOfChangingSizesAndSettings) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer holds freed memory back in its quarantine";
#endif
    standin::HostOptions options;
    options.max_w = 1024;
    options.max_h = 768;
    options.threads = 4;
    const std::vector<std::pair<int, int>> inputs = {{320, 240}, {160, 120}, {400, 300}, {97, 61}};
    const std::vector<Stretch> stretches = {
        {{{"ScaleSel", "640x480"}, {"Deblurring", "2"}}, inputs},
        {{{"ScaleSel", "720x400"}, {"Edge", "6"}, {"NoiseReduction", "20"}, {"Sharpness", "50"}}, inputs},
        {{{"ScaleSel", "333x222"}, {"Flat", "1"}, {"Deblurring", "0"}, {"Smoothing", "1"}}, inputs},
        {{{"ScaleSel", "1000x700"}, {"Deblurring", "3"}, {"Smoothing", "1"}}, inputs},
    };
    ModuleHost module(options, {}, /*init=*/false);
    ASSERT_TRUE(module.ok()) << module.error();
    standin::Host& host = module.host();
    auto pass = [&] {
        for (const Stretch& stretch : stretches) {
            host.store().Clear();
            for (const auto& [key, value] : stretch.settings) host.store().Set(key, value);
            host.SendInit();
            for (std::size_t i = 0; i < stretch.frames.size(); ++i) {
                const auto [w, h] = stretch.frames[i];
                auto frame = host.NewFrame(w, h);
                ASSERT_TRUE(frame);
                pipeline_testing::FillFrame(frame->edit->pixels(), frame->edit->max_w(), w, h, 5u + i);
                ASSERT_TRUE(host.Process(*frame));
            }
            host.SendExit();
        }
    };
    // The first passes make what lives as long as the process: the threads
    // and the C library's pools for them.
    pass();
    pass();
    const std::size_t start = amplexa::ProcessPrivateBytes();
    ASSERT_GT(start, 0u);
    for (int i = 0; i < 4; ++i) pass();
    const std::size_t end = amplexa::ProcessPrivateBytes();
    // The smallest output frame lost per call would be 28 MB over these 64
    // frames; a few MB come and go with the C library's arenas on a busy machine.
    EXPECT_LT(end, start + (std::size_t{12} << 20))
        << "after the first pass " << (start >> 10) << " KB, after four more " << (end >> 10) << " KB";
}

}  // namespace
