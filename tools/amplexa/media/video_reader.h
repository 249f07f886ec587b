// The reader of a video file (FFmpeg's demuxer and decoder): one video
// stream decoded into pictures, the frames lost to damage counted, and the
// packets of the other streams handed to a StreamRelay for the writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "media/libav_io.h"
#include "media/picture.h"
#include "media/stream_relay.h"
#include "media/video_description.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace amplexa_cli {

// The first frame a decoder was refused a buffer for, being larger than the
// largest frame; told by the decoder's threads.
struct RefusedFrame {
    std::mutex mutex;
    bool seen = false;
    int width = 0, height = 0;
    std::int64_t pts = 0;
    bool timed = false;  // pts is known
};

class VideoReader {
public:
    // Reads the file (owned by the caller; it need not be seekable) from its
    // start and decodes the first frame of the chosen video stream (counting
    // video streams from 0) on up to threads threads (0: as many as the
    // decoder finds useful). Throws Failure naming name.
    VideoReader(std::FILE* file, const std::string& name, int videoStream, int threads);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // The upright size, as displayed.
    int width() const { return orientation_ >= 5 ? height_ : width_; }
    int height() const { return orientation_ >= 5 ? width_ : height_; }
    // The orientation (1 to 8, as EXIF numbers them) the video's display
    // matrix asks for; the pictures Read gives are as coded, and
    // RunPlan::orientation turns them upright.
    int orientation() const { return orientation_; }
    const PixelFormat& format() const { return format_; }
    const VideoDescription& description() const { return description_; }
    long long FrameCountHint() const { return frameCount_; }
    const std::string& codecName() const { return codecName_; }
    AVFormatContext* container() const { return input_; }
    int videoStreamIndex() const { return streamIndex_; }
    // The pictures carry the video's alpha (plane 3).
    bool alpha() const { return alpha_; }
    // The video has alpha that no planar format the pictures take can hold.
    bool droppedAlpha() const { return droppedAlpha_; }
    // A frame read so far had alpha below opaque somewhere.
    bool sawTransparency() const { return sawTransparency_; }
    // Frames lost to damage (and frames decoded with damaged parts patched
    // over) so far, as one warning naming the file; empty when there are none.
    std::string DamageWarning() const;

    // Timestamps and the packets of carried streams go to relay from now on;
    // with null, nothing but the pictures is kept.
    void SetRelay(StreamRelay* relay);
    // Audio and subtitle streams of the input.
    int OtherStreamCount() const;
    // Next frame into picture (allocated on first use); false at the end.
    // A damaged or cut-off file throws InputBrokeOff after the frames before it.
    bool Read(Picture& picture);
    // How long the last frame read lasts, in the description's time base; 0
    // when the file does not say.
    std::int64_t lastFrameDuration() const { return lastDuration_; }

private:
    void Open(std::FILE* file, int videoStream, int threads);
    void Release();
    bool DecodeNext();
    [[noreturn]] void BrokeOff(const std::string& why);
    void TakeDamageSigns();
    void DecodingFailed(int status);
    void CountLost(long long frames, std::int64_t from, std::int64_t to);
    void CountGapBefore(std::int64_t pts, bool atEnd);
    // Why the frames end at one refused a buffer, when a frame was refused
    // before the frame at pts (with none, before any frame still to come).
    std::string RefusedBefore(const std::int64_t* pts);

    std::string name_;
    AVFormatContext* input_ = nullptr;
    AvioPointer io_;  // over the FILE
    AVCodecContext* decoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* converted_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* rearrange_ = nullptr;
    AVPixelFormat planarFormat_ = AV_PIX_FMT_NONE;
    StreamRelay* relay_ = nullptr;
    bool relayChosen_ = false;
    std::vector<AVPacket*> early_;  // other streams' packets read before the relay was set
    std::int64_t lastPts_ = 0;
    std::int64_t lastDuration_ = 0;
    int streamIndex_ = -1;
    int width_ = 0, height_ = 0;
    PixelFormat format_;
    VideoDescription description_;
    std::string codecName_;
    long long frameCount_ = -1;
    long long framesRead_ = 0;
    RefusedFrame refused_;
    bool pending_ = false;  // frame_ holds a decoded frame not yet read
    bool flushing_ = false;
    bool cutShort_ = false;  // the demuxer met the end of the file inside its data
    bool ended_ = false;
    bool alpha_ = false;
    bool droppedAlpha_ = false;
    bool sawTransparency_ = false;
    int orientation_ = 1;
    std::int64_t step_ = 1;       // one frame period in the stream's time base
    std::int64_t startPts_ = 0;   // of the stream, or of its first frame
    // Signs of damage since the last frame read: decoding errors (counted
    // apart as well) and errors the libraries logged.
    int damageSigns_ = 0;
    int decodeErrors_ = 0;
    int signsFor_ = 0;  // frames to come that a gap counts as lost before
    int failuresDraining_ = 0;
    struct Damage {
        long long lost = 0, patched = 0;
        int places = 0;
        std::int64_t first = 0, last = 0;  // pts of the first and last frame lost or patched
        std::string cause;
    } damage_;
};

}  // namespace amplexa_cli
