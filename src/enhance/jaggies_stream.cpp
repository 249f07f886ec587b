#include "enhance/jaggies_stream.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "enhance/jaggies_kernels.h"
#include "enhance/stage_kernels.h"
#include "enhance/stage_support.h"
#include "image/ring_mirror.h"
#include "image/row_share.h"

namespace {

using amplexa::MirroredRow;
using amplexa::MirrorRowEnds;
using amplexa::enhance::JaggyKernels;

// The passes a row goes through, in order. Each reads rows r - 1 .. r + 1 of
// the field before it, so pass k runs kOutput - k rows ahead of the output.
enum Pass { kInput, kCurvature1, kIncrement1, kCurvature2, kIncrement2, kCurvature3, kIncrement3 };
constexpr int kOutput = kIncrement3;

// Rolling rows of a field read by one stencil and the pass right after it: it
// is read at r - 1 .. r + 1 while its own pass has gone no further than r + 1.
constexpr int kShortLived = 4;
// The accumulator of iterations 1 and 3 is one field, as in the whole-frame
// stage: a row holds the steps of iteration 1 from the first curvature pass
// on, turns into the carry of iteration 2 and then into the accumulator of
// iteration 3, which the last increment pass reads. That spans seven rows.
constexpr int kLongLived = 8;
// Input rows above and below a thread's rows that other threads overwrite.
constexpr int kHaloRows = kOutput;

// Slots of a thread's scratch image.
struct Layout {
    static constexpr int kSource = 0;                                 // input rows (iteration 1's source)
    static constexpr int kFirstResult = kSource + kShortLived;        // iteration 1's result
    static constexpr int kSecondResult = kFirstResult + kShortLived;  // iteration 2's result
    static constexpr int kCarry = kSecondResult + kShortLived;        // iteration 1's carry, 2's accumulator
    static constexpr int kSteps = kCarry + kShortLived;               // 1's accumulator, 2's carry, 3's accumulator
    static constexpr int kDiscarded = kSteps + kLongLived;            // iteration 3's carry, never read
    static constexpr int kHalo = kDiscarded + 1;
    static constexpr int kRows = kHalo + 2 * kHaloRows;
};

struct Geometry {
    int rows;
    int width;
    // The destination has pixels of its own past the width: its rows take no
    // vector overshoot.
    bool exactOutput;
};

// accumulator += the curvature steps of row y of a field (mirrored ring).
void Curvature(const JaggyKernels& kernels, int width, const short* above, const short* centre, const short* below,
               short* accumulator) {
    kernels.curvature(above, centre, below, accumulator, 3 * width);
    MirrorRowEnds(reinterpret_cast<PIXEL_YC*>(accumulator), width);
}

// out = source + increment, carry := (increment >> 1) - carry.
void Increment(const JaggyKernels& kernels, int width, const short* accAbove, const short* accCentre,
               const short* accBelow, const short* source, short* out, short* carry, bool exact) {
    const int count = 3 * width;
    const int vectorCount = amplexa::enhance::VectorSampleCount(count, exact);
    kernels.increment(accAbove, accCentre, accBelow, source, out, carry, vectorCount);
    if (vectorCount < count) {
        const int v = vectorCount;
        amplexa::enhance::IncrementRowScalar(accAbove + v, accCentre + v, accBelow + v, source + v, out + v,
                                             carry + v, count - v);
    }
}

// Pass `pass` (kCurvature1 .. kCurvature3) over row r, from the rows of the
// pass before, in the rows `fields` names: Source, Result(slot, y), Carry,
// Steps, Above, Below and RowBytes, as both streams lay them out.
template <typename Fields>
void RunPass(const Fields& f, const JaggyKernels& kernels, int width, int pass, int r) {
    switch (pass) {
        case kCurvature1:
            // The accumulator of iteration 1 starts from 0.
            std::memset(f.Steps(r), 0, f.RowBytes());
            Curvature(kernels, width, f.Source(f.Above(r)), f.Source(r), f.Source(f.Below(r)), f.Steps(r));
            break;
        case kIncrement1:
            std::memset(f.Carry(r), 0, f.RowBytes());
            Increment(kernels, width, f.Steps(f.Above(r)), f.Steps(r), f.Steps(f.Below(r)), f.Source(r),
                      f.Result(Layout::kFirstResult, r), f.Carry(r), false);
            MirrorRowEnds(reinterpret_cast<PIXEL_YC*>(f.Result(Layout::kFirstResult, r)), width);
            break;
        case kCurvature2:
            Curvature(kernels, width, f.Result(Layout::kFirstResult, f.Above(r)), f.Result(Layout::kFirstResult, r),
                      f.Result(Layout::kFirstResult, f.Below(r)), f.Carry(r));
            break;
        case kIncrement2:
            Increment(kernels, width, f.Carry(f.Above(r)), f.Carry(r), f.Carry(f.Below(r)),
                      f.Result(Layout::kFirstResult, r), f.Result(Layout::kSecondResult, r), f.Steps(r), false);
            MirrorRowEnds(reinterpret_cast<PIXEL_YC*>(f.Result(Layout::kSecondResult, r)), width);
            break;
        case kCurvature3:
            Curvature(kernels, width, f.Result(Layout::kSecondResult, f.Above(r)), f.Result(Layout::kSecondResult, r),
                      f.Result(Layout::kSecondResult, f.Below(r)), f.Steps(r));
            break;
        default: break;
    }
}

// The last pass over row y into out.
template <typename Fields>
void RunLastPass(const Fields& f, const JaggyKernels& kernels, int width, int y, short* out, short* discarded,
                 bool exact) {
    Increment(kernels, width, f.Steps(f.Above(y)), f.Steps(y), f.Steps(f.Below(y)),
              f.Result(Layout::kSecondResult, y), out, discarded, exact);
}

// One thread's rows [first, last) through the six passes. Input rows outside
// the range are overwritten by other threads, so they are copied before any
// thread writes.
class JaggyStream {
public:
    JaggyStream(const Geometry& geometry, PIXEL_YC_IMAGE_INFO& scratch, const JaggyKernels& kernels, int first,
                int last)
        : g_(geometry), scratch_(scratch), kernels_(kernels), first_(first), last_(last) {
        for (int pass = kInput; pass <= kOutput; ++pass) next_[pass] = std::max(first - (kOutput - pass), 0);
        haloFirst_ = next_[kInput];
        haloEnd_ = std::min(last + kOutput, g_.rows);
        std::memset(Samples(Layout::kDiscarded, 0), 0, RowBytes());
    }

