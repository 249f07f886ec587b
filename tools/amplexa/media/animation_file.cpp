/*
 * Writes pictures as animated GIF, PNG or WebP, reads animated WebP frame by frame, and finds the
 * play count in the first bytes of a GIF or PNG. AnimationSink puts incoming pictures on a
 * strictly rising clock that starts at zero and hands them to one Encoder chosen by kind. The
 * encoders convert that clock to their format's ticks; a frame lasts until the next one starts, so
 * Finish must supply the end of the last. Where a lone frame may become a still, the encoder is
 * not made until a second frame arrives. WebpAnimationReader pushes start times to a relay, from
 * which a sink can take them.
 */
#include "media/animation_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "failure.h"
#include "media/av_formats.h"
#include "media/file_names.h"
#include "media/gif_palette.h"
#include "media/gif_writer.h"
#include "media/libav_io.h"
#include "media/output_file.h"
#include "media/picture_io.h"
#include "media/still_files.h"
#include "media/webp_file.h"
#include "media/video_file.h"

namespace amplexa_cli {

namespace {

// Plays of a GIF: its NETSCAPE2.0 (or ANIMEXTS1.0) block's loop count n
// repeats the animation n times after the first (0: forever); without the
// block it plays once.
int PlaysOfGif(const unsigned char* head, std::size_t bytes) {
    // The signature and the logical screen descriptor take 13 bytes; with fewer there is nothing
    // to walk, and the answer is the 0 that also means forever.
    if (bytes < 13) return 0;
    std::size_t at = 13;
    // Skips the global colour table, whose size is in the low three bits of the flags: for 7 that
    // is 3 << 8 = 768 bytes, so the first block is at 781.
    if (head[10] & 0x80) at += 3u << ((head[10] & 7) + 1);
    while (at < bytes) {
        if (head[at] == 0x2C || head[at] == 0x3B) return 1;  // the first picture, or the end: no loop block before it
        // Anything but an extension here means the walk has lost its place, and at + 2 makes sure
        // the label byte can be read.
        if (head[at] != 0x21 || at + 2 > bytes) return 0;
        const unsigned char label = head[at + 1];
        at += 2;
        bool application = false;
        bool first = true;
        // An extension's body is a chain of sub-blocks, a size byte followed by that many bytes,
        // ended by a size of zero. Extensions of other kinds go through the same walk just to be
        // skipped.
        while (at < bytes && head[at] != 0) {
            const std::size_t size = head[at];
            // A sub-block that runs past the bytes at hand ends the search before its contents are
            // looked at.
            if (at + 1 + size > bytes) return 0;
            const unsigned char* block = head + at + 1;
            if (first && label == 0xFF && size == 11)
                application = std::memcmp(block, "NETSCAPE2.0", 11) == 0 || std::memcmp(block, "ANIMEXTS1.0", 11) == 0;
            else if (application && size >= 3 && block[0] == 1) {
                // The count is little-endian: bytes 3 and 0 give 3 repeats, thus 4 plays. Zero
                // stays zero, since adding one would turn forever into a single play.
                const int loops = block[1] | block[2] << 8;
                return loops == 0 ? 0 : loops + 1;
            }
            // The application's name can stand in the first sub-block alone; the loop count is
            // looked for in the ones after it.
            first = false;
            at += 1 + size;
        }
        ++at;  // the block terminator
    }
    return 0;
}

// Plays of an animated PNG: acTL's num_plays (0: forever).
int PlaysOfPng(const unsigned char* head, std::size_t bytes) {
    // Walks the chunks after the 8-byte signature: length, type, data and checksum. The loop
    // condition keeps the length and type of the chunk at hand within the buffer; num_plays lies
    // at offset 12, after the frame count, and needs 16 bytes.
    for (std::size_t at = 8; at + 8 <= bytes;) {
        const std::uint32_t length = BigEndian32(head + at);
        if (std::memcmp(head + at + 4, "acTL", 4) == 0)
            return at + 16 <= bytes ? static_cast<int>(std::min<std::uint32_t>(BigEndian32(head + at + 12), 65535)) : 0;
        // acTL has to come before the picture data, so the first IDAT settles that there is none.
        // A length larger than the whole buffer also stops the walk, before it is added to the
        // position.
        if (std::memcmp(head + at + 4, "IDAT", 4) == 0 || length > bytes) return 0;
        // The 12 bytes are length, type and checksum: a 13-byte IHDR at 8 takes the walk to 33.
        at += 12 + length;
    }
    return 0;
}

}  // namespace

int PlaysOfAnimation(const unsigned char* head, std::size_t bytes) {
    // The size is tested before the signature is compared, so that a very short head is not read
    // past its end. Other formats get 0.
    if (bytes >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0))
        return PlaysOfGif(head, bytes);
    if (bytes >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return PlaysOfPng(head, bytes);
    return 0;
}

// --- Encoders -------------------------------------------------------------------

class AnimationSink::Encoder {
public:
    virtual ~Encoder() = default;
    // pts in the setup's time base, rising.
    virtual void Add(const Picture& picture, std::int64_t pts) = 0;
    // end: when the last frame ends, in the setup's time base.
    virtual void Finish(std::int64_t end) = 0;
};

namespace {

// GIF: each frame's palette, its delay on the centisecond clock (known when
// the next frame comes).
class GifAnimationEncoder : public AnimationSink::Encoder {
public:
    GifAnimationEncoder(OutputFile& out, const AnimationSetup& setup)
        : setup_(setup), quantiser_(setup.alpha), writer_(out, setup.width, setup.height, setup.plays, setup.alpha) {}

