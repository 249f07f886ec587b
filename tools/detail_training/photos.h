// Photographs for training and judging the detail stage: reading them, the
// reductions that make low-resolution frames, the compression a user's input
// has been through, and the frames and luma the engine and the scores take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/filter_abi.h"

namespace detail_training {

struct RgbImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // interleaved, 8 bits
    std::uint8_t* Pixel(int x, int y) { return rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x); }
    const std::uint8_t* Pixel(int x, int y) const { return rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x); }
};

// A PNG or JPEG file (by its first bytes); throws std::runtime_error naming the problem.
RgbImage ReadPhoto(const std::string& path);
void WritePng(const std::string& path, const RgbImage& image);

// MATLAB's imresize, bicubic (a = -0.5), antialiased when reducing: each axis
// in turn (rows first) in double precision, rounded to 8 bits at the end.
RgbImage ResizeBicubic(const RgbImage& image, int width, int height);

// The top-left part of the image whose sides are multiples of `multiple`.
RgbImage CropToMultiple(const RgbImage& image, int multiple);
RgbImage Crop(const RgbImage& image, int x, int y, int width, int height);

// Through libjpeg at a quality (4:2:0) and back, in memory; the same bytes
// every time.
RgbImage JpegRoundTrip(const RgbImage& image, int quality);

// BT.601 studio-range luma of 8-bit RGB, in 8-bit units (16 .. 235).
std::vector<double> Luma601(const RgbImage& image);

// A frame of host pixels (Y 0 .. 4096 for studio black .. white, Cb and Cr
// -2048 .. 2048), as the hosts hand the engine an 8-bit picture.
struct HostFrame {
    int width = 0, height = 0;
    std::vector<PIXEL_YC> pixels;  // width x height, rows packed
};
HostFrame HostFrameOf(const RgbImage& image);

// Through H.264 (libx264, one intra frame, 4:2:0, at a constant rate factor,
// one thread) and back: the host frame the decoded picture gives. Throws when
// the codec is missing.
HostFrame H264RoundTrip(const RgbImage& image, int crf);

// Host luma to BT.601 8-bit units, and back (no rounding either way).
inline double Luma601OfHost(double y) { return 16.0 + y * 219.0 / 4096.0; }
inline double HostOfLuma601(double y) { return (y - 16.0) * 4096.0 / 219.0; }

}  // namespace detail_training
