// amplexa: upscales pictures (PNG, JPEG, WebP, TIFF), YUV4MPEG2 streams and
// video files with the Amplexa filter module, hosting it as the editor does.
// Without an input it upscales the built-in test card into out/ with a
// side-by-side comparison.
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <CLI/CLI.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/av_formats.h"
#include "failure.h"
#include "frames/background.h"
#include "frames/filter_session.h"
#include "frames/host_yc.h"
#include "frames/frame_runner.h"
#include "media/input_probe.h"
#include "media/output_file.h"
#include "media/picture_io.h"
#include "media/png_file.h"
#include "cli/progress.h"
#include "cli/settings.h"
#include "cli/settings_file.h"
#include "media/still_files.h"
#include "media/still_metadata.h"
#include "cli/test_card.h"
#include "media/video_file.h"
#include "media/y4m_stream.h"

using namespace amplexa_cli;

namespace {

struct Command {
    std::string input;
    std::string output;
    std::string configPath;      // -c: read only
    std::string saveConfigPath;  // --save-config: the run's settings are merged into it
    std::string modulePath;
    std::string format;  // "png", "y4m", a container, or empty: from the output name
    std::string codec;   // video encoder, empty: the container's usual one
    std::optional<int> quality;
    int videoStream = 0;
    std::optional<SizeRequest> sizeRequest;
    FilterOptions filter;
    int threads = 0;
    bool progress = false;
    bool quiet = false;
    bool timings = false;
    int pngLevel = 3;
    // Stills: a TIFF's page (from 1; 0: the first), metadata left out, and
    // what transparency becomes where the output holds no alpha.
    int page = 0;
    bool strip = false;
    std::optional<Colour> background;
};

std::string ModuleBesideExecutable() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "grandel2.so";
    std::string self(path, static_cast<std::size_t>(n));
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/grandel2.so";
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

enum class Container { Png, Jpeg, Webp, Y4m, Video };

Container OutputContainer(const std::string& path, const std::string& format, const AVOutputFormat** muxer) {
    if (format == "png") return Container::Png;
    if (format == "jpeg") return Container::Jpeg;
    if (format == "webp") return Container::Webp;
    if (format == "y4m") return Container::Y4m;
    const std::string lower = Lower(path);
    if (format.empty()) {
        if (path == "-" || EndsWith(lower, ".y4m")) return Container::Y4m;
        if (EndsWith(lower, ".png")) return Container::Png;
        if (EndsWith(lower, ".jpg") || EndsWith(lower, ".jpeg")) return Container::Jpeg;
        if (EndsWith(lower, ".webp")) return Container::Webp;
    }
    *muxer = VideoMuxerFor(path, format);
    if (*muxer) return Container::Video;
    throw Failure(path, "unknown output format (name it .png, .jpg, .webp, .y4m, .mkv, .mp4, .mov or .avi, or give "
                        "--format)");
}

// A command whose size request is settled against the input and the output's chroma layout.
Command WithResolvedSize(const Command& command, int inputWidth, int inputHeight, const PixelFormat& output) {
    Command resolved = command;
    if (command.sizeRequest) {
        const bool chroma = output.family == ColorFamily::Yuv;
        const OutputSize size = ResolveSize(*command.sizeRequest, inputWidth, inputHeight,
                                            chroma ? 1 << output.subsampleW : 1, chroma ? 1 << output.subsampleH : 1);
        resolved.filter.size = FormatSize(size);
    }
    return resolved;
}

// The stream layout nearest to format that YUV4MPEG2 can hold.
PixelFormat Y4mFormatFor(PixelFormat format) {
    if (format.family == ColorFamily::Grey) return format;
    const bool held = format.family == ColorFamily::Yuv &&
                      ((format.subsampleW == 1 && format.subsampleH == 1) ||
                       (format.subsampleW == 1 && format.subsampleH == 0) ||
                       (format.subsampleW == 0 && format.subsampleH == 0) ||
                       (format.subsampleW == 2 && format.subsampleH == 0 && format.depth == 8));
    if (!held) {
        if (format.family == ColorFamily::Rgb) format.fullRange = false;
        format.family = ColorFamily::Yuv;
        format.subsampleW = format.subsampleH = 0;
    }
    return format;
}

std::string Ratio(AVRational r) { return std::to_string(r.num) + ":" + std::to_string(r.den); }

// A frame rate "n:d" of a stream header; 25 frames a second without one.
AVRational RateOf(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return AVRational{25, 1};
    const long long num = std::atoll(text.substr(0, colon).c_str());
    const long long den = std::atoll(text.substr(colon + 1).c_str());
    if (num <= 0 || den <= 0 || num > INT32_MAX || den > INT32_MAX) return AVRational{25, 1};
    return AVRational{static_cast<int>(num), static_cast<int>(den)};
}

void Warn(const Command& command, const std::string& text) {
    if (!command.quiet) std::fprintf(stderr, "amplexa: warning: %s\n", text.c_str());
}

// The output size the module will read from ScaleSel, checked as the panel
// checks it; without one, twice the input (*defaulted tells).
OutputSize ChooseOutputSize(standin::KeyStore& store, const Command& command, int inputWidth, int inputHeight,
                            bool* defaulted) {
    *defaulted = !store.Has(keys::kSize);
    if (*defaulted) {
        const OutputSize twice{static_cast<std::uint32_t>(inputWidth) * 2, static_cast<std::uint32_t>(inputHeight) * 2};
        store.Set(keys::kSize, FormatSize(twice));
    }
    const std::string text = store.Get(keys::kSize);
    const std::string subject = command.filter.size ? "--size" : command.configPath + ": ScaleSel";
    const OutputSize size = ParseSize(text);
    if (size.width == 0) throw Failure(subject, "'" + text + "' is not an output size (WxH)");
    if (size.width < 32 || size.height < 32)
        throw Failure(subject, "output size " + FormatSize(size) + " is below the smallest the filter takes (32x32)");
    if (size.width > static_cast<std::uint32_t>(kLargestFrameSide) ||
        size.height > static_cast<std::uint32_t>(kLargestFrameSide))
        throw Failure(subject, "output size " + FormatSize(size) + " is beyond the largest frame (" +
                                   std::to_string(kLargestFrameSide) + " on each side)");
    return size;
}

// Frames in flight: enough to keep the filter busy while other frames are read
// and converted, fewer when frames are huge, so memory stays bounded.
int FramesInFlight(int maxWidth, int maxHeight, bool stream, bool alpha) {
    if (!stream) return 1;
    // Each frame in flight holds two host buffers, and as many for its alpha frame.
    const double bytes = (alpha ? 4.0 : 2.0) * maxWidth * maxHeight * sizeof(PIXEL_YC);
    constexpr double kBudget = 1.5e9;
    constexpr int kMost = 8;
    return static_cast<int>(std::clamp(kBudget / bytes, 1.0, double(kMost)));
}

// On many cores the frame procedure alone leaves cores idle between its
// parallel steps; up to full HD output two instances of the module, each
// filtering whole frames with half the threads, keep them busy (640x480 ->
// 1920x1080 on 15 busy cores: a tenth to a fifth more frames a second).
// Larger frames are bound by memory bandwidth, where a second instance cost
// about a fifth.
int FilterInstances(int threads, int outputWidth, int outputHeight) {
    constexpr double kLargestOutput = 2.2e6;  // pixels
    return threads >= 8 && static_cast<double>(outputWidth) * outputHeight <= kLargestOutput ? 2 : 1;
}

// The settings files of the run: what -c holds, read at the start, and the
// file --save-config names, checked at the start.
struct SettingsFiles {
    standin::KeyStore stored;
    std::unique_ptr<SettingsFileUpdate> update;
};

SettingsFiles OpenSettingsFiles(const Command& command) {
    SettingsFiles files;
    // A file that is to be written anyway may not exist yet: the first run of
    // "-c FILE --save-config FILE" starts from the defaults.
    if (!command.configPath.empty())
        files.stored = ReadSettingsFile(command.configPath, command.configPath == command.saveConfigPath);
    if (!command.saveConfigPath.empty()) files.update = std::make_unique<SettingsFileUpdate>(command.saveConfigPath);
    return files;
}

// Saves the keys as the module left them; a size the tool chose by default
// (twice the input) is not remembered as if the user had chosen it.
void SaveConfig(SettingsFiles& files, standin::KeyStore store, bool sizeDefaulted) {
    if (!files.update) return;
    if (sizeDefaulted) store.Erase(keys::kSize);
    files.update->Write(store);
}

standin::KeyStore LoadConfig(const Command& command, const SettingsFiles& files) {
    standin::KeyStore store = files.stored;
    ApplyOptions(command.filter, store);
    return store;
}

// One picture through a fresh session of the module with the given settings.
Picture FilterPicture(const Command& command, const standin::KeyStore& settings, const Picture& picture,
                      OutputSize size, standin::KeyStore* saved) {
    SessionSetup setup;
    setup.modulePath = command.modulePath;
    setup.inputWidth = picture.width();
    setup.inputHeight = picture.height();
    setup.outputWidth = static_cast<int>(size.width);
    setup.outputHeight = static_cast<int>(size.height);
    setup.threads = command.threads;
    setup.settings = settings;
    FilterSession session(setup);
    RunPlan plan;
    plan.inputWidth = picture.width();
    plan.inputHeight = picture.height();
    plan.inputFormat = picture.format();
    plan.outputWidth = setup.outputWidth;
    plan.outputHeight = setup.outputHeight;
    plan.outputFormat = picture.format();
    plan.framesInFlight = 1;
    SinglePictureSource source(picture);
    MemorySink sink;
    Progress silent(false, false, 1);
    RunFrames(session, source, sink, plan, silent, nullptr);
    if (saved) *saved = session.Finish();
    return std::move(sink.pictures.at(0));
}

void MakeDirectories(const std::string& path) {
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
                throw Failure(partial, std::string("cannot be created: ") + std::strerror(errno));
        }
        if (i < path.size()) partial.push_back(path[i]);
    }
}

