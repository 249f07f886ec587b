// TFilter::Process beside zimg (Lanczos3 and bilinear, 16-bit 4:4:4) and swscale
// (SWS_LANCZOS) on the same geometries. Each of our figures carries its ratio to
// the peers, one thread each, run interleaved call by call with ours
// (x_zimg_lanczos3 < 1: faster than zimg), and the multi-threaded ones their
// speed-up over one thread of ours. Time is ours alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "peers.h"
#include "platform/aligned_memory.h"
#include "resample/passes.h"
#include "resample/resizer.h"
#include "module_host/module_host.h"

namespace {

// Source width and height, then target width and height, in pixels.
struct Geometry {
    int sw, sh, tw, th;
};
// Enlarging by 3 across and 2.25 down, enlarging by 2 on both axes, and reducing to two thirds.
// Benchmarks refer to an entry by its index, and Register() walks the indices with a literal bound
// of 3, so a change in the number of entries has to be made there too.
const Geometry kGeometries[] = {{640, 480, 1920, 1080}, {1920, 1080, 3840, 2160}, {1920, 1080, 1280, 720}};

// hardware_concurrency() may return 0 when the count is unknown; the floor of 1 keeps the thread
// count usable.
int AllThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

enum class Peer { ZimgLanczos3, ZimgBilinear, Swscale };

// The three peers on one geometry, each timed call by call so that they can run
// interleaved with ours: the machine's load then weighs on both sides alike.
struct PeerSet {
    peers::PlanarFrame source, target;
    peers::ZimgResize lanczos3, bilinear;
    peers::SwscaleResize swscale;
    // Running sums for Lanczos3, bilinear and swscale, in that order. RunAll() only adds to them,
    // so whoever runs a warm-up round has to zero them before measuring.
    double seconds[3] = {};
    explicit PeerSet(const Geometry& g)
        : source(g.sw, g.sh),
          target(g.tw, g.th),
          lanczos3(g.sw, g.sh, g.tw, g.th, peers::ZimgResize::Filter::Lanczos3),
          bilinear(g.sw, g.sh, g.tw, g.th, peers::ZimgResize::Filter::Bilinear),
          swscale(g.sw, g.sh, g.tw, g.th) {}
    bool ok() const { return lanczos3.ok() && bilinear.ok() && swscale.ok(); }
    void RunAll() {
        seconds[0] += Time([&] { lanczos3.Run(source, target); });
        seconds[1] += Time([&] { bilinear.Run(source, target); });
        seconds[2] += Time([&] { swscale.Run(source, target); });
    }
    template <typename F>
    static double Time(F&& run) {
        // The steady clock cannot be set back during a measurement. BM_Amplexa times our calls
        // through this same function, so both sides of a ratio are measured alike.
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// Host buffers of max(source, target) pixels holding a random source frame.
struct HostBuffers {
    // The larger extent is taken per axis, so the same buffers fit the frame before and after
    // resizing: 640x480 to 1920x1080 and 1920x1080 to 1280x720 both give 1920x1080.
    int max_w, max_h;
    PIXEL_YC* edit;
    PIXEL_YC* temp;
    FILTER_PROC_INFO info{};
    explicit HostBuffers(const Geometry& g) : max_w(std::max(g.sw, g.tw)), max_h(std::max(g.sh, g.th)) {
        // Starting with sizeof makes the whole product std::size_t rather than int.
        const std::size_t bytes = sizeof(PIXEL_YC) * max_w * max_h;
        edit = static_cast<PIXEL_YC*>(amplexa::AlignedAlloc(bytes, 64));
        temp = static_cast<PIXEL_YC*>(amplexa::AlignedAlloc(bytes, 64));
        // The fixed seed gives the same samples on every run.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> dist(-2048, 4096);
        auto* s = reinterpret_cast<short*>(edit);
        // Filled as a flat run of 16-bit values, hence bytes / 2 of them; the range -2048 to 4096
        // fits a short.
        for (std::size_t i = 0; i < bytes / 2; ++i) s[i] = static_cast<short>(dist(rng));
        // Writing the whole buffer also touches its pages before any timing starts.
        std::memset(temp, 0, bytes);
        info.ycp_edit = edit;
        info.ycp_temp = temp;
        info.max_w = max_w;
        info.max_h = max_h;
        Reset(g);
    }
    // Process leaves an intermediate image in ycp_edit when both axes change;
    // the timing does not depend on the sample values, so only the size is reset.
    void Reset(const Geometry& g) {
        info.w = g.sw;
        info.h = g.sh;
    }
    // Frees the pointers kept here, not those in info, so it does not matter which buffers the
    // record names by then.
    ~HostBuffers() {
        amplexa::AlignedFree(edit);
        amplexa::AlignedFree(temp);
    }
};

// One-thread times in seconds, keyed by geometry index, kernel and pass variant. They outlive a
// single benchmark so that later multi-threaded runs can be compared with them.
std::map<std::tuple<int, int, std::string>, double>& OneThreadSeconds() {
    static std::map<std::tuple<int, int, std::string>, double> seconds;
    return seconds;
}

// A null passes leaves the filter's own choice of passes, reported as "selected". The benchmark
// must be registered with UseManualTime(), as the peers run inside the same loop and their time
// must not count as ours.
void BM_Amplexa(benchmark::State& state, int geometry, int kernel, int threads, const ResamplePasses* passes) {
    const Geometry& g = kGeometries[geometry];
    HostBuffers buffers(g);
    TFilter filter(kernel);
    if (passes) filter.UsePasses(*passes);
    filter.width = g.tw;
    filter.height = g.th;
    module_host::HostOptions options;
    options.max_w = buffers.max_w;
    options.max_h = buffers.max_h;
    options.threads = threads;
    module_host::Host host(options);
    module_host::Host::ServiceScope scope(host);
    // With one thread Process gets a null filter record; the host's record is passed only for
    // more.
    FILTER* fp = threads > 1 ? host.filter() : nullptr;

    PeerSet peerSet(g);
    if (!peerSet.ok()) {
        state.SkipWithError("peer set-up failed");
        return;
    }
    buffers.Reset(g);
    filter.Process(&buffers.info, fp);  // builds the tables
    peerSet.RunAll();
    // Drops the warm-up round, so that the peers' sums cover exactly the iterations that total
    // covers.
    peerSet.seconds[0] = peerSet.seconds[1] = peerSet.seconds[2] = 0;
    double total = 0;
    for (auto _ : state) {
        buffers.Reset(g);
        const double seconds = PeerSet::Time([&] { filter.Process(&buffers.info, fp); });
        state.SetIterationTime(seconds);
        total += seconds;
        peerSet.RunAll();
        benchmark::ClobberMemory();
    }
    const double seconds = total / std::max<benchmark::IterationCount>(1, state.iterations());
    const std::string variant = passes ? passes->name : "selected";
    // The library may call this function several times with growing iteration counts; each call
    // overwrites the entry, so the last one stands.
    if (threads == 1) OneThreadSeconds()[std::make_tuple(geometry, kernel, variant)] = seconds;
    state.counters["ms"] = seconds * 1e3;
    // Both sums cover the same number of calls, so their quotient is the ratio of the mean times:
    // 2 s of ours against 4 s gives 0.5.
    state.counters["x_zimg_lanczos3"] = total / peerSet.seconds[0];
    state.counters["x_zimg_bilinear"] = total / peerSet.seconds[1];
    state.counters["x_swscale"] = total / peerSet.seconds[2];
    auto one = OneThreadSeconds().find(std::make_tuple(geometry, kernel, variant));
    // Without a one-thread result, for instance when a filter left that benchmark out, both
    // counters are omitted. With 40 ms on one thread and 8 ms on 8, speedup is 5 and scaling
    // 0.625.
    if (threads > 1 && one != OneThreadSeconds().end()) {
        state.counters["speedup"] = one->second / seconds;
        state.counters["scaling"] = one->second / seconds / threads;
    }
}

void BM_Peer(benchmark::State& state, int geometry, Peer peer) {
    const Geometry& g = kGeometries[geometry];
    peers::PlanarFrame source(g.sw, g.sh), target(g.tw, g.th);
    std::unique_ptr<peers::ZimgResize> zimg;
    std::unique_ptr<peers::SwscaleResize> sws;
    // Exactly one of the two pointers is set, and the loop below picks the peer by testing sws.
    if (peer == Peer::Swscale)
        sws = std::make_unique<peers::SwscaleResize>(g.sw, g.sh, g.tw, g.th);
    else
        zimg = std::make_unique<peers::ZimgResize>(
            g.sw, g.sh, g.tw, g.th,
            peer == Peer::ZimgLanczos3 ? peers::ZimgResize::Filter::Lanczos3 : peers::ZimgResize::Filter::Bilinear);
    if ((sws && !sws->ok()) || (zimg && !zimg->ok())) {
        state.SkipWithError("peer set-up failed");
        return;
    }
    for (auto _ : state) {
        if (sws)
            sws->Run(source, target);
        else
            zimg->Run(source, target);
        benchmark::ClobberMemory();
    }
}

std::string Name(const Geometry& g) {
    return std::to_string(g.sw) + "x" + std::to_string(g.sh) + "->" + std::to_string(g.tw) + "x" + std::to_string(g.th);
}

void Register() {
    const int all = AllThreads();
    int variantCount = 0;
    const ResamplePasses* variants = amplexa::AvailableResamplePasses(&variantCount);
    for (int geometry = 0; geometry < 3; ++geometry) {
        const std::string size = Name(kGeometries[geometry]);
        benchmark::RegisterBenchmark(("zimg_lanczos3/" + size).c_str(), BM_Peer, geometry, Peer::ZimgLanczos3)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("zimg_bilinear/" + size).c_str(), BM_Peer, geometry, Peer::ZimgBilinear)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("swscale_lanczos/" + size).c_str(), BM_Peer, geometry, Peer::Swscale)
            ->Unit(benchmark::kMillisecond);
        for (int kernel : {0, 3, 6}) {
            // One thread comes first, so its time is already stored when the multi-threaded runs
            // look it up.
            std::vector<int> threadCounts = {1, all};
            if (kernel == 3) threadCounts = {1, 2, 4, 8, all};
            for (int threads : threadCounts) {
                const std::string name =
                    "amplexa/" + size + "/kernel:" + std::to_string(kernel) + "/threads:" + std::to_string(threads);
                benchmark::RegisterBenchmark(name.c_str(), BM_Amplexa, geometry, kernel, threads, nullptr)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime();
            }
        }
        // Every pass variant on one thread, Lanczos3: what each instruction set buys.
        for (int v = 1; v < variantCount; ++v) {
            const std::string name = "amplexa_" + std::string(variants[v].name) + "/" + size + "/kernel:3/threads:1";
            // The benchmark keeps the address of the table entry until it runs, after Register()
            // has returned.
            benchmark::RegisterBenchmark(name.c_str(), BM_Amplexa, geometry, 3, 1, &variants[v])
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows from argv; anything left over ends the program
    // with status 1 before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
