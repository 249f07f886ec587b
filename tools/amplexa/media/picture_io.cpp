/*
 * Copies pictures plane by plane, and backs the two ends of a single-picture run: a source that
 * yields its picture once and a PNG sink that takes one frame.
 */
#include "media/picture_io.h"

#include <cstring>

#include "failure.h"
#include "media/output_file.h"
#include "media/png_file.h"

namespace amplexa_cli {

Picture ClonePicture(const Picture& picture) {
    Picture copy(picture.width(), picture.height(), picture.format(), picture.hasAlpha());
    const int bytes = picture.format().bytesPerSample();
    for (int plane = 0; plane < 4; ++plane) {
        // Alpha sits at index 3 even for grey, so grey with alpha copies planes 0 and 3 and skips
        // 1 and 2.
        if (plane >= picture.format().colorPlanes() && !(plane == 3 && picture.hasAlpha())) continue;
        for (int y = 0; y < picture.planeHeight(plane); ++y)
            std::memcpy(copy.row(plane, y), picture.row(plane, y),
                        static_cast<std::size_t>(picture.planeWidth(plane)) * bytes);
    }
    return copy;
}

bool SinglePictureSource::Read(Picture& picture) {
    if (done_) return false;
    done_ = true;
    picture = ClonePicture(picture_);
    return true;
}

void PngSink::Write(const Picture& picture) {
    if (wrote_)
        throw Failure(out_.name(), "a PNG holds one picture, but the input has more than one frame (name it .apng "
                                   "for an animated PNG)");
    WritePng(out_, picture, options_, metadata_);
    // Set after the write, so one that throws leaves it false.
    wrote_ = true;
}

}  // namespace amplexa_cli
