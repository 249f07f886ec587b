#include "frame/scaling_stream.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "enhance/detail/detail_stage.h"
#include "enhance/jaggies_stream.h"
#include "enhance/stage_kernels.h"
#include "image/edge_kernels.h"
#include "image/kernel_blend_rows.h"
#include "image/ring_mirror.h"
#include "platform/aligned_memory.h"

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
// With the detail stage, output row r reads the blend's luma of rows r - 5 ..
// r + 5, while the flat-kernel rows have run ahead to r + 8.
constexpr int kDetailBlendRows = 16;
constexpr int kDetailLumaRows = 16;
int BlendRowsFor(bool detail) { return detail ? kDetailBlendRows : kBlendRows; }
// Spare pixels after every output row: the vector kernels write up to 3 past
// the row's end, and the ring of the row below takes the last.
constexpr int kSparePixels = 8;

// Map rows are read by stretches of 16 pixels: whole blend groups, and whole
// blocks for the widest vector kernels. Where no map value of a stretch exceeds
// 256, the blend leaves the flat-kernel pixels exactly as they are (their edge
// weight is 0), so the stretch needs no edge-kernel pixels either; where every
// value is 0, a deblurring pass leaves the pixels as they are ((C - 0) + 0).
constexpr int kStretchPixels = 16;
constexpr int kBlendThreshold = 256;

int StretchesFor(int width) { return (width + kStretchPixels - 1) / kStretchPixels; }

// Runs of pixels of one map row, as begin and end pairs after a count: the
// stretches the blend changes and those a deblurring pass may change.
struct MapRuns {
    static int ValuesFor(int width) { return 1 + 2 * (StretchesFor(width) / 2 + 1); }
    std::int32_t* blended;
    std::int32_t* weighted;
};

void AddStretch(std::int32_t* runs, int begin, int end) {
    std::int32_t& count = runs[0];
    if (count > 0 && runs[2 * count] == begin) {
        runs[2 * count] = end;  // continues the last run
        return;
    }
    ++count;
    runs[2 * count - 1] = begin;
    runs[2 * count] = end;
}

void FindRuns(const std::int16_t* map, int width, const MapRuns& runs) {
    runs.blended[0] = runs.weighted[0] = 0;
    for (int x = 0; x < width; x += kStretchPixels) {
        const int end = std::min(x + kStretchPixels, width);
        bool weighted = false, blended = false;
        if (end - x == kStretchPixels) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map + x + 8));
            // Most of a frame is flat, with a map of 0: one test settles it.
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(a, b), _mm_setzero_si128())) == 0xFFFF) continue;
            weighted = true;
            blended = _mm_movemask_epi8(_mm_cmpgt_epi16(_mm_max_epi16(a, b), _mm_set1_epi16(kBlendThreshold))) != 0;
        } else {
            for (int i = x; i < end; ++i) {
                weighted = weighted || map[i] != 0;
                blended = blended || map[i] > kBlendThreshold;
            }
        }
        if (weighted) AddStretch(runs.weighted, x, end);
        if (blended) AddStretch(runs.blended, x, end);
    }
}

// The map row of pixel row r serves the blend of r and every pass over r, and
// the last pass over r runs when the blend has reached r + passes.
int MapRowsFor(int passes) { return std::max(kRollingRows, passes + 2); }
// Blend rows, the rows of every pass but the last, and one edge-kernel row.
int PixelRowsFor(int passes, bool detail) {
    return BlendRowsFor(detail) + kRollingRows * std::max(passes - 1, 0) + 1;
}
// Luma, edge measure and erosion rows, then the map rows.
int PlaneRowsFor(int passes) { return 3 * kRollingRows + MapRowsFor(passes); }
// Two run lists per map row.
int RunListsFor(int passes) { return 2 * MapRowsFor(passes); }

bool ChangesHeight(const TPassParams* params) {
    return params && params->sourceHeight != params->targetHeight && params->verticalTable.entries;
}

using Byte = std::uint8_t;

constexpr std::size_t kAlignment = 64;
std::size_t Aligned(std::size_t bytes) { return (bytes + kAlignment - 1) & ~(kAlignment - 1); }

// Rows of `width` elements carved from a block: each row keeps 8 elements
// before it (element -1 of the ring) and at least 8 spare after it, and starts
// on a 16-byte boundary.
template <typename Element>
class CarvedRows {
public:
    static int PitchFor(int width) { return ((width + 7) & ~7) + 16; }
    static std::size_t BytesFor(int width, int rows) {
        return Aligned(sizeof(Element) * static_cast<std::size_t>(PitchFor(width)) * rows);
    }
    void Carve(Byte*& memory, int width, int rows) {
        base_ = reinterpret_cast<Element*>(memory) + 8;
        pitch_ = PitchFor(width);
        memory += BytesFor(width, rows);
    }
    Element* Row(int i) const { return base_ + static_cast<std::ptrdiff_t>(i) * pitch_; }

private:
    Element* base_ = nullptr;
    int pitch_ = 0;
};

// The source's rows through noise reduction and sharpening, as the frame
// procedure runs them over the whole input frame, a row at a time in rolling
// rows: each stage reads rows r - 1 .. r + 1 of the one before, mirrored at
// the frame's edges. Rows come in increasing order; asked for any other row
// than the next, the stages start over from it.
class InputStages {
public:
    static bool On(const ScalingJob& job) { return job.noiseReduction != 0 || job.sharpness != 0; }
    static int PitchFor(int width) { return ((width + 7) & ~7) + 24; }
    // A ring of rows for the source and one between the two stages.
    static std::size_t BytesFor(const ScalingJob& job) {
        if (!On(job)) return 0;
        return Aligned(sizeof(PIXEL_YC) * static_cast<std::size_t>(PitchFor(job.flatParams->sourceWidth)) * 2 *
                       kRollingRows);
    }

