#include "media/video_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <type_traits>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/av_formats.h"
#include "failure.h"
#include "media/output_file.h"
#include "media/png_file.h"

namespace amplexa_cli {

namespace {

constexpr int kIoBufferBytes = 1 << 16;

extern "C" int ReadFromFile(void* opaque, std::uint8_t* data, int bytes) {
    auto* file = static_cast<std::FILE*>(opaque);
    const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(bytes), file);
    if (got == 0) return std::ferror(file) ? AVERROR(EIO) : AVERROR_EOF;
    return static_cast<int>(got);
}

extern "C" std::int64_t SeekInFile(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<std::FILE*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info;
        return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : -1;
    }
    if (fseeko(file, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) return -1;
    return static_cast<std::int64_t>(ftello(file));
}

void FreeIo(void* io) {
    auto* context = static_cast<AVIOContext*>(io);
    if (!context) return;
    av_freep(&context->buffer);
    avio_context_free(&context);
}

// A colour tag as the libraries pass it on from the file: a code the file
// holds that the libraries have no name for counts as untagged, so that it is
// neither acted on nor written into the output's tags. It is read through its
// bytes, since a C++ enum cannot hold such a code.
template <typename Tag>
Tag KnownTag(const Tag& stored, Tag count, const char* (*name)(Tag), Tag untagged) {
    std::underlying_type_t<Tag> raw;
    static_assert(sizeof(raw) == sizeof(Tag));
    std::memcpy(&raw, &stored, sizeof(raw));
    const long long code = raw;
    if (code < 0 || code >= count) return untagged;
    const Tag tag = static_cast<Tag>(code);
    return name(tag) ? tag : untagged;
}

// The frame's tag, else the stream's.
template <typename Tag>
Tag TagOf(const Tag& ofFrame, const Tag& ofStream, Tag count, const char* (*name)(Tag), Tag untagged) {
    const Tag tag = KnownTag(ofFrame, count, name, untagged);
    return tag != untagged ? tag : KnownTag(ofStream, count, name, untagged);
}

ChromaSiting SitingOf(AVChromaLocation location, AVCodecID codec) {
    switch (location) {
    case AVCHROMA_LOC_CENTER: return ChromaSiting::Center;
    case AVCHROMA_LOC_TOPLEFT:
    case AVCHROMA_LOC_TOP: return ChromaSiting::TopLeft;
    case AVCHROMA_LOC_LEFT:
    case AVCHROMA_LOC_BOTTOMLEFT:
    case AVCHROMA_LOC_BOTTOM: return ChromaSiting::Left;
    default:
        // Untagged: JPEG-style codecs site chroma in the centre, MPEG-style ones on the left.
        return codec == AV_CODEC_ID_MJPEG || codec == AV_CODEC_ID_FFV1 ? ChromaSiting::Center : ChromaSiting::Left;
    }
}

AVChromaLocation LocationOf(ChromaSiting siting) {
    switch (siting) {
    case ChromaSiting::Center: return AVCHROMA_LOC_CENTER;
    case ChromaSiting::Left: return AVCHROMA_LOC_LEFT;
    case ChromaSiting::TopLeft: return AVCHROMA_LOC_TOPLEFT;
    }
    return AVCHROMA_LOC_UNSPECIFIED;
}

// Tags that describe the encoded stream rather than the content: they would
// be wrong for the new video stream.
bool DescribesOldEncoding(const char* key) {
    static const char* const kKeys[] = {"encoder", "BPS", "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES", "DURATION",
                                        "_STATISTICS_WRITING_APP", "_STATISTICS_WRITING_DATE_UTC", "_STATISTICS_TAGS",
                                        "major_brand", "minor_version", "compatible_brands"};
    for (const char* k : kKeys)
        if (av_strcasecmp(key, k) == 0 || (std::strncmp(key, k, std::strlen(k)) == 0 && key[std::strlen(k)] == '-'))
            return true;
    return false;
}

void CopyTags(AVDictionary* from, AVDictionary** to, bool content) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(from, "", entry, AV_DICT_IGNORE_SUFFIX)))
        if (!content || !DescribesOldEncoding(entry->key)) av_dict_set(to, entry->key, entry->value, 0);
}

bool IsMatroska(const AVOutputFormat* muxer) { return std::strstr(muxer->name, "matroska") != nullptr; }

bool IsMovFamily(const AVOutputFormat* muxer) {
    return std::strcmp(muxer->name, "mp4") == 0 || std::strcmp(muxer->name, "mov") == 0;
}

void Warn(const std::string& text) { std::fprintf(stderr, "amplexa: warning: %s\n", text.c_str()); }

}  // namespace

// --- StreamRelay ------------------------------------------------------------

StreamRelay::~StreamRelay() {
    for (AVPacket* packet : packets_) av_packet_free(&packet);
}

void StreamRelay::PushTimestamp(std::int64_t pts) {
    std::lock_guard<std::mutex> lock(mutex_);
    timestamps_.push_back(pts);
}

bool StreamRelay::PopTimestamp(std::int64_t* pts) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (timestamps_.empty()) return false;
    *pts = timestamps_.front();
    timestamps_.pop_front();
    return true;
}

