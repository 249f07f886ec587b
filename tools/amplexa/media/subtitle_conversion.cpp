/*
 * Converts a text subtitle stream by decoding each packet into ASS events and encoding those in
 * the target codec. TextSubtitleCodecFor finds a target, the constructor opens the decoder and
 * encoder, FillParameters describes the result for the output stream, and Convert then rewrites
 * packets one at a time. Both contexts and the warning flags last as long as the object, so each
 * stream needs an object of its own.
 */
#include "media/subtitle_conversion.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "failure.h"
#include "media/av_formats.h"
#include "media/notices.h"

namespace amplexa_cli {

AVCodecID TextSubtitleCodecFor(const AVOutputFormat* muxer, AVCodecID from) {
    const AVCodecDescriptor* source = avcodec_descriptor_get(from);
    if (!source || !(source->props & AV_CODEC_PROP_TEXT_SUB) || !avcodec_find_decoder(from)) return AV_CODEC_ID_NONE;
    // The answer must be exactly 1: a negative one, meaning the muxer does not say, is not enough
    // to choose a codec by. MP4 refuses SubRip, so it gets mov_text when that encoder is there.
    for (AVCodecID to : {AV_CODEC_ID_SUBRIP, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS, AV_CODEC_ID_WEBVTT})
        if (avformat_query_codec(muxer, to, FF_COMPLIANCE_NORMAL) == 1 && avcodec_find_encoder(to)) return to;
    return AV_CODEC_ID_NONE;
}

SubtitleConversion::SubtitleConversion(const std::string& what, const AVCodecParameters* from, AVRational timeBase,
                                       AVCodecID to, int width, int height)
    : what_(what) {
    const std::string names = std::string(avcodec_get_name(from->codec_id)) + " to " + avcodec_get_name(to);
    // The destructor does not run for an object whose constructor throws, so the contexts are
    // freed in the handler below. avcodec_free_context accepts a null one.
    try {
        const AVCodec* decoder = avcodec_find_decoder(from->codec_id);
        const AVCodec* encoder = avcodec_find_encoder(to);
        if (!decoder || !encoder) throw Failure("", "no codec turns subtitles from " + names);
        decoder_ = avcodec_alloc_context3(decoder);
        encoder_ = avcodec_alloc_context3(encoder);
        if (!decoder_ || !encoder_) throw std::bad_alloc();
        if (avcodec_parameters_to_context(decoder_, from) < 0) throw std::bad_alloc();
        // Gives the packets' times their unit, for the decoder and for the times quoted in
        // Convert's warnings.
        decoder_->pkt_timebase = timeBase;
        int status = avcodec_open2(decoder_, decoder, nullptr);
        if (status < 0) throw Failure("", "subtitles cannot be decoded: " + AvErrorText(status));
        // The decoders give ASS events under an ASS header; the encoder takes both.
        if (decoder_->subtitle_header_size > 0) {
            // The extra zeroed byte ends the header as a string and is not counted in its size. It
            // comes from libavutil's allocator because avcodec_free_context frees it, and it must
            // be in place before the encoder opens, which reads it then.
            encoder_->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(decoder_->subtitle_header_size + 1));
            if (!encoder_->subtitle_header) throw std::bad_alloc();
            std::memcpy(encoder_->subtitle_header, decoder_->subtitle_header, decoder_->subtitle_header_size);
            encoder_->subtitle_header_size = decoder_->subtitle_header_size;
        }
        // Milliseconds, the unit of AVSubtitle's display times.
        encoder_->time_base = AVRational{1, 1000};
        encoder_->width = width;
        encoder_->height = height;
        status = avcodec_open2(encoder_, encoder, nullptr);
        if (status < 0) throw Failure("", "subtitles cannot be encoded as " + std::string(encoder->name) + ": " +
                                              AvErrorText(status));
    } catch (...) {
        avcodec_free_context(&decoder_);
        avcodec_free_context(&encoder_);
        throw;
    }
}

SubtitleConversion::~SubtitleConversion() {
    avcodec_free_context(&decoder_);
    avcodec_free_context(&encoder_);
}

void SubtitleConversion::FillParameters(AVCodecParameters* to) const {
    if (avcodec_parameters_from_context(to, encoder_) < 0) throw std::bad_alloc();
}