    void TakeHalo(const PIXEL_YC_IMAGE_INFO& image) {
        for (int y = haloFirst_; y < first_; ++y) CopyIn(image, y, HaloRow(y));
        for (int y = last_; y < haloEnd_; ++y) CopyIn(image, y, HaloRow(y));
    }

    void OutputRow(const PIXEL_YC_IMAGE_INFO& source, PIXEL_YC_IMAGE_INFO& destination, int y) {
        Ensure(source, kCurvature3, std::min(y + 1, g_.rows - 1));
        RunLastPass(*this, kernels_, g_.width, y, reinterpret_cast<short*>(destination.Row(y)),
                    Samples(Layout::kDiscarded, 0), g_.exactOutput);
    }

    // A scratch row up to, not including, the first pixel of the ring of the
    // row after it.
    std::size_t RowBytes() const { return sizeof(PIXEL_YC) * static_cast<std::size_t>(scratch_.pitch - 1); }
    int Above(int y) const { return MirroredRow(y - 1, g_.rows); }
    int Below(int y) const { return MirroredRow(y + 1, g_.rows); }

    short* Samples(int slot, int y) const { return scratch_.Samples(slot + y); }
    short* HaloRow(int y) const {
        const int index = y < first_ ? y - haloFirst_ : (first_ - haloFirst_) + (y - last_);
        return Samples(Layout::kHalo, index);
    }
    short* Source(int y) const {
        if (y < first_ || y >= last_) return HaloRow(y);
        return Samples(Layout::kSource, y % kShortLived);
    }
    short* Result(int slot, int y) const { return Samples(slot, y % kShortLived); }
    short* Carry(int y) const { return Samples(Layout::kCarry, y % kShortLived); }
    short* Steps(int y) const { return Samples(Layout::kSteps, y % kLongLived); }

private:
    void CopyIn(const PIXEL_YC_IMAGE_INFO& image, int y, short* out) const {
        std::memcpy(out, image.Row(y), sizeof(PIXEL_YC) * static_cast<std::size_t>(g_.width));
        MirrorRowEnds(reinterpret_cast<PIXEL_YC*>(out), g_.width);
    }

    // Pass `pass` computed up to row y, each row from the rows of the pass
    // before at r - 1 .. r + 1.
    void Ensure(const PIXEL_YC_IMAGE_INFO& image, int pass, int y) {
        for (int& r = next_[pass]; r <= y; ++r) {
            if (pass == kInput) {
                if (r >= first_ && r < last_) CopyIn(image, r, Source(r));
                continue;
            }
            Ensure(image, pass - 1, std::min(r + 1, g_.rows - 1));
            RunPass(*this, kernels_, g_.width, pass, r);
        }
    }

    const Geometry& g_;
    PIXEL_YC_IMAGE_INFO& scratch_;
    const JaggyKernels& kernels_;
    const int first_;
    const int last_;
    int haloFirst_ = 0;
    int haloEnd_ = 0;
    int next_[kOutput + 1] = {};
};

}  // namespace

