// amplexa: upscales pictures (PNG, JPEG, WebP, TIFF, HEIC, AVIF, JPEG XL), YUV4MPEG2 streams and
// video files with the Amplexa filter module, hosting it as the editor does.
// Without an input it upscales the built-in test card into out/ with a
// side-by-side comparison.
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/animation_file.h"
#include "media/av_formats.h"
#include "cli/batch.h"
#include "failure.h"
#include "pipeline/background.h"
#include "pipeline/filter_session.h"
#include "pipeline/host_yc.h"
#include "pipeline/frame_runner.h"
#include "media/file_names.h"
#include "media/heif_file.h"
#include "media/jxl_file.h"
#include "media/input_probe.h"
#include "media/notices.h"
#include "media/output_file.h"
#include "media/picture_io.h"
#include "media/output_kinds.h"
#include "media/png_file.h"
#include "cli/module_location.h"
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

// The options of one run. main fills a single Command from the command line, RunInputs copies it
// for each job and sets that job's input, output, threads and gate, and WithResolvedSize copies it
// again with the size settled. Because the copies are by value, jobs running side by side cannot
// change each other's options.
struct Command {
    std::vector<std::string> inputs;
    std::string input;  // the one this run of RunFile reads
    std::string output;
    std::string configPath;      // -c: read only
    std::string saveConfigPath;  // --save-config: the run's settings are merged into it
    std::string modulePath;
    std::string format;  // "png", "y4m", a container, or empty: from the output name
    std::string codec;   // video encoder, empty: the container's usual one
    std::string pixelFormat;  // the encoder's pixel format, empty: chosen from the source
    bool strict = false;      // a damaged video makes the exit status 1
    std::optional<int> quality;
    int videoStream = 0;
    // Unset without -s. The size then comes from the stored ScaleSel key, or is twice the input
    // when that key is missing too.
    std::optional<SizeRequest> sizeRequest;
    std::optional<std::string> sizeText;       // -s as given
    std::optional<OutputSize> resolvedSize;    // -s settled against the input
    // Holds just the options given on the command line, so that LoadConfig can lay them over the
    // stored settings without resetting the others.
    FilterOptions filter;
    // main sets this to the number of cores or to -j's value; in a batch the job's own share from
    // JobRun replaces it.
    int threads = 0;
    bool progress = false;
    bool quiet = false;
    bool timings = false;
    int pngLevel = 3;
    // Many inputs: what becomes of existing outputs, folders' subfolders, and
    // how this file runs beside the others.
    ExistingOutput existing = ExistingOutput::Refuse;
    bool recursive = false;
    bool replaceExisting = false;
    bool privateModule = false;
    // Not owned. Null means that the file starts without waiting for memory, as RunFile then
    // acquires no ticket.
    MemoryGate* memory = nullptr;
    std::string progressLabel;  // names the file on its progress line, in a batch
    // Stills: a TIFF's page (from 1; 0: the first), metadata left out, and
    // what transparency becomes where the output holds no alpha.
    int page = 0;
    bool strip = false;
    std::optional<Colour> background;
};

// A command whose size request is settled against the input and the output's chroma layout.
Command WithResolvedSize(const Command& command, int inputWidth, int inputHeight, const PixelFormat& output) {
    Command resolved = command;
    // Without -s the copy goes back unchanged and resolvedSize stays empty, which is how
    // ChooseOutputSize knows to look at the stored key.
    if (command.sizeRequest) {
        // Subsampling is held as a shift and ResolveSize takes a step: for 4:2:0 both shifts are
        // 1, so 1 << 1 gives steps of 2, while a horizontal shift of 2 gives 4. RGB and grey
        // outputs pass 1 and need no rounding for chroma.
        const bool chroma = output.family == ColorFamily::Yuv;
        const OutputSize size = ResolveSize(*command.sizeRequest, inputWidth, inputHeight,
                                            chroma ? 1 << output.subsampleW : 1, chroma ? 1 << output.subsampleH : 1);
        // main put the text as typed here, such as 2x. It has to become WxH before LoadConfig
        // applies the filter options to the key store, so this function runs ahead of LoadConfig.
        resolved.filter.size = FormatSize(size);
        resolved.resolvedSize = size;
    }
    return resolved;
}

// The stream layout nearest to format that YUV4MPEG2 can hold.
PixelFormat Y4mFormatFor(PixelFormat format) {
    // Works on its own copy of format, so the caller's is untouched. Grey passes through as it is,
    // and the depth is kept in every case.
    if (format.family == ColorFamily::Grey) return format;
    // The layouts that stay as they are: 4:2:0, 4:2:2, 4:4:4 and, at 8 bits only, 4:1:1
    // (horizontal shift 2, vertical 0). A 10-bit 4:1:1 source therefore fails the last test and
    // becomes 4:4:4.
    const bool held = format.family == ColorFamily::Yuv &&
                      ((format.subsampleW == 1 && format.subsampleH == 1) ||
                       (format.subsampleW == 1 && format.subsampleH == 0) ||
                       (format.subsampleW == 0 && format.subsampleH == 0) ||
                       (format.subsampleW == 2 && format.subsampleH == 0 && format.depth == 8));
    // Anything else goes to 4:4:4, which has a chroma sample for each pixel, so no chroma detail
    // is lost to the change of layout.
    if (!held) {
        // Has to be tested before the next line overwrites the family. RGB turns into
        // limited-range YUV, whereas a YUV source that only changes its subsampling keeps its
        // range.
        if (format.family == ColorFamily::Rgb) format.fullRange = false;
        format.family = ColorFamily::Yuv;
        format.subsampleW = format.subsampleH = 0;
    }
    return format;
}

// Writes the "n:d" text that stream headers use and RateOf reads: 30000/1001 becomes "30000:1001".
std::string Ratio(AVRational r) { return std::to_string(r.num) + ":" + std::to_string(r.den); }

// A frame rate "n:d" of a stream header; 25 frames a second without one.
AVRational RateOf(const std::string& text) {
    // For "30000:1001" the colon is at index 5, so the two halves parse to 30000 and 1001. Text
    // without a colon takes the default at once.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return AVRational{25, 1};
    const long long num = std::atoll(text.substr(0, colon).c_str());
    const long long den = std::atoll(text.substr(colon + 1).c_str());
    // atoll gives 0 for text that is not a number, so this test catches that case along with zero,
    // negative and too large values. It also makes the narrowing casts below exact.
    if (num <= 0 || den <= 0 || num > INT32_MAX || den > INT32_MAX) return AVRational{25, 1};
    return AVRational{static_cast<int>(num), static_cast<int>(den)};
}

