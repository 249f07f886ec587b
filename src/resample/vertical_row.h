// An output row of the vertical pass as the vector kernels read it: its weight
// pairs and where its source rows lie. Each instruction set's file has its own
// copy (internal linkage), so that no copy built for a wider set can serve a
// narrower one.
//
// Declarations for the pass files only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample/pass_params.h"

namespace amplexa {
namespace {

struct VerticalRow {
    const std::int32_t* weights;
    int pairs;        // pairs read as two rows
    bool lastSingle;  // one more pair: the unpaired last row, doubled
    const std::uint8_t* firstPair;
    const std::uint8_t* singleRow;
};

// Row y's record with its source rows at pixel 0: firstPairRow and lastRow as
// the pass table's runs entry receives them.
inline VerticalRow VerticalRowAt(const TPassParams& params, const void* firstPairRow, const void* lastRow, int y) {
    const TWeightEntry& entry = params.verticalTable.entries[y];
    const auto* firstPairAt = static_cast<const std::uint8_t*>(firstPairRow);
    VerticalRow row;
    row.weights = entry.weights;
    row.pairs = entry.weights[-1];
    // With an odd height the pair that starts at the last row is that row alone.
    row.lastSingle = (params.sourceHeight & 1) && firstPairAt + params.verticalPairStride * (row.pairs - 1) == lastRow;
    if (row.lastSingle) row.pairs -= 1;
    row.firstPair = firstPairAt;
    row.singleRow = row.lastSingle ? static_cast<const std::uint8_t*>(lastRow) : firstPairAt;
    return row;
}

// The record from sample firstSample of the row on. A sample's values lie 4
// bytes apart in row pairs, 2 in ordinary rows (and in the unpaired last row).
template <bool kRowPairs>
VerticalRow FromSample(const VerticalRow& rowAtZero, std::ptrdiff_t firstSample) {
    VerticalRow row = rowAtZero;
    row.firstPair += (kRowPairs ? 4 : 2) * firstSample;
    row.singleRow += 2 * firstSample;
    return row;
}

}  // namespace
}  // namespace amplexa
