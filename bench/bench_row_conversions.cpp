// amplexa's conversions between pictures and host values in the shape the
// frame procedure's row walk gives them (pipeline/row_conversions.h): N
// workers, each with a strip of the frame, read the input picture's rows as
// host values in windows that overlap as a vertical pass's do, or write their
// output rows one at a time from a row still in cache (as the walk makes
// them), and the row source and sink convert the bands. Beside them, the
// whole-picture conversions of the frames-in-flight path on one thread, as a
// conversion thread ran them. Wall-clock time a frame; the frame procedure
// alone is bench_pipeline's.
//
//   rows_in/<picture>/threads:N    4:2:0 8-bit picture -> host rows
//   rows_out/<picture>/threads:N   host rows -> 4:2:0 8-bit picture
//   whole_in/<picture>, whole_out/<picture>
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/picture.h"
#include "pipeline/format_converter.h"
#include "pipeline/host_yc.h"
#include "pipeline/row_conversions.h"

namespace {

using namespace amplexa_cli;

PixelFormat Yuv420() {
    PixelFormat f;
    f.family = ColorFamily::Yuv;
    f.subsampleW = 1;
    f.subsampleH = 1;
    f.siting = ChromaSiting::Left;
    return f;
}

PixelFormat HostSide() {
    PixelFormat side = HostSideFormat(false);
    side.matrix = Yuv420().matrix;
    return side;
}

Picture TestPicture(int width, int height) {
    Picture picture(width, height, Yuv420(), false);
    std::mt19937 random(1);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < picture.planeHeight(p); ++y)
            for (int x = 0; x < picture.planeWidth(p); ++x)
                picture.row(p, y)[x] = static_cast<std::uint8_t>(16 + (x * 3 + y * 5 + random() % 32) % 220);
    return picture;
}

// The rows of worker w of n: a contiguous strip, as the walk splits a frame.
void Strip(int height, int w, int n, int* first, int* end) {
    *first = static_cast<int>(static_cast<long long>(height) * w / n);
    *end = static_cast<int>(static_cast<long long>(height) * (w + 1) / n);
}

void RowsIn(benchmark::State& state, int width, int height) {
    const int threads = static_cast<int>(state.range(0));
    const Picture picture = TestPicture(width, height);
    PictureRowSource source(width, height, Yuv420(), HostSide(), threads);
    const amplexa::FrameRowSource rows = source.rows();
    // Each worker's window of input rows, 16 new rows a step with 6 of the
    // last step's again (a vertical pass's taps reach back).
    constexpr int kStep = 16, kReach = 6;
    const int pitch = width + 8;
    std::vector<std::vector<PIXEL_YC>> windows(static_cast<std::size_t>(threads),
                                               std::vector<PIXEL_YC>(static_cast<std::size_t>(pitch) * (kStep + kReach)));
    for (auto _ : state) {
        source.Start(picture);
#pragma omp parallel num_threads(threads)
        {
            const int w = omp_get_thread_num();
            int first, end;
            Strip(height, w, threads, &first, &end);
            for (int row = first; row < end; row += kStep) {
                const int from = std::max(0, row - kReach), to = std::min(height, row + kStep);
                rows.read(rows.context, w, from, to - from, windows[static_cast<std::size_t>(w)].data(), pitch);
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void RowsOut(benchmark::State& state, int width, int height) {
    const int threads = static_cast<int>(state.range(0));
    Picture picture(width, height, Yuv420(), false);
    PictureRowSink sink(width, height, HostSide(), Yuv420(), threads);
    const amplexa::FrameRowSink rows = sink.rows();
    const int pitch = width + 8;
    // Each worker's rows "made just now": a few, in its cache.
    constexpr int kMade = 4;
    std::vector<std::vector<std::vector<PIXEL_YC>>> made(static_cast<std::size_t>(threads));
    for (auto& rowsOfWorker : made)
        for (int i = 0; i < kMade; ++i) {
            rowsOfWorker.emplace_back(static_cast<std::size_t>(pitch));
            for (int x = 0; x < width; ++x)
                rowsOfWorker.back()[static_cast<std::size_t>(x)] =
                    PIXEL_YC{static_cast<short>((x * 7 + i * 500) & 4095), static_cast<short>((x - i * 9) & 1023),
                             static_cast<short>((i * 300) & 1023)};
        }
    for (auto _ : state) {
        sink.Start(picture);
#pragma omp parallel num_threads(threads)
        {
            const int w = omp_get_thread_num();
            int first, end;
            Strip(height, w, threads, &first, &end);
            for (int y = first; y < end; ++y)
                rows.write(rows.context, w, made[static_cast<std::size_t>(w)][static_cast<std::size_t>(y % kMade)].data(), y);
        }
        sink.Finish();
    }
    state.SetItemsProcessed(state.iterations());
}

// The frames-in-flight path's conversions of a whole picture, on one thread.
void WholeIn(benchmark::State& state, int width, int height) {
    const Picture picture = TestPicture(width, height);
    const int pitch = width + 8;
    std::vector<PIXEL_YC> host(static_cast<std::size_t>(pitch) * height);
    FormatConverter converter(width, height, Yuv420(), width, height, HostSide());
    for (auto _ : state) {
        converter.ConvertToRows(picture, [&](int row, int left, int right, const std::uint16_t* y,
                                             const std::uint16_t* cb, const std::uint16_t* cr) {
            if (row >= height) return;
            right = std::min(right, width);
            if (left < right) SamplesToHostRow(y, cb, cr, host.data() + static_cast<std::size_t>(row) * pitch, left, right);
        });
    }
    state.SetItemsProcessed(state.iterations());
}

void WholeOut(benchmark::State& state, int width, int height) {
    Picture picture(width, height, Yuv420(), false);
    const int pitch = width + 8;
    std::vector<PIXEL_YC> host(static_cast<std::size_t>(pitch) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            host[static_cast<std::size_t>(y) * pitch + x] = PIXEL_YC{static_cast<short>((x + y) & 4095), 0, 0};
    FormatConverter converter(width, height, HostSide(), width, height, Yuv420());
    for (auto _ : state) {
        converter.ConvertFromRows(
            [&](int row, int left, int right, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr) {
                HostRowToSamples(host.data() + static_cast<std::size_t>(std::min(row, height - 1)) * pitch, width, y,
                                 cb, cr, left, right);
            },
            picture);
    }
    state.SetItemsProcessed(state.iterations());
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
    const int all = omp_get_num_procs();
    for (int n : {1, 4, 8})
        if (n < all) b->Arg(n);
    b->Arg(all)->ArgName("threads");
}

const struct {
    const char* name;
    int width, height;
} kPictures[] = {{"640x480", 640, 480}, {"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};

int Register() {
    for (const auto& p : kPictures) {
        const std::string size = p.name;
        const int w = p.width, h = p.height;
        benchmark::RegisterBenchmark(("rows_in/" + size).c_str(), [w, h](benchmark::State& s) { RowsIn(s, w, h); })
            ->Apply(ThreadCounts)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("rows_out/" + size).c_str(), [w, h](benchmark::State& s) { RowsOut(s, w, h); })
            ->Apply(ThreadCounts)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("whole_in/" + size).c_str(), [w, h](benchmark::State& s) { WholeIn(s, w, h); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("whole_out/" + size).c_str(), [w, h](benchmark::State& s) { WholeOut(s, w, h); })
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

const int registered = Register();

}  // namespace

BENCHMARK_MAIN();
