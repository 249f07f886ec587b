#include "image/edge_blend_stream.h"

#include <omp.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "image/edge_kernels.h"
#include "image/kernel_blend_rows.h"
#include "image/ring_mirror.h"
#include "image/row_share.h"

namespace {

using std::int16_t;

// Rolling rows of one stage: the last kRollingRows rows computed, each found
// by its row number modulo kRollingRows. A 3 x 3 stage reads rows r - 1 .. r + 1
// of the stage before while that stage has computed no further than r + 1.
constexpr int kRollingRows = 4;
// Luma rows a thread needs outside its own range: 3 above (the smoothing of its
// first row reaches back through erosion and measure), 2 below, or 3 when the
// range starts at row 0, whose row above is row 1.
constexpr int kHaloAbove = 3;
constexpr int kHaloBelow = 3;
// The rolling rows, the halo, and the final map row when no whole map is kept.
constexpr int kRowsPerThread = 3 * kRollingRows + kHaloAbove + kHaloBelow + 1;
constexpr int kMapRowSlot = kRowsPerThread - 1;

using amplexa::MirroredRow;

struct StreamGeometry {
    int rows;
    int width;
    int groups;
};

// One thread's walk over its rows [first, last). Each stage computes its rows
// in order, on demand, from the rows of the stage before.
class RowStream {
public:
    RowStream(const StreamGeometry& geometry, CMonoImage& scratch, const amplexa::EdgeKernels& kernels, int first,
              int last)
        : g_(geometry), scratch_(scratch), kernels_(kernels), first_(first), last_(last) {
        // The lowest rows the first output row needs: smoothing reads eroded
        // rows from first - 1, erosion edge rows from one lower, measure luma
        // rows from one lower again.
        nextEroded_ = std::max(first - 1, 0);
        nextEdges_ = std::max(nextEroded_ - 1, 0);
        nextLuma_ = std::max(nextEdges_ - 1, 0);
        haloFirst_ = nextLuma_;
    }

    // Luma rows outside the thread's own range: another thread overwrites those
    // rows of the frame with its blend, so they are taken before any blend runs.
    void TakeHalo(const PIXEL_YC_IMAGE_INFO& flat) {
        for (int y = haloFirst_; y < first_; ++y) ExtractInto(flat, y, HaloRow(y));
        for (int y = last_; y < std::min(last_ + kHaloBelow, g_.rows); ++y) ExtractInto(flat, y, HaloRow(y));
    }

    // The final map row y (after the halo of every thread has been taken).
    void MapRow(const PIXEL_YC_IMAGE_INFO& flat, int y, int16_t* out) {
        // Row -1 of the eroded plane is its row 1.
        EnsureEroded(flat, y == 0 ? std::min(1, g_.rows - 1) : y);
        kernels_.smoothMeasureRow(Eroded(MirroredRow(y - 1, g_.rows)), Eroded(y), out, g_.groups);
    }

private:
    int16_t* RollingRow(int stage, int y) { return scratch_.Row(stage * kRollingRows + y % kRollingRows); }
    int16_t* HaloRow(int y) {
        const int slot = y < first_ ? y - (first_ - kHaloAbove) : kHaloAbove + (y - last_);
        return scratch_.Row(3 * kRollingRows + slot);
    }

    void ExtractInto(const PIXEL_YC_IMAGE_INFO& flat, int y, int16_t* out) {
        kernels_.extractLumaRow(flat.Samples(y), out, g_.groups);
        amplexa::MirrorRowEnds(out, g_.width);
    }

    const int16_t* Luma(int y) { return y >= first_ && y < last_ ? RollingRow(0, y) : HaloRow(y); }
    const int16_t* Edges(int y) { return RollingRow(1, y); }
    const int16_t* Eroded(int y) { return RollingRow(2, y); }

    void EnsureLuma(const PIXEL_YC_IMAGE_INFO& flat, int y) {
        for (; nextLuma_ <= y; ++nextLuma_) {
            if (nextLuma_ >= first_ && nextLuma_ < last_) ExtractInto(flat, nextLuma_, RollingRow(0, nextLuma_));
        }
    }

