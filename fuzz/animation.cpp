// The animations' readers: the loop count of an animated GIF or PNG from the
// first bytes the probe keeps (and from all of them), and the animated WebP
// reader frame by frame. Every frame is a whole canvas of the declared size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <webp/demux.h>

#include "failure.h"
#include "media/animation_file.h"
#include "media/input_probe.h"
#include "media/picture.h"

using namespace amplexa_cli;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Canvases of more than this many pixels, and frames beyond the first few,
// are left out: they would mostly time the decoder.
constexpr std::uint64_t kMostPixels = 1 << 22;
constexpr int kMostFrames = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Require(PlaysOfAnimation(data, std::min(size, kInputHeadBytes)) >= 0);
    Require(PlaysOfAnimation(data, size) >= 0);
    std::vector<unsigned char> bytes(data, data + size);
    if (!IsAnimatedWebp(bytes)) return 0;
    const WebPData whole{data, size};
    WebPDemuxer* demuxer = WebPDemux(&whole);
    if (!demuxer) return 0;
    const std::uint64_t pixels = static_cast<std::uint64_t>(WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_WIDTH)) *
                                 WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_HEIGHT);
    WebPDemuxDelete(demuxer);
    if (pixels > kMostPixels) return 0;
    try {
        WebpAnimationReader reader(std::move(bytes), "fuzz.webp");
        Require(reader.width() >= 1 && reader.height() >= 1 && reader.frameCount() >= 1 && reader.plays() >= 0);
        Picture picture;
        for (int frame = 0; frame < kMostFrames && reader.Read(picture); ++frame) {
            Require(picture.width() == reader.width() && picture.height() == reader.height());
            Require(picture.format().depth == 8 && picture.hasAlpha() == reader.alpha());
            volatile std::uint8_t sink = 0;
            for (int plane = 0; plane < 4; ++plane) {
                if (plane >= picture.format().colorPlanes() && !(plane == 3 && picture.hasAlpha())) continue;
                for (int y = 0; y < picture.height(); ++y) sink = sink + picture.row(plane, y)[picture.width() - 1];
            }
        }
    } catch (const Failure&) {
    }
    return 0;
}
