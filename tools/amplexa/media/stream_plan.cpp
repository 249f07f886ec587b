/*
 * Turns an opened input into plain records, then runs each record but the filtered video's through
 * a chain of tests against the output muxer. DescribeStreams is the step that reads the demuxer's
 * context; PlanCopiedStreams works from the records, asks Decide for the action and adds the index
 * and name. Codec questions go to libavformat and to the conversion helpers. No state is kept
 * between calls. A record's place in the vector has to be the stream's index in the input, since
 * filteredVideo is compared with it and the plan reports it.
 */
#include "media/stream_plan.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstring>

#include "media/audio_conversion.h"
#include "media/subtitle_conversion.h"
#include "media/video_encoding.h"

namespace amplexa_cli {

std::vector<InputStream> DescribeStreams(const AVFormatContext* input) {
    std::vector<InputStream> streams;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* from = input->streams[i];
        InputStream stream;
        stream.type = from->codecpar->codec_type;
        stream.codec = from->codecpar->codec_id;
        // libavformat gives an attached picture the video type too; the disposition flag keeps
        // Decide from dropping it as a second video.
        stream.coverArt = stream.type == AVMEDIA_TYPE_VIDEO && (from->disposition & AV_DISPOSITION_ATTACHED_PIC);
        // With flags 0 the whole key must match, in any letter case. The value is copied into the
        // record, so the record does not depend on the input staying open.
        if (const AVDictionaryEntry* file = av_dict_get(from->metadata, "filename", nullptr, 0))
            stream.fileName = file->value;
        // The MOV demuxer reads the chapters out of their text track and shows
        // the track as a data stream beside them.
        stream.chapterTrack = input->nb_chapters > 0 && stream.type == AVMEDIA_TYPE_DATA &&
                              from->codecpar->codec_tag == MKTAG('t', 'e', 'x', 't') &&
                              std::strstr(input->iformat->name, "mov") != nullptr;
        streams.push_back(stream);
    }
    return streams;
}

