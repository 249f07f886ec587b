// Helpers for the end-to-end tests: running the amplexa executable, and
// reading and writing the files it works on, written apart from the tool's
// own code so that the two do not share a fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cli_test {

struct RunResult {
    int exitCode = -1;
    std::string errors;  // everything on standard error
};

struct RunSetup {
    std::string stdinPath;   // empty: /dev/null
    std::string stdoutPath;  // empty: discarded
    std::string shellPrefix; // e.g. "ulimit -f 100;"
    std::string launcher;    // runs the binary, e.g. "timeout -s INT 2"; default exec
};

// Runs amplexa with the arguments in the given directory.
RunResult RunAmplexa(const std::string& directory, const std::vector<std::string>& args, const RunSetup& setup = {});

// Runs a shell command in the directory; its exit status and everything it
// wrote to standard output and standard error.
struct ShellResult {
    int exitCode = -1;
    std::string output;
};
ShellResult RunShell(const std::string& directory, const std::string& command);

// An image of interleaved samples: channels per pixel, 8 or 16 bits.
struct Image {
    int width = 0, height = 0, channels = 0, depth = 8;
    std::vector<std::uint16_t> samples;  // row-major, interleaved
    std::uint16_t& at(int x, int y, int c) { return samples[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
    std::uint16_t at(int x, int y, int c) const {
        return samples[(static_cast<std::size_t>(y) * width + x) * channels + c];
    }
};

Image MakeImage(int width, int height, int channels, int depth);
void WritePngFile(const std::string& path, const Image& image);
// Reads a PNG as written (no transforms beyond byte order); false when unreadable.
bool ReadPngFile(const std::string& path, Image* image, int* colorType = nullptr);

// A YUV4MPEG2 stream: header fields and raw planes per frame.
struct Stream {
    std::string header;  // the text after "YUV4MPEG2 ", without the newline
    int width = 0, height = 0;
    int subsampleW = 1, subsampleH = 1;  // log2; 4:2:0 unless told otherwise
    bool mono = false;
    int depth = 8;
    std::vector<std::vector<std::uint16_t>> frames;  // Y, then Cb, then Cr, each row-major

    int chromaWidth() const { return (width + (1 << subsampleW) - 1) >> subsampleW; }
    int chromaHeight() const { return (height + (1 << subsampleH) - 1) >> subsampleH; }
    std::size_t lumaSamples() const { return static_cast<std::size_t>(width) * height; }
    std::size_t chromaSamples() const { return mono ? 0 : static_cast<std::size_t>(chromaWidth()) * chromaHeight(); }
    std::size_t frameSamples() const { return lumaSamples() + 2 * chromaSamples(); }
};

// Builds a stream description from a header text such as "W64 H48 F25:1 C422".
Stream DescribeStream(const std::string& header);
void WriteStreamFile(const std::string& path, const Stream& stream);
// Parses a stream file; false (with a reason) when it is not a whole stream.
bool ReadStreamFile(const std::string& path, Stream* stream, std::string* why);

// An uncompressed 8-bit grey TIFF (little-endian) whose strips each declare
// rowsPerStrip whole rows (fewer for the last) and hold the bytes given, so a
// strip given fewer bytes is cut short.
std::string GreyTiff(int width, int height, int rowsPerStrip, const std::vector<std::string>& strips);

// An RGB (or grey, or CMYK) display profile of the given size (a multiple
// of four) that checks as an ICC profile; its bytes differ from place to place.
std::string MakeProfile(const char* colourSpace, std::uint32_t bytes);

std::string ReadFile(const std::string& path);

// A 16-bit number least significant byte first, as GIF stores its numbers.
void PutLittle16(std::string& out, int value);
// A GIF's image data for palette indices: 9-bit LZW codes that never grow the
// code table (a clear code every 200 pixels), so that every frame of a size
// takes the same bytes, in sub-blocks.
std::string GifImageData(const std::vector<std::uint8_t>& indices);

// What exiftool reads from a file in dir: the tags asked for, '-' for one
// missing ('?' where exiftool gave no line at all).
std::vector<std::string> Tags(const std::string& dir, const std::string& file, const std::vector<std::string>& tags);

// How often part occurs in text, not overlapping.
std::size_t Count(const std::string& text, const std::string& part);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
std::vector<std::string> ListDirectory(const std::string& path);

// A fresh directory for each test, removed afterwards.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    RunResult Run(const std::vector<std::string>& args, const RunSetup& setup = {}) {
        return RunAmplexa(dir_, args, setup);
    }
    std::string dir_;
};

}  // namespace cli_test