    void Start(const ScalingJob& job, Byte* memory, int thread, std::atomic<bool>* failed) {
        source_ = job.rows.source;
        thread_ = thread;
        failed_ = failed;
        width_ = job.flatParams->sourceWidth;
        height_ = job.flatParams->sourceHeight;
        pitch_ = PitchFor(width_);
        rows_ = reinterpret_cast<PIXEL_YC*>(memory) + 8;
        stages_ = 0;
        const enhance::Isa isa = enhance::PreferredIsa();
        if (job.noiseReduction != 0) {
            const float invK = 1.0f / (static_cast<float>(job.noiseReduction) * 16.0f);
            stage_[stages_++] = {enhance::DenoiseRowFor(isa), nullptr, invK};
        }
        if (job.sharpness != 0) {
            stage_[stages_++] = {nullptr, enhance::SharpenRowFor(isa), static_cast<float>(job.sharpness) * 0.01f};
        }
        nextOut_ = -1;
    }

    // Row y of the last stage, width pixels, at out (8 more may be written).
    void Row(int y, PIXEL_YC* out) {
        if (y != nextOut_) {
            // The rows every stage needs first, from the last back to the source's.
            int first = y;
            for (int k = stages_ - 1; k >= 0; --k) next_[k] = first = std::max(first - 1, 0);
        }
        nextOut_ = y + 1;
        Ensure(stages_ - 1, std::min(y + 1, height_ - 1));
        Run(stages_, y, out);
    }

private:
    struct Stage {
        enhance::DenoiseRowFn denoise;
        enhance::SharpenRowFn sharpen;
        float parameter;
    };

    PIXEL_YC* Ring(int level, int y) const {
        return rows_ + static_cast<std::ptrdiff_t>(level * kRollingRows + y % kRollingRows) * pitch_;
    }

    // Rows of level `level` (0: the source's; k: after stage k) up to y.
    void Ensure(int level, int y) {
        for (int& r = next_[level]; r <= y; ++r) {
            PIXEL_YC* row = Ring(level, r);
            if (level == 0) {
                if (!source_->read(source_->context, thread_, r, 1, row, pitch_)) {
                    failed_->store(true, std::memory_order_relaxed);
                }
            } else {
                Ensure(level - 1, std::min(r + 1, height_ - 1));
                Run(level, r, row);
            }
            MirrorRowEnds(row, width_);
        }
    }

    // Stage `level` over row y of the level before.
    void Run(int level, int y, PIXEL_YC* out) const {
        const Stage& stage = stage_[level - 1];
        const auto* above = reinterpret_cast<const std::int16_t*>(Ring(level - 1, MirroredRow(y - 1, height_)));
        const auto* centre = reinterpret_cast<const std::int16_t*>(Ring(level - 1, y));
        const auto* below = reinterpret_cast<const std::int16_t*>(Ring(level - 1, MirroredRow(y + 1, height_)));
        auto* samples = reinterpret_cast<std::int16_t*>(out);
        if (stage.denoise) {
            stage.denoise(above, centre, below, samples, 3 * width_, stage.parameter);
        } else {
            stage.sharpen(above, centre, below, samples, 3 * width_, stage.parameter);
        }
    }

    const FrameRowSource* source_ = nullptr;
    int thread_ = 0;
    std::atomic<bool>* failed_ = nullptr;
    int width_ = 0, height_ = 0, pitch_ = 0;
    PIXEL_YC* rows_ = nullptr;
    Stage stage_[2] = {};
    int stages_ = 0;
    int next_[2] = {};
    int nextOut_ = -1;
};

// The rows of one resizer's horizontal pass that the vertical pass reads, made
// as output rows come to need them. Units of two groups (eight source rows, as
// the widest pass makes them at once) follow one another in a buffer of a few
// units; when the next unit would run past its end, the rows still needed (the
// last few, from the first row the current output row reads, a row pair's
// first row) move to the front and the next units follow them there. The units
// start at the group of the first row the walk reads, so that a walk over a
// few rows makes few rows it does not read. Output rows must be asked for in
// increasing order. When the width stays, the vertical pass reads the source
// itself, unless the frame comes from a row source: then the units start on
// a multiple of their rows, and the source's rows of a unit come into one of
// the thread's two units of input rows, which both windows read (the edge
// kernel's a few rows behind the flat kernel's), before the horizontal pass
// or a copy into the window when the width stays.
class SourceWindow {
public:
    static constexpr int kUnitGroups = 2;
    static constexpr int kUnitRows = 4 * kUnitGroups;

    static bool MakesRows(const TPassParams& params) { return params.sourceWidth != params.targetWidth; }
    static bool HoldsRows(const TPassParams& params, bool fromRowSource) { return fromRowSource || MakesRows(params); }
    static std::size_t InputBytesFor(const TPassParams& params) {
        return Aligned(static_cast<std::size_t>(kUnitRows) * params.rowStride);
    }

    // A row source, the walking thread's number and the frame's flag of a
    // failed read, with the thread's two units of input rows: the source's
    // rows first .. first + count - 1 of each, at the row stride.
    struct Reads {
        const FrameRowSource* source = nullptr;
        int thread = 0;
        std::atomic<bool>* failed = nullptr;
        InputStages* stages = nullptr;  // when noise reduction or sharpening is on
        Byte* units[2] = {};
        int first[2] = {-1, -1};
        int count[2] = {0, 0};
        int newer = 0;

