// EXIF orientation: how a camera says its picture is to be turned for
// display, applied on reading so that every later step sees it upright.
#pragma once

#include <cstddef>

#include "media/picture.h"

namespace amplexa_cli {

// The orientation (1 to 8) in an EXIF block: the payload of a JPEG APP1
// marker ("Exif\0\0" first) or a bare TIFF header as WebP keeps it. 1 when
// the block holds none or cannot be read.
int ExifOrientation(const unsigned char* data, std::size_t bytes);

// The picture turned and mirrored for display; orientations 5 to 8 swap its
// sides. Grey or RGB pictures without subsampled chroma, alpha included.
Picture Orient(Picture picture, int orientation);

}  // namespace amplexa_cli
