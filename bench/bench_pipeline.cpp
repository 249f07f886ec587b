// The whole frame procedure of the module, driven through the stand-in host,
// beside zimg's Lanczos3 and swscale's Lanczos resize of the same geometry and a
// plain copy of the output frame (the memory-bandwidth floor), all measured in
// the same run, and the machine's memory bandwidth (memory_copy_256MB). A breakdown benchmark runs the procedure's steps one by one
// with the engine's own functions and reports the time of each step: as the
// procedure runs them (edge map and blend in one pass over the rows, the
// deblurring passes streamed into the output), and, as breakdown_steps, the
// step-by-step reference path (luma, measure, erosion, smoothing and blend as
// whole-frame passes, Deblur alternating two frames).
//
// Settings: flat kernel 0, edge kernel 3, and
//   stages:off       no enhancement stage,
//   stages:default   deblurring 2 (the stored default),
//   stages:all       noise reduction 20, sharpness 50, deblurring 2, jaggy reduction on,
//   stages:detail    the detail stage at 100 % (in deblurring's place).
// threads:N means N host workers for the resizers and an OpenMP team of N;
// threads:1 runs everything on the calling thread.
//
// The machine's bound (bound/.../threads:N): N single-thread frame procedures
// side by side, one per thread, each with its own buffers, all doing the same
// frames at the same time. It carries the cores' uneven speeds and the shared
// caches and memory, so N threads of one procedure can at best match it;
// func_proc's x_bound is its frame rate over the bound's (1 is the machine's
// best). func_proc allocates its
// working images on every call, the breakdown once: the difference between the
// two is the cost of that allocation (fresh pages touched for the first time).
// rows/...: the frame procedure over a frame read from a row source and
// written to a row sink (each a plain copy of rows: the part of a host's time
// that is not its own conversion), beside func_proc_direct/...: the frame
// procedure on the same threads over a pair of host buffers, not through the
// module.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "enhance/deblur.h"
#include "enhance/deblur_stream.h"
#include "enhance/denoise.h"
#include "enhance/detail/detail_stage.h"
#include "enhance/detail/detail_tables.h"
#include "enhance/jaggies.h"
#include "enhance/jaggies_stream.h"
#include "enhance/sharpen.h"
#include "frame/frame_procedure.h"
#include "image/edge_blend_stream.h"
#include "image/edge_map.h"
#include "image/kernel_blend.h"
#include "image/mono_image.h"
#include "image/yc_image.h"
#include "peers.h"
#include "resample/resizer.h"
#include "module_host/module_host.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Geometry {
    int sw, sh, tw, th;
};
const Geometry kGeometries[] = {{640, 480, 1920, 1080}, {1920, 1080, 3840, 2160}};

enum class Stages { Off, Default, All, Detail };
const char* Name(Stages stages) {
    switch (stages) {
    case Stages::Off:
        return "off";
    case Stages::Default:
        return "default";
    case Stages::Detail:
        return "detail";
    default:
        return "all";
    }
}

struct StageSettings {
    int noise = 0, sharpness = 0, deblurring = 0, smoothing = 0, detail = 0;
};
StageSettings SettingsOf(Stages stages) {
    switch (stages) {
    case Stages::Off:
        return {};
    case Stages::Default:
        return {0, 0, 2, 0};
    case Stages::Detail:
        return {0, 0, 0, 0, 100};
    default:
        return {20, 50, 2, 1};
    }
}

int AllThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::string Name(const Geometry& g) {
    return std::to_string(g.sw) + "x" + std::to_string(g.sh) + "->" + std::to_string(g.tw) + "x" + std::to_string(g.th);
}

// Host buffers hold the larger of the two frames with 8 spare pixels and rows.
int HostWidth(const Geometry& g) { return (std::max(g.sw, g.tw) + 8 + 7) & ~7; }
int HostHeight(const Geometry& g) { return std::max(g.sh, g.th) + 8; }