        static std::size_t BytesFor(const TPassParams& params) { return 2 * InputBytesFor(params); }
        void Start(const FrameRowSource* source_, int thread_, std::atomic<bool>* failed_, Byte* memory,
                   std::size_t unitBytes) {
            source = source_;
            thread = thread_;
            failed = failed_;
            units[0] = memory;
            units[1] = memory + unitBytes;
        }

        // The unit of source rows first .. first + count - 1, read unless it is held.
        const Byte* Unit(int firstRow, int rows, std::ptrdiff_t rowStride) {
            for (int u : {newer, 1 - newer}) {
                if (first[u] == firstRow && count[u] == rows) return units[u];
            }
            const int u = 1 - newer;
            newer = u;
            first[u] = firstRow;
            count[u] = rows;
            const std::ptrdiff_t pitch = rowStride / static_cast<std::ptrdiff_t>(sizeof(PIXEL_YC));
            auto* out = reinterpret_cast<PIXEL_YC*>(units[u]);
            if (stages) {
                for (int i = 0; i < rows; ++i) stages->Row(firstRow + i, out + i * pitch);
            } else if (!source->read(source->context, thread, firstRow, rows, out, pitch)) {
                failed->store(true, std::memory_order_relaxed);
                first[u] = -1;
            }
            return units[u];
        }
    };

    // Units held at once: one more than the most one output row spans (so
    // that the next unit always fits after the rows still needed), and no
    // more: each thread's windows stay small enough for every thread's to
    // stay in the cache together (3 units of 185 KB per resizer at 1920 x 1080
    // to 3840 x 2160; with 9, 15 threads held 56 MB against a 32 MB cache and
    // took 3 to 7 % longer a frame).
    static int CapacityFor(const TPassParams& params) {
        // The units a row's span reaches wherever the units start.
        int widest = 1;
        for (int y = 0; y < params.targetHeight; ++y) {
            int firstRow, lastRow;
            RowSpan(params, y, &firstRow, &lastRow);
            widest = std::max(widest, (lastRow - firstRow + kUnitRows - 2) / kUnitRows + 1);
        }
        // Where a row spans many units (a large reduction), twice the span, so
        // that the rows still needed move once every span's worth of units
        // rather than before every unit.
        const int units = (params.sourceHeight + kUnitRows - 1) / kUnitRows;
        return std::min(units, widest <= 3 ? widest + 1 : 2 * widest);
    }

    static std::size_t BytesFor(const TPassParams& params, int capacity, bool fromRowSource) {
        if (!HoldsRows(params, fromRowSource)) return 0;
        return Aligned(static_cast<std::size_t>(capacity) * kUnitRows * params.rowStride);
    }

    // reads: null when the window reads the source frame.
    void Start(const TPassParams& params, const ResamplePasses& passes, const void* source, int slice, int capacity,
               Byte*& memory, Reads* reads) {
        params_ = &params;
        passes_ = &passes;
        source_ = static_cast<const Byte*>(source);
        reads_ = reads;
        slice_ = slice;
        groups_ = (params.sourceHeight + 3) / 4;
        if (HoldsRows(params, reads != nullptr)) {
            base_ = memory;
            capacityRows_ = capacity * kUnitRows;
            memory += BytesFor(params, capacity, reads != nullptr);
        }
    }

    // Where output row y finds its record's first row pair, and the frame's last row.
    void RowsFor(int y, const void** firstPairRow, const void** lastRow) {
        const TPassParams& p = *params_;
        // A row's runs ask one after another; its record is looked up once.
        if (y != spanRow_) {
            spanRow_ = y;
            RowSpan(p, y, &spanFirst_, &spanLast_);
        }
        const int lastSourceRow = p.sourceHeight - 1;
        if (!base_) {
            *firstPairRow = source_ + static_cast<std::ptrdiff_t>(p.rowStride) * spanFirst_;
            *lastRow = source_ + static_cast<std::ptrdiff_t>(p.rowStride) * lastSourceRow;
            return;
        }
        Hold(spanFirst_, spanLast_);
        *firstPairRow = RowAt(spanFirst_);
        // Wanted only when the record reaches the last row, which is then held.
        *lastRow = lastSourceRow >= firstRow_ && lastSourceRow < endRow_ ? RowAt(lastSourceRow) : nullptr;
    }

private:
    // The source rows output row y reads; the first is a row pair's first.
    static void RowSpan(const TPassParams& p, int y, int* firstRow, int* lastRow) {
        const TWeightEntry& entry = p.verticalTable.entries[y];
        const int firstPair = entry.offset / p.verticalPairStride;
        *firstRow = 2 * firstPair;
        *lastRow = std::max(std::min(2 * (firstPair + entry.weights[-1]) - 1, p.sourceHeight - 1), *firstRow);
    }

    const Byte* RowAt(int sourceRow) const {
        return base_ + static_cast<std::ptrdiff_t>(params_->rowStride) * (sourceRow - firstRow_);
    }

