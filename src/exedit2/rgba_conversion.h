// The editor's straight RGBA pixels to and from the frame procedure's YC
// values, through one conversion: full-range BT.601 in integers.
//   y  = ( 4918 r + 9655 g + 1875 b + 512) >> 10
//   cb = (-2775 r - 5449 g + 8224 b + 512) >> 10
//   cr = ( 8224 r - 6887 g - 1337 b + 512) >> 10
//   r = clamp((65280 y + 91523 cr + 524288) >> 20)
//   g = clamp((65280 y - 22465 cb - 46619 cr + 524288) >> 20)
//   b = clamp((65280 y + 115676 cb + 524288) >> 20)
// (arithmetic shifts; the backward sums in 64 bits; clamped to 0 .. 255).
// Alpha travels as its own YC frame: y = alpha on the scale of 0 .. 4096
// (white's y), cb = cr = 0; back, alpha = clamp((y * 255 + 2048) >> 12).
#pragma once

#include <cstdint>

#include "exedit2/exedit2_abi.h"
#include "platform/filter_abi.h"

namespace exedit2 {

// Row kernels over n pixels.
struct RgbaConversion {
    // Colour into YC values, alpha ignored; true when every alpha is 255.
    bool (*toYc)(const PixelRgba* source, PIXEL_YC* colour, int n);
    // Alpha into its YC frame.
    void (*alphaToYc)(const PixelRgba* source, PIXEL_YC* alpha, int n);
    // YC values to colour with alpha 255.
    void (*fromYc)(const PIXEL_YC* colour, PixelRgba* destination, int n);
    // YC values (straight colour) to colour, with alpha from the alpha frame.
    void (*fromYcWithAlpha)(const PIXEL_YC* colour, const PIXEL_YC* alpha, PixelRgba* destination, int n);
    // The y of an alpha frame's pixels into a plane of one value a pixel, and
    // back into alpha pixels (cb = cr = 0).
    void (*alphaToPlane)(const PIXEL_YC* alpha, std::int16_t* plane, int n);
    void (*planeToAlpha)(const std::int16_t* plane, PIXEL_YC* alpha, int n);
};

// The plain form, written from the formulas above; every other form gives
// exactly its results.
const RgbaConversion& PlainRgbaConversion();
// The AVX2 form; null where the processor lacks AVX2.
const RgbaConversion* Avx2RgbaConversion();
// The fastest form the processor runs.
const RgbaConversion& BestRgbaConversion();

}  // namespace exedit2
