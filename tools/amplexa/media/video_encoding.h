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
    // What the user is told when the output holds less of the picture than
    // the source has (HDR in 8 bits, depth or chroma lowered); empty if nothing.
    std::string lowered;
};

// The muxer named (mkv, mp4, mov, avi, or any FFmpeg knows) or guessed from
// the output name; null when neither names a video container.
const AVOutputFormat* VideoMuxerFor(const std::string& path, const std::string& formatName);

// The encoder (codecName, or the container's usual one: H.264 in Matroska,
// MP4, MOV and AVI, 10-bit HEVC there but in AVI for an HDR (PQ or HLG)
// transfer, VP9 in WebM) and the pixel format nearest to source it takes;
// with alpha, one with an alpha plane where the encoder takes any. H.264,
// HEVC and VP9 get 4:2:0, which players take: 8-bit H.264, HEVC and VP9 of
// 8 or 10 bits as the source has (VP9 with alpha where it has alpha).
// pixelFormat names the encoder's format instead (any it takes).
// Throws Failure when the encoder is unknown, not a video encoder, the
// container cannot hold what it makes, or the encoder refuses pixelFormat.
VideoEncoding ChooseVideoEncoding(const AVOutputFormat* muxer, const std::string& codecName,
                                  const PixelFormat& source, const std::string& outputName, bool alpha = false,
                                  const std::string& pixelFormat = "",
                                  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED);

// The muxer families whose defaults and abilities differ from the rest.
bool IsMatroskaMuxer(const AVOutputFormat* muxer);   // not WebM, which holds less
bool IsWebmMuxer(const AVOutputFormat* muxer);
bool IsMovFamilyMuxer(const AVOutputFormat* muxer);  // MP4 and MOV
bool IsAviMuxer(const AVOutputFormat* muxer);        // one tick a frame


// What the encoder is opened for.
struct EncoderSetup {
    VideoEncoding encoding;
    int width = 0, height = 0;
    int inputWidth = 0, inputHeight = 0;  // for the pixel aspect of a reshaped frame
    VideoDescription description;
    std::optional<int> quality;  // CRF where the encoder has one, else its quantiser
    int threads = 0;             // the encoder's own (0: as many as it likes)
};

// The time base of the encoder and the output's video stream for setup: the
// input's, so that every frame keeps its timestamp; one frame period where the
// container counts frames (AVI: its nominal rate, variable rates made constant).
AVRational EncoderTimeBase(const EncoderSetup& setup);

// The encoder set up and opened for setup (the caller frees it). Throws
// Failure naming outputName when the encoder refuses the frames.
AVCodecContext* OpenVideoEncoder(const EncoderSetup& setup, const std::string& outputName);

// Where the output keeps the input's HDR metadata: in the coded stream
// (encoders that write it), in the container (where it has a place for it:
// Matroska's and WebM's colour element, MP4's and MOV's mdcv and clli boxes);
// neither leaves it out.
struct HdrCarriage {
    bool inStream = false;
    bool inContainer = false;
};
HdrCarriage HdrCarriageFor(const VideoEncoding& encoding);

}  // namespace amplexa_cli
