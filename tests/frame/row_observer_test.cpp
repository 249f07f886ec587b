// A host that watches the output rows as the frame procedure finishes them:
// every row once, each holding what the output frame holds at the end, on
// however many threads; and no promise where the last step works on the
// whole frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "frame/frame_procedure.h"

namespace {

// The margins of 8 make the row stride maxW differ from the width w, so rows must be addressed by
// maxW. Info is built from pointers into edit and temp, so those vectors must not be resized while
// it is in use.
struct Frame {
    int w, h, maxW, maxH;
    std::vector<PIXEL_YC> edit, temp;
    FILTER_PROC_INFO info{};

    // The sizes come before the vectors in declaration order because edit is sized from maxW and
    // maxH. For 97 x 61 scaled to 291 x 183 the buffer is 299 x 191, which holds both input and
    // output.
    Frame(int w_, int h_, int outW, int outH, std::uint32_t seed)
        : w(w_), h(h_), maxW(std::max(w_, outW) + 8), maxH(std::max(h_, outH) + 8),
          edit(static_cast<std::size_t>(maxW) * maxH), temp(edit.size()) {
        std::mt19937 random(seed);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Blocks of 9 x 7 pixels step through 0, 1800 and 3600 with noise of 0 to 63 on
                // top, so the level stays within 0 to 3663 and fits a short.
                const short level = static_cast<short>(((x / 9 + y / 7) % 3) * 1800 + static_cast<int>(random() % 64));
                edit[static_cast<std::size_t>(y) * maxW + x] = {level, static_cast<short>(level / 4 - 500), 0};
            }
        }
        info = amplexa::FrameRecord(edit.data(), temp.data(), w, h, maxW, maxH);
    }
};

// Copies of the rows as they were told, and how often each was.
struct Watcher {
    int width;
    std::vector<std::vector<PIXEL_YC>> rows;
    // An array rather than a vector, since atomics can be neither copied nor moved.
    std::unique_ptr<std::atomic<int>[]> told;

    Watcher(int width_, int height) : width(width_), rows(height), told(new std::atomic<int>[height]) {
        for (int y = 0; y < height; ++y) told[y] = 0;
    }
    // Calls for different rows touch different elements, so threads need no lock between them. The
    // pixels are copied at once, so that a later change to the frame row shows up in the
    // comparison.
    static void RowDone(void* context, const PIXEL_YC* row, int y) {
        auto* self = static_cast<Watcher*>(context);
        self->rows[y].assign(row, row + self->width);
        self->told[y].fetch_add(1);
    }
};

// The 32-bit editor's thread service with a few threads of its own.
BOOL RunOnFiveThreads(MultiThreadFunc func, void* param1, void* param2) {
    std::vector<std::thread> threads;
    for (int t = 1; t < 5; ++t) threads.emplace_back(func, t, 5, param1, param2);
    func(0, 5, param1, param2);
    // All shares are finished before the service returns.
    for (std::thread& thread : threads) thread.join();
    return TRUE;
}

struct ObserverCase {
    const char* what;
    int w, h, outW, outH;
    int noise, sharpness, deblur, smoothing;
    bool threaded;
    bool everyRowTold;
};

const ObserverCase kCases[] = {
    {"defaults, on the host's threads", 97, 61, 291, 183, 0, 0, 2, 0, true, true},
    {"no deblurring, calling thread", 64, 40, 128, 80, 0, 0, 0, 0, false, true},
    {"noise and sharpness (the OpenMP team)", 50, 50, 120, 90, 10, 40, 3, 0, true, true},
    {"jaggy reduction works on the whole frame", 60, 40, 150, 100, 0, 0, 2, 1, true, false},
    {"a size the row walk does not take (the height stays)", 80, 60, 160, 60, 0, 0, 1, 0, true, false},
};

TEST(RowObserver, IsToldOfEveryFinalRowOnceOrNotReliedOn) {
    for (const ObserverCase& c : kCases) {
        SCOPED_TRACE(c.what);
        FilterSettings settings;
        settings.width = c.outW;
        settings.height = c.outH;
        settings.edgeKernel = 3;
        settings.noiseReduction = c.noise;
        settings.sharpness = c.sharpness;
        settings.deblurring = c.deblur;
        settings.smoothing = c.smoothing;

        EXFUNC services{};
        services.exec_multi_thread_func = RunOnFiveThreads;
        FILTER filter{};
        filter.exfunc = &services;
        // A null filter offers no thread service, which leaves the work to the procedure itself.
        FILTER* fp = c.threaded ? &filter : nullptr;

        // The seed is the same as for the watched frame below, so both runs start from identical
        // pixels.
        Frame plain(c.w, c.h, c.outW, c.outH, 3);
        amplexa::CFrameProcedure reference;
        ASSERT_TRUE(reference.Process(fp, plain.info, settings));

        Frame watched(c.w, c.h, c.outW, c.outH, 3);
        Watcher watcher(c.outW, c.outH);
        amplexa::CFrameProcedure procedure;
        // It starts as the opposite of the expected answer, so the check below also fails if
        // Process never writes it.
        bool everyRowTold = !c.everyRowTold;
        ASSERT_TRUE(procedure.Process(fp, watched.info, settings, {Watcher::RowDone, &watcher}, &everyRowTold));
        EXPECT_EQ(everyRowTold, c.everyRowTold);

        // Watching changes nothing of the frame.
        for (int y = 0; y < c.outH; ++y) {
            ASSERT_EQ(std::memcmp(plain.info.ycp_edit + static_cast<std::size_t>(y) * plain.maxW,
                                  watched.info.ycp_edit + static_cast<std::size_t>(y) * watched.maxW,
                                  sizeof(PIXEL_YC) * c.outW),
                      0)
                << "row " << y;
        }
        if (!everyRowTold) continue;
        for (int y = 0; y < c.outH; ++y) {
            // The count is checked first because a row that was never told has no pixels to
            // compare.
            ASSERT_EQ(watcher.told[y].load(), 1) << "row " << y;
            ASSERT_EQ(std::memcmp(watcher.rows[y].data(), watched.info.ycp_edit + static_cast<std::size_t>(y) * watched.maxW,
                                  sizeof(PIXEL_YC) * c.outW),
                      0)
                << "row " << y << " changed after it was told";
        }
    }
}

}  // namespace
