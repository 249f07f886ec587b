/*
 * Reads a video file frame by frame into pictures, picks container, encoder and pixel format for
 * the result, and writes filtered pictures back out beside the input's other streams.
 * VideoReader::Open decodes the first frame ahead, because size, format and colour come from it;
 * Read hands that frame out first. A StreamRelay joins the two sides: the reader queues frame
 * timestamps and audio or subtitle packets, the writer takes them out under the same lock. The
 * writer must have written its header, which sets the routes, before the reader is given the
 * relay. Finish must end the output, since destruction only frees.
 */
#include "media/video_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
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
#include "media/notices.h"
#include "media/orientation.h"
#include "media/output_file.h"
#include "media/png_file.h"
#include "media/subtitle_conversion.h"

namespace amplexa_cli {

namespace {

// Size in bytes of the buffer FFmpeg reads or writes through, 65536, used for the input and the
// output alike.
constexpr int kIoBufferBytes = 1 << 16;

// Read callback for FFmpeg's I/O context. A short read is passed on as it is; only a read of
// nothing is looked into, because FFmpeg expects AVERROR_EOF or an error code there, not 0.
extern "C" int ReadFromFile(void* opaque, std::uint8_t* data, int bytes) {
    auto* file = static_cast<std::FILE*>(opaque);
    const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(bytes), file);
    if (got == 0) return std::ferror(file) ? AVERROR(EIO) : AVERROR_EOF;
    return static_cast<int>(got);
}

// Seek callback, given to FFmpeg only when the file can seek. AVSEEK_SIZE asks for the file's size
// without moving, which is answered for regular files alone; anything else gets -1, meaning
// unknown.
extern "C" std::int64_t SeekInFile(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<std::FILE*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info;
        return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : -1;
    }
    // AVSEEK_FORCE is a hint that fseeko does not know, so it is masked off to leave a plain
    // SEEK_SET, SEEK_CUR or SEEK_END. FFmpeg wants the new position back, not 0.
    if (fseeko(file, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) return -1;
    return static_cast<std::int64_t>(ftello(file));
}

// The buffer is freed through the context and not through the pointer first allocated, since
// FFmpeg may have replaced it meanwhile. avio_context_free leaves the buffer alone, so both calls
// are needed, in this order.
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
    // The copy is made in the enum's underlying integer type and widened to long long, so the
    // range test sees negative and oversized codes as they are stored.
    std::underlying_type_t<Tag> raw;
    static_assert(sizeof(raw) == sizeof(Tag));
    std::memcpy(&raw, &stored, sizeof(raw));
    const long long code = raw;
    if (code < 0 || code >= count) return untagged;
    const Tag tag = static_cast<Tag>(code);
    // A code inside the range can still be a reserved one; the library's name function returns
    // null for it, and it then counts as untagged.
    return name(tag) ? tag : untagged;
}

// The frame's tag, else the stream's.
template <typename Tag>
Tag TagOf(const Tag& ofFrame, const Tag& ofStream, Tag count, const char* (*name)(Tag), Tag untagged) {
    // A frame tag that is unknown or reserved falls through to the stream's tag just as an absent
    // one does, and the stream's tag passes the same test.
    const Tag tag = KnownTag(ofFrame, count, name, untagged);
    return tag != untagged ? tag : KnownTag(ofStream, count, name, untagged);
}

// Folds FFmpeg's six chroma positions into the three the pictures know. The top ones become
// TopLeft and the bottom ones Left, so not every tag survives a round trip through LocationOf. The
// codec matters only when the location is untagged.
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

// Counterpart of SitingOf for the encoder's tag. The switch names every siting without a default,
// so the compiler can point out one added later; the return after it serves values outside the
// enum.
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
    // A key matches a whole name without regard to case, or a name followed by '-' in exact case,
    // which is how Matroska adds a language: "BPS" and "BPS-eng" are both dropped, "BPSX" is kept.
    static const char* const kKeys[] = {"encoder", "BPS", "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES", "DURATION",
                                        "_STATISTICS_WRITING_APP", "_STATISTICS_WRITING_DATE_UTC", "_STATISTICS_TAGS",
                                        "major_brand", "minor_version", "compatible_brands",
                                        // turned upright on reading
                                        "rotate"};
    for (const char* k : kKeys)
        if (av_strcasecmp(key, k) == 0 || (std::strncmp(key, k, std::strlen(k)) == 0 && key[std::strlen(k)] == '-'))
            return true;
    return false;
}

// Copies tags into a dictionary that may still be null, as av_dict_set creates it; a key already
// there is overwritten. With content set, tags about the old encoding are left out, which suits
// the file and the re-encoded video. Streams copied unchanged pass false and keep them.
void CopyTags(AVDictionary* from, AVDictionary** to, bool content) {
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
    // dictionary, each step starting from the entry before.
    while ((entry = av_dict_get(from, "", entry, AV_DICT_IGNORE_SUFFIX)))
        if (!content || !DescribesOldEncoding(entry->key)) av_dict_set(to, entry->key, entry->value, 0);
}

// FFmpeg names its WebM muxer "webm", so that one does not count as Matroska here and gets neither
// attachments nor the HDR side data.
bool IsMatroska(const AVOutputFormat* muxer) { return std::strstr(muxer->name, "matroska") != nullptr; }

// Exact names, so relatives of MP4 that FFmpeg lists under names of their own do not match.
bool IsMovFamily(const AVOutputFormat* muxer) {
    return std::strcmp(muxer->name, "mp4") == 0 || std::strcmp(muxer->name, "mov") == 0;
}

void Warn(const std::string& text) { WarnUser(text); }

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f s", seconds);
    return text;
}

}  // namespace

// --- StreamRelay ------------------------------------------------------------

StreamRelay::~StreamRelay() {
    // Packets still queued when the run ends early belong to the relay and are freed here.
    for (AVPacket* packet : packets_) av_packet_free(&packet);
}

// Timestamps form a queue matched to frames by order alone: the reader pushes one per picture it
// returns and the writer pops one per picture it writes. A picture dropped or added in between
// would shift the timestamps of those that follow.
void StreamRelay::PushTimestamp(std::int64_t pts) {
    std::lock_guard<std::mutex> lock(mutex_);
    timestamps_.push_back(pts);
}

// On an empty queue *pts is left as the caller set it, which VideoWriter::Write uses for its
// fallback of counting frames.
bool StreamRelay::PopTimestamp(std::int64_t* pts) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (timestamps_.empty()) return false;
    *pts = timestamps_.front();
    timestamps_.pop_front();
    return true;
}

// The table is indexed by input stream and holds the output stream, or -1 for one not carried. It
// is set without the lock, so it has to be in place before another thread asks Carries.
void StreamRelay::SetRoutes(std::vector<int> routes) { routes_ = std::move(routes); }

// Streams outside the table are not carried, so before SetRoutes the answer is no for every
// stream. This also covers streams a demuxer adds after the table was made.
bool StreamRelay::Carries(int inputStream) const {
    return inputStream >= 0 && static_cast<std::size_t>(inputStream) < routes_.size() &&
           routes_[static_cast<std::size_t>(inputStream)] >= 0;
}

// Takes over the packet: from here it is freed by whoever pops it, or by the destructor.
void StreamRelay::PushPacket(AVPacket* packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(packet);
}

// The caller owns the packet returned and must free it. Null means nothing is queued at the
// moment, not that the input has ended.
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
// How many errors in a row of draining are borne before giving up. At the end of the file no
// further packets come in to end the loop, so a decoder that kept failing would otherwise hold
// DecodeNext forever.
constexpr int kLargestFailuresDraining = 1000;
// Begins with a space because it is appended directly to "are" or "is" in the messages.
const std::string kBeyondLargest =
    " larger than the largest frame (" + std::to_string(kLargestFrameSide) + " on each side)";

}  // namespace

// Frame buffers only for frames the tool takes: the decoder asks for one as
// soon as it knows a frame's size, before it decodes into it. (max_pixels
// alone lets through a frame of fewer pixels than the largest, say 60000x4000.)
extern "C" int GetBufferWithinLargest(AVCodecContext* decoder, AVFrame* frame, int flags) {
    // Each side is tested by itself. Frame threads may run this at the same time, so the record is
    // written under the mutex.
    if (frame->width > kLargestFrameSide || frame->height > kLargestFrameSide) {
        auto* refused = static_cast<RefusedFrame*>(decoder->opaque);
        std::lock_guard<std::mutex> lock(refused->mutex);
        // Only the first refusal is kept. Its timestamp, where it has one, later lets
        // RefusedBefore tell the frames shown ahead of it from those after it.
        if (!refused->seen) {
            refused->seen = true;
            refused->width = frame->width;
            refused->height = frame->height;
            refused->timed = frame->pts != AV_NOPTS_VALUE;
            refused->pts = frame->pts;
        }
        return AVERROR(ERANGE);
    }
    // Frames within the limit get FFmpeg's usual buffers, so nothing else about decoding changes.
    return avcodec_default_get_buffer2(decoder, frame, flags);
}

