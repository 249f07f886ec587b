// The reference passes: one sample at a time, straight from the definitions in
// passes.h. The vector variants must agree with these bit for bit.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "resample/passes.h"

namespace amplexa {

namespace {

// (sum + 8192) >> 14 of 32-bit products and sums, wrapping as the vector
// multiply-adds do, then saturated to int16.
struct Accumulator {
    std::uint32_t sum = 8192;
    void Add(std::int32_t weight, std::int16_t sample) {
        sum += static_cast<std::uint32_t>(static_cast<std::int64_t>(weight) * sample);
    }
    std::int16_t Result() const {
        std::int32_t v = static_cast<std::int32_t>(sum) >> 14;
        return static_cast<std::int16_t>(std::min(32767, std::max(-32768, v)));
    }
};

std::int16_t LowWeight(std::int32_t pair) { return static_cast<std::int16_t>(pair & 0xFFFF); }
std::int16_t HighWeight(std::int32_t pair) { return static_cast<std::int16_t>(static_cast<std::uint32_t>(pair) >> 16); }

const std::int16_t* Row(const void* frame, int rowStride, int y) {
    return reinterpret_cast<const std::int16_t*>(static_cast<const std::uint8_t*>(frame) +
                                                 static_cast<std::ptrdiff_t>(rowStride) * y);
}
std::int16_t* Row(void* frame, int rowStride, int y) {
    return reinterpret_cast<std::int16_t*>(static_cast<std::uint8_t*>(frame) +
                                           static_cast<std::ptrdiff_t>(rowStride) * y);
}

}  // namespace

void HorizontalGroupsScalar(const TPassParams& params, void* firstRowOut, const void* firstRowIn, int firstGroup,
                            int endGroup, int /*stagingSlice*/) {
    const int sourceWidth = params.sourceWidth;
    const int sourceHeight = params.sourceHeight;
    const int targetWidth = params.targetWidth;
    const bool rowPairs = params.targetHeight != params.sourceHeight;
    if (firstGroup >= endGroup) return;
    // Row y comes from and goes to row y - 4 * firstGroup from firstRowIn and firstRowOut on.
    auto outRow = [&](int y) { return Row(firstRowOut, params.rowStride, y - 4 * firstGroup); };

    // The group's four rows, each with one more pixel than the line: rows past
    // the frame and the pixel past the line are copies of the last ones.
    const int lineSamples = 3 * (sourceWidth + 1);
    std::vector<std::int16_t> group(4 * static_cast<std::size_t>(lineSamples));
    for (int g = firstGroup; g < endGroup; ++g) {
        for (int r = 0; r < 4; ++r) {
            const std::int16_t* in =
                Row(firstRowIn, params.rowStride, std::min(4 * g + r, sourceHeight - 1) - 4 * firstGroup);
            std::int16_t* staged = &group[static_cast<std::size_t>(r) * lineSamples];
            std::copy(in, in + 3 * sourceWidth, staged);
            std::copy(in + 3 * (sourceWidth - 1), in + 3 * sourceWidth, staged + 3 * sourceWidth);
        }
        const int rows = std::min(4, sourceHeight - 4 * g);
        for (int x = 0; x < targetWidth; ++x) {
            const TWeightEntry& entry = params.horizontalTable.entries[x];
            const int firstPixel = entry.offset / params.horizontalPairStride * 2;
            const int pairs = entry.weights[-1];
            std::int16_t out[4][3];
            for (int r = 0; r < 4; ++r) {
                const std::int16_t* staged = &group[static_cast<std::size_t>(r) * lineSamples];
                for (int c = 0; c < 3; ++c) {
                    Accumulator acc;
                    for (int m = 0; m < pairs; ++m) {
                        const int pixel = firstPixel + 2 * m;
                        acc.Add(LowWeight(entry.weights[m]), staged[3 * pixel + c]);
                        acc.Add(HighWeight(entry.weights[m]), staged[3 * (pixel + 1) + c]);
                    }
                    out[r][c] = acc.Result();
                }
            }
            for (int r = 0; r < rows; ++r) {
                const int y = 4 * g + r;
                const bool paired = rowPairs && (y | 1) < sourceHeight;
                if (paired) {
                    std::int16_t* pair = outRow(y & ~1);
                    for (int c = 0; c < 3; ++c) pair[2 * (3 * x + c) + (y & 1)] = out[r][c];
                } else {
                    std::int16_t* row = outRow(y);
                    for (int c = 0; c < 3; ++c) row[3 * x + c] = out[r][c];
                }
            }
        }
    }
}

void VerticalPassRowScalar(const TPassParams& params, void* outRow, const void* firstPairRow, const void* lastRow,
                           int y, int firstPixel, int pixels) {
    const int sourceHeight = params.sourceHeight;
    const bool rowPairs = params.sourceWidth != params.targetWidth;
    const TWeightEntry& entry = params.verticalTable.entries[y];
    const int firstPair = entry.offset / params.verticalPairStride;
    const int pairs = entry.weights[-1];

    // Sample i of source row r, which stands for row sourceHeight - 1 when it
    // lies past the frame; an unpaired last row is stored as an ordinary row.
    // Rows are found from the record's first pair on.
    auto sample = [&](int r, int i) -> std::int16_t {
        r = std::min(r, sourceHeight - 1);
        if ((sourceHeight & 1) && r == sourceHeight - 1) return static_cast<const std::int16_t*>(lastRow)[i];
        const std::int16_t* rows = Row(firstPairRow, params.rowStride, (r & ~1) - 2 * firstPair);
        if (rowPairs) return rows[2 * i + (r & 1)];
        return (r & 1) ? Row(rows, params.rowStride, 1)[i] : rows[i];
    };

    auto* out = static_cast<std::int16_t*>(outRow);
    for (int i = 3 * firstPixel; i < 3 * (firstPixel + pixels); ++i) {
        Accumulator acc;
        for (int m = 0; m < pairs; ++m) {
            const int row = 2 * (firstPair + m);
            acc.Add(LowWeight(entry.weights[m]), sample(row, i));
            acc.Add(HighWeight(entry.weights[m]), sample(row + 1, i));
        }
        out[i] = acc.Result();
    }
}

}  // namespace amplexa
