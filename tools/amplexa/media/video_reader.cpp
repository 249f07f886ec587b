#include "media/video_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "failure.h"
#include "media/av_formats.h"
#include "media/notices.h"
#include "media/orientation.h"
#include "media/picture.h"

namespace amplexa_cli {

namespace {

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

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f s", seconds);
    return text;
}

std::string Size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }
constexpr int kLargestFailuresDraining = 1000;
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
    io_ = OpenFileInput(file);
    input_->pb = io_.get();
    input_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The file is read on its own: a playlist or concat list that names other
    // files or addresses gets none of them opened (every protocol is refused;
    // demuxers that open files through contexts of their own take the list),
    // so what a file holds never makes the tool read what the user did not give it.
    input_->protocol_whitelist = av_strdup("none");
    if (!input_->protocol_whitelist) throw std::bad_alloc();
    TakeLibraryError();
    TakeCutShortWarning(input_);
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
    // An attachment's data (a font, or hundreds of megabytes of anything) is
    // held aside while the streams are probed, which would copy it twice.
    struct HeldData {
        std::uint8_t* data;
        int size;
    };
    std::vector<HeldData> attachments(input_->nb_streams, HeldData{nullptr, 0});
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        AVCodecParameters* parameters = input_->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
        attachments[i] = HeldData{parameters->extradata, parameters->extradata_size};
        parameters->extradata = nullptr;
        parameters->extradata_size = 0;
    }
    status = avformat_find_stream_info(input_, probeOptions.empty() ? nullptr : probeOptions.data());
    for (unsigned i = 0; i < attachments.size() && i < input_->nb_streams; ++i) {
        if (!attachments[i].data) continue;
        AVCodecParameters* parameters = input_->streams[i]->codecpar;
        av_freep(&parameters->extradata);
        parameters->extradata = attachments[i].data;
        parameters->extradata_size = attachments[i].size;
    }
    for (AVDictionary*& options : probeOptions) av_dict_free(&options);
    if (status < 0) throw Failure(name_, "cannot be read: " + AvErrorText(status));
    auto refuseLargerThanLargest = [&](int width, int height) {
        CheckFrameSize(name_, std::max(width, 0), std::max(height, 0), SizedThing::Frames);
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
    TakeDamageReports(nullptr);  // those of the probing are met again below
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
    if (!any) {
        TakeDamageSigns();
        throw Failure(name_, "holds no video frame that can be decoded" +
                                 (damage_.cause.empty() ? std::string() : " (" + damage_.cause + ")"));
    }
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
    // Untagged RGB frames (GIF, PNG) are RGB all the same: a YUV output made
    // from them is tagged with the matrix its conversion used.
    if (format_.family == ColorFamily::Rgb && v.matrix == AVCOL_SPC_UNSPECIFIED) v.matrix = AVCOL_SPC_RGB;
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

    // The display matrix of the stream, else of the first frame: the frames
    // are turned upright on their way to the filter.
    std::size_t matrixBytes = 0;
    const auto* matrix =
        reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixBytes));
    if (!matrix || matrixBytes < 9 * sizeof(std::int32_t)) {
        const AVFrameSideData* side = av_frame_get_side_data(frame_, AV_FRAME_DATA_DISPLAYMATRIX);
        matrix = side && side->size >= 9 * sizeof(std::int32_t) ? reinterpret_cast<const std::int32_t*>(side->data)
                                                                : nullptr;
    }
    if (matrix) {
        double degrees = 0;
        orientation_ = DisplayMatrixOrientation(matrix, &degrees);
        if (orientation_ == 0) {
            orientation_ = 1;
            char turn[32];
            std::snprintf(turn, sizeof(turn), "%.1f", degrees);
            WarnUser(name_ + ": its display rotation of " + turn +
                 " degrees is not a quarter turn; the frames are kept as they are coded");
        }
    }
    // Pixels turned a quarter turn have their aspect turned too.
    if (orientation_ >= 5 && v.sampleAspect.num > 0 && v.sampleAspect.den > 0)
        v.sampleAspect = AVRational{v.sampleAspect.den, v.sampleAspect.num};

    // HDR metadata: the first frame's (from the coded stream), else the container's.
    auto sideData = [&](AVFrameSideDataType ofFrame, AVPacketSideDataType ofStream, std::size_t bytes) -> const void* {
        if (const AVFrameSideData* side = av_frame_get_side_data(frame_, ofFrame))
            if (side->size >= bytes) return side->data;
        std::size_t size = 0;
        const std::uint8_t* data = av_stream_get_side_data(stream, ofStream, &size);
        return data && size >= bytes ? data : nullptr;
    };
    if (const void* data = sideData(AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
                                    sizeof(AVMasteringDisplayMetadata))) {
        const auto* m = static_cast<const AVMasteringDisplayMetadata*>(data);
        if (m->has_primaries || m->has_luminance) v.mastering = *m;
    }
    if (const void* data = sideData(AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, AV_PKT_DATA_CONTENT_LIGHT_LEVEL,
                                    sizeof(AVContentLightMetadata)))
        v.lightLevel = *static_cast<const AVContentLightMetadata*>(data);

    step_ = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(v.frameRate), v.timeBase));
    startPts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time
                : frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp
                                                                  : 0;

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

void VideoReader::TakeDamageSigns() {
    std::string first;
    const int reports = TakeDamageReports(&first);
    damageSigns_ += reports;
    if (reports > 0 && damage_.cause.empty()) damage_.cause = first;
}

void VideoReader::DecodingFailed(int status) {
    if (status == AVERROR(ENOMEM)) throw std::bad_alloc();
    const std::string why = AvErrorText(status);
    TakeDamageSigns();
    if (damage_.cause.empty()) damage_.cause = why;
    ++damageSigns_;
    ++decodeErrors_;
}

