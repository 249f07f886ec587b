#include "host/scaling_stream.h"

#include <emmintrin.h>

#include <algorithm>
#include <new>

#include "enhance/deblur_stream.h"
#include "enhance/stage_kernels.h"
#include "image/edge_kernels.h"
#include "image/kernel_blend_rows.h"
#include "image/ring_mirror.h"

namespace amplexa {
namespace {

using std::int16_t;

// Rolling rows of a 3 x 3 stage: it reads rows r - 1 .. r + 1 of the stage
// before while that stage has computed no further than r + 1.
constexpr int kRollingRows = 4;
// Rolling rows of the blend. Each is first the flat-kernel row, which the luma
// extraction reads, and then the blend over it. The first deblurring pass reads
// blended rows r - 1 .. r + 1 while the flat-kernel rows have run ahead to r + 3.
constexpr int kBlendRows = 8;

// The map row of pixel row r serves the blend of r and every pass over r, and
// the last pass over r runs when the blend has reached r + passes.
// Where no map value of a stretch exceeds this, the blend leaves the flat-kernel
// pixels exactly as they are (their edge weight is 0), so the stretch needs no
// edge-kernel row either. Stretches of 16 pixels: whole blend groups, and whole
// blocks for the widest vector kernels.
constexpr int kBlendThreshold = 256;
constexpr int kStretchPixels = 16;

bool StretchIsFlat(const std::int16_t* map, int pixels) {
    if (pixels == kStretchPixels) {
        const __m128i most = _mm_max_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(map)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(map + 8)));
        return _mm_movemask_epi8(_mm_cmpgt_epi16(most, _mm_set1_epi16(kBlendThreshold))) == 0;
    }
    for (int x = 0; x < pixels; ++x) {
        if (map[x] > kBlendThreshold) return false;
    }
    return true;
}

int MapRowsFor(int passes) { return std::max(kRollingRows, passes + 2); }
// Blend rows, the rows of every pass but the last, and one edge-kernel row.
int PixelRowsFor(int passes) { return kBlendRows + kRollingRows * std::max(passes - 1, 0) + 1; }
// Luma, edge measure and erosion rows, then the map rows.
int PlaneRowsFor(int passes) { return 3 * kRollingRows + MapRowsFor(passes); }

bool ChangesHeight(const TPassParams* params) {
    return params && params->sourceHeight != params->targetHeight && params->verticalTable.entries;
}

// One thread's walk down its output rows. Each stage computes its rows in
// order, on demand, from the rows of the stage before; the counters say which
// row of each stage comes next. Deblurring pass k is stage k, the blend stage 0.
class RowWalk {
public:
    RowWalk(const ScalingJob& job, PIXEL_YC_IMAGE_INFO& pixels, CMonoImage& planes, int first, int last)
        : job_(job),
          first_(first),
          last_(last),
          pixels_(pixels),
          planes_(planes),
          width_(job.width),
          height_(job.height),
          groups_((job.width + 7) / 8),
          passes_(job.deblurPasses),
          mapRows_(MapRowsFor(job.deblurPasses)),
          edgeKernels_(SelectedEdgeKernels()),
          blendRow_(SelectedBlendRowKernels().blendRow),
          deblurRow_(enhance::DeblurRowFor(enhance::PreferredIsa())) {
        // The lowest row of every stage that output row `first` reaches.
        int lowest = first;
        for (int k = passes_ - 1; k >= 1; --k) nextPass_[k] = lowest = std::max(lowest - 1, 0);
        nextBlend_ = nextMap_ = passes_ > 0 ? std::max(lowest - 1, 0) : first;
        nextEroded_ = std::max(nextMap_ - 1, 0);
        nextEdges_ = std::max(nextEroded_ - 1, 0);
        nextFlat_ = std::max(nextEdges_ - 1, 0);
    }

    void OutputRow(int y) {
        if (passes_ == 0) {
            EnsureBlend(y);  // the blend itself is the output row
            return;
        }
        EnsureStage(passes_ - 1, std::min(y + 1, height_ - 1));
        RunPass(passes_, y, job_.output->Samples(y));
    }

private:
    int Mirrored(int y) const { return MirroredRow(y, height_); }