void StreamRelay::SetRoutes(std::vector<int> routes) { routes_ = std::move(routes); }

bool StreamRelay::Carries(int inputStream) const {
    return inputStream >= 0 && static_cast<std::size_t>(inputStream) < routes_.size() &&
           routes_[static_cast<std::size_t>(inputStream)] >= 0;
}

void StreamRelay::PushPacket(AVPacket* packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(packet);
}

AVPacket* StreamRelay::PopPacket() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packets_.empty()) return nullptr;
    AVPacket* packet = packets_.front();
    packets_.pop_front();
    return packet;
}

// --- VideoReader ------------------------------------------------------------

namespace {

std::string Size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }
const std::string kBeyondLargest =
    " larger than the largest frame (" + std::to_string(kLargestFrameSide) + " on each side)";

}  // namespace

// Frame buffers only for frames the tool takes: the decoder asks for one as
// soon as it knows a frame's size, before it decodes into it. (max_pixels
// alone lets through a frame of fewer pixels than the largest, say 60000x4000.)
extern "C" int GetBufferWithinLargest(AVCodecContext* decoder, AVFrame* frame, int flags) {
    if (frame->width > kLargestFrameSide || frame->height > kLargestFrameSide) {
        auto* refused = static_cast<RefusedFrame*>(decoder->opaque);
        std::lock_guard<std::mutex> lock(refused->mutex);
        if (!refused->seen) {
            refused->seen = true;
            refused->width = frame->width;
            refused->height = frame->height;
            refused->timed = frame->pts != AV_NOPTS_VALUE;
            refused->pts = frame->pts;
        }
        return AVERROR(ERANGE);
    }
    return avcodec_default_get_buffer2(decoder, frame, flags);
}

void VideoReader::IoDeleter::operator()(void* io) const { FreeIo(io); }

VideoReader::VideoReader(std::FILE* file, const std::string& name, int videoStream, int threads) : name_(name) {
    try {
        Open(file, videoStream, threads);
    } catch (...) {
        Release();
        throw;
    }
}

