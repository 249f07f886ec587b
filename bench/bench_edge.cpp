// The edge map and the kernel blend, step by step, at 1920x1080 and 3840x2160,
// on one thread and on all, for every table of row kernels the processor runs.
// Copy is a plain parallel copy of the output frame (read 6 bytes, write 6 bytes
// per pixel) in the same run, as the bandwidth yardstick: the blend moves about
// 20 bytes per pixel, the luma extraction 8, each plane pass 4 (plus the ring).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/edge_kernels.h"
#include "image/edge_map.h"
#include "image/kernel_blend.h"
#include "image/kernel_blend_rows.h"

namespace {

struct Size {
    int w, h;
};
const Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// All cores, or OMP_NUM_THREADS when set (read before any benchmark changes it).
int AllThreads() {
    static const int all = omp_get_max_threads();
    return all;
}

std::vector<const amplexa::EdgeKernels*> EdgeVariants() {
    std::vector<const amplexa::EdgeKernels*> v;
    for (auto k = amplexa::AvailableEdgeKernels(); *k; ++k) v.push_back(*k);
    return v;
}
std::vector<const amplexa::BlendRowKernels*> BlendVariants() {
    std::vector<const amplexa::BlendRowKernels*> v;
    for (auto k = amplexa::AvailableBlendRowKernels(); *k; ++k) v.push_back(*k);
    return v;
}

void FillRandom(PIXEL_YC_IMAGE_INFO& image, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(0, 4096);
    for (int y = 0; y < image.h; ++y)
        for (int i = 0; i < 3 * image.pitch; ++i) image.Samples(y)[i] = static_cast<short>(sample(rng));
}

// The images of one frame at the output size, filled once.
struct Frame {
    explicit Frame(Size s) : size(s), luma(s.w, s.h), map(s.w, s.h) {
        flat.Allocate(s.w, s.h);
        edge.Allocate(s.w, s.h);
        FillRandom(flat, 1);
        FillRandom(edge, 2);
        ExtractLuma(luma, s.h, s.w, flat);
        luma.ReflectBorder();
        MeasureEdges(luma, map, s.h, s.w);
        map.Erode3x3();
        map.Smooth3x3();
    }
    Size size;
    PIXEL_YC_IMAGE_INFO flat, edge;
    CMonoImage luma, map;
};

Frame& FrameOf(int sizeIndex) {
    static std::unique_ptr<Frame> frames[2];
    if (!frames[sizeIndex]) frames[sizeIndex] = std::make_unique<Frame>(kSizes[sizeIndex]);
    return *frames[sizeIndex];
}

void Label(benchmark::State& state, const char* variant, int threads, double bytesPerPixel) {
    const Size s = kSizes[state.range(0)];
    state.SetLabel(std::string(variant) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " threads " +
                   std::to_string(threads));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerPixel * s.w * s.h));
}

void Copy(benchmark::State& state) {
    Frame& f = FrameOf(static_cast<int>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    omp_set_num_threads(threads);
    PIXEL_YC_IMAGE_INFO target;
    target.Allocate(f.size.w, f.size.h);
    const std::size_t rowBytes = static_cast<std::size_t>(f.size.w) * sizeof(PIXEL_YC);
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < f.size.h; ++y) std::memcpy(target.Row(y), f.flat.Row(y), rowBytes);
        benchmark::ClobberMemory();
    }
    Label(state, "memcpy", threads, 12);
}