    // Writes the frame held from the call before, whose delay is now known, and holds this one in
    // its place. Start times are rounded rather than durations, so the rounding does not add up:
    // frames at 0, 1, 2 and 3 sixtieths of a second land on 0, 2, 3 and 5, with delays of 2, 1 and
    // 2.
    void Add(const Picture& picture, std::int64_t pts) override {
        // A delay shorter than the clock's tick still moves it on by one.
        std::int64_t at = av_rescale_q(pts, setup_.timeBase, AVRational{1, 100});
        if (held_) {
            at = std::max(at, heldAt_ + 1);
            writer_.Add(pending_, static_cast<int>(at - heldAt_));
        }
        // Must come after the held frame is written, because it puts the new frame into the same
        // pending_.
        quantiser_.Quantise(picture, &pending_);
        heldAt_ = at;
        held_ = true;
    }

    // The last frame is still held here and takes its delay from end, at least one centisecond.
    // The writer is finished even when no frame came.
    void Finish(std::int64_t end) override {
        if (held_) {
            const std::int64_t at = std::max(av_rescale_q(end, setup_.timeBase, AVRational{1, 100}), heldAt_ + 1);
            writer_.Add(pending_, static_cast<int>(at - heldAt_));
        }
        writer_.Finish();
    }

private:
    AnimationSetup setup_;
    GifQuantiser quantiser_;
    GifWriter writer_;
    IndexedFrame pending_;
    // The centisecond at which pending_ starts, after any push forward, so the next delay is
    // measured from the time really written.
    std::int64_t heldAt_ = 0;
    bool held_ = false;
};

// Animated PNG through FFmpeg's encoder and muxer, which write each frame as
// the rectangle that changed, blended or replacing as is smaller.
class LibavAnimationEncoder : public AnimationSink::Encoder {
public:
    LibavAnimationEncoder(OutputFile& out, const AnimationSetup& setup) : out_(out), setup_(setup) {
        // The destructor does not run for an object whose constructor throws, so whatever Open had
        // made by then is released here.
        try {
            Open();
        } catch (...) {
            Release();
            throw;
        }
    }
    ~LibavAnimationEncoder() override { Release(); }