void VideoReader::Open(std::FILE* file, int videoStream, int threads) {
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    input_ = avformat_alloc_context();
    if (!packet_ || !frame_ || !input_) throw std::bad_alloc();
    // Read through the open file, so the format is judged by the content alone
    // (never by the name); seekable unless it is a pipe.
    const bool seekable = std::fseek(file, 0, SEEK_CUR) == 0;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 0, file, ReadFromFile, nullptr,
                                                  seekable ? SeekInFile : nullptr)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    io_.reset(io);
    input_->pb = io;
    input_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The file is read on its own: a playlist or concat list that names other
    // files or addresses gets none of them opened (every protocol is refused;
    // demuxers that open files through contexts of their own take the list),
    // so what a file holds never makes the tool read what the user did not give it.
    input_->protocol_whitelist = av_strdup("none");
    if (!input_->protocol_whitelist) throw std::bad_alloc();
    TakeLibraryError();
    TakeCutShortWarning();
    int status = avformat_open_input(&input_, "", nullptr, nullptr);
    if (status < 0)  // input_ is freed and null
        throw Failure(name_, "is neither a picture nor a video file that can be read (" + AvErrorText(status) + ")");
    // Decoders refuse frames beyond the largest the tool takes before they
    // allocate for them: ours, and those that look into the streams here.
    constexpr std::int64_t kLargestPixels = static_cast<std::int64_t>(kLargestFrameSide) * kLargestFrameSide;
    // The sizes the container declares: a looking decoder that refuses a size
    // leaves none.
    std::vector<std::pair<int, int>> declared;
    std::vector<AVDictionary*> probeOptions(input_->nb_streams, nullptr);
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        declared.emplace_back(input_->streams[i]->codecpar->width, input_->streams[i]->codecpar->height);
        av_dict_set_int(&probeOptions[i], "max_pixels", kLargestPixels, 0);
    }
    status = avformat_find_stream_info(input_, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& options : probeOptions) av_dict_free(&options);
    if (status < 0) throw Failure(name_, "cannot be read: " + AvErrorText(status));
    auto refuseLargerThanLargest = [&](int width, int height) {
        if (width > kLargestFrameSide || height > kLargestFrameSide)
            throw Failure(name_, "frames of " + Size(width, height) + " are" + kBeyondLargest);
    };

    int seen = 0;
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        const AVStream* stream = input_->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (seen++ == videoStream) streamIndex_ = static_cast<int>(i);
    }
    if (streamIndex_ < 0) {
        if (seen == 0) throw Failure(name_, "holds no video stream");
        throw Failure(name_, "has " + std::to_string(seen) + " video stream" + (seen == 1 ? "" : "s") +
                                 " (counted from 0); there is no video stream " + std::to_string(videoStream));
    }
    AVStream* stream = input_->streams[streamIndex_];
    if (static_cast<std::size_t>(streamIndex_) < declared.size())
        refuseLargerThanLargest(declared[streamIndex_].first, declared[streamIndex_].second);
    refuseLargerThanLargest(stream->codecpar->width, stream->codecpar->height);
    const AVCodecID codecId = stream->codecpar->codec_id;
    codecName_ = avcodec_get_name(codecId);
    if (codecId == AV_CODEC_ID_NONE) {
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        av_fourcc_make_string(tag, stream->codecpar->codec_tag);
        codecName_ = std::string("an unknown one, tagged ") + tag;
    }
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (!codec) throw Failure(name_, "its video codec (" + codecName_ + ") is one this FFmpeg cannot decode");
    decoder_ = avcodec_alloc_context3(codec);
    if (!decoder_) throw std::bad_alloc();
    status = avcodec_parameters_to_context(decoder_, stream->codecpar);
    if (status < 0) throw Failure(name_, "video stream: " + AvErrorText(status));
    decoder_->pkt_timebase = stream->time_base;
    decoder_->thread_count = threads;
    decoder_->max_pixels = kLargestPixels;
    decoder_->opaque = &refused_;
    decoder_->get_buffer2 = GetBufferWithinLargest;
    status = avcodec_open2(decoder_, codec, nullptr);
    if (status < 0) throw Failure(name_, "the " + codecName_ + " decoder cannot be opened: " + AvErrorText(status));

    // The first frame tells the real size, pixel format and colour description.
    bool any = false;
    try {
        any = DecodeNext();
    } catch (const InputBrokeOff&) {
        {
            std::lock_guard<std::mutex> lock(refused_.mutex);
            if (refused_.seen) refuseLargerThanLargest(refused_.width, refused_.height);
        }
        throw;
    }
    if (!any) throw Failure(name_, "holds no video frame that can be decoded");
    pending_ = true;
    width_ = frame_->width;
    height_ = frame_->height;
    refuseLargerThanLargest(width_, height_);
    const auto decoded = static_cast<AVPixelFormat>(frame_->format);
    // Frames with alpha keep it in a planar format with an alpha plane.
    const AVPixFmtDescriptor* decodedLayout = av_pix_fmt_desc_get(decoded);
    if (decodedLayout && (decodedLayout->flags & AV_PIX_FMT_FLAG_ALPHA)) {
        planarFormat_ = PictureFormatWithAlphaOf(decoded, &format_) ? decoded : LosslessPlanarFor(decoded, true);
        alpha_ = planarFormat_ != AV_PIX_FMT_NONE && PictureFormatWithAlphaOf(planarFormat_, &format_);
        droppedAlpha_ = !alpha_;
    }
    if (!alpha_) {
        planarFormat_ = PictureFormatOf(decoded, &format_) ? decoded : LosslessPlanarFor(decoded);
        if (planarFormat_ == AV_PIX_FMT_NONE || !PictureFormatOf(planarFormat_, &format_))
            throw Failure(name_, std::string("decodes to the pixel format ") + av_get_pix_fmt_name(decoded) +
                                     ", which amplexa cannot take");
    }

    VideoDescription& v = description_;
    const AVCodecParameters* p = stream->codecpar;
    v.timeBase = stream->time_base;
    v.frameRate = av_guess_frame_rate(input_, stream, frame_);
    if (v.frameRate.num <= 0 || v.frameRate.den <= 0) v.frameRate = AVRational{25, 1};
    v.sampleAspect = av_guess_sample_aspect_ratio(input_, stream, frame_);
    v.range = TagOf(frame_->color_range, p->color_range, AVCOL_RANGE_NB, av_color_range_name, AVCOL_RANGE_UNSPECIFIED);
    v.primaries = TagOf(frame_->color_primaries, p->color_primaries, AVCOL_PRI_NB, av_color_primaries_name,
                        AVCOL_PRI_UNSPECIFIED);
    v.transfer = TagOf(frame_->color_trc, p->color_trc, AVCOL_TRC_NB, av_color_transfer_name, AVCOL_TRC_UNSPECIFIED);
    v.matrix = TagOf(frame_->colorspace, p->color_space, AVCOL_SPC_NB, av_color_space_name, AVCOL_SPC_UNSPECIFIED);
    v.chromaLocation = TagOf(frame_->chroma_location, p->chroma_location, AVCHROMA_LOC_NB, av_chroma_location_name,
                             AVCHROMA_LOC_UNSPECIFIED);
    v.interlaced = frame_->interlaced_frame != 0 ||
                   (p->field_order != AV_FIELD_PROGRESSIVE && p->field_order != AV_FIELD_UNKNOWN);
    if (format_.family == ColorFamily::Yuv) {
        if (v.range == AVCOL_RANGE_JPEG) format_.fullRange = true;
        format_.siting = SitingOf(v.chromaLocation, codecId);
    } else if (format_.family == ColorFamily::Grey) {
        format_.fullRange = v.range == AVCOL_RANGE_JPEG;
    }
    if (format_.fullRange && format_.family != ColorFamily::Rgb) v.range = AVCOL_RANGE_JPEG;
    switch (v.matrix) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: format_.matrix = ColorMatrix::Bt601; break;
    case AVCOL_SPC_BT2020_NCL: format_.matrix = ColorMatrix::Bt2020; break;
    case AVCOL_SPC_BT709: format_.matrix = ColorMatrix::Bt709; break;
    default:
        // Untagged: as players take it, BT.601 below HD sizes.
        format_.matrix = width_ < 1280 && height_ < 720 ? ColorMatrix::Bt601 : ColorMatrix::Bt709;
        break;
    }

    if (stream->nb_frames > 0) {
        frameCount_ = stream->nb_frames;
    } else {
        const AVRational perFrame = av_inv_q(v.frameRate);
        if (stream->duration > 0)
            frameCount_ = av_rescale_q(stream->duration, stream->time_base, perFrame);
        else if (input_->duration > 0)
            frameCount_ = av_rescale_q(input_->duration, AVRational{1, AV_TIME_BASE}, perFrame);
    }
}