PngOptions PngOptionsOf(const Command& command) {
    PngOptions options;
    options.level = command.pngLevel;
    options.threads = command.threads;
    return options;
}

void WritePngFile(const Command& command, const std::string& path, const Picture& picture) {
    OutputFile out(path);
    WritePng(out, picture, PngOptionsOf(command));
    out.Commit();
}

int RunTestCard(const Command& requested, SettingsFiles& files) {
    const Picture card = MakeTestCard();
    const Command command = WithResolvedSize(requested, card.width(), card.height(), card.format());
    standin::KeyStore store = LoadConfig(command, files);
    bool sizeDefaulted = false;
    const OutputSize size = ChooseOutputSize(store, command, card.width(), card.height(), &sizeDefaulted);
    const EffectiveSettings settings = ReadSettings(store);
    const std::string directory = command.output.empty() ? "out" : command.output;
    MakeDirectories(directory);

    standin::KeyStore saved;
    const Picture amplexa = FilterPicture(command, store, card, size, &saved);
    // Each kernel alone: both resizes with the same kernel, every stage off.
    auto alone = [&](int kernel) {
        standin::KeyStore plain = store;
        plain.Set(keys::kFlat, std::to_string(kernel));
        plain.Set(keys::kEdge, std::to_string(kernel));
        for (const char* key : {keys::kNoise, keys::kSharpness, keys::kDeblur, keys::kJaggy}) plain.Set(key, "0");
        return FilterPicture(command, plain, card, size, nullptr);
    };
    const Picture flat = alone(settings.flatKernel);
    const Picture edge = alone(settings.edgeKernel);

    const std::string flatLabel = std::string("FLAT KERNEL ALONE: ") + KernelName(settings.flatKernel);
    const std::string edgeLabel = std::string("EDGE KERNEL ALONE: ") + KernelName(settings.edgeKernel);
    std::string amplexaLabel = "AMPLEXA";
    if (settings.noise) amplexaLabel += " NOISE " + std::to_string(settings.noise);
    if (settings.sharpness) amplexaLabel += " SHARP " + std::to_string(settings.sharpness);
    if (settings.deblur) amplexaLabel += " DEBLUR " + std::to_string(settings.deblur);
    if (settings.jaggy) amplexaLabel += " JAGGY";
    const Picture comparison =
        ComposeComparison({{flatLabel, &flat}, {edgeLabel, &edge}, {amplexaLabel, &amplexa}}, TestCardRegions(),
                          static_cast<double>(size.width) / card.width(), static_cast<double>(size.height) / card.height());
    WritePngFile(command, directory + "/testcard.png", card);
    WritePngFile(command, directory + "/testcard-amplexa.png", amplexa);
    WritePngFile(command, directory + "/comparison.png", comparison);
    SaveConfig(files, saved, sizeDefaulted);
    if (!command.quiet)
        std::fprintf(stderr, "amplexa: test card %dx%d -> %s: %s/testcard-amplexa.png, %s/comparison.png\n",
                     card.width(), card.height(), FormatSize(size).c_str(), directory.c_str(), directory.c_str());
    return 0;
}

