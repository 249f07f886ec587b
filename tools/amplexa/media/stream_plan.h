// What becomes of the input's streams beside the filtered video: copied
// packet for packet, converted (text subtitles and audio into a codec the
// container holds), attached (attachments and cover art, as Matroska keeps them) or
// dropped, each with the reason the user is told. Decided from a plain
// description of the streams and the output's muxer alone, before anything
// is written.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

struct AVFormatContext;
struct AVOutputFormat;

namespace amplexa_cli {

// One stream of the input, as the plan needs to know it.
struct InputStream {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    bool coverArt = false;  // a video stream that is an attached picture
    std::string fileName;   // an attachment's or cover art's ("filename" tag); empty when none
    // The text track an MP4 or MOV keeps its chapters in (the chapters
    // themselves go across as chapters).
    bool chapterTrack = false;
};

// The streams of an open input, in its order.
std::vector<InputStream> DescribeStreams(const AVFormatContext* input);

enum class StreamAction {
    Copy,     // packets go across as they are
    Convert,  // decoded and encoded into target (text subtitles, audio)
    Attach,   // one attachment; no packets
    Drop,
};

struct StreamDecision {
    int input = 0;           // the stream's index in the input
    StreamAction action = StreamAction::Drop;
    AVCodecID target = AV_CODEC_ID_NONE;  // Convert: the codec it becomes
    std::string stream;      // how the user is told which one: "stream 2 (audio flac)"
    // Drop: why ("data streams are not carried"), empty when nothing is lost
    // (an MP4's chapter track, its chapters kept); Convert: what the user is
    // told of it, empty when nothing ("goes in as subrip subtitles without
    // their ASS styling ...", "goes in as aac audio: ...").
    std::string why;
};

// What becomes of every stream of the input but filteredVideo, in the input's
// order, written by muxer. The streams kept become the output's streams in
// this order, after the video.
std::vector<StreamDecision> PlanCopiedStreams(const std::vector<InputStream>& streams, int filteredVideo,
                                              const AVOutputFormat* muxer);

}  // namespace amplexa_cli
