/*
 * Turns packets of one audio codec into packets of another: decode, resample to what the encoder
 * takes, collect in a FIFO, cut into encoder-sized frames, encode. The constructor opens both
 * codecs and picks the nearest rate, layout and sample format the encoder lists. Convert is then
 * called for the packets in order and once with null, which drains the stages one after the other.
 * The FIFO separates the decoder's frame sizes from the encoder's, and fifoPts_ counts the samples
 * taken from it, so output times come from the sample count after the first frame.
 */
#include "media/audio_conversion.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "failure.h"
#include "media/av_formats.h"

namespace amplexa_cli {

// Tries the external library for Opus and MP3 first and otherwise takes FFmpeg's default encoder.
// Null stands both for no encoder and for one marked experimental, so callers have to check.
const AVCodec* AudioEncoderFor(AVCodecID codec) {
    // FFmpeg's own Opus encoder is experimental and takes 48 kHz stereo only.
    if (codec == AV_CODEC_ID_OPUS)
        if (const AVCodec* encoder = avcodec_find_encoder_by_name("libopus")) return encoder;
    if (codec == AV_CODEC_ID_MP3)
        if (const AVCodec* encoder = avcodec_find_encoder_by_name("libmp3lame")) return encoder;
    const AVCodec* encoder = avcodec_find_encoder(codec);
    return encoder && !(encoder->capabilities & AV_CODEC_CAP_EXPERIMENTAL) ? encoder : nullptr;
}

namespace {

// The rate the encoder takes nearest above the input's (down only when it
// takes nothing as high).
int RateFor(const AVCodec* encoder, int input) {
    // Without a list the encoder states no limits, so the input's rate is kept.
    if (!encoder->supported_samplerates) return input;
    int above = 0, highest = 0;
    for (const int* r = encoder->supported_samplerates; *r; ++r) {
        if (*r == input) return input;
        // With a list of 48000, 24000 and 16000, an input of 44100 gets 48000, the lowest above
        // it, and 96000 gets 48000 as the highest there is.
        if (*r > input && (above == 0 || *r < above)) above = *r;
        highest = std::max(highest, *r);
    }
    return above ? above : highest;
}

// The input's layout where the encoder takes it, else one the encoder takes
// of as many channels, else stereo (mono for mono).
void LayoutFor(const AVCodec* encoder, const AVChannelLayout& input, AVChannelLayout* chosen) {
    AVChannelLayout own{};
    // A layout that gives just a channel count is replaced by the usual one for that count,
    // because it could not match an entry of the encoder's list.
    if (input.order == AV_CHANNEL_ORDER_UNSPEC || input.nb_channels <= 0)
        av_channel_layout_default(&own, std::max(1, input.nb_channels));
    else
        av_channel_layout_copy(&own, &input);
    // Where own is chosen it is handed over by plain assignment, along with any memory it holds,
    // so it is not released on those paths; the others release it below.
    if (!encoder->ch_layouts) {
        *chosen = own;
        return;
    }
    const AVChannelLayout* sameCount = nullptr;
    for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l) {
        if (av_channel_layout_compare(l, &own) == 0) {
            *chosen = own;
            return;
        }
        // Remembers the first entry with the right count but keeps looking, since an exact match
        // may come later.
        if (!sameCount && l->nb_channels == own.nb_channels) sameCount = l;
    }
    av_channel_layout_uninit(&own);
    if (sameCount) {
        av_channel_layout_copy(chosen, sameCount);
        return;
    }
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO, mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(chosen, input.nb_channels == 1 ? &mono : &stereo);
}

// The input's sample format where the encoder takes it, else one of the same
// kind (float or integer), else the encoder's first.
AVSampleFormat SampleFormatFor(const AVCodec* encoder, AVSampleFormat input) {
    if (!encoder->sample_fmts) return input;
    const bool floating = input == AV_SAMPLE_FMT_FLT || input == AV_SAMPLE_FMT_FLTP || input == AV_SAMPLE_FMT_DBL ||
                          input == AV_SAMPLE_FMT_DBLP;
    AVSampleFormat sameKind = AV_SAMPLE_FMT_NONE;
    for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == input) return input;
        // The packed form stands for both arrangements, so planar float counts as float too.
        const AVSampleFormat packed = av_get_packed_sample_fmt(*f);
        const bool fFloat = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
        if (sameKind == AV_SAMPLE_FMT_NONE && fFloat == floating) sameKind = *f;
    }
    // 16-bit input for an encoder that lists just planar float finds nothing of its kind and gets
    // planar float, the first entry.
    return sameKind != AV_SAMPLE_FMT_NONE ? sameKind : encoder->sample_fmts[0];
}

