// Jaggy reduction streamed through rolling rows, for a caller that needs only
// the final result. ReduceJaggies runs each of its three iterations as two
// passes over whole frames, with two frame-sized fields that it clears first;
// here every row goes through all six passes as soon as the rows it reads are
// ready, so the fields shrink to a few rows that stay in cache and the result
// is written once, over the input or into another image. The result equals
// the three-iteration result that ReduceJaggies leaves in its second image:
// each pass reads the same rows with the same mirrored ring.
#pragma once

#include <cstddef>

#include "enhance/enhance_isa.h"
#include "enhance/stage_kernels.h"
#include "image/yc_image.h"

// destination := source's w x h pixels after the three iterations of jaggy
// reduction. destination may be source itself. Either may be a view over a host
// buffer: source is read only inside its rows, destination written only there
// and in the 8 spare pixels after each row; source is left as it came unless it
// is the destination. Rows are split into contiguous ranges over a default
// OpenMP team. False, with both images as they came, when the destination is
// too small or the rolling rows cannot be had.
bool ReduceJaggiesStreamed(PIXEL_YC_IMAGE_INFO& destination, const PIXEL_YC_IMAGE_INFO& source);
// The same with the row kernels of one instruction set.
bool ReduceJaggiesStreamedWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& destination,
                               const PIXEL_YC_IMAGE_INFO& source);

namespace amplexa::enhance {

// The same three iterations over the rows of a frame that come one at a time,
// as a caller makes them, on one thread, in rolling rows of the caller's
// memory: output row y (in increasing order from the first) once the input
// rows up to y + 6 have come; each input row is asked for once, in increasing
// order from FirstInputRow(first). Every output row equals that row of
// ReduceJaggiesStreamed over the whole frame.
class CJaggyRows {
public:
    // Writes input row y (width pixels) at row; the 8 pixels after it are free.
    struct RowInput {
        void (*row)(void* context, int y, short* row);
        void* context;
    };

    static constexpr int kRowsAhead = 6;
    static std::size_t BytesFor(int width);
    static int FirstInputRow(int first) { return first > kRowsAhead ? first - kRowsAhead : 0; }
    // A frame of width x height whose output rows start at `first`.
    void Start(int width, int height, int first, void* memory, Isa isa);
    // Output row y into out (width pixels; up to 8 more may be written).
    void Output(int y, const RowInput& input, short* out);

private:
    // The rows of the passes as the whole-frame stream names them.
    struct Fields {
        const CJaggyRows* self;
        short* Source(int y) const;
        short* Result(int slot, int y) const;
        short* Carry(int y) const;
        short* Steps(int y) const;
        int Above(int y) const;
        int Below(int y) const;
        std::size_t RowBytes() const;
    };
    short* Samples(int slot) const;
    std::size_t RowBytes() const;
    void Ensure(const RowInput& input, int pass, int y);

    int width_ = 0, height_ = 0, pitch_ = 0;
    PIXEL_YC* rows_ = nullptr;
    JaggyKernels kernels_{};
    int next_[7] = {};
};

}  // namespace amplexa::enhance
