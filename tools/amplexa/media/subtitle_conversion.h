// Text subtitles turned from one codec into another (SubRip, ASS, mov_text,
// WebVTT) through libavcodec's decoders and encoders, for containers that
// hold text subtitles only in a codec of their own.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVCodecParameters;
struct AVPacket;
struct AVOutputFormat;

namespace amplexa_cli {

// The text codec a muxer holds that subtitles of the codec from can be turned
// into (SubRip first, then mov_text, ASS, WebVTT); AV_CODEC_ID_NONE when from
// is not text, or no such codec can be written into the muxer.
AVCodecID TextSubtitleCodecFor(const AVOutputFormat* muxer, AVCodecID from);

class SubtitleConversion {
public:
    // Opens the decoder for from and the encoder for to; width and height are
    // the video's, for encoders that size their text by it; what names the
    // stream in warnings. Throws Failure.
    SubtitleConversion(const std::string& what, const AVCodecParameters* from, AVRational timeBase, AVCodecID to,
                       int width, int height);
    ~SubtitleConversion();
    SubtitleConversion(const SubtitleConversion&) = delete;
    SubtitleConversion& operator=(const SubtitleConversion&) = delete;

    // The output stream's codec parameters.
    void FillParameters(AVCodecParameters* to) const;
    // The packet's subtitle in the new codec, in place (timing kept); false
    // when it holds nothing to show, and is to be left out. A cue longer than
    // the new codec holds is cut, and one that ends before it starts is left
    // out, each with one warning for the stream.
    bool Convert(AVPacket* packet);

private:
    std::string what_;
    bool cutWarned_ = false;
    bool badTimeWarned_ = false;
    AVCodecContext* decoder_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
};

}  // namespace amplexa_cli
