/*
 * Fills frames and planes with repeatable random or constant samples and reports the first place
 * where two of them differ. The fills work row by row on the visible part, except FillBlock, which
 * covers the whole allocation. The comparisons scan in row order and return at the first mismatch,
 * so an empty string means equality over the compared area.
 */
#include "support/test_images.h"

#include <cstring>
#include <sstream>

namespace testing_support {

// The generator is local, so the same seed, range and size repeat the same samples with a given
// standard library. lo must not exceed hi, and both must fit in 16 bits.
void FillRandom(PIXEL_YC_IMAGE_INFO& image, std::uint32_t seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    for (int y = 0; y < image.h; ++y) {
        short* s = image.Samples(y);
        for (int i = 0; i < 3 * image.w; ++i) s[i] = static_cast<short>(dist(rng));
    }
}

void FillBlock(PIXEL_YC_IMAGE_INFO& image, short value) {
    short* s = static_cast<short*>(image.mem);
    // mem_size counts bytes, so half of it is the number of 16-bit samples.
    for (int i = 0; i < image.mem_size / 2; ++i) s[i] = value;
}

void FillRandom(CMonoImage& plane, std::uint32_t seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) plane.Row(y)[x] = static_cast<std::int16_t>(dist(rng));
    }
}

std::string DescribeDifference(const PIXEL_YC_IMAGE_INFO& expected, const PIXEL_YC_IMAGE_INFO& actual) {
    std::ostringstream out;
    // Sizes are compared first because the loops below index both images by the expected size.
    if (expected.w != actual.w || expected.h != actual.h) {
        out << "size " << actual.w << "x" << actual.h << ", expected " << expected.w << "x" << expected.h;
        return out.str();
    }
    for (int y = 0; y < expected.h; ++y) {
        const short* e = expected.Samples(y);
        const short* a = actual.Samples(y);
        for (int i = 0; i < 3 * expected.w; ++i) {
            if (e[i] != a[i]) {
                static const char* names[] = {"y", "cb", "cr"};
                // Samples are interleaved three to a pixel: i = 7 is pixel 2, component 1,
                // reported as cb.
                out << "pixel (" << i / 3 << ", " << y << ") " << names[i % 3] << " is " << a[i] << ", expected "
                    << e[i];
                return out.str();
            }
        }
    }
    return {};
}

// Unlike the frame version, this one compares no sizes: both planes must hold at least rows by
// width elements.
std::string DescribeDifference(const CMonoImage& expected, const CMonoImage& actual, int rows, int width) {
    std::ostringstream out;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            if (expected.Row(y)[x] != actual.Row(y)[x]) {
                out << "element (" << x << ", " << y << ") is " << actual.Row(y)[x] << ", expected "
                    << expected.Row(y)[x];
                return out.str();
            }
        }
    }
    return {};
}

}  // namespace testing_support
