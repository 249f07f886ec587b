/*
 * Checks TFilter::Process by resizing random frames and comparing the result with the scalar
 * passes run on the calling thread. A HostFrame holds the source in edit and receives the result
 * in temp; Process also writes the new size into info, so a frame serves for one call and a second
 * frame with the same seed stands for the untouched source. The first tests cover when weight
 * tables are built, kept or rebuilt and which sizes are refused. The parameterised ones repeat the
 * comparison over host thread counts, hosts without a working service, and buffers placed against
 * guard pages.
 */
#include "resample/resizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "resample/passes.h"
#include "resample_test_support.h"
#include "support/standin_host.h"

namespace {

using resample_testing::Compare;
using resample_testing::CopyFrame;
using resample_testing::FillAll;
using resample_testing::FillRandom;
using resample_testing::Geometry;
using standin::GuardedFrame;
using standin::GuardPlacement;

// A host whose exec_multi_thread_func runs the callback on `threads` fresh
// threads at once and returns when all have finished.
class ThreadedHost {
public:
    // The count goes into a static member because Exec is called through a plain function pointer
    // and has no object to ask. The host made last sets the count for any other, so keep one alive
    // at a time.
    explicit ThreadedHost(int threads) {
        exfunc_.exec_multi_thread_func = Exec;
        filter_.exfunc = &exfunc_;
        threads_ = threads;
    }
    FILTER* filter() { return &filter_; }

private:
    static BOOL Exec(MultiThreadFunc func, void* param1, void* param2) {
        std::vector<std::thread> workers;
        for (int i = 0; i < threads_; ++i) workers.emplace_back(func, i, threads_, param1, param2);
        // The join must come before the return: the caller's parameters and frames have to outlive
        // the workers, and the result is read straight after.
        for (auto& w : workers) w.join();
        return TRUE;
    }
    static inline int threads_ = 1;
    EXFUNC exfunc_{};
    FILTER filter_{};
};

// A host record over two guarded buffers holding a random w x h frame.
struct HostFrame {
    GuardedFrame edit, temp;
    FILTER_PROC_INFO info{};
    HostFrame(int w, int h, int max_w, int max_h, GuardPlacement placement = GuardPlacement::FlushEnd,
              std::uint32_t seed = 1)
        : edit(max_w, max_h, placement), temp(max_w, max_h, placement) {
        // The two buffers get different fillers before the picture goes in, so a pixel left
        // unwritten, or taken from outside the picture, is likely to show up in the comparison.
        FillAll(edit, 0x1111);
        FillAll(temp, 0x4444);
        FillRandom(edit, w, h, seed);
        info.ycp_edit = edit.pixels();
        info.ycp_temp = temp.pixels();
        info.w = w;
        info.h = h;
        info.max_w = max_w;
        info.max_h = max_h;
    }
};

const ResamplePasses& ScalarPasses() {
    int count = 0;
    return amplexa::AvailableResamplePasses(&count)[0];
}

// The scalar reference passes on the calling thread, as the resizer runs them.
std::unique_ptr<GuardedFrame> Reference(const HostFrame& frame, int kernel, int tw, int th) {
    const FILTER_PROC_INFO& i = frame.info;
    Geometry g(kernel, i.w, i.h, tw, th, i.max_w, 1);
    auto edit = std::make_unique<GuardedFrame>(i.max_w, i.max_h, GuardPlacement::FlushEnd);
    auto temp = std::make_unique<GuardedFrame>(i.max_w, i.max_h, GuardPlacement::FlushEnd);
    // The passes run on a copy, since with both axes changing the horizontal pass overwrites the
    // edit buffer.
    CopyFrame(frame.edit, *edit);
    // With both axes changing, the horizontal result goes back into edit, where the vertical pass
    // reads it. With width alone it goes straight to temp, and with height alone the vertical pass
    // reads the copied source. At least one axis must change, or neither pass writes to temp. The
    // 0 and 1 stand for slice 0 of 1.
    if (i.w != tw)
        ScalarPasses().horizontal(g.params, i.h != th ? edit->pixels() : temp->pixels(), edit->pixels(), 0, 1);
    if (i.h != th) ScalarPasses().vertical(g.params, temp->pixels(), edit->pixels(), 0, 1);
    return temp;
}

void Resize(TFilter& filter, HostFrame& frame, int tw, int th, FILTER* fp) {
    filter.width = tw;
    filter.height = th;
    // Process is expected to return TRUE even for a size it refuses; the refusal shows in info,
    // which keeps the old size.
    EXPECT_TRUE(filter.Process(&frame.info, fp));
}

TEST(TFilter, ThreadCountIsTwiceTheProcessorsUpTo64) {
    // 40 processors would give 80, which the cap brings down to 64; 32 reaches the cap exactly.
    EXPECT_EQ(TFilter::ThreadCountFor(40), 64u);
    EXPECT_EQ(TFilter::ThreadCountFor(3), 6u);
    EXPECT_EQ(TFilter::ThreadCountFor(32), 64u);
    EXPECT_EQ(TFilter::ThreadCountFor(1), 2u);
    TFilter filter(0);
    EXPECT_EQ(filter.events.size(), filter.threadCount);
    EXPECT_LE(filter.threadCount, 64u);
}

TEST(TFilter, SameSizeCopiesTheFrameAndBuildsNothing) {
    TFilter filter(3);
    HostFrame frame(13, 7, 16, 9);
    Resize(filter, frame, 13, 7, nullptr);
    EXPECT_EQ(Compare(frame.edit, frame.temp, 13, 7), "");
    EXPECT_EQ(frame.info.w, 13);
    EXPECT_EQ(frame.info.h, 7);
    EXPECT_EQ(filter.params.horizontalTable.entries, nullptr);
    EXPECT_EQ(filter.params.verticalTable.entries, nullptr);
    // Still stale, because a plain copy does not get as far as building tables.
    EXPECT_TRUE(filter.tablesStale);
}

TEST(TFilter, WidthOnlyLeavesTheSourceAndBuildsNoVerticalTable) {
    TFilter filter(3);
    HostFrame frame(13, 7, 40, 9);
    HostFrame original(13, 7, 40, 9);
    Resize(filter, frame, 37, 7, nullptr);
    // With one axis changing there is no intermediate picture, so edit must come out as it went
    // in.
    EXPECT_EQ(Compare(original.edit, frame.edit, 13, 7), "");
    EXPECT_NE(filter.params.horizontalTable.entries, nullptr);
    EXPECT_EQ(filter.params.verticalTable.entries, nullptr);
    EXPECT_EQ(frame.info.w, 37);
    EXPECT_EQ(frame.info.h, 7);
    EXPECT_EQ(Compare(*Reference(original, 3, 37, 7), frame.temp, 37, 7), "");
}

TEST(TFilter, HeightOnlyBuildsNoHorizontalTable) {
    TFilter filter(1);
    HostFrame frame(13, 7, 16, 30);
    HostFrame original(13, 7, 16, 30);
    Resize(filter, frame, 13, 29, nullptr);
    EXPECT_EQ(Compare(original.edit, frame.edit, 13, 7), "");
    EXPECT_EQ(filter.params.horizontalTable.entries, nullptr);
    EXPECT_NE(filter.params.verticalTable.entries, nullptr);
    EXPECT_EQ(Compare(*Reference(original, 1, 13, 29), frame.temp, 13, 29), "");
}

TEST(TFilter, BothAxesMatchTheReference) {
    // Each kernel number also seeds its picture. Going from 21 to 64 fills the rows to max_w,
    // while 39 of the 40 rows leaves the last one unused.
    for (int kernel = 0; kernel <= 7; ++kernel) {
        TFilter filter(kernel);
        HostFrame frame(21, 11, 64, 40, GuardPlacement::FlushStart, kernel);
        HostFrame original(21, 11, 64, 40, GuardPlacement::FlushStart, kernel);
        Resize(filter, frame, 64, 39, nullptr);
        EXPECT_EQ(frame.info.w, 64);
        EXPECT_EQ(frame.info.h, 39);
        EXPECT_EQ(Compare(*Reference(original, kernel, 64, 39), frame.temp, 64, 39), "") << "kernel " << kernel;
    }
}

TEST(TFilter, SetKernelRebuildsOnlyForAnotherKernel) {
    TFilter filter(0);
    HostFrame frame(20, 10, 40, 20);
    Resize(filter, frame, 40, 20, nullptr);
    EXPECT_FALSE(filter.tablesStale);
    // Setting the kernel already in use keeps the tables. Another number marks them stale, and the
    // next Process rebuilds them.
    filter.SetKernel(0);
    EXPECT_FALSE(filter.tablesStale);
    filter.SetKernel(6);
    EXPECT_TRUE(filter.tablesStale);
    EXPECT_EQ(filter.kernelNumber, 6);

    // The first frame cannot serve again: its info now says 40x20, the target size, which would
    // lead to a plain copy.
    HostFrame again(20, 10, 40, 20);
    HostFrame original(20, 10, 40, 20);
    Resize(filter, again, 40, 20, nullptr);
    EXPECT_FALSE(filter.tablesStale);
    EXPECT_EQ(Compare(*Reference(original, 6, 40, 20), again.temp, 40, 20), "");
}

TEST(TFilter, RefusedSizesLeaveACopyAndTheNextCallWorks) {
    struct Request {
        int w, h;
    };
    // One past the buffer width, one past its height, then zero and negative sides. One filter
    // takes them in turn, so state left behind by a refusal would carry over to the next.
    const Request refused[] = {{41, 20}, {40, 21}, {0, 10}, {10, 0}, {-5, 10}, {10, -1}};
    TFilter filter(3);
    for (const Request& r : refused) {
        HostFrame frame(20, 10, 40, 20);
        Resize(filter, frame, r.w, r.h, nullptr);
        EXPECT_EQ(frame.info.w, 20) << r.w << "x" << r.h;
        EXPECT_EQ(frame.info.h, 10) << r.w << "x" << r.h;
        EXPECT_EQ(Compare(frame.edit, frame.temp, 20, 10), "") << r.w << "x" << r.h;
    }
    HostFrame frame(20, 10, 40, 20);
    HostFrame original(20, 10, 40, 20);
    Resize(filter, frame, 40, 20, nullptr);
    EXPECT_EQ(frame.info.w, 40);
    EXPECT_EQ(Compare(*Reference(original, 3, 40, 20), frame.temp, 40, 20), "");
}

TEST(TFilter, ASourceLargerThanItsBuffersIsCopiedAsFarAsTheyReach) {
    TFilter filter(3);
    HostFrame frame(20, 10, 20, 10);
    // info claims 25x12 in buffers of 20x10. The 10x5 target would fit, so it is the source that
    // causes the refusal; info keeps its 25 and the copy stops at 20x10.
    frame.info.w = 25;
    frame.info.h = 12;
    Resize(filter, frame, 10, 5, nullptr);
    EXPECT_EQ(frame.info.w, 25);
    EXPECT_EQ(Compare(frame.edit, frame.temp, 20, 10), "");
}

TEST(TFilter, ARowStrideChangeRebuilds) {
    TFilter filter(3);
    HostFrame narrow(20, 10, 40, 20);
    Resize(filter, narrow, 40, 20, nullptr);
    // Source and target sizes are the same as before. Only max_w differs, taking rowStride from
    // 240 to 288, and the vertical table is built for one particular stride.
    HostFrame wide(20, 10, 48, 20);
    HostFrame original(20, 10, 48, 20);
    Resize(filter, wide, 40, 20, nullptr);
    EXPECT_EQ(filter.params.rowStride, 6 * 48);
    EXPECT_EQ(Compare(*Reference(original, 3, 40, 20), wide.temp, 40, 20), "");
}

// --- threads -------------------------------------------------------------------

struct ThreadShape {
    int sw, sh, tw, th, kernel;
};

class Threads : public ::testing::TestWithParam<ThreadShape> {};

TEST_P(Threads, GiveTheSameResultWhateverTheHostThreadCount) {
    const ThreadShape s = GetParam();
    const int max_w = std::max(s.sw, s.tw), max_h = std::max(s.sh, s.th);
    TFilter filter(s.kernel);
    HostFrame single(s.sw, s.sh, max_w, max_h);
    Resize(filter, single, s.tw, s.th, nullptr);
    HostFrame original(s.sw, s.sh, max_w, max_h);
    // Once the run without a host matches the reference, its result serves as the expected picture
    // for the runs below.
    EXPECT_EQ(Compare(*Reference(original, s.kernel, s.tw, s.th), single.temp, s.tw, s.th), "");

    // 80 is above the 64 that threadCount can reach, so the host then runs more threads than the
    // filter counts on.
    const int counts[] = {1, 3, static_cast<int>(filter.threadCount), 80};
    for (int threads : counts) {
        ThreadedHost host(threads);
        HostFrame frame(s.sw, s.sh, max_w, max_h, GuardPlacement::FlushStart);
        Resize(filter, frame, s.tw, s.th, host.filter());
        EXPECT_EQ(Compare(single.temp, frame.temp, s.tw, s.th), "") << threads << " threads";
        EXPECT_EQ(frame.info.w, s.tw);
        EXPECT_EQ(frame.info.h, s.th);
    }
    for (int threads : {2, 7, 70}) {
        standin::HostOptions options;
        options.max_w = max_w;
        options.max_h = max_h;
        options.threads = threads;
        // A new host each round starts its log at zero, so the call count below belongs to this
        // one resize.
        standin::Host host(options);
        standin::Host::ServiceScope scope(host);
        HostFrame frame(s.sw, s.sh, max_w, max_h, GuardPlacement::FlushEnd);
        Resize(filter, frame, s.tw, s.th, host.filter());
        EXPECT_EQ(Compare(single.temp, frame.temp, s.tw, s.th), "") << threads << " stand-in host threads";
        // Both passes must go through a single service call, even when width and height change
        // together.
        EXPECT_EQ(host.log().multiThreadCalls, 1);
    }
    // A service that refuses (runs nothing, returns FALSE) and a host without
    // the service: the calling thread does the work.
    {
        EXFUNC refusing{};
        refusing.exec_multi_thread_func = [](MultiThreadFunc, void*, void*) -> BOOL { return FALSE; };
        FILTER refusingHost{};
        refusingHost.exfunc = &refusing;
        HostFrame frame(s.sw, s.sh, max_w, max_h);
        Resize(filter, frame, s.tw, s.th, &refusingHost);
        EXPECT_EQ(Compare(single.temp, frame.temp, s.tw, s.th), "") << "refusing service";
    }
    FILTER noService{};
    {
        HostFrame frame(s.sw, s.sh, max_w, max_h);
        Resize(filter, frame, s.tw, s.th, &noService);
        EXPECT_EQ(Compare(single.temp, frame.temp, s.tw, s.th), "") << "no service";
    }
}

// Enlarging both ways, reducing both ways, width alone, height alone, a tiny frame that grows
// across and shrinks down, and a height that changes by a single row.
INSTANTIATE_TEST_SUITE_P(Shapes, Threads,
                         ::testing::Values(ThreadShape{64, 48, 192, 108, 3}, ThreadShape{192, 108, 64, 48, 6},
                                           ThreadShape{101, 77, 33, 77, 0}, ThreadShape{33, 5, 33, 301, 2},
                                           ThreadShape{7, 3, 9, 2, 4}, ThreadShape{333, 250, 720, 251, 5}));

// --- guard pages -----------------------------------------------------------------

struct GuardShape {
    int sw, sh, tw, th, max_w, max_h;
    GuardPlacement placement;
};

class GuardPages : public ::testing::TestWithParam<GuardShape> {};

// Frames as wide as max_w and as tall as max_h, odd and even, flush against a
// guard page on either side, through the stand-in host's threads.
TEST_P(GuardPages, NeverFault) {
    const GuardShape s = GetParam();
    standin::HostOptions options;
    options.max_w = s.max_w;
    options.max_h = s.max_h;
    options.threads = 5;
    standin::Host host(options);
    standin::Host::ServiceScope scope(host);
    for (int kernel : {0, 3, 6}) {
        TFilter filter(kernel);
        HostFrame frame(s.sw, s.sh, s.max_w, s.max_h, s.placement, 3);
        HostFrame original(s.sw, s.sh, s.max_w, s.max_h, s.placement, 3);
        Resize(filter, frame, s.tw, s.th, host.filter());
        EXPECT_EQ(Compare(*Reference(original, kernel, s.tw, s.th), frame.temp, s.tw, s.th), "") << "kernel " << kernel;
    }
}

// Each buffer is just as wide and as tall as the larger of source and target, so the last pixel of
// a row or column lies at the buffer's edge. 99x7 to 100x3 takes its width from the target and its
// height from the source.
INSTANTIATE_TEST_SUITE_P(Frames, GuardPages,
                         ::testing::Values(GuardShape{101, 77, 51, 38, 101, 77, GuardPlacement::FlushEnd},
                                           GuardShape{101, 77, 51, 38, 101, 77, GuardPlacement::FlushStart},
                                           GuardShape{51, 39, 101, 77, 101, 77, GuardPlacement::FlushEnd},
                                           GuardShape{51, 39, 101, 77, 101, 77, GuardPlacement::FlushStart},
                                           GuardShape{101, 77, 101, 40, 101, 77, GuardPlacement::FlushEnd},
                                           GuardShape{101, 77, 40, 77, 101, 77, GuardPlacement::FlushStart},
                                           GuardShape{40, 76, 101, 77, 101, 77, GuardPlacement::FlushEnd},
                                           GuardShape{100, 77, 13, 75, 100, 77, GuardPlacement::FlushEnd},
                                           GuardShape{99, 7, 100, 3, 100, 7, GuardPlacement::FlushStart},
                                           GuardShape{1, 1, 9, 9, 9, 9, GuardPlacement::FlushEnd},
                                           GuardShape{9, 9, 1, 1, 9, 9, GuardPlacement::FlushStart},
                                           GuardShape{3, 9, 2, 1, 3, 9, GuardPlacement::FlushEnd}));

}  // namespace