    // Without deblurring the thread's own rows are blended in the output; the
    // flat-kernel rows above and below them belong to other threads.
    int16_t* Blended(int y) const {
        const bool own = y >= first_ && y < last_;
        return passes_ == 0 && own ? job_.output->Samples(y) : pixels_.Samples(y % kBlendRows);
    }
    int16_t* PassResult(int pass, int y) const {
        return pixels_.Samples(kBlendRows + kRollingRows * (pass - 1) + y % kRollingRows);
    }
    int16_t* EdgeKernelRow() const { return pixels_.Samples(PixelRowsFor(passes_) - 1); }
    int16_t* Luma(int y) const { return planes_.Row(y % kRollingRows); }
    int16_t* Edges(int y) const { return planes_.Row(kRollingRows + y % kRollingRows); }
    int16_t* Eroded(int y) const { return planes_.Row(2 * kRollingRows + y % kRollingRows); }
    int16_t* Map(int y) const { return planes_.Row(3 * kRollingRows + y % mapRows_); }
    const int16_t* Stage(int stage, int y) const { return stage == 0 ? Blended(y) : PassResult(stage, y); }

    // The flat-kernel rows and their luma.
    void EnsureFlat(int y) {
        for (; nextFlat_ <= y; ++nextFlat_) {
            const int r = nextFlat_;
            int16_t* row = Blended(r);
            job_.flatPasses->verticalRow(*job_.flatParams, row, job_.flatFrame, r, 0, width_);
            edgeKernels_.extractLumaRow(row, Luma(r), groups_);
            MirrorRowEnds(Luma(r), width_);
        }
    }

    void EnsureEdges(int y) {
        for (; nextEdges_ <= y; ++nextEdges_) {
            const int r = nextEdges_;
            EnsureFlat(std::min(r + 1, height_ - 1));
            edgeKernels_.measureEdgesRow(Luma(Mirrored(r - 1)), Luma(r), Luma(Mirrored(r + 1)), Edges(r), groups_);
            MirrorRowEnds(Edges(r), width_);
        }
    }

    void EnsureEroded(int y) {
        for (; nextEroded_ <= y; ++nextEroded_) {
            const int r = nextEroded_;
            EnsureEdges(std::min(r + 1, height_ - 1));
            edgeKernels_.erodeRow(Edges(Mirrored(r - 1)), Edges(r), Edges(Mirrored(r + 1)), Eroded(r), groups_);
            MirrorRowEnds(Eroded(r), width_);
        }
    }

    void EnsureMap(int y) {
        for (; nextMap_ <= y; ++nextMap_) {
            const int r = nextMap_;
            // Row -1 of the eroded plane is its row 1.
            EnsureEroded(r == 0 ? std::min(1, height_ - 1) : r);
            edgeKernels_.smoothRow(Eroded(Mirrored(r - 1)), Eroded(r), Map(r), groups_);
        }
    }

    // The blend over the flat-kernel row, which the map's rows have already
    // brought in (the map of row r reaches flat-kernel row r + 2). Runs of flat
    // stretches keep the flat-kernel pixels; the others get their edge-kernel
    // pixels and the blend.
    void EnsureBlend(int y) {
        for (; nextBlend_ <= y; ++nextBlend_) {
            const int r = nextBlend_;
            EnsureMap(r);
            const int16_t* map = Map(r);
            int16_t* edgeRow = EdgeKernelRow();
            int16_t* row = Blended(r);
            for (int x = 0; x < width_;) {
                int end = std::min(x + kStretchPixels, width_);
                if (StretchIsFlat(map + x, end - x)) {
                    x = end;
                    continue;
                }
                while (end < width_) {
                    const int next = std::min(end + kStretchPixels, width_);
                    if (StretchIsFlat(map + end, next - end)) break;
                    end = next;
                }
                job_.edgePasses->verticalRow(*job_.edgeParams, edgeRow, job_.edgeFrame, r, x, end - x);
                const int s = 3 * x;
                blendRow_(map + x, edgeRow + s, row + s, (end - x + 7) / 8);
                x = end;
            }
            if (passes_ > 0) MirrorRowEnds(reinterpret_cast<PIXEL_YC*>(row), width_);
        }
    }