// Run when io_ is destroyed, after Release has closed the input that reads through it.
void VideoReader::IoDeleter::operator()(void* io) const { FreeIo(io); }

// A constructor that throws gets no destructor call, so the FFmpeg objects held by raw pointer are
// released here before the exception goes on.
VideoReader::VideoReader(std::FILE* file, const std::string& name, int videoStream, int threads) : name_(name) {
    try {
        Open(file, videoStream, threads);
    } catch (...) {
        Release();
        throw;
    }
}

// Goes from container to decoder to first frame, then fills in the description the writer will
// need. Each step relies on the one before: streams are known after probing, the decoder needs the
// chosen stream, and pixel format, colour tags and side data are taken from the decoded frame in
// preference to the container. It throws Failure or bad_alloc and leaves the cleaning up to the
// constructor.
void VideoReader::Open(std::FILE* file, int videoStream, int threads) {
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    input_ = avformat_alloc_context();
    if (!packet_ || !frame_ || !input_) throw std::bad_alloc();
    // Read through the open file, so the format is judged by the content alone
    // (never by the name); seekable unless it is a pipe.
    const bool seekable = std::fseek(file, 0, SEEK_CUR) == 0;
    // Allocated with av_malloc because FFmpeg may reallocate the buffer and FreeIo gives it back
    // to av_freep.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 0, file, ReadFromFile, nullptr,
                                                  seekable ? SeekInFile : nullptr)
                             : nullptr;
    if (!io) {
        // Without a context the buffer still belongs to this function; av_free accepts null for
        // the case where the buffer itself could not be had.
        av_free(buffer);
        throw std::bad_alloc();
    }
    io_.reset(io);
    input_->pb = io;
    // Tells FFmpeg that pb is the caller's, so avformat_close_input does not close it and io_
    // remains its one owner.
    input_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The file is read on its own: a playlist or concat list that names other
    // files or addresses gets none of them opened (every protocol is refused;
    // demuxers that open files through contexts of their own take the list),
    // so what a file holds never makes the tool read what the user did not give it.
    input_->protocol_whitelist = av_strdup("none");
    if (!input_->protocol_whitelist) throw std::bad_alloc();
    TakeLibraryError();
    // The answer is dropped here. The one that counts is taken when reading reaches the end of the
    // file, and is kept in cutShort_.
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
    // avformat_find_stream_info wants one dictionary per stream known at the call, in stream
    // order. Probing may add streams afterwards, so declared can end up shorter than the stream
    // list.
    std::vector<AVDictionary*> probeOptions(input_->nb_streams, nullptr);
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        declared.emplace_back(input_->streams[i]->codecpar->width, input_->streams[i]->codecpar->height);
        av_dict_set_int(&probeOptions[i], "max_pixels", kLargestPixels, 0);
    }
    status = avformat_find_stream_info(input_, probeOptions.empty() ? nullptr : probeOptions.data());
    // FFmpeg leaves the options it did not use in the dictionaries, so they are freed whether
    // probing worked or not, and before the status is looked at.
    for (AVDictionary*& options : probeOptions) av_dict_free(&options);
    if (status < 0) throw Failure(name_, "cannot be read: " + AvErrorText(status));
    // Refuses a frame when either side is over the limit; a side exactly at the limit passes.
    auto refuseLargerThanLargest = [&](int width, int height) {
        if (width > kLargestFrameSide || height > kLargestFrameSide)
            throw Failure(name_, "frames of " + Size(width, height) + " are" + kBeyondLargest);
    };

    // videoStream counts video streams without cover art, while streamIndex_ counts all streams.
    // With audio 0, video 1, cover art 2 and video 3, videoStream 1 selects stream 3. A number
    // that matches none leaves streamIndex_ negative, and the error says how many there are.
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
    // A stream found only while probing has no declared size; for it the size after probing,
    // checked next, has to do.
    if (static_cast<std::size_t>(streamIndex_) < declared.size())
        refuseLargerThanLargest(declared[streamIndex_].first, declared[streamIndex_].second);
    refuseLargerThanLargest(stream->codecpar->width, stream->codecpar->height);
    const AVCodecID codecId = stream->codecpar->codec_id;
    codecName_ = avcodec_get_name(codecId);
    // Without a codec id the codec's name would say nothing, so the container's four-character tag
    // goes into the error instead.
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
    // Gives the decoder the unit of the packets' timestamps, which it needs where it works out
    // times of its own.
    decoder_->pkt_timebase = stream->time_base;
    decoder_->thread_count = threads;
    decoder_->max_pixels = kLargestPixels;
    // GetBufferWithinLargest finds the record through opaque. refused_ is a member and Release
    // frees the decoder first, so the record outlives each call that writes to it.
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
            // When the first frame itself was refused for its size, the input is rejected with a
            // plain Failure naming that size. Other causes are rethrown as a reading that broke
            // off.
            std::lock_guard<std::mutex> lock(refused_.mutex);
            if (refused_.seen) refuseLargerThanLargest(refused_.width, refused_.height);
        }
        throw;
    }
    if (!any) {
        // Collects reports the decoder has made since the last look, so that the message can name
        // a cause where there is one.
        TakeDamageSigns();
        throw Failure(name_, "holds no video frame that can be decoded" +
                                 (damage_.cause.empty() ? std::string() : " (" + damage_.cause + ")"));
    }
    // The frame stays in frame_: the code below reads its tags, and the first call of Read returns
    // it instead of decoding another.
    pending_ = true;
    width_ = frame_->width;
    height_ = frame_->height;
    refuseLargerThanLargest(width_, height_);
    const auto decoded = static_cast<AVPixelFormat>(frame_->format);
    // Frames with alpha keep it in a planar format with an alpha plane.
    const AVPixFmtDescriptor* decodedLayout = av_pix_fmt_desc_get(decoded);
    if (decodedLayout && (decodedLayout->flags & AV_PIX_FMT_FLAG_ALPHA)) {
        // The decoded format is used as it is when pictures can hold it with alpha; otherwise a
        // planar format with the same samples is looked for. If there is neither, droppedAlpha_
        // records it and the frames are read without alpha below.
        planarFormat_ = PictureFormatWithAlphaOf(decoded, &format_) ? decoded : LosslessPlanarFor(decoded, true);
        alpha_ = planarFormat_ != AV_PIX_FMT_NONE && PictureFormatWithAlphaOf(planarFormat_, &format_);
        droppedAlpha_ = !alpha_;
    }
    if (!alpha_) {
        // Serves formats without alpha and those whose alpha could not be kept. When planarFormat_
        // differs from the decoded format, Read rearranges each frame into it.
        planarFormat_ = PictureFormatOf(decoded, &format_) ? decoded : LosslessPlanarFor(decoded);
        if (planarFormat_ == AV_PIX_FMT_NONE || !PictureFormatOf(planarFormat_, &format_))
            throw Failure(name_, std::string("decodes to the pixel format ") + av_get_pix_fmt_name(decoded) +
                                     ", which amplexa cannot take");
    }

    VideoDescription& v = description_;
    const AVCodecParameters* p = stream->codecpar;
    v.timeBase = stream->time_base;
    v.frameRate = av_guess_frame_rate(input_, stream, frame_);
    // FFmpeg gives 0/1 when it finds no rate. The frame period and frame count below are computed
    // from the inverse, so a usable rate has to stand here.
    if (v.frameRate.num <= 0 || v.frameRate.den <= 0) v.frameRate = AVRational{25, 1};
    v.sampleAspect = av_guess_sample_aspect_ratio(input_, stream, frame_);
    v.range = TagOf(frame_->color_range, p->color_range, AVCOL_RANGE_NB, av_color_range_name, AVCOL_RANGE_UNSPECIFIED);
    v.primaries = TagOf(frame_->color_primaries, p->color_primaries, AVCOL_PRI_NB, av_color_primaries_name,
                        AVCOL_PRI_UNSPECIFIED);
    v.transfer = TagOf(frame_->color_trc, p->color_trc, AVCOL_TRC_NB, av_color_transfer_name, AVCOL_TRC_UNSPECIFIED);
    v.matrix = TagOf(frame_->colorspace, p->color_space, AVCOL_SPC_NB, av_color_space_name, AVCOL_SPC_UNSPECIFIED);
    v.chromaLocation = TagOf(frame_->chroma_location, p->chroma_location, AVCHROMA_LOC_NB, av_chroma_location_name,
                             AVCHROMA_LOC_UNSPECIFIED);
    // Either sign is enough: the frame's own flag, or a field order in the container that is
    // neither progressive nor unknown.
    v.interlaced = frame_->interlaced_frame != 0 ||
                   (p->field_order != AV_FIELD_PROGRESSIVE && p->field_order != AV_FIELD_UNKNOWN);
    if (format_.family == ColorFamily::Yuv) {
        // Only ever switches full range on, so a pixel format that is full range by its own name
        // stays so when the tag says otherwise or nothing.
        if (v.range == AVCOL_RANGE_JPEG) format_.fullRange = true;
        format_.siting = SitingOf(v.chromaLocation, codecId);
    } else if (format_.family == ColorFamily::Grey) {
        // Grey follows the tag alone, so untagged grey counts as limited range.
        format_.fullRange = v.range == AVCOL_RANGE_JPEG;
    }
    // Brings the tag into line with the format, so that the description does not contradict what
    // the pictures hold.
    if (format_.fullRange && format_.family != ColorFamily::Rgb) v.range = AVCOL_RANGE_JPEG;
    // Untagged RGB frames (GIF, PNG) are RGB all the same: a YUV output made
    // from them is tagged with the matrix its conversion used.
    if (format_.family == ColorFamily::Rgb && v.matrix == AVCOL_SPC_UNSPECIFIED) v.matrix = AVCOL_SPC_RGB;
    // Chooses the matrix for the pictures' own conversions; the tag in v.matrix is left as it is
    // for the output. The default takes every other tag too. Both sides must be below HD: 720x576
    // gives BT.601, but a portrait 720x1280 gives BT.709.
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
    // A display matrix is nine 32-bit integers; a shorter block is passed over, first in the
    // stream and then in the frame, so nothing is read beyond its end.
    if (!matrix || matrixBytes < 9 * sizeof(std::int32_t)) {
        const AVFrameSideData* side = av_frame_get_side_data(frame_, AV_FRAME_DATA_DISPLAYMATRIX);
        matrix = side && side->size >= 9 * sizeof(std::int32_t) ? reinterpret_cast<const std::int32_t*>(side->data)
                                                                : nullptr;
    }
    if (matrix) {
        double degrees = 0;
        // Returns an orientation from 1, meaning upright, or 0 when the matrix is no quarter turn;
        // in that case degrees is used for the warning. width_ and height_ remain those of the
        // coded frame either way.
        orientation_ = DisplayMatrixOrientation(matrix, &degrees);
        if (orientation_ == 0) {
            orientation_ = 1;
            char turn[32];
            std::snprintf(turn, sizeof(turn), "%.1f", degrees);
            Warn(name_ + ": its display rotation of " + turn +
                 " degrees is not a quarter turn; the frames are kept as they are coded");
        }
    }
    // Pixels turned a quarter turn have their aspect turned too.
    if (orientation_ >= 5 && v.sampleAspect.num > 0 && v.sampleAspect.den > 0)
        v.sampleAspect = AVRational{v.sampleAspect.den, v.sampleAspect.num};

    // HDR metadata: the first frame's (from the coded stream), else the container's.
    auto sideData = [&](AVFrameSideDataType ofFrame, AVPacketSideDataType ofStream, std::size_t bytes) -> const void* {
        // The callers read a whole structure from the pointer, so a block smaller than that is
        // treated as absent. A frame block that is too small still leaves the container's to be
        // tried.
        if (const AVFrameSideData* side = av_frame_get_side_data(frame_, ofFrame))
            if (side->size >= bytes) return side->data;
        std::size_t size = 0;
        const std::uint8_t* data = av_stream_get_side_data(stream, ofStream, &size);
        return data && size >= bytes ? data : nullptr;
    };
    if (const void* data = sideData(AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
                                    sizeof(AVMasteringDisplayMetadata))) {
        const auto* m = static_cast<const AVMasteringDisplayMetadata*>(data);
        // A block that has neither primaries nor luminance says nothing and is not carried on.
        if (m->has_primaries || m->has_luminance) v.mastering = *m;
    }
    if (const void* data = sideData(AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, AV_PKT_DATA_CONTENT_LIGHT_LEVEL,
                                    sizeof(AVContentLightMetadata)))
        v.lightLevel = *static_cast<const AVContentLightMetadata*>(data);

    // One frame period in the stream's time base, used for frames without timestamps and for
    // measuring gaps. At 25 frames a second and a time base of 1/1000 it is 40. The floor of 1
    // keeps timestamps rising, and divisions by it valid, when the time base is coarser than the
    // frame rate.
    step_ = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(v.frameRate), v.timeBase));
    startPts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time
                : frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp
                                                                  : 0;

    // The container's own count comes first, then duration times frame rate: 10 s at 25 frames a
    // second give 250. It is an estimate, since containers can be wrong and rates can vary, and it
    // keeps its initial value when no duration is known.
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

