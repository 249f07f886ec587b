#include "enhance/detail/detail_stage.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/aligned_memory.h"

namespace amplexa::enhance {

namespace {

constexpr std::size_t kAlignment = 64;
std::size_t Aligned(std::size_t bytes) { return (bytes + kAlignment - 1) & ~(kAlignment - 1); }

// Source position of output element i of n over m source elements: the
// centre of i is at (i + 1/2) m / n - 1/2 source elements.
void PlanAxis(int m, int n, CDetailPlan::Axis& axis) {
    axis.nearest.resize(static_cast<std::size_t>(n));
    axis.first.resize(static_cast<std::size_t>(n));
    axis.second.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::int64_t twice = (2 * static_cast<std::int64_t>(i) + 1) * m;  // 2 n x (position + 1/2)
        const int nearest = static_cast<int>(twice / (2 * static_cast<std::int64_t>(n)));
        const std::int64_t below = twice - n;  // 2 n x position
        int first = below < 0 ? 0 : static_cast<int>(below / (2 * static_cast<std::int64_t>(n)));
        first = std::min(first, m - 1);
        axis.nearest[static_cast<std::size_t>(i)] = std::min(nearest, m - 1);
        axis.first[static_cast<std::size_t>(i)] = first;
        axis.second[static_cast<std::size_t>(i)] = std::min(first + 1, m - 1);
    }
}

}  // namespace

DetailRowFn DetailRowFor(Isa isa) {
    switch (isa) {
        case Isa::kScalar: return DetailRowScalar;
        case Isa::kSse2: return DetailRowSse2;
        case Isa::kAvx2: return DetailRowAvx2;
    }
    return DetailRowScalar;
}

std::int32_t DetailStrengthFor(int percent) {
    const int clamped = std::clamp(percent, 0, 400);
    return (clamped * 256 + 50) / 100;
}

void CDetailPlan::Prepare(int sourceWidth_, int sourceHeight_, int width_, int height_) {
    if (sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_ && width == width_ && height == height_) return;
    sourceWidth = sourceWidth_;
    sourceHeight = sourceHeight_;
    width = width_;
    height = height_;
    PlanAxis(sourceWidth, width, columns);
    PlanAxis(sourceHeight, height, rows);
}

void CDetailRows::ExtractLuma(const std::int16_t* pixels, int width, std::int16_t* luma) {
    for (int x = 0; x < width; ++x) luma[x] = pixels[3 * x];
    for (int e = 1; e <= kDetailRadius; ++e) {
        luma[-e] = luma[FoldIndex(-e, width)];
        luma[width - 1 + e] = luma[FoldIndex(width - 1 + e, width)];
    }
    // Read by the kernels against taps of 0: any value, but a defined one.
    std::memset(luma + width + kDetailRadius, 0, sizeof(std::int16_t) * (kDetailRowLanes - kDetailSide + 1));
}

std::size_t CDetailRows::BytesFor(const DetailJob& job) {
    const std::size_t sw = static_cast<std::size_t>(job.plan->sourceWidth);
    const std::size_t w = static_cast<std::size_t>(job.plan->width);
    return Aligned(CStructureHash::BytesFor(job.plan->sourceWidth)) + Aligned(sw) + Aligned(w) + Aligned(4 * w) +
           2 * Aligned(2 * w) + 2 * Aligned(2 * sw) + Aligned(4 * sw) + Aligned(4 * w);
}

void CDetailRows::Start(const DetailJob& job, void* memory, const SourceRowFetch& fetch) {
    job_ = job;
    fetch_ = fetch;
    auto* bytes = static_cast<std::uint8_t*>(memory);
    const int sw = job.plan->sourceWidth;
    const int w = job.plan->width;
    hash_.Start(job.source, job.sourcePitch, sw, job.plan->sourceHeight, bytes, fetch);
    bytes += Aligned(CStructureHash::BytesFor(sw));
    sourceBuckets_ = bytes;
    bytes += Aligned(static_cast<std::size_t>(sw));
    buckets_ = bytes;
    bytes += Aligned(static_cast<std::size_t>(w));
    tapSums_ = reinterpret_cast<std::int32_t*>(bytes);
    bytes += Aligned(4 * static_cast<std::size_t>(w));
    lo_ = reinterpret_cast<std::int16_t*>(bytes);
    bytes += Aligned(2 * static_cast<std::size_t>(w));
    hi_ = reinterpret_cast<std::int16_t*>(bytes);
    bytes += Aligned(2 * static_cast<std::size_t>(w));
    pairLo_ = reinterpret_cast<std::int16_t*>(bytes);
    bytes += Aligned(2 * static_cast<std::size_t>(sw));
    pairHi_ = reinterpret_cast<std::int16_t*>(bytes);
    bytes += Aligned(2 * static_cast<std::size_t>(sw));
    sourceTapSums_ = reinterpret_cast<std::int32_t*>(bytes);
    bytes += Aligned(4 * static_cast<std::size_t>(sw));
    nextSums_ = reinterpret_cast<std::uint32_t*>(bytes);
    nextSumsRow_ = -1;
    hashedRow_ = pairFirst_ = pairSecond_ = rangeRow_ = -1;
}