template <typename F>
double SecondsPerCall(F&& run) {
    run();
    int calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        run();
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.3 || calls < 3);
    return elapsed / calls;
}

enum class Peer { ZimgLanczos3, Swscale, OutputCopy, OutputCopyAllThreads };

// Peer times, each measured once per run on one thread (the copy also on all).
double PeerSeconds(int geometry, Peer peer) {
    static std::map<std::pair<int, Peer>, double> cache;
    const auto key = std::make_pair(geometry, peer);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    const Geometry& g = kGeometries[geometry];
    double seconds = 0;
    if (peer == Peer::ZimgLanczos3 || peer == Peer::Swscale) {
        peers::PlanarFrame source(g.sw, g.sh), target(g.tw, g.th);
        if (peer == Peer::Swscale) {
            peers::SwscaleResize resize(g.sw, g.sh, g.tw, g.th);
            if (resize.ok()) seconds = SecondsPerCall([&] { resize.Run(source, target); });
        } else {
            peers::ZimgResize resize(g.sw, g.sh, g.tw, g.th, peers::ZimgResize::Filter::Lanczos3);
            if (resize.ok()) seconds = SecondsPerCall([&] { resize.Run(source, target); });
        }
    } else {
        // The output frame, row by row at the host's pitch, from one buffer to
        // another. Each call takes the next of enough buffer pairs to fill 256 MB,
        // far more than the last-level cache holds, so that every copy reads
        // and writes memory, as a frame the host hands on does.
        const int pitch = HostWidth(g);
        const std::size_t frameSamples = static_cast<std::size_t>(pitch) * g.th;
        const std::size_t pairs =
            std::max<std::size_t>(2, (std::size_t(256) << 20) / (2 * sizeof(PIXEL_YC) * frameSamples));
        std::vector<std::vector<PIXEL_YC>> frames(2 * pairs, std::vector<PIXEL_YC>(frameSamples, PIXEL_YC{1, 2, 3}));
        const std::size_t rowBytes = sizeof(PIXEL_YC) * g.tw;
        const int threads = peer == Peer::OutputCopy ? 1 : AllThreads();
        std::size_t next = 0;
        seconds = SecondsPerCall([&] {
            const PIXEL_YC* from = frames[2 * next].data();
            PIXEL_YC* to = frames[2 * next + 1].data();
            next = (next + 1) % pairs;
#pragma omp parallel for schedule(static) num_threads(threads)
            for (int y = 0; y < g.th; ++y) {
                std::memcpy(to + static_cast<std::size_t>(y) * pitch, from + static_cast<std::size_t>(y) * pitch,
                            rowBytes);
            }
            benchmark::ClobberMemory();
        });
    }
    cache[key] = seconds;
    return seconds;
}

void FillSource(PIXEL_YC* pixels, int pitch, int w, int h) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> luma(0, 4096), chroma(-2048, 2048), noise(-24, 24);
    // Blocks of colour with noise: flat areas and edges, as in a picture.
    constexpr int kBlock = 24;
    std::vector<PIXEL_YC> blocks(static_cast<std::size_t>((w / kBlock + 1) * (h / kBlock + 1)));
    for (PIXEL_YC& b : blocks) b = {short(luma(random)), short(chroma(random)), short(chroma(random))};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const PIXEL_YC& b = blocks[static_cast<std::size_t>(y / kBlock) * (w / kBlock + 1) + x / kBlock];
            pixels[static_cast<std::size_t>(y) * pitch + x] = {short(b.y + noise(random)), short(b.cb + noise(random)),
                                                               short(b.cr + noise(random))};
        }
    }
}

std::map<std::tuple<int, Stages>, double>& OneThreadSeconds() {
    static std::map<std::tuple<int, Stages>, double> seconds;
    return seconds;
}

