// The scaling of a frame as one walk over its output rows. Each output row
// flows from the two resizers' passes through luma, edge measure, erosion,
// smoothing, blend and the deblurring passes while the rows it needs are still
// in cache: the horizontal passes' rows are made as the vertical passes come to
// need them, in a sliding window per resizer; the flat-kernel and edge-kernel
// rows, the edge map and every deblurring pass but the last live in a few
// rolling rows; and the host's output buffer is written once. The result is the
// one the steps give when each runs over the whole frame in turn.
//
// A thread's output rows need some rows of every stage above and below them;
// it computes those itself (they are never written to the output), so threads
// share only the source frames, which nobody writes, and the count of the rows
// each has left, from which a thread that has finished takes over rows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "enhance/detail/detail_stage.h"
#include "frame/frame_rows.h"
#include "image/yc_image.h"
#include "resample/passes.h"

namespace amplexa {

struct ScalingJob {
    // The flat-kernel and edge-kernel resizes of the same frame to width x
    // height, both changing the height, with their tables and staging (one
    // staging slice per thread) ready. Each source frame is only read.
    // With a row source and sink instead (rows, below), the sources, the
    // output and the detail stage's source frame are left null.
    const TPassParams* flatParams = nullptr;
    const ResamplePasses* flatPasses = nullptr;
    const void* flatSource = nullptr;
    const TPassParams* edgeParams = nullptr;
    const ResamplePasses* edgePasses = nullptr;
    const void* edgeSource = nullptr;
    // width x height, with 8 spare pixels after every row.
    PIXEL_YC_IMAGE_INFO* output = nullptr;
    int width = 0;
    int height = 0;
    int deblurPasses = 0;  // 0: the blend is the output
    // When set (and deblurPasses is 0), the detail stage over the blend is the output.
    const enhance::DetailJob* detail = nullptr;
    // Jaggy reduction over the rows the other stages make (with a row sink only).
    bool jaggies = false;
    // Noise reduction (at this strength, when not 0) and then sharpening (by
    // this many hundredths, when not 0) over the source's rows, before the
    // resizers and the detail stage read them (with a row source only).
    int noiseReduction = 0;
    int sharpness = 0;
    // When set, told of every output row as soon as it is final, on the
    // thread that made it (so rows come from several threads at once).
    void (*rowDone)(void* context, const PIXEL_YC* row, int y) = nullptr;
    void* rowDoneContext = nullptr;
    // When set, the frame is read from rows.source a few rows at a time, as
    // each thread comes to need them (the source's `thread` is the walking
    // thread's t), into rows of the resizers' row stride, and every output row
    // goes to rows.sink instead of an output frame.
    struct Rows {
        const FrameRowSource* source = nullptr;
        const FrameRowSink* sink = nullptr;
    } rows;
};

class CScalingStream {
public:
    // Most deblurring passes the rolling rows are built for; more take the
    // frame-by-frame steps.
    static constexpr int kMostPasses = 16;

    CScalingStream() = default;
    CScalingStream(const CScalingStream&) = delete;
    CScalingStream& operator=(const CScalingStream&) = delete;
    ~CScalingStream();

    // Checks the job and makes room for up to `threads` threads; false when
    // the walk cannot take it. The threads' working memory of the last frame
    // is kept for this one when its size stays.
    bool Prepare(const ScalingJob& job, int threads);
    // Frees the threads' working memory.
    void Release();

    // Thread t of n walks output rows height * t / n .. height * (t + 1) / n - 1,
    // less any another thread takes over, then takes over rows of others (the
    // first min(n, Threads()) threads share the frame; each thread its own t;
    // every thread of a frame passes the same n). The thread's working memory
    // is had here: false, with the rows not all written, when it cannot be, or
    // when the row source failed to give a row (then every thread stops
    // soon); the source frames are untouched either way.
    bool Rows(int t, int n);
    // Whether the row source failed to give a row in the frame walked last.
    bool SourceFailed() const { return sourceFailed_.load(std::memory_order_relaxed); }

    int Threads() const { return threads_; }

private:
    ScalingJob job_;
    int flatCapacity_ = 0;  // source window units per thread
    int edgeCapacity_ = 0;
    std::size_t bytesPerThread_ = 0;
    int threads_ = 0;                // of the prepared frame
    std::vector<void*> memory_;      // per thread, null until its first walk; kept between frames
    // Per thread, the rows still to do: next in the low half, end in the high
    // half. Each in a cache line of its own, as its owner changes it every row.
    struct alignas(64) Claim {
        std::atomic<std::uint64_t> range{0};
    };
    std::unique_ptr<Claim[]> claims_;
    std::size_t claimsSize_ = 0;
    std::atomic<int> claimsState_{0};  // 0 unset, 1 being set, 2 set
    std::atomic<bool> sourceFailed_{false};
};

}  // namespace amplexa
