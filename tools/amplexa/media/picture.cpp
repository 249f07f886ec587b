/*
 * Allocates planar pictures, fills their padding and flattens them to interleaved bytes; a size
 * check and the host-side format stand beside them. The constructor settles the padded size first,
 * and the plane sizes, strides and allocations follow from it. RepeatEdges relies on the
 * difference between the allocated and used sizes, so it belongs after the picture's samples are
 * written. InterleavedRgb reads the unpadded area only.
 */
#include "media/picture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "failure.h"
#include "media/file_names.h"

namespace amplexa_cli {

namespace {

// zimg wants 64-byte aligned rows in its widest mode.
constexpr std::size_t kAlignment = 64;

// Integer division drops the remainder, so 5 to a multiple of 4 gives (5 + 3) / 4 * 4 = 8, while 8
// stays 8. The multiple must be positive.
int RoundUpTo(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

void CheckFrameSize(const std::string& name, std::uint64_t width, std::uint64_t height, SizedThing thing) {
    constexpr std::uint64_t largest = kLargestFrameSide;
    // The sides are compared in 64 bits, before a caller narrows them to int; 16384 passes and
    // 16385 does not.
    if (width <= largest && height <= largest) return;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string beyond = " larger than the largest frame (" + std::to_string(kLargestFrameSide) + " on each side)";
    throw Failure(name, thing == SizedThing::Picture ? "is " + size + " pixels," + beyond
                                                     : "frames of " + size + " are" + beyond);
}

PixelFormat HostSideFormat(bool grey) {
    PixelFormat format;
    format.family = grey ? ColorFamily::Grey : ColorFamily::Yuv;
    format.depth = 16;
    format.fullRange = false;
    return format;
}

Picture::Picture(int width, int height, const PixelFormat& format, bool alpha, int padW, int padH)
    : width_(width), height_(height), format_(format) {
    // The larger multiple stands for both, which holds when one divides the other, as powers of
    // two do. Width 5 with subsampleW 1 and padW 1 becomes 6.
    paddedWidth_ = RoundUpTo(width, std::max(1 << format.subsampleW, padW));
    paddedHeight_ = RoundUpTo(height, std::max(1 << format.subsampleH, padH));
    std::size_t strides[4] = {}, total = 0;
    bool held[4] = {};
    for (int plane = 0; plane < 4; ++plane) {
        // Alpha stays at index 3 for grey too, leaving planes 1 and 2 without data.
        held[plane] = plane < format.colorPlanes() || (plane == 3 && alpha);
        if (!held[plane]) continue;
        const std::size_t rowBytes = static_cast<std::size_t>(planeWidth(plane)) * format.bytesPerSample();
        // 100 samples of 16 bits take 200 bytes, and the stride becomes 256.
        strides[plane] = (rowBytes + kAlignment - 1) / kAlignment * kAlignment;
        total += strides[plane] * static_cast<std::size_t>(planeHeight(plane));
    }
    // A second pass, so that a failed allocation can report the total of all planes.
    for (int plane = 0; plane < 4; ++plane) {
        if (!held[plane]) continue;
        const std::size_t bytes = strides[plane] * static_cast<std::size_t>(planeHeight(plane));
        // aligned_alloc is given a multiple of the alignment, as each stride is one; an empty
        // plane still gets one unit, so null means failure.
        void* block = std::aligned_alloc(kAlignment, bytes == 0 ? kAlignment : bytes);
        if (!block)
            throw NotEnoughMemory("", "a picture of " + std::to_string(width) + "x" + std::to_string(height) + " (" +
                                          ByteSize(total) + ")");
        planes_[plane].data.reset(static_cast<std::uint8_t*>(block));
        planes_[plane].stride = static_cast<std::ptrdiff_t>(strides[plane]);
    }
}

int Picture::planeWidth(int plane) const {
    return isChroma(plane) ? paddedWidth_ >> format_.subsampleW : paddedWidth_;
}

int Picture::planeHeight(int plane) const {
    return isChroma(plane) ? paddedHeight_ >> format_.subsampleH : paddedHeight_;
}

int Picture::usedWidth(int plane) const {
    // Rounded up, so an odd last column keeps its chroma sample: width 5 at subsampleW 1 gives 3.
    return isChroma(plane) ? (width_ + (1 << format_.subsampleW) - 1) >> format_.subsampleW : width_;
}

int Picture::usedHeight(int plane) const {
    return isChroma(plane) ? (height_ + (1 << format_.subsampleH) - 1) >> format_.subsampleH : height_;
}

void Picture::RepeatEdges() {
    const int bytes = format_.bytesPerSample();
    for (int plane = 0; plane < 4; ++plane) {
        if (!planes_[plane].data) continue;
        const int used = usedWidth(plane), full = planeWidth(plane);
        const int usedRows = usedHeight(plane), rows = planeHeight(plane);
        if (used < full) {
            for (int y = 0; y < usedRows; ++y) {
                std::uint8_t* r = row(plane, y);
                for (int x = used; x < full; ++x) std::memcpy(r + x * bytes, r + (used - 1) * bytes, bytes);
            }
        }
        // Runs after the columns are filled, since it copies whole padded rows and so fills the
        // corner as well.
        for (int y = usedRows; y < rows; ++y) std::memcpy(row(plane, y), row(plane, usedRows - 1), full * bytes);
    }
}

std::vector<std::uint8_t> InterleavedRgb(const Picture& picture, bool alpha) {
    const int channels = alpha ? 4 : 3;
    const bool grey = picture.format().family == ColorFamily::Grey;
    const int width = picture.width(), height = picture.height();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width * channels;
        for (int c = 0; c < channels; ++c) {
            // Channel 3 reads the alpha plane unchecked, so alpha may be asked for only when the
            // picture has one.
            const int plane = c == 3 ? 3 : grey ? 0 : c;
            const std::uint8_t* in = picture.row(plane, y);
            for (int x = 0; x < width; ++x) row[x * channels + c] = in[x];
        }
    }
    return pixels;
}

}  // namespace amplexa_cli