void ExtractLumaStep(benchmark::State& state) {
    Frame& f = FrameOf(static_cast<int>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    const amplexa::EdgeKernels& k = *EdgeVariants()[state.range(2)];
    omp_set_num_threads(threads);
    for (auto _ : state) {
        ExtractLuma(f.luma, f.size.h, f.size.w, f.flat, k);
        benchmark::ClobberMemory();
    }
    Label(state, k.name, threads, 8);
}

void MeasureEdgesStep(benchmark::State& state) {
    Frame& f = FrameOf(static_cast<int>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    const amplexa::EdgeKernels& k = *EdgeVariants()[state.range(2)];
    omp_set_num_threads(threads);
    CMonoImage out(f.size.w, f.size.h);
    for (auto _ : state) {
        f.luma.ReflectBorder();
        MeasureEdges(f.luma, out, f.size.h, f.size.w, k);
        benchmark::ClobberMemory();
    }
    Label(state, k.name, threads, 4);
}

// Each call allocates its result block and hands it over, as in the pipeline.
void ErodeStep(benchmark::State& state) {
    Frame& f = FrameOf(static_cast<int>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    const amplexa::EdgeKernels& k = *EdgeVariants()[state.range(2)];
    omp_set_num_threads(threads);
    for (auto _ : state) {
        f.map.Erode3x3(k);
        benchmark::ClobberMemory();
    }
    Label(state, k.name, threads, 4);
}

void SmoothStep(benchmark::State& state) {
    Frame& f = FrameOf(static_cast<int>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    const amplexa::EdgeKernels& k = *EdgeVariants()[state.range(2)];
    omp_set_num_threads(threads);
    for (auto _ : state) {
        f.luma.Smooth3x3(k);  // not the map, which the other steps read
        benchmark::ClobberMemory();
    }
    Label(state, k.name, threads, 4);
}

void BlendStep(benchmark::State& state) {
    Frame& f = FrameOf(static_cast<int>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    const amplexa::BlendRowKernels& k = *BlendVariants()[state.range(2)];
    omp_set_num_threads(threads);
    for (auto _ : state) {
        // Equal images would stay put; blending the flat image with the edge one
        // over and over converges, which costs the same.
        BlendKernels((f.size.w + 7) / 8, f.map, f.edge, f.size.h, f.flat, k);
        benchmark::ClobberMemory();
    }
    Label(state, k.name, threads, 20);
}

// Steps 12 to 16 of a frame with the selected kernels: planes created per call.
void WholeMapAndBlend(benchmark::State& state) {
    Frame& f = FrameOf(static_cast<int>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    omp_set_num_threads(threads);
    const int w = f.size.w, h = f.size.h;
    for (auto _ : state) {
        CMonoImage map(w, h);
        {
            CMonoImage luma(w, h);
            ExtractLuma(luma, h, w, f.flat);
            luma.ReflectBorder();
            MeasureEdges(luma, map, h, w);
        }
        map.Erode3x3();
        map.Smooth3x3();
        BlendKernels((w + 7) / 8, map, f.edge, h, f.flat);
        benchmark::ClobberMemory();
    }
    Label(state, "selected", threads, 40);
}

void SizesAndThreads(benchmark::internal::Benchmark* b, int variants) {
    for (int size = 0; size < 2; ++size)
        for (int threads : {1, AllThreads()})
            for (int v = 0; v < variants; ++v) b->Args({size, threads, v});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

const int kRegistered = [] {
    const int edgeVariants = static_cast<int>(EdgeVariants().size());
    const int blendVariants = static_cast<int>(BlendVariants().size());
    SizesAndThreads(benchmark::RegisterBenchmark("Copy", Copy), 1);
    SizesAndThreads(benchmark::RegisterBenchmark("ExtractLuma", ExtractLumaStep), edgeVariants);
    SizesAndThreads(benchmark::RegisterBenchmark("MeasureEdges", MeasureEdgesStep), edgeVariants);
    SizesAndThreads(benchmark::RegisterBenchmark("Erode3x3", ErodeStep), edgeVariants);
    SizesAndThreads(benchmark::RegisterBenchmark("Smooth3x3", SmoothStep), edgeVariants);
    SizesAndThreads(benchmark::RegisterBenchmark("BlendKernels", BlendStep), blendVariants);
    SizesAndThreads(benchmark::RegisterBenchmark("EdgeMapAndBlend", WholeMapAndBlend), 1);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
