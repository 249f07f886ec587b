// Video files as amplexa reads them: VideoReader over the bytes (a FILE in
// memory: nothing is written anywhere, and the reader may open no other file),
// frame after frame into a picture until the end, an error, or the bound on
// the work below. FFmpeg's libraries are not instrumented; what is checked is
// our side: the frame size within the largest frame, the picture's format one
// the tool can take, every plane row there to read, and the timestamps handed
// on rising strictly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "media/av_formats.h"
#include "failure.h"
#include "media/picture.h"
#include "media/png_file.h"
#include "media/video_file.h"

using namespace amplexa_cli;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// The work one input may make: a few frames, and few pixels in all.
constexpr int kMostFrames = 8;
constexpr std::int64_t kMostPixels = 1 << 22;

void CheckPicture(const Picture& picture, const VideoReader& reader) {
    Require(picture.width() == reader.width() && picture.height() == reader.height());
    const PixelFormat& f = picture.format();
    Require(f.depth >= 8 && f.depth <= 16 && f.subsampleW >= 0 && f.subsampleW <= 2 && f.subsampleH >= 0 &&
            f.subsampleH <= 1);
    volatile std::uint8_t sink = 0;
    for (int plane = 0; plane < f.colorPlanes(); ++plane)
        for (int y = 0; y < picture.planeHeight(plane); ++y)
            sink = sink + picture.row(plane, y)[picture.planeWidth(plane) * f.bytesPerSample() - 1];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CaptureLibraryLog();  // as amplexa does: errors are kept, nothing is printed
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) return 0;
    try {
        VideoReader reader(file, "fuzz.video", 0, 1);
        Require(reader.width() >= 1 && reader.height() >= 1 && reader.width() <= kLargestFrameSide &&
                reader.height() <= kLargestFrameSide);
        const std::int64_t pixels = static_cast<std::int64_t>(reader.width()) * reader.height();
        StreamRelay relay;
        reader.SetRelay(&relay);
        Picture picture;
        bool first = true;
        std::int64_t last = 0;
        for (std::int64_t frame = 0, work = 0; frame < kMostFrames && work <= kMostPixels; ++frame, work += pixels) {
            if (!reader.Read(picture)) break;
            CheckPicture(picture, reader);
            std::int64_t pts = 0;
            Require(relay.PopTimestamp(&pts));
            Require(first || pts > last);
            first = false;
            last = pts;
        }
    } catch (const Failure&) {
        // A clear error is the right answer to a broken file.
    }
    TakeLibraryError();
    ForgetCutShort(file);
    std::fclose(file);
    return 0;
}