// Bit rates that keep music transparent for each codec (per channel).
std::int64_t BitRateFor(AVCodecID codec, int channels) {
    // The caps take effect with many channels: Opus with 8 would come to 512000 and is held at
    // 510000, while stereo AAC gets 128000. Codecs not named here get 0, no target rate.
    switch (codec) {
    case AV_CODEC_ID_AAC: return std::min<std::int64_t>(64000LL * channels, 512000);
    case AV_CODEC_ID_OPUS: return std::min<std::int64_t>(64000LL * channels, 510000);
    case AV_CODEC_ID_MP3: return channels == 1 ? 128000 : 256000;
    case AV_CODEC_ID_VORBIS: return 80000LL * channels;
    default: return 0;
    }
}

}  // namespace

AudioConversion::AudioConversion(const AVCodecParameters* from, AVRational timeBase, AVCodecID to, bool globalHeader)
    : inputTimeBase_(timeBase) {
    // A throwing constructor gets no destructor call, so the catch block releases what had been
    // allocated.
    try {
        const AVCodec* decoding = avcodec_find_decoder(from->codec_id);
        if (!decoding) throw Failure("", std::string("this FFmpeg has no ") + avcodec_get_name(from->codec_id) + " decoder");
        const AVCodec* encoding = AudioEncoderFor(to);
        if (!encoding) throw Failure("", std::string("this FFmpeg has no ") + avcodec_get_name(to) + " encoder");
        decoder_ = avcodec_alloc_context3(decoding);
        encoder_ = avcodec_alloc_context3(encoding);
        packet_ = av_packet_alloc();
        decoded_ = av_frame_alloc();
        resampled_ = av_frame_alloc();
        frame_ = av_frame_alloc();
        if (!decoder_ || !encoder_ || !packet_ || !decoded_ || !resampled_ || !frame_) throw std::bad_alloc();
        if (avcodec_parameters_to_context(decoder_, from) < 0) throw std::bad_alloc();
        decoder_->pkt_timebase = timeBase;
        int status = avcodec_open2(decoder_, decoding, nullptr);
        if (status < 0)
            throw Failure("", std::string("the ") + decoding->name + " decoder cannot be opened: " + AvErrorText(status));
        if (decoder_->sample_rate <= 0) throw Failure("", "its sample rate is not known");

        // The order matters: the time base is made from the rate and the bit rate from the
        // layout's channel count, and all of them must be set before the encoder is opened.
        encoder_->sample_rate = RateFor(encoding, decoder_->sample_rate);
        LayoutFor(encoding, decoder_->ch_layout, &encoder_->ch_layout);
        encoder_->sample_fmt = SampleFormatFor(encoding, decoder_->sample_fmt);
        // One tick is one sample, which lets Encode advance the timestamps by adding sample
        // counts.
        encoder_->time_base = AVRational{1, encoder_->sample_rate};
        encoder_->bit_rate = BitRateFor(to, encoder_->ch_layout.nb_channels);
        // Containers that keep codec headers in their own header need them in the encoder's
        // extradata, not repeated in the stream.
        if (globalHeader) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        status = avcodec_open2(encoder_, encoding, nullptr);
        if (status < 0)
            throw Failure("", std::string("the ") + encoding->name + " encoder refuses " +
                                  std::to_string(encoder_->ch_layout.nb_channels) + " channels at " +
                                  std::to_string(encoder_->sample_rate) + " Hz: " + AvErrorText(status));
        // Made after the encoder is open, in its format. 4096 samples is just the starting size;
        // the FIFO grows as it is written.
        fifo_ = av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, 4096);
        if (!fifo_) throw std::bad_alloc();
    } catch (...) {
        Release();
        throw;
    }
}

AudioConversion::~AudioConversion() { Release(); }

