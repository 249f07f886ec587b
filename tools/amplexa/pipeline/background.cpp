#include "pipeline/background.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace amplexa_cli {

namespace {

struct NamedColour {
    const char* name;
    std::uint32_t rgb;
};

constexpr NamedColour kNames[] = {
    {"white", 0xFFFFFF}, {"black", 0x000000}, {"grey", 0x808080},   {"gray", 0x808080},    {"silver", 0xC0C0C0},
    {"red", 0xFF0000},   {"lime", 0x00FF00},  {"green", 0x008000},  {"blue", 0x0000FF},    {"yellow", 0xFFFF00},
    {"cyan", 0x00FFFF},  {"aqua", 0x00FFFF},  {"magenta", 0xFF00FF}, {"fuchsia", 0xFF00FF}, {"maroon", 0x800000},
    {"navy", 0x000080},  {"olive", 0x808000}, {"purple", 0x800080}, {"teal", 0x008080},    {"orange", 0xFFA500},
};

}  // namespace

bool ParseColour(const std::string& text, Colour* colour) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::uint32_t rgb = 0;
    bool found = false;
    for (const NamedColour& named : kNames)
        if (lower == named.name) rgb = named.rgb, found = true;
    if (!found) {
        const std::string hex = !lower.empty() && lower[0] == '#' ? lower.substr(1) : lower;
        if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return false;
        rgb = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    }
    colour->red = static_cast<std::uint8_t>(rgb >> 16);
    colour->green = static_cast<std::uint8_t>(rgb >> 8);
    colour->blue = static_cast<std::uint8_t>(rgb);
    return true;
}

std::string ColourNames() {
    std::string names;
    for (const NamedColour& named : kNames) names += (names.empty() ? "" : ", ") + std::string(named.name);
    return names;
}

PIXEL_YC ColourToHost(const Colour& colour, ColorMatrix matrix, bool grey) {
    // The host's y is luma with black 0 and white 4096, cb and cr the colour
    // differences with 0.5 at 4096 (full range, as a picture's RGB becomes).
    const double kr = matrix == ColorMatrix::Bt601 ? 0.299 : matrix == ColorMatrix::Bt2020 ? 0.2627 : 0.2126;
    const double kb = matrix == ColorMatrix::Bt601 ? 0.114 : matrix == ColorMatrix::Bt2020 ? 0.0593 : 0.0722;
    const double r = colour.red / 255.0, g = colour.green / 255.0, b = colour.blue / 255.0;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    PIXEL_YC host;
    host.y = static_cast<short>(std::lround(y * 4096));
    host.cb = grey ? 0 : static_cast<short>(std::lround((b - y) / (2 * (1 - kb)) * 4096));
    host.cr = grey ? 0 : static_cast<short>(std::lround((r - y) / (2 * (1 - kr)) * 4096));
    return host;
}

void CompositeRow(PIXEL_YC* colour, const PIXEL_YC* alpha, int n, PIXEL_YC background) {
    // The pixels' 16-bit values as one run, in blocks: each value gets its
    // pixel's share of clear and its channel's background value from arrays
    // laid out as the values are, so the compiler makes vector code of the
    // main loop (three times faster than pixel by pixel).
    constexpr int kBlock = 64;
    int backgroundValues[3 * kBlock], clear[3 * kBlock];
    for (int i = 0; i < kBlock; ++i) {
        backgroundValues[3 * i] = background.y;
        backgroundValues[3 * i + 1] = background.cb;
        backgroundValues[3 * i + 2] = background.cr;
    }
    for (int start = 0; start < n; start += kBlock) {
        const int count = std::min(kBlock, n - start);
        for (int i = 0; i < count; ++i) {
            const int a = alpha[start + i].y;
            const int share = 4096 - (a < 0 ? 0 : a > 4096 ? 4096 : a);
            clear[3 * i] = clear[3 * i + 1] = clear[3 * i + 2] = share;
        }
        short* values = &colour[start].y;
        for (int k = 0; k < 3 * count; ++k) {
            // Rounded to nearest, halves up (an arithmetic shift).
            const int v = values[k] + ((backgroundValues[k] * clear[k] + 2048) >> 12);
            values[k] = static_cast<short>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
        }
    }
}

}  // namespace amplexa_cli
