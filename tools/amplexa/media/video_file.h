// Video files through FFmpeg's libraries: one video stream is decoded into
// pictures and the filtered pictures are encoded into a new file, while the
// audio and subtitle streams go across packet for packet. Frame timestamps,
// rate, pixel aspect and colour description travel with the pictures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include "media/picture_stream.h"
#include "media/picture.h"

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVOutputFormat;
struct AVPacket;
struct SwsContext;

namespace amplexa_cli {

class OutputFile;
class SubtitleConversion;

// What the output's video stream carries over from the input.
struct VideoDescription {
    AVRational timeBase{1, 25};     // of the frame timestamps
    AVRational frameRate{25, 1};    // nominal
    AVRational sampleAspect{0, 1};  // 0:1 when unknown
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
    bool interlaced = false;
    // HDR: the mastering display's colour volume and the content light level.
    std::optional<AVMasteringDisplayMetadata> mastering;
    std::optional<AVContentLightMetadata> lightLevel;
};

// The HDR metadata a description carries, as a warning names it ("the
// mastering display and content light level metadata"); empty when none.
std::string HdrMetadataName(const VideoDescription& description);

// How a run's threads (-j) are shared out so that together they stay within
// them: the decoder's, the frame procedure's and the encoder's own threads.
struct ThreadShares {
    int decoder = 1, filter = 1, encoder = 1;
};
ThreadShares ShareThreads(int threads, bool decodesVideo, bool encodesVideo);

// Passes from the reader thread to the writer what is not a picture: the
// timestamp of every frame read, in order, and the packets of copied streams.
class StreamRelay {
public:
    ~StreamRelay();
    void PushTimestamp(std::int64_t pts);
    bool PopTimestamp(std::int64_t* pts);
    // Routes: input stream index to output stream index (-1: not carried).
    void SetRoutes(std::vector<int> routes);
    bool Carries(int inputStream) const;
    int RouteOf(int inputStream) const { return routes_[static_cast<std::size_t>(inputStream)]; }
    void PushPacket(AVPacket* packet);  // takes it
    AVPacket* PopPacket();              // the caller frees it; null when none waits

private:
    std::mutex mutex_;
    std::deque<std::int64_t> timestamps_;
    std::deque<AVPacket*> packets_;
    std::vector<int> routes_;
};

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
    struct IoDeleter {
        void operator()(void* io) const;
    };
    std::unique_ptr<void, IoDeleter> io_;  // AVIOContext over a FILE*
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
};

// The muxer named (mkv, mp4, mov, avi, or any FFmpeg knows) or guessed from
// the output name; null when neither names a video container.
const AVOutputFormat* VideoMuxerFor(const std::string& path, const std::string& formatName);

// The encoder (codecName, or the container's usual one: FFV1 in Matroska,
// H.264 in MP4, MOV and AVI) and the pixel format nearest to source it takes;
// with alpha, one with an alpha plane where the encoder takes any. H.264 in
// MP4, MOV and AVI gets 8-bit 4:2:0, which every player takes. pixelFormat
// names the encoder's format instead (any it takes).
// Throws Failure when the encoder is unknown, not a video encoder, the
// container cannot hold what it makes, or the encoder refuses pixelFormat.
VideoEncoding ChooseVideoEncoding(const AVOutputFormat* muxer, const std::string& codecName,
                                  const PixelFormat& source, const std::string& outputName, bool alpha = false,
                                  const std::string& pixelFormat = "");

struct VideoWriterSetup {
    VideoEncoding encoding;
    int width = 0, height = 0;
    int inputWidth = 0, inputHeight = 0;  // for the pixel aspect of a reshaped frame
    VideoDescription description;
    std::optional<int> quality;  // CRF where the encoder has one, else its quantiser
    int threads = 0;             // the encoder's own (0: as many as it likes)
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
    void ConfigureEncoder();
    AVDictionary* EncoderOptions(int slices) const;
    void Release();
    static int WriteBytes(void* writer, std::uint8_t* data, int bytes);
    static std::int64_t SeekBytes(void* writer, std::int64_t offset, int whence);
    void Send(AVFrame* frame);
    void WritePacket(AVPacket* packet);
    void PassOnCopied();
    [[noreturn]] void FailMux(const std::string& what, int code);

    OutputFile& out_;
    VideoWriterSetup setup_;
    AVFormatContext* output_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    struct IoDeleter {
        void operator()(void* io) const;
    };
    std::unique_ptr<void, IoDeleter> io_;
    std::string writeError_;
    std::vector<AVRational> copiedTimeBases_;  // of the input streams, by output index
    std::vector<std::unique_ptr<SubtitleConversion>> conversions_;  // by output index; null: copied as they are
    SwsContext* rearrange_ = nullptr;  // into the encoder's format, when not planar
    AVFrame* arranged_ = nullptr;
    int videoIndex_ = 0;
    long long framesWritten_ = 0;
    bool finished_ = false;
};

class VideoSource : public PictureSource {
public:
    explicit VideoSource(VideoReader& reader) : reader_(reader) {}
    bool Read(Picture& picture) override { return reader_.Read(picture); }

private:
    VideoReader& reader_;
};

class VideoSink : public PictureSink {
public:
    explicit VideoSink(VideoWriter& writer) : writer_(writer) {}
    void Write(const Picture& picture) override { writer_.Write(picture); }

private:
    VideoWriter& writer_;
};

}  // namespace amplexa_cli
