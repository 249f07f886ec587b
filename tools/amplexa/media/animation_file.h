// Animated pictures: GIF (gif_writer.h, over the palettes of gif_palette.h),
// animated PNG (FFmpeg's APNG encoder and muxer) and animated
// WebP (libwebp's animation encoder) out, every frame with its own duration,
// transparency and the loop count; animated WebP in (libwebp's animation
// decoder).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "media/picture_stream.h"
#include "media/png_file.h"

namespace amplexa_cli {

class OutputFile;
class StreamRelay;

enum class AnimationKind { Gif, Apng, Webp };

// What an input is, for the outputs that are animations only for some inputs.
enum class InputMotion { Still, Video, Animation };  // Animation: an animated GIF, PNG or WebP

// How many times an animated GIF or PNG asks to be played (0: forever), from
// the first bytes of the file (its header and the chunks before the picture
// data); 0 where they do not say.
int PlaysOfAnimation(const unsigned char* head, std::size_t bytes);

struct AnimationSetup {
    AnimationKind kind = AnimationKind::Gif;
    int width = 0, height = 0;
    AVRational timeBase{1, 25};   // of the timestamps in the relay
    AVRational frameRate{25, 1};  // for frames without one
    int plays = 0;                // 0: forever
    bool alpha = false;           // the pictures carry alpha
    int quality = 90;             // WebP: 1..99 lossy, 100 lossless
    PngOptions png;               // the deflate level of an animated PNG
    // A .png or .webp output of a single frame is written as a still picture.
    bool stillIfSingle = false;
    StreamRelay* relay = nullptr;  // the frames' timestamps, when the input has them
};

// Takes full-range RGB (or grey) pictures of 8 bits, with alpha or without.
class AnimationSink : public PictureSink {
public:
    AnimationSink(OutputFile& out, const AnimationSetup& setup);  // throws Failure
    ~AnimationSink() override;
    void Write(const Picture& picture) override;
    // Writes the frames still held and the end of the file; lastDuration is
    // the last frame's in the relay's time base (0 or less: the average of
    // the frames before).
    void Finish(std::int64_t lastDuration);

    class Encoder;

private:
    void Start();

    OutputFile& out_;
    AnimationSetup setup_;
    std::unique_ptr<Encoder> encoder_;
    std::optional<Picture> first_;  // held until a second frame shows it is an animation
    std::int64_t firstPts_ = 0;
    std::int64_t lastPts_ = 0;
    long long frames_ = 0;
};

// Whether a WebP file holds an animation.
bool IsAnimatedWebp(const std::vector<unsigned char>& data);

// The frames of an animated WebP, as whole canvases: RGB of 8 bits, with alpha
// where the file has any. Timestamps (ms) go to the relay.
class WebpAnimationReader {
public:
    WebpAnimationReader(std::vector<unsigned char> data, const std::string& name);  // throws Failure
    ~WebpAnimationReader();
    int width() const { return width_; }
    int height() const { return height_; }
    bool alpha() const { return alpha_; }
    int frameCount() const { return frameCount_; }
    int plays() const { return plays_; }
    // The average frame rate, for outputs that want one.
    AVRational frameRate() const;
    static constexpr AVRational kTimeBase{1, 1000};
    std::int64_t lastDuration() const { return lastDuration_; }

    void SetRelay(StreamRelay* relay) { relay_ = relay; }
    // The next frame into picture (allocated on first use); false at the end.
    bool Read(Picture& picture);

private:
    std::vector<unsigned char> data_;
    std::string name_;
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    StreamRelay* relay_ = nullptr;
    int width_ = 0, height_ = 0, frameCount_ = 0, plays_ = 0;
    bool alpha_ = false;
    int framesRead_ = 0;
    std::int64_t previousEnd_ = 0, lastDuration_ = 0, totalDuration_ = 0;
};

class WebpAnimationSource : public PictureSource {
public:
    explicit WebpAnimationSource(WebpAnimationReader& reader) : reader_(reader) {}
    bool Read(Picture& picture) override { return reader_.Read(picture); }

private:
    WebpAnimationReader& reader_;
};

}  // namespace amplexa_cli
