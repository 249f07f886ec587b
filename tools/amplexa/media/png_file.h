// PNG pictures: read through libpng (1 to 16 bits, grey, grey with alpha,
// palette, RGB and RGBA); written with zlib, in bands on several threads (grey
// or RGB, with or without alpha, at 8 or 16 bits).
#pragma once

#include <cstdio>
#include <string>

#include "media/picture.h"
#include "media/still_metadata.h"

namespace amplexa_cli {

class OutputFile;

// Reads a whole PNG from file; name is used in messages. The picture comes back
// as full-range grey or RGB of 8 or 16 bits, with alpha when the PNG has any
// (including a transparent palette entry or colour key). Throws Failure.
// The orientation of its eXIf chunk is applied. Given metadata, the colour
// profile (iCCP) goes into it, or into its dropped list the reason libpng
// refused it, and so do the EXIF block, the XMP, the text chunks, the
// resolution (pHYs) and gAMA, cHRM and sRGB.
Picture ReadPng(std::FILE* file, const std::string& name, StillMetadata* metadata = nullptr);

struct PngOptions {
    int level = 3;    // deflate level 0..9: 3 is fast, 9 gives the smallest file
    int threads = 1;  // large pictures are filtered and compressed in bands on this many threads
};

// Writes picture (full-range grey or RGB of 8 or 16 bits, alpha if present)
// with the metadata's colour profile (iCCP), EXIF block (eXIf), gAMA, cHRM,
// sRGB, resolution (pHYs), XMP (iTXt) and text chunks.
void WritePng(OutputFile& out, const Picture& picture, const PngOptions& options, const StillMetadata& metadata = {});

}  // namespace amplexa_cli