    // Makes rows first .. last held: the buffer holds rows firstRow_ ..
    // endRow_ - 1, made a unit at a time from a group's first row.
    void Hold(int first, int last) {
        if (endRow_ == firstRow_ || first >= endRow_) {
            // Nothing held is wanted again: start at the group of the first row
            // (at the unit's, for units both windows read).
            firstRow_ = endRow_ = reads_ ? first / kUnitRows * kUnitRows : first / 4 * 4;
        }
        while (endRow_ <= last) {
            if (endRow_ + kUnitRows > firstRow_ + capacityRows_) {
                const std::ptrdiff_t rowStride = params_->rowStride;
                std::memmove(base_, RowAt(first), static_cast<std::size_t>(rowStride) * (endRow_ - first));
                firstRow_ = first;
            }
            const int firstGroup = endRow_ / 4;
            const int endGroup = std::min(firstGroup + kUnitGroups, groups_);
            const std::ptrdiff_t rowStride = params_->rowStride;
            Byte* const out = base_ + rowStride * (endRow_ - firstRow_);
            if (!reads_) {
                passes_->horizontalGroups(*params_, out, source_ + rowStride * endRow_, firstGroup, endGroup, slice_);
            } else {
                const int rows = std::min(4 * endGroup, params_->sourceHeight) - endRow_;
                const Byte* in = reads_->Unit(endRow_, rows, rowStride);
                if (MakesRows(*params_)) {
                    passes_->horizontalGroups(*params_, out, in, firstGroup, endGroup, slice_);
                } else {
                    std::memcpy(out, in, static_cast<std::size_t>(rowStride) * rows);
                }
            }
            endRow_ += kUnitRows;
        }
    }

    const TPassParams* params_ = nullptr;
    const ResamplePasses* passes_ = nullptr;
    const Byte* source_ = nullptr;
    Reads* reads_ = nullptr;
    Byte* base_ = nullptr;  // null when the vertical pass reads the source frame
    int slice_ = 0;
    int groups_ = 0;
    int capacityRows_ = 0;
    int firstRow_ = 0;   // the source row at the start of the buffer
    int endRow_ = 0;     // the row after the last made; rows beyond the frame's last are never read
    int spanRow_ = -1;   // the output row spanFirst_ and spanLast_ belong to
    int spanFirst_ = 0;
    int spanLast_ = 0;
};

// The units each resizer's window holds.
struct WindowCapacities {
    int flat;
    int edge;
};

bool FromRowSource(const ScalingJob& job) { return job.rows.source != nullptr; }

// The source rows the detail stage reads, when the frame comes from a row
// source: a ring of rows, row y in slot y % kDetailSourceRows.
constexpr int kDetailSourceRows = 8;
int DetailSourcePitchFor(const ScalingJob& job) { return job.flatParams->sourceWidth + kSparePixels; }

// The input rows of a unit and the detail stage's source rows, when the frame
// comes from a row source.
std::size_t RowSourceBytes(const ScalingJob& job) {
    if (!FromRowSource(job)) return 0;
    std::size_t bytes = SourceWindow::Reads::BytesFor(*job.flatParams);
    if (job.detail) bytes += Aligned(sizeof(PIXEL_YC) * static_cast<std::size_t>(DetailSourcePitchFor(job)) * kDetailSourceRows);
    // The windows' input stages, and the detail stage's.
    return bytes + InputStages::BytesFor(job) * (job.detail ? 2 : 1);
}

// With a row sink, one more pixel row: the output row of the last deblurring pass.
int OutputPixelRowsFor(const ScalingJob& job) {
    return PixelRowsFor(job.deblurPasses, job.detail) + (job.rows.sink ? 1 : 0);
}

// Everything one thread's walk keeps, in one block.
std::size_t ThreadBytes(const ScalingJob& job, const WindowCapacities& capacities) {
    std::size_t detailBytes = 0;
    if (job.detail) {
        detailBytes = Aligned(sizeof(std::int16_t) * static_cast<std::size_t>(enhance::CDetailRows::LumaPitchFor(job.width)) *
                              kDetailLumaRows) +
                      Aligned(enhance::CDetailRows::BytesFor(*job.detail));
    }
    const std::size_t jaggyBytes = job.jaggies ? Aligned(enhance::CJaggyRows::BytesFor(job.width)) : 0;
    return detailBytes + jaggyBytes + RowSourceBytes(job) +
           CarvedRows<PIXEL_YC>::BytesFor(job.width, OutputPixelRowsFor(job)) +
           CarvedRows<std::int16_t>::BytesFor(job.width, PlaneRowsFor(job.deblurPasses)) +
           CarvedRows<std::int32_t>::BytesFor(MapRuns::ValuesFor(job.width), RunListsFor(job.deblurPasses)) +
           SourceWindow::BytesFor(*job.flatParams, capacities.flat, FromRowSource(job)) +
           SourceWindow::BytesFor(*job.edgeParams, capacities.edge, FromRowSource(job));
}

// One thread's walk down its output rows. Each stage computes its rows in
// order, on demand, from the rows of the stage before; the counters say which
// row of each stage comes next. Deblurring pass k is stage k, the blend stage 0.
class RowWalk {
public:
    // How far the flat-kernel rows run ahead of the output row: the blend of
    // row r needs the map of r, whose erosion needs the edges of r + 1, whose
    // measure needs the luma of r + 2; each deblurring pass over r needs the
    // stage before at r + 1.
    // The detail stage over row r needs the blend of r + 5.
    // Jaggy reduction over row r needs the rows before it up to r + 6.
    static int RowsAhead(const ScalingJob& job) {
        return 2 + job.deblurPasses + (job.detail ? enhance::kDetailRadius : 0) +
               (job.jaggies ? enhance::CJaggyRows::kRowsAhead : 0);
    }