// Frees what raw pointers hold, from a finished reader or one whose opening stopped halfway, as
// these functions accept null. The pointers end up null, so a second call does nothing. io_ is not
// touched here: closing the input comes first, and the member frees itself later.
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

// Counts audio and subtitle streams only; attachments, data streams and further video streams are
// not in the number.
int VideoReader::OtherStreamCount() const {
    int count = 0;
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        const AVMediaType type = input_->streams[i]->codecpar->codec_type;
        count += type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE;
    }
    return count;
}

// Settles what happens to packets of other streams. Those met while Open looked for the first
// frame were held in early_, since no routes existed yet; now they go to the relay in the order
// read, or are freed. A null relay means that none are wanted. The relay must have its routes by
// now, as Carries would otherwise turn them all away.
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

// Does not return. The number is of frames already handed out by Read, which tells the user how
// much of the input is usable.
void VideoReader::BrokeOff(const std::string& why) {
    throw InputBrokeOff(name_, why + " (" + std::to_string(framesRead_) + " whole frames before it)");
}

// Collects the damage reports made since the last call. The number adds up until CountGapBefore
// uses it; of the texts, the first ever met is kept as the cause shown to the user.
void VideoReader::TakeDamageSigns() {
    std::string first;
    const int reports = TakeDamageReports(&first);
    damageSigns_ += reports;
    if (reports > 0 && damage_.cause.empty()) damage_.cause = first;
}

// Books one decoder error as a sign of damage and lets reading go on. Running out of memory says
// nothing about the file and ends the run instead. A cause from the reports is preferred; the
// plain error text stands in where there is none.
void VideoReader::DecodingFailed(int status) {
    if (status == AVERROR(ENOMEM)) throw std::bad_alloc();
    const std::string why = AvErrorText(status);
    TakeDamageSigns();
    if (damage_.cause.empty()) damage_.cause = why;
    ++damageSigns_;
    ++decodeErrors_;
}

// Adds a run of lost frames to the totals. The range first to last covers lost and patched frames
// together, so it is initialised here only when neither has been counted. Each call with frames
// adds one place; a call with none changes nothing.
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
    // New signs open a window of 24 frames in which a gap is put down to damage. Each call uses up
    // one of them, and further signs start the window afresh.
    if (damageSigns_ > 0) signsFor_ = kFramesHeldByDecoders;
    damageSigns_ = 0;
    if (signsFor_ == 0) return;
    --signsFor_;
    // Before the first frame the previous one is taken to lie a period ahead of the start, so
    // frames lost at the very beginning count too: with start 0, step 40 and a first timestamp of
    // 80, the frames at 0 and 40 are lost.
    const std::int64_t previous = framesRead_ > 0 ? lastPts_ : startPts_ - step_;
    std::int64_t end = pts;
    // At the end there is no next frame, so the end is worked out from the stream's duration or
    // else the container's, which is in microseconds and measured from the container's own start.
    // With neither known, end stays unset and the refused packets are counted instead.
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
    // With a step of 40 the gap must exceed 60, so small jitter passes. From 1000 to 1160 is a gap
    // of 160: four periods, hence three frames lost, at 1040, 1080 and 1120.
    if (end != AV_NOPTS_VALUE && end - previous > step_ + step_ / 2) {
        const long long missing = std::llround(static_cast<double>(end - previous) / step_) - 1;
        CountLost(missing, previous + step_, previous + missing * step_);
        // The damage has been accounted for, so the window closes; a later gap needs fresh signs.
        signsFor_ = 0;
    } else if (end == AV_NOPTS_VALUE && decodeErrors_ > 0) {
        CountLost(decodeErrors_, previous + step_, previous + decodeErrors_ * step_);
        signsFor_ = 0;
    }
    // Once the window is closed, whether by a count or by running out, earlier decoder errors must
    // not be counted towards a later place.
    if (signsFor_ == 0) decodeErrors_ = 0;
}

