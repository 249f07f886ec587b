// JPEG XL pictures through libjxl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/picture.h"
#include "media/picture_stream.h"
#include "media/still_metadata.h"

namespace amplexa_cli {

class OutputFile;

// Whether the first bytes are those of a JPEG XL file: a bare codestream or
// the container.
bool LooksLikeJxl(const unsigned char* head, std::size_t bytes);

// The picture size the codestream's header declares (its sides swapped by a
// quarter turn of its orientation), where the bytes hold the header.
bool JxlDeclaredSize(const unsigned char* head, std::size_t bytes, std::uint32_t* width, std::uint32_t* height);

// Reads a JPEG XL picture (the first frame of an animation, the others named
// in the metadata's dropped list): full-range grey or RGB of 8 bits, or of
// the file's own depth up to 16 (16 for floating-point samples), with alpha
// where it has any (straight),
// turned upright by the codestream's orientation (which is the one that
// counts: a JPEG XL's EXIF orientation is not applied again). Given metadata,
// it gets the colour profile of the decoded samples (none for sRGB), their
// colour description, the EXIF block and the XMP. Throws Failure naming the
// file, also for a picture beyond the largest frame (checked from the header
// before anything is decoded).
Picture ReadJxl(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata = nullptr);

// Writes picture (full-range grey or RGB of 8 bits or more, alpha if present):
// quality 1..99 lossy (libjxl's distance from the quality as cjxl maps it),
// 100 lossless; from a picture of more than 8 bits, all 16 bits kept when
// lossless, 10 stored when lossy. The colour profile (or the colour
// description, else sRGB), the EXIF block and the XMP are stored. threads:
// libjxl's workers.
void WriteJxl(OutputFile& out, const Picture& picture, int quality, const StillMetadata& metadata = {},
              int threads = 1);

// A JPEG XL holds one picture here; a second one is an error.
class JxlSink : public PictureSink {
public:
    JxlSink(OutputFile& out, int quality, StillMetadata metadata, int threads)
        : out_(out), quality_(quality), metadata_(std::move(metadata)), threads_(threads) {}
    void Write(const Picture& picture) override;

private:
    OutputFile& out_;
    int quality_;
    StillMetadata metadata_;
    int threads_;
    bool wrote_ = false;
};

}  // namespace amplexa_cli
