#include "enhance/deblur_stream.h"

#include <emmintrin.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "enhance/stage_kernels.h"
#include "image/ring_mirror.h"
#include "image/row_share.h"

namespace {

using amplexa::enhance::DeblurRowFn;

// Passes streamed together; more run as further rounds over the image.
constexpr int kPassesPerRound = 8;
// Rolling rows per pass: a pass reads rows r - 1 .. r + 1 of the pass before
// while that pass has computed no further than r + 1.
constexpr int kRollingRows = 4;

// Where the map is 0 a pass leaves every sample as it is ((C - 0) + 0), so
// stretches of that many pixels with no weight are copied instead of run
// through the kernel. A multiple of 16, so the vector kernels see whole blocks.
constexpr int kStretchPixels = 16;

bool HasNoWeight(const std::int16_t* weights, int pixels) {
    if (pixels == kStretchPixels) {
        const __m128i any = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8)));
        return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
    }
    int any = 0;
    for (int x = 0; x < pixels; ++x) any |= weights[x];
    return any == 0;
}

// One pass over a row, by runs of stretches: runs without weight copied (or
// left alone when out already holds them), the others through the kernel.
// Runs inside the row are whole stretches, which the kernels cover without
// writing past them; only the run that ends the row may write into the spare
// pixels after it.
void PassRow(DeblurRowFn row, const short* above, const short* centre, const short* below,
             const std::int16_t* weights, short* out, int width, bool outHoldsStill) {
    int x = 0;
    bool still = HasNoWeight(weights, std::min(kStretchPixels, width));
    while (x < width) {
        int end = std::min(x + kStretchPixels, width);
        bool next = still;
        while (end < width) {
            const int stretchEnd = std::min(end + kStretchPixels, width);
            next = HasNoWeight(weights + end, stretchEnd - end);
            if (next != still) break;
            end = stretchEnd;
        }
        const int s = 3 * x;
        if (still) {
            if (!outHoldsStill) std::memcpy(out + s, centre + s, static_cast<std::size_t>(end - x) * sizeof(PIXEL_YC));
        } else {
            row(above + s, centre + s, below + s, weights + x, out + s, end - x);
        }
        x = end;
        still = next;
    }
}

using amplexa::MirroredRow;

struct RoundGeometry {
    int rows;
    int width;
    int passes;
};

// One thread's rows [first, last) through `passes` passes. Stage 0 is the
// input, stage k the result of pass k; stages 0 .. passes - 1 live in rolling
// rows, the last pass writes the destination. Input rows outside the range are
// overwritten by other threads, so they are copied before any thread writes.
class PassStream {
public:
    PassStream(const RoundGeometry& geometry, PIXEL_YC_IMAGE_INFO& scratch, DeblurRowFn row, int first, int last)
        : g_(geometry), scratch_(scratch), row_(row), first_(first), last_(last) {
        // Stage k is needed from first - (passes - k) on.
        for (int k = 0; k < g_.passes; ++k) next_[k] = std::max(first - (g_.passes - k), 0);
        haloFirst_ = next_[0];
        haloEnd_ = std::min(last + g_.passes, g_.rows);
    }

    void TakeHalo(const PIXEL_YC_IMAGE_INFO& image) {
        for (int y = haloFirst_; y < first_; ++y) CopyIn(image, y, HaloRow(y));
        for (int y = last_; y < haloEnd_; ++y) CopyIn(image, y, HaloRow(y));
    }

    void OutputRow(const PIXEL_YC_IMAGE_INFO& source, PIXEL_YC_IMAGE_INFO& destination, const CMonoImage& map,
                   int y) {
        const int last = g_.passes - 1;
        Ensure(source, map, last, std::min(y + 1, g_.rows - 1));
        // Over its own input the last pass finds every pixel without weight
        // already in place: no pass has moved it.
        Run(map, last, y, reinterpret_cast<short*>(destination.Row(y)), &destination == &source);
    }

private:
    PIXEL_YC* RollingRow(int stage, int y) { return scratch_.Row(stage * kRollingRows + y % kRollingRows); }
    PIXEL_YC* HaloRow(int y) {
        const int slot = y < first_ ? y - haloFirst_ : (first_ - haloFirst_) + (y - last_);
        return scratch_.Row(g_.passes * kRollingRows + slot);
    }
    const short* Stage(int stage, int y) {
        if (stage == 0 && (y < first_ || y >= last_)) return reinterpret_cast<const short*>(HaloRow(y));
        return reinterpret_cast<const short*>(RollingRow(stage, y));
    }

