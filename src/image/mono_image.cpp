/*
 * Allocates a padded plane and runs 3 x 3 passes over it. A pass mirrors the border, computes
 * every row into a second plane of the same size, then swaps the two buffers, so the old one is
 * freed with the temporary plane. Row pointers taken before a successful pass are therefore
 * invalid after it.
 */
#include "image/mono_image.h"

#include <cstring>
#include <limits>
#include <utility>

#include "image/edge_kernels.h"
#include "platform/aligned_memory.h"

CMonoImage::CMonoImage(int w, int h) {
    // These bounds keep w + 15 and h + 2 below from overflowing int.
    if (w < 0 || h < 0 || w > std::numeric_limits<int>::max() - 16 || h > std::numeric_limits<int>::max() - 2) {
        return;
    }
    // A multiple of 8 elements keeps every row on a 16-byte boundary and leaves 8 to 15 spare
    // ones: widths 8 and 13 give pitches 16 and 24.
    const int rowPitch = (w + 15) & ~7;
    // 8 leading elements put row -1, and so every row, on a 16-byte boundary.
    const std::int64_t bytes = (static_cast<std::int64_t>(h + 2) * rowPitch + 8) * 2;
    // blockSize is an int, so a larger block is refused; the fields then keep their zero and null
    // defaults.
    if (bytes > std::numeric_limits<int>::max() ||
        static_cast<std::uint64_t>(bytes) > std::numeric_limits<std::size_t>::max()) {
        return;
    }
    block = amplexa::AlignedAlloc(static_cast<std::size_t>(bytes), 16);
    if (!block) return;
    blockSize = static_cast<int>(bytes);
    pitch = rowPitch;
    width = w;
    height = h;
    // Skips the 8 leading elements and row -1. Element -1 of row -1 still falls inside the block,
    // in those leading elements.
    pixels = static_cast<std::int16_t*>(block) + rowPitch + 8;
}

CMonoImage::~CMonoImage() { amplexa::AlignedFree(block); }

void CMonoImage::ReflectBorder() {
    if (!pixels || width <= 0 || height <= 0) return;
    // Whole groups of 8, as the row kernels read them.
    const std::size_t rowBytes = static_cast<std::size_t>((width + 7) / 8) * 8 * sizeof(std::int16_t);
    // The rows are copied before the side columns are set, because the loop below also runs over
    // both ring rows and takes the corners from them.
    std::memcpy(Row(-1), Row(height >= 2 ? 1 : 0), rowBytes);
    std::memcpy(Row(height), Row(height >= 2 ? height - 2 : 0), rowBytes);
    const int left = width >= 2 ? 1 : 0;
    const int right = width >= 2 ? width - 2 : 0;
    for (int y = -1; y <= height; ++y) {
        std::int16_t* row = Row(y);
        row[-1] = row[left];
        row[width] = row[right];
    }
}

namespace {

// Fills the ring, runs pass(y, groups, result row) over every row into a fresh
// plane, and hands that plane's block to `plane`, releasing the old one.
template <typename RowPass>
bool RunPass(CMonoImage& plane, RowPass pass) {
    if (!plane.pixels) return false;
    CMonoImage result(plane.width, plane.height);
    // Checked before the ring is touched, so a failed allocation changes nothing.
    if (!result.pixels) return false;
    plane.ReflectBorder();
    const int groups = (plane.width + 7) / 8;
    const int rows = plane.height;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < rows; ++y) pass(y, groups, result.Row(y));
    // Only block and pixels need swapping: both planes were built with the same width and height,
    // so pitch and blockSize agree.
    std::swap(plane.block, result.block);
    std::swap(plane.pixels, result.pixels);
    return true;
}

}  // namespace

bool CMonoImage::Erode3x3(const amplexa::EdgeKernels& kernels) {
    return RunPass(*this, [&](int y, int groups, std::int16_t* out) {
        // At the first and last row, y - 1 and y + 1 reach the ring rows just filled.
        kernels.erodeRow(Row(y - 1), Row(y), Row(y + 1), out, groups);
    });
}

bool CMonoImage::Smooth3x3(const amplexa::EdgeKernels& kernels) {
    return RunPass(*this,
                   [&](int y, int groups, std::int16_t* out) { kernels.smoothRow(Row(y - 1), Row(y), out, groups); });
}

bool CMonoImage::Erode3x3() { return Erode3x3(amplexa::SelectedEdgeKernels()); }
bool CMonoImage::Smooth3x3() { return Smooth3x3(amplexa::SelectedEdgeKernels()); }