// Runs from the destructor and from a failed constructor, so any member may be null.
void AudioConversion::Release() {
    swr_free(&resampler_);
    if (fifo_) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    av_frame_free(&decoded_);
    av_frame_free(&resampled_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avcodec_free_context(&encoder_);
}

void AudioConversion::FillParameters(AVCodecParameters* to) const { avcodec_parameters_from_context(to, encoder_); }

AVRational AudioConversion::timeBase() const { return encoder_->time_base; }

int AudioConversion::channels() const { return encoder_->ch_layout.nb_channels; }

// Converts one decoded frame to the encoder's format and appends it to the FIFO. Null instead of a
// frame fetches the samples the resampler still holds back.
void AudioConversion::Resample(AVFrame* decoded) {
    if (decoded && !resampler_) {
        // Set up from the first frame, which tells the decoder's real layout.
        if (swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
                                &decoded->ch_layout, static_cast<AVSampleFormat>(decoded->format),
                                decoded->sample_rate, 0, nullptr) < 0 ||
            swr_init(resampler_) < 0)
            throw Failure("", "its samples cannot be converted for the encoder");
    }
    // With no frame ever decoded there is no resampler, and so nothing to drain.
    if (!resampler_) return;
    const int in = decoded ? decoded->nb_samples : 0;
    // An upper bound that includes samples held from before: 1024 samples from 44100 to 48000 Hz
    // need room for at least 1115. Fewer may come out, so just the number returned goes into the
    // FIFO.
    const int room = swr_get_out_samples(resampler_, in);
    if (room <= 0) return;
    av_frame_unref(resampled_);
    resampled_->format = encoder_->sample_fmt;
    resampled_->nb_samples = room;
    if (av_channel_layout_copy(&resampled_->ch_layout, &encoder_->ch_layout) < 0 ||
        av_frame_get_buffer(resampled_, 0) < 0)
        throw std::bad_alloc();
    const int got = swr_convert(resampler_, resampled_->extended_data, room,
                                decoded ? const_cast<const std::uint8_t**>(decoded->extended_data) : nullptr, in);
    if (got < 0) throw Failure("", "its samples cannot be converted for the encoder");
    if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(resampled_->extended_data), got) < got)
        throw std::bad_alloc();
}

// Sends what the FIFO holds in frames of the encoder's size. With a size of 1024 and 2500 samples
// held, two frames go out and 452 wait for the next call; at the end they go out as a short frame.
void AudioConversion::Encode(bool end, const std::function<void(AVPacket*)>& write) {
    const bool anySize = encoder_->frame_size <= 0 || (encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    auto receive = [&] {
        for (;;) {
            const int status = avcodec_receive_packet(encoder_, packet_);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) throw Failure("", std::string("the ") + encoder_->codec->name + " encoder failed: " +
                                                  AvErrorText(status));
            // The packet's times are in the encoder's time base, and it is released right after,
            // so the callback has to take what it needs before returning.
            write(packet_);
            av_packet_unref(packet_);
        }
    };
    for (;;) {
        const int held = av_audio_fifo_size(fifo_);
        const int size = anySize ? std::min(held, 4096) : encoder_->frame_size;
        // The last frame may be short; the encoder pads it.
        const int take = std::min(held, size);
        // An encoder that takes any size never waits here, as its size is at most what is held; it
        // stops when the FIFO is empty.
        if (take <= 0 || (held < size && !end)) break;
        // A new buffer for every frame, because the encoder may still refer to the one sent
        // before.
        av_frame_unref(frame_);
        frame_->format = encoder_->sample_fmt;
        frame_->sample_rate = encoder_->sample_rate;
        frame_->nb_samples = take;
        if (av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout) < 0 || av_frame_get_buffer(frame_, 0) < 0)
            throw std::bad_alloc();
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->extended_data), take) < take) throw std::bad_alloc();
        frame_->pts = fifoPts_;
        fifoPts_ += take;
        const int status = avcodec_send_frame(encoder_, frame_);
        if (status < 0)
            throw Failure("", std::string("the ") + encoder_->codec->name + " encoder failed: " + AvErrorText(status));
        receive();
    }
    if (end) {
        // A null frame starts the draining, after which receive runs until the encoder reports its
        // end.
        avcodec_send_frame(encoder_, nullptr);
        receive();
    }
}

// Feeds one packet through all the stages; null means the end of the input. Once the end has been
// handled, further calls do nothing.
void AudioConversion::Convert(const AVPacket* packet, const std::function<void(AVPacket*)>& write) {
    if (ended_) return;
    // Damaged packets are passed over: the audio goes on after them.
    if (avcodec_send_packet(decoder_, packet) < 0 && packet) return;
    // One packet may give no frame or several. A null packet comes here even if the decoder
    // refused it, so the stages after it are still drained.
    for (;;) {
        const int status = avcodec_receive_frame(decoder_, decoded_);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
        if (status < 0) break;
        // INT64_MIN marks that no start time is set yet. A first timestamp of 90000 in a time base
        // of 1/90000 becomes 48000 for an encoder at 48000 Hz.
        if (fifoPts_ == INT64_MIN) {
            // The audio starts where the input's does; from there on every
            // sample follows the one before.
            const std::int64_t start = decoded_->best_effort_timestamp;
            fifoPts_ = start == AV_NOPTS_VALUE ? 0 : av_rescale_q(start, inputTimeBase_, encoder_->time_base);
        }
        Resample(decoded_);
        av_frame_unref(decoded_);
        Encode(false, write);
    }
    if (!packet) {
        if (fifoPts_ == INT64_MIN) fifoPts_ = 0;
        // The resampler has to be emptied into the FIFO before the encoder is ended, or the last
        // samples would be lost.
        Resample(nullptr);
        Encode(true, write);
        ended_ = true;
    }
}

}  // namespace amplexa_cli
