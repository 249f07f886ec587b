// The whole frames of an animated GIF or PNG, as amplexa reads them: the
// scanner over the bytes fed in pieces (the first byte of the input picks
// their size) must tell the same as over the bytes at once, and both views
// (over a seekable file and over a pipe) must give the same bytes: the file
// as it is, or its bytes up to the end of the last whole frame and the
// ending that closes it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/types.h>

#include "media/av_formats.h"
#include "media/whole_frames.h"

using namespace amplexa_cli;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

struct Pipe {
    const std::uint8_t* data;
    std::size_t size, at = 0;
};

extern "C" ssize_t ReadPipe(void* cookie, char* buffer, std::size_t bytes) {
    auto* pipe = static_cast<Pipe*>(cookie);
    // A pipe gives what it holds in small and uneven reads.
    const std::size_t n = std::min({bytes, pipe->size - pipe->at, std::size_t{1} + pipe->at % 4093});
    std::memcpy(buffer, pipe->data + pipe->at, n);
    pipe->at += n;
    return static_cast<ssize_t>(n);
}

std::string ReadAll(std::FILE* file) {
    std::string bytes;
    char buffer[8192];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, got);
    Require(!std::ferror(file));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
    if (inputSize < 2) return 0;
    const std::size_t piece = 1 + input[0] % 61;
    const std::uint8_t* data = input + 1;
    const std::size_t size = inputSize - 1;
    FrameLayout layout;
    if (!FrameLayoutOf(data, size, &layout)) return 0;

    WholeFrameScanner atOnce(layout), inPieces(layout);
    atOnce.Feed(data, size);
    atOnce.EndOfInput();
    for (std::size_t at = 0; at < size; at += piece) inPieces.Feed(data + at, std::min(piece, size - at));
    inPieces.EndOfInput();
    Require(atOnce.wholeEnd() == inPieces.wholeEnd() && atOnce.wholeFrames() == inPieces.wholeFrames() &&
            atOnce.ended() == inPieces.ended() && atOnce.lost() == inPieces.lost() &&
            atOnce.damaged() == inPieces.damaged());
    Require(atOnce.wholeEnd() <= size);

    const std::string whole(reinterpret_cast<const char*>(data), size);
    std::string cut = whole.substr(0, static_cast<std::size_t>(atOnce.wholeEnd()));
    for (unsigned char c : atOnce.Ending()) cut.push_back(static_cast<char>(c));
    const bool passedOn = atOnce.ended() || atOnce.lost();

    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) return 0;
    std::FILE* view = OpenWholeFrameView(file, layout);
    Require((view == nullptr) == passedOn);
    if (view) {
        Require(ReadAll(view) == cut);
        // Read again from the start, as a demuxer may.
        Require(std::fseek(view, 0, SEEK_SET) == 0 && ReadAll(view) == cut);
        ForgetCutShort(view);
        std::fclose(view);
    }
    std::fclose(file);

    Pipe pipe{data, size};
    std::FILE* piped = fopencookie(&pipe, "rb", {ReadPipe, nullptr, nullptr, nullptr});
    if (!piped) return 0;
    std::FILE* streaming = OpenWholeFrameView(piped, layout);
    Require(streaming != nullptr);
    Require(ReadAll(streaming) == (passedOn ? whole : cut));
    ForgetCutShort(streaming);
    std::fclose(streaming);
    std::fclose(piped);
    return 0;
}