namespace {

// mov_text stores a cue's text behind a 16-bit length; a little is kept back
// for the style records that follow it.
constexpr int kLargestMovTextCue = 65535 - 4096;

// A pts of 90000 in a time base of 1/1000 gives "90.00 s".
std::string SecondsText(std::int64_t pts, AVRational timeBase) {
    if (pts == AV_NOPTS_VALUE) return "an unknown time";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f s", static_cast<double>(pts) * av_q2d(timeBase));
    return text;
}

// The length of text cut to at most limit bytes, not inside a UTF-8 sequence.
int CutAtCharacter(const std::uint8_t* text, int size, int limit) {
    if (size <= limit) return size;
    // text[end] is the first byte left out; while it is a continuation byte, the cut would split a
    // character. With limit 5 and a two-byte character at 4 and 5, end steps back to 4 and the
    // whole character goes. Since size is above limit here, the first read is inside the text.
    int end = limit;
    while (end > 0 && (text[end] & 0xC0) == 0x80) --end;
    return end;
}

}  // namespace

// On false the packet stays with the caller, perhaps already shortened.
bool SubtitleConversion::Convert(AVPacket* packet) {
    // A cue longer than the output codec holds is cut before it is decoded,
    // so the time it takes stays linear in what is kept.
    const bool textPacket = packet->data && decoder_->codec_id != AV_CODEC_ID_MOV_TEXT;
    // The limit is 61439 bytes, so a SubRip cue of 70000 keeps that many, or up to three fewer to
    // end on a whole UTF-8 character. A mov_text source is not cut, because its packet starts with
    // a length that would no longer match.
    if (textPacket && encoder_->codec_id == AV_CODEC_ID_MOV_TEXT && packet->size > kLargestMovTextCue) {
        const int kept = CutAtCharacter(packet->data, packet->size, kLargestMovTextCue);
        if (!cutWarned_)
            WarnUser(what_ + ": a cue of " + std::to_string(packet->size) + " bytes at " +
                     SecondsText(packet->pts, decoder_->pkt_timebase) + " is cut to its first " +
                     std::to_string(kept) + " bytes: mov_text holds at most 64 KiB a cue");
        cutWarned_ = true;
        av_shrink_packet(packet, kept);
    }
    // Zero passes, as libavformat uses it for a duration it does not know.
    if (packet->duration < 0) {
        // A cue that ends before it starts shows nothing, and MP4 cannot store it.
        if (!badTimeWarned_)
            WarnUser(what_ + ": a cue at " + SecondsText(packet->pts, decoder_->pkt_timebase) +
                     " ends before it starts and is left out");
        badTimeWarned_ = true;
        return false;
    }
    AVSubtitle subtitle{};
    int got = 0;
    const int used = avcodec_decode_subtitle2(decoder_, &subtitle, &got, packet);
    // Frees the decoded rectangles on every way out below, the throws included.
    struct Free {
        AVSubtitle* s;
        ~Free() { avsubtitle_free(s); }
    } release{&subtitle};
    if (used < 0 || !got || subtitle.num_rects == 0) return false;
    // The packet keeps its own start and duration; the event is shown from it on.
    subtitle.end_display_time -= subtitle.start_display_time;
    subtitle.start_display_time = 0;
    // Room for text that grows when rewritten: a packet of 100 bytes gets 400 + 65536. If encoding
    // fails, the cue is left out.
    std::vector<std::uint8_t> encoded(static_cast<std::size_t>(packet->size) * 4 + (1 << 16));
    const int bytes = avcodec_encode_subtitle(encoder_, encoded.data(), static_cast<int>(encoded.size()), &subtitle);
    if (bytes <= 0) return false;
    AVPacket* converted = av_packet_alloc();
    if (!converted || av_new_packet(converted, bytes) < 0) {
        av_packet_free(&converted);
        throw std::bad_alloc();
    }
    std::memcpy(converted->data, encoded.data(), static_cast<std::size_t>(bytes));
    if (av_packet_copy_props(converted, packet) < 0) {
        av_packet_free(&converted);
        throw std::bad_alloc();
    }
    converted->stream_index = packet->stream_index;
    converted->duration = packet->duration;
    // The new packet is complete by now, since unref wipes the old one's data and timing. It has
    // to come first, because av_packet_move_ref overwrites its target without freeing what that
    // held.
    av_packet_unref(packet);
    av_packet_move_ref(packet, converted);
    av_packet_free(&converted);
    return true;
}

}  // namespace amplexa_cli
