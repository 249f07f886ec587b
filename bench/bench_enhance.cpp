// The four enhancement stages at 1920x1080, on one thread and on all, for every
// instruction set the processor runs (the scalar reference included, as the
// yardstick of the vector code). Copy is a plain parallel copy of the frame in
// the same run, as the bandwidth yardstick (12 bytes moved per pixel).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "enhance/deblur.h"
#include "enhance/denoise.h"
#include "enhance/enhance_isa.h"
#include "enhance/jaggies.h"
#include "enhance/sharpen.h"
#include "enhance/stage_kernels.h"

namespace {

using amplexa::enhance::Isa;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int AllThreads() {
    static const int all = omp_get_max_threads();
    return all;
}

const std::vector<Isa>& Isas() {
    static const std::vector<Isa> isas = amplexa::enhance::RunnableIsas();
    return isas;
}

// Smooth gradients with noise and a few hard edges, in the value range of a
// decoded frame, so every branch of the stages is taken somewhere.
void FillFrame(PIXEL_YC_IMAGE_INFO& image, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    for (int y = 0; y < image.h; ++y) {
        short* s = image.Samples(y);
        for (int x = 0; x < image.w; ++x) {
            const int base = ((x / 97 + y / 61) % 2 ? 3000 : 800) + (x * 3 + y * 2) % 500;
            s[3 * x] = static_cast<short>(base + noise(rng));
            s[3 * x + 1] = static_cast<short>(noise(rng) * 4);
            s[3 * x + 2] = static_cast<short>(-noise(rng) * 4);
        }
    }
}

struct Frame {
    Frame() : map(kWidth, kHeight) {
        source.Allocate(kWidth, kHeight);
        target.Allocate(kWidth, kHeight);
        FillFrame(source, 1);
        FillFrame(target, 2);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> weight(0, 20);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < map.pitch - 1; ++x) map.Row(y)[x] = static_cast<std::int16_t>(weight(rng) * 256);
    }
    PIXEL_YC_IMAGE_INFO source, target;
    CMonoImage map;
};

Frame& TheFrame() {
    static Frame frame;
    return frame;
}

void Label(benchmark::State& state, const char* variant, int threads) {
    state.SetLabel(std::string(variant) + " " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                   " threads " + std::to_string(threads));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}

void Copy(benchmark::State& state) {
    Frame& f = TheFrame();
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    const std::size_t rowBytes = static_cast<std::size_t>(kWidth) * sizeof(PIXEL_YC);
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < kHeight; ++y) std::memcpy(f.target.Row(y), f.source.Row(y), rowBytes);
        benchmark::ClobberMemory();
    }
    Label(state, "memcpy", threads);
}

void NoiseReduction(benchmark::State& state) {
    Frame& f = TheFrame();
    const int threads = static_cast<int>(state.range(0));
    const Isa isa = Isas()[state.range(1)];
    omp_set_num_threads(threads);
    CDenoize denoiser;
    denoiser.SetStrength(20);
    for (auto _ : state) {
        denoiser.ProcessWith(isa, f.source, f.target);
        benchmark::ClobberMemory();
    }
    Label(state, amplexa::enhance::IsaName(isa), threads);
}

void Sharpening(benchmark::State& state) {
    Frame& f = TheFrame();
    const int threads = static_cast<int>(state.range(0));
    const Isa isa = Isas()[state.range(1)];
    omp_set_num_threads(threads);
    for (auto _ : state) {
        SharpenWith(isa, f.target, f.source, 0.5f);
        benchmark::ClobberMemory();
    }
    Label(state, amplexa::enhance::IsaName(isa), threads);
}

// Two passes, the default setting; the per-pass time is half of it.
void Deblurring(benchmark::State& state) {
    Frame& f = TheFrame();
    const int threads = static_cast<int>(state.range(0));
    const Isa isa = Isas()[state.range(1)];
    omp_set_num_threads(threads);
    PIXEL_YC_IMAGE_INFO b;
    b.Allocate(kWidth, kHeight);
    for (auto _ : state) {
        state.PauseTiming();
        f.source.CopyTo(b, false);
        state.ResumeTiming();
        DeblurWith(isa, f.target, b, f.map, 2);
        benchmark::ClobberMemory();
    }
    Label(state, amplexa::enhance::IsaName(isa), threads);
}

// The deblurring row kernel alone (one thread) over a band of rows that stays
// in the cache, as the streamed passes see it: the arithmetic without the trips
// to memory.
void DeblurringRowsInCache(benchmark::State& state) {
    Frame& f = TheFrame();
    const Isa isa = Isas()[state.range(1)];
    const amplexa::enhance::DeblurRowFn row = amplexa::enhance::DeblurRowFor(isa);
    constexpr int kBand = 16;
    for (auto _ : state) {
        for (int y = 1; y <= kBand; ++y) {
            row(f.source.Samples(y - 1), f.source.Samples(y), f.source.Samples(y + 1), f.map.Row(y),
                f.target.Samples(y), kWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(amplexa::enhance::IsaName(isa)) + " " + std::to_string(kBand) + " rows of " +
                   std::to_string(kWidth));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kBand);
}

// Three iterations, allocation and clearing of the working images included.
void JaggyReduction(benchmark::State& state) {
    Frame& f = TheFrame();
    const int threads = static_cast<int>(state.range(0));
    const Isa isa = Isas()[state.range(1)];
    omp_set_num_threads(threads);
    PIXEL_YC_IMAGE_INFO first;
    first.Allocate(kWidth, kHeight);
    for (auto _ : state) {
        state.PauseTiming();
        f.source.CopyTo(first, false);
        state.ResumeTiming();
        ReduceJaggiesWith(isa, first, f.target);
        benchmark::ClobberMemory();
    }
    Label(state, amplexa::enhance::IsaName(isa), threads);
}

void ThreadsAndIsas(benchmark::internal::Benchmark* b, int isas) {
    for (int threads : {1, AllThreads()})
        for (int isa = 0; isa < isas; ++isa) b->Args({threads, isa});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

const int kRegistered = [] {
    const int isas = static_cast<int>(Isas().size());
    ThreadsAndIsas(benchmark::RegisterBenchmark("Copy", Copy), 1);
    ThreadsAndIsas(benchmark::RegisterBenchmark("NoiseReduction", NoiseReduction), isas);
    ThreadsAndIsas(benchmark::RegisterBenchmark("Sharpening", Sharpening), isas);
    ThreadsAndIsas(benchmark::RegisterBenchmark("Deblurring2Passes", Deblurring), isas);
    benchmark::RegisterBenchmark("DeblurringRowsInCache", DeblurringRowsInCache)
        ->ArgsProduct({{1}, benchmark::CreateDenseRange(0, isas - 1, /*step=*/1)})
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    ThreadsAndIsas(benchmark::RegisterBenchmark("JaggyReduction", JaggyReduction), isas);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
