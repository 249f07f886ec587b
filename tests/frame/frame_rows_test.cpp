// A frame read from a row source and written to a row sink gives, row for
// row, what the frame procedure leaves in the output frame of a pair of host
// buffers: for every stage, odd sizes, kept and reduced sides, the smallest
// outputs, large factors, any count of threads (more than the rows, too),
// each resampling pass variant, the detail stage; the source is asked only
// for rows of the frame, on the threads it allows, and every row comes to the
// sink once. A source that fails fails the frame.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame_procedure.h"
#include "resample/passes.h"

namespace {

// Blocks and noise: flat areas, where the blend and deblurring leave pixels
// alone, and edges, where they do not.
std::vector<PIXEL_YC> Picture(int w, int h, std::uint32_t seed) {
    std::vector<PIXEL_YC> picture(static_cast<std::size_t>(w) * h);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Blocks of 5 by 3 pixels take the levels 0, 1500 and 3000, plus noise of 0 to 299. At
            // x = 7, y = 4 the block sum is 1 + 1 = 2, so the level starts at 3000 and the second
            // component is about 3000 / 3 - 700 = 300.
            const int level = ((x / 5 + y / 3) % 3) * 1500 + static_cast<int>(random() % 300);
            picture[static_cast<std::size_t>(y) * w + x] = {static_cast<short>(level),
                                                           static_cast<short>(level / 3 - 700),
                                                           static_cast<short>(static_cast<int>(random() % 400) - 200)};
        }
    }
    return picture;
}

// The frame procedure over host buffers: the reference.
std::vector<PIXEL_YC> ThroughFrames(amplexa::CFrameProcedure& procedure, FILTER* fp, const std::vector<PIXEL_YC>& picture,
                                    int w, int h, const FilterSettings& settings, bool* scaled) {
    // The buffers hold the larger of input and output with 8 spare pixels and rows, so their pitch
    // is not the picture's width and both copies below must go row by row.
    const int maxW = std::max(w, settings.width) + 8, maxH = std::max(h, settings.height) + 8;
    std::vector<PIXEL_YC> edit(static_cast<std::size_t>(maxW) * maxH), temp(edit.size());
    for (int y = 0; y < h; ++y) {
        std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(y) * w, w, edit.begin() + static_cast<std::ptrdiff_t>(y) * maxW);
    }
    FILTER_PROC_INFO info = amplexa::FrameRecord(edit.data(), temp.data(), w, h, maxW, maxH);
    *scaled = procedure.Process(fp, info, settings);
    std::vector<PIXEL_YC> out(static_cast<std::size_t>(settings.width) * settings.height);
    // Without scaling the caller gets a zeroed frame of the output size; it has to look at the
    // flag before it trusts the pixels.
    if (!*scaled) return out;
    for (int y = 0; y < settings.height; ++y) {
        // The result is read through the record as it stands after the call, not from edit, so it
        // is found in whichever buffer the record then points to.
        std::copy_n(info.ycp_edit + static_cast<std::ptrdiff_t>(y) * maxW, settings.width,
                    out.begin() + static_cast<std::ptrdiff_t>(y) * settings.width);
    }
    return out;
}

// A source that checks every read: rows of the frame only, at least one, a
// thread below its count; it fills the 8 pixels past each row it may fill,
// and fails every read that reaches failRow.
struct CheckedSource {
    // Only a pointer is kept, so the picture must outlive the source.
    const std::vector<PIXEL_YC>* picture;
    int w, h;
    // -1 matches no row, because a read with a negative first row is turned away before failRow is
    // looked at.
    int failRow = -1;
    // The counters are atomic because Read may run on several threads at once.
    std::atomic<int> reads{0}, badReads{0}, failedReads{0}, mostRows{0};
    amplexa::FrameRowSource source;

    CheckedSource(const std::vector<PIXEL_YC>& picture_, int w_, int h_, int threads)
        : picture(&picture_), w(w_), h(h_) {
        source.width = w;
        source.height = h;
        source.threads = threads;
        source.read = Read;
        // The callback finds its object through this address, so the object has to stay where it
        // is while the source is in use.
        source.context = this;
    }