VideoReader::~VideoReader() { Release(); }

void VideoReader::Release() {
    for (AVPacket* packet : early_) av_packet_free(&packet);
    early_.clear();
    sws_freeContext(rearrange_);
    rearrange_ = nullptr;
    av_frame_free(&converted_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&input_);
}

int VideoReader::OtherStreamCount() const {
    int count = 0;
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        const AVMediaType type = input_->streams[i]->codecpar->codec_type;
        count += type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE;
    }
    return count;
}

void VideoReader::SetRelay(StreamRelay* relay) {
    relay_ = relay;
    relayChosen_ = true;
    for (AVPacket* packet : early_) {
        if (relay_ && relay_->Carries(packet->stream_index))
            relay_->PushPacket(packet);
        else
            av_packet_free(&packet);
    }
    early_.clear();
}

void VideoReader::BrokeOff(const std::string& why) {
    throw InputBrokeOff(name_, why + " (" + std::to_string(framesRead_) + " whole frames before it)");
}

std::string VideoReader::RefusedBefore(const std::int64_t* pts) {
    std::lock_guard<std::mutex> lock(refused_.mutex);
    if (!refused_.seen || (pts && refused_.timed && *pts < refused_.pts)) return {};
    return "a frame of " + Size(refused_.width, refused_.height) + " is" + kBeyondLargest;
}

bool VideoReader::DecodeNext() {
    for (;;) {
        int status = avcodec_receive_frame(decoder_, frame_);
        if (status == 0) {
            // Decoding on several threads, the decoder drops a frame refused
            // its buffer without a word and goes on: no frame after it is
            // passed on, so the frames kept have no gap.
            const std::string refused = RefusedBefore(frame_->pts != AV_NOPTS_VALUE ? &frame_->pts : nullptr);
            if (!refused.empty()) BrokeOff(refused);
            return true;
        }
        if (status == AVERROR_EOF) {
            ended_ = true;
            const std::string refused = RefusedBefore(nullptr);
            if (!refused.empty()) BrokeOff(refused);
            if (cutShort_) BrokeOff("the file is cut short");
            return false;
        }
        if (status != AVERROR(EAGAIN)) {
            const std::string refused = RefusedBefore(nullptr);
            BrokeOff(!refused.empty() ? refused
                                      : "frame " + std::to_string(framesRead_ + 1) + " cannot be decoded: " +
                                            AvErrorText(status));
        }
        status = av_read_frame(input_, packet_);
        if (status == AVERROR_EOF) {
            if (!flushing_) {
                cutShort_ = TakeCutShortWarning();
                avcodec_send_packet(decoder_, nullptr);
            }
            flushing_ = true;
            continue;
        }
        if (status < 0) {
            // The demuxer needs the index before the frames; one at the end
            // of the file is out of reach through a pipe.
            if (framesRead_ == 0 && !(input_->pb->seekable & AVIO_SEEKABLE_NORMAL) &&
                std::strstr(input_->iformat->name, "mp4"))
                throw Failure(name_, "an MP4 or MOV file whose index (moov) is at its end cannot be read from a "
                                     "pipe; give it as a file, or remux it first with ffmpeg -i IN -c copy "
                                     "-movflags +faststart OUT.mp4");
            BrokeOff("the file cannot be read on: " + AvErrorText(status));
        }
        if (packet_->stream_index == streamIndex_) {
            status = avcodec_send_packet(decoder_, packet_);
            av_packet_unref(packet_);
            if (status < 0 && status != AVERROR(EAGAIN)) {
                const std::string refused = RefusedBefore(nullptr);
                if (!refused.empty()) BrokeOff(refused);
                BrokeOff("the video is damaged or cut short after frame " + std::to_string(framesRead_) + ": " +
                         AvErrorText(status));
            }
        } else if (!relayChosen_ || (relay_ && relay_->Carries(packet_->stream_index))) {
            AVPacket* kept = av_packet_alloc();
            if (!kept) throw std::bad_alloc();
            av_packet_move_ref(kept, packet_);
            if (relay_)
                relay_->PushPacket(kept);
            else
                early_.push_back(kept);
        } else {
            av_packet_unref(packet_);
        }
    }
}

