// Small pieces the stage drivers share.
#pragma once

#include "image/yc_image.h"

namespace amplexa::enhance {

// Narrows an image to the area a stage processes for as long as the stage runs,
// so that its ring is mirrored about the processed edges (and its spare pixels,
// which the vector kernels overwrite, are never read as neighbours). The
// original size comes back when the scope ends.
class ScopedExtent {
public:
    ScopedExtent(PIXEL_YC_IMAGE_INFO& image, int w, int h) : image_(image), w_(image.w), h_(image.h) {
        image.w = w;
        image.h = h;
    }
    ~ScopedExtent() {
        image_.w = w_;
        image_.h = h_;
    }
    ScopedExtent(const ScopedExtent&) = delete;
    ScopedExtent& operator=(const ScopedExtent&) = delete;

private:
    PIXEL_YC_IMAGE_INFO& image_;
    int w_;
    int h_;
};

// Samples of a row a vector kernel may take. Vector kernels write up to 7
// samples past the row's end, which is harmless in spare pixels but not where
// the destination has pixels of its own: then only whole groups of 8.
inline int VectorSampleCount(int count, bool destinationContinues) {
    return destinationContinues ? count & ~7 : count;
}

}  // namespace amplexa::enhance
