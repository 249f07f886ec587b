/*
 * Matches libavutil's pixel formats to the planar layouts a Picture holds, copies samples both
 * ways, and keeps the libraries' log messages in memory. The log callback installed by
 * CaptureLibraryLog fills process-wide state that the Take functions read and clear, so it has to
 * be installed before the calls whose messages matter. Two mutexes and an atomic guard that state,
 * since FFmpeg can log from its worker threads. One descriptor test, DirectLayout, decides which
 * formats qualify. The lookups in both directions go through it, so a format PlanarAvFormat finds
 * can be copied plane by plane.
 */
#include "media/av_formats.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace amplexa_cli {

namespace {

// Guards lastError, damageReports and firstDamage, which one log call may change together.
std::mutex logMutex;
std::string lastError;
// The streams of the inputs whose demuxers said they ended prematurely; a
// demuxer that said so through another object than its context is kept apart.
std::mutex cutShortMutex;
// Keyed by the opaque pointer of the input's AVIOContext, which both the log callback and
// TakeCutShortWarning can reach from the format context.
std::set<const void*> cutShortStreams;
// Cannot be tied to an input, so the next TakeCutShortWarning call takes it, whichever input it
// asks about.
std::atomic<bool> cutShortElsewhere{false};
// Errors of decoders and demuxers: signs of a damaged input.
int damageReports = 0;
std::string firstDamage;

// Objects that log start with a pointer to their AVClass, which is read here without knowing the
// object's type. get_category goes first because one class can serve both directions: an
// AVCodecContext may be a decoder or an encoder.
bool FromDecoderOrDemuxer(void* object) {
    if (!object) return false;
    const AVClass* type = *static_cast<const AVClass* const*>(object);
    if (!type) return false;
    const AVClassCategory category = type->get_category ? type->get_category(object) : type->category;
    return category == AV_CLASS_CATEGORY_DECODER || category == AV_CLASS_CATEGORY_DEMUXER;
}

extern "C" void KeepErrors(void* avClass, int level, const char* format, va_list arguments) {
    // Demuxers that reach the end of a cut-off file in the middle of their data
    // say so only as a warning, and then end as if the file were whole.
    if (level <= AV_LOG_WARNING && format && std::strstr(format, "ended prematurely")) {
        // Comparing the class pointer proves that the object is an AVFormatContext before
        // context->pb is read; a codec or an I/O object logging the same words must not be read as
        // one.
        const AVClass* type = avClass ? *static_cast<const AVClass* const*>(avClass) : nullptr;
        const auto* context = static_cast<const AVFormatContext*>(avClass);
        if (type == avformat_get_class() && context->pb)
            NoteCutShort(context->pb->opaque);
        else
            cutShortElsewhere = true;
    }
    // Lower levels are more severe. This return has to come after the test above, which needs the
    // warnings dropped here.
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    int prefix = 1;
    // prefix = 1 asks for the "[name @ address] " part, which the loop below needs to find the
    // source. Text beyond the buffer is cut off.
    av_log_format_line2(avClass, level, format, arguments, line, sizeof(line), &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // "[libx264 @ 0x55d0...] width not divisible by 2": the address means
    // nothing to a user, nor do those of helpers named after it.
    std::string source;
    // A context with a parent gets two prefixes, so they are peeled off until none is left. "[a @
    // 0x1] [b @ 0x2] bad data" leaves "bad data" with "a" as the source, the outermost name.
    for (;;) {
        const std::size_t at = text.find(" @ 0x");
        const std::size_t close = text.find("] ");
        // The address must come before the closing bracket; otherwise a message that merely opens
        // with a bracket would lose its start.
        if (text.size() < 2 || text[0] != '[' || at == std::string::npos || close == std::string::npos || at > close)
            break;
        if (source.empty()) source = text.substr(1, at - 1);
        text = text.substr(close + 2);
    }
    // Contexts without a codec (a demuxer's parser) are named "NULL".
    if (!source.empty() && source != "NULL") text = source + ": " + text;
    if (text.empty()) return;
    std::lock_guard<std::mutex> lock(logMutex);
    lastError = text;
    // Errors of encoders, muxers and objects without a class still become lastError, but do not
    // count as damage to the input.
    if (FromDecoderOrDemuxer(avClass)) {
        if (damageReports++ == 0) firstDamage = text;
    }
}

// Looks at the first byte of a 16-bit 1 in memory: 1 on a little-endian host, 0 on a big-endian
// one.
bool LittleEndianHost() {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Flags that rule a format out for direct copies (alpha is judged apart).
constexpr std::uint64_t kUnusable = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                                    AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;

bool IsFullRangeAlias(const AVPixFmtDescriptor* d) { return std::strncmp(d->name, "yuvj", 4) == 0; }

// The layout of a descriptor when it is one the pictures hold directly: the
// colour planes, and with alpha (colour and alpha planar, alpha the fourth
// component) the alpha plane as well.
bool DirectLayout(const AVPixFmtDescriptor* d, PixelFormat* format, bool alpha = false) {
    // The checks run from the format's flags to its components, and *format is written only when
    // all of them pass, so callers keep their value on false.
    if (d->flags & kUnusable) return false;
    if (((d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0) != alpha) return false;
    // Refuses samples in the other byte order: big-endian formats on a little-endian host and the
    // reverse. Formats of 8 bits have no byte order and pass on both.
    if (((d->flags & AV_PIX_FMT_FLAG_BE) != 0) == LittleEndianHost() && d->comp[0].depth > 8) return false;
    const int colour = d->nb_components - (alpha ? 1 : 0);
    if (colour != 1 && colour != 3) return false;
    if ((colour == 3 || alpha) && !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
    const int depth = d->comp[0].depth;
    if (depth < 8 || depth > 16) return false;
    const int bytes = depth > 8 ? 2 : 1;
    bool planeUsed[4] = {};
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& comp = d->comp[c];
        // A step of one sample means that nothing is interleaved in the plane, which refuses
        // packed formats and nv12's paired chroma. A shift of 0 puts the value in the low bits,
        // which refuses p010, whose 10 bits sit at the top.
        if (comp.depth != depth || comp.step != bytes || comp.shift != 0 || comp.offset != 0) return false;
        if (comp.plane < 0 || comp.plane > 3 || planeUsed[comp.plane]) return false;
        planeUsed[comp.plane] = true;
    }
    if (alpha && (colour != 3 || d->comp[3].plane != 3)) return false;
    PixelFormat f;
    f.depth = depth;
    if (d->nb_components == 1) {
        f.family = ColorFamily::Grey;
    } else if (d->flags & AV_PIX_FMT_FLAG_RGB) {
        // Plane order is not checked for RGB: gbrp stores green first, and the copies find each
        // component through comp[c].plane.
        f.family = ColorFamily::Rgb;
        f.fullRange = true;
    } else {
        f.family = ColorFamily::Yuv;
        if (d->comp[0].plane != 0 || d->comp[1].plane != 1 || d->comp[2].plane != 2) return false;
        f.subsampleW = d->log2_chroma_w;
        f.subsampleH = d->log2_chroma_h;
        f.fullRange = IsFullRangeAlias(d);
    }
    *format = f;
    return true;
}

}  // namespace

void CaptureLibraryLog() {
    // Informational lines (encoders' banners and statistics) are not even formatted.
    av_log_set_level(AV_LOG_WARNING);
    // The callback is global to libavutil, so it receives the messages of every FFmpeg context in
    // the process.
    av_log_set_callback(KeepErrors);
}

std::string TakeLibraryError() {
    std::lock_guard<std::mutex> lock(logMutex);
    std::string text;
    // The swap leaves lastError empty, so an old message is not attached to a later failure.
    text.swap(lastError);
    return text;
}

bool TakeCutShortWarning(const AVFormatContext* input) {
    bool told = false;
    if (input && input->pb) {
        std::lock_guard<std::mutex> lock(cutShortMutex);
        told = cutShortStreams.erase(input->pb->opaque) > 0;
    }
    // The exchange stands first so that it runs even when told is true. The other way round, the
    // flag would stay set and be blamed on the next input asked about.
    return cutShortElsewhere.exchange(false) || told;
}

void NoteCutShort(const void* stream) {
    std::lock_guard<std::mutex> lock(cutShortMutex);
    cutShortStreams.insert(stream);
}

void ForgetCutShort(const void* stream) {
    std::lock_guard<std::mutex> lock(cutShortMutex);
    cutShortStreams.erase(stream);
}

int TakeDamageReports(std::string* first) {
    std::lock_guard<std::mutex> lock(logMutex);
    const int count = damageReports;
    // Count and text are read and reset under one lock, so an error logged meanwhile falls wholly
    // into this call or the next.
    if (first) *first = firstDamage;
    damageReports = 0;
    firstDamage.clear();
    return count;
}

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    // This consumes the stored message, so a second call for the same failure gives the bare text.
    // A result reads like "Invalid argument (libx264: width not divisible by 2)".
    const std::string logged = TakeLibraryError();
    return logged.empty() ? std::string(text) : std::string(text) + " (" + logged + ")";
}

AVPixelFormat PlanarAvFormat(const PixelFormat& format, bool alpha) {
    for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d; d = av_pix_fmt_desc_next(d)) {
        PixelFormat f;
        // The yuvj names describe the same layout as their yuv counterparts, so they are skipped
        // and the plain format is returned. Range is not compared: full and limited range YUV find
        // the same format.
        if (IsFullRangeAlias(d) || !DirectLayout(d, &f, alpha)) continue;
        if (f.family != format.family || f.depth != format.depth) continue;
        // Only YUV fills in the subsampling fields from the descriptor, so only there can they
        // tell two formats apart.
        if (f.family == ColorFamily::Yuv && (f.subsampleW != format.subsampleW || f.subsampleH != format.subsampleH))
            continue;
        return av_pix_fmt_desc_get_id(d);
    }
    return AV_PIX_FMT_NONE;
}

bool PictureFormatOf(AVPixelFormat av, PixelFormat* format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(av);
    return d && DirectLayout(d, format);
}

bool PictureFormatWithAlphaOf(AVPixelFormat av, PixelFormat* format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(av);
    return d && DirectLayout(d, format, true);
}

AVPixelFormat PlanarAlphaAvFormatNear(const PixelFormat& format) {
    PixelFormat want = format;
    // There is no planar grey with alpha: Y with neutral chroma holds grey.
    if (want.family == ColorFamily::Grey) {
        want.family = ColorFamily::Yuv;
        want.subsampleW = want.subsampleH = 0;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // More depth is preferred to a changed chroma layout: a 9-bit 4:2:0 request tries 9 to 16
        // bits as 4:2:0 before the second attempt starts again at 9 bits with full chroma.
        for (int bits = std::max(8, std::min(want.depth, 16)); bits <= 16; ++bits) {
            PixelFormat at = want;
            at.depth = bits;
            const AVPixelFormat found = PlanarAvFormat(at, true);
            if (found != AV_PIX_FMT_NONE) return found;
        }
        want.subsampleW = want.subsampleH = 0;
    }
    return AV_PIX_FMT_NONE;
}

AVPixelFormat LosslessPlanarFor(AVPixelFormat av, bool keepAlpha) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(av);
    // Hardware frames have no samples in ordinary memory to describe, and bitstream formats do not
    // keep components in whole bytes.
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) != 0) return AV_PIX_FMT_NONE;
    PixelFormat want;
    const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    keepAlpha = keepAlpha && alpha;
    const int colour = d->nb_components - (alpha ? 1 : 0);
    int depth = 8;
    // The deepest component decides, with 8 as the floor: rgb565, with 5 and 6 bits, asks for 8.
    for (int c = 0; c < d->nb_components; ++c) depth = std::max(depth, static_cast<int>(d->comp[c].depth));
    // Palette entries are RGB colours, so palette frames count as RGB although their pixels are
    // single indices.
    if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) {
        want.family = ColorFamily::Rgb;
    } else if (colour == 1) {
        want.family = ColorFamily::Grey;
    } else {
        // Semi-planar and packed YUV land here too and keep their chroma layout: nv12 asks for
        // 8-bit 4:2:0.
        want.family = ColorFamily::Yuv;
        want.subsampleW = d->log2_chroma_w;
        want.subsampleH = d->log2_chroma_h;
    }
    if (keepAlpha) {
        // Grey with alpha goes to RGB with alpha: no planar grey has an alpha plane.
        if (want.family == ColorFamily::Grey) want.family = ColorFamily::Rgb;
        want.depth = depth;
        return PlanarAlphaAvFormatNear(want);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (int bits = std::min(depth, 16); bits <= 16; ++bits) {
            want.depth = bits;
            const AVPixelFormat found = PlanarAvFormat(want);
            if (found != AV_PIX_FMT_NONE) return found;
        }
        // A chroma layout with no planar form at this depth: full chroma holds it too.
        want.subsampleW = want.subsampleH = 0;
    }
    return AV_PIX_FMT_NONE;
}

