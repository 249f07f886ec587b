/*
 * Converts rows one pixel at a time in plain integers and picks between this form and the AVX2 one
 * by what the processor reports. The vector code also hands its row remainders to these functions,
 * so a change to the rounding here must be made there as well, or the ends of rows will differ
 * from the rest.
 */
#include "exedit2/rgba_conversion.h"

#include <algorithm>
#include <cstdint>

#include "platform/cpu_features.h"

namespace exedit2 {

// Does not test the processor itself; call it only once AVX2 is known to be present.
const RgbaConversion* Avx2RgbaConversionUnchecked();

namespace {

std::uint8_t ClampToByte(std::int64_t value) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255)); }

bool PlainToYc(const PixelRgba* source, PIXEL_YC* colour, int n) {
    bool opaque = true;
    for (int i = 0; i < n; ++i) {
        const int r = source[i].r, g = source[i].g, b = source[i].b;
        colour[i].y = static_cast<short>((4918 * r + 9655 * g + 1875 * b + 512) >> 10);
        // The weights of cb, like those of cr, add up to 0, so greys give exactly 0.
        colour[i].cb = static_cast<short>((-2775 * r - 5449 * g + 8224 * b + 512) >> 10);
        colour[i].cr = static_cast<short>((8224 * r - 6887 * g - 1337 * b + 512) >> 10);
        // No early exit, since the remaining pixels still need converting; an empty row counts as
        // opaque.
        opaque = opaque && source[i].a == 255;
    }
    return opaque;
}

void PlainAlphaToYc(const PixelRgba* source, PIXEL_YC* alpha, int n) {
    for (int i = 0; i < n; ++i) alpha[i] = {static_cast<short>((source[i].a * 4096 + 127) / 255), 0, 0};
}

PixelRgba PlainPixel(const PIXEL_YC& p, std::uint8_t a) {
    // With y near 32767 the first product almost fills 32 bits, and the chroma term would overflow
    // them.
    const std::int64_t y = p.y, cb = p.cb, cr = p.cr;
    return {ClampToByte((65280 * y + 91523 * cr + 524288) >> 20),
            ClampToByte((65280 * y - 22465 * cb - 46619 * cr + 524288) >> 20),
            ClampToByte((65280 * y + 115676 * cb + 524288) >> 20), a};
}

void PlainFromYc(const PIXEL_YC* colour, PixelRgba* destination, int n) {
    for (int i = 0; i < n; ++i) destination[i] = PlainPixel(colour[i], 255);
}

void PlainFromYcWithAlpha(const PIXEL_YC* colour, const PIXEL_YC* alpha, PixelRgba* destination, int n) {
    // Alpha 128 is stored as 2056 and comes back as 526328 >> 12 = 128.
    for (int i = 0; i < n; ++i) destination[i] = PlainPixel(colour[i], ClampToByte((alpha[i].y * 255 + 2048) >> 12));
}

void PlainAlphaToPlane(const PIXEL_YC* alpha, std::int16_t* plane, int n) {
    for (int i = 0; i < n; ++i) plane[i] = alpha[i].y;
}

void PlainPlaneToAlpha(const std::int16_t* plane, PIXEL_YC* alpha, int n) {
    for (int i = 0; i < n; ++i) alpha[i] = {plane[i], 0, 0};
}

}  // namespace

const RgbaConversion& PlainRgbaConversion() {
    static const RgbaConversion plain{PlainToYc,           PlainAlphaToYc,    PlainFromYc,
                                      PlainFromYcWithAlpha, PlainAlphaToPlane, PlainPlaneToAlpha};
    return plain;
}

const RgbaConversion* Avx2RgbaConversion() { return amplexa::DetectedCpuFeatures().avx2 ? Avx2RgbaConversionUnchecked() : nullptr; }

const RgbaConversion& BestRgbaConversion() {
    // Initialised on the first call only, so the processor is asked once; null selects the plain
    // form.
    static const RgbaConversion* const best = Avx2RgbaConversion();
    return best ? *best : PlainRgbaConversion();
}

}  // namespace exedit2
