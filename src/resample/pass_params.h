// What the resizer hands the two resampling passes: the geometry, the two
// weight tables and the horizontal pass's staging memory.
//
// Declarations only: the vector passes include it.
#pragma once

#include "resample/weight_table.h"

struct TPassParams {
    int sourceWidth;
    int sourceHeight;
    int targetWidth;
    int targetHeight;
    int rowStride;                 // bytes from one row to the next in every frame: 6 * max_w
    TWeightTable horizontalTable;  // empty when the widths are equal
    TWeightTable verticalTable;    // empty when the heights are equal
    int horizontalPairStride;      // 48: bytes per staged pixel pair
    int verticalPairStride;        // 2 * rowStride: bytes per row pair
    void* staging;                 // one slice per possible thread, 128-byte aligned
    int stagingSliceSize;          // bytes per slice, a multiple of 128 (StagingSliceSize)
};