bool ReduceJaggiesStreamed(PIXEL_YC_IMAGE_INFO& destination, const PIXEL_YC_IMAGE_INFO& source) {
    return ReduceJaggiesStreamedWith(amplexa::enhance::PreferredIsa(), destination, source);
}

bool ReduceJaggiesStreamedWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& destination,
                               const PIXEL_YC_IMAGE_INFO& source) {
    const int rows = source.h;
    const int width = source.w;
    if (rows <= 0 || width <= 0) return true;
    if (!source.ycp || !destination.ycp || destination.w < width || destination.h < rows) return false;

    const int threads = std::max(1, std::min(omp_get_max_threads(), rows));
    std::vector<std::unique_ptr<PIXEL_YC_IMAGE_INFO>> scratch(static_cast<std::size_t>(threads));
    for (auto& rowsOfThread : scratch) {
        rowsOfThread.reset(new (std::nothrow) PIXEL_YC_IMAGE_INFO);
        if (!rowsOfThread || !rowsOfThread->Allocate(width, Layout::kRows)) return false;
    }

    const JaggyKernels kernels = amplexa::enhance::JaggyKernelsFor(isa);
    const Geometry geometry{rows, width, destination.w > width};
#pragma omp parallel num_threads(threads)
    {
        const int team = omp_get_num_threads();
        const int t = omp_get_thread_num();
        const amplexa::RowRange share = amplexa::ShareOfRows(rows, team, t);
        const int first = share.first;
        const int last = share.last;
        JaggyStream stream(geometry, *scratch[static_cast<std::size_t>(t)], kernels, first, last);
        if (first < last) stream.TakeHalo(source);
#pragma omp barrier
        for (int y = first; y < last; ++y) stream.OutputRow(source, destination, y);
    }
    return true;
}

namespace amplexa::enhance {

namespace {

// Rows of the stream carved from the caller's block: 8 pixels before each
// (the ring's first) and at least 8 after it.
int JaggyPitchFor(int width) { return ((width + 7) & ~7) + 16; }
constexpr int kJaggyScratchRows = Layout::kDiscarded + 1;

}  // namespace

std::size_t CJaggyRows::BytesFor(int width) {
    return sizeof(PIXEL_YC) * static_cast<std::size_t>(JaggyPitchFor(width)) * kJaggyScratchRows;
}

void CJaggyRows::Start(int width, int height, int first, void* memory, Isa isa) {
    width_ = width;
    height_ = height;
    pitch_ = JaggyPitchFor(width);
    rows_ = static_cast<PIXEL_YC*>(memory) + 8;
    kernels_ = JaggyKernelsFor(isa);
    for (int pass = kInput; pass <= kOutput; ++pass) next_[pass] = std::max(first - (kOutput - pass), 0);
    std::memset(Samples(Layout::kDiscarded), 0, RowBytes());
}

static_assert(CJaggyRows::kRowsAhead == kOutput, "the passes a row goes through");

short* CJaggyRows::Samples(int slot) const {
    return reinterpret_cast<short*>(rows_ + static_cast<std::ptrdiff_t>(slot) * pitch_);
}

std::size_t CJaggyRows::RowBytes() const { return sizeof(PIXEL_YC) * static_cast<std::size_t>(pitch_ - 8); }

void CJaggyRows::Output(int y, const RowInput& input, short* out) {
    Ensure(input, kCurvature3, std::min(y + 1, height_ - 1));
    RunLastPass(Fields{this}, kernels_, width_, y, out, Samples(Layout::kDiscarded), false);
}

void CJaggyRows::Ensure(const RowInput& input, int pass, int y) {
    for (int& r = next_[pass]; r <= y; ++r) {
        if (pass == kInput) {
            short* row = Fields{this}.Source(r);
            input.row(input.context, r, row);
            MirrorRowEnds(reinterpret_cast<PIXEL_YC*>(row), width_);
            continue;
        }
        Ensure(input, pass - 1, std::min(r + 1, height_ - 1));
        RunPass(Fields{this}, kernels_, width_, pass, r);
    }
}

short* CJaggyRows::Fields::Source(int y) const { return self->Samples(Layout::kSource + y % kShortLived); }
short* CJaggyRows::Fields::Result(int slot, int y) const { return self->Samples(slot + y % kShortLived); }
short* CJaggyRows::Fields::Carry(int y) const { return self->Samples(Layout::kCarry + y % kShortLived); }
short* CJaggyRows::Fields::Steps(int y) const { return self->Samples(Layout::kSteps + y % kLongLived); }
int CJaggyRows::Fields::Above(int y) const { return MirroredRow(y - 1, self->height_); }
int CJaggyRows::Fields::Below(int y) const { return MirroredRow(y + 1, self->height_); }
std::size_t CJaggyRows::Fields::RowBytes() const { return self->RowBytes(); }

}  // namespace amplexa::enhance