    void Add(const Picture& picture, std::int64_t pts) override {
        // The encoder may still hold a reference to the buffer of the frame before; this gives the
        // frame a buffer of its own before the pixels are overwritten.
        if (av_frame_make_writable(frame_) < 0) throw std::bad_alloc();
        const int channels = alpha_ ? 4 : 3;
        const std::vector<std::uint8_t> pixels = InterleavedRgb(picture, alpha_);
        // Copied row by row because FFmpeg may pad its rows: linesize can be larger than width
        // times channels, while the source rows are packed tightly.
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0],
                        pixels.data() + static_cast<std::size_t>(y) * picture.width() * channels,
                        static_cast<std::size_t>(picture.width()) * channels);
        // A delay shorter than the container's tick still moves the clock on by one.
        std::int64_t at = av_rescale_q(pts, setup_.timeBase, encoder_->time_base);
        if (frames_ > 0) at = std::max(at, lastPts_ + 1);
        frame_->pts = at;
        lastPts_ = at;
        ++frames_;
        Send(frame_);
    }

    void Finish(std::int64_t end) override {
        // The last frame's length in encoder ticks, at least 1. With the last frame at 48 and an
        // end of 50 it is 2, which in a time base of 1/25 makes a final delay of 2/25 second.
        std::int64_t last = std::max(av_rescale_q(end, setup_.timeBase, encoder_->time_base), lastPts_ + 1) - lastPts_;
        // The muxer takes the last frame's delay as an option, read when the trailer is written.
        const AVRational delay{static_cast<int>(std::min<std::int64_t>(last, INT_MAX)), 1};
        av_opt_set_q(output_->priv_data, "final_delay", av_mul_q(delay, encoder_->time_base), 0);
        // A null frame drains the encoder, so packets it still holds reach the muxer before the
        // trailer is written.
        Send(nullptr);
        const int status = av_write_trailer(output_);
        if (status < 0) Fail("cannot be finished", status);
        io_->Finish();
    }

private:
    // Builds the muxer, its output, the encoder and the one reusable frame, in that order. The
    // header can be written once the stream has the opened encoder's parameters; a throw at any
    // step leaves the cleaning up to the constructor.
    void Open() {
        const AVOutputFormat* muxer = av_guess_format("apng", nullptr, nullptr);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_APNG);
        if (!muxer || !codec) throw Failure(out_.name(), "this FFmpeg cannot write animated PNG");
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!packet_ || !frame_) throw std::bad_alloc();
        if (avformat_alloc_output_context2(&output_, muxer, nullptr, nullptr) < 0 || !output_) throw std::bad_alloc();
        // The frame count is filled in at the end: into a pipe, the file is
        // made in memory first.
        io_ = std::make_unique<LibavOutput>(out_, LibavOutput::Unseekable::Buffer);
        output_->pb = io_->context();
        // Tells libavformat that pb belongs to the caller, so it does not close it; io_ stays its
        // owner.
        output_->flags |= AVFMT_FLAG_CUSTOM_IO;

        alpha_ = setup_.alpha;
        encoder_ = avcodec_alloc_context3(codec);
        if (!encoder_) throw std::bad_alloc();
        encoder_->width = setup_.width;
        encoder_->height = setup_.height;
        encoder_->pix_fmt = alpha_ ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
        // Delays are fractions that the muxer reduces to 16-bit terms.
        encoder_->time_base = setup_.timeBase;
        encoder_->framerate = setup_.frameRate;
        encoder_->compression_level = setup_.png.level;
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        TakeLibraryError();
        int status = avcodec_open2(encoder_, codec, nullptr);
        if (status < 0) Fail(std::string("the encoder ") + codec->name + " cannot be opened", status);
        AVStream* stream = avformat_new_stream(output_, nullptr);
        if (!stream) throw std::bad_alloc();
        avcodec_parameters_from_context(stream->codecpar, encoder_);
        // This is a wish: the muxer may choose another time base while it writes the header, which
        // is why Send converts packets to the stream's value at that time.
        stream->time_base = encoder_->time_base;
        AVDictionary* options = nullptr;
        av_dict_set_int(&options, "plays", setup_.plays, 0);
        status = avformat_write_header(output_, &options);
        // The muxer takes the options it knows and leaves the rest in the dictionary, which is
        // freed before the status is looked at so that a failure does not leak it.
        av_dict_free(&options);
        if (status < 0) Fail(std::string("cannot be written as ") + muxer->long_name, status);

        // Format and size have to be set before the buffer is asked for, as they decide how large
        // it is.
        frame_->format = encoder_->pix_fmt;
        frame_->width = setup_.width;
        frame_->height = setup_.height;
        if (av_frame_get_buffer(frame_, 0) < 0) throw std::bad_alloc();
    }

    // Serves both the destructor and a failed constructor, so any of the members may still be
    // null. The format context goes before io_, because its pb points to what io_ owns.
    void Release() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&encoder_);
        if (output_) avformat_free_context(output_);
        output_ = nullptr;
        io_.reset();
    }

    // Sends one frame, or null to drain, and writes the packets that are ready. EAGAIN means the
    // encoder wants another frame first, EOF that draining is complete; both end the loop
    // normally.
    void Send(AVFrame* frame) {
        int status = avcodec_send_frame(encoder_, frame);
        if (status < 0) Fail(std::string("the encoder ") + encoder_->codec->name + " failed", status);
        for (;;) {
            status = avcodec_receive_packet(encoder_, packet_);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
            if (status < 0) Fail(std::string("the encoder ") + encoder_->codec->name + " failed", status);
            packet_->stream_index = 0;
            av_packet_rescale_ts(packet_, encoder_->time_base, output_->streams[0]->time_base);
            status = av_write_frame(output_, packet_);
            // av_write_frame leaves the packet to its caller, so it is released here, before a
            // failed status can throw.
            av_packet_unref(packet_);
            if (status < 0) Fail("writing failed", status);
        }
    }

    // Lets the output wrapper report first, if it has been made, since the cause may lie in its
    // writing; the throw below covers the rest and keeps the promise not to return.
    [[noreturn]] void Fail(const std::string& what, int code) {
        if (io_) io_->Fail(what, code);
        throw Failure(out_.name(), what + ": " + AvErrorText(code));
    }

    OutputFile& out_;
    AnimationSetup setup_;
    bool alpha_ = false;
    std::unique_ptr<LibavOutput> io_;
    AVFormatContext* output_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::int64_t lastPts_ = 0;
    long long frames_ = 0;
};

