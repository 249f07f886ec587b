// Audio turned from one codec into another through libavcodec's decoders and
// encoders and libswresample, for containers that cannot hold the input's
// codec: AAC into MP4 and MOV, Opus into WebM, MP3 (or PCM) into AVI.
#pragma once

#include <cstdint>
#include <functional>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
}

struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace amplexa_cli {

// The encoder amplexa writes audio of codec with (libopus before FFmpeg's own
// experimental Opus); null when this FFmpeg has none.
const AVCodec* AudioEncoderFor(AVCodecID codec);

class AudioConversion {
public:
    // Opens the decoder for from (packets in timeBase) and the encoder for to,
    // at a rate, channel layout and sample format the encoder takes, as near
    // to the input's as it allows. globalHeader: the muxer wants the codec's
    // header apart (AVFMT_GLOBALHEADER). Throws Failure.
    AudioConversion(const AVCodecParameters* from, AVRational timeBase, AVCodecID to, bool globalHeader);
    ~AudioConversion();
    AudioConversion(const AudioConversion&) = delete;
    AudioConversion& operator=(const AudioConversion&) = delete;

    // The output stream's codec parameters, and the time base of the packets
    // Convert gives.
    void FillParameters(AVCodecParameters* to) const;
    AVRational timeBase() const;
    int channels() const;  // the encoder's (fewer than the input's where it takes no more)

    // Decodes packet (null at the end, which drains everything held) and
    // hands every packet encoded meanwhile to write, which must not keep it.
    // Packets the decoder refuses (damage) are passed over.
    void Convert(const AVPacket* packet, const std::function<void(AVPacket*)>& write);

private:
    void Resample(AVFrame* decoded);  // null: what the resampler still holds
    void Encode(bool end, const std::function<void(AVPacket*)>& write);
    void Release();

    AVCodecContext* decoder_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVFrame* resampled_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVRational inputTimeBase_{1, 1};
    // The timestamp (in the encoder's 1/rate) of the first sample the fifo holds.
    std::int64_t fifoPts_ = INT64_MIN;
    bool ended_ = false;
};

}  // namespace amplexa_cli