    void CopyIn(const PIXEL_YC_IMAGE_INFO& image, int y, PIXEL_YC* out) {
        std::memcpy(out, image.Row(y), static_cast<std::size_t>(g_.width) * sizeof(PIXEL_YC));
        amplexa::MirrorRowEnds(out, g_.width);
    }

    // Pass `stage` + 1 of row y from the rows of stage `stage`.
    void Run(const CMonoImage& map, int stage, int y, short* out, bool outHoldsStill = false) {
        PassRow(row_, Stage(stage, MirroredRow(y - 1, g_.rows)), Stage(stage, y),
                Stage(stage, MirroredRow(y + 1, g_.rows)), map.Row(y), out, g_.width, outHoldsStill);
    }

    // Stage `stage` computed up to row y.
    void Ensure(const PIXEL_YC_IMAGE_INFO& image, const CMonoImage& map, int stage, int y) {
        for (int& r = next_[stage]; r <= y; ++r) {
            if (stage == 0) {
                if (r >= first_ && r < last_) CopyIn(image, r, RollingRow(0, r));
                continue;
            }
            Ensure(image, map, stage - 1, std::min(r + 1, g_.rows - 1));
            PIXEL_YC* out = RollingRow(stage, r);
            Run(map, stage - 1, r, reinterpret_cast<short*>(out));
            amplexa::MirrorRowEnds(out, g_.width);
        }
    }

    const RoundGeometry& g_;
    PIXEL_YC_IMAGE_INFO& scratch_;
    const DeblurRowFn row_;
    const int first_;
    const int last_;
    int haloFirst_ = 0;
    int haloEnd_ = 0;
    int next_[kPassesPerRound] = {};
};

}  // namespace

bool DeblurStreamed(PIXEL_YC_IMAGE_INFO& destination, const PIXEL_YC_IMAGE_INFO& source, const CMonoImage& edgeMap,
                    int passes) {
    return DeblurStreamedWith(amplexa::enhance::PreferredIsa(), destination, source, edgeMap, passes);
}

bool DeblurStreamedWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& destination,
                        const PIXEL_YC_IMAGE_INFO& source, const CMonoImage& edgeMap, int passes) {
    const int rows = source.h;
    const int width = source.w;
    if (rows <= 0 || width <= 0) return true;
    if (!source.ycp || !destination.ycp || destination.w < width || destination.h < rows) return false;
    if (passes <= 0) {
        if (&destination != &source && destination.ycp != source.ycp) {
            for (int y = 0; y < rows; ++y) {
                std::memcpy(destination.Row(y), source.Row(y), static_cast<std::size_t>(width) * sizeof(PIXEL_YC));
            }
        }
        return true;
    }
    if (!edgeMap.pixels || edgeMap.width < width || edgeMap.height < rows) return false;

    const int threads = std::max(1, std::min(omp_get_max_threads(), rows));
    const int passesPerRound = std::min(passes, kPassesPerRound);
    // Rolling rows of every stage but the last, and the input rows above and below the range.
    const int scratchRows = passesPerRound * kRollingRows + 2 * passesPerRound;
    std::vector<std::unique_ptr<PIXEL_YC_IMAGE_INFO>> scratch(static_cast<std::size_t>(threads));
    for (auto& rowsOfThread : scratch) {
        rowsOfThread.reset(new (std::nothrow) PIXEL_YC_IMAGE_INFO);
        if (!rowsOfThread || !rowsOfThread->Allocate(width, scratchRows)) return false;
    }

    const DeblurRowFn row = amplexa::enhance::DeblurRowFor(isa);
    for (int done = 0; done < passes; done += passesPerRound) {
        // Later rounds continue on the destination.
        const PIXEL_YC_IMAGE_INFO& input = done == 0 ? source : destination;
        const RoundGeometry geometry{rows, width, std::min(passesPerRound, passes - done)};
#pragma omp parallel num_threads(threads)
        {
            const int team = omp_get_num_threads();
            const int t = omp_get_thread_num();
            const amplexa::RowRange share = amplexa::ShareOfRows(rows, team, t);
            const int first = share.first;
            const int last = share.last;
            PassStream stream(geometry, *scratch[static_cast<std::size_t>(t)], row, first, last);
            if (first < last) stream.TakeHalo(input);
#pragma omp barrier
            for (int y = first; y < last; ++y) stream.OutputRow(input, destination, edgeMap, y);
        }
    }
    return true;
}
