// Row kernels of the detail stage. Output pixel x of a row takes
//   base + strength x sum over the 11 x 11 window of h[k] (luma[x + k] - base)
// with h the filter of the pixel's bucket, held to lo .. hi (the range of its
// 2 x 2 source neighbours with a small margin): little overshoot survives,
// neither the stage's nor the base kernels' own ringing on line art and
// text. All integer, in one order of
// operations for every instruction set:
//   acc   = sum h[k] luma[x + k] - (sum h) base        (32 bits, wrapping)
//   t     = (acc + 2^13) >> 14                           (taps are 1.0 = 16384)
//   delta = (t x strength + 128) >> 8                    (strength 1.0 = 256)
//   out   = clamp(base + delta, lo, hi)
// The kernels write the Y sample of each pixel of an interleaved Y, Cb, Cr
// row and nothing else.
#pragma once

#include <cstdint>

namespace amplexa::enhance {

constexpr int kDetailRadius = 5;
constexpr int kDetailSide = 2 * kDetailRadius + 1;           // 11
constexpr int kDetailTaps = kDetailSide * kDetailSide;       // 121
constexpr int kDetailRowLanes = 16;                          // taps of a row, padded with zeros
constexpr int kDetailPaddedTaps = kDetailSide * kDetailRowLanes;
// The filter again with each row moved 1 .. 5 lanes on: six pixels in a row
// then multiply the same 16 luma values of a window row, each with its own
// copy (loads, not multiplies, bound the kernel).
constexpr int kDetailShifts = kDetailRowLanes - kDetailSide + 1;
constexpr int kDetailTapShift = 14;
constexpr int kDetailStrengthShift = 8;

// A bucket's filter as the kernels read it: 11 rows of 16 taps (the last 5 of
// each 0), the same moved on by 1 .. 5 lanes (shifted[s - 1]), then the sum
// of its taps.
struct alignas(32) DetailFilter {
    std::int16_t taps[kDetailPaddedTaps];
    std::int16_t shifted[kDetailShifts - 1][kDetailPaddedTaps];
    std::int32_t sum;
};

struct DetailRowArgs {
    // Luma rows y - 5 .. y + 5; each readable from element -5 to pixels + 10
    // (elements -5 .. -1 and pixels .. pixels + 4 mirrored, the rest any value).
    const std::int16_t* luma[kDetailSide];
    const std::uint8_t* buckets;  // one per pixel
    const std::int32_t* tapSums;  // per pixel, the sum of its bucket's taps
    const std::int16_t* lo;       // the source neighbours' range, per pixel
    const std::int16_t* hi;
    const DetailFilter* filters;
    std::int32_t strength;  // 256 = 1.0
    std::int16_t* out;      // interleaved row: sample 3x is pixel x's Y
    int pixels;
    // Output rows over the same source row share their buckets, and the next
    // row's window rows 0 .. 9 are this row's 1 .. 10: with next, the kernel
    // also leaves there, per pixel, the next row's sum over those ten rows
    // (wrapping), each tap row loaded once for both rows. With partial (a
    // previous call's next), this row's sum over rows 0 .. 9 is given and only
    // window row 10 is added. Never both.
    std::uint32_t* next = nullptr;
    const std::uint32_t* partial = nullptr;
};

using DetailRowFn = void (*)(const DetailRowArgs& args);

void DetailRowScalar(const DetailRowArgs& args);
void DetailRowSse2(const DetailRowArgs& args);
void DetailRowAvx2(const DetailRowArgs& args);

}  // namespace amplexa::enhance