// Puts the totals into one line, such as "NAME: 3 frames lost to damage in 2 places, from 1.04 s
// to 3.20 s (cause)". Times are measured from the start of the stream, not from timestamp 0. Empty
// when nothing was lost or patched.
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

// Says whether a refused frame stops the reading at this point. With pts null any refusal does.
// With a timestamp, frames that come before the refused one still pass: refused at 400, a frame at
// 360 goes through and one at 440 does not. A refused frame without a time stops whatever follows.
// The lock is needed because decoder threads write the record.
std::string VideoReader::RefusedBefore(const std::int64_t* pts) {
    std::lock_guard<std::mutex> lock(refused_.mutex);
    if (!refused_.seen || (pts && refused_.timed && *pts < refused_.pts)) return {};
    return "a frame of " + Size(refused_.width, refused_.height) + " is" + kBeyondLargest;
}

// Drives the decoder until frame_ holds the next frame, or returns false at the end. Each turn
// first asks for a frame; only when the decoder wants more input is a packet read, and it goes to
// the decoder, to the relay or away. At the end of the file an empty packet starts the draining,
// and the loop goes on until the decoder reports its end.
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
            // Read looks at this and does not ask the drained decoder again. The tests after it
            // run from the more specific cause to the general: a refused frame, a file cut short,
            // and last a gap before the expected end.
            ended_ = true;
            const std::string refused = RefusedBefore(nullptr);
            if (!refused.empty()) BrokeOff(refused);
            if (cutShort_) BrokeOff("the file is cut short");
            CountGapBefore(0, true);
            return false;
        }
        // EAGAIN is the normal request for another packet and falls through to the reading below;
        // anything else here is a real error.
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
            // The flush packet is sent once, though av_read_frame may report the end again on
            // later turns.
            if (!flushing_) {
                cutShort_ = TakeCutShortWarning(input_);
                avcodec_send_packet(decoder_, nullptr);
            }
            // From now on failures count towards kLargestFailuresDraining.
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
            // The decoder takes a reference of its own to the data, so packet_ can be emptied at
            // once for the next read.
            av_packet_unref(packet_);
            if (status < 0 && status != AVERROR(EAGAIN)) {
                const std::string refused = RefusedBefore(nullptr);
                if (!refused.empty()) BrokeOff(refused);
                DecodingFailed(status);
            }
        } else if (!relayChosen_ || (relay_ && relay_->Carries(packet_->stream_index))) {
            AVPacket* kept = av_packet_alloc();
            if (!kept) throw std::bad_alloc();
            // Moves the data over without copying and leaves packet_ blank for the next read; kept
            // then belongs to the relay or to early_.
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

// Returns the next frame as a picture in the format found by Open, and queues its timestamp for
// the writer. False means the regular end of the input; a stream that cannot be read on throws
// InputBrokeOff. A picture that already has storage is filled again, so a caller can use one for
// the whole run.
bool VideoReader::Read(Picture& picture) {
    if (!pending_ && (ended_ || !DecodeNext())) return false;
    pending_ = false;
    // The picture format, the conversion and whatever is set up from width_ and height_ hold for a
    // single size, so a change ends the reading.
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
        // Allocated on the first frame that needs it and then reused; its size and format are
        // fixed by Open.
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
    // Notes whether transparency really occurs in the frames read so far. The search stops at the
    // first sample below full opacity, which is 255 at 8 bits and 1023 at 10, and is not repeated
    // once one is found; opaque frames are searched in full.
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
    // Must come before lastPts_ and framesRead_ move on, as the gap is measured from the previous
    // frame, and it takes the timestamp as decoded, before it is repaired below.
    CountGapBefore(pts, false);
    // The decoder filled in damaged parts itself, so the frame is kept and counted as patched, not
    // lost.
    if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
        const std::int64_t at = pts != AV_NOPTS_VALUE ? pts : lastPts_ + step;
        if (damage_.lost == 0 && damage_.patched == 0) damage_.first = damage_.last = at;
        damage_.first = std::min(damage_.first, at);
        damage_.last = std::max(damage_.last, at);
        ++damage_.patched;
    }
    // With a previous frame at 1000 and a step of 40, a frame at 1000, at 960 or without a time
    // goes out at 1040. A first frame without a time starts at 0.
    if (pts == AV_NOPTS_VALUE || (framesRead_ > 0 && pts <= lastPts_)) pts = framesRead_ > 0 ? lastPts_ + step : 0;
    lastPts_ = pts;
    lastDuration_ = std::max<std::int64_t>(0, frame_->pkt_duration);
    // Pushed for exactly the frames returned, after the repair, so the writer gets one rising
    // timestamp per picture.
    if (relay_) relay_->PushTimestamp(pts);
    av_frame_unref(frame_);
    ++framesRead_;
    return true;
}

// --- Choosing the encoding ----------------------------------------------------