    // Stage `stage` (0: the blend) computed up to row y.
    void EnsureStage(int stage, int y) {
        if (stage == 0) {
            EnsureBlend(y);
            return;
        }
        for (int& r = nextPass_[stage]; r <= y; ++r) {
            EnsureStage(stage - 1, std::min(r + 1, height_ - 1));
            int16_t* out = PassResult(stage, r);
            RunPass(stage, r, out);
            MirrorRowEnds(reinterpret_cast<PIXEL_YC*>(out), width_);
        }
    }

    // Deblurring pass `pass` over row y, from the rows of the stage before.
    void RunPass(int pass, int y, int16_t* out) {
        DeblurPassRow(deblurRow_, Stage(pass - 1, Mirrored(y - 1)), Stage(pass - 1, y),
                      Stage(pass - 1, Mirrored(y + 1)), Map(y), out, width_, false);
    }

    const ScalingJob& job_;
    const int first_;
    const int last_;
    PIXEL_YC_IMAGE_INFO& pixels_;
    CMonoImage& planes_;
    const int width_;
    const int height_;
    const int groups_;
    const int passes_;
    const int mapRows_;
    const EdgeKernels& edgeKernels_;
    void (*const blendRow_)(const int16_t*, const int16_t*, int16_t*, int);
    const enhance::DeblurRowFn deblurRow_;
    int nextFlat_ = 0;
    int nextEdges_ = 0;
    int nextEroded_ = 0;
    int nextMap_ = 0;
    int nextBlend_ = 0;
    int nextPass_[CScalingStream::kMostPasses] = {};
};

}  // namespace

bool CScalingStream::Prepare(const ScalingJob& job, int threads) {
    rows_.clear();
    job_ = job;
    if (threads < 1 || job.width < 1 || job.height < 1 || job.deblurPasses < 0 ||
        job.deblurPasses > kMostPasses) {
        return false;
    }
    if (!job.output || !job.output->ycp || !job.flatPasses || !job.edgePasses || !job.flatFrame || !job.edgeFrame)
        return false;
    if (!ChangesHeight(job.flatParams) || !ChangesHeight(job.edgeParams)) return false;
    for (const TPassParams* params : {job.flatParams, job.edgeParams}) {
        if (params->targetWidth != job.width || params->targetHeight != job.height) return false;
    }
    rows_.resize(static_cast<std::size_t>(threads));
    for (auto& rows : rows_) {
        rows.reset(new (std::nothrow) ThreadRows);
        if (rows) rows->planes.reset(new (std::nothrow) CMonoImage(job.width, PlaneRowsFor(job.deblurPasses)));
        if (!rows || !rows->planes || !rows->planes->pixels ||
            !rows->pixels.Allocate(job.width, PixelRowsFor(job.deblurPasses))) {
            rows_.clear();
            return false;
        }
    }
    return true;
}

void CScalingStream::Horizontal(int t, int n) const {
    const ScalingJob& job = job_;
    if (job.flatParams->sourceWidth != job.flatParams->targetWidth)
        job.flatPasses->horizontal(*job.flatParams, job.flatFrame, job.flatFrame, t, n);
    if (job.edgeParams->sourceWidth != job.edgeParams->targetWidth)
        job.edgePasses->horizontal(*job.edgeParams, job.edgeFrame, job.edgeFrame, t, n);
}

void CScalingStream::Rows(int t, int n) {
    const int first = job_.height * t / n;
    const int last = job_.height * (t + 1) / n;
    if (first >= last) return;
    ThreadRows& rows = *rows_[static_cast<std::size_t>(t)];
    RowWalk walk(job_, rows.pixels, *rows.planes, first, last);
    for (int y = first; y < last; ++y) walk.OutputRow(y);
}

}  // namespace amplexa