void VideoReader::CountLost(long long frames, std::int64_t from, std::int64_t to) {
    if (frames <= 0) return;
    if (damage_.lost == 0 && damage_.patched == 0) damage_.first = from;
    damage_.first = std::min(damage_.first, from);
    damage_.last = std::max(damage_.last, to);
    damage_.lost += frames;
    ++damage_.places;
}

// Frames missing before pts (or, atEnd, before the end of the stream): with
// signs of damage shortly before, a gap in the timestamps of more than
// half a frame period holds frames lost to it (gaps are not counted without
// such signs: a variable frame rate makes them too). Without timestamps, every
// packet the decoder refused counts as one frame.
void VideoReader::CountGapBefore(std::int64_t pts, bool atEnd) {
    TakeDamageSigns();
    // The frames a decoder still holds come out after it met the damage: the
    // signs stay for as many frames as it can hold.
    constexpr int kFramesHeldByDecoders = 24;
    if (damageSigns_ > 0) signsFor_ = kFramesHeldByDecoders;
    damageSigns_ = 0;
    if (signsFor_ == 0) return;
    --signsFor_;
    const std::int64_t previous = framesRead_ > 0 ? lastPts_ : startPts_ - step_;
    std::int64_t end = pts;
    if (atEnd) {
        const AVStream* stream = input_->streams[streamIndex_];
        end = AV_NOPTS_VALUE;
        if (stream->duration > 0)
            end = startPts_ + stream->duration;
        else if (input_->duration > 0)
            end = av_rescale_q(input_->duration, AVRational{1, AV_TIME_BASE}, stream->time_base) +
                  (input_->start_time != AV_NOPTS_VALUE
                       ? av_rescale_q(input_->start_time, AVRational{1, AV_TIME_BASE}, stream->time_base)
                       : 0);
    }
    if (end != AV_NOPTS_VALUE && end - previous > step_ + step_ / 2) {
        const long long missing = std::llround(static_cast<double>(end - previous) / step_) - 1;
        CountLost(missing, previous + step_, previous + missing * step_);
        signsFor_ = 0;
    } else if (end == AV_NOPTS_VALUE && decodeErrors_ > 0) {
        CountLost(decodeErrors_, previous + step_, previous + decodeErrors_ * step_);
        signsFor_ = 0;
    }
    if (signsFor_ == 0) decodeErrors_ = 0;
}

std::string VideoReader::DamageWarning() const {
    const Damage& d = damage_;
    if (d.lost == 0 && d.patched == 0) return {};
    const double timeBase = av_q2d(description_.timeBase);
    const std::string range = "from " + Seconds((d.first - startPts_) * timeBase) + " to " +
                              Seconds((d.last - startPts_) * timeBase);
    auto frames = [](long long n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); };
    std::string text = name_ + ": ";
    if (d.lost > 0) {
        text += frames(d.lost) + " lost to damage";
        if (d.places > 1) text += " in " + std::to_string(d.places) + " places";
        if (d.patched > 0) text += " and " + frames(d.patched) + " decoded with damaged parts patched over";
    } else {
        text += frames(d.patched) + " decoded with damaged parts patched over";
    }
    text += ", " + range;
    if (!d.cause.empty()) text += " (" + d.cause + ")";
    return text;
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
            CountGapBefore(0, true);
            return false;
        }
        if (status != AVERROR(EAGAIN)) {
            const std::string refused = RefusedBefore(nullptr);
            if (!refused.empty()) BrokeOff(refused);
            // A frame that cannot be decoded is lost to damage; those after it
            // may not be. Draining, a decoder that keeps failing is given up on.
            DecodingFailed(status);
            if (flushing_ && ++failuresDraining_ > kLargestFailuresDraining)
                BrokeOff("frame " + std::to_string(framesRead_ + 1) + " cannot be decoded: " + damage_.cause);
            continue;
        }
        status = av_read_frame(input_, packet_);
        if (status == AVERROR_EOF) {
            if (!flushing_) {
                cutShort_ = TakeCutShortWarning(input_);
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
                DecodingFailed(status);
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
    if (alpha_ && !sawTransparency_) {
        const int opaque = (1 << format_.depth) - 1;
        for (int y = 0; y < picture.height() && !sawTransparency_; ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const int a = format_.depth > 8 ? picture.row16(3, y)[x] : picture.row(3, y)[x];
                if (a < opaque) {
                    sawTransparency_ = true;
                    break;
                }
            }
    }

    // Encoders want strictly rising timestamps; a frame without one, or out of
    // order, follows the previous by one frame period.
    const std::int64_t step = step_;
    std::int64_t pts = frame_->best_effort_timestamp;
    CountGapBefore(pts, false);
    if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
        const std::int64_t at = pts != AV_NOPTS_VALUE ? pts : lastPts_ + step;
        if (damage_.lost == 0 && damage_.patched == 0) damage_.first = damage_.last = at;
        damage_.first = std::min(damage_.first, at);
        damage_.last = std::max(damage_.last, at);
        ++damage_.patched;
    }
    if (pts == AV_NOPTS_VALUE || (framesRead_ > 0 && pts <= lastPts_)) pts = framesRead_ > 0 ? lastPts_ + step : 0;
    lastPts_ = pts;
    lastDuration_ = std::max<std::int64_t>(0, frame_->pkt_duration);
    if (relay_) relay_->PushTimestamp(pts);
    av_frame_unref(frame_);
    ++framesRead_;
    return true;
}

}  // namespace amplexa_cli
