// Output sizes: the value, its text form ("640x480"), the parser for one size,
// and the validity test against the host's largest frame less 8.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const OutputSize& other) const { return width == other.width && height == other.height; }
    bool operator!=(const OutputSize& other) const { return !(*this == other); }
    // By width, then by height.
    bool operator<(const OutputSize& other) const {
        return width != other.width ? width < other.width : height < other.height;
    }
};

// The sizes a panel knows, each once, in ascending order.
using OutputSizeSet = std::set<OutputSize>;

// Decimal digits only (no sign, no spaces), the whole text, fitting in 32 bits.
// Leading zeros are accepted. False for anything else.
bool ParseUnsigned32(std::string_view text, std::uint32_t* value);

// One size from a text such as "1280x720": the text is split at the last of
// ",", "x", "X" or "/", which must be followed by at least two characters, and
// both sides must be plain numbers. Anything else gives 0 x 0.
OutputSize ParseSize(std::string_view text);

// "640x480".
std::string FormatSize(const OutputSize& size);

// 32 <= width <= maxWidth and 32 <= height <= maxHeight.
bool IsValidSize(const OutputSize& size, int maxWidth, int maxHeight);

// The pieces of a comma-separated list that parse to a size with both sides
// of at least 32, inserted into sizes. Returns nothing: bad pieces are dropped.
void InsertSizeList(std::string_view listText, OutputSizeSet& sizes);

// The sizes joined by ",", in the set's order; empty for an empty set.
std::string JoinSizeList(const OutputSizeSet& sizes);