bool VideoReader::Read(Picture& picture) {
    if (!pending_ && (ended_ || !DecodeNext())) return false;
    pending_ = false;
    if (frame_->width != width_ || frame_->height != height_)
        BrokeOff("the frame size changes from " + std::to_string(width_) + "x" + std::to_string(height_) + " to " +
                 std::to_string(frame_->width) + "x" + std::to_string(frame_->height));
    const AVFrame* source = frame_;
    if (frame_->format != planarFormat_) {
        // Semi-planar, packed or palette frames: rearranged into the planar form, sample for sample.
        rearrange_ = sws_getCachedContext(rearrange_, width_, height_, static_cast<AVPixelFormat>(frame_->format),
                                          width_, height_, planarFormat_,
                                          SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
        if (!rearrange_)
            throw Failure(name_, std::string("frames in ") +
                                     av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame_->format)) +
                                     " cannot be converted");
        if (!converted_) {
            converted_ = av_frame_alloc();
            if (!converted_) throw std::bad_alloc();
            converted_->format = planarFormat_;
            converted_->width = width_;
            converted_->height = height_;
            if (av_frame_get_buffer(converted_, 0) < 0) throw std::bad_alloc();
        }
        sws_scale(rearrange_, frame_->data, frame_->linesize, 0, height_, converted_->data, converted_->linesize);
        source = converted_;
    }
    if (picture.empty()) picture = Picture(width_, height_, format_, alpha_);
    CopyFrameToPicture(*source, picture);

    // Encoders want strictly rising timestamps; a frame without one, or out of
    // order, follows the previous by one frame period.
    const std::int64_t step = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(description_.frameRate),
                                                                      description_.timeBase));
    std::int64_t pts = frame_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE || (framesRead_ > 0 && pts <= lastPts_)) pts = framesRead_ > 0 ? lastPts_ + step : 0;
    lastPts_ = pts;
    lastDuration_ = std::max<std::int64_t>(0, frame_->pkt_duration);
    if (relay_) relay_->PushTimestamp(pts);
    av_frame_unref(frame_);
    ++framesRead_;
    return true;
}

// --- Choosing the encoding ----------------------------------------------------

const AVOutputFormat* VideoMuxerFor(const std::string& path, const std::string& formatName) {
    const AVOutputFormat* muxer = nullptr;
    if (!formatName.empty()) {
        const std::string name = formatName == "mkv" ? "matroska" : formatName;
        muxer = av_guess_format(name.c_str(), nullptr, nullptr);
    } else {
        muxer = av_guess_format(nullptr, path.c_str(), nullptr);
    }
    // Picture-sequence muxers write files of their own, not into the output.
    if (!muxer || muxer->video_codec == AV_CODEC_ID_NONE || (muxer->flags & AVFMT_NOFILE)) return nullptr;
    return muxer;
}

VideoEncoding ChooseVideoEncoding(const AVOutputFormat* muxer, const std::string& codecName,
                                  const PixelFormat& source, const std::string& outputName, bool alpha) {
    VideoEncoding choice;
    choice.muxer = muxer;
    const AVCodec* encoder = nullptr;
    if (!codecName.empty()) {
        encoder = avcodec_find_encoder_by_name(codecName.c_str());
        if (!encoder)
            if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(codecName.c_str()))
                encoder = avcodec_find_encoder(d->id);
        if (!encoder) throw Failure("--codec", "this FFmpeg has no encoder named '" + codecName + "'");
        if (encoder->type != AVMEDIA_TYPE_VIDEO) throw Failure("--codec", codecName + " is not a video encoder");
    } else if (IsMatroska(muxer)) {
        encoder = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    } else if (IsMovFamily(muxer) || std::strcmp(muxer->name, "avi") == 0) {
        encoder = avcodec_find_encoder_by_name("libx264");
        if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    }
    if (!encoder) encoder = avcodec_find_encoder(muxer->video_codec);
    if (!encoder)
        throw Failure(outputName, std::string("this FFmpeg has no encoder for ") + avcodec_get_name(muxer->video_codec) +
                                      " video; choose one with --codec");
    if (avformat_query_codec(muxer, encoder->id, FF_COMPLIANCE_NORMAL) == 0)
        throw Failure(outputName, std::string("the ") + muxer->name + " container cannot hold " +
                                      avcodec_get_name(encoder->id) + " video (encoder " + encoder->name + ")");
    choice.encoder = encoder;

    // With alpha, the nearest layout with an alpha plane the encoder takes; an
    // encoder that takes none leaves alpha out.
    if (alpha) {
        const AVPixelFormat wanted = PlanarAlphaAvFormatNear(source);
        std::vector<AVPixelFormat> usable;
        bool takesWanted = !encoder->pix_fmts;
        for (const AVPixelFormat* f = encoder->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f) {
            PixelFormat format;
            if (!PictureFormatWithAlphaOf(*f, &format)) continue;
            usable.push_back(*f);
            takesWanted = takesWanted || *f == wanted;
        }
        if (wanted != AV_PIX_FMT_NONE && (takesWanted || !usable.empty())) {
            usable.push_back(AV_PIX_FMT_NONE);
            choice.avFormat = takesWanted ? wanted : avcodec_find_best_pix_fmt_of_list(usable.data(), wanted, 1, nullptr);
            choice.alpha = PictureFormatWithAlphaOf(choice.avFormat, &choice.format);
        }
    }
    // The source's own layout where the encoder takes it, else the nearest it does.
    const AVPixelFormat wanted = PlanarAvFormat(source);
    if (!choice.alpha) choice.avFormat = wanted;
    if (encoder->pix_fmts && !choice.alpha) {
        std::vector<AVPixelFormat> usable;
        bool takesWanted = false;
        for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
            PixelFormat format;
            if (!PictureFormatOf(*f, &format)) continue;
            usable.push_back(*f);
            takesWanted = takesWanted || *f == wanted;
        }
        if (!takesWanted) {
            if (usable.empty())
                throw Failure(outputName, std::string("the encoder ") + encoder->name +
                                              " takes no planar pixel format; choose another with --codec");
            usable.push_back(AV_PIX_FMT_NONE);
            choice.avFormat = avcodec_find_best_pix_fmt_of_list(usable.data(), wanted, 0, nullptr);
        }
    }
    PixelFormat format = choice.format;
    if (choice.avFormat == AV_PIX_FMT_NONE || (!choice.alpha && !PictureFormatOf(choice.avFormat, &format)))
        throw Failure(outputName, std::string("the encoder ") + encoder->name + " takes no suitable pixel format");
    if (format.family == ColorFamily::Grey && source.family != ColorFamily::Grey) {
        throw Failure(outputName, std::string("the encoder ") + encoder->name +
                                      " takes only grey pictures and this input has colour; choose another with "
                                      "--codec");
    }
    if (source.family == ColorFamily::Grey) {
        // Into an encoder without a grey format, the writer adds neutral chroma.
        const bool full = format.fullRange;
        format.family = ColorFamily::Grey;
        format.subsampleW = format.subsampleH = 0;
        format.fullRange = full || source.fullRange;
    } else if (format.family == ColorFamily::Yuv) {
        // The "yuvj" formats are full range by name; others keep the source's range.
        if (!format.fullRange) format.fullRange = source.family == ColorFamily::Yuv && source.fullRange;
        if (source.family == ColorFamily::Yuv) format.matrix = source.matrix;
        format.siting = source.family == ColorFamily::Yuv ? source.siting
                        : IsMatroska(muxer) ? ChromaSiting::Center
                                            : ChromaSiting::Left;
    }
    choice.format = format;
    return choice;
}

