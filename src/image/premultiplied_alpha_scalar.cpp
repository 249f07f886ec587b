// Reference rows of premultiplication: one pixel at a time.
#include "image/premultiplied_alpha.h"
#include "image/premultiplied_alpha_pixels.h"

namespace amplexa {
namespace {

void Premultiply(PIXEL_YC* colour, const PIXEL_YC* alpha, int n) {
    for (int i = 0; i < n; ++i) PremultiplyPixel(colour[i], alpha[i]);
}

void Unpremultiply(PIXEL_YC* colour, const PIXEL_YC* alpha, int n) {
    for (int i = 0; i < n; ++i) UnpremultiplyPixel(colour[i], alpha[i]);
}

}  // namespace

const PremultipliedAlphaKernels kScalarPremultipliedAlphaKernels = {"scalar", Premultiply, Unpremultiply};

}  // namespace amplexa