const AVOutputFormat* VideoMuxerFor(const std::string& path, const std::string& formatName) {
    const AVOutputFormat* muxer = nullptr;
    // A format name decides alone: when FFmpeg does not know it the result is null, and the path
    // is not tried.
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

namespace {

// An encoder without a list has not said what it takes. It is given the benefit of the doubt here,
// and opening it decides.
bool Takes(const AVCodec* encoder, AVPixelFormat format) {
    if (!encoder->pix_fmts) return true;
    for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == format) return true;
    return false;
}

// The encoder's format named by --pix-fmt, and the planar form of the pictures for it.
void ChooseNamedFormat(VideoEncoding& choice, const std::string& name, bool alpha) {
    const AVCodec* encoder = choice.encoder;
    const AVPixelFormat named = av_get_pix_fmt(name.c_str());
    if (named == AV_PIX_FMT_NONE) throw Failure("--pix-fmt", "'" + name + "' is not a pixel format FFmpeg knows");
    if (!Takes(encoder, named)) {
        // Takes refuses a format only when there is a list, so pix_fmts cannot be null in this
        // loop.
        std::string list;
        for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
            list += std::string(list.empty() ? "" : ", ") + av_get_pix_fmt_name(*f);
        throw Failure("--pix-fmt", std::string("the encoder ") + encoder->name + " does not take " + name +
                                       "; it takes " + list);
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(named);
    const bool namedAlpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    PixelFormat format;
    choice.avFormat = named;
    // Formats the pictures can match directly need no rearranging, so planarFormat stays unset,
    // which VideoWriter::Open takes as the sign to copy straight into the encoder's frame.
    if (namedAlpha ? PictureFormatWithAlphaOf(named, &format) : PictureFormatOf(named, &format)) {
        choice.format = format;
        // Both are needed: a plane to put alpha in and pictures that have alpha.
        choice.alpha = namedAlpha && alpha;
        return;
    }
    const AVPixelFormat planar = LosslessPlanarFor(named, namedAlpha);
    const bool usable = planar != AV_PIX_FMT_NONE &&
                        (namedAlpha ? PictureFormatWithAlphaOf(planar, &format) : PictureFormatOf(planar, &format));
    // A planar form that holds more bits than the named format would be rounded
    // by the rearrangement; only forms of the same depth are taken.
    if (!usable || av_pix_fmt_desc_get(planar)->comp[0].depth != d->comp[0].depth)
        throw Failure("--pix-fmt", name + " is not a pixel format amplexa can write (it takes planar, semi-planar "
                                          "and packed YUV, RGB and grey formats of 8 to 16 bits)");
    choice.planarFormat = planar;
    choice.format = format;
    choice.alpha = namedAlpha && alpha;
}

}  // namespace

// Settles the encoder first, checks that the container holds its codec, then finds the pixel
// format in one of four ways: the one named, 4:2:0 for players, one with alpha, or the nearest to
// the source. At the end choice.format is adjusted to describe the pictures the writer will be
// given, which can differ from avFormat, as with grey pictures.
VideoEncoding ChooseVideoEncoding(const AVOutputFormat* muxer, const std::string& codecName,
                                  const PixelFormat& source, const std::string& outputName, bool alpha,
                                  const std::string& pixelFormat) {
    VideoEncoding choice;
    choice.muxer = muxer;
    const AVCodec* encoder = nullptr;
    if (!codecName.empty()) {
        encoder = avcodec_find_encoder_by_name(codecName.c_str());
        // The name is tried as an encoder ("libx264") and then as a codec ("h264"), for which
        // FFmpeg's default encoder is taken.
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
    // Reached for the remaining containers and where the preferred encoder is not built in; the
    // muxer's own default codec is used.
    if (!encoder) encoder = avcodec_find_encoder(muxer->video_codec);
    if (!encoder)
        throw Failure(outputName, std::string("this FFmpeg has no encoder for ") + avcodec_get_name(muxer->video_codec) +
                                      " video; choose one with --codec");
    // Only a definite 0 is a refusal. FFmpeg returns a negative value when it cannot tell, and
    // that is let through to the writing of the header.
    if (avformat_query_codec(muxer, encoder->id, FF_COMPLIANCE_NORMAL) == 0)
        throw Failure(outputName, std::string("the ") + muxer->name + " container cannot hold " +
                                      avcodec_get_name(encoder->id) + " video (encoder " + encoder->name + ")");
    choice.encoder = encoder;

    // H.264 in the containers players are given gets what every one of them
    // takes: 8-bit 4:2:0 (High 10 or 4:4:4 Predictive play almost nowhere).
    const bool forPlayers = !pixelFormat.empty() ? false
                            : encoder->id == AV_CODEC_ID_H264 &&
                                  (IsMovFamily(muxer) || std::strcmp(muxer->name, "avi") == 0) &&
                                  Takes(encoder, AV_PIX_FMT_YUV420P);
    if (!pixelFormat.empty()) {
        ChooseNamedFormat(choice, pixelFormat, alpha);
    } else if (forPlayers) {
        choice.avFormat = AV_PIX_FMT_YUV420P;
        PictureFormatOf(choice.avFormat, &choice.format);
    } else if (alpha) {
        // With alpha, the nearest layout with an alpha plane the encoder takes; an
        // encoder that takes none leaves alpha out.
        const AVPixelFormat wanted = PlanarAlphaAvFormatNear(source);
        std::vector<AVPixelFormat> usable;
        bool takesWanted = !encoder->pix_fmts;
        for (const AVPixelFormat* f = encoder->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f) {
            PixelFormat format;
            // Formats the pictures cannot hold with alpha are left off the list, so that the
            // nearest match below is one the writer can fill.
            if (!PictureFormatWithAlphaOf(*f, &format)) continue;
            usable.push_back(*f);
            takesWanted = takesWanted || *f == wanted;
        }
        // If the encoder has no format with alpha, choice.alpha stays false and the choice without
        // alpha below takes over.
        if (wanted != AV_PIX_FMT_NONE && (takesWanted || !usable.empty())) {
            usable.push_back(AV_PIX_FMT_NONE);
            // The 1 tells FFmpeg that alpha is in use, so that losing it weighs in the comparison.
            choice.avFormat = takesWanted ? wanted : avcodec_find_best_pix_fmt_of_list(usable.data(), wanted, 1, nullptr);
            choice.alpha = PictureFormatWithAlphaOf(choice.avFormat, &choice.format);
        }
    }
    // The source's own layout where the encoder takes it, else the nearest it does.
    const bool chosen = !pixelFormat.empty() || forPlayers;
    const AVPixelFormat wanted = PlanarAvFormat(source);
    if (!choice.alpha && !chosen) choice.avFormat = wanted;
    if (encoder->pix_fmts && !choice.alpha && !chosen) {
        std::vector<AVPixelFormat> usable;
        bool takesWanted = false;
        for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
            PixelFormat format;
            if (!PictureFormatOf(*f, &format)) continue;
            usable.push_back(*f);
            takesWanted = takesWanted || *f == wanted;
        }
        // The list is needed only when the source's own layout is not taken; FFmpeg then picks the
        // one that loses least. The list must end in AV_PIX_FMT_NONE, hence the last entry.
        if (!takesWanted) {
            if (usable.empty())
                throw Failure(outputName, std::string("the encoder ") + encoder->name +
                                              " takes no planar pixel format; choose another with --codec");
            usable.push_back(AV_PIX_FMT_NONE);
            choice.avFormat = avcodec_find_best_pix_fmt_of_list(usable.data(), wanted, 0, nullptr);
        }
    }
    // The named, player and alpha choices have filled this in already. For the rest, the condition
    // below fills it from avFormat.
    PixelFormat format = choice.format;
    if (choice.avFormat == AV_PIX_FMT_NONE ||
        (!choice.alpha && !chosen && !PictureFormatOf(choice.avFormat, &format)))
        throw Failure(outputName, std::string("the encoder ") + encoder->name + " takes no suitable pixel format");
    // An encoder for grey alone would drop the colour, which is refused here and not done
    // silently.
    if (format.family == ColorFamily::Grey && source.family != ColorFamily::Grey) {
        throw Failure(outputName, std::string("the encoder ") + encoder->name +
                                      " takes only grey pictures and this input has colour; choose another with "
                                      "--codec");
    }
    if (source.family == ColorFamily::Grey) {
        // Into an encoder without a grey format, the writer adds neutral chroma.
        const bool full = format.fullRange;
        // The pictures stay grey whatever the encoder's format is. With a grey source and yuv420p,
        // for instance, avFormat is yuv420p while choice.format says grey without subsampling.
        format.family = ColorFamily::Grey;
        format.subsampleW = format.subsampleH = 0;
        format.fullRange = full || source.fullRange;
    } else if (format.family == ColorFamily::Yuv) {
        // The "yuvj" formats are full range by name; others keep the source's range.
        if (!format.fullRange) format.fullRange = source.family == ColorFamily::Yuv && source.fullRange;
        // The samples of a YUV source are not converted between matrices, so its matrix carries
        // over.
        if (source.family == ColorFamily::Yuv) format.matrix = source.matrix;
        // Chroma made from RGB can be sited freely. The choice agrees with what SitingOf assumes
        // for untagged files: centre for FFV1, left for most others.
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

// FFmpeg is C code that an exception must not pass through. The text of the first error is kept in
// writeError_ and FFmpeg gets EIO; FailMux or Finish later throws the text that was kept.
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
    // The size of the output is not offered; -1 tells FFmpeg that it is unknown.
    if (whence & AVSEEK_SIZE) return -1;
    return writer->out_.Seek(offset, whence & ~AVSEEK_FORCE);
}

namespace {

// The pixel aspect that keeps the picture's shape on screen when the frame is
// reshaped; untouched for a uniform scale.
AVRational ReshapedAspect(AVRational aspect, int inW, int inH, int outW, int outH) {
    // Multiplying crosswise in 64 bits compares the two shapes exactly. For an unchanged shape an
    // unknown aspect also stays unknown.
    if (static_cast<std::int64_t>(inW) * outH == static_cast<std::int64_t>(outW) * inH) return aspect;
    // An unknown aspect counts as square pixels once the shape changes, or there would be nothing
    // to correct.
    const AVRational base = aspect.num > 0 && aspect.den > 0 ? aspect : AVRational{1, 1};
    AVRational result;
    // 1920x1080 with square pixels written as 3840x1080 gives 1920*1080 : 3840*1080, so 1:2:
    // pixels half as wide keep the picture's shape. av_reduce shortens the fraction so that both
    // parts fit an int.
    av_reduce(&result.num, &result.den, static_cast<std::int64_t>(base.num) * inW * outH,
              static_cast<std::int64_t>(base.den) * outW * inH, INT_MAX);
    return result;
}

}  // namespace

namespace {

// Slice counts FFV1 may take (h x v slices, h from v to 2v - 1), the one
// nearest to a slice per 256 x 256 pixels first, and 0 (its own choice) last.
std::vector<int> FfvSliceCounts(int width, int height) {
    std::vector<int> counts;
    // Gives 1, then 4 and 6, then 9, 12 and 15, and so on up to 66. Some products could occur
    // under several v, so the list is sorted and doubles are removed.
    for (int v = 1; v <= 6; ++v)
        for (int h = v; h < 2 * v; ++h) counts.push_back(h * v);
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    // 640x480 asks for about 4.7 slices, and 4 comes first, then 6. 1920x1080 works out at about
    // 31.6 and is held to 16.
    const double wanted = std::clamp(static_cast<double>(width) * height / (256.0 * 256.0), 1.0, 16.0);
    // Counts above 16 go behind the others whatever their distance. Within each group the distance
    // is taken as a ratio, so half and double the wanted count are equally far.
    std::stable_sort(counts.begin(), counts.end(), [&](int a, int b) {
        const bool aOver = a > 16, bOver = b > 16;
        if (aOver != bOver) return bOver;
        return std::fabs(std::log(a / wanted)) < std::fabs(std::log(b / wanted));
    });
    counts.push_back(0);
    return counts;
}

// x264's and x265's own form of the HDR metadata.
std::string MasteringDisplayParameter(const AVMasteringDisplayMetadata& m) {
    // Units the encoders expect: chromaticity in steps of 1/50000 and luminance in steps of
    // 1/10000, so 0.68 becomes 34000 and 1000 cd/m2 becomes 10000000.
    auto chroma = [](AVRational r) { return std::llround(av_q2d(r) * 50000); };
    auto luminance = [](AVRational r) { return std::llround(av_q2d(r) * 10000); };
    // AVMasteringDisplayMetadata keeps red, green, blue; x264 and x265 want green, blue, red.
    char text[160];
    std::snprintf(text, sizeof(text), "G(%lld,%lld)B(%lld,%lld)R(%lld,%lld)WP(%lld,%lld)L(%lld,%lld)",
                  chroma(m.display_primaries[1][0]), chroma(m.display_primaries[1][1]),
                  chroma(m.display_primaries[2][0]), chroma(m.display_primaries[2][1]),
                  chroma(m.display_primaries[0][0]), chroma(m.display_primaries[0][1]), chroma(m.white_point[0]),
                  chroma(m.white_point[1]), luminance(m.max_luminance), luminance(m.min_luminance));
    return text;
}

bool IsLibx264(const AVCodec* codec) { return std::strcmp(codec->name, "libx264") == 0; }
bool IsLibx265(const AVCodec* codec) { return std::strcmp(codec->name, "libx265") == 0; }

}  // namespace

// Makes a fresh encoder context and fills in what does not depend on the slice count. It needs
// output_ to exist, for the global header flag, and leaves the opening to Open, which calls it
// anew for each attempt.
void VideoWriter::ConfigureEncoder() {
    const VideoWriterSetup& setup = setup_;
    const VideoEncoding& encoding = setup.encoding;
    const VideoDescription& d = setup.description;
    const AVCodec* codec = encoding.encoder;
    encoder_ = avcodec_alloc_context3(codec);
    if (!encoder_) throw std::bad_alloc();
    encoder_->width = setup.width;
    encoder_->height = setup.height;
    encoder_->pix_fmt = encoding.avFormat;
    // The input's time base, so the timestamps taken from the relay go into the frames without
    // conversion.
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
    // Goes by the encoder's pixel format and not by the input's tag: RGB samples must be tagged
    // RGB, and YUV samples must not be.
    if (layout->flags & AV_PIX_FMT_FLAG_RGB)
        encoder_->colorspace = AVCOL_SPC_RGB;
    else if (d.matrix == AVCOL_SPC_RGB || d.matrix == AVCOL_SPC_UNSPECIFIED)
        // From RGB the conversion to YUV uses BT.709; untagged YUV stays untagged.
        encoder_->colorspace = d.matrix == AVCOL_SPC_RGB ? AVCOL_SPC_BT709 : AVCOL_SPC_UNSPECIFIED;
    else
        encoder_->colorspace = d.matrix;
    // Siting has a meaning only where chroma is subsampled; 4:4:4 and RGB get no tag.
    if (layout->log2_chroma_w || layout->log2_chroma_h) encoder_->chroma_sample_location = LocationOf(f.siting);
    // Fields are filtered together, so what comes out is a progressive frame.
    encoder_->field_order = AV_FIELD_PROGRESSIVE;
    // The encoder's share of the run's threads (x265 gets its pool's size apart).
    encoder_->thread_count = setup.threads;
    // Containers such as MP4 and Matroska keep the codec's headers once, outside the packets, and
    // need them in extradata when the header is written.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // FFmpeg refuses to open an encoder it marks as experimental unless this is set.
    if (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) encoder_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (codec->id == AV_CODEC_ID_FFV1) encoder_->level = 3;  // with slices: many cores, and each slice has a CRC
}

// Builds the options for one attempt at opening; the caller frees the dictionary. For encoders
// without CRF it also sets fields in encoder_ itself, so it must run between ConfigureEncoder and
// avcodec_open2. slices is used for FFV1 alone.
AVDictionary* VideoWriter::EncoderOptions(int slices) const {
    const VideoWriterSetup& setup = setup_;
    const VideoDescription& d = setup.description;
    const AVCodec* codec = setup.encoding.encoder;
    AVDictionary* options = nullptr;
    if (codec->id == AV_CODEC_ID_FFV1) {
        av_dict_set_int(&options, "slices", slices, 0);
        av_dict_set(&options, "slicecrc", "1", 0);
    }
    // Asks the encoder's private options whether it knows CRF, so no list of encoder names is
    // needed.
    const bool hasCrf = av_opt_find(encoder_->priv_data, "crf", nullptr, 0, 0) != nullptr;
    std::optional<int> quality = setup.quality;
    if (!quality && IsLibx264(codec)) quality = 18;  // visually lossless
    if (quality) {
        if (hasCrf) {
            av_dict_set_int(&options, "crf", *quality, 0);
        } else {
            // Encoders without CRF take a quantiser instead, in FFmpeg's lambda units: the user's
            // number times FF_QP2LAMBDA. With no quality given, encoders other than libx264 keep
            // their own default.
            encoder_->flags |= AV_CODEC_FLAG_QSCALE;
            encoder_->global_quality = FF_QP2LAMBDA * *quality;
        }
    }
    std::string params;
    // Both libraries read a list of name=value pairs separated by colons, so the separator goes in
    // front of each but the first.
    auto add = [&](const std::string& parameter) { params += (params.empty() ? "" : ":") + parameter; };
    if (IsLibx265(codec)) {
        // Its own banner and statistics are not shown; its threads are its pool's.
        add("log-level=error");
        if (setup.threads > 0) {
            add("pools=" + std::to_string(setup.threads));
            // A quarter of the threads, held between 1 and 4: 2 threads give 1, 8 give 2 and 32
            // give 4.
            add("frame-threads=" + std::to_string(std::clamp(setup.threads / 4, 1, 4)));
        }
    }
    if (IsLibx264(codec) || IsLibx265(codec)) {
        // The parameter's text has places for primaries, white point and luminance together, so
        // half of the metadata cannot be passed this way.
        if (d.mastering && d.mastering->has_primaries && d.mastering->has_luminance)
            add((IsLibx264(codec) ? "mastering-display=" : "master-display=") + MasteringDisplayParameter(*d.mastering));
        if (d.lightLevel)
            add((IsLibx264(codec) ? "cll=" : "max-cll=") + std::to_string(d.lightLevel->MaxCLL) + "," +
                std::to_string(d.lightLevel->MaxFALL));
    }
    if (!params.empty()) av_dict_set(&options, IsLibx264(codec) ? "x264-params" : "x265-params", params.c_str(), 0);
    return options;
}

// As with the reader, a throwing constructor gets no destructor call, so what Open had made by
// then is released here.
VideoWriter::VideoWriter(OutputFile& out, const VideoWriterSetup& setup) : out_(out), setup_(setup) {
    try {
        Open();
    } catch (...) {
        Release();
        throw;
    }
}

// The order matters: the muxer context comes first, as the encoder asks it about global headers;
// then the open encoder, whose parameters the video stream copies; then the other streams, since
// none can be added after the header; then the header, the routes, and at last the frames the
// pictures are copied into.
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
    // A seek to the current place tests whether the output can seek, without moving. A pipe fails
    // it, and muxers are then told not to go back.
    io->seekable = out_.Seek(0, SEEK_CUR) >= 0 ? AVIO_SEEKABLE_NORMAL : 0;
    output_->pb = io;
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Copied streams go in as they are; this FFmpeg still calls some that
    // players read well experimental (FLAC and Opus in MP4).
    output_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    AVDictionary* muxerOptions = nullptr;
    // MP4 and MOV into a pipe: fragments, since the index cannot be written back.
    if (!io->seekable && IsMovFamily(encoding.muxer)) av_dict_set(&muxerOptions, "movflags", "frag_keyframe+empty_moov", 0);

    // The encoder. FFV1 takes only some slice counts at a given size, and
    // says which only by refusing the others: the count nearest to one slice
    // per 256 x 256 pixels (at most 16) that it takes.
    const AVCodec* codec = encoding.encoder;
    // A single dummy count gives the other encoders one attempt; EncoderOptions ignores it for
    // them.
    std::vector<int> sliceCounts{-1};
    if (codec->id == AV_CODEC_ID_FFV1) sliceCounts = FfvSliceCounts(setup.width, setup.height);
    for (std::size_t attempt = 0; attempt < sliceCounts.size(); ++attempt) {
        // A context whose opening failed cannot be opened again, so each attempt starts from a new
        // one. On the first turn there is nothing to free.
        avcodec_free_context(&encoder_);
        ConfigureEncoder();
        AVDictionary* codecOptions = EncoderOptions(sliceCounts[attempt]);
        TakeLibraryError();
        status = avcodec_open2(encoder_, codec, &codecOptions);
        av_dict_free(&codecOptions);
        if (status >= 0) break;
    }
    // status is that of the last attempt, so this is reached only when every slice count was
    // refused.
    if (status < 0) {
        av_dict_free(&muxerOptions);
        throw Failure(out_.name(), std::string("the encoder ") + codec->name + " refuses " +
                                       std::to_string(setup.width) + "x" + std::to_string(setup.height) + " " +
                                       av_get_pix_fmt_name(encoding.avFormat) + ": " + AvErrorText(status));
    }

    AVStream* video = avformat_new_stream(output_, nullptr);
    if (!video) throw std::bad_alloc();
    // The video stream is made first and so gets index 0; the tables of copied streams below hold
    // a place for it.
    videoIndex_ = video->index;
    avcodec_parameters_from_context(video->codecpar, encoder_);
    // A wish only: avformat_write_header may replace a stream's time base, which is why Send and
    // PassOnCopied rescale to the stream's value of that moment.
    video->time_base = encoder_->time_base;
    video->avg_frame_rate = d.frameRate;
    video->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    // HDR metadata: in the coded stream where the encoder writes it (x264,
    // x265), in the container where it has a place for it (Matroska's colour
    // element, MP4's and MOV's mdcv and clli boxes).
    const std::string hdr = HdrMetadataName(d);
    if (!hdr.empty()) {
        const bool inStream = IsLibx264(codec) || IsLibx265(codec);
        const bool inContainer = IsMatroska(encoding.muxer) || IsMovFamily(encoding.muxer);
        if (inContainer) {
            if (d.mastering)
                if (std::uint8_t* data = av_stream_new_side_data(video, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
                                                                 sizeof(AVMasteringDisplayMetadata)))
                    std::memcpy(data, &*d.mastering, sizeof(AVMasteringDisplayMetadata));
            if (d.lightLevel)
                if (std::uint8_t* data =
                        av_stream_new_side_data(video, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)))
                    std::memcpy(data, &*d.lightLevel, sizeof(AVContentLightMetadata));
        }
        // The user is warned only when neither place takes the metadata; one of the two is enough
        // for it to survive.
        if (!inStream && !inContainer)
            Warn(out_.name() + ": the " + hdr + " of the input is left out: neither " + codec->name +
                 " video nor the " + encoding.muxer->name + " container holds it");
    }

    // What else the input holds: its tags, chapters, and its audio and subtitle streams.
    std::vector<int> routes;
    // Without a source the output holds the video alone, and the routes stay empty.
    if (const VideoReader* reader = setup.source) {
        AVFormatContext* input = reader->container();
        CopyTags(input->metadata, &output_->metadata, true);
        const AVStream* sourceVideo = input->streams[reader->videoStreamIndex()];
        CopyTags(sourceVideo->metadata, &video->metadata, true);
        video->disposition = sourceVideo->disposition;
        for (unsigned i = 0; i < input->nb_chapters; ++i) {
            const AVChapter* from = input->chapters[i];
            auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (!chapter) throw std::bad_alloc();
            chapter->id = from->id;
            chapter->time_base = from->time_base;
            chapter->start = from->start;
            chapter->end = from->end;
            av_dict_copy(&chapter->metadata, from->metadata, 0);
            // av_dynarray_add counts in an int while the context has an unsigned, hence the copy
            // there and back. It returns nothing and shows failure by a null array.
            int count = static_cast<int>(output_->nb_chapters);
            av_dynarray_add(&output_->chapters, &count, chapter);
            if (!output_->chapters) throw std::bad_alloc();
            output_->nb_chapters = static_cast<unsigned>(count);
        }

        // Input streams start out as not carried, so each one skipped below needs no further
        // entry.
        routes.assign(input->nb_streams, -1);
        // Both tables are indexed by output stream. Entry 0 stands for the video, and each stream
        // created below adds one entry to both, which keeps the indices in step.
        copiedTimeBases_.assign(1, encoder_->time_base);
        conversions_.resize(1);
        const std::string container = std::string("the ") + encoding.muxer->name + " container";
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            if (static_cast<int>(i) == reader->videoStreamIndex()) continue;
            const AVStream* from = input->streams[i];
            const AVMediaType type = from->codecpar->codec_type;
            const AVCodecID id = from->codecpar->codec_id;
            const char* typeName = av_get_media_type_string(type);
            const bool coverArt = type == AVMEDIA_TYPE_VIDEO && (from->disposition & AV_DISPOSITION_ATTACHED_PIC);
            // Attachments are known by their file names.
            const AVDictionaryEntry* file = av_dict_get(from->metadata, "filename", nullptr, 0);
            const std::string what =
                out_.name() + ": stream " + std::to_string(i) + " (" +
                ((type == AVMEDIA_TYPE_ATTACHMENT || coverArt) && file
                     ? std::string(coverArt ? "cover art " : "attachment ") + file->value
                     : std::string(typeName ? typeName : "unknown") + " " + avcodec_get_name(id)) +
                ")";
            if (type == AVMEDIA_TYPE_VIDEO && !coverArt) {
                Warn(what + " is left out: one video stream is filtered (--video-stream chooses which)");
                continue;
            }
            if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_ATTACHMENT &&
                !coverArt) {
                Warn(what + " is left out: data streams are not carried");
                continue;
            }
            if ((type == AVMEDIA_TYPE_ATTACHMENT || coverArt) && !IsMatroska(encoding.muxer)) {
                Warn(what + " is left out: attachments" + (coverArt ? " and cover art" : "") +
                     " are carried into Matroska only");
                continue;
            }
            std::unique_ptr<SubtitleConversion> conversion;
            // Attachments and cover art have passed the Matroska test above and are not asked
            // about. For the rest, FFmpeg's negative answer, that it cannot tell, counts as held.
            const bool held = type == AVMEDIA_TYPE_ATTACHMENT || coverArt ||
                              avformat_query_codec(encoding.muxer, id, FF_COMPLIANCE_NORMAL) != 0;
            // Subtitles the container does not take may still go in as another text format. If no
            // such format exists, or the conversion cannot be set up, this one stream is left out
            // with a warning and the run goes on.
            if (!held && type == AVMEDIA_TYPE_SUBTITLE) {
                const AVCodecID target = TextSubtitleCodecFor(encoding.muxer, id);
                const AVCodecDescriptor* codecInfo = avcodec_descriptor_get(id);
                if (target == AV_CODEC_ID_NONE) {
                    const bool text = codecInfo && (codecInfo->props & AV_CODEC_PROP_TEXT_SUB);
                    Warn(what + " is left out: " + container +
                         (text ? " holds no text subtitles amplexa can write"
                               : " cannot hold these picture subtitles, and they cannot be turned into text"));
                    continue;
                }
                try {
                    conversion = std::make_unique<SubtitleConversion>(from->codecpar, from->time_base, target,
                                                                      setup.width, setup.height);
                } catch (const Failure& e) {
                    Warn(what + " is left out: " + e.what());
                    continue;
                }
                if ((id == AV_CODEC_ID_ASS || id == AV_CODEC_ID_SSA) && target != AV_CODEC_ID_ASS)
                    Warn(what + " goes in as " + avcodec_get_name(target) +
                         " subtitles without their ASS styling (fonts, colours, positions and effects)");
            } else if (!held) {
                Warn(what + " is left out: " + container + " cannot hold it");
                continue;
            }
            // Created only after every reason to skip has been passed, because a stream cannot be
            // taken back and would shift the tables.
            AVStream* to = avformat_new_stream(output_, nullptr);
            if (!to) throw std::bad_alloc();
            if (conversion) {
                conversion->FillParameters(to->codecpar);
            } else if (coverArt) {
                // Matroska keeps cover art as an attachment: the picture is its data.
                to->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
                to->codecpar->codec_id = id;
                const AVPacket& picture = from->attached_pic;
                // FFmpeg requires zeroed padding after extradata, as its parsers may read past the
                // end. The block belongs to codecpar and is freed with it.
                to->codecpar->extradata = static_cast<std::uint8_t*>(av_mallocz(
                    static_cast<std::size_t>(picture.size) + AV_INPUT_BUFFER_PADDING_SIZE));
                if (!to->codecpar->extradata) throw std::bad_alloc();
                if (picture.size > 0) std::memcpy(to->codecpar->extradata, picture.data, static_cast<std::size_t>(picture.size));
                to->codecpar->extradata_size = picture.size;
            } else {
                if (avcodec_parameters_copy(to->codecpar, from->codecpar) < 0) throw std::bad_alloc();
            }
            // The tag belongs to the input's container and may mean nothing in this one; with 0
            // the muxer chooses a fitting tag.
            to->codecpar->codec_tag = 0;
            to->time_base = from->time_base;
            to->disposition = coverArt ? 0 : from->disposition;
            CopyTags(from->metadata, &to->metadata, false);
            // Matroska needs a file name for each attachment, so one is made from the stream's
            // number where the input gives none, such as "attachment-3.jpg".
            if ((type == AVMEDIA_TYPE_ATTACHMENT || coverArt) && !av_dict_get(to->metadata, "filename", nullptr, 0))
                av_dict_set(&to->metadata, "filename",
                            ("attachment-" + std::to_string(i) + (id == AV_CODEC_ID_PNG ? ".png" : id == AV_CODEC_ID_MJPEG ? ".jpg" : "")).c_str(), 0);
            // Attachments and cover art are written whole with the header and have no packets, so
            // their route stays -1 and the reader drops whatever arrives for them.
            if (type != AVMEDIA_TYPE_ATTACHMENT && !coverArt) routes[i] = to->index;
            copiedTimeBases_.push_back(from->time_base);
            conversions_.push_back(std::move(conversion));
        }
    }

    TakeLibraryError();
    status = avformat_write_header(output_, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (status < 0) FailMux(std::string("cannot be written as ") + encoding.muxer->long_name, status);
    // Published once the header is written, so no packet can be routed to a stream that the muxer
    // has not accepted. The reader's SetRelay has to come after this.
    if (setup.relay) setup.relay->SetRoutes(std::move(routes));

    // frame_ takes the pictures: in the encoder's format itself, or in the planar form that is
    // then rearranged into arranged_ for the encoder.
    const bool rearranged = encoding.planarFormat != AV_PIX_FMT_NONE && encoding.planarFormat != encoding.avFormat;
    frame_->format = rearranged ? encoding.planarFormat : encoding.avFormat;
    frame_->width = setup.width;
    frame_->height = setup.height;
    if (av_frame_get_buffer(frame_, 0) < 0) throw std::bad_alloc();
    ClearFrame(frame_);
    if (rearranged) {
        // Into the encoder's semi-planar or packed form, sample for sample.
        rearrange_ = sws_getContext(setup.width, setup.height, encoding.planarFormat, setup.width, setup.height,
                                    encoding.avFormat, SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                                    nullptr);
        arranged_ = av_frame_alloc();
        if (!rearrange_ || !arranged_) throw std::bad_alloc();
        arranged_->format = encoding.avFormat;
        arranged_->width = setup.width;
        arranged_->height = setup.height;
        if (av_frame_get_buffer(arranged_, 0) < 0) throw std::bad_alloc();
    }
}