    static bool Read(void* context, int thread, int first, int count, PIXEL_YC* rows, std::ptrdiff_t pitch) {
        auto* self = static_cast<CheckedSource*>(context);
        self->reads.fetch_add(1);
        // Raises the maximum without a lock. A failed exchange loads the current value into most,
        // so the loop tries again only while count is still larger: with 4 stored, a count of 8
        // replaces it and a count of 2 ends the loop at once.
        for (int most = self->mostRows.load(); count > most && !self->mostRows.compare_exchange_weak(most, count);) {
        }
        // The pitch must leave room for the 8 pixels written past each row below; a smaller one
        // would let them run into the next row.
        if (thread < 0 || thread >= self->source.threads || count < 1 || first < 0 || first + count > self->h ||
            pitch < self->w + 8) {
            self->badReads.fetch_add(1);
            return false;
        }
        // True when failRow lies in the rows asked for: with failRow 22, a read of 4 rows from 20
        // fails and one from 24 does not. These refusals have their own counter, so a planned
        // failure is not taken for a bad request.
        if (self->failRow >= first && self->failRow < first + count) {
            self->failedReads.fetch_add(1);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            PIXEL_YC* row = rows + i * pitch;
            std::copy_n(self->picture->begin() + static_cast<std::ptrdiff_t>(first + i) * self->w, self->w, row);
            // Extreme values past the row make the comparison fail if they find their way into the
            // output.
            std::fill_n(row + self->w, 8, PIXEL_YC{-32768, 32767, -32768});
        }
        return true;
    }
};

// A sink that keeps every row and counts how often each came, and from
// which threads.
struct CountingSink {
    int width, height, threads;
    std::vector<PIXEL_YC> rows;
    // A plain array, since atomics can be neither copied nor moved as a growing vector would need.
    std::unique_ptr<std::atomic<int>[]> times;
    std::atomic<int> badThreads{0};
    amplexa::FrameRowSink sink;

    CountingSink(int width_, int height_, int threads_)
        : width(width_), height(height_), threads(threads_), rows(static_cast<std::size_t>(width_) * height_),
          times(new std::atomic<int>[static_cast<std::size_t>(height_)]) {
        // Set by hand, because new[] without an initialiser does not promise zeroed atomics before
        // C++20.
        for (int y = 0; y < height; ++y) times[y] = 0;
        sink.write = Write;
        sink.context = this;
    }

    static void Write(void* context, int thread, const PIXEL_YC* row, int y) {
        auto* self = static_cast<CountingSink*>(context);
        // A row index outside the frame would write beyond times and rows, so the call is only
        // counted.
        if (thread < 0 || thread >= self->threads || y < 0 || y >= self->height) {
            self->badThreads.fetch_add(1);
            return;
        }
        self->times[y].fetch_add(1);
        // Rows are copied without a lock: different rows fill separate parts of the vector, and a
        // row that comes twice is caught by its count in Check.
        std::copy_n(row, self->width, self->rows.begin() + static_cast<std::ptrdiff_t>(y) * self->width);
    }

    // Returns an empty string when all is well and the first fault otherwise, so that EXPECT_EQ
    // against "" prints the reason. The count is checked before the bytes: a row that never came
    // is reported as written 0 times, not as differing.
    std::string Check(const std::vector<PIXEL_YC>& expected) const {
        if (badThreads.load() != 0) return "rows written from a thread beyond the source's, or outside the frame";
        for (int y = 0; y < height; ++y) {
            if (times[y].load() != 1) return "row " + std::to_string(y) + " written " + std::to_string(times[y].load()) + " times";
            if (std::memcmp(rows.data() + static_cast<std::size_t>(y) * width,
                            expected.data() + static_cast<std::size_t>(y) * width, sizeof(PIXEL_YC) * width) != 0) {
                return "row " + std::to_string(y) + " differs";
            }
        }
        return "";
    }
};

// An editor's thread service of any size.
int serviceThreads = 1;

// With n = 3, threads 1 and 2 are new and thread 0 is the caller's. The joins come before the
// return, so what param1 and param2 point to need only live as long as the call.
BOOL RunOnServiceThreads(MultiThreadFunc func, void* param1, void* param2) {
    const int n = serviceThreads;
    std::vector<std::thread> threads;
    for (int t = 1; t < n; ++t) threads.emplace_back(func, t, n, param1, param2);
    func(0, n, param1, param2);
    for (std::thread& thread : threads) thread.join();
    return TRUE;
}

struct RowsCase {
    const char* what;
    int w, h, outW, outH;
    int flatKernel, edgeKernel;
    int noise, sharpness, deblur, smoothing, detail;
    bool walked;  // read a unit of rows at a time, never the whole frame
};

