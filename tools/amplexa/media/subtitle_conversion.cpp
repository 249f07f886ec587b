/*
 * Decodes a text subtitle packet into an ASS event and encodes that event in another codec, so a
 * container that refuses the first codec can hold the second. TextSubtitleCodecFor picks the
 * target; the constructor then opens both codecs, FillParameters describes the result to the
 * muxer, and Convert swaps packets one at a time. The decoder has to be opened before the encoder,
 * whose context takes a copy of the decoder's ASS header.
 */
#include "media/subtitle_conversion.h"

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

namespace amplexa_cli {

AVCodecID TextSubtitleCodecFor(const AVOutputFormat* muxer, AVCodecID from) {
    const AVCodecDescriptor* source = avcodec_descriptor_get(from);
    if (!source || !(source->props & AV_CODEC_PROP_TEXT_SUB) || !avcodec_find_decoder(from)) return AV_CODEC_ID_NONE;
    // The order is the preference. A candidate needs a plain yes (1) from the muxer and an encoder
    // in this build; an answer of 0 or a negative "unknown" moves on to the next, so MP4, which
    // refuses SubRip, gets mov_text.
    for (AVCodecID to : {AV_CODEC_ID_SUBRIP, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS, AV_CODEC_ID_WEBVTT})
        if (avformat_query_codec(muxer, to, FF_COMPLIANCE_NORMAL) == 1 && avcodec_find_encoder(to)) return to;
    return AV_CODEC_ID_NONE;
}

SubtitleConversion::SubtitleConversion(const AVCodecParameters* from, AVRational timeBase, AVCodecID to, int width,
                                       int height) {
    const std::string names = std::string(avcodec_get_name(from->codec_id)) + " to " + avcodec_get_name(to);
    try {
        const AVCodec* decoder = avcodec_find_decoder(from->codec_id);
        const AVCodec* encoder = avcodec_find_encoder(to);
        if (!decoder || !encoder) throw Failure("", "no codec turns subtitles from " + names);
        decoder_ = avcodec_alloc_context3(decoder);
        encoder_ = avcodec_alloc_context3(encoder);
        if (!decoder_ || !encoder_) throw std::bad_alloc();
        if (avcodec_parameters_to_context(decoder_, from) < 0) throw std::bad_alloc();
        decoder_->pkt_timebase = timeBase;
        int status = avcodec_open2(decoder_, decoder, nullptr);
        if (status < 0) throw Failure("", "subtitles cannot be decoded: " + AvErrorText(status));
        // The decoders give ASS events under an ASS header; the encoder takes both.
        if (decoder_->subtitle_header_size > 0) {
            // One zeroed byte beyond the header ends the text with a NUL. The encoder context owns
            // the copy and frees it with itself.
            encoder_->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(decoder_->subtitle_header_size + 1));
            if (!encoder_->subtitle_header) throw std::bad_alloc();
            std::memcpy(encoder_->subtitle_header, decoder_->subtitle_header, decoder_->subtitle_header_size);
            encoder_->subtitle_header_size = decoder_->subtitle_header_size;
        }
        encoder_->time_base = AVRational{1, 1000};
        encoder_->width = width;
        encoder_->height = height;
        status = avcodec_open2(encoder_, encoder, nullptr);
        if (status < 0) throw Failure("", "subtitles cannot be encoded as " + std::string(encoder->name) + ": " +
                                              AvErrorText(status));
    } catch (...) {
        // The destructor does not run when a constructor throws, so both contexts are freed here;
        // a null one is accepted.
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

bool SubtitleConversion::Convert(AVPacket* packet) {
    AVSubtitle subtitle{};
    int got = 0;
    const int used = avcodec_decode_subtitle2(decoder_, &subtitle, &got, packet);
    struct Free {
        AVSubtitle* s;
        ~Free() { avsubtitle_free(s); }
    } release{&subtitle};
    // A packet that fails to decode is dropped like an empty one. The guard above frees the event
    // on this and each later return.
    if (used < 0 || !got || subtitle.num_rects == 0) return false;
    // The packet keeps its own start and duration; the event is shown from it on.
    subtitle.end_display_time -= subtitle.start_display_time;
    // The encoder call refuses an event that does not start at 0: one shown from 500 to 2500 ms
    // becomes 0 to 2000.
    subtitle.start_display_time = 0;
    std::vector<std::uint8_t> encoded(1 << 16);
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
    // The old payload is released first, because av_packet_move_ref overwrites its target without
    // freeing it.
    av_packet_unref(packet);
    av_packet_move_ref(packet, converted);
    av_packet_free(&converted);
    return true;
}

}  // namespace amplexa_cli