    // The blend of a row the walk owns is made in the output row itself, which
    // spares a copy of every row: without deblurring it is the output, and
    // after two passes or more the last pass changes it in place, where the
    // map has weight (a single pass reads the blend of the rows beside the
    // one it writes). A row outside the walk's rows (above `first`, or ahead
    // of what it has claimed) may belong to another walk and is made in a
    // rolling row. A blend that deblurring reads gets a ring, whose first
    // pixel lies in the spare pixels at the end of the row above: row 0 has
    // none, and the row above needs its own spare pixels for what its
    // kernels write past its end.
    // With a row sink there is no output frame: the blend and the output rows
    // are the walk's own rows.
    RowWalk(const ScalingJob& job, const WindowCapacities& capacities, Byte* memory, int slice, int first,
            std::atomic<bool>* sourceFailed)
        : job_(job),
          blendInOutput_(!job.rows.sink &&
                         (job.deblurPasses == 0 ||
                          (job.deblurPasses >= 2 && job.width + kSparePixels <= job.output->pitch))),
          outputBlendBegin_(job.deblurPasses == 0 ? first : std::max(first, 1)),
          ownedEnd_(first),
          width_(job.width),
          height_(job.height),
          groups_((job.width + 7) / 8),
          passes_(job.deblurPasses),
          mapRows_(MapRowsFor(job.deblurPasses)),
          blendRing_(BlendRowsFor(job.detail)),
          edgeKernels_(SelectedEdgeKernels()),
          blendRow_(SelectedBlendRowKernels().blendRow),
          deblurRuns_(enhance::DeblurRunsFor(enhance::PreferredIsa())) {
        const bool fromRowSource = FromRowSource(job);
        if (fromRowSource) {
            reads_.Start(job.rows.source, slice, sourceFailed, memory, SourceWindow::InputBytesFor(*job.flatParams));
            memory += SourceWindow::Reads::BytesFor(*job.flatParams);
            if (InputStages::On(job)) {
                inputStages_.Start(job, memory, slice, sourceFailed);
                memory += InputStages::BytesFor(job);
                reads_.stages = &inputStages_;
                if (job.detail) {
                    detailInputStages_.Start(job, memory, slice, sourceFailed);
                    memory += InputStages::BytesFor(job);
                }
            }
            if (job.detail) {
                detailSourcePitch_ = DetailSourcePitchFor(job);
                detailSource_ = reinterpret_cast<PIXEL_YC*>(memory);
                memory += Aligned(sizeof(PIXEL_YC) * static_cast<std::size_t>(detailSourcePitch_) * kDetailSourceRows);
                for (int& row : detailSourceRowOf_) row = -1;
            }
        }
        if (job.detail) {
            detailLumaPitch_ = enhance::CDetailRows::LumaPitchFor(width_);
            detailLuma_ = reinterpret_cast<int16_t*>(memory) + enhance::CDetailRows::kLumaBefore;
            memory += Aligned(sizeof(int16_t) * static_cast<std::size_t>(detailLumaPitch_) * kDetailLumaRows);
            enhance::SourceRowFetch fetch;
            if (fromRowSource) fetch = {DetailSourceRow, this};
            detailRows_.Start(*job.detail, memory, fetch);
            memory += Aligned(enhance::CDetailRows::BytesFor(*job.detail));
        }
        pixels_.Carve(memory, width_, OutputPixelRowsFor(job));
        planes_.Carve(memory, width_, PlaneRowsFor(passes_));
        runLists_.Carve(memory, MapRuns::ValuesFor(width_), RunListsFor(passes_));
        SourceWindow::Reads* reads = fromRowSource ? &reads_ : nullptr;
        flatWindow_.Start(*job.flatParams, *job.flatPasses, job.flatSource, slice, capacities.flat, memory, reads);
        edgeWindow_.Start(*job.edgeParams, *job.edgePasses, job.edgeSource, slice, capacities.edge, memory, reads);
        // The lowest row of every stage that output row `first` reaches (through
        // jaggy reduction, the rows before it from a few rows above).
        if (job.jaggies) {
            jaggyRows_.Start(width_, height_, first, memory, enhance::PreferredIsa());
            memory += Aligned(enhance::CJaggyRows::BytesFor(width_));
            first = enhance::CJaggyRows::FirstInputRow(first);
        }
        int lowest = first;
        for (int k = passes_ - 1; k >= 1; --k) nextPass_[k] = lowest = std::max(lowest - 1, 0);
        nextBlend_ = nextMap_ = passes_ > 0      ? std::max(lowest - 1, 0)
                                : job.detail ? std::max(first - enhance::kDetailRadius, 0)
                                             : first;
        nextEroded_ = std::max(nextMap_ - 1, 0);
        nextEdges_ = std::max(nextEroded_ - 1, 0);
        nextFlat_ = std::max(nextEdges_ - 1, 0);
    }

    // Rows `first` .. end - 1 are the walk's own: no other walk writes them.
    // The end only grows.
    void OwnRowsBefore(int end) { ownedEnd_ = end; }

    // Output row y, final: in the output frame, or (with a row sink) in a row
    // of the walk's own, valid until the next output row.
    const int16_t* OutputRow(int y) {
        if (!job_.jaggies) return FinalRow(y);
        int16_t* out = Samples(PixelRowsFor(passes_, job_.detail));
        jaggyRows_.Output(y, {JaggyInput, this}, out);
        return out;
    }

private:
    // Row y of the stages before jaggy reduction, in increasing order.
    static void JaggyInput(void* context, int y, short* row) {
        auto* self = static_cast<RowWalk*>(context);
        std::memcpy(row, self->FinalRow(y), sizeof(PIXEL_YC) * static_cast<std::size_t>(self->width_));
    }