namespace {

// Encoders read the padding past each row with their vector loads; it is
// cleared so that nothing undefined goes into them.
void ClearFrame(AVFrame* frame) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        const int rows = plane == 0 || plane == 3 ? frame->height : -((-frame->height) >> d->log2_chroma_h);
        std::memset(frame->data[plane], 0, static_cast<std::size_t>(frame->linesize[plane]) * rows);
    }
}

}  // namespace

// --- VideoWriter ------------------------------------------------------------

void VideoWriter::IoDeleter::operator()(void* io) const { FreeIo(io); }

int VideoWriter::WriteBytes(void* opaque, std::uint8_t* data, int bytes) {
    auto* writer = static_cast<VideoWriter*>(opaque);
    try {
        writer->out_.Write(data, static_cast<std::size_t>(bytes));
    } catch (const std::exception& e) {
        if (writer->writeError_.empty()) writer->writeError_ = e.what();
        return AVERROR(EIO);
    }
    return bytes;
}

std::int64_t VideoWriter::SeekBytes(void* opaque, std::int64_t offset, int whence) {
    auto* writer = static_cast<VideoWriter*>(opaque);
    if (whence & AVSEEK_SIZE) return -1;
    return writer->out_.Seek(offset, whence & ~AVSEEK_FORCE);
}

namespace {

// The pixel aspect that keeps the picture's shape on screen when the frame is
// reshaped; untouched for a uniform scale.
AVRational ReshapedAspect(AVRational aspect, int inW, int inH, int outW, int outH) {
    if (static_cast<std::int64_t>(inW) * outH == static_cast<std::int64_t>(outW) * inH) return aspect;
    const AVRational base = aspect.num > 0 && aspect.den > 0 ? aspect : AVRational{1, 1};
    AVRational result;
    av_reduce(&result.num, &result.den, static_cast<std::int64_t>(base.num) * inW * outH,
              static_cast<std::int64_t>(base.den) * outW * inH, INT_MAX);
    return result;
}

}  // namespace

VideoWriter::VideoWriter(OutputFile& out, const VideoWriterSetup& setup) : out_(out), setup_(setup) {
    try {
        Open();
    } catch (...) {
        Release();
        throw;
    }
}