// Animated WebP through libwebp's animation encoder, which finds each frame's
// changed rectangle and how to blend it.
class WebpAnimationEncoder : public AnimationSink::Encoder {
public:
    WebpAnimationEncoder(OutputFile& out, const AnimationSetup& setup) : out_(out), setup_(setup) {
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config_)) throw std::bad_alloc();
        options.anim_params.loop_count = setup.plays;
        // The background a viewer may fill the canvas with: clear for an animation with alpha.
        options.anim_params.bgcolor = setup.alpha ? 0x00FFFFFFu : 0xFFFFFFFFu;
        // Quality 100 switches to lossless, where libwebp reads the quality field as effort, not
        // fidelity; 75 is that effort. Quality 90 stays lossy at 90.
        config_.lossless = setup.quality >= 100;
        config_.quality = setup.quality >= 100 ? 75.0f : static_cast<float>(setup.quality);
        encoder_ = WebPAnimEncoderNew(setup.width, setup.height, &options);
        if (!encoder_) throw std::bad_alloc();
    }
    ~WebpAnimationEncoder() override { WebPAnimEncoderDelete(encoder_); }

    void Add(const Picture& picture, std::int64_t pts) override {
        WebPPicture frame;
        if (!WebPPictureInit(&frame)) throw std::bad_alloc();
        // Keeps the imported pixels as ARGB instead of converting them to YUV, which would already
        // lose colour before a lossless encode.
        frame.use_argb = 1;
        frame.width = picture.width();
        frame.height = picture.height();
        const bool alpha = picture.hasAlpha();
        const std::vector<std::uint8_t> pixels = InterleavedRgb(picture, alpha);
        const int stride = picture.width() * (alpha ? 4 : 3);
        const int imported = alpha ? WebPPictureImportRGBA(&frame, pixels.data(), stride)
                                   : WebPPictureImportRGB(&frame, pixels.data(), stride);
        if (!imported) throw std::bad_alloc();
        // The encoder takes start times in milliseconds: pts 3 in a time base of 1/25 becomes 120.
        // Two frames that round to the same millisecond are set one apart, so that neither ends up
        // with no duration.
        std::int64_t at = av_rescale_q(pts, setup_.timeBase, AVRational{1, 1000});
        if (frames_ > 0) at = std::max(at, lastMs_ + 1);
        lastMs_ = at;
        ++frames_;
        const int added = WebPAnimEncoderAdd(encoder_, &frame, static_cast<int>(std::min<std::int64_t>(at, INT_MAX)),
                                             &config_);
        // Freed before the result is checked so that the throw does not leak it; the error text
        // belongs to the encoder and is still there.
        WebPPictureFree(&frame);
        if (!added)
            throw Failure(out_.name(), std::string("WebP cannot be written: ") + WebPAnimEncoderGetError(encoder_));
    }

    // A null frame with a timestamp marks the end of the animation, which is how libwebp learns
    // the last frame's duration. It has to come before the assembly.
    void Finish(std::int64_t end) override {
        const std::int64_t endMs = std::max(av_rescale_q(end, setup_.timeBase, AVRational{1, 1000}), lastMs_ + 1);
        if (!WebPAnimEncoderAdd(encoder_, nullptr, static_cast<int>(std::min<std::int64_t>(endMs, INT_MAX)), nullptr))
            throw Failure(out_.name(), std::string("WebP cannot be written: ") + WebPAnimEncoderGetError(encoder_));
        WebPData assembled;
        WebPDataInit(&assembled);
        if (!WebPAnimEncoderAssemble(encoder_, &assembled))
            throw Failure(out_.name(), std::string("WebP cannot be written: ") + WebPAnimEncoderGetError(encoder_));
        // The assembled bytes were allocated by libwebp and need its own release; the guard does
        // that even if writing them throws.
        struct Clear {
            WebPData* data;
            ~Clear() { WebPDataClear(data); }
        } clear{&assembled};
        out_.Write(assembled.bytes, assembled.size);
    }