    // The row every stage up to deblurring or the detail stage makes.
    const int16_t* FinalRow(int y) {
        if (job_.detail) {
            EnsureBlend(std::min(y + enhance::kDetailRadius, height_ - 1));
            // Nothing reads the blend row again: without an output frame the
            // stage works in it.
            int16_t* row = job_.rows.sink ? Blended(y) : job_.output->Samples(y);
            if (Blended(y) != row) std::memcpy(row, Blended(y), sizeof(PIXEL_YC) * width_);
            const int16_t* window[enhance::kDetailSide];
            for (int r = 0; r < enhance::kDetailSide; ++r) {
                window[r] = DetailLuma(enhance::FoldIndex(y - enhance::kDetailRadius + r, height_));
            }
            detailRows_.Run(y, window, row);
            return row;
        }
        if (passes_ == 0) {
            // The blend itself is the output row.
            EnsureBlend(y);
            if (job_.rows.sink) return Blended(y);
            int16_t* row = job_.output->Samples(y);
            if (Blended(y) != row) std::memcpy(row, Blended(y), sizeof(PIXEL_YC) * width_);
            return row;
        }
        EnsureStage(passes_ - 1, std::min(y + 1, height_ - 1));
        int16_t* row = job_.rows.sink ? Samples(PixelRowsFor(passes_, job_.detail)) : job_.output->Samples(y);
        RunPass(passes_, y, row, BlendIsOutput(y));
        return row;
    }

private:
    int Mirrored(int y) const { return MirroredRow(y, height_); }

    // Source row y for the detail stage, from the row source through the ring.
    static const PIXEL_YC* DetailSourceRow(void* context, int y) {
        auto* self = static_cast<RowWalk*>(context);
        const int slot = y % kDetailSourceRows;
        PIXEL_YC* row = self->detailSource_ + static_cast<std::ptrdiff_t>(slot) * self->detailSourcePitch_;
        if (self->detailSourceRowOf_[slot] != y) {
            const FrameRowSource& source = *self->job_.rows.source;
            if (InputStages::On(self->job_)) {
                self->detailInputStages_.Row(y, row);
                self->detailSourceRowOf_[slot] = y;
            } else if (source.read(source.context, self->reads_.thread, y, 1, row, self->detailSourcePitch_)) {
                self->detailSourceRowOf_[slot] = y;
            } else {
                self->reads_.failed->store(true, std::memory_order_relaxed);
                self->detailSourceRowOf_[slot] = -1;
            }
        }
        return row;
    }

    // Where blend row y lies: chosen when its flat-kernel row is made, and kept.
    int16_t* Blended(int y) const { return blendRows_[y % blendRing_]; }
    int16_t* DetailLuma(int y) const {
        return detailLuma_ + static_cast<std::ptrdiff_t>(y % kDetailLumaRows) * detailLumaPitch_;
    }
    int16_t* PlaceBlended(int y) {
        const bool owned = blendInOutput_ && y >= outputBlendBegin_ && y < ownedEnd_;
        // The walk's end never grows: every row from the first made apart on is apart.
        if (!owned && y >= outputBlendBegin_ && y < outputBlendEnd_) outputBlendEnd_ = y;
        return blendRows_[y % blendRing_] = owned ? job_.output->Samples(y) : Samples(y % blendRing_);
    }
    // Whether blend row y was made in the output row (the ring of blend rows
    // may have moved past y by the time the last pass reaches it).
    bool BlendIsOutput(int y) const { return blendInOutput_ && y >= outputBlendBegin_ && y < outputBlendEnd_; }
    int16_t* PassResult(int pass, int y) const {
        return Samples(blendRing_ + kRollingRows * (pass - 1) + y % kRollingRows);
    }
    int16_t* Samples(int slot) const { return reinterpret_cast<int16_t*>(pixels_.Row(slot)); }
    int16_t* EdgeKernelRow() const { return Samples(PixelRowsFor(passes_, job_.detail) - 1); }
    int16_t* Luma(int y) const { return planes_.Row(y % kRollingRows); }
    int16_t* Edges(int y) const { return planes_.Row(kRollingRows + y % kRollingRows); }
    int16_t* Eroded(int y) const { return planes_.Row(2 * kRollingRows + y % kRollingRows); }
    int16_t* Map(int y) const { return planes_.Row(3 * kRollingRows + y % mapRows_); }
    MapRuns Runs(int y) const { return {runLists_.Row(2 * (y % mapRows_)), runLists_.Row(2 * (y % mapRows_) + 1)}; }
    const int16_t* Stage(int stage, int y) const { return stage == 0 ? Blended(y) : PassResult(stage, y); }

    // The flat-kernel rows and their luma.
    void EnsureFlat(int y) {
        for (; nextFlat_ <= y; ++nextFlat_) {
            const int r = nextFlat_;
            int16_t* row = PlaceBlended(r);
            const void* firstPairRow;
            const void* lastRow;
            flatWindow_.RowsFor(r, &firstPairRow, &lastRow);
            const std::int32_t wholeRow[3] = {1, 0, width_};
            job_.flatPasses->verticalRuns(*job_.flatParams, row, firstPairRow, lastRow, r, wholeRow);
            edgeKernels_.extractLumaRow(row, Luma(r), groups_);
            MirrorRowEnds(Luma(r), width_);
        }
    }

    void EnsureEdges(int y) {
        for (; nextEdges_ <= y; ++nextEdges_) {
            const int r = nextEdges_;
            EnsureFlat(std::min(r + 1, height_ - 1));
            edgeKernels_.measureLumaRow(Luma(Mirrored(r - 1)), Luma(r), Luma(Mirrored(r + 1)), Edges(r), groups_);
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
            edgeKernels_.smoothMeasureRow(Eroded(Mirrored(r - 1)), Eroded(r), Map(r), groups_);
            FindRuns(Map(r), width_, Runs(r));
        }
    }

