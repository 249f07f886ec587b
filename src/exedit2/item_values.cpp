/*
 * Turns one reading of the items into an output size and then, with that size, into the frame
 * procedure's settings. Sizes are worked out in 64-bit integers, capped at the largest side and
 * only then held against the smallest, so the cap itself can make a long, thin image fail. Nothing
 * is kept between calls.
 */
#include "exedit2/item_values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace exedit2 {

namespace {

// A track's value as a whole number in min .. max; not a number counts as the default.
int TrackValue(double value, double min, double max, double defaultValue) {
    // std::clamp passes a NaN through, and lround has no defined result for one, so it is replaced
    // first. Infinities simply end at min or max.
    if (std::isnan(value)) value = defaultValue;
    return static_cast<int>(std::lround(std::clamp(value, min, max)));
}

// numerator / denominator rounded half away from zero, for positive operands.
std::int64_t RoundedQuotient(std::int64_t numerator, std::int64_t denominator) {
    // Adds half before truncating: 99 / 2 becomes (198 + 2) / 4 = 50.
    return (2 * numerator + denominator) / (2 * denominator);
}

bool IsFlatKernel(int value) { return value >= 0 && value <= 3; }
// 1 is not in the edge list, so it falls back to the default although the flat list has it.
bool IsEdgeKernel(int value) { return value == 0 || (value >= 2 && value <= 6); }

}  // namespace

OutputSize TargetSize(const ItemValues& values, int objectWidth, int objectHeight, int sceneWidth, int sceneHeight) {
    if (objectWidth < 1 || objectHeight < 1) return {};
    const std::int64_t w = objectWidth, h = objectHeight;
    std::int64_t width = 0, height = 0;
    switch (values.size) {
    case kTimes1_5:
        width = RoundedQuotient(w * 3, 2);
        height = RoundedQuotient(h * 3, 2);
        break;
    case kTimes2:
    case kTimes3:
    case kTimes4:
        width = w * values.size;
        height = h * values.size;
        break;
    case kWidthAndHeight:
        width = TrackValue(values.width, kSmallestSide, kLargestSide, 1920);
        height = TrackValue(values.height, kSmallestSide, kLargestSide, 1080);
        break;
    // Unknown size values land here too and fit the scene.
    default: {
        if (sceneWidth < 1 || sceneHeight < 1) return {};
        const std::int64_t sw = sceneWidth, sh = sceneHeight;
        // sw / w against sh / h, in integers: the smaller factor binds its side.
        if (sw * h <= sh * w) {
            // 1000 x 500 on 1920 x 1080: 960000 <= 1080000, so the width binds and the height
            // becomes 960.
            width = sw;
            height = RoundedQuotient(h * sw, w);
        } else {
            height = sh;
            width = RoundedQuotient(w * sh, h);
        }
        break;
    }
    }
    // The longer side becomes 16384 and the other follows: 24000 x 12000 gives 16384 x 8192.
    if (width > kLargestSide || height > kLargestSide) {
        if (width >= height) {
            height = RoundedQuotient(height * kLargestSide, width);
            width = kLargestSide;
        } else {
            width = RoundedQuotient(width * kLargestSide, height);
            height = kLargestSide;
        }
    }
    OutputSize size{static_cast<int>(width), static_cast<int>(height)};
    // 40000 x 60 was capped to 16384 x 25 above, for example, and is refused here.
    return size.valid() ? size : OutputSize{};
}

// The output size is copied unchecked, so callers test valid() first.
FilterSettings SettingsFor(const ItemValues& values, OutputSize output) {
    const ItemValues defaults;
    FilterSettings settings;
    settings.width = output.width;
    settings.height = output.height;
    settings.flatKernel = IsFlatKernel(values.flatKernel) ? values.flatKernel : defaults.flatKernel;
    settings.edgeKernel = IsEdgeKernel(values.edgeKernel) ? values.edgeKernel : defaults.edgeKernel;
    settings.noiseReduction = TrackValue(values.noiseReduction, 0, 40, defaults.noiseReduction);
    settings.sharpness = TrackValue(values.sharpness, 0, 100, defaults.sharpness);
    settings.deblurring = TrackValue(values.deblurring, 0, 3, defaults.deblurring);
    settings.smoothing = values.jaggyReduction ? 1 : 0;
    settings.detail = TrackValue(values.detail, 0, 100, defaults.detail);
    return settings;
}

}  // namespace exedit2