    void EnsureEdges(const PIXEL_YC_IMAGE_INFO& flat, int y) {
        for (; nextEdges_ <= y; ++nextEdges_) {
            const int r = nextEdges_;
            EnsureLuma(flat, std::min(r + 1, g_.rows - 1));
            int16_t* out = RollingRow(1, r);
            kernels_.measureLumaRow(Luma(MirroredRow(r - 1, g_.rows)), Luma(r), Luma(MirroredRow(r + 1, g_.rows)),
                                     out, g_.groups);
            amplexa::MirrorRowEnds(out, g_.width);
        }
    }

    void EnsureEroded(const PIXEL_YC_IMAGE_INFO& flat, int y) {
        for (; nextEroded_ <= y; ++nextEroded_) {
            const int r = nextEroded_;
            EnsureEdges(flat, std::min(r + 1, g_.rows - 1));
            int16_t* out = RollingRow(2, r);
            kernels_.erodeRow(Edges(MirroredRow(r - 1, g_.rows)), Edges(r), Edges(MirroredRow(r + 1, g_.rows)), out,
                              g_.groups);
            amplexa::MirrorRowEnds(out, g_.width);
        }
    }

    const StreamGeometry& g_;
    CMonoImage& scratch_;
    const amplexa::EdgeKernels& kernels_;
    const int first_;
    const int last_;
    int haloFirst_ = 0;
    int nextLuma_ = 0;
    int nextEdges_ = 0;
    int nextEroded_ = 0;
};

}  // namespace

bool BuildEdgeMapAndBlend(PIXEL_YC_IMAGE_INFO& flatImage, const PIXEL_YC_IMAGE_INFO* edgeImage, CMonoImage* edgeMap,
                          int rows, int width) {
    return BuildEdgeMapAndBlend(flatImage, edgeImage, edgeMap, rows, width, amplexa::SelectedEdgeKernels(),
                                amplexa::SelectedBlendRowKernels());
}

bool BuildEdgeMapAndBlend(PIXEL_YC_IMAGE_INFO& flatImage, const PIXEL_YC_IMAGE_INFO* edgeImage, CMonoImage* edgeMap,
                          int rows, int width, const amplexa::EdgeKernels& edgeKernels,
                          const amplexa::BlendRowKernels& blendKernels) {
    if (!flatImage.ycp || (edgeMap && !edgeMap->pixels) || (edgeImage && !edgeImage->ycp)) return false;
    if (rows > flatImage.h || width > flatImage.w) return false;
    if (edgeMap && (rows > edgeMap->height || width > edgeMap->width)) return false;
    if (edgeImage && (rows > edgeImage->h || width > edgeImage->w)) return false;
    if (rows <= 0 || width <= 0 || (!edgeMap && !edgeImage)) return true;
    const StreamGeometry geometry{rows, width, (width + 7) / 8};

    // Rolling rows for as many threads as a team may have, had before any row is written.
    const int threads = std::max(1, std::min(omp_get_max_threads(), rows));
    std::vector<std::unique_ptr<CMonoImage>> scratch(static_cast<std::size_t>(threads));
    for (auto& rowsOfThread : scratch) {
        rowsOfThread.reset(new (std::nothrow) CMonoImage(width, kRowsPerThread));
        if (!rowsOfThread || !rowsOfThread->pixels) return false;
    }

#pragma omp parallel num_threads(threads)
    {
        const int team = omp_get_num_threads();
        const int t = omp_get_thread_num();
        const amplexa::RowRange share = amplexa::ShareOfRows(rows, team, t);
        const int first = share.first;
        const int last = share.last;
        CMonoImage& rowsOfThread = *scratch[static_cast<std::size_t>(t)];
        RowStream stream(geometry, rowsOfThread, edgeKernels, first, last);
        if (first < last) stream.TakeHalo(flatImage);
#pragma omp barrier
        for (int y = first; y < last; ++y) {
            int16_t* mapRow = edgeMap ? edgeMap->Row(y) : rowsOfThread.Row(kMapRowSlot);
            stream.MapRow(flatImage, y, mapRow);
            if (edgeImage) blendKernels.blendRow(mapRow, edgeImage->Samples(y), flatImage.Samples(y), geometry.groups);
        }
    }
    return true;
}
