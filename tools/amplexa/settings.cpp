/*
 * Turns command-line texts for size and kernel into values, and moves filter settings into and out
 * of a key store as text. ApplyOptions writes only the options that were given, so other stored
 * values stay. ReadSettings then reads the whole set, with a fallback for each missing key.
 * ParseKernel and KernelName share one table of names.
 */
#include "settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace amplexa_cli {

namespace {

// Takes digits only, with no sign or space, and leaves *value alone on failure. Checking the limit
// after each digit keeps v far below 64 bits however long the text is: 4294967295 passes,
// 4294967296 fails on its last digit.
bool ParseUnsigned32(const std::string& text, std::uint32_t* value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<std::uint32_t>(v);
    return true;
}

// As the host's ini_load_int reads a stored integer.
int StoredInt(const standin::KeyStore& store, const char* key, int fallback) {
    if (!store.Has(key)) return fallback;
    const std::string text = store.Get(key);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Trailing text is tolerated, so "12abc" gives 12, while "abc" gives the fallback. The int
    // limits matter where long is 64 bits wide; ERANGE covers the rest.
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return fallback;
    return static_cast<int>(value);
}

// The position in this table is the kernel number.
constexpr const char* kKernelNames[] = {"linear", "bspline", "lanczos2", "lanczos3", "lanczos4", "lanczos5", "lanczos6"};

}  // namespace

OutputSize ParseSize(const std::string& text) {
    const std::size_t separator = text.find_last_of(",xX/");
    // At least two characters must follow the last separator: "1920x1080" passes, "640x4" gives
    // the default size.
    if (separator == std::string::npos || text.size() - separator - 1 < 2) return {};
    OutputSize size;
    if (!ParseUnsigned32(text.substr(0, separator), &size.width) ||
        !ParseUnsigned32(text.substr(separator + 1), &size.height))
        return {};
    return size;
}

std::string FormatSize(OutputSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

int ParseKernel(const std::string& text) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '6') return lower[0] - '0';
    if (lower == "linner" || lower == "bilinear") return 0;
    if (lower == "b-spline" || lower == "cubic") return 1;
    for (int k = 0; k < 7; ++k)
        if (lower == kKernelNames[k]) return k;
    return -1;
}

// Any number outside 0 to 6 is shown as lanczos3.
const char* KernelName(int kernel) { return kernel >= 0 && kernel < 7 ? kKernelNames[kernel] : kKernelNames[3]; }

void ApplyOptions(const FilterOptions& options, standin::KeyStore& store) {
    // Parsed and formatted again, so "1280X720" is stored as "1280x720".
    if (options.size) store.Set(keys::kSize, FormatSize(ParseSize(*options.size)));
    if (options.flatKernel) store.Set(keys::kFlat, std::to_string(*options.flatKernel));
    if (options.edgeKernel) store.Set(keys::kEdge, std::to_string(*options.edgeKernel));
    if (options.noise) store.Set(keys::kNoise, std::to_string(*options.noise));
    if (options.sharpness) store.Set(keys::kSharpness, std::to_string(*options.sharpness));
    if (options.deblur) store.Set(keys::kDeblur, std::to_string(*options.deblur));
    if (options.jaggy) store.Set(keys::kJaggy, *options.jaggy ? "1" : "0");
}

EffectiveSettings ReadSettings(const standin::KeyStore& store) {
    EffectiveSettings s;
    s.sizeText = store.Has(keys::kSize) ? store.Get(keys::kSize) : std::string();
    // The fallbacks are kernel numbers: 0 is linear here, and 3 for the edge kernel is lanczos3.
    s.flatKernel = StoredInt(store, keys::kFlat, 0);
    s.edgeKernel = StoredInt(store, keys::kEdge, 3);
    s.noise = StoredInt(store, keys::kNoise, 0);
    s.sharpness = StoredInt(store, keys::kSharpness, 0);
    s.deblur = StoredInt(store, keys::kDeblur, 2);
    s.jaggy = StoredInt(store, keys::kJaggy, 0);
    return s;
}

}  // namespace amplexa_cli
