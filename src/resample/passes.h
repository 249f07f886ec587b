// The two resampling passes over frames of host pixels (three int16 per pixel,
// rows rowStride bytes apart), in one table per instruction set.
//
// Horizontal pass: scales sourceHeight rows from sourceWidth to targetWidth
// pixels, four source rows (a group) or two groups at a time through the
// thread's staging slice, so destination and source may be the same frame.
// When the height stays it writes ordinary rows; otherwise the row-pair layout the vertical pass reads:
// rows 2k and 2k + 1 interleaved component by component from the start of row 2k
// (pixel x of the pair is 12 bytes at byte 12x). An odd last row has no partner
// and is written as an ordinary row.
//
// Vertical pass: scales to targetHeight ordinary rows of targetWidth pixels, from
// ordinary rows when the width stays and from the row-pair layout otherwise.
// Destination and source differ.
//
// Slice t of n: the horizontal pass takes groups G*t/n .. G*(t+1)/n - 1 of the
// G = (sourceHeight + 3) / 4 groups, the vertical pass output rows
// targetHeight*t/n .. targetHeight*(t+1)/n - 1.
//
// Neither pass touches a byte beyond the frame's own pixels: nothing past the
// first 6 * width bytes of its last row (sourceHeight - 1 read, targetHeight - 1
// written), and only the row pairs' own 12 * targetWidth bytes in between. A
// short last group stages copies of the last row, the missing partner of an odd
// last pixel or row is a copy of it, and row tails are finished without full
// vector stores.
//
// Every variant gives the same result bit for bit as the scalar reference:
// (sum of weight * sample + 8192) >> 14 in 32-bit arithmetic, saturated to int16.
// Declarations only: the vector passes include it.
#pragma once

#include <cstdint>

#include "resample/pass_params.h"

using ResamplePass = void (*)(const TPassParams& params, void* destination, const void* source, int thread,
                              int threadCount);

// Groups firstGroup .. endGroup - 1 of the horizontal pass, staged in slice
// `stagingSlice`; source row 4 * firstGroup + r is read at firstRowIn + r *
// rowStride and written at firstRowOut + r * rowStride (in the whole pass,
// their own places in the source and destination frames). Only the source's
// rows below sourceHeight are read.
using ResampleGroupsPass = void (*)(const TPassParams& params, void* firstRowOut, const void* firstRowIn,
                                    int firstGroup, int endGroup, int stagingSlice);

// Runs of pixels of output row y of the vertical pass, written to their place
// in outRow (exactly those pixels' bytes): runs[0] is their count, runs[1 + 2i]
// and runs[2 + 2i] the first pixel of run i and the one past its last, in
// increasing order without overlap. The source rows may lie anywhere:
// firstPairRow is the first row of the record's first row pair (in the whole
// pass, source row 2 * (offset / verticalPairStride)), the record's later pairs
// follow verticalPairStride bytes apart, and lastRow is where source row
// sourceHeight - 1 lies whenever the record reaches it (else null): with an odd
// height, the pair that starts there is that row alone.
using ResampleRunsPass = void (*)(const TPassParams& params, void* outRow, const void* firstPairRow,
                                  const void* lastRow, int y, const std::int32_t* runs);
// One run of pixels, firstPixel .. firstPixel + pixels - 1: the instruction
// sets' building block.
using ResampleRowPass = void (*)(const TPassParams& params, void* outRow, const void* firstPairRow,
                                 const void* lastRow, int y, int firstPixel, int pixels);

struct ResamplePasses {
    const char* name;
    ResamplePass horizontal;
    ResamplePass vertical;
    ResampleGroupsPass horizontalGroups;
    ResampleRunsPass verticalRuns;
};

namespace amplexa {

// Bytes of one staging slice for a source width: room for two groups (eight
// rows), a 48-byte block per pixel pair and group plus one spare block, each
// group's share rounded up to a multiple of 128. The SSE2 pass stages one group
// at a time, the AVX2 pass two.
int StagingSliceSize(int sourceWidth);

// Fastest variant the processor runs; chosen once.
const ResamplePasses& SelectedResamplePasses();
// Every variant this processor runs, scalar reference first; count in *count.
const ResamplePasses* AvailableResamplePasses(int* count);

void HorizontalGroupsScalar(const TPassParams&, void*, const void*, int, int, int);
void VerticalPassRowScalar(const TPassParams&, void*, const void*, const void*, int, int, int);
void HorizontalGroupsSse2(const TPassParams&, void*, const void*, int, int, int);
void VerticalPassRunsSse2(const TPassParams&, void*, const void*, const void*, int, const std::int32_t*);
void HorizontalGroupsAvx2(const TPassParams&, void*, const void*, int, int, int);
void VerticalPassRunsAvx2(const TPassParams&, void*, const void*, const void*, int, const std::int32_t*);

}  // namespace amplexa
