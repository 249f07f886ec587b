// Helpers of the resampling tests: passes parameters built the way the resizer
// builds them, and frames with random content.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "platform/aligned_memory.h"
#include "resample/passes.h"
#include "support/standin_host.h"

namespace resample_testing {

// TPassParams for one geometry, kernel and row stride, with staging for `slices`
// threads; frees its tables and staging on destruction.
struct Geometry {
    TPassParams params{};
    bool ok = false;

    Geometry(int kernel, int sw, int sh, int tw, int th, int max_w, int slices) {
        params.sourceWidth = sw;
        params.sourceHeight = sh;
        params.targetWidth = tw;
        params.targetHeight = th;
        // Bytes from one row to the next. A pixel is three 16-bit components, 6 bytes, and rows
        // are spaced by the buffer width max_w, not by sw or tw.
        params.rowStride = 6 * max_w;
        params.horizontalPairStride = 48;
        // Two rows of bytes, twice rowStride. The vertical table is built with this same value, so
        // the two must stay equal.
        params.verticalPairStride = 12 * max_w;
        params.stagingSliceSize = amplexa::StagingSliceSize(sw);
        params.staging = amplexa::AlignedAlloc(static_cast<std::size_t>(slices) * params.stagingSliceSize, 128);
        TNormalWeightSetter setter(kernel);
        // Equal sizes build no table for that axis, so the ok test below does not ask for one.
        // Callers must then skip the matching pass.
        if (sw > tw) setter.BuildReducing(params.horizontalTable, sw, tw, 48);
        if (sw < tw) setter.BuildEnlarging(params.horizontalTable, sw, tw, 48);
        if (sh > th) setter.BuildReducing(params.verticalTable, sh, th, params.verticalPairStride);
        if (sh < th) setter.BuildEnlarging(params.verticalTable, sh, th, params.verticalPairStride);
        ok = params.staging && (sw == tw || params.horizontalTable.entries) &&
             (sh == th || params.verticalTable.entries);
    }
    ~Geometry() {
        FreeWeightTable(params.horizontalTable);
        FreeWeightTable(params.verticalTable);
        amplexa::AlignedFree(params.staging);
    }
    // A copy would free the same tables and staging a second time.
    Geometry(const Geometry&) = delete;
    Geometry& operator=(const Geometry&) = delete;
};

// The same seed and size give the same picture, so a test can make a second frame as an untouched
// original. Pixels outside w x h keep what they held.
inline void FillRandom(standin::GuardedFrame& frame, int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    for (int y = 0; y < h; ++y) {
        auto* s = reinterpret_cast<short*>(frame.Row(y));
        for (int i = 0; i < 3 * w; ++i) s[i] = static_cast<short>(dist(rng));
    }
}

// Writes the whole max_w x max_h buffer as one run, not just the picture.
inline void FillAll(standin::GuardedFrame& frame, short value) {
    auto* s = reinterpret_cast<short*>(frame.pixels());
    for (long i = 0; i < 3L * frame.max_w() * frame.max_h(); ++i) s[i] = value;
}

// Takes the size from the source frame, so the target must be at least that large.
inline void CopyFrame(const standin::GuardedFrame& from, standin::GuardedFrame& to) {
    std::memcpy(to.pixels(), from.pixels(), sizeof(PIXEL_YC) * from.max_w() * from.max_h());
}

// Empty when the w x h rectangles agree, else the first difference.
inline std::string Compare(const standin::GuardedFrame& expected, const standin::GuardedFrame& actual, int w, int h) {
    for (int y = 0; y < h; ++y) {
        const auto* e = reinterpret_cast<const short*>(expected.Row(y));
        const auto* a = reinterpret_cast<const short*>(actual.Row(y));
        for (int i = 0; i < 3 * w; ++i) {
            // i counts components along the row: i = 7 is pixel 2, component 1.
            if (e[i] != a[i]) {
                return "pixel (" + std::to_string(i / 3) + ", " + std::to_string(y) + ") component " +
                       std::to_string(i % 3) + " is " + std::to_string(a[i]) + ", expected " + std::to_string(e[i]);
            }
        }
    }
    return {};
}

}  // namespace resample_testing