// GoogleTest finds this by its name and prints the case's label instead of its raw bytes.
void PrintTo(const RowsCase& c, std::ostream* out) { *out << c.what; }

FilterSettings SettingsOf(const RowsCase& c) {
    FilterSettings settings;
    settings.width = c.outW;
    settings.height = c.outH;
    settings.flatKernel = c.flatKernel;
    settings.edgeKernel = c.edgeKernel;
    settings.noiseReduction = c.noise;
    settings.sharpness = c.sharpness;
    settings.deblurring = c.deblur;
    settings.smoothing = c.smoothing;
    settings.detail = c.detail;
    return settings;
}

class FrameRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(FrameRows, GiveTheOutputFrameRowForRow) {
    const RowsCase& c = GetParam();
    const FilterSettings settings = SettingsOf(c);
    const std::vector<PIXEL_YC> picture = Picture(c.w, c.h, 9);
    EXFUNC services{};
    services.exec_multi_thread_func = RunOnServiceThreads;
    FILTER filter{};
    filter.exfunc = &services;
    // The OpenMP team size outlives the test, so it is saved here and put back at the end.
    const int savedTeam = omp_get_max_threads();

    int variantCount = 0;
    const ResamplePasses* variants = amplexa::AvailableResamplePasses(&variantCount);
    for (int v = 0; v < variantCount; ++v) {
        SCOPED_TRACE(variants[v].name);
        // The reference uses the same pass variant as the rows under test, so a difference comes
        // from the row path and not from the variant.
        amplexa::CFrameProcedure reference;
        reference.flatResizer.UsePasses(variants[v]);
        reference.edgeResizer.UsePasses(variants[v]);
        bool scaled = false;
        // The reference frame is made once per variant, on three service threads, and all the
        // splits below are held against it.
        serviceThreads = 3;
        const std::vector<PIXEL_YC> expected = ThroughFrames(reference, &filter, picture, c.w, c.h, settings, &scaled);
        ASSERT_TRUE(scaled);

        // Kept from frame to frame, as a host keeps it.
        amplexa::CFrameProcedure procedure;
        procedure.flatResizer.UsePasses(variants[v]);
        procedure.edgeResizer.UsePasses(variants[v]);
        struct Split {
            int hostThreads, sourceThreads;
        };
        // The splits cover equal counts, more host threads than the source allows (15 and 4),
        // fewer (4 and 15), and 97, which is more than the 32 rows of the smallest outputs.
        for (const Split split : {Split{1, 1}, Split{2, 2}, Split{3, 3}, Split{15, 15}, Split{15, 4}, Split{4, 15},
                                  Split{97, 97}}) {
            SCOPED_TRACE(std::to_string(split.hostThreads) + " host threads, " + std::to_string(split.sourceThreads) +
                         " for the source");
            serviceThreads = split.hostThreads;
            // The service and the OpenMP team get the same size, so a stage runs on as many
            // threads whichever of the two carries it.
            omp_set_num_threads(split.hostThreads);
            CheckedSource source(picture, c.w, c.h, split.sourceThreads);
            // The sink is given the source's thread count: a row handed over under a higher thread
            // number counts as an error.
            CountingSink sink(c.outW, c.outH, split.sourceThreads);
            ASSERT_TRUE(procedure.ProcessRows(&filter, source.source, sink.sink, settings));
            EXPECT_GT(source.reads.load(), 0);
            EXPECT_EQ(source.badReads.load(), 0);
            // A walked frame never asks for more than 8 rows in one read. For the other cases
            // nothing is claimed about the size of a read.
            if (c.walked) {
                EXPECT_LE(source.mostRows.load(), 8);
            }
            EXPECT_EQ(sink.Check(expected), "");
        }
        // Without a thread service, on the calling thread.
        CheckedSource source(picture, c.w, c.h, 2);
        CountingSink sink(c.outW, c.outH, 2);
        ASSERT_TRUE(procedure.ProcessRows(nullptr, source.source, sink.sink, settings));
        EXPECT_EQ(source.badReads.load(), 0);
        EXPECT_EQ(sink.Check(expected), "");
    }
    omp_set_num_threads(savedTeam);
}