// Milliseconds per frame of each step, as thread time: steps that run on
// several threads at once can add up to more than the wall-clock time.
void PrintTimings(const StageTimes& t) {
    const double frames = static_cast<double>(std::max(1LL, t.frames));
    const double total = t.read + t.toHost + t.filter + t.fromHost + t.write;
    auto step = [&](const char* name, double seconds) {
        std::fprintf(stderr, "  %-22s %8.2f ms/frame %5.1f %%\n", name, seconds / frames * 1e3,
                     total > 0 ? seconds / total * 100 : 0.0);
    };
    std::fprintf(stderr, "amplexa: %lld frames in %.3f s (%.1f fps); thread time per step:\n", t.frames, t.wall,
                 t.wall > 0 ? t.frames / t.wall : 0.0);
    step("read", t.read);
    step("into host values", t.toHost);
    step("filter", t.filter);
    step("out of host values", t.fromHost);
    step("write", t.write);
}

int RunFile(const Command& requested, SettingsFiles& files) {
    const bool fromStdin = requested.input == "-";
    const std::string inputName = fromStdin ? "standard input" : requested.input;
    std::FILE* in = fromStdin ? stdin : std::fopen(requested.input.c_str(), "rb");
    if (!in) throw Failure(inputName, std::string("cannot be opened: ") + std::strerror(errno));
    struct CloseInput {
        std::FILE* f;
        ~CloseInput() {
            if (f != stdin) std::fclose(f);
        }
    } closeInput{in};
    struct stat info;
    if (fstat(fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) throw Failure(inputName, "is a directory");

    const ProbedInput probe(in, inputName);
    const InputKind kind = probe.kind();
    const bool still = kind != InputKind::Y4m && kind != InputKind::Other;

    const std::string outputPath = requested.output.empty() ? (fromStdin ? "-" : "") : requested.output;
    if (outputPath.empty()) throw Failure("", "no output given (-o FILE, or -o - for standard output)");
    const AVOutputFormat* muxer = nullptr;
    const Container container = OutputContainer(outputPath, requested.format, &muxer);

    // The input's pictures, format and size.
    Picture picture;
    StillMetadata metadata;  // a still's colour profile and EXIF
    std::optional<Y4mReader> reader;
    std::unique_ptr<VideoReader> video;
    RunPlan plan;
    if (requested.page && kind != InputKind::Tiff) throw Failure("--page", "only a TIFF input has pages");
    switch (kind) {
    case InputKind::Png: picture = ReadPng(probe.file(), inputName, &metadata); break;
    case InputKind::Jpeg: picture = ReadJpeg(ReadWholeFile(probe.file(), inputName), inputName, &metadata); break;
    case InputKind::Webp: picture = ReadWebp(ReadWholeFile(probe.file(), inputName), inputName, &metadata); break;
    case InputKind::Tiff:
        picture = ReadTiff(ReadWholeFile(probe.file(), inputName), inputName, &metadata, requested.page);
        break;
    case InputKind::Y4m: reader.emplace(probe.file(), inputName); break;
    case InputKind::Other:
        video = std::make_unique<VideoReader>(probe.file(), inputName, requested.videoStream, requested.threads);
        break;
    }
    if (still) {
        plan.inputFormat = picture.format();
        plan.inputWidth = picture.width();
        plan.inputHeight = picture.height();
        plan.frameCount = 1;
    } else if (reader) {
        plan.inputFormat = reader->header().format;
        plan.inputWidth = reader->header().width;
        plan.inputHeight = reader->header().height;
        plan.frameCount = reader->FrameCountHint();
    } else {
        plan.inputFormat = video->format();
        plan.inputWidth = video->width();
        plan.inputHeight = video->height();
        plan.frameCount = video->FrameCountHint();
        if (video->description().interlaced)
            Warn(requested, inputName + ": the video is interlaced; its fields are filtered together as frames");
        if (video->droppedAlpha()) Warn(requested, inputName + ": the video's alpha is left out");
    }

    // The output format: the input's own where the container allows it. Alpha
    // is kept where the output holds it, and composited over the background where not.
    const bool grey = plan.inputFormat.family == ColorFamily::Grey;
    const bool inputAlpha = still ? picture.hasAlpha() : video && video->alpha();
    // An output without alpha gets the picture composited over the background.
    auto composite = [&](const std::string& output) {
        plan.composite = true;
        plan.background = requested.background.value_or(Colour{});
        if (!requested.background)
            Warn(requested, inputName + ": " + output +
                                " keeps no alpha; transparent areas become white (--background sets another colour)");
    };
    Y4mHeader outHeader;
    VideoEncoding encoding;
    switch (container) {
    case Container::Png:
        plan.outputFormat = PixelFormat{};
        plan.outputFormat.family = grey ? ColorFamily::Grey : ColorFamily::Rgb;
        plan.outputFormat.depth = plan.inputFormat.depth > 8 ? 16 : 8;
        plan.outputFormat.fullRange = true;
        plan.alpha = inputAlpha;
        break;
    case Container::Jpeg:
    case Container::Webp:
        plan.outputFormat = PixelFormat{};
        plan.outputFormat.family = grey ? ColorFamily::Grey : ColorFamily::Rgb;
        plan.outputFormat.fullRange = true;
        plan.alpha = inputAlpha && container == Container::Webp;
        if (inputAlpha && !plan.alpha) composite("a JPEG");
        break;
    case Container::Y4m:
        if (reader) {
            outHeader = reader->header();
            plan.outputFormat = outHeader.format;
        } else if (video) {
            plan.outputFormat = Y4mFormatFor(video->format());
            const VideoDescription& d = video->description();
            outHeader.frameRate = Ratio(d.frameRate);
            outHeader.interlace = "p";
            if (d.sampleAspect.num > 0 && d.sampleAspect.den > 0) outHeader.aspect = Ratio(d.sampleAspect);
            outHeader.colorSpace = Y4mColorSpace(plan.outputFormat);
            outHeader.extensions.push_back(plan.outputFormat.fullRange ? "COLORRANGE=FULL" : "COLORRANGE=LIMITED");
            outHeader.format = plan.outputFormat;
            if (video->OtherStreamCount() > 0)
                Warn(requested, inputName + ": a YUV4MPEG2 stream holds video only; the audio and subtitles are left out");
            if (inputAlpha) composite("a YUV4MPEG2 stream");
        } else {
            plan.outputFormat = PixelFormat{};
            plan.outputFormat.family = grey ? ColorFamily::Grey : ColorFamily::Yuv;
            plan.outputFormat.depth = plan.inputFormat.depth > 8 ? 16 : 8;
            outHeader.frameRate = "25:1";
            outHeader.interlace = "p";
            outHeader.aspect = "1:1";
            outHeader.colorSpace = Y4mColorSpace(plan.outputFormat);
            outHeader.format = plan.outputFormat;
            if (inputAlpha) composite("a YUV4MPEG2 stream");
        }
        break;
    case Container::Video:
        encoding = ChooseVideoEncoding(muxer, requested.codec, plan.inputFormat, outputPath, inputAlpha);
        plan.outputFormat = encoding.format;
        plan.alpha = encoding.alpha;
        if (inputAlpha && !plan.alpha) composite(std::string(encoding.encoder->name) + " video");
        break;
    }

    const Command command = WithResolvedSize(requested, plan.inputWidth, plan.inputHeight, plan.outputFormat);
    standin::KeyStore store = LoadConfig(command, files);
    bool sizeDefaulted = false;
    const OutputSize size = ChooseOutputSize(store, command, plan.inputWidth, plan.inputHeight, &sizeDefaulted);
    plan.outputWidth = static_cast<int>(size.width);
    plan.outputHeight = static_cast<int>(size.height);
    outHeader.width = plan.outputWidth;
    outHeader.height = plan.outputHeight;

    // What of the still's metadata the output keeps, fitted to its size.
    const MetadataHolder holder = container == Container::Png    ? MetadataHolder::Png
                                  : container == Container::Jpeg ? MetadataHolder::Jpeg
                                  : container == Container::Webp ? MetadataHolder::Webp
                                                                 : MetadataHolder::None;
    StillMetadata kept = PrepareMetadata(metadata, plan.outputWidth, plan.outputHeight,
                                         plan.outputFormat.family == ColorFamily::Grey, holder, requested.strip);
    const std::string precision = PrecisionWarning(plan.inputFormat.depth, plan.outputFormat.depth);
    if (!precision.empty()) Warn(requested, inputName + ": " + precision);
    for (const std::string& why : kept.dropped) Warn(requested, inputName + ": " + why);

    SessionSetup setup;
    setup.modulePath = command.modulePath;
    setup.inputWidth = plan.inputWidth;
    setup.inputHeight = plan.inputHeight;
    setup.outputWidth = plan.outputWidth;
    setup.outputHeight = plan.outputHeight;
    const int instances = still ? 1 : FilterInstances(command.threads, plan.outputWidth, plan.outputHeight);
    setup.threads = std::max(1, command.threads / instances);
    setup.settings = store;
    FilterSession session(setup);
    plan.framesInFlight = FramesInFlight(session.maxWidth(), session.maxHeight(), !still, plan.alpha || plan.composite);
    // The conversions run beside the filter's threads, in the gaps its barriers
    // leave; with one filter thread, two of them keep up with it.
    plan.conversionThreads = std::max(2, command.threads);
    plan.filterInstances = instances;

    OutputFile out(outputPath);
    std::unique_ptr<PictureSink> sink;
    StreamRelay relay;
    std::unique_ptr<VideoWriter> videoWriter;
    switch (container) {
    case Container::Png: sink = std::make_unique<PngSink>(out, PngOptionsOf(command), std::move(kept)); break;
    case Container::Jpeg:
        sink = std::make_unique<StillSink>(out, StillSink::Kind::Jpeg, command.quality.value_or(90), std::move(kept));
        break;
    case Container::Webp:
        sink = std::make_unique<StillSink>(out, StillSink::Kind::Webp, command.quality.value_or(90), std::move(kept));
        break;
    case Container::Y4m: sink = std::make_unique<Y4mSink>(out, outHeader); break;
    case Container::Video: {
        VideoWriterSetup writing;
        writing.encoding = encoding;
        writing.width = plan.outputWidth;
        writing.height = plan.outputHeight;
        writing.inputWidth = plan.inputWidth;
        writing.inputHeight = plan.inputHeight;
        if (video) {
            writing.description = video->description();
        } else {
            VideoDescription& d = writing.description;
            d.frameRate = reader ? RateOf(reader->header().frameRate) : AVRational{25, 1};
            d.timeBase = av_inv_q(d.frameRate);
            if (reader && !reader->header().aspect.empty()) d.sampleAspect = RateOf(reader->header().aspect);
            if (plan.inputFormat.family == ColorFamily::Rgb) {
                // Pictures are sRGB; their conversion to YUV uses BT.709.
                d.matrix = AVCOL_SPC_RGB;
                d.primaries = AVCOL_PRI_BT709;
                d.transfer = AVCOL_TRC_IEC61966_2_1;
            }
        }
        writing.quality = command.quality;
        writing.source = video.get();
        writing.relay = &relay;
        videoWriter = std::make_unique<VideoWriter>(out, writing);
        sink = std::make_unique<VideoSink>(*videoWriter);
        break;
    }
    }
    if (video) video->SetRelay(videoWriter ? &relay : nullptr);
    std::unique_ptr<PictureSource> source;
    if (still)
        source = std::make_unique<SinglePictureSource>(picture);
    else if (reader)
        source = std::make_unique<Y4mSource>(*reader);
    else
        source = std::make_unique<VideoSource>(*video);

    const bool terminal = isatty(STDERR_FILENO) != 0;
    const bool report = !command.quiet && (command.progress || terminal);
    Progress progress(report && !still, terminal, plan.frameCount);
    long long written = 0;
    StageTimes times;
    std::optional<InputBrokeOff> brokeOff;
    try {
        RunFrames(session, *source, *sink, plan, progress, &written, &times);
    } catch (const InputBrokeOff& e) {
        brokeOff = e;
    }
    progress.Finish();
    if (container != Container::Y4m && container != Container::Video && written == 0 && !brokeOff)
        throw Failure(inputName, "holds no frame");
    // Whole frames written before the input broke off are kept, and so are
    // the settings that made them.
    const standin::KeyStore saved = session.Finish();
    if (!brokeOff || written > 0) {
        if (videoWriter) videoWriter->Finish();
        out.Commit();
        SaveConfig(files, saved, sizeDefaulted);
    }
    if (brokeOff) {
        if (written > 0)
            std::fprintf(stderr, "amplexa: error: %s; %lld whole frame%s kept in %s\n", brokeOff->what(), written,
                         written == 1 ? "" : "s", out.name().c_str());
        else
            std::fprintf(stderr, "amplexa: error: %s; nothing written to %s\n", brokeOff->what(), out.name().c_str());
        return 1;
    }
    if (command.timings) PrintTimings(times);
    if (report) {
        const double seconds = progress.elapsedSeconds();
        std::fprintf(stderr, "amplexa: %s %dx%d -> %s %dx%d: %lld frame%s in %.2f s (%.1f fps)\n", inputName.c_str(),
                     plan.inputWidth, plan.inputHeight, out.name().c_str(), plan.outputWidth, plan.outputHeight,
                     written, written == 1 ? "" : "s", seconds, seconds > 0 ? written / seconds : 0.0);
    }
    return 0;
}

std::string KernelHelp(const char* which, const char* defaultName) {
    return std::string("kernel ") + which +
           ": linear, bspline, lanczos2 .. lanczos6, or 0..6 (default " + defaultName + ")";
}

}  // namespace

