/*
 * Turns the text of size and kernel options into values, and moves filter settings into and out of
 * a key store. A size request is first parsed into one of four kinds, then resolved against the
 * input's dimensions once these are known. ApplyOptions writes the options that were given, and
 * ReadSettings reads the store back, filling gaps with defaults. Bad text is reported through the
 * return value: an empty size, false or -1, depending on the parser.
 */
#include "cli/settings.h"

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace amplexa_cli {

namespace {

// Accepts decimal digits only, with no sign or space. Checking the limit after each digit keeps
// the 64-bit sum from wrapping: 4294967295 passes and 4294967296 fails. On failure the target is
// left untouched.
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
    // Text after the number is ignored, so "3abc" reads as 3 while "abc" gives the fallback. The
    // int limits matter where long is wider than int.
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return fallback;
    return static_cast<int>(value);
}

// The position is the kernel's number. ParseKernel and KernelName repeat the count of seven, and
// ParseKernel the top digit 6, so a new entry means changing them too.
constexpr const char* kKernelNames[] = {"linear", "bspline", "lanczos2", "lanczos3", "lanczos4", "lanczos5", "lanczos6"};

}  // namespace

OutputSize ParseSize(const std::string& text) {
    const std::size_t separator = text.find_last_of(",xX/");
    // At least two characters must follow the last separator: "640x48" is a size, "640x8" is not.
    // "x720" fails below on its empty width, which lets ParseSizeRequest take it as a height.
    if (separator == std::string::npos || text.size() - separator - 1 < 2) return {};
    OutputSize size;
    if (!ParseUnsigned32(text.substr(0, separator), &size.width) ||
        !ParseUnsigned32(text.substr(separator + 1), &size.height))
        return {};
    return size;
}

// The forms are tried in order: both sides, "x720" for a height, "1280x" for a width, "1.5x" for a
// factor. The request is written only once a form has matched.
bool ParseSizeRequest(const std::string& text, SizeRequest* request) {
    const OutputSize exact = ParseSize(text);
    if (exact.width != 0 || exact.height != 0) {
        request->kind = SizeRequest::Kind::Exact;
        request->size = exact;
        return true;
    }
    if (text.size() < 2) return false;
    if (text[0] == 'x' || text[0] == 'X') {
        std::uint32_t side = 0;
        if (!ParseUnsigned32(text.substr(1), &side) || side == 0) return false;
        request->kind = SizeRequest::Kind::Height;
        request->side = side;
        return true;
    }
    const char last = text.back();
    if (last != 'x' && last != 'X') return false;
    const std::string number = text.substr(0, text.size() - 1);
    std::uint32_t side = 0;
    // A whole number from 32 up is a width, a smaller one a factor: "32x" asks for 32 pixels
    // across, "4x" for four times the input.
    if (ParseUnsigned32(number, &side) && side >= 32) {
        request->kind = SizeRequest::Kind::Width;
        request->side = side;
        return true;
    }
    // A factor: digits with at most one point between or around them.
    bool point = false, digit = false;
    for (char c : number) {
        if (c == '.' && !point) point = true;
        else if (c >= '0' && c <= '9') digit = true;
        else return false;
    }
    if (!digit || number.size() > 12) return false;
    // Only digits and one point get this far, so strtod meets no sign, exponent or "nan". A lone
    // point was refused for want of a digit, and zero is refused next.
    const double factor = std::strtod(number.c_str(), nullptr);
    if (!(factor > 0)) return false;
    request->kind = SizeRequest::Kind::Factor;
    request->factor = factor;
    return true;
}

// Except for an exact size, each side goes to the nearest multiple on its own, so the aspect ratio
// may shift slightly. A width of 1000 for a 1920x1080 input with multiples of 8 stays 1000, while
// the height 562.5 becomes 70 * 8 = 560. The input sides and the multiples must not be zero, as
// they are divisors.
OutputSize ResolveSize(const SizeRequest& request, int inputWidth, int inputHeight, int multipleW, int multipleH) {
    auto rounded = [](double value, int multiple) {
        const double steps = std::llround(value / multiple);
        // Far beyond any frame: left large, for the caller's range check to name.
        const double side = std::min(std::max(steps, 1.0) * multiple, 4294967295.0);
        // The cap above keeps this cast defined, and the minimum of one step keeps a tiny result
        // from becoming zero.
        return static_cast<std::uint32_t>(side);
    };
    switch (request.kind) {
    case SizeRequest::Kind::Exact: return request.size;
    case SizeRequest::Kind::Factor:
        return {rounded(inputWidth * request.factor, multipleW), rounded(inputHeight * request.factor, multipleH)};
    case SizeRequest::Kind::Width:
        return {rounded(request.side, multipleW),
                rounded(static_cast<double>(request.side) * inputHeight / inputWidth, multipleH)};
    case SizeRequest::Kind::Height:
        return {rounded(static_cast<double>(request.side) * inputWidth / inputHeight, multipleW),
                rounded(request.side, multipleH)};
    }
    return {};
}

std::string FormatSize(OutputSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

int ParseKernel(const std::string& text) {
    std::string lower;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '6') return lower[0] - '0';
    if (lower == "linner" || lower == "bilinear") return 0;
    if (lower == "b-spline" || lower == "cubic") return 1;
    for (int k = 0; k < 7; ++k)
        if (lower == kKernelNames[k]) return k;
    return -1;
}

// A number outside the table, including ParseKernel's -1, is shown as "lanczos3".
const char* KernelName(int kernel) { return kernel >= 0 && kernel < 7 ? kKernelNames[kernel] : kKernelNames[3]; }

void ApplyOptions(const FilterOptions& options, standin::KeyStore& store) {
    // The size is stored in one spelling, so "1920,1080" becomes "1920x1080". It must already be
    // an exact size, as ParseSize does not understand a factor such as "2x".
    if (options.size) store.Set(keys::kSize, FormatSize(ParseSize(*options.size)));
    if (options.flatKernel) store.Set(keys::kFlat, std::to_string(*options.flatKernel));
    if (options.edgeKernel) store.Set(keys::kEdge, std::to_string(*options.edgeKernel));
    if (options.noise) store.Set(keys::kNoise, std::to_string(*options.noise));
    if (options.sharpness) store.Set(keys::kSharpness, std::to_string(*options.sharpness));
    if (options.deblur) store.Set(keys::kDeblur, std::to_string(*options.deblur));
    if (options.jaggy) store.Set(keys::kJaggy, *options.jaggy ? "1" : "0");
    if (options.detail) store.Set(keys::kDetail, std::to_string(*options.detail));
}

// Defaults stand in for keys that are absent or hold no readable integer. Ranges are not checked
// here: a stored kernel of 99 comes back as 99.
EffectiveSettings ReadSettings(const standin::KeyStore& store) {
    EffectiveSettings s;
    s.sizeText = store.Has(keys::kSize) ? store.Get(keys::kSize) : std::string();
    s.flatKernel = StoredInt(store, keys::kFlat, 0);
    s.edgeKernel = StoredInt(store, keys::kEdge, 3);
    s.noise = StoredInt(store, keys::kNoise, 0);
    s.sharpness = StoredInt(store, keys::kSharpness, 0);
    s.deblur = StoredInt(store, keys::kDeblur, 2);
    s.jaggy = StoredInt(store, keys::kJaggy, 0);
    s.detail = StoredInt(store, keys::kDetail, 0);
    return s;
}

}  // namespace amplexa_cli
