// The YUV4MPEG2 reader as amplexa runs it: the stream header, then frame after
// frame into a picture, until a clean end or an error. Any header that parses
// must come back unchanged from its own text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "failure.h"
#include "media/picture.h"
#include "media/y4m_stream.h"

using namespace amplexa_cli;

namespace {

constexpr int kMostFrames = 4;

void CheckHeaderRoundTrip(const Y4mHeader& header) {
    std::string line = header.Text();
    line.pop_back();  // the newline
    const Y4mHeader again = ParseY4mHeader(line, "round trip");
    const bool same = again.width == header.width && again.height == header.height &&
                      again.frameRate == header.frameRate && again.interlace == header.interlace &&
                      again.aspect == header.aspect && again.colorSpace == header.colorSpace &&
                      again.extensions == header.extensions && again.format.depth == header.format.depth &&
                      again.format.subsampleW == header.format.subsampleW &&
                      again.format.subsampleH == header.format.subsampleH &&
                      again.format.family == header.format.family && again.format.fullRange == header.format.fullRange;
    if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) return 0;
    try {
        Y4mReader reader(file, "fuzz.y4m");
        CheckHeaderRoundTrip(reader.header());
        Picture picture;
        for (int frame = 0; frame < kMostFrames && reader.Read(picture); ++frame) {
            // Every plane row the reader filled, padding included, must be there to read.
            volatile std::uint8_t sink = 0;
            for (int plane = 0; plane < picture.format().colorPlanes(); ++plane)
                for (int y = 0; y < picture.planeHeight(plane); ++y)
                    sink = sink + picture.row(plane, y)[picture.planeWidth(plane) * picture.format().bytesPerSample() - 1];
        }
    } catch (const Failure&) {
        // A clear error is the right answer to a broken stream.
    }
    std::fclose(file);
    return 0;
}
