// Indexed colour for GIF frames. Each frame gets a palette of its own: its
// colours as they are when it has few enough, otherwise a median cut of its
// colour histogram (each box split where the two halves' squared error is
// least) refined by a few k-means rounds. The histogram's bins are 5-bit
// cubes, or the colours themselves where they fill too few cubes to fill the
// palette (a smooth gradient). Pixels take their nearest entry
// without dithering, so edges stay clean and flat areas do not crawl from
// frame to frame. GIF keeps one bit of alpha: below half is clear.
#pragma once

#include <cstdint>
#include <vector>

#include "media/picture.h"

namespace amplexa_cli {

struct IndexedFrame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> indices;  // row-major, width per row
    std::uint32_t palette[256] = {};    // 0xAARRGGBB, as libavutil's pal8 holds it
    int colours = 0;                    // entries in use, the clear one included
    int transparent = -1;               // the clear entry, or -1
};

class GifQuantiser {
public:
    // With reserveClear, every frame keeps an entry for clear pixels (even a
    // frame without any), so all frames of an animation are written alike.
    explicit GifQuantiser(bool reserveClear);

    // picture: full-range RGB (or grey) of 8 bits, alpha optional.
    void Quantise(const Picture& picture, IndexedFrame* frame);

private:
    std::uint8_t Nearest(std::uint32_t rgb, const IndexedFrame& frame);
    const std::vector<std::uint8_t>& CandidatesFor(const int colour[3], int colours);

    bool reserveClear_;
    std::vector<std::uint8_t> nearest_;  // by 24-bit colour, valid where known_ says so
    std::vector<std::uint64_t> known_;
    std::vector<std::uint32_t> touched_;  // words of known_ set in this frame
    int entries_[3][256] = {};            // the palette's channels, for the nearest search
    std::vector<std::vector<std::uint8_t>> candidates_;  // by 16-level cube: the entries that can be nearest
};

}  // namespace amplexa_cli
