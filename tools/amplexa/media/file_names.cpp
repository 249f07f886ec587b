/*
 * String and byte helpers without shared state: lower-casing, suffix tests, splitting a path at
 * its last slash, printing byte counts and reading big-endian numbers.
 */
#include "media/file_names.h"

#include <cctype>
#include <cstdio>

namespace amplexa_cli {

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for a negative char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string ByteSize(unsigned long long bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Stops at TiB however large the count is. 1536 bytes print as 1.5 KiB; 524288 print as 512
    // KiB, without a decimal.
    for (; value >= 1024 && unit < 3; ++unit) value /= 1024;
    char text[32];
    std::snprintf(text, sizeof(text), value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return text;
}

std::uint32_t BigEndian32(const unsigned char* bytes) {
    // The casts come before the shifts, since a byte of 128 or more shifted by 24 would overflow
    // int.
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace amplexa_cli
