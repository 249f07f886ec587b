/*
 * Keeps one table of the output formats and answers questions about them from it: which kind a
 * path or format name selects, how to create a still's sink, what to say when a picture or its
 * frames do not fit, and what the help lists. MakeRows builds the table once, and OutputKinds
 * hands out that same table to every query. Searches take the first row that matches, so the order
 * of the rows is part of the selection, and the lists in messages come out in that order too. The
 * last row has an empty name and stands for containers that only FFmpeg's muxers know; it is
 * reached through VideoMuxerFor, not by name or suffix.
 */
#include "media/output_kinds.h"

#include <algorithm>
#include <set>

#include "failure.h"
#include "media/file_names.h"
#include "media/heif_file.h"
#include "media/jxl_file.h"
#include "media/picture_io.h"
#include "media/still_files.h"
#include "media/video_file.h"
#include "media/webp_file.h"

namespace amplexa_cli {

namespace {

// The sink makers share one signature so that a row can hold any of them as a plain function
// pointer. Each owns its copy of writing, which is why the metadata can be moved out of it. PNG
// takes its own options and ignores quality.
std::unique_ptr<PictureSink> MakePng(OutputFile& out, StillWriting writing) {
    return std::make_unique<PngSink>(out, writing.png, std::move(writing.metadata));
}

std::unique_ptr<PictureSink> MakeJpeg(OutputFile& out, StillWriting writing) {
    // JPEG, WebP, HEIC and AVIF share StillSink; the encoding function passed in is what makes the
    // format.
    return std::make_unique<StillSink>(out, "a JPEG", WriteJpeg, writing.quality, std::move(writing.metadata));
}

std::unique_ptr<PictureSink> MakeWebp(OutputFile& out, StillWriting writing) {
    return std::make_unique<StillSink>(out, "a WebP", WriteWebp, writing.quality, std::move(writing.metadata));
}

std::unique_ptr<PictureSink> MakeHeic(OutputFile& out, StillWriting writing) {
    return std::make_unique<StillSink>(out, "a HEIC", WriteHeic, writing.quality, std::move(writing.metadata));
}

std::unique_ptr<PictureSink> MakeAvif(OutputFile& out, StillWriting writing) {
    return std::make_unique<StillSink>(out, "an AVIF", WriteAvif, writing.quality, std::move(writing.metadata));
}

// libjxl's encoder runs on the run's threads, which the PNG options carry.
std::unique_ptr<PictureSink> MakeJxl(OutputFile& out, StillWriting writing) {
    return std::make_unique<JxlSink>(out, writing.quality, std::move(writing.metadata), writing.png.threads);
}

OutputKind Animation(const char* name, const char* suffix, const char* title, const char* help, ChosenFor chosenFor,
                     const char* choiceHelp, AnimationKind kind) {
    // The braces fill the row by position, so this list and the one in Still depend on the order
    // of OutputKind's fields.
    OutputKind row{name, {}, {suffix}, title, help, chosenFor, choiceHelp};
    row.alpha = true;
    row.frames = true;
    row.holdsNoOtherStreams = "an animation holds pictures only";
    row.writer = WriterFamily::Animation;
    row.animation = kind;
    return row;
}

// Sets neither frames nor chosenFor, so a still row keeps the defaults for both;
// IsStillOutputSuffix tells stills by frames being false.
OutputKind Still(const char* name, std::vector<std::string> aliases, std::vector<std::string> suffixes,
                 const char* title, bool alpha, int depth, const MetadataHolder& metadata,
                 std::unique_ptr<PictureSink> (*make)(OutputFile&, StillWriting)) {
    OutputKind row{name, std::move(aliases), std::move(suffixes), title, nullptr};
    row.alpha = alpha;
    row.depth = depth;
    row.metadata = metadata;
    row.makeStill = make;
    return row;
}

// A container FFmpeg muxes; name is also the muxer's suffix. Alpha and depth
// are the encoder's (ChooseVideoEncoding).
OutputKind Video(const char* name) {
    OutputKind row{name, {}, {}, "a video", nullptr};
    // The catch-all row has an empty name and gets no suffix, so Suffixed never matches it and the
    // suffix lists leave it out.
    if (*name) row.suffixes = {name};
    row.alpha = true;
    row.depth = 16;
    row.frames = true;
    row.videoFile = true;
    row.writer = WriterFamily::Video;
    return row;
}

std::vector<OutputKind> MakeRows() {
    std::vector<OutputKind> rows;
    // A .png of an animated input and a .webp of a moving one are animations;
    // these rows come before the stills that share their suffixes.
    rows.push_back(Animation("png", "png", "an animated PNG", nullptr, ChosenFor::AnimatedInput,
                             "an animated input (GIF, PNG, WebP) gives an animated .png", AnimationKind::Apng));
    rows.push_back(Animation("webp", "webp", "an animated WebP", nullptr, ChosenFor::MovingInput,
                             "any video an animated .webp", AnimationKind::Webp));
    // Changes the row just added, so it must directly follow its push_back. WebP's limit is set on
    // both the animated and the still row, since either may be the one chosen.
    rows.back().largestSide = kLargestWebpSide;
    rows.push_back(Still("png", {}, {"png"}, "a PNG", true, 16, MetadataHolder::Png, MakePng));
    rows.push_back(Still("jpeg", {"jpg"}, {"jpg", "jpeg"}, "a JPEG", false, 8, MetadataHolder::Jpeg, MakeJpeg));
    rows.push_back(Still("webp", {}, {"webp"}, "a WebP", true, 8, MetadataHolder::Webp, MakeWebp));
    rows.back().largestSide = kLargestWebpSide;
    // Deeper pictures reach them at 16 bits; HEIC keeps 10, AVIF 12, JPEG XL 10 lossy and 16 lossless.
    rows.push_back(Still("heic", {"heif"}, {"heic", "heif"}, "a HEIC", true, 16, MetadataHolder::Heic, MakeHeic));
    rows.push_back(Still("avif", {}, {"avif"}, "an AVIF", true, 16, MetadataHolder::Avif, MakeAvif));
    rows.push_back(Still("jxl", {}, {"jxl"}, "a JPEG XL", true, 16, MetadataHolder::Jxl, MakeJxl));
    rows.push_back(Animation("gif", "gif", "a GIF", nullptr, ChosenFor::AnyInput, nullptr, AnimationKind::Gif));
    rows.push_back(Animation("apng", "apng", "an animated PNG", "animated PNG", ChosenFor::AnyInput, nullptr,
                             AnimationKind::Apng));
    // Alpha is not set here, unlike in the animation and video rows.
    OutputKind y4m{"y4m", {}, {"y4m"}, "a YUV4MPEG2 stream", nullptr};
    y4m.depth = 16;
    y4m.frames = true;
    y4m.holdsNoOtherStreams = "a YUV4MPEG2 stream holds video only";
    y4m.writer = WriterFamily::Y4m;
    rows.push_back(y4m);
    for (const char* container : {"mkv", "mp4", "mov", "avi", "webm"}) rows.push_back(Video(container));
    // Any other suffix or name FFmpeg has a muxer for.
    rows.push_back(Video(""));
    // AnyVideo takes the last row as the catch-all, so a new row belongs before Video("").
    return rows;
}

// A row for moving input also takes animations, while one for animated input takes nothing else.
// So an animated GIF written to .png or .webp becomes an animation, but another moving input gets
// the animated row only for .webp and falls through to the still row for .png.
bool Takes(ChosenFor chosenFor, InputMotion input) {
    switch (chosenFor) {
    case ChosenFor::AnyInput: return true;
    case ChosenFor::MovingInput: return input != InputMotion::Still;
    case ChosenFor::AnimatedInput: return input == InputMotion::Animation;
    }
    return false;
}

// The comparison is exact, so upper-case names match only if the caller lowers them first, as
// OutputKindNamed does and ChooseOutputKind does not.
bool Named(const OutputKind& row, const std::string& format) {
    if (format == row.name) return true;
    for (const std::string& alias : row.aliases)
        if (format == alias) return true;
    return false;
}

// Expects a path already in lower case. The dot is part of the match, so "a.png" fits the suffix
// png and "apng" does not.
bool Suffixed(const OutputKind& row, const std::string& lowerPath) {
    for (const std::string& suffix : row.suffixes)
        if (EndsWith(lowerPath, "." + suffix)) return true;
    return false;
}

const OutputKind& AnyVideo() { return OutputKinds().back(); }

}  // namespace

const std::vector<OutputKind>& OutputKinds() {
    // Built on the first call and const from then on, so the references and pointers to rows that
    // other functions return do not dangle when the table is asked for again.
    static const std::vector<OutputKind> rows = MakeRows();
    return rows;
}

const OutputKind& ChooseOutputKind(const std::string& path, const std::string& format, InputMotion input) {
    const std::string lower = Lower(path);
    for (const OutputKind& row : OutputKinds()) {
        // The nameless row is passed over here, since it may be chosen only after every named row
        // has failed.
        if (!*row.name || !Takes(row.chosenFor, input)) continue;
        // A given format decides alone, whatever the path's suffix; without one the suffix
        // decides, and standard output, which has none, gets YUV4MPEG2. For example "out.webp"
        // with format "gif" gives the GIF row.
        if (format.empty() ? (path == "-" ? row.writer == WriterFamily::Y4m : Suffixed(row, lower))
                           : Named(row, format))
            return row;
    }
    // FFmpeg is asked last, so the table's own kinds win over a muxer that would take the same
    // suffix.
    if (VideoMuxerFor(path, format)) return AnyVideo();
    std::string names;
    for (const OutputKind& row : OutputKinds())
        if (row.chosenFor == ChosenFor::AnyInput && !row.suffixes.empty())
            names += (names.empty() ? "." : ", .") + row.suffixes.front();
    throw Failure(path, "unknown output format (name it " + names + ", or give --format)");
}

const OutputKind* OutputKindNamed(const std::string& formatOrSuffix) {
    const std::string lower = Lower(formatOrSuffix);
    for (const OutputKind& row : OutputKinds()) {
        // Without an input to judge by, only rows open to any input count, so "png" and "webp"
        // mean the stills. Null means neither the table nor FFmpeg knows the name.
        if (!*row.name || row.chosenFor != ChosenFor::AnyInput) continue;
        if (Named(row, lower)) return &row;
        for (const std::string& suffix : row.suffixes)
            if (lower == suffix) return &row;
    }
    // VideoMuxerFor judges by a path, so the bare suffix is dressed as one: "ts" is asked about as
    // "x.ts".
    if (!lower.empty() && VideoMuxerFor("x." + lower, "")) return &AnyVideo();
    return nullptr;
}

namespace {

// The first suffix of each row that passes, as ".a, .b" (a .png stands for
// a still PNG, not for the animated PNG it is for an animated input).
template <typename Test>
std::string SuffixList(Test test) {
    std::string list;
    std::set<std::string> seen;
    for (const OutputKind& row : OutputKinds()) {
        if (!*row.name || row.chosenFor == ChosenFor::AnimatedInput || row.suffixes.empty() || !test(row)) continue;
        // Two rows can share a first suffix, as the animated and the still WebP do; seen keeps it
        // from being listed twice.
        if (seen.insert(row.suffixes.front()).second) list += (list.empty() ? "." : ", .") + row.suffixes.front();
    }
    return list;
}

}  // namespace

std::string SizeRefusal(const OutputKind& kind, int width, int height) {
    // An empty string means the picture fits; a side exactly at the limit still does.
    if (width <= kind.largestSide && height <= kind.largestSide) return "";
    const std::string larger = SuffixList([&](const OutputKind& row) {
        // Only kinds that match in holding frames are suggested, so a still is not sent to a video
        // format. The longer side decides: 300x50000 needs a limit of at least 50000.
        return row.frames == kind.frames && row.largestSide >= std::max(width, height);
    });
    return std::string(kind.title) + " holds at most " + std::to_string(kind.largestSide) +
           " pixels on each side, and the output is " + std::to_string(width) + "x" + std::to_string(height) +
           "; give a smaller size with -s" + (larger.empty() ? "" : ", or write " + larger + ", which hold it");
}

std::string FramesRefusal(const OutputKind& kind, long long frames) {
    // The animated .webp row counts here though it is for moving input only, because the input in
    // question has several frames. The list comes out as ".webp, .gif, .apng".
    const std::string animations =
        SuffixList([](const OutputKind& row) { return row.frames && !row.videoFile && row.writer != WriterFamily::Y4m; });
    const std::string videos = SuffixList([](const OutputKind& row) { return row.videoFile; });
    return std::string(kind.title) + " holds one picture, but the input has " +
           (frames > 1 ? std::to_string(frames) + " frames" : std::string("more than one frame")) +
           "; write an animation (" + animations + ") or a video file (" + videos + ") to keep them all";
}

std::vector<std::string> OutputFormatNames() {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const OutputKind& row : OutputKinds()) {
        if (!*row.name) continue;
        // Names shared by an animated and a still row appear once, at the first row's place: png,
        // webp, jpeg, jpg, heic, heif and so on.
        if (seen.insert(row.name).second) names.push_back(row.name);
        for (const std::string& alias : row.aliases)
            if (seen.insert(alias).second) names.push_back(alias);
    }
    return names;
}

