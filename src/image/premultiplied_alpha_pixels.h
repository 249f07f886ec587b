// One pixel of premultiplication and its inverse, exactly as the vector kernels
// compute each lane: the scalar reference's rows and the vector kernels' last
// pixels. The float division is plain IEEE single precision (both builds do
// float arithmetic in SSE registers) and std::nearbyint rounds to nearest even
// under the default rounding mode, as cvtps2dq does.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/filter_abi.h"

namespace amplexa {
namespace {

constexpr int kAlphaOne = 4096;

int ClampedAlpha(const PIXEL_YC& alpha) { return std::min(kAlphaOne, std::max(0, static_cast<int>(alpha.y))); }

short Premultiplied(short v, int a) { return static_cast<short>((v * a + kAlphaOne / 2) >> 12); }

short Unpremultiplied(short v, int a) {
    const float q = std::nearbyint(static_cast<float>(v * kAlphaOne) / static_cast<float>(a));
    // |q| <= 32768 * 4096: exact in an int.
    return static_cast<short>(std::min(32767, std::max(-32768, static_cast<int>(q))));
}

void PremultiplyPixel(PIXEL_YC& colour, const PIXEL_YC& alpha) {
    const int a = ClampedAlpha(alpha);
    colour.y = Premultiplied(colour.y, a);
    colour.cb = Premultiplied(colour.cb, a);
    colour.cr = Premultiplied(colour.cr, a);
}

void UnpremultiplyPixel(PIXEL_YC& colour, const PIXEL_YC& alpha) {
    const int a = ClampedAlpha(alpha);
    if (a == 0) {
        colour = PIXEL_YC{0, 0, 0};
        return;
    }
    colour.y = Unpremultiplied(colour.y, a);
    colour.cb = Unpremultiplied(colour.cb, a);
    colour.cr = Unpremultiplied(colour.cr, a);
}

}  // namespace
}  // namespace amplexa