// The numbers are input size, output size, flat and edge kernel, noise, sharpness, deblurring,
// smoothing and detail. The cases marked false are those whose output height equals the input
// height, such as HeightKept with 60 to 60.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameRows,
    ::testing::Values(
        RowsCase{"Defaults", 97, 61, 291, 183, 0, 3, 0, 0, 2, 0, 0, true},
        RowsCase{"OddSizesStagesOff", 45, 31, 101, 77, 1, 5, 0, 0, 0, 0, 0, true},
        RowsCase{"OnePass", 50, 37, 100, 73, 2, 6, 0, 0, 1, 0, 0, true},
        RowsCase{"ThreePasses", 50, 20, 100, 35, 2, 6, 0, 0, 3, 0, 0, true},
        RowsCase{"MostPasses", 40, 30, 90, 70, 0, 3, 0, 0, 16, 0, 0, true},
        RowsCase{"MorePassesThanTheMost", 40, 30, 90, 70, 0, 3, 0, 0, 40, 0, 0, true},
        RowsCase{"WidthKept", 64, 41, 64, 99, 0, 4, 0, 0, 2, 0, 0, true},
        RowsCase{"WidthKeptOddHeight", 33, 27, 33, 61, 1, 6, 0, 0, 0, 0, 0, true},
        RowsCase{"HeightKept", 80, 60, 160, 60, 0, 3, 0, 0, 1, 0, 0, false},
        RowsCase{"SizeKept", 64, 48, 64, 48, 0, 3, 0, 0, 2, 0, 0, false},
        RowsCase{"Reduction", 160, 120, 70, 50, 3, 6, 0, 0, 2, 0, 0, true},
        RowsCase{"TallReduction", 60, 900, 40, 97, 3, 6, 0, 0, 2, 0, 0, true},
        RowsCase{"SmallestOutput", 16, 16, 32, 32, 0, 3, 0, 0, 2, 0, 0, true},
        RowsCase{"SmallestFromLarger", 70, 50, 32, 32, 0, 3, 0, 0, 0, 0, 0, true},
        RowsCase{"HugeFactor", 5, 4, 300, 260, 0, 6, 0, 0, 2, 0, 0, true},
        RowsCase{"Tall", 23, 301, 47, 999, 3, 6, 0, 0, 1, 0, 0, true},
        RowsCase{"Detail", 61, 47, 122, 94, 0, 3, 0, 0, 2, 0, 100, true},
        RowsCase{"DetailOddFactor", 37, 29, 111, 87, 1, 6, 0, 0, 0, 0, 250, true},
        RowsCase{"DetailTiny", 16, 16, 32, 40, 0, 3, 0, 0, 0, 0, 100, true},
        RowsCase{"DetailWidthKept", 40, 30, 40, 90, 0, 3, 0, 0, 0, 0, 100, true},
        RowsCase{"NoiseAndSharpness", 50, 40, 120, 90, 0, 3, 20, 50, 2, 0, 0, true},
        RowsCase{"NoiseAlone", 45, 31, 101, 77, 1, 5, 40, 0, 0, 0, 0, true},
        RowsCase{"SharpnessAlone", 50, 20, 100, 35, 2, 6, 0, 100, 3, 0, 0, true},
        RowsCase{"NoiseSharpnessDetail", 61, 47, 122, 94, 0, 3, 10, 60, 0, 0, 100, true},
        RowsCase{"NoiseWidthKept", 64, 41, 64, 99, 0, 4, 20, 50, 2, 0, 0, true},
        RowsCase{"NoiseReduction", 160, 120, 70, 50, 3, 6, 20, 50, 2, 0, 0, true},
        RowsCase{"NoiseTallReduction", 60, 900, 40, 97, 3, 6, 20, 50, 2, 1, 0, true},
        RowsCase{"NoiseHugeFactor", 5, 4, 300, 260, 0, 6, 30, 80, 2, 1, 0, true},
        RowsCase{"NoiseHeightKept", 80, 60, 160, 60, 0, 3, 20, 50, 1, 0, 0, false},
        RowsCase{"JaggyReduction", 60, 40, 150, 100, 0, 3, 0, 0, 2, 1, 0, true},
        RowsCase{"JaggyReductionAlone", 45, 31, 101, 77, 1, 5, 0, 0, 0, 1, 0, true},
        RowsCase{"JaggyReductionThreePasses", 50, 20, 100, 35, 2, 6, 0, 0, 3, 1, 0, true},
        RowsCase{"JaggyReductionDetail", 61, 47, 122, 94, 0, 3, 0, 0, 2, 1, 100, true},
        RowsCase{"JaggyReductionSmallest", 16, 16, 32, 32, 0, 3, 0, 0, 2, 1, 0, true},
        RowsCase{"JaggyReductionTall", 23, 301, 47, 999, 3, 6, 0, 0, 1, 1, 0, true},
        RowsCase{"JaggyReductionReduction", 160, 120, 70, 50, 3, 6, 0, 0, 2, 1, 0, true},
        RowsCase{"JaggyReductionWidthKept", 64, 41, 64, 99, 0, 4, 0, 0, 2, 1, 0, true},
        RowsCase{"EveryStage", 24, 30, 48, 70, 0, 3, 20, 50, 2, 1, 0, true},
        RowsCase{"EveryStageTall", 23, 301, 47, 999, 3, 6, 20, 50, 3, 1, 0, true}),
    [](const ::testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.what); });