void VideoWriter::Open() {
    const VideoWriterSetup& setup = setup_;
    const VideoEncoding& encoding = setup.encoding;
    const VideoDescription& d = setup.description;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) throw std::bad_alloc();
    int status = avformat_alloc_output_context2(&output_, encoding.muxer, nullptr, nullptr);
    if (status < 0 || !output_) throw std::bad_alloc();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, WriteBytes, SeekBytes)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    io_.reset(io);
    io->seekable = out_.Seek(0, SEEK_CUR) >= 0 ? AVIO_SEEKABLE_NORMAL : 0;
    output_->pb = io;
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Copied streams go in as they are; this FFmpeg still calls some that
    // players read well experimental (FLAC and Opus in MP4).
    output_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    AVDictionary* muxerOptions = nullptr;
    // MP4 and MOV into a pipe: fragments, since the index cannot be written back.
    if (!io->seekable && IsMovFamily(encoding.muxer)) av_dict_set(&muxerOptions, "movflags", "frag_keyframe+empty_moov", 0);

    // The encoder.
    const AVCodec* codec = encoding.encoder;
    encoder_ = avcodec_alloc_context3(codec);
    if (!encoder_) throw std::bad_alloc();
    encoder_->width = setup.width;
    encoder_->height = setup.height;
    encoder_->pix_fmt = encoding.avFormat;
    encoder_->time_base = d.timeBase;
    encoder_->framerate = d.frameRate;
    encoder_->sample_aspect_ratio =
        ReshapedAspect(d.sampleAspect, setup.inputWidth, setup.inputHeight, setup.width, setup.height);
    const PixelFormat& f = encoding.format;
    encoder_->color_range = f.family == ColorFamily::Rgb ? AVCOL_RANGE_JPEG
                            : f.fullRange               ? AVCOL_RANGE_JPEG
                                                        : AVCOL_RANGE_MPEG;
    encoder_->color_primaries = d.primaries;
    encoder_->color_trc = d.transfer;
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(encoding.avFormat);
    if (layout->flags & AV_PIX_FMT_FLAG_RGB)
        encoder_->colorspace = AVCOL_SPC_RGB;
    else if (d.matrix == AVCOL_SPC_RGB || d.matrix == AVCOL_SPC_UNSPECIFIED)
        // From RGB the conversion to YUV uses BT.709; untagged YUV stays untagged.
        encoder_->colorspace = d.matrix == AVCOL_SPC_RGB ? AVCOL_SPC_BT709 : AVCOL_SPC_UNSPECIFIED;
    else
        encoder_->colorspace = d.matrix;
    if (layout->log2_chroma_w || layout->log2_chroma_h) encoder_->chroma_sample_location = LocationOf(f.siting);
    // Fields are filtered together, so what comes out is a progressive frame.
    encoder_->field_order = AV_FIELD_PROGRESSIVE;
    encoder_->thread_count = 0;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) encoder_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;

    AVDictionary* codecOptions = nullptr;
    if (codec->id == AV_CODEC_ID_FFV1) {
        // Version 3 with slices: the encoder works on many cores, and each slice carries a CRC.
        encoder_->level = 3;
        av_dict_set(&codecOptions, "slices", "16", 0);
        av_dict_set(&codecOptions, "slicecrc", "1", 0);
    }
    const bool hasCrf = av_opt_find(encoder_->priv_data, "crf", nullptr, 0, 0) != nullptr;
    std::optional<int> quality = setup.quality;
    if (!quality && std::strcmp(codec->name, "libx264") == 0) quality = 18;  // visually lossless
    if (quality) {
        if (hasCrf) {
            av_dict_set_int(&codecOptions, "crf", *quality, 0);
        } else {
            encoder_->flags |= AV_CODEC_FLAG_QSCALE;
            encoder_->global_quality = FF_QP2LAMBDA * *quality;
        }
    }
    TakeLibraryError();
    status = avcodec_open2(encoder_, codec, &codecOptions);
    av_dict_free(&codecOptions);
    if (status < 0) {
        av_dict_free(&muxerOptions);
        throw Failure(out_.name(), std::string("the encoder ") + codec->name + " refuses " +
                                       std::to_string(setup.width) + "x" + std::to_string(setup.height) + " " +
                                       av_get_pix_fmt_name(encoding.avFormat) + ": " + AvErrorText(status));
    }

    AVStream* video = avformat_new_stream(output_, nullptr);
    if (!video) throw std::bad_alloc();
    videoIndex_ = video->index;
    avcodec_parameters_from_context(video->codecpar, encoder_);
    video->time_base = encoder_->time_base;
    video->avg_frame_rate = d.frameRate;
    video->sample_aspect_ratio = encoder_->sample_aspect_ratio;

    // What else the input holds: its tags, chapters, and its audio and subtitle streams.
    std::vector<int> routes;
    if (const VideoReader* reader = setup.source) {
        AVFormatContext* input = reader->container();
        CopyTags(input->metadata, &output_->metadata, true);
        const AVStream* sourceVideo = input->streams[reader->videoStreamIndex()];
        CopyTags(sourceVideo->metadata, &video->metadata, true);
        video->disposition = sourceVideo->disposition;
        std::size_t matrixBytes = 0;
        if (const std::uint8_t* matrix = av_stream_get_side_data(sourceVideo, AV_PKT_DATA_DISPLAYMATRIX, &matrixBytes))
            if (std::uint8_t* copy = av_stream_new_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, matrixBytes))
                std::memcpy(copy, matrix, matrixBytes);
        for (unsigned i = 0; i < input->nb_chapters; ++i) {
            const AVChapter* from = input->chapters[i];
            auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (!chapter) throw std::bad_alloc();
            chapter->id = from->id;
            chapter->time_base = from->time_base;
            chapter->start = from->start;
            chapter->end = from->end;
            av_dict_copy(&chapter->metadata, from->metadata, 0);
            int count = static_cast<int>(output_->nb_chapters);
            av_dynarray_add(&output_->chapters, &count, chapter);
            if (!output_->chapters) throw std::bad_alloc();
            output_->nb_chapters = static_cast<unsigned>(count);
        }

        routes.assign(input->nb_streams, -1);
        copiedTimeBases_.assign(1, encoder_->time_base);
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            if (static_cast<int>(i) == reader->videoStreamIndex()) continue;
            const AVStream* from = input->streams[i];
            const AVMediaType type = from->codecpar->codec_type;
            const std::string what = "stream " + std::to_string(i) + " (" + av_get_media_type_string(type) + " " +
                                     avcodec_get_name(from->codecpar->codec_id) + ")";
            const bool attachment = type == AVMEDIA_TYPE_ATTACHMENT && IsMatroska(encoding.muxer);
            if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE && !attachment) {
                if (type == AVMEDIA_TYPE_VIDEO) Warn(out_.name() + ": " + what + " of the input is left out");
                continue;
            }
            if (avformat_query_codec(encoding.muxer, from->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
                Warn(out_.name() + ": " + what + " is left out: the " + encoding.muxer->name +
                     " container cannot hold it");
                continue;
            }
            AVStream* to = avformat_new_stream(output_, nullptr);
            if (!to) throw std::bad_alloc();
            if (avcodec_parameters_copy(to->codecpar, from->codecpar) < 0) throw std::bad_alloc();
            to->codecpar->codec_tag = 0;
            to->time_base = from->time_base;
            to->disposition = from->disposition;
            CopyTags(from->metadata, &to->metadata, false);
            routes[i] = to->index;
            copiedTimeBases_.push_back(from->time_base);
        }
    }

    TakeLibraryError();
    status = avformat_write_header(output_, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (status < 0) FailMux(std::string("cannot be written as ") + encoding.muxer->long_name, status);
    if (setup.relay) setup.relay->SetRoutes(std::move(routes));

    frame_->format = encoding.avFormat;
    frame_->width = setup.width;
    frame_->height = setup.height;
    if (av_frame_get_buffer(frame_, 0) < 0) throw std::bad_alloc();
    ClearFrame(frame_);
}