std::string OutputKindsHelp() {
    std::string pictures, videos, rules;
    for (const OutputKind& row : OutputKinds()) {
        // Collected before the skip below, since the rows that carry a rule are the ones it leaves
        // out. The rules read as one sentence, the .webp one borrowing its verb from the .png one,
        // so their rows must keep their order.
        if (row.choiceHelp) rules += (rules.empty() ? "" : ", ") + std::string(row.choiceHelp);
        if (row.chosenFor != ChosenFor::AnyInput || row.suffixes.empty()) continue;
        std::string& list = row.videoFile ? videos : pictures;
        list += (list.empty() ? "." : ", .") + row.suffixes.front();
        if (row.help) list += std::string(" (") + row.help + ")";
    }
    return pictures + ", or a video file (" + videos + ")" + (rules.empty() ? "" : "; " + rules);
}

// True for png and webp although animated rows share those suffixes, since one still row is
// enough; false for gif. The suffix is expected in lower case and without its dot.
bool IsStillOutputSuffix(const std::string& suffix) {
    for (const OutputKind& row : OutputKinds())
        if (!row.frames && std::find(row.suffixes.begin(), row.suffixes.end(), suffix) != row.suffixes.end()) return true;
    return false;
}

// Looks at the table's suffixes only, so it can be false for a container that IsWritableExtension
// accepts through FFmpeg.
bool IsOutputSuffix(const std::string& suffix) {
    for (const OutputKind& row : OutputKinds())
        if (std::find(row.suffixes.begin(), row.suffixes.end(), suffix) != row.suffixes.end()) return true;
    return false;
}

bool IsWritableExtension(const std::string& extension) { return OutputKindNamed(extension) != nullptr; }

// A format's first suffix is the one used: "jpeg" gives "jpg" and "heif" gives "heic". A name not
// in the table comes back unchanged.
std::string ExtensionForFormat(const std::string& format) {
    for (const OutputKind& row : OutputKinds())
        if (*row.name && row.chosenFor == ChosenFor::AnyInput && Named(row, format) && !row.suffixes.empty())
            return row.suffixes.front();
    return format;
}

}  // namespace amplexa_cli
