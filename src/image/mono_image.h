// One plane of signed 16-bit values with a one-element border ring and at least
// 8 spare elements after every row; every row starts on a 16-byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace amplexa {
struct EdgeKernels;
}

class CMonoImage {
public:
    void* block = nullptr;         // owned, 16-byte aligned
    std::int16_t* pixels = nullptr;  // element (0, 0); null when the allocation failed
    int blockSize = 0;             // bytes
    int pitch = 0;                 // (width + 15) & ~7 elements
    int width = 0;
    int height = 0;

    // Allocates (height + 2) x pitch + 8 elements, row -1 starting 8 elements into
    // the block; the elements are not initialised. When the size is negative or
    // the allocation fails the plane holds no block and all its sizes are 0.
    CMonoImage(int width, int height);
    virtual ~CMonoImage();
    CMonoImage(const CMonoImage&) = delete;
    CMonoImage& operator=(const CMonoImage&) = delete;

    std::int16_t* Row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * pitch; }

    // Mirror fill of the ring: row -1 := row 1, row h := row h - 2, then
    // element -1 := element 1 and element w := element w - 2 of every row,
    // the ring rows included, so the corners take mirrored values too.
    // An axis of length 1 repeats its only element instead.
    void ReflectBorder();

    // Each element becomes the minimum of its 3 x 3 neighbourhood.
    // Smooth3x3: each element becomes (A + 2B + (A (+) B)) >> 4 of its own row
    // and the row above.
    // Both fill the ring first and write into a fresh block that the plane then
    // adopts. They return false, leaving the plane as it was, when the plane
    // holds no block or the fresh block cannot be allocated.
    bool Erode3x3();
    bool Smooth3x3();
    // The same with a given table of row kernels (the tests run every variant).
    bool Erode3x3(const amplexa::EdgeKernels& kernels);
    bool Smooth3x3(const amplexa::EdgeKernels& kernels);
};