private:
    OutputFile& out_;
    AnimationSetup setup_;
    WebPConfig config_;
    WebPAnimEncoder* encoder_ = nullptr;
    std::int64_t lastMs_ = 0;
    long long frames_ = 0;
};

}  // namespace

// --- AnimationSink --------------------------------------------------------------

AnimationSink::AnimationSink(OutputFile& out, const AnimationSetup& setup) : out_(out), setup_(setup) {
    // Checked before any frame is taken, so a canvas too large for WebP fails at once, also when
    // the encoder is started later.
    if (setup.kind == AnimationKind::Webp) CheckWebpSize(out.name(), setup.width, setup.height);
    if (!setup.stillIfSingle) Start();
}

// Defined here, where Encoder is a complete type, since the unique_ptr needs that to delete it.
AnimationSink::~AnimationSink() = default;

void AnimationSink::Start() {
    switch (setup_.kind) {
    case AnimationKind::Gif: encoder_ = std::make_unique<GifAnimationEncoder>(out_, setup_); break;
    case AnimationKind::Apng: encoder_ = std::make_unique<LibavAnimationEncoder>(out_, setup_); break;
    case AnimationKind::Webp: encoder_ = std::make_unique<WebpAnimationEncoder>(out_, setup_); break;
    }
}

// Gives the picture its time and passes it on, or keeps it back while it may turn out to be the
// only one. At 25 frames a second and a time base of 1/1000, the fourth picture defaults to 3 * 40
// = 120, unless the relay puts its own timestamp there.
void AnimationSink::Write(const Picture& picture) {
    // Frames without timestamps of their own follow each other at the frame rate.
    std::int64_t pts = av_rescale_q(frames_, av_inv_q(setup_.frameRate), setup_.timeBase);
    if (setup_.relay) setup_.relay->PopTimestamp(&pts);
    if (frames_ == 0) firstPts_ = pts;
    pts -= firstPts_;  // the animation starts at its first frame
    // Keeps the times strictly rising, as the encoders and the average in Finish expect: 40
    // followed by 40 becomes 40 and 41.
    if (frames_ > 0 && pts <= lastPts_) pts = lastPts_ + 1;
    if (!encoder_) {
        if (frames_ == 0) {
            first_ = ClonePicture(picture);
        } else {
            // The second picture proves an animation: the encoder is made, the kept one goes in at
            // 0, the time it had been given, and the current one follows below.
            Start();
            encoder_->Add(*first_, 0);
            first_.reset();
        }
    }
    if (encoder_) encoder_->Add(picture, pts);
    lastPts_ = pts;
    ++frames_;
}