// Names what HDR metadata there is, for the warning. An empty result means there is none, which
// Open uses to skip the whole matter.
std::string HdrMetadataName(const VideoDescription& description) {
    if (description.mastering && description.lightLevel)
        return "mastering display and content light level metadata";
    if (description.mastering) return "mastering display metadata";
    if (description.lightLevel) return "content light level metadata";
    return {};
}

ThreadShares ShareThreads(int threads, bool decodesVideo, bool encodesVideo) {
    // Decoding the smaller input is the lightest step; encoding the filtered
    // frames can weigh as much as a third of the filter's work (x264, x265).
    ThreadShares shares;
    threads = std::max(1, threads);
    shares.decoder = decodesVideo ? std::max(1, threads / 8) : 0;
    shares.encoder = encodesVideo ? std::max(1, threads / 3) : 0;
    // Worked out before the floors below, so a step that is not run takes nothing from the filter.
    // 16 threads with both steps give 2, 5 and 9; without them the filter gets all 16.
    shares.filter = std::max(1, threads - shares.decoder - shares.encoder);
    // A step that is not run still gets 1, because 0 would tell a codec to take as many threads as
    // it likes. With very few threads the shares can add up to more than were asked for.
    shares.decoder = std::max(1, shares.decoder);
    shares.encoder = std::max(1, shares.encoder);
    return shares;
}