namespace {

// Attachments are known by their file names, other streams by type and codec.
std::string StreamName(int index, const InputStream& stream) {
    // Cover art without a file name falls back to type and codec, as in "stream 3 (video mjpeg)".
    // av_get_media_type_string gives null for a type it does not know, hence the "unknown" below.
    const bool attached = stream.type == AVMEDIA_TYPE_ATTACHMENT || stream.coverArt;
    const char* typeName = av_get_media_type_string(stream.type);
    return "stream " + std::to_string(index) + " (" +
           (attached && !stream.fileName.empty()
                ? std::string(stream.coverArt ? "cover art " : "attachment ") + stream.fileName
                : std::string(typeName ? typeName : "unknown") + " " + avcodec_get_name(stream.codec)) +
           ")";
}

// Whether muxer writes codec: as libavformat says, but for the codecs the MOV
// muxer lists and then refuses (they are MP4's alone).
bool ContainerHolds(const AVOutputFormat* muxer, AVCodecID codec) {
    if (std::strcmp(muxer->name, "mov") == 0 && (codec == AV_CODEC_ID_OPUS || codec == AV_CODEC_ID_FLAC)) return false;
    // The answer can also be negative, when the muxer gives no information about the codec. That
    // counts as held here, so such a stream is copied rather than converted or dropped.
    return avformat_query_codec(muxer, codec, FF_COMPLIANCE_NORMAL) != 0;
}

// The audio codec a container that cannot hold the input's gets: its usual
// one (AAC in MP4 and MOV, Opus in WebM; MP3 in AVI, else PCM, which every
// AVI player takes); none when this FFmpeg cannot write it there.
AVCodecID AudioCodecFor(const AVOutputFormat* muxer) {
    std::vector<AVCodecID> wanted;
    if (IsMovFamilyMuxer(muxer)) wanted = {AV_CODEC_ID_AAC};
    else if (IsWebmMuxer(muxer)) wanted = {AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS};
    else if (IsAviMuxer(muxer)) wanted = {AV_CODEC_ID_MP3, AV_CODEC_ID_PCM_S16LE};
    else wanted = {muxer->audio_codec};
    // The first codec with both an encoder and room in the container wins, so the order of each
    // list is the order of preference: WebM gets Vorbis only when Opus fails a test. A muxer
    // without a usual audio codec names AV_CODEC_ID_NONE, which is skipped.
    for (AVCodecID codec : wanted)
        if (codec != AV_CODEC_ID_NONE && AudioEncoderFor(codec) && ContainerHolds(muxer, codec))
            return codec;
    return AV_CODEC_ID_NONE;
}

// The order of the tests matters, as several of them overlap: each one relies on what those before
// it have already taken out.
StreamDecision Decide(const InputStream& stream, const AVOutputFormat* muxer) {
    StreamDecision decision;
    auto drop = [&](const std::string& why) {
        decision.action = StreamAction::Drop;
        decision.why = why;
        return decision;
    };
    const AVMediaType type = stream.type;
    const std::string container = std::string("the ") + muxer->name + " container";
    if (type == AVMEDIA_TYPE_VIDEO && !stream.coverArt)
        return drop("one video stream is filtered (--video-stream chooses which)");
    // Tested before the rule for data streams, which would drop the track as well but give the
    // user a reason, as if something were lost.
    if (stream.chapterTrack) return drop("");
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_ATTACHMENT &&
        !stream.coverArt)
        return drop("data streams are not carried");
    // Settled before the codec is looked at: a cover whose codec the container accepts as video
    // would otherwise be copied as one more video stream.
    if (type == AVMEDIA_TYPE_ATTACHMENT || stream.coverArt) {
        if (!IsMatroskaMuxer(muxer))
            return drop(std::string("attachments") + (stream.coverArt ? " and cover art" : "") +
                        " are carried into Matroska only");
        decision.action = StreamAction::Attach;
        return decision;
    }
    // Copying comes before any conversion. FLAC into MP4 stops here, but into MOV ContainerHolds
    // refuses it, and it goes on to become AAC if an encoder for that is there.
    if (ContainerHolds(muxer, stream.codec)) {
        decision.action = StreamAction::Copy;
        return decision;
    }
    if (type == AVMEDIA_TYPE_AUDIO) {
        const AVCodecID target = AudioCodecFor(muxer);
        if (target == AV_CODEC_ID_NONE) return drop(container + " cannot hold it");
        decision.action = StreamAction::Convert;
        decision.target = target;
        decision.why = std::string("goes in as ") + avcodec_get_name(target) + " audio: " + container +
                       " cannot hold " + avcodec_get_name(stream.codec);
        return decision;
    }
    if (type != AVMEDIA_TYPE_SUBTITLE) return drop(container + " cannot hold it");
    const AVCodecID target = TextSubtitleCodecFor(muxer, stream.codec);
    if (target == AV_CODEC_ID_NONE) {
        // No target can mean two things: the source is not text, or it is text that cannot be
        // decoded or written here. The descriptor's text property tells them apart for the
        // message.
        const AVCodecDescriptor* codecInfo = avcodec_descriptor_get(stream.codec);
        const bool text = codecInfo && (codecInfo->props & AV_CODEC_PROP_TEXT_SUB);
        return drop(container + (text ? " holds no text subtitles amplexa can write"
                                      : " cannot hold these picture subtitles, and they cannot be turned into text"));
    }
    decision.action = StreamAction::Convert;
    decision.target = target;
    // Only a change that loses styling is worth telling: ASS to mov_text gets the sentence, SubRip
    // to mov_text leaves why empty.
    if ((stream.codec == AV_CODEC_ID_ASS || stream.codec == AV_CODEC_ID_SSA) && target != AV_CODEC_ID_ASS)
        decision.why = std::string("goes in as ") + avcodec_get_name(target) +
                       " subtitles without their ASS styling (fonts, colours, positions and effects)";
    return decision;
}

}  // namespace

std::vector<StreamDecision> PlanCopiedStreams(const std::vector<InputStream>& streams, int filteredVideo,
                                              const AVOutputFormat* muxer) {
    std::vector<StreamDecision> plan;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const int index = static_cast<int>(i);
        // The skipped video leaves no entry, so a place in the plan is not a stream index: with
        // video 0 filtered, plan[0].input is 1. Dropped streams do get an entry, which carries the
        // reason.
        if (index == filteredVideo) continue;
        StreamDecision decision = Decide(streams[i], muxer);
        decision.input = index;
        decision.stream = StreamName(index, streams[i]);
        plan.push_back(std::move(decision));
    }
    return plan;
}

}  // namespace amplexa_cli
