// Times one call of the ExEdit2 plug-in's video procedure through the
// stand-in editor against the frame procedure alone on the same YC frame,
// with the same threads (a plain timing loop: it runs under 64-bit wine, where
// there is no Google Benchmark).
//
//   exedit2_call [WIDTH HEIGHT [FACTOR [CALLS]]]      default 1920 1080 2 30
//   exedit2_call --memory
//
// The picture is opaque blocks of colour with noise (the frame procedure's
// benchmark frame), and the same with an alpha that falls from left to right;
// AMPLEXA_THREADS sets the threads of both (default: one per processor).
// Prints the median and the fastest call of each, and their ratio (with
// alpha, against the frame procedure run twice, on the colour and on the
// alpha), the calls and the procedure alternated; then two objects filtered at once: one pair of calls a round, both
// threads let go at the same moment, against the same two calls one after
// the other, rounds of each alternated; and streams of calls from two threads
// against the same calls one after the other.
//
// --memory prints what the process holds (its committed memory; natively its
// own resident pages) after loading the module, after calls at 3840 x 2160,
// after large ones (4096 x 4096 at x4, opaque; 2048 x 2048 at x4 with alpha)
// and after two calls at 64 x 64 that follow each; then after four objects
// filtered at once from four threads (1920 x 1080 to 3840 x 2160, opaque and
// with alpha) and an idle wait of 6 s, when one object's worth may be left.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "exedit2/rgba_conversion.h"
#include "exedit2/worker_pool.h"
#include "exedit2_host/exedit2_host.h"
#include "frame/frame_procedure.h"
#include "platform/process_usage.h"

#ifndef _WIN32
#include "exedit2/plugin_table.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using standin_exedit2::Image;
using standin_exedit2::Rgba;

Image Picture(int w, int h) {
    Image image{w, h, std::vector<Rgba>(static_cast<std::size_t>(w) * h)};
    std::mt19937 random(1);
    Rgba block[64];
    for (Rgba& c : block) c = {std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), 255};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgba c = block[((y / 37) * 7 + x / 53) % 64];
            const int n = static_cast<int>(random() % 17) - 8;
            auto add = [&](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(v + n, 0, 255)); };
            image.at(x, y) = {add(c.r), add(c.g), add(c.b), 255};
        }
    }
    return image;
}

struct Figures {
    double median = 0, fastest = 0;
};

template <typename Call>
Figures Time(int calls, Call call) {
    call();  // pages and tables of the first call
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        call();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Two threads that each make one call when let go, both at the same moment:
// Round() wakes them, waits until both wait spinning (as the editor's threads
// are running when it starts a frame's objects), lets them go and returns the
// time until both calls are done. Between rounds they sleep, leaving the
// processors to the calls in a row.
class CallPair {
public:
    template <typename First, typename Second>
    CallPair(First first, Second second) {
        threads_[0] = std::thread([this, first] { Serve(first); });
        threads_[1] = std::thread([this, second] { Serve(second); });
    }
    ~CallPair() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            ++armed_;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    CallPair(const CallPair&) = delete;
    CallPair& operator=(const CallPair&) = delete;

    double Round() {
        ready_.store(0);
        done_.store(0);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++armed_;
        }
        wake_.notify_all();
        while (ready_.load(std::memory_order_acquire) < 2) std::this_thread::yield();
        const auto start = Clock::now();
        go_.fetch_add(1, std::memory_order_release);
        while (done_.load(std::memory_order_acquire) < 2) std::this_thread::yield();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

private:
    template <typename Call>
    void Serve(Call call) {
        for (int armedSeen = 0, goSeen = 0;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return armed_ != armedSeen; });
                armedSeen = armed_;
                if (stop_) return;
            }
            ready_.fetch_add(1, std::memory_order_release);
            while (go_.load(std::memory_order_acquire) == goSeen) {
            }
            ++goSeen;
            call();
            done_.fetch_add(1, std::memory_order_release);
        }
    }

    std::thread threads_[2];
    std::mutex mutex_;
    std::condition_variable wake_;
    int armed_ = 0;
    bool stop_ = false;
    std::atomic<int> ready_{0}, go_{0}, done_{0};
};

std::unique_ptr<standin_exedit2::PluginHost> LoadPlugin() {
    std::string error;
#ifdef _WIN32
    auto host = standin_exedit2::PluginHost::Load("amplexa.auf2", &error);
#else
    auto host = standin_exedit2::PluginHost::FromTable(exedit2::PluginTable(), &error);
#endif
    if (!host) std::fprintf(stderr, "exedit2_call: %s\n", error.c_str());
    return host;
}

double Megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

Image WithAlpha(Image image) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) image.at(x, y).a = static_cast<std::uint8_t>(255 - x * 200 / image.width);
    }
    return image;
}

int MeasureMemory() {
    const Image hd = Picture(1920, 1080), hdAlpha = WithAlpha(Picture(1920, 1080));
    const Image opaqueLarge = Picture(4096, 4096), alphaLarge = WithAlpha(Picture(2048, 2048));
    const Image opaqueSmall = Picture(64, 64), alphaSmall = WithAlpha(Picture(64, 64));
    auto host = LoadPlugin();
    if (!host) return 1;
    const std::size_t loaded = amplexa::ProcessPrivateBytes();
    std::printf("%-36s %8.0f MB\n", "loaded", Megabytes(loaded));
    struct Step {
        const char* what;
        const Image* image;
        int factor;
    };
    const Step steps[] = {
        {"1920x1080 -> 3840x2160, opaque", &hd, 2},     {"two 64x64 -> 256x256 after it", &opaqueSmall, 4},
        {"1920x1080 -> 3840x2160, alpha", &hdAlpha, 2}, {"two 64x64 -> 256x256 after it", &alphaSmall, 4},
        {"4096x4096 -> 16384x16384, opaque", &opaqueLarge, 4}, {"two 64x64 -> 256x256 after it", &opaqueSmall, 4},
        {"2048x2048 -> 8192x8192, alpha", &alphaLarge, 4},    {"two 64x64 -> 256x256 after it", &alphaSmall, 4},
    };
    for (const Step& step : steps) {
        host->SetSelect(L"サイズ", step.factor);
        const bool small = step.image->width == 64;
        // The image handed back is freed before the reading.
        const bool filtered = host->Filter(*step.image).returned && (!small || host->Filter(*step.image).returned);
        if (!filtered) {
            std::fprintf(stderr, "exedit2_call: a call failed\n");
            return 1;
        }
        const std::size_t now = amplexa::ProcessPrivateBytes();
        std::printf("%-36s %8.0f MB, %+8.0f MB against loading\n", step.what, Megabytes(now),
                    Megabytes(now) - Megabytes(loaded));
    }

    // Objects at once: each while the others run, a few calls each, then nothing.
    host->SetSelect(L"サイズ", 2);
    for (const Image* image : {&hd, &hdAlpha}) {
        bool filtered = true;
        std::vector<std::thread> objects;
        std::vector<char> results(4, 1);
        for (int i = 0; i < 4; ++i)
            objects.emplace_back([&, i] {
                for (int call = 0; call < 3; ++call) results[i] = results[i] && host->Filter(*image).returned;
            });
        for (std::thread& object : objects) object.join();
        for (char r : results) filtered = filtered && r;
        if (!filtered) {
            std::fprintf(stderr, "exedit2_call: a call failed\n");
            return 1;
        }
        const std::size_t atOnce = amplexa::ProcessPrivateBytes();
        std::this_thread::sleep_for(std::chrono::seconds(6));
        const std::size_t idle = amplexa::ProcessPrivateBytes();
        const char* kind = image == &hd ? "opaque" : "alpha";
        std::printf("four 1920x1080 at once, %-11s %8.0f MB, %+8.0f MB against loading\n", kind, Megabytes(atOnce),
                    Megabytes(atOnce) - Megabytes(loaded));
        std::printf("  and 6 s idle                       %8.0f MB, %+8.0f MB against loading\n", Megabytes(idle),
                    Megabytes(idle) - Megabytes(loaded));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--memory") == 0) return MeasureMemory();
    const int w = argc > 2 ? std::atoi(argv[1]) : 1920;
    const int h = argc > 2 ? std::atoi(argv[2]) : 1080;
    const int factor = argc > 3 ? std::atoi(argv[3]) : 2;
    const int calls = argc > 4 ? std::atoi(argv[4]) : 30;
    if (w < 1 || h < 1 || factor < 2 || factor > 4 || calls < 1) {
        std::fprintf(stderr, "usage: exedit2_call [WIDTH HEIGHT [FACTOR 2..4 [CALLS]]]\n");
        return 2;
    }
    auto host = LoadPlugin();
    if (!host) return 1;
    host->SetSelect(L"サイズ", factor);  // the list's values 2, 3, 4 are the factors
    const int width = w * factor, height = h * factor;
    const Image picture = Picture(w, h);
    const Image translucent = WithAlpha(picture);

    // The frame procedure alone, default settings, on the picture's YC frame;
    // and on the colour and on the alpha of the picture with alpha, as the
    // call with alpha runs it.
    const int maxW = width + 8, maxH = height + 8;
    std::vector<PIXEL_YC> source(static_cast<std::size_t>(w) * h), alphaSource(source.size()),
        edit(static_cast<std::size_t>(maxW) * maxH), temp(edit.size());
    exedit2::PlainRgbaConversion().toYc(reinterpret_cast<const exedit2::PixelRgba*>(picture.pixels.data()),
                                        source.data(), w * h);
    exedit2::PlainRgbaConversion().alphaToYc(reinterpret_cast<const exedit2::PixelRgba*>(translucent.pixels.data()),
                                             alphaSource.data(), w * h);
    FilterSettings settings;
    settings.width = width;
    settings.height = height;
    settings.edgeKernel = 3;
    settings.deblurring = 2;
    amplexa::CFrameProcedure procedure;
    exedit2::CWorkerPool pool(exedit2::CWorkerPool::DefaultThreads());
    bool scaled = true;
    auto procedureMs = [&](const std::vector<PIXEL_YC>& frame) {
        exedit2::PoolScope scope(pool);
        for (int y = 0; y < h; ++y) {
            std::memcpy(edit.data() + static_cast<std::size_t>(y) * maxW, frame.data() + static_cast<std::size_t>(y) * w,
                        sizeof(PIXEL_YC) * w);
        }
        FILTER_PROC_INFO info = amplexa::FrameRecord(edit.data(), temp.data(), w, h, maxW, maxH);
        const auto start = Clock::now();
        scaled = procedure.Process(exedit2::PoolFilterRecord(), info, settings) && scaled;
        // Process exchanges the buffers in the record only; ours stay as they are.
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };

    // The calls and the procedure alternated, a pause between them (the
    // threads of one wait spinning for a moment after their work, which the
    // other's would share): a busy machine slows both alike.
    Image output;
    int setCalls = 0, setCallsAlpha = 0;
    double hostMs = 0;
    std::vector<double> callMs, ownMs, callAlphaMs, ownAlphaMs, aloneMs, twiceMs;
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    for (int i = 0; i <= calls; ++i) {
        auto start = Clock::now();
        host->Filter(picture, output, &setCalls, &hostMs);
        callMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ownMs.push_back(hostMs);
        pause();
        aloneMs.push_back(procedureMs(source));
        pause();
        start = Clock::now();
        host->Filter(translucent, output, &setCallsAlpha, &hostMs);
        callAlphaMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ownAlphaMs.push_back(hostMs);
        pause();
        twiceMs.push_back(procedureMs(source) + procedureMs(alphaSource));
        pause();
    }
    if (setCalls != 1 || setCallsAlpha != 1 || output.width != width) {
        std::fprintf(stderr, "exedit2_call: the plug-in did not filter the pictures\n");
        return 1;
    }
    if (!scaled) {
        std::fprintf(stderr, "exedit2_call: the frame procedure did not scale\n");
        return 1;
    }
    // The first of each (pages and tables) does not count.
    auto figures = [](std::vector<double> ms) {
        ms.erase(ms.begin());
        std::sort(ms.begin(), ms.end());
        return Figures{ms[ms.size() / 2], ms.front()};
    };
    const Figures plugin = figures(callMs), pluginAlpha = figures(callAlphaMs), alone = figures(aloneMs),
                  twice = figures(twiceMs);
    const double medianHostMs = figures(ownMs).median, medianHostMsAlpha = figures(ownAlphaMs).median;

    // Two objects whose calls start together, one call each, round after
    // round, against the same two calls in a row; the rounds of each
    // alternated, the median round of each.
    const Image second = Picture(w, h);
    Image outputs[2];
    int sets[2] = {0, 0};
    std::vector<double> roundInRowMs, roundAtOnceMs;
    {
        CallPair pair([&] { host->Filter(picture, outputs[0], &sets[0]); },
                      [&] { host->Filter(second, outputs[1], &sets[1]); });
        pair.Round();  // both threads' first call
        const int rounds = std::max(9, calls / 2);
        for (int round = 0; round < rounds; ++round) {
            const auto start = Clock::now();
            host->Filter(picture, outputs[0], &sets[0]);
            host->Filter(second, outputs[1], &sets[1]);
            roundInRowMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            roundAtOnceMs.push_back(pair.Round());
        }
    }
    const double roundInRow = Median(roundInRowMs), roundAtOnce = Median(roundAtOnceMs);

    // Two objects filtered at once from two threads, a stream of calls each,
    // against the same calls one after the other, alternated: the time of a
    // pair of calls, median of the runs.
    std::vector<double> pairInRowMs, pairAtOnceMs;
    const int pairs = std::max(calls / 2, 4);
    for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        for (int i = 0; i < pairs; ++i) {
            host->Filter(picture, outputs[0], &sets[0]);
            host->Filter(second, outputs[1], &sets[1]);
        }
        pairInRowMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / pairs);
        start = Clock::now();
        std::thread other([&] {
            for (int i = 0; i < pairs; ++i) host->Filter(second, outputs[1], &sets[1]);
        });
        for (int i = 0; i < pairs; ++i) host->Filter(picture, outputs[0], &sets[0]);
        other.join();
        pairAtOnceMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / pairs);
    }
    std::sort(pairInRowMs.begin(), pairInRowMs.end());
    std::sort(pairAtOnceMs.begin(), pairAtOnceMs.end());
    const double inRow = pairInRowMs[pairInRowMs.size() / 2], atOnce = pairAtOnceMs[pairAtOnceMs.size() / 2];
    if (outputs[0].width != width || outputs[1].width != width) {
        std::fprintf(stderr, "exedit2_call: the plug-in did not filter both pictures\n");
        return 1;
    }

    // The two conversions alone, on the same threads and buffers: the
    // picture's rows into the frame, the output frame's rows into an image.
    const exedit2::RgbaConversion& convert = exedit2::BestRgbaConversion();
    const auto* in = reinterpret_cast<const exedit2::PixelRgba*>(picture.pixels.data());
    std::vector<exedit2::PixelRgba> image(static_cast<std::size_t>(width) * height);
    auto rows = [&](int count, auto row) { exedit2::ForEachRow(pool, count, row); };
    const Figures toYc = Time(calls, [&] {
        rows(h, [&](int y) {
            convert.toYc(in + static_cast<std::size_t>(y) * w, edit.data() + static_cast<std::size_t>(y) * maxW, w);
        });
    });
    const Figures fromYc = Time(calls, [&] {
        rows(height, [&](int y) {
            convert.fromYc(temp.data() + static_cast<std::size_t>(y) * maxW, image.data() + static_cast<std::size_t>(y) * width,
                           width);
        });
    });

    std::printf("%dx%d -> %dx%d, default settings, %d threads, %d calls\n", w, h, width, height, pool.threads(), calls);
    std::printf("plug-in call     median %8.2f ms  fastest %8.2f ms\n", plugin.median, plugin.fastest);
    std::printf("  in the editor's get/set_image_data (stand-in copies)  median %8.2f ms\n", medianHostMs);
    std::printf("frame procedure  median %8.2f ms  fastest %8.2f ms\n", alone.median, alone.fastest);
    std::printf("conversion in    median %8.2f ms  fastest %8.2f ms\n", toYc.median, toYc.fastest);
    std::printf("conversion out   median %8.2f ms  fastest %8.2f ms\n", fromYc.median, fromYc.fastest);
    std::printf("call / procedure median %8.3f     fastest %8.3f\n", plugin.median / alone.median,
                plugin.fastest / alone.fastest);
    std::printf("call less the editor's copies / procedure, median %8.3f\n",
                (plugin.median - medianHostMs) / alone.median);
    std::printf("with alpha:\n");
    std::printf("plug-in call     median %8.2f ms  fastest %8.2f ms\n", pluginAlpha.median, pluginAlpha.fastest);
    std::printf("  in the editor's get/set_image_data (stand-in copies)  median %8.2f ms\n", medianHostMsAlpha);
    std::printf("frame procedure, colour and alpha  median %8.2f ms  fastest %8.2f ms\n", twice.median, twice.fastest);
    std::printf("call / procedure median %8.3f     fastest %8.3f\n", pluginAlpha.median / twice.median,
                pluginAlpha.fastest / twice.fastest);
    std::printf("call less the editor's copies / procedure, median %8.3f\n",
                (pluginAlpha.median - medianHostMsAlpha) / twice.median);
    std::printf("two objects, one call each started together  %8.2f ms a round, the two in a row %8.2f ms: "
                "together / in a row %6.3f\n",
                roundAtOnce, roundInRow, roundAtOnce / roundInRow);
    std::printf("two objects, streams of calls  in a row %8.2f ms a pair, at once from two threads %8.2f ms: "
                "at once / in a row %6.3f\n",
                inRow, atOnce, atOnce / inRow);
    return 0;
}