namespace {

// Every sample of rows x width of a plane set to value.
void FillPlane(std::uint8_t* data, std::ptrdiff_t stride, int width, int rows, int bytes, int value) {
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        if (bytes == 1) {
            std::memset(row, value, static_cast<std::size_t>(width));
        } else {
            // The stride counts bytes but width counts samples, so the row is found through the
            // byte pointer before the cast.
            auto* samples = reinterpret_cast<std::uint16_t*>(row);
            std::fill(samples, samples + width, static_cast<std::uint16_t>(value));
        }
    }
}

}  // namespace

void CopyFrameToPicture(const AVFrame& frame, Picture& picture) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const int bytes = picture.format().bytesPerSample();
    const int depth = picture.format().depth;
    const bool frameAlpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    // Opaque is the depth's largest value, 1023 at 10 bits. The loop below skips plane 3 when the
    // frame has no alpha, so this fill is not overwritten.
    if (picture.hasAlpha() && !frameAlpha)
        FillPlane(picture.row(3, 0), picture.stride(3), picture.usedWidth(3), picture.usedHeight(3), bytes,
                  (1 << depth) - 1);
    for (int c = 0; c < 4; ++c) {
        if (c >= picture.format().colorPlanes() && !(c == 3 && picture.hasAlpha() && frameAlpha)) continue;
        // Picture planes follow component order, frame planes the format's own: in gbrp, red is
        // component 0 but lies in plane 2.
        const int source = d->comp[c].plane;
        const std::size_t rowBytes = static_cast<std::size_t>(picture.usedWidth(c)) * bytes;
        for (int y = 0; y < picture.usedHeight(c); ++y)
            std::memcpy(picture.row(c, y), frame.data[source] + static_cast<std::ptrdiff_t>(y) * frame.linesize[source],
                        rowBytes);
        // Samples of 9 to 15 bits above the depth's largest value would reach
        // the conversion; a damaged stream can decode to them.
        if (depth > 8 && depth < 16) {
            // At 10 bits the largest value is 1023, so a sample of 1500 becomes 1023. 8 and 16
            // bits are left out because their samples cannot exceed the depth's range.
            const std::uint16_t top = static_cast<std::uint16_t>((1 << depth) - 1);
            for (int y = 0; y < picture.usedHeight(c); ++y) {
                std::uint16_t* row = picture.row16(c, y);
                for (int x = 0; x < picture.usedWidth(c); ++x) row[x] = std::min(row[x], top);
            }
        }
    }
    // Has to come last, as the padding repeats the edge samples just copied and clamped.
    picture.RepeatEdges();
}

