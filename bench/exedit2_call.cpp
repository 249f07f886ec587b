// Times one call of the ExEdit2 plug-in's video procedure through the
// stand-in editor against the frame procedure alone on the same YC frame,
// with the same threads (a plain timing loop: it runs under 64-bit wine, where
// there is no Google Benchmark).
//
//   exedit2_call [WIDTH HEIGHT [FACTOR [CALLS]]]      default 1920 1080 2 30
//
// The picture is opaque blocks of colour with noise (the frame procedure's
// benchmark frame); AMPLEXA_THREADS sets the threads of both (default: one
// per processor). Prints the median and the fastest call of each, and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "exedit2/rgba_conversion.h"
#include "exedit2/worker_pool.h"
#include "exedit2_host/exedit2_host.h"
#include "frame/frame_procedure.h"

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

}  // namespace

int main(int argc, char** argv) {
    const int w = argc > 2 ? std::atoi(argv[1]) : 1920;
    const int h = argc > 2 ? std::atoi(argv[2]) : 1080;
    const int factor = argc > 3 ? std::atoi(argv[3]) : 2;
    const int calls = argc > 4 ? std::atoi(argv[4]) : 30;
    if (w < 1 || h < 1 || factor < 2 || factor > 4 || calls < 1) {
        std::fprintf(stderr, "usage: exedit2_call [WIDTH HEIGHT [FACTOR 2..4 [CALLS]]]\n");
        return 2;
    }
    std::string error;
#ifdef _WIN32
    auto host = standin_exedit2::PluginHost::Load("amplexa.auf2", &error);
#else
    auto host = standin_exedit2::PluginHost::FromTable(exedit2::PluginTable(), &error);
#endif
    if (!host) {
        std::fprintf(stderr, "exedit2_call: %s\n", error.c_str());
        return 1;
    }
    host->SetSelect(L"サイズ", factor);  // the list's values 2, 3, 4 are the factors
    const int width = w * factor, height = h * factor;
    const Image picture = Picture(w, h);
    Image output;
    int setCalls = 0;
    double hostMs = 0;
    std::vector<double> ownMs;
    const Figures plugin = Time(calls, [&] {
        host->Filter(picture, output, &setCalls, &hostMs);
        ownMs.push_back(hostMs);
    });
    ownMs.erase(ownMs.begin());
    std::sort(ownMs.begin(), ownMs.end());
    const double medianHostMs = ownMs[ownMs.size() / 2];
    if (setCalls != 1 || output.width != width) {
        std::fprintf(stderr, "exedit2_call: the plug-in did not filter the picture\n");
        return 1;
    }

    // The frame procedure alone, default settings, on the picture's YC frame.
    const int maxW = width + 8, maxH = height + 8;
    std::vector<PIXEL_YC> source(static_cast<std::size_t>(w) * h), edit(static_cast<std::size_t>(maxW) * maxH),
        temp(edit.size());
    exedit2::PlainRgbaConversion().toYc(reinterpret_cast<const exedit2::PixelRgba*>(picture.pixels.data()),
                                        source.data(), w * h);
    FilterSettings settings;
    settings.width = width;
    settings.height = height;
    settings.edgeKernel = 3;
    settings.deblurring = 2;
    amplexa::CFrameProcedure procedure;
    exedit2::CWorkerPool pool(exedit2::CWorkerPool::DefaultThreads());
    exedit2::PoolScope scope(pool);
    std::vector<double> ms;
    bool scaled = true;
    auto run = [&] {
        for (int y = 0; y < h; ++y) {
            std::memcpy(edit.data() + static_cast<std::size_t>(y) * maxW, source.data() + static_cast<std::size_t>(y) * w,
                        sizeof(PIXEL_YC) * w);
        }
        FILTER_PROC_INFO info = amplexa::FrameRecord(edit.data(), temp.data(), w, h, maxW, maxH);
        const auto start = Clock::now();
        scaled = procedure.Process(exedit2::PoolFilterRecord(), info, settings) && scaled;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Process exchanges the buffers in the record only; ours stay as they are.
    };
    run();
    ms.clear();
    for (int i = 0; i < calls; ++i) run();
    if (!scaled) {
        std::fprintf(stderr, "exedit2_call: the frame procedure did not scale\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    const Figures alone{ms[ms.size() / 2], ms.front()};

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
    return 0;
}
