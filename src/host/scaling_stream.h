// The scaling of a frame as one walk over its output rows. Once both resizers'
// horizontal passes have run, each output row flows from the two vertical
// passes through luma, edge measure, erosion, smoothing, blend and the
// deblurring passes while the rows it needs are still in cache: the
// flat-kernel and edge-kernel results, the edge map and every pass but the
// last live in a few rolling rows per thread, and the host's output buffer is
// written once. The result is the one the steps give when each runs over the
// whole frame in turn.
//
// A thread's output rows need some rows of every stage above and below them;
// it computes those itself (they are never written to the output), so threads
// share nothing but the horizontal passes' intermediate images.
#pragma once

#include <memory>
#include <vector>

#include "host/filter_abi.h"
#include "image/mono_image.h"
#include "image/yc_image.h"
#include "resample/passes.h"

namespace amplexa {

struct ScalingJob {
    // The flat-kernel and edge-kernel resizes of the same frame to width x
    // height, both changing the height. Each frame holds the source and
    // receives the horizontal pass's intermediate in place (when the width
    // changes), which its vertical pass then reads.
    const TPassParams* flatParams = nullptr;
    const ResamplePasses* flatPasses = nullptr;
    void* flatFrame = nullptr;
    const TPassParams* edgeParams = nullptr;
    const ResamplePasses* edgePasses = nullptr;
    void* edgeFrame = nullptr;
    // width x height, with 8 spare pixels after every row.
    PIXEL_YC_IMAGE_INFO* output = nullptr;
    int width = 0;
    int height = 0;
    int deblurPasses = 0;  // 0: the blend is the output
};

class CScalingStream {
public:
    // Most deblurring passes the rolling rows are built for; more take the
    // frame-by-frame steps.
    static constexpr int kMostPasses = 16;

    // Rolling rows for up to `threads` threads; false when they cannot be had
    // or the job asks for more passes than the stream takes.
    bool Prepare(const ScalingJob& job, int threads);

    // Slice t of n of both horizontal passes (nothing when a width stays).
    void Horizontal(int t, int n) const;
    // Output rows height * t / n .. height * (t + 1) / n - 1, once every
    // horizontal slice has finished. t must be below the threads prepared.
    void Rows(int t, int n);

    int Threads() const { return static_cast<int>(rows_.size()); }

private:
    struct ThreadRows {
        PIXEL_YC_IMAGE_INFO pixels;
        std::unique_ptr<CMonoImage> planes;
    };

    ScalingJob job_;
    std::vector<std::unique_ptr<ThreadRows>> rows_;
};

}  // namespace amplexa
