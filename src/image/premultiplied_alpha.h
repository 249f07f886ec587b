// Premultiplied alpha on host YC rows. Colour is filtered premultiplied so that
// nothing bleeds in from transparent pixels; the alpha travels as a second YC
// frame whose y is the alpha on the host scale 0 .. 4096 (cb = cr = 0), so the
// same frame procedure filters both. Premultiplying YC is premultiplying RGB:
// y = 0 is black and cb = cr = 0 is neutral.
//
// Every function works on n consecutive pixels and reads only the y of the
// alpha pixels, clamped to 0 .. 4096. Rows may lie anywhere in memory; nothing
// outside the n pixels is read or written. All tables give identical results.
#pragma once

#include "platform/filter_abi.h"

namespace amplexa {

struct PremultipliedAlphaKernels {
    const char* name;
    // Each of y, cb, cr: v = (v * a + 2048) >> 12 (an arithmetic shift).
    void (*premultiplyRow)(PIXEL_YC* colour, const PIXEL_YC* alpha, int n);
    // a = 0 gives (0, 0, 0); otherwise each v = v * 4096 / a as one IEEE float
    // division, rounded to nearest even and saturated to -32768 .. 32767.
    void (*unpremultiplyRow)(PIXEL_YC* colour, const PIXEL_YC* alpha, int n);
};

extern const PremultipliedAlphaKernels kScalarPremultipliedAlphaKernels;
extern const PremultipliedAlphaKernels kSse2PremultipliedAlphaKernels;
extern const PremultipliedAlphaKernels kAvx2PremultipliedAlphaKernels;

// The fastest table the processor runs, chosen once.
const PremultipliedAlphaKernels& SelectedPremultipliedAlphaKernels();
// Every table the processor runs, the scalar reference first; null-terminated.
const PremultipliedAlphaKernels* const* AvailablePremultipliedAlphaKernels();

// The selected table's rows.
void PremultiplyRow(PIXEL_YC* colour, const PIXEL_YC* alpha, int n);
void UnpremultiplyRow(PIXEL_YC* colour, const PIXEL_YC* alpha, int n);

}  // namespace amplexa