// Three endings: a picture still kept back becomes a still, a sink that kept back its start and
// got no picture writes nothing, and otherwise the encoder gets the end time.
void AnimationSink::Finish(std::int64_t lastDuration) {
    if (first_) {
        // A single frame: a still picture.
        if (setup_.kind == AnimationKind::Webp)
            WriteWebp(out_, *first_, setup_.quality);
        else
            WritePng(out_, *first_, setup_.png);
        first_.reset();
        return;
    }
    if (!encoder_) return;
    const std::int64_t period = av_rescale_q(1, av_inv_q(setup_.frameRate), setup_.timeBase);
    // Frames at 0, 40 and 100 have an average of 100 / 2 = 50, so the animation ends at 150. A
    // lone frame has no such average and gets one period of the frame rate.
    if (lastDuration <= 0) lastDuration = frames_ > 1 ? lastPts_ / (frames_ - 1) : period;
    // The period can round to zero, as for 60 frames a second in a time base of 1/25; one tick is
    // then the least.
    encoder_->Finish(lastPts_ + std::max<std::int64_t>(1, lastDuration));
}

// --- Animated WebP in -----------------------------------------------------------

bool IsAnimatedWebp(const std::vector<unsigned char>& data) {
    WebPBitstreamFeatures features;
    // Data whose header cannot be read counts as not animated, so no exception comes from here.
    return WebPGetFeatures(data.data(), data.size(), &features) == VP8_STATUS_OK && features.has_animation;
}

// Keeps libwebp's type out of the header and frees the decoder also when the reader's constructor
// throws halfway. Deleting a null decoder does nothing.
struct WebpAnimationReader::Decoder {
    WebPAnimDecoder* decoder = nullptr;
    ~Decoder() { WebPAnimDecoderDelete(decoder); }
};

