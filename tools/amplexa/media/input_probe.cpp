/*
 * Tells from the first bytes of an input whether it is a still picture, a video or neither, and
 * hands the input on with those bytes still in place. KindOfInput compares signatures;
 * KindOfContent builds on it and asks libavformat about what is left as Other. ProbedInput reads
 * the head once, classifies it, then rewinds the file or, where seeking fails, lays a replaying
 * stream over it, and for some inputs a whole-frame view on top. Layers are closed from the top
 * down, and the caller's file must outlive them.
 */
#include "media/input_probe.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}
#include <webp/decode.h>
#include <zlib.h>

#include "failure.h"
#include "media/av_formats.h"
#include "media/heif_file.h"
#include "media/jxl_file.h"
#include "media/whole_frames.h"

namespace amplexa_cli {

namespace {

constexpr std::size_t kHeadBytes = kInputHeadBytes;

// Whether the chunks of a PNG, as far as head holds them, declare an animation
// (an acTL chunk before the first IDAT).
bool AnimatedPng(const unsigned char* head, std::size_t bytes) {
    // Starts past the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
    // 4-byte checksum, hence the step of 12 + length: an IHDR of 13 bytes at 8 leads to 33.
    // Running out of head counts as not animated.
    for (std::size_t at = 8; at + 8 <= bytes;) {
        const std::size_t length = static_cast<std::size_t>(head[at]) << 24 | static_cast<std::size_t>(head[at + 1]) << 16 |
                                   static_cast<std::size_t>(head[at + 2]) << 8 | head[at + 3];
        const unsigned char* type = head + at + 4;
        if (std::memcmp(type, "acTL", 4) == 0) return true;
        if (std::memcmp(type, "IDAT", 4) == 0 || length > bytes) return false;
        at += 12 + length;
    }
    return false;
}

struct Replay {
    std::FILE* rest;
    unsigned char head[kHeadBytes];
    std::size_t headBytes, given = 0;
};

// Gives the head first, then the pipe, without joining the two in one call: a short count is
// allowed, and stdio asks again. 0 means the end, -1 an error.
extern "C" ssize_t ReadReplay(void* cookie, char* buffer, std::size_t bytes) {
    auto* replay = static_cast<Replay*>(cookie);
    if (replay->given < replay->headBytes) {
        const std::size_t n = std::min(bytes, replay->headBytes - replay->given);
        std::memcpy(buffer, replay->head + replay->given, n);
        replay->given += n;
        return static_cast<ssize_t>(n);
    }
    const std::size_t got = std::fread(buffer, 1, bytes, replay->rest);
    if (got == 0 && std::ferror(replay->rest)) return -1;
    return static_cast<ssize_t>(got);
}

// Frees only the Replay; rest belongs to the caller and stays open.
extern "C" int CloseReplay(void* cookie) {
    delete static_cast<Replay*>(cookie);
    return 0;
}

}  // namespace

std::optional<DeclaredSize> DeclaredSizeOf(InputKind kind, const unsigned char* head, std::size_t bytes) {
    // Checks no bounds, so the size test has to come first: 33 bytes hold the signature and the
    // whole IHDR chunk, whose checksum at 29 covers the 17 bytes of type and data from 12.
    auto big = [&](std::size_t at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 |
               head[at + 3];
    };
    // Only an IHDR whose checksum holds: a damaged one is the reader's to name.
    if (kind == InputKind::Png && bytes >= 33 && big(8) == 13 && std::memcmp(head + 12, "IHDR", 4) == 0 &&
        crc32(0, head + 12, 17) == big(29))
        return DeclaredSize{big(16), big(20)};
    if (kind == InputKind::Webp) {
        int width = 0, height = 0;
        if (WebPGetInfo(head, bytes, &width, &height) && width > 0 && height > 0)
            return DeclaredSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    DeclaredSize size;
    if (kind == InputKind::Heif && HeifDeclaredSize(head, bytes, &size.width, &size.height)) return size;
    if (kind == InputKind::Jxl && JxlDeclaredSize(head, bytes, &size.width, &size.height)) return size;
    return std::nullopt;
}

InputKind KindOfInput(const unsigned char* head, std::size_t bytes) {
    auto starts = [&](const char* magic, std::size_t n, std::size_t at = 0) {
        return bytes >= at + n && std::memcmp(head + at, magic, n) == 0;
    };
    // An animated PNG is a video to the libraries: every frame, not just the first.
    if (starts("\x89PNG", 4)) return AnimatedPng(head, bytes) ? InputKind::Other : InputKind::Png;
    if (starts("YUV4MPEG2", 9)) return InputKind::Y4m;
    if (starts("\xFF\xD8\xFF", 3)) return InputKind::Jpeg;
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return InputKind::Webp;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return InputKind::Tiff;
    if (LooksLikeHeif(head, bytes)) return InputKind::Heif;
    if (LooksLikeJxl(head, bytes)) return InputKind::Jxl;
    return InputKind::Other;
}

ContentKind KindOfContent(const unsigned char* head, std::size_t bytes) {
    switch (KindOfInput(head, bytes)) {
    case InputKind::Png:
    case InputKind::Jpeg:
    case InputKind::Webp:
    case InputKind::Tiff:
    case InputKind::Heif:
    case InputKind::Jxl: return ContentKind::Picture;
    case InputKind::Y4m: return ContentKind::Video;
    case InputKind::Other: break;
    }
    // libavformat's probe without a name, so that only the bytes count; at
    // least the score at which it stops reading more to decide.
    std::vector<unsigned char> padded(head, head + bytes);
    // libavformat wants zeroed padding after the probe data, and buf_size must not count it.
    padded.resize(bytes + AVPROBE_PADDING_SIZE, 0);
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = padded.data();
    probe.buf_size = static_cast<int>(bytes);
    // Goes in as the threshold and comes back as the winner's score; a null format means that
    // nothing scored above it.
    int score = AVPROBE_SCORE_RETRY;
    const AVInputFormat* format = av_probe_input_format2(&probe, 1, &score);
    if (!format) return ContentKind::Neither;
    const std::string name = format->name;
    // The picture readers are the image pipes; of the containers, those that
    // hold video first of all (not audio, subtitles or text).
    if (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0) return ContentKind::Picture;
    for (const char* video : {"gif", "apng", "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "avi", "nut", "flv",
                              "mpegts", "mxf", "asf", "dv", "yuv4mpegpipe"})
        if (name == video) return ContentKind::Video;
    return ContentKind::Neither;
}

ProbedInput::ProbedInput(std::FILE* file, const std::string& name) : stream_(file) {
    unsigned char head[kHeadBytes];
    const std::size_t got = std::fread(head, 1, sizeof(head), file);
    if (got == 0) {
        if (std::ferror(file)) throw Failure(name, std::string("cannot be read: ") + std::strerror(errno));
        throw Failure(name, "is empty");
    }
    kind_ = KindOfInput(head, got);
    head_.assign(head, head + got);
    // The file has to come in at its start, since this rewinds to byte 0, not to where the head
    // was read from.
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        // An error flag left set would make ReadReplay report the pipe's end as a failure.
        std::clearerr(file);
        auto* replay = new Replay{file, {}, got};
        std::memcpy(replay->head, head, got);
        // Once opened, the stream owns the Replay and frees it through CloseReplay; only a failed
        // open leaves it to be deleted here. Without a seek function it can only be read forwards.
        replay_ = fopencookie(replay, "rb", cookie_io_functions_t{ReadReplay, nullptr, nullptr, CloseReplay});
        if (!replay_) {
            delete replay;
            throw std::bad_alloc();
        }
        stream_ = replay_;
    }
    FrameLayout layout;
    if (kind_ == InputKind::Other && FrameLayoutOf(head, got, &layout)) {
        try {
            wholeFrames_ = OpenWholeFrameView(stream_, layout);
        } catch (...) {
            // The destructor does not run when a constructor throws, so the replay is closed here.
            if (replay_) std::fclose(replay_);
            throw;
        }
        if (wholeFrames_) stream_ = wholeFrames_;
    }
}

ProbedInput::~ProbedInput() {
    // Has to come before the closes, while stream_ still points to an open stream.
    ForgetCutShort(stream_);
    if (wholeFrames_) std::fclose(wholeFrames_);
    if (replay_) std::fclose(replay_);
}

}  // namespace amplexa_cli