VideoWriter::~VideoWriter() { Release(); }

// Frees a finished or half-opened writer. No trailer is written, so an output given up without
// Finish stays incomplete. io_ is freed by its own deleter afterwards, once output_ no longer
// refers to it.
void VideoWriter::Release() {
    sws_freeContext(rearrange_);
    rearrange_ = nullptr;
    av_frame_free(&arranged_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&encoder_);
    if (output_) avformat_free_context(output_);
    output_ = nullptr;
}

// Does not return. An error kept by WriteBytes is the real cause, such as a full disk, and goes
// ahead of FFmpeg's bare error code.
void VideoWriter::FailMux(const std::string& what, int code) {
    if (!writeError_.empty()) throw Failure("", writeError_);
    throw Failure(out_.name(), what + ": " + AvErrorText(code));
}

// The muxer holds packets back to order the streams by time, and takes over the packet's data. The
// packet comes back blank and can be used again.
void VideoWriter::WritePacket(AVPacket* packet) {
    const int status = av_interleaved_write_frame(output_, packet);
    if (status < 0) FailMux("writing failed", status);
}

// Gives the encoder one frame, or null to drain it, and writes the packets that are ready. One
// frame can yield none, as encoders look ahead, or several; EAGAIN means it wants more frames and
// EOF that it is drained.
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

