// The encoder's choice for a video output: the container (muxer), the
// encoder and the pixel format it is given, and how the encoder is set up for
// the frames (time base, colour tags, quality, threads, HDR metadata).
#pragma once

#include <optional>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "media/picture.h"
#include "media/video_description.h"

struct AVCodec;
struct AVCodecContext;
struct AVOutputFormat;

namespace amplexa_cli {

// The container, encoder and pixel format for an output.
struct VideoEncoding {
    const AVOutputFormat* muxer = nullptr;
    const AVCodec* encoder = nullptr;
    AVPixelFormat avFormat = AV_PIX_FMT_NONE;  // of the frames the encoder takes
    PixelFormat format;                        // of the pictures the writer takes
    bool alpha = false;                        // the frames carry the pictures' alpha
    // The planar form the pictures are copied into when avFormat is not one
    // (semi-planar, packed): rearranged into avFormat sample for sample.
    AVPixelFormat planarFormat = AV_PIX_FMT_NONE;
};

// The muxer named (mkv, mp4, mov, avi, or any FFmpeg knows) or guessed from
// the output name; null when neither names a video container.
const AVOutputFormat* VideoMuxerFor(const std::string& path, const std::string& formatName);

// The encoder (codecName, or the container's usual one: FFV1 in Matroska,
// H.264 in MP4, MOV and AVI) and the pixel format nearest to source it takes;
// with alpha, one with an alpha plane where the encoder takes any. H.264 in
// MP4, MOV and AVI gets 8-bit 4:2:0, which every player takes. pixelFormat
// names the encoder's format instead (any it takes).
// Throws Failure when the encoder is unknown, not a video encoder, the
// container cannot hold what it makes, or the encoder refuses pixelFormat.
VideoEncoding ChooseVideoEncoding(const AVOutputFormat* muxer, const std::string& codecName,
                                  const PixelFormat& source, const std::string& outputName, bool alpha = false,
                                  const std::string& pixelFormat = "");

// The muxer families whose defaults and abilities differ from the rest.
bool IsMatroskaMuxer(const AVOutputFormat* muxer);
bool IsMovFamilyMuxer(const AVOutputFormat* muxer);  // MP4 and MOV

// What the encoder is opened for.
struct EncoderSetup {
    VideoEncoding encoding;
    int width = 0, height = 0;
    int inputWidth = 0, inputHeight = 0;  // for the pixel aspect of a reshaped frame
    VideoDescription description;
    std::optional<int> quality;  // CRF where the encoder has one, else its quantiser
    int threads = 0;             // the encoder's own (0: as many as it likes)
};

// The encoder set up and opened for setup (the caller frees it). Throws
// Failure naming outputName when the encoder refuses the frames.
AVCodecContext* OpenVideoEncoder(const EncoderSetup& setup, const std::string& outputName);

// Where the output keeps the input's HDR metadata: in the coded stream
// (encoders that write it), in the container (where it has a place for it);
// neither leaves it out.
struct HdrCarriage {
    bool inStream = false;
    bool inContainer = false;
};
HdrCarriage HdrCarriageFor(const VideoEncoding& encoding);

}  // namespace amplexa_cli