// Seconds per frame of the machine's bound, by geometry, stages and copies.
std::map<std::tuple<int, Stages, int>, double>& BoundSeconds() {
    static std::map<std::tuple<int, Stages, int>, double> seconds;
    return seconds;
}

FilterSettings SettingsFor(const Geometry& g, Stages stages) {
    const StageSettings s = SettingsOf(stages);
    FilterSettings settings;
    settings.width = g.tw;
    settings.height = g.th;
    settings.flatKernel = 0;
    settings.edgeKernel = 3;
    settings.noiseReduction = s.noise;
    settings.sharpness = s.sharpness;
    settings.deblurring = s.deblurring;
    settings.smoothing = s.smoothing;
    settings.detail = s.detail;
    return settings;
}

// N copies of the single-thread frame procedure, each on a thread of its own
// with its own buffers and the same frame, started together and run for the
// same span of time. Each copy times only its calls (as func_proc's cases do,
// the host's copy of the source into its buffer is left out); the bound is the
// sum of the copies' frame rates.
void BM_Bound(benchmark::State& state, int geometry, Stages stages, int copies) {
    const Geometry& g = kGeometries[geometry];
    const FilterSettings settings = SettingsFor(g, stages);
    const int pitch = HostWidth(g), rows = HostHeight(g);
    std::vector<PIXEL_YC> source(static_cast<std::size_t>(pitch) * g.sh);
    FillSource(source.data(), pitch, g.sw, g.sh);
    constexpr double kSpanSeconds = 0.6;
    double framesPerSecond = 0;
    for (auto _ : state) {
        std::vector<double> rates(static_cast<std::size_t>(copies), 0.0);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int c = 0; c < copies; ++c) {
            threads.emplace_back([&, c] {
                omp_set_num_threads(1);
                amplexa::CFrameProcedure procedure;
                std::vector<PIXEL_YC> e(static_cast<std::size_t>(pitch) * rows), t(e.size());
                auto frame = [&] {
                    std::memcpy(e.data(), source.data(), source.size() * sizeof(PIXEL_YC));
                    FILTER_PROC_INFO info = amplexa::FrameRecord(e.data(), t.data(), g.sw, g.sh, pitch, rows);
                    const auto start = Clock::now();
                    procedure.Process(nullptr, info, settings);
                    return std::chrono::duration<double>(Clock::now() - start).count();
                };
                frame();  // tables and working memory
                ready.fetch_add(1);
                while (!go.load()) std::this_thread::yield();
                const auto begin = Clock::now();
                double busy = 0;
                int frames = 0;
                while (std::chrono::duration<double>(Clock::now() - begin).count() < kSpanSeconds || frames < 2) {
                    busy += frame();
                    ++frames;
                }
                rates[static_cast<std::size_t>(c)] = frames / busy;
            });
        }
        while (ready.load() != copies) std::this_thread::yield();
        const auto start = Clock::now();
        go.store(true);
        for (auto& thread : threads) thread.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        double sum = 0;
        for (double rate : rates) sum += rate;
        framesPerSecond = std::max(framesPerSecond, sum);  // the best of the iterations
    }
    const double seconds = 1.0 / framesPerSecond;
    BoundSeconds()[std::make_tuple(geometry, stages, copies)] = seconds;
    state.counters["ms"] = seconds * 1e3;
    state.counters["fps"] = framesPerSecond;
}

void SetRatios(benchmark::State& state, int geometry, double seconds, int threads) {
    state.counters["ms"] = seconds * 1e3;
    state.counters["x_zimg_lanczos3"] = seconds / PeerSeconds(geometry, Peer::ZimgLanczos3);
    state.counters["x_swscale"] = seconds / PeerSeconds(geometry, Peer::Swscale);
    state.counters["x_output_copy"] =
        seconds / PeerSeconds(geometry, threads > 1 ? Peer::OutputCopyAllThreads : Peer::OutputCopy);
}