VideoWriter::~VideoWriter() { Release(); }

void VideoWriter::Release() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&encoder_);
    if (output_) avformat_free_context(output_);
    output_ = nullptr;
}

void VideoWriter::FailMux(const std::string& what, int code) {
    if (!writeError_.empty()) throw Failure("", writeError_);
    throw Failure(out_.name(), what + ": " + AvErrorText(code));
}

void VideoWriter::WritePacket(AVPacket* packet) {
    const int status = av_interleaved_write_frame(output_, packet);
    if (status < 0) FailMux("writing failed", status);
}

void VideoWriter::Send(AVFrame* frame) {
    int status = avcodec_send_frame(encoder_, frame);
    if (status < 0) FailMux(std::string("the encoder ") + encoder_->codec->name + " failed", status);
    for (;;) {
        status = avcodec_receive_packet(encoder_, packet_);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
        if (status < 0) FailMux(std::string("the encoder ") + encoder_->codec->name + " failed", status);
        packet_->stream_index = videoIndex_;
        av_packet_rescale_ts(packet_, encoder_->time_base, output_->streams[videoIndex_]->time_base);
        WritePacket(packet_);
    }
}

void VideoWriter::PassOnCopied() {
    if (!setup_.relay) return;
    while (AVPacket* packet = setup_.relay->PopPacket()) {
        struct Free {
            AVPacket* p;
            ~Free() { av_packet_free(&p); }
        } release{packet};
        const int to = setup_.relay->RouteOf(packet->stream_index);
        av_packet_rescale_ts(packet, copiedTimeBases_[static_cast<std::size_t>(to)], output_->streams[to]->time_base);
        packet->stream_index = to;
        packet->pos = -1;
        WritePacket(packet);
    }
}

void VideoWriter::Write(const Picture& picture) {
    PassOnCopied();
    if (!av_frame_is_writable(frame_)) {
        if (av_frame_make_writable(frame_) < 0) throw std::bad_alloc();
        ClearFrame(frame_);
    }
    CopyPictureToFrame(picture, *frame_);
    std::int64_t pts = framesWritten_;
    if (setup_.relay) setup_.relay->PopTimestamp(&pts);
    frame_->pts = pts;
    Send(frame_);
    ++framesWritten_;
}

void VideoWriter::Finish() {
    if (finished_) return;
    Send(nullptr);
    PassOnCopied();
    const int status = av_write_trailer(output_);
    if (status < 0) FailMux("cannot be finished", status);
    avio_flush(output_->pb);
    if (!writeError_.empty()) throw Failure("", writeError_);
    finished_ = true;
}

}  // namespace amplexa_cli