// The output size the module will read from ScaleSel, checked as the panel
// checks it; without one, twice the input (*defaulted tells). Sizes out of
// range are named with where they came from and a size that would do.
OutputSize ChooseOutputSize(module_host::KeyStore& store, const Command& command, const std::string& inputName,
                            int inputWidth, int inputHeight, bool* defaulted) {
    *defaulted = !command.resolvedSize && !store.Has(keys::kSize);
    auto fitted = [&](double scale) {
        return FormatSize({static_cast<std::uint32_t>(std::max(1.0, std::ceil(inputWidth * scale - 1e-9))),
                           static_cast<std::uint32_t>(std::max(1.0, std::ceil(inputHeight * scale - 1e-9)))});
    };
    const double smallest = 32.0 / std::max(1, std::min(inputWidth, inputHeight));
    const double largest = static_cast<double>(kLargestFrameSide) / std::max(inputWidth, inputHeight);
    // source: where the size came from, and whether it was worked out from the input's.
    auto check = [&](OutputSize size, const std::string& source, bool derived) {
        const std::string made = derived ? source + " makes " + FormatSize(size) + " of its " +
                                               std::to_string(inputWidth) + "x" + std::to_string(inputHeight) + ", "
                                         : source + " is ";
        if (size.width < 32 || size.height < 32)
            throw Failure(inputName, made + "below the smallest output the filter takes (32x32); give a larger "
                                            "size, such as -s " + fitted(smallest));
        if (size.width > static_cast<std::uint32_t>(kLargestFrameSide) ||
            size.height > static_cast<std::uint32_t>(kLargestFrameSide))
            throw Failure(inputName, made + "beyond the largest frame (" + std::to_string(kLargestFrameSide) +
                                            " on each side); give a smaller size, such as -s " +
                                            fitted(std::floor(largest * 1000) / 1000));
    };
    if (*defaulted) {
        const OutputSize twice{static_cast<std::uint32_t>(inputWidth) * 2, static_cast<std::uint32_t>(inputHeight) * 2};
        check(twice, "twice its size (the default without -s)", true);
        store.Set(keys::kSize, FormatSize(twice));
        return twice;
    }
    if (command.resolvedSize) {
        check(*command.resolvedSize, "--size " + *command.sizeText,
              command.sizeRequest && command.sizeRequest->kind != SizeRequest::Kind::Exact);
        store.Set(keys::kSize, FormatSize(*command.resolvedSize));
        return *command.resolvedSize;
    }
    const std::string text = store.Get(keys::kSize);
    const std::string subject = (command.configPath.empty() ? std::string() : command.configPath + ": ") +
                                "[" + kConfigSection + "] ScaleSel";
    const OutputSize size = ParseSize(text);
    if (size.width == 0)
        throw Failure(subject, "'" + text + "' is not an output size the filter reads (WxH, each side from 32 to " +
                                   std::to_string(kLargestFrameSide) + "); -s gives another for this run");
    check(size, subject + " " + text, false);
    return size;
}

// Bytes of a picture's planes (alpha included).
double PictureBytes(int width, int height, const PixelFormat& format, bool alpha) {
    const double luma = static_cast<double>(width) * height;
    const double chroma = format.colorPlanes() == 1 ? 0 : 2 * luma / (1 << (format.subsampleW + format.subsampleH));
    return (luma * (alpha ? 2 : 1) + chroma) * format.bytesPerSample();
}

// What a frame in flight holds: through the module's rows its picture alone;
// otherwise two host buffers, and as many for its alpha frame.
double FrameInFlightBytes(const RunPlan& plan, bool byRows, int maxWidth, int maxHeight) {
    if (byRows) return PictureBytes(plan.inputWidth, plan.inputHeight, plan.inputFormat, plan.alpha);
    return (plan.alpha || plan.composite ? 4.0 : 2.0) * maxWidth * maxHeight * sizeof(PIXEL_YC);
}

// Frames in flight: enough to keep the filter busy while other frames are read
// and converted, fewer when frames are huge, so memory stays bounded.
int FramesInFlight(double frameBytes, bool stream) {
    if (!stream) return 1;
    constexpr double kBudget = 1.5e9;
    constexpr int kMost = 8;
    return static_cast<int>(std::clamp(kBudget / frameBytes, 1.0, double(kMost)));
}

// What the frames of one file hold at once: the frames in flight, the output
// pictures and the module's working images. Through whole host frames: the
// host buffers of the frames in flight (and their alpha frames) and about as
// much again for the module's working images and the pictures on either side.
// By rows: the pictures on either side, and per instance of the module its
// own working frames, about four host frames.
double FrameBytes(const RunPlan& plan, bool byRows, int maxWidth, int maxHeight) {
    const double hostFrame = static_cast<double>(maxWidth) * maxHeight * sizeof(PIXEL_YC);
    if (!byRows) return (plan.alpha || plan.composite ? 4.0 : 2.0) * (plan.framesInFlight + 1) * hostFrame;
    return plan.framesInFlight * FrameInFlightBytes(plan, true, maxWidth, maxHeight) +
           (plan.filterInstances + (plan.framesInFlight > 1 ? 2 : 1)) *
               PictureBytes(plan.outputWidth, plan.outputHeight, plan.outputFormat, false) +
           plan.filterInstances * 4.0 * hostFrame;
}

// On many cores the frame procedure alone leaves cores idle between its
// parallel steps; up to full HD output two instances of the module, each
// filtering whole frames with half the threads, keep them busy (640x480 ->
// 1920x1080 on 15 busy cores: a tenth to a fifth more frames a second).
// Larger whole frames are bound by memory bandwidth, where a second instance
// cost about a fifth. By rows no whole frame crosses memory, and each frame
// starts and ends with its workers waiting on one another (for the first
// bands of the picture, for the last rows of the output's bands): at any
// size, three instances on 12 cores or more overlap those ends with other
// frames' work (on 15 cores, against one instance: 1920x1080 -> 3840x2160 a
// fifth less time, 640x480 -> 1920x1080 two fifths less; about 45 MB more
// an instance at 1920x1080 output).
int FilterInstances(int threads, int outputWidth, int outputHeight, bool byRows) {
    constexpr double kLargestOutput = 2.2e6;  // pixels
    if (byRows) return threads >= 12 ? 3 : threads >= 8 ? 2 : 1;
    return threads >= 8 && static_cast<double>(outputWidth) * outputHeight <= kLargestOutput ? 2 : 1;
}