// A source that cannot give a row fails the frame, wherever that row is and
// whichever way the frame goes, and nothing is read outside the frame.
TEST(FrameRowsSource, ThatFailsFailsTheFrame) {
    // walked says whether the case goes through the source in small units; the last case keeps the
    // height of 45 and takes whole frames instead.
    struct FailCase {
        const char* what;
        int outW, outH, deblur, smoothing, detail, noise;
        bool walked;
    };
    const int w = 60, h = 45;
    const std::vector<PIXEL_YC> picture = Picture(w, h, 4);
    EXFUNC services{};
    services.exec_multi_thread_func = RunOnServiceThreads;
    FILTER filter{};
    filter.exfunc = &services;
    serviceThreads = 5;
    for (const FailCase c : {FailCase{"the walk", 150, 110, 2, 0, 0, 0, true},
                             FailCase{"the walk, no pass", 150, 110, 0, 0, 0, 0, true},
                             FailCase{"the walk with the detail stage", 120, 90, 0, 0, 100, 0, true},
                             FailCase{"the walk, the width kept", 60, 110, 1, 0, 0, 0, true},
                             FailCase{"the walk with jaggy reduction", 150, 110, 2, 1, 0, 0, true},
                             FailCase{"the walk with noise reduction", 150, 110, 2, 1, 0, 20, true},
                             FailCase{"the walk with noise reduction and the detail stage", 120, 90, 0, 0, 100, 20, true},
                             FailCase{"whole frames (the height kept)", 150, 45, 2, 1, 0, 20, false}}) {
        // The first, the middle (45 / 2 = 22) and the last row, so the failure comes at the start,
        // midway and at the very end of the frame.
        for (const int failRow : {0, h / 2, h - 1}) {
            SCOPED_TRACE(std::string(c.what) + ", row " + std::to_string(failRow));
            FilterSettings settings;
            settings.width = c.outW;
            settings.height = c.outH;
            settings.edgeKernel = 3;
            settings.deblurring = c.deblur;
            settings.smoothing = c.smoothing;
            settings.detail = c.detail;
            settings.noiseReduction = c.noise;
            // A new procedure for each failure, so no case leans on what an earlier one left
            // behind.
            amplexa::CFrameProcedure procedure;
            CheckedSource source(picture, w, h, 5);
            source.failRow = failRow;
            CountingSink sink(c.outW, c.outH, 5);
            EXPECT_FALSE(procedure.ProcessRows(&filter, source.source, sink.sink, settings));
            // Makes sure the frame failed because the chosen row was asked for, not for some other
            // reason.
            EXPECT_GT(source.failedReads.load(), 0);
            EXPECT_EQ(source.badReads.load(), 0);
            // Works both ways: a walked case stays within 8 rows a read, and the whole-frame case
            // must have asked for more than 8 at once.
            EXPECT_EQ(source.mostRows.load() <= 8, c.walked);
            // Rows may have reached the sink before the failure, so their counts and contents are
            // not checked here, only where they came from.
            EXPECT_EQ(sink.badThreads.load(), 0);
            // The same procedure takes the next frame whole.
            CheckedSource good(picture, w, h, 5);
            // The procedure that has just failed is used again with a good source; it must not
            // carry the failure into the next frame. Only success is checked, not the pixels.
            CountingSink again(c.outW, c.outH, 5);
            EXPECT_TRUE(procedure.ProcessRows(&filter, good.source, again.sink, settings));
        }
    }
}

}  // namespace
