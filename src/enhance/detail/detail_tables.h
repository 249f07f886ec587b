// The detail stage's filters, one table of 216 buckets per band of scale
// factors, learned offline (tools/detail_training) and built into the module.
// A frame takes the band at or below the geometric mean of its two factors;
// below the smallest band, and for reductions, it takes none.
#pragma once

#include <cstdint>

#include "enhance/detail/detail_kernels.h"
#include "enhance/detail/structure_hash.h"

namespace amplexa::enhance {

struct DetailBand {
    int factorPercent;          // the smallest factor the band serves, 100 = 1x
    const std::int16_t* taps;   // kDetailBuckets x 121 taps, row by row, 16384 = 1; null: none learned
};

// The built-in bands, in increasing factor.
extern const DetailBand kDetailBands[];
extern const int kDetailBandCount;

// The band index for a source of sourceWidth x sourceHeight scaled to width x
// height, or -1.
int DetailBandFor(int sourceWidth, int sourceHeight, int width, int height);

// The built-in band's filters as the kernels read them (built on first use),
// or null when the band has none.
const DetailFilter* DetailFiltersOfBand(int band);

// Filters (kDetailBuckets of them) from kDetailBuckets x 121 taps.
void BuildDetailFilters(const std::int16_t* taps, DetailFilter* filters);

}  // namespace amplexa::enhance