int main(int argc, char** argv) {
    InstallInterruptCleanup();
    PrepareOpenMpRuntime();
    CaptureLibraryLog();
    Command command;
    command.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    CLI::App app{"amplexa: edge-adaptive upscaling of pictures (PNG, JPEG, WebP, TIFF), YUV4MPEG2 streams and video "
                 "files with the Amplexa filter.\n"
                 "Without INPUT, the built-in test card is upscaled into out/ (or -o DIR) with a comparison.",
                 "amplexa"};
    // A later option overrides an earlier one, as in a shell alias plus an override.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string size, flat, edge;
    int noise = 0, sharpness = 0, deblur = 0, threads = 0;
    app.add_option("input", command.input,
                   "PNG, JPEG, WebP or TIFF picture, YUV4MPEG2 stream, or any video file FFmpeg reads; - reads "
                   "standard input");
    app.add_option("-o,--output", command.output,
                   "output .png, .jpg, .webp, .y4m, or a video file (.mkv, .mp4, .mov, .avi), - for standard output "
                   "(default for a piped input); the directory for the test card (default out)");
    app.add_option("-f,--format", command.format,
                   "output format (default: from the output name; y4m for -)")
        ->check(CLI::IsMember({"png", "jpeg", "webp", "y4m", "mkv", "mp4", "mov", "avi"}));
    auto* sizeOption = app.add_option(
        "-s,--size", size,
        "output size: WxH, a factor (2x, 1.5x), or one side keeping the input's shape (1920x, x1080); sides "
        "from a factor or one side are rounded to even for subsampled chroma (default: twice the input)");
    app.add_option("--codec", command.codec,
                   "video encoder for a video file (default: ffv1, lossless, for .mkv; libx264 for .mp4, .mov, .avi)");
    app.add_option("-Q,--quality", command.quality,
                   "JPEG and WebP quality 1..100 (default 90; WebP 100 is lossless); for video the encoder's CRF "
                   "(libx264 default 18) or quantiser")
        ->check(CLI::Range(0, 100));
    app.add_option("--video-stream", command.videoStream,
                   "which video stream of the input to filter, counting from 0 (default 0)")
        ->check(CLI::Range(0, 1000));
    auto* flatOption = app.add_option("--flat", flat, KernelHelp("for flat areas", "linear"));
    auto* edgeOption = app.add_option("--edge", edge, KernelHelp("for edges", "lanczos3"));
    auto* noiseOption = app.add_option("--noise", noise, "noise reduction 0..40 (default 0, off)")
                            ->check(CLI::Range(0, 40));
    auto* sharpnessOption = app.add_option("--sharpness", sharpness, "sharpening in per cent 0..100 (default 0, off)")
                                ->check(CLI::Range(0, 100));
    auto* deblurOption = app.add_option("--deblur", deblur, "deblurring passes 0..3 (default 2)")
                             ->check(CLI::Range(0, 3));
    bool jaggy = false;
    auto* jaggyOption = app.add_flag("--jaggy,!--no-jaggy", jaggy, "jaggy reduction on slanted edges (default off)");
    app.add_option("-j,--threads", threads, "worker threads (default: all " + std::to_string(command.threads) + " cores)")
        ->check(CLI::Range(1, 256));
    app.add_option("-c,--config", command.configPath,
                   "INI file (such as the editor's aviutl.ini) whose [Amplexa] section seeds the settings; options "
                   "override it for this run; the file is only read");
    app.add_option("--save-config", command.saveConfigPath,
                   "INI file into whose [Amplexa] section the run's settings are written at the end (created if "
                   "need be); the rest of the file is kept byte for byte. -c FILE --save-config FILE reads and "
                   "writes back");
    app.add_option("--png-level", command.pngLevel,
                   "PNG compression 0..9: 3 (the default) is fast, 9 gives the smallest file")
        ->check(CLI::Range(0, 9));
    app.add_flag("--progress", command.progress, "show progress even when standard error is not a terminal");
    app.add_flag("-q,--quiet", command.quiet, "no progress, no summary");
    app.add_flag("--timings", command.timings, "afterwards, where the time went: each step's time per frame");
    app.add_option("--page", command.page, "the page of a multi-page TIFF to read, from 1 (default 1)")
        ->check(CLI::Range(1, 65535));
    app.add_flag("--strip", command.strip,
                 "leave out all metadata but the colour profile: EXIF (with any GPS position), XMP, IPTC, text, "
                 "resolution");
    std::string background;
    auto* backgroundOption = app.add_option(
        "--background", background,
        "what transparent areas become where the output keeps no alpha (JPEG, H.264, YUV4MPEG2): a name (white, "
        "black, grey, red ...) or #RRGGBB (default white)");
    app.add_option("--module", command.modulePath, "the filter module (default: grandel2.so beside amplexa)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "amplexa: error: %s (see amplexa --help)\n", e.what());
        return 2;
    }

    try {
        if (*sizeOption) {
            SizeRequest request;
            if (!ParseSizeRequest(size, &request))
                throw Failure("--size", "'" + size + "' is not an output size (WxH such as 1920x1080, a factor such as "
                                                     "2x, or one side such as 1920x or x1080)");
            command.sizeRequest = request;
            command.filter.size = size;
        }
        if (*flatOption) {
            const int k = ParseKernel(flat);
            if (k < 0) throw Failure("--flat", "unknown kernel '" + flat + "'");
            command.filter.flatKernel = k;
        }
        if (*edgeOption) {
            const int k = ParseKernel(edge);
            if (k < 0) throw Failure("--edge", "unknown kernel '" + edge + "'");
            command.filter.edgeKernel = k;
        }
        if (*noiseOption) command.filter.noise = noise;
        if (*sharpnessOption) command.filter.sharpness = sharpness;
        if (*deblurOption) command.filter.deblur = deblur;
        if (*jaggyOption) command.filter.jaggy = jaggy;
        if (threads > 0) command.threads = threads;
        if (*backgroundOption) {
            Colour colour;
            if (!ParseColour(background, &colour))
                throw Failure("--background", "'" + background + "' is not a colour (a name such as white or black, or "
                                                                 "#RRGGBB)");
            command.background = colour;
        }
        if (command.modulePath.empty()) {
            const char* fromEnvironment = std::getenv("AMPLEXA_MODULE");
            command.modulePath = fromEnvironment && *fromEnvironment ? fromEnvironment : ModuleBesideExecutable();
        }
        SettingsFiles files = OpenSettingsFiles(command);
        return command.input.empty() ? RunTestCard(command, files) : RunFile(command, files);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "amplexa: error: out of memory for frames of this size\n");
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::resource_unavailable_try_again)  // as std::thread says it
            std::fprintf(stderr, "amplexa: error: a thread cannot be started (%s): too little memory, or too many "
                                 "threads (-j sets fewer)\n", e.code().message().c_str());
        else
            std::fprintf(stderr, "amplexa: error: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "amplexa: error: %s\n", e.what());
    }
    return 1;
}