void CDetailRows::Ranges(int y) {
    if (rangeRow_ == y) return;
    rangeRow_ = y;
    const CDetailPlan& plan = *job_.plan;
    const auto row = static_cast<std::size_t>(y);
    // Output rows over the same source rows share their buckets or their range.
    const int nearest = plan.rows.nearest[row];
    if (hashedRow_ != nearest) {
        hash_.Row(nearest, sourceBuckets_);
        hashedRow_ = nearest;
        // Through locals: the byte stores would otherwise make the compiler
        // reload every pointer for every pixel.
        const std::int32_t* nearestX = plan.columns.nearest.data();
        const std::uint8_t* sourceBuckets = sourceBuckets_;
        std::int32_t* sourceTapSums = sourceTapSums_;
        const DetailFilter* filters = job_.filters;
        // Each source pixel's tap sum once (a load from its filter, far from
        // the next one's), then both copied out as plain gathers.
        for (int x = 0, sw = plan.sourceWidth; x < sw; ++x) sourceTapSums[x] = filters[sourceBuckets[x]].sum;
        std::uint8_t* buckets = buckets_;
        std::int32_t* tapSums = tapSums_;
        for (int x = 0, w = plan.width; x < w; ++x) {
            const std::int32_t at = nearestX[x];
            buckets[x] = sourceBuckets[at];
            tapSums[x] = sourceTapSums[at];
        }
    }
    const int first = plan.rows.first[row], second = plan.rows.second[row];
    if (first != pairFirst_ || second != pairSecond_) {
        // The range of each 2 x 2 block of source pixels, by its left column:
        // an output pixel's second column is its first's right neighbour (or
        // the first itself at the right edge).
        const PIXEL_YC* a = SourceRow(first);
        const PIXEL_YC* b = SourceRow(second);
        const int sw = plan.sourceWidth;
        for (int x = 0; x < sw; ++x) {
            pairLo_[x] = std::min(a[x].y, b[x].y);
            pairHi_[x] = std::max(a[x].y, b[x].y);
        }
        // Widened by the margin here, once per source column, rather than
        // once per output pixel.
        auto widen = [&](int x, int l, int h) {
            const int margin = DetailRangeMargin(l, h);
            pairLo_[x] = static_cast<std::int16_t>(std::max(l - margin, -32768));
            pairHi_[x] = static_cast<std::int16_t>(std::min(h + margin, 32767));
        };
        for (int x = 0; x + 1 < sw; ++x) {
            widen(x, std::min(pairLo_[x], pairLo_[x + 1]), std::max(pairHi_[x], pairHi_[x + 1]));
        }
        widen(sw - 1, pairLo_[sw - 1], pairHi_[sw - 1]);
        pairFirst_ = first;
        pairSecond_ = second;
        const std::int32_t* firstX = plan.columns.first.data();
        const std::int16_t* pairLo = pairLo_;
        const std::int16_t* pairHi = pairHi_;
        std::int16_t* lo = lo_;
        std::int16_t* hi = hi_;
        for (int x = 0, w = plan.width; x < w; ++x) {
            lo[x] = pairLo[firstX[x]];
            hi[x] = pairHi[firstX[x]];
        }
    }
}

void CDetailRows::Run(int y, const std::int16_t* const* luma, std::int16_t* out) {
    Ranges(y);
    DetailRowArgs args;
    for (int r = 0; r < kDetailSide; ++r) args.luma[r] = luma[r];
    args.buckets = buckets_;
    args.tapSums = tapSums_;
    args.lo = lo_;
    args.hi = hi_;
    args.filters = job_.filters;
    args.strength = job_.strength;
    args.out = out;
    args.pixels = job_.plan->width;
    // The previous row left this one's sums over its first ten window rows;
    // or the next row lies over the same source row (same buckets), and the
    // kernel leaves them for it.
    const std::vector<std::int32_t>& nearest = job_.plan->rows.nearest;
    const auto row = static_cast<std::size_t>(y);
    if (nextSumsRow_ == y) {
        args.partial = nextSums_;
        nextSumsRow_ = -1;
    } else if (y + 1 < job_.plan->height && nearest[row + 1] == nearest[row]) {
        args.next = nextSums_;
        nextSumsRow_ = y + 1;
    } else {
        nextSumsRow_ = -1;
    }
    job_.row(args);
}

bool RestoreDetail(PIXEL_YC_IMAGE_INFO& frame, const DetailJob& job) {
    const int w = job.plan->width, h = job.plan->height;
    if (frame.w < w || frame.h < h) return false;
    const std::size_t pitch = static_cast<std::size_t>(CDetailRows::LumaPitchFor(w));
    std::int16_t* luma = static_cast<std::int16_t*>(AlignedAlloc(sizeof(std::int16_t) * pitch * h, kAlignment));
    if (!luma) return false;
    auto lumaRow = [&](int y) { return luma + pitch * static_cast<std::size_t>(y) + CDetailRows::kLumaBefore; };
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) CDetailRows::ExtractLuma(reinterpret_cast<std::int16_t*>(frame.Row(y)), w, lumaRow(y));
    std::atomic<bool> failed{false};
    const std::size_t bytes = CDetailRows::BytesFor(job);
#pragma omp parallel
    {
        void* memory = AlignedAlloc(bytes, kAlignment);
        if (!memory) failed.store(true);
#pragma omp barrier
        if (!failed.load()) {
            CDetailRows rows;
            rows.Start(job, memory);
            const int t = omp_get_thread_num(), n = omp_get_num_threads();
            for (int y = h * t / n; y < h * (t + 1) / n; ++y) {
                const std::int16_t* window[kDetailSide];
                for (int r = 0; r < kDetailSide; ++r) window[r] = lumaRow(FoldIndex(y - kDetailRadius + r, h));
                rows.Run(y, window, reinterpret_cast<std::int16_t*>(frame.Row(y)));
            }
        }
        AlignedFree(memory);
    }
    AlignedFree(luma);
    return !failed.load();
}

}  // namespace amplexa::enhance
