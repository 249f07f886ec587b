// The writer of a video file (FFmpeg's encoder and muxer): the filtered
// pictures encoded into the new video stream, and the input's other streams,
// tags and chapters carried over as their plan says.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "media/libav_io.h"
#include "media/picture.h"
#include "media/stream_relay.h"
#include "media/video_encoding.h"
#include "media/video_reader.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace amplexa_cli {

class AudioConversion;
class OutputFile;
class SubtitleConversion;

struct VideoWriterSetup : EncoderSetup {
    const VideoReader* source = nullptr;  // its container's other streams are copied
    StreamRelay* relay = nullptr;  // timestamps of the frames, when the input has them
};

class VideoWriter {
public:
    // Writes the container header. Throws Failure naming the output.
    VideoWriter(OutputFile& out, const VideoWriterSetup& setup);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    void Write(const Picture& picture);
    // Drains the encoder, writes what the relay still holds and the trailer.
    void Finish();

private:
    void Open();
    void AddVideoStream();
    void CarryOver(std::vector<int>* routes);
    void Release();
    void Send(AVFrame* frame);
    void SendAt(AVFrame* frame, std::int64_t pts);
    void PassOnVideo(bool end);
    void WritePacket(AVPacket* packet);
    void PassOnCopied();
    void ConvertAudio(int to, const AVPacket* packet);  // null: the end
    void SendOnePerTick(AVFrame* frame, std::int64_t pts);

    OutputFile& out_;
    VideoWriterSetup setup_;
    LibavOutput io_;
    AVFormatContext* output_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<AVRational> copiedTimeBases_;  // of the input streams, by output index
    std::vector<std::unique_ptr<SubtitleConversion>> conversions_;  // by output index; null: copied as they are
    std::vector<std::unique_ptr<AudioConversion>> audioConversions_;  // the same for audio
    std::vector<std::string> streamNames_;                          // by output index, as the user is told them
    SwsContext* rearrange_ = nullptr;  // into the encoder's format, when not planar
    AVFrame* arranged_ = nullptr;
    int videoIndex_ = 0;
    long long framesWritten_ = 0;
    // How long each frame sent lasts (to the next one's time; the last as the
    // input says), by its timestamp, for its packet; packets wait here in
    // order until that is known.
    std::map<std::int64_t, std::int64_t> durations_;
    std::deque<AVPacket*> heldVideo_;
    std::int64_t lastSentPts_ = 0;
    bool sentAny_ = false;
    // Of the video packets written, in the encoder's time base.
    struct Span {
        bool any = false;
        std::int64_t firstPts = 0, firstDts = 0, end = 0;  // end: of the frame shown last
    } videoSpan_;
    std::int64_t lastSourcePts_ = 0;  // of the last frame given to Write, in the input's time base
    // One tick a frame (AVI): the frame last sent, repeated into the ticks a
    // variable rate leaves empty, and the frames repeated and dropped.
    AVFrame* previous_ = nullptr;
    std::int64_t lastTick_ = 0;
    long long repeatedFrames_ = 0, droppedFrames_ = 0;
    bool finished_ = false;
};

}  // namespace amplexa_cli