    // The blend over the flat-kernel row, which the map's rows have already
    // brought in (the map of row r reaches flat-kernel row r + 2), where it
    // changes pixels.
    void EnsureBlend(int y) {
        for (; nextBlend_ <= y; ++nextBlend_) {
            const int r = nextBlend_;
            EnsureMap(r);
            const int16_t* map = Map(r);
            const std::int32_t* runs = Runs(r).blended;
            int16_t* edgeRow = EdgeKernelRow();
            int16_t* row = Blended(r);
            if (runs[0] > 0) {
                const void* firstPairRow;
                const void* lastRow;
                edgeWindow_.RowsFor(r, &firstPairRow, &lastRow);
                job_.edgePasses->verticalRuns(*job_.edgeParams, edgeRow, firstPairRow, lastRow, r, runs);
                for (int i = 0; i < runs[0]; ++i) {
                    const int begin = runs[1 + 2 * i], end = runs[2 + 2 * i];
                    const int s = 3 * begin;
                    blendRow_(map + begin, edgeRow + s, row + s, (end - begin + 7) / 8);
                }
            }
            if (passes_ > 0) MirrorRowEnds(reinterpret_cast<PIXEL_YC*>(row), width_);
            if (job_.detail) enhance::CDetailRows::ExtractLuma(row, width_, DetailLuma(r));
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
    // Runs of weighted stretches go through the kernel (which may write up to
    // 7 samples past a run that ends the row); the pixels between are copied,
    // unless `out` holds them already (no pass changes them).
    void RunPass(int pass, int y, int16_t* out, bool outHoldsStill = false) {
        const int16_t* above = Stage(pass - 1, Mirrored(y - 1));
        const int16_t* centre = Stage(pass - 1, y);
        const int16_t* below = Stage(pass - 1, Mirrored(y + 1));
        const int16_t* map = Map(y);
        const std::int32_t* runs = Runs(y).weighted;
        if (!outHoldsStill) {
            int x = 0;
            for (int i = 0; i <= runs[0]; ++i) {
                const int begin = i < runs[0] ? runs[1 + 2 * i] : width_;
                if (begin > x) {
                    std::memcpy(out + 3 * x, centre + 3 * x, sizeof(PIXEL_YC) * static_cast<std::size_t>(begin - x));
                }
                if (i < runs[0]) x = runs[2 + 2 * i];
            }
        }
        deblurRuns_(above, centre, below, map, out, runs);
    }

    const ScalingJob& job_;
    enhance::CJaggyRows jaggyRows_;
    InputStages inputStages_;
    InputStages detailInputStages_;
    SourceWindow::Reads reads_;
    PIXEL_YC* detailSource_ = nullptr;
    int detailSourcePitch_ = 0;
    int detailSourceRowOf_[kDetailSourceRows] = {};
    const bool blendInOutput_;
    const int outputBlendBegin_;
    int ownedEnd_;
    int outputBlendEnd_ = std::numeric_limits<int>::max();
    int16_t* blendRows_[kDetailBlendRows] = {};
    int16_t* detailLuma_ = nullptr;
    int detailLumaPitch_ = 0;
    enhance::CDetailRows detailRows_;
    CarvedRows<PIXEL_YC> pixels_;
    CarvedRows<int16_t> planes_;
    CarvedRows<std::int32_t> runLists_;
    SourceWindow flatWindow_;
    SourceWindow edgeWindow_;
    const int width_;
    const int height_;
    const int groups_;
    const int passes_;
    const int mapRows_;
    const int blendRing_;
    const EdgeKernels& edgeKernels_;
    void (*const blendRow_)(const int16_t*, const int16_t*, int16_t*, int);
    const enhance::DeblurRunsFn deblurRuns_;
    int nextFlat_ = 0;
    int nextEdges_ = 0;
    int nextEroded_ = 0;
    int nextMap_ = 0;
    int nextBlend_ = 0;
    int nextPass_[CScalingStream::kMostPasses] = {};
};

}  // namespace

CScalingStream::~CScalingStream() { Release(); }

void CScalingStream::Release() {
    for (void* memory : memory_) AlignedFree(memory);
    memory_.clear();
    bytesPerThread_ = 0;
    threads_ = 0;
}

namespace {

bool Takes(const ScalingJob& job, int threads) {
    if (threads < 1 || job.width < 1 || job.height < 1 || job.deblurPasses < 0 ||
        job.deblurPasses > CScalingStream::kMostPasses || (job.detail && job.deblurPasses != 0)) {
        return false;
    }
    if (!job.flatPasses || !job.edgePasses) return false;
    const bool fromRows = job.rows.source != nullptr;
    if ((job.jaggies || InputStages::On(job)) && !fromRows) return false;
    if (fromRows != (job.rows.sink != nullptr)) return false;
    if (fromRows) {
        if (!job.rows.source->read || !job.rows.sink->write || (job.detail && job.detail->source)) return false;
        // Both windows read the same units of input rows.
        if (job.flatParams && job.edgeParams && job.flatParams->rowStride != job.edgeParams->rowStride) return false;
    } else if (!job.output || !job.output->ycp || !job.flatSource || !job.edgeSource) {
        return false;
    }
    if (!ChangesHeight(job.flatParams) || !ChangesHeight(job.edgeParams)) return false;
    for (const TPassParams* params : {job.flatParams, job.edgeParams}) {
        if (params->targetWidth != job.width || params->targetHeight != job.height) return false;
        if (SourceWindow::MakesRows(*params) && (!params->staging || !params->horizontalTable.entries)) return false;
        if (fromRows) {
            // The source's rows, with the 8 pixels it may write past each, at the row stride.
            if (params->sourceWidth != job.rows.source->width || params->sourceHeight != job.rows.source->height ||
                params->rowStride < static_cast<int>(sizeof(PIXEL_YC)) * (params->sourceWidth + kSparePixels) ||
                params->rowStride % static_cast<int>(sizeof(PIXEL_YC)) != 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool CScalingStream::Prepare(const ScalingJob& job, int threads) {
    job_ = job;
    threads_ = 0;
    if (!Takes(job, threads)) {
        Release();
        return false;
    }
    const bool fromRows = FromRowSource(job);
    flatCapacity_ =
        SourceWindow::HoldsRows(*job.flatParams, fromRows) ? SourceWindow::CapacityFor(*job.flatParams) : 0;
    edgeCapacity_ =
        SourceWindow::HoldsRows(*job.edgeParams, fromRows) ? SourceWindow::CapacityFor(*job.edgeParams) : 0;
    // Each thread keeps its block from frame to frame while the size stays: its
    // rolling rows are then still in that processor's cache, not in another's.
    const std::size_t bytes = ThreadBytes(job, {flatCapacity_, edgeCapacity_});
    if (bytes != bytesPerThread_) Release();
    bytesPerThread_ = bytes;
    const auto count = static_cast<std::size_t>(threads);
    if (memory_.size() < count) memory_.resize(count, nullptr);
    if (claimsSize_ < count) {
        claims_.reset(new (std::nothrow) Claim[count]);
        claimsSize_ = claims_ ? count : 0;
        if (!claims_) return false;
    }
    for (std::size_t t = 0; t < count; ++t) claims_[t].range.store(0);
    claimsState_.store(0);
    sourceFailed_.store(false);
    threads_ = threads;
    return true;
}

namespace {

std::uint64_t PackedRange(int next, int end) {
    return static_cast<std::uint32_t>(next) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(end)) << 32;
}
int NextOf(std::uint64_t range) { return static_cast<int>(static_cast<std::uint32_t>(range)); }
int EndOf(std::uint64_t range) { return static_cast<int>(range >> 32); }

// Rows a thread leaves to one that has finished its own only when it has at
// least this many to go. A walk that starts anew first computes the rows of
// every stage above its first row (a few rows, and the horizontal-pass rows
// they read), and half the rows go to the new walk: with 20 rows, the last
// threads of a frame on 15 ended 0.25 to 0.30 ms after the average; with 8,
// 0.12 ms; with 40, later still.
constexpr int kLeastRowsToShare = 8;

}  // namespace

bool CScalingStream::Rows(int t, int n) {
    const int walkers = std::min(n, Threads());
    if (t < 0 || t >= walkers) return true;

    // The rows still to do of every thread, next and end in one word, set for
    // all threads by the first to come: the owner takes rows from the front,
    // a thread that has finished its own takes the back half of the longest
    // share, even of a thread that has not started. A thread held up elsewhere
    // then delays the frame by a few rows, not by its share.
    int unset = 0;
    if (claimsState_.compare_exchange_strong(unset, 1)) {
        for (int v = 0; v < walkers; ++v) {
            claims_[static_cast<std::size_t>(v)].range.store(
                PackedRange(job_.height * v / walkers, job_.height * (v + 1) / walkers));
        }
        claimsState_.store(2);
    } else {
        while (claimsState_.load() != 2) std::this_thread::yield();
    }

    std::atomic<std::uint64_t>& mine = claims_[static_cast<std::size_t>(t)].range;
    void*& memory = memory_[static_cast<std::size_t>(t)];
    for (;;) {
        const std::uint64_t own = mine.load();
        if (NextOf(own) < EndOf(own)) {
            if (!memory) memory = AlignedAlloc(bytesPerThread_, kAlignment);
            if (!memory) return false;
            RowWalk walk(job_, {flatCapacity_, edgeCapacity_}, static_cast<Byte*>(memory), t, NextOf(own),
                         &sourceFailed_);
            // The claim runs a few rows ahead of the output row, so that the
            // rows the walk makes ahead of it are its own as well.
            for (int y = NextOf(own);;) {
                std::uint64_t range = mine.load();
                const int end = EndOf(range);
                if (y >= end) break;
                const int wanted = std::min(y + 1 + RowWalk::RowsAhead(job_), end);
                if (NextOf(range) < wanted && !mine.compare_exchange_weak(range, PackedRange(wanted, end))) continue;
                walk.OwnRowsBefore(std::max(NextOf(range), wanted));
                const auto* row = reinterpret_cast<const PIXEL_YC*>(walk.OutputRow(y));
                // A row made from rows the source failed to give goes nowhere, and
                // the other threads stop at their next row.
                if (sourceFailed_.load(std::memory_order_relaxed)) return false;
                if (job_.rowDone) job_.rowDone(job_.rowDoneContext, row, y);
                if (job_.rows.sink) job_.rows.sink->write(job_.rows.sink->context, t, row, y);
                ++y;
            }
        }
        // Take the back half of the longest remaining share, if any is worth it.
        int victim = -1;
        std::uint64_t seen = 0;
        for (int v = 0; v < walkers; ++v) {
            const std::uint64_t range = claims_[static_cast<std::size_t>(v)].range.load();
            if (v != t && EndOf(range) - NextOf(range) >= kLeastRowsToShare &&
                (victim < 0 || EndOf(range) - NextOf(range) > EndOf(seen) - NextOf(seen))) {
                victim = v;
                seen = range;
            }
        }
        if (victim < 0) return true;
        const int middle = NextOf(seen) + (EndOf(seen) - NextOf(seen)) / 2;
        if (claims_[static_cast<std::size_t>(victim)].range.compare_exchange_strong(seen,
                                                                             PackedRange(NextOf(seen), middle))) {
            mine.store(PackedRange(middle, EndOf(seen)));
        }
    }
}

}  // namespace amplexa
