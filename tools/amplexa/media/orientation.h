// EXIF orientation: how a camera says its picture is to be turned for
// display, applied on reading so that every later step sees it upright.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/picture.h"

namespace amplexa_cli {

// The orientation (1 to 8) in an EXIF block: the payload of a JPEG APP1
// marker ("Exif\0\0" first) or a bare TIFF header as WebP keeps it. 1 when
// the block holds none or cannot be read.
int ExifOrientation(const unsigned char* data, std::size_t bytes);

// The orientation (1 to 8, as EXIF numbers them) that turns a video's coded
// frames for display as its display matrix (nine 32-bit values, libavutil's
// layout) says; 0 when the matrix is not a quarter turn, with or without a
// mirror. *degrees is the clockwise rotation it asks for.
int DisplayMatrixOrientation(const std::int32_t* matrix, double* degrees);

// The picture turned and mirrored for display; orientations 5 to 8 swap its
// sides. Grey or RGB pictures without subsampled chroma, alpha included.
Picture Orient(Picture picture, int orientation);

}  // namespace amplexa_cli