// Writes the packets of other streams that the reader has queued up to now. It runs before each
// picture and once more at the end, on the writer's side, so the muxer is used from one place.
void VideoWriter::PassOnCopied() {
    if (!setup_.relay) return;
    while (AVPacket* packet = setup_.relay->PopPacket()) {
        // Frees the packet however the turn ends: written, skipped by continue, or left by an
        // exception.
        struct Free {
            AVPacket* p;
            ~Free() { av_packet_free(&p); }
        } release{packet};
        // The packet still carries its input stream's number. The reader queues only packets that
        // Carries accepts, so the route is a valid output stream here.
        const int to = setup_.relay->RouteOf(packet->stream_index);
        // Turns the packet into the output's subtitle format in place; on false there is nothing
        // to write for it.
        if (SubtitleConversion* conversion = conversions_[static_cast<std::size_t>(to)].get())
            if (!conversion->Convert(packet)) continue;
        av_packet_rescale_ts(packet, copiedTimeBases_[static_cast<std::size_t>(to)], output_->streams[to]->time_base);
        packet->stream_index = to;
        // The byte position belongs to the input file and means nothing in the output; -1 marks it
        // unknown.
        packet->pos = -1;
        WritePacket(packet);
    }
}

void VideoWriter::Write(const Picture& picture) {
    PassOnCopied();
    // The encoder may still hold the buffers of the last frame for its look-ahead, and writing
    // into them would change a picture already sent. In that case new buffers are made, whose
    // padding is undefined and has to be cleared again.
    if (!av_frame_is_writable(frame_)) {
        if (av_frame_make_writable(frame_) < 0) throw std::bad_alloc();
        ClearFrame(frame_);
    }
    CopyPictureToFrame(picture, *frame_);
    AVFrame* sent = frame_;
    if (arranged_) {
        // The same holds for the rearranged frame, since that is the one the encoder was given.
        if (av_frame_make_writable(arranged_) < 0) throw std::bad_alloc();
        sws_scale(rearrange_, frame_->data, frame_->linesize, 0, frame_->height, arranged_->data, arranged_->linesize);
        sent = arranged_;
    }
    // Without a relay, or with its queue empty, frames are numbered 0, 1, 2 in units of the time
    // base.
    std::int64_t pts = framesWritten_;
    if (setup_.relay) setup_.relay->PopTimestamp(&pts);
    sent->pts = pts;
    Send(sent);
    ++framesWritten_;
}

// Drains the encoder first, then writes the packets still queued, and only then the trailer, after
// which nothing more may be written. After a success a second call does nothing.
void VideoWriter::Finish() {
    if (finished_) return;
    Send(nullptr);
    PassOnCopied();
    const int status = av_write_trailer(output_);
    if (status < 0) FailMux("cannot be finished", status);
    // The last bytes may leave the buffer only here, and avio_flush returns no status, so
    // writeError_ is the one place where a late failure shows.
    avio_flush(output_->pb);
    if (!writeError_.empty()) throw Failure("", writeError_);
    finished_ = true;
}

}  // namespace amplexa_cli
