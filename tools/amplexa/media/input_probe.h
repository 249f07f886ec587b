// What kind of file an input is, from its first bytes, without losing them:
// a pipe that cannot be rewound is read on through a stream that gives the
// first bytes back first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace amplexa_cli {

enum class InputKind { Png, Y4m, Jpeg, Webp, Tiff, Heif, Jxl, Other };

// How much of the start of a file the probe reads: enough for the chunks of a
// PNG before its picture data, where an animated one says so.
constexpr std::size_t kInputHeadBytes = 4096;

// An animated PNG counts as Other (a video).
InputKind KindOfInput(const unsigned char* head, std::size_t bytes);

// What a file holds by its first bytes alone, for files whose names do not
// say: a picture (the still formats above, or one of libavformat's picture
// readers: BMP, PPM, TGA, DPX, EXR ...), a video (YUV4MPEG2, GIF, animated
// PNG, the usual containers) or neither (text, audio, subtitles, unknown).
enum class ContentKind { Neither, Picture, Video };
ContentKind KindOfContent(const unsigned char* head, std::size_t bytes);

// The picture size a still's header declares, where its first bytes hold it
// (PNG's IHDR, WebP's VP8, VP8L or VP8X header, a HEIF's primary item
// properties, a JPEG XL's size header): known before anything is decoded.
struct DeclaredSize {
    std::uint32_t width = 0, height = 0;
};
std::optional<DeclaredSize> DeclaredSizeOf(InputKind kind, const unsigned char* head, std::size_t bytes);

class ProbedInput {
public:
    // Reads the first bytes of file (owned by the caller). Throws Failure for
    // an empty or unreadable file.
    ProbedInput(std::FILE* file, const std::string& name);
    ~ProbedInput();
    ProbedInput(const ProbedInput&) = delete;
    ProbedInput& operator=(const ProbedInput&) = delete;

    InputKind kind() const { return kind_; }
    // The whole input from its first byte on; an animated GIF or PNG through
    // a view that ends after its last whole frame (OpenWholeFrameView).
    std::FILE* file() const { return stream_; }
    // Its first bytes (up to kInputHeadBytes).
    const std::vector<unsigned char>& head() const { return head_; }

private:
    std::FILE* stream_ = nullptr;
    std::FILE* replay_ = nullptr;  // over a pipe: the first bytes, then the rest
    std::FILE* wholeFrames_ = nullptr;  // over the file or the replay
    InputKind kind_ = InputKind::Other;
    std::vector<unsigned char> head_;
};

}  // namespace amplexa_cli