// The settings files of the run: what -c holds, read at the start, and the
// file --save-config names, checked at the start.
struct SettingsFiles {
    module_host::KeyStore stored;
    // Null without --save-config; SaveConfig then does nothing.
    std::unique_ptr<SettingsFileUpdate> update;
    bool saved = false;  // in a batch by the first file written: the settings are the same for all
};

// Called once, before any picture is filtered, so that a settings file that cannot be used stops
// the run before the work instead of after it. The two names are compared as text, and only an
// exact match lets the file be missing.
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
void SaveConfig(SettingsFiles& files, module_host::KeyStore store, bool sizeDefaulted) {
    static std::mutex saving;
    std::lock_guard<std::mutex> lock(saving);
    if (!files.update || files.saved) return;
    files.saved = true;
    if (sizeDefaulted) store.Erase(keys::kSize);
    files.update->Write(store);
}

module_host::KeyStore LoadConfig(const Command& command, const SettingsFiles& files) {
    module_host::KeyStore store = files.stored;
    ApplyOptions(command.filter, store);
    return store;
}

// One picture through a fresh session of the module with the given settings.
Picture FilterPicture(const Command& command, const module_host::KeyStore& settings, const Picture& picture,
                      OutputSize size, module_host::KeyStore* saved) {
    SessionSetup setup;
    setup.inputName = "the test card";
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

// Shared by the test card, the PNG sink and the animation sink, so --png-level and the thread
// count apply alike to all three.
PngOptions PngOptionsOf(const Command& command) {
    PngOptions options;
    options.level = command.pngLevel;
    options.threads = command.threads;
    return options;
}

// Commit comes last: if WritePng throws, the function is left with the file uncommitted.
void WritePngFile(const Command& command, const std::string& path, const Picture& picture) {
    OutputFile out(path);
    WritePng(out, picture, PngOptionsOf(command));
    out.Commit();
}

int RunTestCard(const Command& requested, SettingsFiles& files) {
    const Picture card = MakeTestCard();
    const Command command = WithResolvedSize(requested, card.width(), card.height(), card.format());
    module_host::KeyStore store = LoadConfig(command, files);
    bool sizeDefaulted = false;
    const OutputSize size =
        ChooseOutputSize(store, command, "the test card", card.width(), card.height(), &sizeDefaulted);
    const EffectiveSettings settings = ReadSettings(store);
    const std::string directory = command.output.empty() ? "out" : command.output;
    MakeDirectories(directory);

    module_host::KeyStore saved;
    const Picture amplexa = FilterPicture(command, store, card, size, &saved);
    // Each kernel alone: both resizes with the same kernel, every stage off.
    auto alone = [&](int kernel) {
        module_host::KeyStore plain = store;
        plain.Set(keys::kFlat, std::to_string(kernel));
        plain.Set(keys::kEdge, std::to_string(kernel));
        for (const char* key : {keys::kNoise, keys::kSharpness, keys::kDeblur, keys::kJaggy, keys::kDetail})
            plain.Set(key, "0");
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
    if (settings.detail > 0) amplexaLabel += " DETAIL " + std::to_string(settings.detail);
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
// several threads at once can add up to more than the wall-clock time. By
// rows the conversions run inside the filter calls, on the procedure's
// workers: their thread time is shown under the calls', whose share it is not.
void PrintTimings(const StageTimes& t) {
    const double frames = static_cast<double>(std::max(1LL, t.frames));
    const double total = t.read + t.filter + t.write + (t.inWalk ? 0 : t.toHost + t.fromHost);
    auto step = [&](const char* name, double seconds) {
        std::fprintf(stderr, "  %-22s %8.2f ms/frame %5.1f %%\n", name, seconds / frames * 1e3,
                     total > 0 ? seconds / total * 100 : 0.0);
    };
    auto part = [&](const char* name, double seconds) {
        std::fprintf(stderr, "    %-20s %8.2f ms/frame of the workers' time\n", name, seconds / frames * 1e3);
    };
    std::fprintf(stderr, "amplexa: %lld frames in %.3f s (%.1f fps); thread time per step:\n", t.frames, t.wall,
                 t.wall > 0 ? t.frames / t.wall : 0.0);
    step("read", t.read);
    if (t.inWalk) {
        step("filter, rows converted", t.filter);
        part("into host values", t.toHost);
        part("out of host values", t.fromHost);
    } else {
        step("into host values", t.toHost);
        step("filter", t.filter);
        step("out of host values", t.fromHost);
    }
    step("write", t.write);
}

// The input of one run: its file, what the probe made of it and the reader
// that gives its pictures, and what the plan takes from it (size, format,
// frame count, orientation).
struct OpenedInput {
    std::string name;
    std::FILE* file = nullptr;
    std::unique_ptr<ProbedInput> probe;
    InputMotion motion = InputMotion::Still;
    bool alpha = false;
    Picture picture;         // a still
    StillMetadata metadata;  // a still's colour profile and EXIF
    std::optional<Y4mReader> y4m;
    std::unique_ptr<VideoReader> video;
    std::unique_ptr<WebpAnimationReader> webpAnimation;
    RunPlan plan;  // the input's part filled in

    OpenedInput() = default;
    OpenedInput(const OpenedInput&) = delete;
    OpenedInput& operator=(const OpenedInput&) = delete;
    ~OpenedInput() {
        probe.reset();
        if (file && file != stdin) std::fclose(file);
    }
};

// The input's motion as far as the probe tells (a picture file is a still,
// anything else a video): enough to share the threads and to refuse an
// unknown output before reading.
InputMotion ProbedMotion(InputKind kind) {
    return kind == InputKind::Y4m || kind == InputKind::Other ? InputMotion::Video : InputMotion::Still;
}

// A still's default output size (twice its own) is refused from the size its
// header declares, before the picture is decoded.
void CheckDeclaredStillSize(const Command& command, const SettingsFiles& files, const OpenedInput& input) {
    const std::optional<DeclaredSize> declared =
        DeclaredSizeOf(input.probe->kind(), input.probe->head().data(), input.probe->head().size());
    if (!declared || command.sizeRequest) return;
    module_host::KeyStore store = LoadConfig(command, files);
    if (store.Has(keys::kSize)) return;
    // The reader's own refusal of a frame beyond the largest comes first.
    CheckFrameSize(input.name, declared->width, declared->height);
    const int width = static_cast<int>(declared->width), height = static_cast<int>(declared->height);
    if (width < 1 || height < 1) return;
    bool defaulted = false;
    ChooseOutputSize(store, command, input.name, width, height, &defaulted);
}

// Part one: opens and probes the input ...
void ProbeInput(const Command& command, OpenedInput& input) {
    const bool fromStdin = command.input == "-";
    input.name = fromStdin ? "standard input" : command.input;
    input.file = fromStdin ? stdin : std::fopen(command.input.c_str(), "rb");
    if (!input.file) throw Failure(input.name, std::string("cannot be opened: ") + std::strerror(errno));
    struct stat info;
    if (fstat(fileno(input.file), &info) == 0 && S_ISDIR(info.st_mode)) throw Failure(input.name, "is a directory");
    input.probe = std::make_unique<ProbedInput>(input.file, input.name);
}

// Fields filtered together as frames blur and comb what moves.
std::string InterlacedWarning(const std::string& name, const char* what) {
    return name + ": the " + what + " is interlaced; its fields are filtered together as frames, which blurs and "
                  "combs what moves (deinterlace it first, such as with ffmpeg -vf bwdif or yadif)";
}

// ... and reads it (a still whole; a stream's or video's header), with the
// reading progress of a picture file.
void ReadInput(const Command& command, const SettingsFiles& files, const ThreadShares& shares, bool report,
               bool terminal, Progress::Clock::time_point started, OpenedInput& input) {
    const InputKind kind = input.probe->kind();
    const std::string& name = input.name;
    std::FILE* file = input.probe->file();
    RunPlan& plan = input.plan;
    if (command.page && kind != InputKind::Tiff) throw Failure("--page", "only a TIFF input has pages");
    // Picture files show reading as their first step.
    std::optional<Progress> reading;
    if (ProbedMotion(kind) == InputMotion::Still) {
        CheckDeclaredStillSize(command, files, input);
        reading.emplace(report, terminal, 1, command.progressLabel, true, started);
        reading->StepStarted(FrameStep::Read);
    }
    switch (kind) {
    case InputKind::Png: input.picture = ReadPng(file, name, &input.metadata); break;
    case InputKind::Jpeg: input.picture = ReadJpeg(ReadWholeFile(file, name), name, &input.metadata); break;
    case InputKind::Webp: {
        std::vector<unsigned char> bytes = ReadWholeFile(file, name);
        if (IsAnimatedWebp(bytes))
            input.webpAnimation = std::make_unique<WebpAnimationReader>(std::move(bytes), name);
        else
            input.picture = ReadWebp(bytes, name, &input.metadata);
        break;
    }
    case InputKind::Tiff:
        input.picture = ReadTiff(ReadWholeFile(file, name), name, &input.metadata, command.page);
        break;
    case InputKind::Heif: input.picture = ReadHeif(ReadWholeFile(file, name), name, &input.metadata); break;
    case InputKind::Jxl: input.picture = ReadJxl(ReadWholeFile(file, name), name, &input.metadata); break;
    case InputKind::Y4m: input.y4m.emplace(file, name); break;
    case InputKind::Other:
        input.video = std::make_unique<VideoReader>(file, name, command.videoStream, shares.decoder);
        break;
    }
    reading.reset();
    if (input.webpAnimation) {
        const WebpAnimationReader& animation = *input.webpAnimation;
        input.motion = InputMotion::Animation;
        input.alpha = animation.alpha();
        plan.inputFormat = PixelFormat{};
        plan.inputFormat.family = ColorFamily::Rgb;
        plan.inputFormat.fullRange = true;
        plan.inputWidth = animation.width();
        plan.inputHeight = animation.height();
        plan.frameCount = animation.frameCount();
    } else if (!input.picture.empty()) {
        input.motion = InputMotion::Still;
        input.alpha = input.picture.hasAlpha();
        plan.inputFormat = input.picture.format();
        plan.inputWidth = input.picture.width();
        plan.inputHeight = input.picture.height();
        plan.frameCount = 1;
    } else if (input.y4m) {
        input.motion = InputMotion::Video;
        plan.inputFormat = input.y4m->header().format;
        plan.inputWidth = input.y4m->header().width;
        plan.inputHeight = input.y4m->header().height;
        plan.frameCount = input.y4m->FrameCountHint();
        const std::string& fields = input.y4m->header().interlace;
        if (fields == "t" || fields == "b" || fields == "m") WarnUser(InterlacedWarning(name, "stream"));
    } else {
        const VideoReader& video = *input.video;
        // Animated GIF and PNG stay animations in a .png or .webp output.
        input.motion = video.codecName() == "gif" || video.codecName() == "apng" ? InputMotion::Animation
                                                                                  : InputMotion::Video;
        input.alpha = video.alpha();
        plan.inputFormat = video.format();
        plan.inputWidth = video.width();
        plan.inputHeight = video.height();
        plan.frameCount = video.FrameCountHint();
        plan.orientation = video.orientation();
        if (video.description().interlaced) WarnUser(InterlacedWarning(name, "video"));
        if (video.droppedAlpha()) WarnUser(name + ": the video's alpha is left out");
    }
}

// The output of one run: its kind, and what its writer is set up with.
struct ChosenOutput {
    std::string path;
    const OutputKind* kind = nullptr;
    const AVOutputFormat* muxer = nullptr;  // a video file's
    VideoEncoding encoding;                 // a video file's
    Y4mHeader y4mHeader;                    // a YUV4MPEG2 stream's, without its size
    MetadataHolder metadata;                // what of a still's metadata it keeps
};

// Part two: the output's kind from its name (or --format) and the input's
// motion, and the plan's output format: the input's own where the kind
// allows it. Alpha is kept where the output holds it, and composited over
// the background where not.
ChosenOutput ChooseOutput(const Command& command, const std::string& path, OpenedInput& input) {
    ChosenOutput chosen;
    chosen.path = path;
    chosen.kind = &ChooseOutputKind(path, command.format, input.motion);
    const OutputKind& kind = *chosen.kind;
    RunPlan& plan = input.plan;
    const VideoReader* video = input.video.get();
    const std::string& name = input.name;
    // What the output cannot hold is said before anything is filtered.
    if (!kind.frames && input.motion != InputMotion::Still && plan.frameCount > 1)
        throw Failure(path == "-" ? "standard output" : path, FramesRefusal(kind, plan.frameCount));
    const bool grey = plan.inputFormat.family == ColorFamily::Grey;
    // Video frames with an alpha plane are often opaque (GIF): for them it is
    // said at the end, if any frame was not.
    auto composite = [&](const std::string& output) {
        plan.composite = true;
        plan.background = command.background.value_or(Colour{});
        if (!command.background && !video)
            WarnUser(name + ": " + output +
                     " keeps no alpha; transparent areas become white (--background sets another colour)");
    };
    switch (kind.writer) {
    case WriterFamily::Still:
        chosen.metadata = kind.metadata;
        plan.outputFormat = PixelFormat{};
        plan.outputFormat.family = grey ? ColorFamily::Grey : ColorFamily::Rgb;
        plan.outputFormat.depth = kind.depth > 8 && plan.inputFormat.depth > 8 ? 16 : 8;
        plan.outputFormat.fullRange = true;
        plan.alpha = input.alpha && kind.alpha;
        if (input.alpha && !plan.alpha) composite(kind.title);
        break;
    case WriterFamily::Y4m: {
        Y4mHeader& header = chosen.y4mHeader;
        if (input.y4m) {
            header = input.y4m->header();
            plan.outputFormat = header.format;
        } else if (video) {
            plan.outputFormat = Y4mFormatFor(video->format());
            const VideoDescription& d = video->description();
            header.frameRate = Ratio(d.frameRate);
            header.interlace = "p";
            if (d.sampleAspect.num > 0 && d.sampleAspect.den > 0) header.aspect = Ratio(d.sampleAspect);
            header.colorSpace = Y4mColorSpace(plan.outputFormat);
            header.extensions.push_back(plan.outputFormat.fullRange ? "COLORRANGE=FULL" : "COLORRANGE=LIMITED");
            header.format = plan.outputFormat;
            if (input.alpha) composite(kind.title);
        } else {
            plan.outputFormat = PixelFormat{};
            plan.outputFormat.family = grey ? ColorFamily::Grey : ColorFamily::Yuv;
            plan.outputFormat.depth = plan.inputFormat.depth > 8 ? 16 : 8;
            header.frameRate = input.webpAnimation ? Ratio(input.webpAnimation->frameRate()) : "25:1";
            header.interlace = "p";
            header.aspect = "1:1";
            header.colorSpace = Y4mColorSpace(plan.outputFormat);
            header.format = plan.outputFormat;
            if (input.alpha) composite(kind.title);
        }
        break;
    }
    case WriterFamily::Video:
        chosen.muxer = VideoMuxerFor(path, command.format);
        chosen.encoding = ChooseVideoEncoding(chosen.muxer, command.codec, plan.inputFormat, path, input.alpha,
                                              command.pixelFormat,
                                              video ? video->description().transfer : AVCOL_TRC_UNSPECIFIED);
        plan.outputFormat = chosen.encoding.format;
        plan.alpha = chosen.encoding.alpha;
        if (input.alpha && !plan.alpha) composite(std::string(chosen.encoding.encoder->name) + " video");
        break;
    case WriterFamily::Animation:
        plan.outputFormat = PixelFormat{};
        plan.outputFormat.family = ColorFamily::Rgb;
        plan.outputFormat.fullRange = true;
        plan.alpha = input.alpha;
        break;
    }
    if (video && kind.holdsNoOtherStreams && video->OtherStreamCount() > 0)
        WarnUser(name + ": " + kind.holdsNoOtherStreams + "; the audio and subtitles are left out");
    if (video && kind.writer != WriterFamily::Video && !HdrMetadataName(video->description()).empty())
        WarnUser(name + ": " + (kind.writer == WriterFamily::Y4m ? kind.title : "a picture file") +
                 " holds no HDR metadata; the " + HdrMetadataName(video->description()) + " is left out");
    return chosen;
}

// The video writer's setup: the input's timing and colours.
VideoWriterSetup VideoWritingOf(const ChosenOutput& output, const OpenedInput& input) {
    const RunPlan& plan = input.plan;
    VideoWriterSetup writing;
    writing.encoding = output.encoding;
    writing.width = plan.outputWidth;
    writing.height = plan.outputHeight;
    writing.inputWidth = plan.inputWidth;
    writing.inputHeight = plan.inputHeight;
    VideoDescription& d = writing.description;
    if (input.video) {
        d = input.video->description();
    } else if (input.webpAnimation) {
        d.timeBase = WebpAnimationReader::kTimeBase;
        d.frameRate = input.webpAnimation->frameRate();
        d.matrix = AVCOL_SPC_RGB;
        d.primaries = AVCOL_PRI_BT709;
        d.transfer = AVCOL_TRC_IEC61966_2_1;
    } else {
        const Y4mReader* reader = input.y4m ? &*input.y4m : nullptr;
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
    writing.source = input.video.get();
    return writing;
}

// The animation writer's setup: the input's timing and loop count.
AnimationSetup AnimationSetupOf(const Command& command, const ChosenOutput& output, const OpenedInput& input) {
    const RunPlan& plan = input.plan;
    AnimationSetup animating;
    animating.kind = output.kind->animation;
    animating.width = plan.outputWidth;
    animating.height = plan.outputHeight;
    if (input.video) {
        animating.timeBase = input.video->description().timeBase;
        animating.frameRate = input.video->description().frameRate;
        animating.plays = PlaysOfAnimation(input.probe->head().data(), input.probe->head().size());
    } else if (input.webpAnimation) {
        animating.timeBase = WebpAnimationReader::kTimeBase;
        animating.frameRate = input.webpAnimation->frameRate();
        animating.plays = input.webpAnimation->plays();
    } else if (input.y4m) {
        animating.frameRate = RateOf(input.y4m->header().frameRate);
        animating.timeBase = av_inv_q(animating.frameRate);
    }
    animating.alpha = plan.alpha;
    animating.quality = command.quality.value_or(90);
    animating.png = PngOptionsOf(command);
    // A .png or .webp of a single frame is a still picture.
    animating.stillIfSingle = output.kind->chosenFor != ChosenFor::AnyInput;
    return animating;
}

// Part three: settles the output size, starts the module's session and the
// writer, runs the frames through and finishes the output.
int RunChosen(const Command& requested, SettingsFiles& files, const ThreadShares& shares, bool report, bool terminal,
              Progress::Clock::time_point started, OpenedInput& input, ChosenOutput& output) {
    RunPlan& plan = input.plan;
    const std::string& inputName = input.name;
    const OutputKind& kind = *output.kind;
    const bool still = input.motion == InputMotion::Still;
    VideoReader* video = input.video.get();
    WebpAnimationReader* webpAnimation = input.webpAnimation.get();

    const Command command = WithResolvedSize(requested, plan.inputWidth, plan.inputHeight, plan.outputFormat);
    module_host::KeyStore store = LoadConfig(command, files);
    bool sizeDefaulted = false;
    const OutputSize size =
        ChooseOutputSize(store, command, inputName, plan.inputWidth, plan.inputHeight, &sizeDefaulted);
    plan.outputWidth = static_cast<int>(size.width);
    plan.outputHeight = static_cast<int>(size.height);
    const std::string tooLarge = SizeRefusal(kind, plan.outputWidth, plan.outputHeight);
    if (!tooLarge.empty()) throw Failure(output.path == "-" ? "standard output" : output.path, tooLarge);

    // What of the still's metadata the output keeps, fitted to its size.
    StillMetadata kept = PrepareMetadata(input.metadata, plan.outputWidth, plan.outputHeight,
                                         plan.outputFormat.family == ColorFamily::Grey, output.metadata, requested.strip);
    const std::string precision = PrecisionWarning(plan.inputFormat.depth, plan.outputFormat.depth);
    // A video output that lowers the depth has said so, naming --pix-fmt.
    if (!precision.empty() && output.encoding.lowered.empty()) WarnUser(inputName + ": " + precision);
    for (const std::string& why : kept.dropped) WarnUser(inputName + ": " + why);

    SessionSetup setup;
    setup.inputName = inputName;
    setup.modulePath = command.modulePath;
    setup.inputWidth = plan.inputWidth;
    setup.inputHeight = plan.inputHeight;
    setup.outputWidth = plan.outputWidth;
    setup.outputHeight = plan.outputHeight;
    const int filterThreads = still ? command.threads : shares.filter;
    const int instances =
        still ? 1 : FilterInstances(filterThreads, plan.outputWidth, plan.outputHeight, PlanTakesRows(plan));
    setup.threads = std::max(1, filterThreads / instances);
    setup.settings = store;
    setup.separateInstance = command.privateModule;
    FilterSession session(setup);
    plan.filterInstances = instances;
    const bool byRows = FramesByRows(plan, session);
    plan.framesInFlight =
        FramesInFlight(FrameInFlightBytes(plan, byRows, session.maxWidth(), session.maxHeight()), !still);
    // Files side by side wait here until their frames fit in memory beside the others'.
    MemoryGate::Ticket memory;
    if (command.memory)
        memory = command.memory->Acquire(FrameBytes(plan, byRows, session.maxWidth(), session.maxHeight()));
    // The conversions run beside the filter's threads, in the gaps its barriers
    // leave; with one filter thread, two of them keep up with it. (By rows
    // they run on the filter's own workers.)
    plan.conversionThreads = std::max(2, filterThreads);

    OutputFile out(output.path, command.replaceExisting ? Existing::Replace : Existing::Refuse);
    std::unique_ptr<PictureSink> sink;
    StreamRelay relay;
    std::unique_ptr<VideoWriter> videoWriter;
    AnimationSink* animationSink = nullptr;
    switch (kind.writer) {
    case WriterFamily::Still: {
        StillWriting writing;
        writing.quality = command.quality.value_or(90);
        writing.png = PngOptionsOf(command);
        writing.metadata = std::move(kept);
        sink = kind.makeStill(out, std::move(writing));
        break;
    }
    case WriterFamily::Y4m: {
        Y4mHeader header = output.y4mHeader;
        header.width = plan.outputWidth;
        header.height = plan.outputHeight;
        sink = std::make_unique<Y4mSink>(out, header);
        break;
    }
    case WriterFamily::Video: {
        VideoWriterSetup writing = VideoWritingOf(output, input);
        writing.quality = command.quality;
        writing.threads = shares.encoder;
        writing.relay = &relay;
        videoWriter = std::make_unique<VideoWriter>(out, writing);
        sink = std::make_unique<VideoSink>(*videoWriter);
        break;
    }
    case WriterFamily::Animation: {
        AnimationSetup animating = AnimationSetupOf(command, output, input);
        animating.relay = &relay;
        auto made = std::make_unique<AnimationSink>(out, animating);
        animationSink = made.get();
        sink = std::move(made);
        break;
    }
    }
    const bool relayed = videoWriter || animationSink;
    if (video) video->SetRelay(relayed ? &relay : nullptr);
    if (webpAnimation) webpAnimation->SetRelay(relayed ? &relay : nullptr);
    std::unique_ptr<PictureSource> source;
    if (still)
        source = std::make_unique<SinglePictureSource>(input.picture);
    else if (webpAnimation)
        source = std::make_unique<WebpAnimationSource>(*webpAnimation);
    else if (input.y4m)
        source = std::make_unique<Y4mSource>(*input.y4m);
    else
        source = std::make_unique<VideoSource>(*video);

    Progress progress(report, terminal, plan.frameCount, command.progressLabel, still, started);
    long long written = 0;
    StageTimes times;
    std::optional<InputBrokeOff> brokeOff;
    try {
        RunFrames(session, *source, *sink, plan, progress, &written, &times);
    } catch (const InputBrokeOff& e) {
        brokeOff = e;
    }
    progress.Finish();
    if (kind.writer != WriterFamily::Y4m && kind.writer != WriterFamily::Video && written == 0 && !brokeOff)
        throw Failure(inputName, "holds no frame");
    // Whole frames written before the input broke off are kept, and so are
    // the settings that made them.
    const module_host::KeyStore saved = session.Finish();
    if (!brokeOff || written > 0) {
        if (videoWriter) videoWriter->Finish();
        if (animationSink)
            animationSink->Finish(video ? video->lastFrameDuration() : webpAnimation ? webpAnimation->lastDuration() : 0);
        out.Commit();
        SaveConfig(files, saved, sizeDefaulted);
    }
    if (brokeOff) {
        if (video && !video->DamageWarning().empty()) WarnUser(video->DamageWarning());
        if (written > 0)
            PrintLine(std::string("amplexa: error: ") + brokeOff->what() + "; " + std::to_string(written) +
                      " whole frame" + (written == 1 ? "" : "s") + " kept in " + out.name());
        else
            PrintLine(std::string("amplexa: error: ") + brokeOff->what() + "; nothing written to " + out.name());
        return 1;
    }
    if (video && plan.composite && !requested.background && video->sawTransparency())
        WarnUser(inputName + ": " +
                 (kind.writer == WriterFamily::Video ? std::string(output.encoding.encoder->name) + " video"
                                                     : std::string(kind.title)) +
                 " keeps no alpha; transparent areas become white (--background sets another colour)");
    const std::string damage = video ? video->DamageWarning() : std::string();
    if (!damage.empty()) WarnUser(damage);
    if (command.timings) PrintTimings(times);
    if (report) {
        const double seconds = progress.elapsedSeconds();
        char line[160];
        std::snprintf(line, sizeof(line), " %dx%d -> ", plan.inputWidth, plan.inputHeight);
        std::string summary = "amplexa: " + inputName + line + out.name();
        std::snprintf(line, sizeof(line), " %dx%d: %lld frame%s in %.2f s (%.1f fps)", plan.outputWidth,
                      plan.outputHeight, written, written == 1 ? "" : "s", seconds,
                      seconds > 0 ? written / seconds : 0.0);
        PrintLine(summary + line);
    }
    return !damage.empty() && command.strict ? 1 : 0;
}

// An opened input into its output: the output chosen, then the frames run.
int RunOpened(const Command& command, SettingsFiles& files, const std::string& outputPath,
              Progress::Clock::time_point started, OpenedInput& input) {
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const bool report = !command.quiet && (command.progress || terminal);
    // The threads are shared before the input is read (a video's decoder
    // takes its share), by what the probe tells and the output's name; an
    // unknown output is refused here.
    const InputKind kind = input.probe->kind();
    const OutputKind& named = ChooseOutputKind(outputPath, command.format, ProbedMotion(kind));
    const ThreadShares shares =
        ShareThreads(command.threads, kind == InputKind::Other, named.writer == WriterFamily::Video);
    ReadInput(command, files, shares, report, terminal, started, input);
    ChosenOutput output = ChooseOutput(command, outputPath, input);
    return RunChosen(command, files, shares, report, terminal, started, input, output);
}

// One input into one output: open the input, choose the output, run.
int RunFile(const Command& command, SettingsFiles& files) {
    const auto started = Progress::Clock::now();
    const bool fromStdin = command.input == "-";
    const std::string outputPath = command.output.empty() ? (fromStdin ? "-" : "") : command.output;

    OpenedInput input;
    ProbeInput(command, input);
    if (outputPath.empty()) throw Failure("", "no output given (-o FILE, or -o - for standard output)");
    // Memory that runs out from here on is said of this file.
    return NamingMemoryFailures(input.name, [&] { return RunOpened(command, files, outputPath, started, input); });
}

// Every input of the command line, side by side within the thread budget.
int RunInputs(const Command& command) {
    // The plan is made first, so a fault in the inputs ends the run before a settings file is
    // opened.
    BatchRequest request;
    request.inputs = command.inputs;
    request.output = command.output;
    request.format = command.format;
    request.recursive = command.recursive;
    const BatchPlan plan = PlanBatch(request);
    SettingsFiles files = OpenSettingsFiles(command);
    BatchOptions options;
    options.existing = command.existing;
    options.threads = command.threads;
    options.quiet = command.quiet;
    // RunBatch may call this from several threads. Each call changes its own copy of the Command;
    // files is the shared part, whose stored keys are only copied and whose saving is locked.
    const BatchCounts counts = RunBatch(plan, options, [&](const BatchJob& job, const JobRun& run) {
        Command one = command;
        one.input = job.input;
        one.output = job.output;
        one.threads = run.threads;
        one.privateModule = run.privateModule;
        one.replaceExisting = run.replaceExisting;
        one.memory = run.memory;
        // A single input gets no label, as there is nothing to tell it from.
        if (plan.batch) one.progressLabel = job.input;
        return RunFile(one, files);
    });
    // Skipped inputs do not count against the run: 3 written and 1 skipped gives 0, while one
    // failure among any number gives 1.
    return counts.failed > 0 ? 1 : 0;
}

constexpr char kKernelChoices[] = "linear, bspline, lanczos2 .. lanczos6, or 0..6";

std::string KernelHelp(const char* which, const char* defaultName) {
    return std::string("kernel ") + which + ": " + kKernelChoices + " (default " + defaultName + ")";
}

// The end of --help, and the manual page's EXIT STATUS section.
std::string ExitStatusHelp() {
    return "Exit status:\n"
           "  0    success\n"
           "  1    failure: an input could not be read, an output could not be written, or the filter failed\n"
           "  2    usage: an unknown option, or a value out of its range\n"
           "  130  interrupted (SIGINT, Ctrl-C); partial outputs are removed";
}

}  // namespace

int main(int argc, char** argv) {
    InstallInterruptCleanup();
    PrepareOpenMpRuntime();
    CaptureLibraryLog();
    SetConsoleLineWriter(PrintLine);
    Command command;
    command.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    CLI::App app{"amplexa: edge-adaptive upscaling of pictures (PNG, JPEG, WebP, TIFF, HEIC, AVIF, JPEG XL), YUV4MPEG2 "
                 "streams and video "
                 "files with the Amplexa filter.\n"
                 "Without INPUT, the built-in test card is upscaled into out/ (or -o DIR) with a comparison.",
                 "amplexa"};
    // A later option overrides an earlier one, as in a shell alias plus an override.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string size, flat, edge;
    int noise = 0, sharpness = 0, deblur = 0, threads = 0;
    app.add_option("input", command.inputs,
                   "PNG, JPEG, WebP, TIFF, HEIC/HEIF, AVIF or JPEG XL pictures, animated GIF, PNG or WebP, YUV4MPEG2 "
                   "streams, video files "
                   "FFmpeg reads, or folders of them (read in name order); - reads standard input")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("-o,--output", command.output,
                   "output " + OutputKindsHelp() + "; - "
                   "for standard output (default for a piped input); with several inputs or a folder, the folder the outputs go into "
                   "under their inputs' names (made if need be); without it, each output goes beside its input as "
                   "NAME-amplexa.EXT; the folder for the test card (default out; its three files are replaced)");
    auto* replaceOption = app.add_flag_function(
        "-y,--overwrite", [&](std::int64_t) { command.existing = ExistingOutput::Replace; },
        "replace outputs that exist (without -y or -n an existing output is an error)");
    app.add_flag_function("-n,--no-overwrite", [&](std::int64_t) { command.existing = ExistingOutput::Skip; },
                          "skip the inputs whose output exists")
        ->excludes(replaceOption);
    app.add_flag("-r,--recursive", command.recursive,
                 "read folders' subfolders too, mirrored in the output folder");
    app.add_option("-f,--format", command.format,
                   "output format (default: from the output name; y4m for -); into a folder or beside the inputs, "
                   "it gives the outputs' extension (default: each input's own, png for TIFF)")
        ->check(CLI::IsMember(OutputFormatNames()));
    auto* sizeOption = app.add_option(
        "-s,--size", size,
        "output size: WxH, a factor (2x, 1.5x), or one side keeping the input's shape (1920x, x1080); sides "
        "from a factor or one side are rounded to even for subsampled chroma (default: twice the input)");
    app.add_option("--codec", command.codec,
                   "video encoder for a video file (default: libx264 for .mkv, .mp4, .mov, .avi, libx265 10-bit for "
                   "HDR into .mkv, .mp4, .mov; libvpx-vp9 for .webm; ffv1 is lossless)");
    app.add_option("--pix-fmt", command.pixelFormat,
                   "the video encoder's pixel format, any it takes (default: 4:2:0 for H.264, HEVC and VP9, 8-bit "
                   "for H.264, 10-bit HEVC and VP9 from deeper or HDR sources; else the source's depth and chroma)");
    app.add_flag("--strict", command.strict,
                 "exit with status 1 when a video was damaged (frames lost, or decoded with damaged parts patched "
                 "over); the frames that could be decoded are still written");
    app.add_option("-Q,--quality", command.quality,
                   "JPEG, WebP, HEIC, AVIF and JPEG XL quality 1..100 (default 90; 100 is lossless but for JPEG); for "
                   "video the encoder's CRF "
                   "(libx264 default 18) or quantiser")
        ->check(CLI::Range(1, 100));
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
    int detail = 0;
    auto* detailOption =
        app.add_option("--detail", detail,
                       "learned detail restoration in per cent 0..100 (default 0, off); above 0 it takes the "
                       "place of --deblur, which is then left out")
            ->check(CLI::Range(0, 100));
    bool jaggy = false;
    auto* jaggyOption = app.add_flag("--jaggy,!--no-jaggy", jaggy, "jaggy reduction on slanted edges (default off)");
    app.add_option("-j,--threads", threads, "worker threads (default: all cores)")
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
    app.add_flag("-q,--quiet", command.quiet, "no progress, no summary (warnings and errors are still shown)");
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
    app.add_option("--module", command.modulePath,
                   "the filter module (default: AMPLEXA_MODULE, else grandel2.so beside amplexa, else "
                   "../lib/amplexa/grandel2.so from amplexa's directory)");
    app.set_version_flag("-V,--version", "amplexa " AMPLEXA_VERSION, "print the version and exit");
    app.footer(ExitStatusHelp());

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "amplexa: error: %s (see amplexa --help)\n", ShownSafely(e.what()).c_str());
        return 2;
    }

    try {
        if (*sizeOption) {
            SizeRequest request;
            if (!ParseSizeRequest(size, &request))
                throw UsageError("--size", "'" + size + "' is not an output size (WxH such as 1920x1080, a factor "
                                                        "such as 2x, or one side such as 1920x or x1080)");
            command.sizeRequest = request;
            command.sizeText = size;
            command.filter.size = size;
        }
        if (*flatOption) {
            const int k = ParseKernel(flat);
            if (k < 0) throw UsageError("--flat", "unknown kernel '" + flat + "' (" + kKernelChoices + ")");
            command.filter.flatKernel = k;
        }
        if (*edgeOption) {
            const int k = ParseKernel(edge);
            if (k < 0) throw UsageError("--edge", "unknown kernel '" + edge + "' (" + kKernelChoices + ")");
            command.filter.edgeKernel = k;
        }
        if (*noiseOption) command.filter.noise = noise;
        if (*sharpnessOption) command.filter.sharpness = sharpness;
        if (*deblurOption) command.filter.deblur = deblur;
        if (*jaggyOption) command.filter.jaggy = jaggy;
        if (*detailOption) command.filter.detail = detail;
        if (threads > 0) command.threads = threads;
        if (const OutputKind* kind = OutputKindNamed(command.format); kind && *kind->name)
            command.format = kind->name;  // an alias ("jpg") by the kind's own name
        if (*backgroundOption) {
            Colour colour;
            if (!ParseColour(background, &colour))
                throw UsageError("--background", "'" + background + "' is not a colour (" + ColourNames() +
                                                                    ", or #RRGGBB)");
            command.background = colour;
        }
        if (command.modulePath.empty()) {
            const char* fromEnvironment = std::getenv("AMPLEXA_MODULE");
            command.modulePath = fromEnvironment && *fromEnvironment ? fromEnvironment : FindModule();
        }
        if (command.inputs.empty()) {
            CheckTestCardFolder(command.output);
            SettingsFiles files = OpenSettingsFiles(command);
            return RunTestCard(command, files);
        }
        return RunInputs(command);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "amplexa: error: %s\n", ShownSafely(e.what()).c_str());
        return 2;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "amplexa: error: out of memory for frames of this size\n");
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::resource_unavailable_try_again)  // as std::thread says it
            std::fprintf(stderr, "amplexa: error: a thread cannot be started (%s): too little memory, or too many "
                                 "threads (-j sets fewer)\n", e.code().message().c_str());
        else
            std::fprintf(stderr, "amplexa: error: %s\n", ShownSafely(e.what()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "amplexa: error: %s\n", ShownSafely(e.what()).c_str());
    }
    return 1;
}