// func_proc of the loaded module, settings from the host's key store.
void BM_FuncProc(benchmark::State& state, int geometry, Stages stages, int threads) {
    const Geometry& g = kGeometries[geometry];
    module_host::HostOptions options;
    options.max_w = HostWidth(g);
    options.max_h = HostHeight(g);
    // One thread: no worker service, so the resizers run on the calling thread too.
    options.threads = threads > 1 ? threads : 0;
    module_host::Host host(options);
    std::string error;
    if (!host.Load(AMPLEXA_MODULE_PATH, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const StageSettings s = SettingsOf(stages);
    host.store().Set("ScaleSel", std::to_string(g.tw) + "x" + std::to_string(g.th));
    host.store().Set("Flat", "0");
    host.store().Set("Edge", "3");
    host.store().Set("NoiseReduction", std::to_string(s.noise));
    host.store().Set("Sharpness", std::to_string(s.sharpness));
    host.store().Set("Deblurring", std::to_string(s.deblurring));
    host.store().Set("Smoothing", std::to_string(s.smoothing));
    host.store().Set("Detail", std::to_string(s.detail));
    host.SendInit();

    auto frame = host.NewFrame(g.sw, g.sh);
    if (!frame) {
        state.SkipWithError("no frame buffers");
        return;
    }
    const int pitch = options.max_w;
    std::vector<PIXEL_YC> source(static_cast<std::size_t>(pitch) * g.sh);
    FillSource(source.data(), pitch, g.sw, g.sh);
    const FILTER_PROC_INFO entry = frame->info;
    auto reset = [&] {
        frame->info = entry;
        std::memcpy(entry.ycp_edit, source.data(), source.size() * sizeof(PIXEL_YC));
    };
    omp_set_num_threads(threads);
    reset();
    host.Process(*frame);  // builds the resizers' tables
    double total = 0;
    for (auto _ : state) {
        reset();
        const auto start = Clock::now();
        host.Process(*frame);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    host.SendExit();
    const double seconds = total / std::max<benchmark::IterationCount>(1, state.iterations());
    if (threads == 1) OneThreadSeconds()[std::make_tuple(geometry, stages)] = seconds;
    SetRatios(state, geometry, seconds, threads);
    auto one = OneThreadSeconds().find(std::make_tuple(geometry, stages));
    if (threads > 1 && one != OneThreadSeconds().end()) {
        state.counters["speedup"] = one->second / seconds;
        state.counters["scaling"] = one->second / seconds / threads;
    }
    auto bound = BoundSeconds().find(std::make_tuple(geometry, stages, threads));
    if (bound != BoundSeconds().end()) state.counters["x_bound"] = bound->second / seconds;
}

// The frame procedure over host buffers (rows = false) or from a row source
// into a row sink that copy rows (rows = true), on the stand-in host's threads.
void BM_Rows(benchmark::State& state, int geometry, Stages stages, int threads, bool rows) {
    const Geometry& g = kGeometries[geometry];
    const FilterSettings settings = SettingsFor(g, stages);
    const int max_w = HostWidth(g), max_h = HostHeight(g);
    module_host::HostOptions options;
    options.max_w = max_w;
    options.max_h = max_h;
    options.threads = threads;
    module_host::Host host(options);
    module_host::Host::ServiceScope scope(host);
    FILTER* fp = threads > 1 ? host.filter() : nullptr;
    omp_set_num_threads(threads);
    std::vector<PIXEL_YC> source(static_cast<std::size_t>(max_w) * g.sh);
    FillSource(source.data(), max_w, g.sw, g.sh);
    std::vector<PIXEL_YC> edit(static_cast<std::size_t>(max_w) * max_h), temp(edit.size());
    std::vector<PIXEL_YC> output(static_cast<std::size_t>(g.tw) * g.th);
    struct Copies {
        const PIXEL_YC* source;
        int pitch, w, width;
        PIXEL_YC* output;
    } copies{source.data(), max_w, g.sw, g.tw, output.data()};
    amplexa::FrameRowSource rowSource;
    rowSource.width = g.sw;
    rowSource.height = g.sh;
    rowSource.threads = std::max(threads, 1);
    rowSource.context = &copies;
    rowSource.read = [](void* context, int, int first, int count, PIXEL_YC* out, std::ptrdiff_t pitch) {
        const Copies& c = *static_cast<const Copies*>(context);
        for (int i = 0; i < count; ++i) {
            std::memcpy(out + i * pitch, c.source + static_cast<std::ptrdiff_t>(first + i) * c.pitch,
                        sizeof(PIXEL_YC) * c.w);
        }
        return true;
    };
    amplexa::FrameRowSink rowSink;
    rowSink.context = &copies;
    rowSink.write = [](void* context, int, const PIXEL_YC* row, int y) {
        const Copies& c = *static_cast<const Copies*>(context);
        std::memcpy(c.output + static_cast<std::ptrdiff_t>(y) * c.width, row, sizeof(PIXEL_YC) * c.width);
    };
    amplexa::CFrameProcedure procedure;
    // The time of one frame; the copy into the host buffers is not the procedure's.
    auto frame = [&](double* seconds) {
        bool scaled;
        if (rows) {
            const auto start = Clock::now();
            scaled = procedure.ProcessRows(fp, rowSource, rowSink, settings);
            *seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } else {
            std::memcpy(edit.data(), source.data(), source.size() * sizeof(PIXEL_YC));
            FILTER_PROC_INFO info = amplexa::FrameRecord(edit.data(), temp.data(), g.sw, g.sh, max_w, max_h);
            const auto start = Clock::now();
            scaled = procedure.Process(fp, info, settings);
            *seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        return scaled;
    };
    double seconds = 0;
    frame(&seconds);  // tables and working memory
    for (auto _ : state) {
        if (!frame(&seconds)) {
            state.SkipWithError("not scaled");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// The steps of the procedure, each timed on its own over the whole frame, as the
// step-by-step path runs them (frames the row walk cannot take). The frame
// procedure itself runs them interleaved row by row, so their sum is more than
// its time; a profile of func_proc shows its own split.
void BM_Breakdown(benchmark::State& state, int geometry, Stages stages, int threads, bool fused) {
    const Geometry& g = kGeometries[geometry];
    const StageSettings s = SettingsOf(stages);
    const int max_w = HostWidth(g), max_h = HostHeight(g);
    module_host::HostOptions options;
    options.max_w = max_w;
    options.max_h = max_h;
    options.threads = threads;
    module_host::Host host(options);
    module_host::Host::ServiceScope scope(host);
    FILTER* fp = threads > 1 ? host.filter() : nullptr;
    omp_set_num_threads(threads);

    std::vector<PIXEL_YC> source(static_cast<std::size_t>(max_w) * g.sh);
    FillSource(source.data(), max_w, g.sw, g.sh);
    std::vector<PIXEL_YC> bufferE(static_cast<std::size_t>(max_w) * max_h), bufferT(bufferE.size());
    PIXEL_YC_IMAGE_INFO workA, workB;
    workA.Allocate(std::max(g.sw, g.tw), std::max(g.sh, g.th));
    workB.Allocate(std::max(g.sw, g.tw), std::max(g.sh, g.th));
    // Allocated once: the steps are timed warm (erosion and smoothing still take
    // a fresh block on every call, as they do in the module).
    CMonoImage edgeMap(g.tw, g.th), luma(g.tw, g.th);
    TFilter edgeResizer(3), flatResizer(0);
    CDenoize denoiser;
    denoiser.SetStrength(std::max(1, s.noise));

    std::map<std::string, double> totals;
    auto timed = [&](const char* step, auto&& run) {
        const auto start = Clock::now();
        run();
        totals[step] += std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        double frameSeconds = 0;
        const auto frameStart = Clock::now();
        std::memcpy(bufferE.data(), source.data(), source.size() * sizeof(PIXEL_YC));
        workA.w = workB.w = g.sw;
        workA.h = workB.h = g.sh;
        timed("copy_in", [&] {
            for (int y = 0; y < g.sh; ++y)
                std::memcpy(workA.Row(y), &bufferE[static_cast<std::size_t>(y) * max_w], sizeof(PIXEL_YC) * g.sw);
        });
        if (s.noise) timed("denoise", [&] { denoiser.Process(workA, workB); });
        if (s.sharpness) timed("sharpen", [&] { Sharpen(workA, workB, s.sharpness * 0.01f); });
        if (s.noise || s.sharpness) {
            timed("copy_back", [&] {
                for (int y = 0; y < g.sh; ++y)
                    std::memcpy(&bufferE[static_cast<std::size_t>(y) * max_w], workA.Row(y), sizeof(PIXEL_YC) * g.sw);
            });
        }
        FILTER_PROC_INFO workInfo{};
        workInfo.ycp_edit = workA.ycp;
        workInfo.ycp_temp = workB.ycp;
        workInfo.w = g.sw;
        workInfo.h = g.sh;
        workInfo.max_w = workA.max_w;
        workInfo.max_h = workA.max_h;
        edgeResizer.width = g.tw;
        edgeResizer.height = g.th;
        timed("edge_resize", [&] { edgeResizer.Process(&workInfo, fp); });
        FILTER_PROC_INFO info{};
        info.ycp_edit = bufferE.data();
        info.ycp_temp = bufferT.data();
        info.w = g.sw;
        info.h = g.sh;
        info.max_w = max_w;
        info.max_h = max_h;
        flatResizer.width = g.tw;
        flatResizer.height = g.th;
        timed("flat_resize", [&] { flatResizer.Process(&info, fp); });
        workB.w = g.tw;
        workB.h = g.th;

        PIXEL_YC_IMAGE_INFO editView, tempView;
        editView.MakeView(bufferE.data(), g.tw, g.th, max_w, max_h);
        tempView.MakeView(bufferT.data(), g.tw, g.th, max_w, max_h);
        PIXEL_YC_IMAGE_INFO* current = &tempView;
        PIXEL_YC_IMAGE_INFO* spare = &editView;
        if (fused) {
            timed("edge_map_blend", [&] { BuildEdgeMapAndBlend(tempView, &workB, s.deblurring ? &edgeMap : nullptr, g.th, g.tw); });
            if (s.deblurring) {
                // In place when it is the last stage, else into editView for jaggy reduction.
                PIXEL_YC_IMAGE_INFO& deblurred = s.smoothing ? editView : tempView;
                timed("deblur", [&] { DeblurStreamed(deblurred, tempView, edgeMap, s.deblurring); });
                if (s.smoothing) std::swap(current, spare);
            }
        } else {
            timed("luma", [&] { ExtractLuma(luma, g.th, g.tw, tempView); });
            timed("edge_measure", [&] {
                luma.ReflectBorder();
                MeasureEdges(luma, edgeMap, g.th, g.tw);
            });
            timed("erode", [&] { edgeMap.Erode3x3(); });
            timed("smooth", [&] { edgeMap.Smooth3x3(); });
            timed("blend", [&] { BlendKernels((g.tw + 7) / 8, edgeMap, workB, g.th, tempView); });
            if (s.deblurring) {
                timed("deblur", [&] { Deblur(editView, tempView, edgeMap, s.deblurring); });
                // After an even number of passes tempView holds the result as well.
                if (s.smoothing || s.deblurring % 2) std::swap(current, spare);
            }
        }
        if (s.smoothing) {
            timed("jaggies", [&] { ReduceJaggies(*current, *spare); });
            std::swap(current, spare);
        }
        if (current != &tempView) timed("copy_out", [&] { current->CopyTo(tempView, true); });
        frameSeconds = std::chrono::duration<double>(Clock::now() - frameStart).count();
        state.SetIterationTime(frameSeconds);
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    double scaling = 0;
    for (const auto& [step, seconds] : totals) {
        state.counters[step + "_ms"] = seconds / n * 1e3;
        if (step != "denoise" && step != "sharpen" && step != "copy_back" && step != "deblur" && step != "jaggies" &&
            step != "copy_out")
            scaling += seconds / n;
    }
    // The scaling pipeline alone (copy, two resizes, edge map, blend) against one zimg Lanczos3 resize.
    state.counters["scaling_ms"] = scaling * 1e3;
    state.counters["scaling_x_zimg_lanczos3"] = scaling / PeerSeconds(geometry, Peer::ZimgLanczos3);
}

// One enhancement stage at 1920x1080, on owned images.
// The detail stage over a whole 1920 x 1080 frame from a 960 x 540 source
// (the 2x table), with the row kernel of one instruction set, on one thread:
// what the 32-bit module does on a processor without AVX2, against AVX2.
void BM_DetailStage(benchmark::State& state, amplexa::enhance::Isa isa) {
    using namespace amplexa::enhance;
    constexpr int sw = 960, sh = 540, w = 1920, h = 1080;
    omp_set_num_threads(1);
    PIXEL_YC_IMAGE_INFO source, frame;
    source.Allocate(sw, sh);
    frame.Allocate(w, h);
    FillSource(source.ycp, source.pitch, sw, sh);
    FillSource(frame.ycp, frame.pitch, w, h);
    CDetailPlan plan;
    plan.Prepare(sw, sh, w, h);
    DetailJob job;
    job.source = source.ycp;
    job.sourcePitch = source.pitch;
    job.plan = &plan;
    job.filters = DetailFiltersOfBand(DetailBandFor(sw, sh, w, h));
    job.strength = DetailStrengthFor(100);
    job.row = DetailRowFor(isa);
    if (!job.filters) {
        state.SkipWithError("no table for 2x");
        return;
    }
    for (auto _ : state) RestoreDetail(frame, job);
}

enum class Stage { Denoise, Sharpen, Deblur2, Deblur2Streamed, Jaggies, JaggiesStreamed };
void BM_Stage(benchmark::State& state, Stage stage, int threads) {
    constexpr int w = 1920, h = 1080;
    omp_set_num_threads(threads);
    PIXEL_YC_IMAGE_INFO a, b;
    a.Allocate(w, h);
    b.Allocate(w, h);
    FillSource(a.ycp, a.pitch, w, h);
    FillSource(b.ycp, b.pitch, w, h);
    CMonoImage edgeMap(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) edgeMap.Row(y)[x] = static_cast<std::int16_t>((x * 7 + y * 3) % 5120);
    CDenoize denoiser;
    denoiser.SetStrength(20);
    for (auto _ : state) {
        switch (stage) {
        case Stage::Denoise:
            denoiser.Process(a, b);
            break;
        case Stage::Sharpen:
            Sharpen(b, a, 0.5f);
            break;
        case Stage::Deblur2:
            Deblur(a, b, edgeMap, 2);
            break;
        case Stage::Deblur2Streamed:
            DeblurStreamed(b, b, edgeMap, 2);
            break;
        case Stage::Jaggies:
            ReduceJaggies(a, b);
            break;
        case Stage::JaggiesStreamed:
            ReduceJaggiesStreamed(b, b);
            break;
        }
        benchmark::ClobberMemory();
    }
}

// Memory bandwidth: a copy of 256 MB, far more than the last-level cache holds,
// split over N threads: how the copy rate grows with the threads.
void BM_MemoryBandwidth(benchmark::State& state, int threads) {
    const std::size_t bytes = std::size_t(256) << 20;
    std::vector<char> source(bytes, 1);
    std::vector<char> target(bytes, 2);
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const std::size_t begin = bytes * t / threads;
                const std::size_t end = bytes * (t + 1) / threads;
                std::memcpy(target.data() + begin, source.data() + begin, end - begin);
            });
        }
        for (auto& worker : workers) worker.join();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void Register() {
    const int all = AllThreads();
    for (int geometry = 0; geometry < 2; ++geometry) {
        const std::string size = Name(kGeometries[geometry]);
        benchmark::RegisterBenchmark(("zimg_lanczos3/" + size).c_str(), [geometry](benchmark::State& state) {
            for (auto _ : state) {
            }
            state.counters["ms"] = PeerSeconds(geometry, Peer::ZimgLanczos3) * 1e3;
        })->Iterations(1);
        benchmark::RegisterBenchmark(("swscale_lanczos/" + size).c_str(), [geometry](benchmark::State& state) {
            for (auto _ : state) {
            }
            state.counters["ms"] = PeerSeconds(geometry, Peer::Swscale) * 1e3;
        })->Iterations(1);
        benchmark::RegisterBenchmark(("output_copy/" + size).c_str(), [geometry](benchmark::State& state) {
            for (auto _ : state) {
            }
            state.counters["ms"] = PeerSeconds(geometry, Peer::OutputCopy) * 1e3;
            state.counters["ms_all_threads"] = PeerSeconds(geometry, Peer::OutputCopyAllThreads) * 1e3;
        })->Iterations(1);
        for (Stages stages : {Stages::Off, Stages::Default, Stages::All, Stages::Detail}) {
            for (int threads : {1, 4, 8, all}) {
                const std::string suffix = size + "/stages:" + Name(stages) + "/threads:" + std::to_string(threads);
                benchmark::RegisterBenchmark(("bound/" + suffix).c_str(), BM_Bound, geometry, stages, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(1);
                benchmark::RegisterBenchmark(("func_proc/" + suffix).c_str(), BM_FuncProc, geometry, stages, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime();
                benchmark::RegisterBenchmark(("func_proc_direct/" + suffix).c_str(), BM_Rows, geometry, stages,
                                             threads, false)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime();
                benchmark::RegisterBenchmark(("rows/" + suffix).c_str(), BM_Rows, geometry, stages, threads, true)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime();
                benchmark::RegisterBenchmark(("breakdown/" + suffix).c_str(), BM_Breakdown, geometry, stages, threads,
                                             true)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime();
                benchmark::RegisterBenchmark(("breakdown_steps/" + suffix).c_str(), BM_Breakdown, geometry, stages,
                                             threads, false)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime();
            }
        }
    }
    for (int threads : {1, 2, 4, 8, all}) {
        benchmark::RegisterBenchmark(("memory_copy_256MB/threads:" + std::to_string(threads)).c_str(),
                                     BM_MemoryBandwidth, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    const std::pair<Stage, const char*> stages[] = {{Stage::Denoise, "denoise"},
                                                    {Stage::Sharpen, "sharpen"},
                                                    {Stage::Deblur2, "deblur2"},
                                                    {Stage::Deblur2Streamed, "deblur2_streamed"},
                                                    {Stage::Jaggies, "jaggies"},
                                                    {Stage::JaggiesStreamed, "jaggies_streamed"}};
    for (amplexa::enhance::Isa isa : amplexa::enhance::RunnableIsas()) {
        benchmark::RegisterBenchmark(
            ("stage_detail/960x540->1920x1080/" + std::string(amplexa::enhance::IsaName(isa)) + "/threads:1").c_str(),
            BM_DetailStage, isa)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const auto& [stage, name] : stages) {
        for (int threads : {1, all}) {
            benchmark::RegisterBenchmark(
                ("stage_" + std::string(name) + "/1920x1080/threads:" + std::to_string(threads)).c_str(), BM_Stage,
                stage, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
