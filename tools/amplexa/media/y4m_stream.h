// YUV4MPEG2 streams: 4:2:0 (any siting), 4:1:1, 4:2:2, 4:4:4 and mono, 8 to 16
// bits. Frame rate, interlacing, pixel aspect and extension fields of the
// input header are carried into the output header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "media/picture.h"

namespace amplexa_cli {

class OutputFile;

struct Y4mHeader {
    int width = 0;
    int height = 0;
    std::string frameRate;   // "30000:1001", empty when absent
    std::string interlace;   // "p", "t", "b", "m", empty when absent
    std::string aspect;      // "1:1", empty when absent
    std::string colorSpace;  // as written after C, empty when absent (4:2:0, 8 bits)
    std::vector<std::string> extensions;  // X fields, without the X
    PixelFormat format;

    std::string Text() const;  // the header line, with its newline
};

// Parses the header line (without its newline). Throws Failure naming name.
Y4mHeader ParseY4mHeader(const std::string& line, const std::string& name);

// The C field for a pixel format, for streams made from pictures.
std::string Y4mColorSpace(const PixelFormat& format);

// Bytes of one frame's picture data.
std::size_t Y4mFrameBytes(const Y4mHeader& header);

class Y4mReader {
public:
    // Reads the header; the file stays owned by the caller. Throws Failure.
    Y4mReader(std::FILE* file, const std::string& name);

    const Y4mHeader& header() const { return header_; }
    // The frame count of a regular file of fixed-size frames, else -1.
    long long FrameCountHint() const;
    // Next frame into picture (allocated on first use); false at a clean end.
    // A frame that breaks off throws InputBrokeOff.
    bool Read(Picture& picture);
    long long framesRead() const { return framesRead_; }

private:
    std::FILE* file_;
    std::string name_;
    Y4mHeader header_;
    std::size_t headerBytes_ = 0;
    // One frame's data, left uninitialised: its memory is touched only as far
    // as data arrives, so a header that promises huge frames costs nothing.
    std::unique_ptr<unsigned char[]> raw_;
    std::size_t frameBytes_ = 0;
    long long framesRead_ = 0;
};

class Y4mWriter {
public:
    Y4mWriter(OutputFile& out, const Y4mHeader& header);  // writes the header
    void Write(const Picture& picture);                   // one frame

private:
    OutputFile& out_;
    Y4mHeader header_;
    std::vector<unsigned char> raw_;
};

}  // namespace amplexa_cli