// Writes through the frame's data pointers, so the frame's buffers must already be allocated and
// writable, with the picture's size and depth.
void CopyPictureToFrame(const Picture& picture, AVFrame& frame) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const int bytes = picture.format().bytesPerSample();
    const bool frameAlpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    if (frameAlpha && !picture.hasAlpha())
        FillPlane(frame.data[d->comp[3].plane], frame.linesize[d->comp[3].plane], frame.width, frame.height, bytes,
                  (1 << picture.format().depth) - 1);
    for (int c = 0; c < 4; ++c) {
        if (c >= picture.format().colorPlanes() && !(c == 3 && picture.hasAlpha() && frameAlpha)) continue;
        const int target = d->comp[c].plane;
        const std::size_t rowBytes = static_cast<std::size_t>(picture.usedWidth(c)) * bytes;
        // Rows are copied one at a time because picture and frame may pad their rows differently.
        for (int y = 0; y < picture.usedHeight(c); ++y)
            std::memcpy(frame.data[target] + static_cast<std::ptrdiff_t>(y) * frame.linesize[target], picture.row(c, y),
                        rowBytes);
    }
    if (picture.format().colorPlanes() == 1 && d->nb_components >= 3) {
        // Negating around the shift rounds up: a width of 5 with halved chroma gives 3, where a
        // plain shift would give 2 and leave the last column unset.
        const int chromaWidth = -((-frame.width) >> d->log2_chroma_w);
        const int chromaHeight = -((-frame.height) >> d->log2_chroma_h);
        // The middle of the range stands for no colour: 128 at 8 bits, 512 at 10.
        const int neutral = 1 << (picture.format().depth - 1);
        for (int c = 1; c < 3; ++c) {
            const int target = d->comp[c].plane;
            FillPlane(frame.data[target], frame.linesize[target], chromaWidth, chromaHeight, bytes, neutral);
        }
    }
}

}  // namespace amplexa_cli
