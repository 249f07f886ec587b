/*
 * Converts between size texts and width and height pairs, singly or as comma-separated lists. List
 * reading cuts the text into pieces, parses each as one size and lets the set sort them and drop
 * duplicates. A failed parse is reported as 0 x 0, so callers test the sides instead of a flag.
 */
#include "aviutl/ui/output_size.h"

#include <charconv>

namespace {

constexpr std::uint32_t kSmallestSide = 32;

}  // namespace

bool ParseUnsigned32(std::string_view text, std::uint32_t* value) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    std::uint32_t parsed = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, parsed, 10);
    // "4294967296" is all digits but one too large for 32 bits, so it fails here and *value stays
    // untouched.
    if (result.ec != std::errc() || result.ptr != end) return false;
    *value = parsed;
    return true;
}

OutputSize ParseSize(std::string_view text) {
    if (text.empty()) return {};
    // Splitting at the last separator leaves any earlier one in the width part, where the digit
    // test rejects it: "1x2x300" gives "1x2" and "300".
    const std::size_t separator = text.find_last_of(",xX/");
    if (separator == std::string_view::npos) return {};
    // "640x4" has one character after the separator and is refused; "640x48" passes.
    if (text.size() - separator - 1 < 2) return {};
    OutputSize size;
    // Returns a fresh 0 x 0, so a width that parsed never escapes with a failed height.
    if (!ParseUnsigned32(text.substr(0, separator), &size.width)) return {};
    if (!ParseUnsigned32(text.substr(separator + 1), &size.height)) return {};
    return size;
}

std::string FormatSize(const OutputSize& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

bool IsValidSize(const OutputSize& size, int maxWidth, int maxHeight) {
    // Compared in 64 bits: a negative maximum admits nothing, a huge side never wraps.
    const std::int64_t w = size.width, h = size.height;
    return w >= kSmallestSide && w <= maxWidth && h >= kSmallestSide && h <= maxHeight;
}

void InsertSizeList(std::string_view listText, OutputSizeSet& sizes) {
    // Every piece between the start or a comma and the next comma (or the end),
    // empty pieces included; none of them can hold a comma.
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = listText.find(',', start);
        const std::string_view piece =
            listText.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const OutputSize size = ParseSize(piece);
        // Also drops failed parses, as 0 is below the minimum: "640x480,,20x50" adds only 640 x
        // 480.
        if (size.width >= kSmallestSide && size.height >= kSmallestSide) sizes.insert(size);
        if (comma == std::string_view::npos) break;
        // After a trailing comma start equals the text's length, which substr still accepts; the
        // last piece is then empty.
        start = comma + 1;
    }
}

std::string JoinSizeList(const OutputSizeSet& sizes) {
    std::string list;
    for (const OutputSize& size : sizes) {
        const std::string text = FormatSize(size);
        if (text.empty()) continue;
        if (!list.empty()) list += ',';
        list += text;
    }
    return list;
}