WebpAnimationReader::WebpAnimationReader(std::vector<unsigned char> data, const std::string& name)
    : data_(std::move(data)), name_(name), decoder_(std::make_unique<Decoder>()) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data_.data(), data_.size(), &features) != VP8_STATUS_OK)
        throw Failure(name_, "not a readable WebP");
    // The decoder allocates its canvases as it is made: the canvas the header
    // declares is checked first.
    CheckFrameSize(name_, features.width, features.height);
    alpha_ = features.has_alpha != 0;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) throw std::bad_alloc();
    // Four bytes a pixel whether or not the file has alpha; Read relies on this when it steps
    // through the canvas.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    // The decoder refers to these bytes without copying them, so they have to be the member data_,
    // which lives as long as the reader, not the constructor's argument.
    const WebPData whole{data_.data(), data_.size()};
    decoder_->decoder = WebPAnimDecoderNew(&whole, &options);
    if (!decoder_->decoder) throw Failure(name_, "the animated WebP is cut short or damaged");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder_->decoder, &info)) throw Failure(name_, "the animated WebP cannot be read");
    width_ = static_cast<int>(info.canvas_width);
    height_ = static_cast<int>(info.canvas_height);
    frameCount_ = static_cast<int>(info.frame_count);
    plays_ = static_cast<int>(info.loop_count);
    if (frameCount_ == 0) throw Failure(name_, "the animated WebP holds no frame");
    const WebPDemuxer* demuxer = WebPAnimDecoderGetDemuxer(decoder_->decoder);
    // Transparency: the header's flag, or (as some writers leave the flag
    // out) a frame with alpha or one that leaves part of the clear canvas uncovered.
    WebPIterator frame;
    // Frames are numbered from 1; asking for 0 would give the last. The demuxer belongs to the
    // decoder, so just the iterator is released.
    if (WebPDemuxGetFrame(demuxer, 1, &frame)) {
        do {
            totalDuration_ += frame.duration;
            // A frame 80 wide at offset 0 on a canvas 100 wide leaves 20 columns clear, which is
            // enough to need alpha.
            alpha_ = alpha_ || frame.has_alpha || frame.x_offset > 0 || frame.y_offset > 0 ||
                     frame.x_offset + frame.width < width_ || frame.y_offset + frame.height < height_;
        } while (WebPDemuxNextFrame(&frame));
        WebPDemuxReleaseIterator(&frame);
    }
}

WebpAnimationReader::~WebpAnimationReader() = default;

// Frames per second from the summed milliseconds: 10 frames in 400 ms give 10000 / 400, reduced to
// 25/1. A file whose durations are all zero has no rate of its own and gets 25.
AVRational WebpAnimationReader::frameRate() const {
    if (totalDuration_ <= 0) return AVRational{25, 1};
    AVRational rate;
    av_reduce(&rate.num, &rate.den, static_cast<std::int64_t>(frameCount_) * 1000, totalDuration_, 1 << 16);
    return rate;
}

// Takes the next composed canvas, splits it into planes and reports when it starts. The canvas
// belongs to the decoder and is overwritten by a later call, hence the copy.
bool WebpAnimationReader::Read(Picture& picture) {
    if (!WebPAnimDecoderHasMoreFrames(decoder_->decoder)) return false;
    std::uint8_t* canvas = nullptr;
    int end = 0;
    if (!WebPAnimDecoderGetNext(decoder_->decoder, &canvas, &end))
        throw InputBrokeOff(name_, "frame " + std::to_string(framesRead_ + 1) +
                                       " of the animated WebP cannot be decoded (" + std::to_string(framesRead_) +
                                       " whole frames before it)");
    PixelFormat format;
    format.family = ColorFamily::Rgb;
    format.depth = 8;
    format.fullRange = true;
    // A picture that is not empty is reused as it is, so a caller passing its own must match the
    // canvas size and the alpha of this reader.
    if (picture.empty()) picture = Picture(width_, height_, format, alpha_);
    const int channels = alpha_ ? 4 : 3;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* in = canvas + static_cast<std::size_t>(y) * width_ * 4;
        for (int c = 0; c < channels; ++c) {
            std::uint8_t* out = picture.row(c < 3 ? c : 3, y);
            for (int x = 0; x < width_; ++x) out[x] = in[x * 4 + c];
        }
    }
    picture.RepeatEdges();
    // libwebp gives the time a frame ends, so its start is the end of the one before. Durations of
    // 40 and 60 come as ends 40 and 100, push 0 and 40, and leave a last duration of 60.
    if (relay_) relay_->PushTimestamp(previousEnd_);
    lastDuration_ = end - previousEnd_;
    previousEnd_ = end;
    ++framesRead_;
    return true;
}

}  // namespace amplexa_cli
