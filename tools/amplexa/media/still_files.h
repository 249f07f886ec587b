// JPEG and WebP pictures in and out, TIFF in. Pictures come back as
// full-range grey or RGB of 8 bits (16 from a TIFF of 16 bits per sample),
// with alpha where the file has it, turned
// upright by their EXIF orientation. Readers take the whole file's bytes and,
// given metadata, gather what the picture carries (StillMetadata) into it (what
// they cannot read goes into its dropped list); writers store what metadata
// holds, as PrepareMetadata fitted it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "media/picture_stream.h"
#include "media/picture.h"
#include "media/still_metadata.h"

namespace amplexa_cli {

class OutputFile;

// The whole of a file; throws Failure naming name when it cannot be read.
std::vector<unsigned char> ReadWholeFile(std::FILE* file, const std::string& name);

Picture ReadJpeg(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata = nullptr);
// quality 1..100; grey or RGB pictures of 8 bits, alpha left out.
void WriteJpeg(OutputFile& out, const Picture& picture, int quality, const StillMetadata& metadata = {});

Picture ReadWebp(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata = nullptr);
// quality 1..99 lossy, 100 lossless; RGB (or grey) of 8 bits, with alpha if present.
void WriteWebp(OutputFile& out, const Picture& picture, int quality, const StillMetadata& metadata = {});

// Writes one still picture file: quality 1..100, the metadata as
// PrepareMetadata fitted it. Throws Failure.
using StillWriter = void (*)(OutputFile& out, const Picture& picture, int quality, const StillMetadata& metadata);

// A still file holds one picture; a second one is an error. title names the
// format in that error ("a JPEG").
class StillSink : public PictureSink {
public:
    StillSink(OutputFile& out, const char* title, StillWriter write, int quality, StillMetadata metadata)
        : out_(out), title_(title), write_(write), quality_(quality), metadata_(std::move(metadata)) {}
    void Write(const Picture& picture) override;

private:
    OutputFile& out_;
    const char* title_;
    StillWriter write_;
    int quality_;
    StillMetadata metadata_;
    bool wrote_ = false;
};

// page: the page to read, from 1; 0 reads the first, and given metadata
// says in its dropped list how many there are when there are more.
Picture ReadTiff(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata = nullptr,
                 int page = 0);

}  // namespace amplexa_cli
