// amplexa: upscales PNG pictures and YUV4MPEG2 streams with the Amplexa filter
// module, hosting it as the editor does. Without an input it upscales the
// built-in test card into out/ with a side-by-side comparison.
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "failure.h"
#include "filter_session.h"
#include "frame_runner.h"
#include "output_file.h"
#include "picture_io.h"
#include "png_file.h"
#include "progress.h"
#include "settings.h"
#include "test_card.h"
#include "y4m_stream.h"

using namespace amplexa_cli;

namespace {

// What the command line asked for. main fills it in completely before handing it to RunTestCard or
// RunFile, and it sets a member of filter only when the matching option was given, so that values
// from the INI file survive where the user said nothing.
struct Command {
    std::string input;
    std::string output;
    // Empty means that no settings are read at the start or written back at the end.
    std::string configPath;
    std::string modulePath;
    std::string format;  // "png", "y4m", or empty: from the output name
    FilterOptions filter;
    // Set by main to the core count before parsing, then replaced when --threads is given, so the
    // zero here does not reach the filter.
    int threads = 0;
    bool progress = false;
    bool quiet = false;
    bool timings = false;
    int pngLevel = 3;
};

// Follows the /proc/self/exe link, so the module is found wherever the tool was started from:
// /opt/a/amplexa gives /opt/a/grandel2.so. readlink writes no terminating null, which is why the
// string is built from the returned length.
std::string ModuleBesideExecutable() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "grandel2.so";
    std::string self(path, static_cast<std::size_t>(n));
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/grandel2.so";
}

// The detour through unsigned char is needed because std::tolower is undefined for negative
// values, and a byte of a UTF-8 name can be negative as a plain char.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The length test must come first: without it the subtraction would wrap for a text shorter than
// the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

enum class Container { Png, Y4m };

// An explicit format outranks the name, so "-f png -o -" sends a PNG to standard output, while "-"
// alone means a stream. Names are compared in lower case: "CLIP.Y4M" is accepted.
Container OutputContainer(const std::string& path, const std::string& format) {
    if (format == "png") return Container::Png;
    if (format == "y4m") return Container::Y4m;
    if (path == "-" || EndsWith(Lower(path), ".y4m")) return Container::Y4m;
    if (EndsWith(Lower(path), ".png")) return Container::Png;
    throw Failure(path, "unknown output format (name it .png or .y4m, or give --format)");
}

// The output size the module will read from ScaleSel, checked as the panel
// checks it; without one, twice the input (*defaulted tells).
OutputSize ChooseOutputSize(standin::KeyStore& store, const Command& command, int inputWidth, int inputHeight,
                            bool* defaulted) {
    *defaulted = !store.Has(keys::kSize);
    // The default goes into the store as text, so the checks below and the module see it just as
    // they would see a size the user chose. A 640x480 input stores a size of 1280 by 960.
    if (*defaulted) {
        const OutputSize twice{static_cast<std::uint32_t>(inputWidth) * 2, static_cast<std::uint32_t>(inputHeight) * 2};
        store.Set(keys::kSize, FormatSize(twice));
    }
    const std::string text = store.Get(keys::kSize);
    // Names the source of the size in the messages: an option overrides the file's value, so when
    // one was given it is the one to report.
    const std::string subject = command.filter.size ? "--size" : command.configPath + ": ScaleSel";
    const OutputSize size = ParseSize(text);
    // ParseSize reports text it cannot read as a width of 0.
    if (size.width == 0) throw Failure(subject, "'" + text + "' is not an output size (WxH)");
    // A defaulted size passes through the same limits: a 15x15 picture doubles to 30x30 and is
    // refused here.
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
int FramesInFlight(int maxWidth, int maxHeight, bool stream) {
    // A picture input has a single frame, so further frames in flight would have nothing to hold.
    if (!stream) return 1;
    // Counts two PIXEL_YC buffers of the largest size for each frame in flight. The leading 2.0
    // makes the whole product a double, so large sides cannot overflow an int.
    const double bytes = 2.0 * maxWidth * maxHeight * sizeof(PIXEL_YC);
    constexpr double kBudget = 1.5e9;
    constexpr int kMost = 8;
    // The quotient is cut down to a whole number: at 400 MB a frame, 1.5e9 / 4e8 is 3.75 and gives
    // 3. The lower bound still lets one frame through when it alone exceeds the budget, and small
    // frames stop at 8.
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
    // Both conditions must hold: 8 threads at 1920x1080 (2,073,600 pixels) give 2 instances, but
    // 2560x1440 (3,686,400 pixels) or 7 threads give 1. The cast comes before the multiplication,
    // so the product is not formed in int.
    return threads >= 8 && static_cast<double>(outputWidth) * outputHeight <= kLargestOutput ? 2 : 1;
}

// Saves the keys as the module left them; a size the tool chose by default
// (twice the input) is not remembered as if the user had chosen it.
void SaveConfig(const Command& command, standin::KeyStore store, bool sizeDefaulted) {
    if (command.configPath.empty()) return;
    // If the default stayed in the file, the next run would find it under the key and use it for
    // an input of another size instead of doubling that one. The store is a by-value copy, so the
    // caller's keys are untouched.
    if (sizeDefaulted) store.Erase(keys::kSize);
    std::string error;
    if (!store.SaveIni(command.configPath, kConfigSection, &error)) throw Failure("", error);
}

// The file is loaded first and the options are laid over it, so an option wins over the stored
// value. Swapping the two would let the file undo the command line.
standin::KeyStore LoadConfig(const Command& command) {
    standin::KeyStore store;
    if (!command.configPath.empty()) {
        std::string error;
        if (!store.LoadIni(command.configPath, kConfigSection, &error)) throw Failure("", error);
    }
    ApplyOptions(command.filter, store);
    return store;
}

// One picture through a fresh session of the module with the given settings.
Picture FilterPicture(const Command& command, const standin::KeyStore& settings, const Picture& picture,
                      OutputSize size, standin::KeyStore* saved) {
    // The session and the plan must agree on both sizes, so both are filled from the same picture
    // and size. The output keeps the picture's own format, which lets the test card's results be
    // compared and written like the card itself.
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
    // Progress stays silent here because the test card calls this three times and prints one
    // summary of its own.
    Progress silent(false, false, 1);
    RunFrames(session, source, sink, plan, silent, nullptr);
    // The module may have changed its keys during the run, so they are collected after RunFrames.
    // Callers that do not want them pass null.
    if (saved) *saved = session.Finish();
    // at() throws if the run delivered no picture. The element is not a local variable, so without
    // std::move the return would ask for a copy.
    return std::move(sink.pictures.at(0));
}

// Creates each leading part of the path in turn: for "a/b" it makes "a" when it meets the slash
// and "a/b" at the end of the text, which is why the loop runs one step past the last character.
void MakeDirectories(const std::string& path) {
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            // A leading slash leaves the part empty and is skipped, and a directory that already
            // exists counts as success, so the tool can be run again into the same place.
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

// Commit is reached only when WritePng has returned without throwing, so a picture that failed
// halfway is not committed.
void WritePngFile(const Command& command, const std::string& path, const Picture& picture) {
    OutputFile out(path);
    WritePng(out, picture, PngOptionsOf(command));
    out.Commit();
}

// Filters the card three times at one size: with the full settings, then with each of the two
// chosen kernels alone, so that the panels differ by settings and not by scale. Here the output
// option names a directory, not a file.
int RunTestCard(const Command& command) {
    standin::KeyStore store = LoadConfig(command);
    const Picture card = MakeTestCard();
    bool sizeDefaulted = false;
    const OutputSize size = ChooseOutputSize(store, command, card.width(), card.height(), &sizeDefaulted);
    const EffectiveSettings settings = ReadSettings(store);
    const std::string directory = command.output.empty() ? "out" : command.output;
    MakeDirectories(directory);

    standin::KeyStore saved;
    // Only this run hands back its keys. The two runs below force kernels and switch stages off,
    // and those values must not end up in the INI file.
    const Picture amplexa = FilterPicture(command, store, card, size, &saved);
    // Each kernel alone: both resizes with the same kernel, every stage off.
    auto alone = [&](int kernel) {
        // Each call starts from its own copy of the store, so the keys set for one kernel do not
        // leak into the other run or into the saved settings.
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
    // Lists just the stages that are on: noise 5 and deblur 2 with the rest at zero give "AMPLEXA
    // NOISE 5 DEBLUR 2".
    std::string amplexaLabel = "AMPLEXA";
    if (settings.noise) amplexaLabel += " NOISE " + std::to_string(settings.noise);
    if (settings.sharpness) amplexaLabel += " SHARP " + std::to_string(settings.sharpness);
    if (settings.deblur) amplexaLabel += " DEBLUR " + std::to_string(settings.deblur);
    if (settings.jaggy) amplexaLabel += " JAGGY";
    // The regions are given on the card, so the comparison needs the scale to find them in the
    // output. The factors are kept apart for width and height because a chosen size need not keep
    // the card's proportions; the default gives 2.0 for both.
    const Picture comparison =
        ComposeComparison({{flatLabel, &flat}, {edgeLabel, &edge}, {amplexaLabel, &amplexa}}, TestCardRegions(),
                          static_cast<double>(size.width) / card.width(), static_cast<double>(size.height) / card.height());
    WritePngFile(command, directory + "/testcard.png", card);
    WritePngFile(command, directory + "/testcard-amplexa.png", amplexa);
    WritePngFile(command, directory + "/comparison.png", comparison);
    // Saved last, so a failure in filtering or writing leaves the INI file as it was.
    SaveConfig(command, saved, sizeDefaulted);
    if (!command.quiet)
        std::fprintf(stderr, "amplexa: test card %dx%d -> %s: %s/testcard-amplexa.png, %s/comparison.png\n",
                     card.width(), card.height(), FormatSize(size).c_str(), directory.c_str(), directory.c_str());
    return 0;
}

// Milliseconds per frame of each step, as thread time: steps that run on
// several threads at once can add up to more than the wall-clock time.
void PrintTimings(const StageTimes& t) {
    // Counts at least one frame, so a run that handled none does not divide by zero.
    const double frames = static_cast<double>(std::max(1LL, t.frames));
    const double total = t.read + t.toHost + t.filter + t.fromHost + t.write;
    // The share is taken of the steps' summed thread time, not of the wall clock, so the
    // percentages add up to about 100 even when steps overlap. A step with 2 s over 100 frames
    // shows 20.00 ms/frame.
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

// Upscales one file or pipe. The input, the output format, the size and the module are all checked
// before the output is opened, so a mistake in one of them leaves an existing output file
// untouched. Settings are saved after the output is committed.
int RunFile(const Command& command) {
    const bool fromStdin = command.input == "-";
    const std::string inputName = fromStdin ? "standard input" : command.input;
    std::FILE* in = fromStdin ? stdin : std::fopen(command.input.c_str(), "rb");
    if (!in) throw Failure(inputName, std::string("cannot be opened: ") + std::strerror(errno));
    // Closes the input on each way out, exceptions included, but leaves standard input open. It is
    // declared before the reader that reads from the same FILE, so it is destroyed after it.
    struct CloseInput {
        std::FILE* f;
        ~CloseInput() {
            if (f != stdin) std::fclose(f);
        }
    } closeInput{in};
    // On Linux fopen with "rb" succeeds on a directory and only the first read fails, so it is
    // recognised here for a clearer message.
    struct stat info;
    if (fstat(fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) throw Failure(inputName, "is a directory");

    // One byte tells the two formats apart, and one byte is what ungetc is guaranteed to take
    // back. This works on a pipe too, where seeking back would fail.
    const int first = std::fgetc(in);
    if (first == EOF) {
        if (std::ferror(in)) throw Failure(inputName, std::string("cannot be read: ") + std::strerror(errno));
        throw Failure(inputName, "is empty");
    }
    std::ungetc(first, in);
    // 0x89 is the first byte of the PNG signature; a YUV4MPEG2 stream begins with its own name and
    // so with 'Y'.
    const bool png = first == 0x89;
    if (!png && first != 'Y') throw Failure(inputName, "is neither a PNG picture nor a YUV4MPEG2 stream");

    // A piped input goes to standard output by default, but for a named file the user must say
    // where the result goes, so nothing is overwritten by a guess.
    const std::string outputPath = command.output.empty() ? (fromStdin ? "-" : "") : command.output;
    if (outputPath.empty()) throw Failure("", "no output given (-o FILE, or -o - for standard output)");
    // Settled before the input is decoded, so an unknown extension fails at once and not after a
    // large PNG has been read.
    const Container container = OutputContainer(outputPath, command.format);

    // The input's pictures, format and size.
    Picture picture;
    // Holds a value just for stream input; later code tests it to tell whether there is a stream
    // header to carry over.
    std::optional<Y4mReader> reader;
    RunPlan plan;
    if (png) {
        picture = ReadPng(in, inputName);
        plan.inputFormat = picture.format();
        plan.inputWidth = picture.width();
        plan.inputHeight = picture.height();
        plan.frameCount = 1;
    } else {
        reader.emplace(in, inputName);
        plan.inputFormat = reader->header().format;
        plan.inputWidth = reader->header().width;
        plan.inputHeight = reader->header().height;
        plan.frameCount = reader->FrameCountHint();
    }

    standin::KeyStore store = LoadConfig(command);
    bool sizeDefaulted = false;
    const OutputSize size = ChooseOutputSize(store, command, plan.inputWidth, plan.inputHeight, &sizeDefaulted);
    plan.outputWidth = static_cast<int>(size.width);
    plan.outputHeight = static_cast<int>(size.height);

    // The output format: the input's own where the container allows it.
    const bool grey = plan.inputFormat.family == ColorFamily::Grey;
    Y4mHeader outHeader;
    if (container == Container::Png) {
        plan.outputFormat = PixelFormat{};
        plan.outputFormat.family = grey ? ColorFamily::Grey : ColorFamily::Rgb;
        // PNG has no sample depth between 8 and 16 bits, so a 10-bit stream is written with 16
        // bits and an 8-bit one stays at 8.
        plan.outputFormat.depth = plan.inputFormat.depth > 8 ? 16 : 8;
        plan.outputFormat.fullRange = true;
        // Alpha is kept only from PNG to PNG; a stream input has none to give.
        plan.alpha = png && picture.hasAlpha();
    } else {
        // The whole header is taken over, so frame rate, interlacing, aspect and colour space pass
        // through unchanged, and just the size is replaced below.
        if (reader) {
            outHeader = reader->header();
            plan.outputFormat = outHeader.format;
        } else {
            // A picture has no stream header, so one is made up: colour becomes YUV, grey stays
            // grey, and the single frame is declared progressive with square pixels at 25 frames a
            // second.
            plan.outputFormat = PixelFormat{};
            plan.outputFormat.family = grey ? ColorFamily::Grey : ColorFamily::Yuv;
            plan.outputFormat.depth = plan.inputFormat.depth > 8 ? 16 : 8;
            outHeader.frameRate = "25:1";
            outHeader.interlace = "p";
            outHeader.aspect = "1:1";
            outHeader.colorSpace = Y4mColorSpace(plan.outputFormat);
            outHeader.format = plan.outputFormat;
            if (picture.hasAlpha() && !command.quiet)
                std::fprintf(stderr, "amplexa: warning: %s: the stream keeps no alpha; it is left out\n",
                             inputName.c_str());
        }
        outHeader.width = plan.outputWidth;
        outHeader.height = plan.outputHeight;
    }

    SessionSetup setup;
    setup.modulePath = command.modulePath;
    setup.inputWidth = plan.inputWidth;
    setup.inputHeight = plan.inputHeight;
    setup.outputWidth = plan.outputWidth;
    setup.outputHeight = plan.outputHeight;
    // A second instance helps only when whole frames can be filtered side by side, which a single
    // picture never offers.
    const int instances = png ? 1 : FilterInstances(command.threads, plan.outputWidth, plan.outputHeight);
    // The threads are shared out in whole numbers: 15 threads on 2 instances give 7 each.
    setup.threads = std::max(1, command.threads / instances);
    setup.settings = store;
    FilterSession session(setup);
    // Uses the largest frame the session reports, not the plan's sizes, so the session has to
    // exist before the number of buffers can be chosen.
    plan.framesInFlight = FramesInFlight(session.maxWidth(), session.maxHeight(), !png);
    // The conversions run beside the filter's threads, in the gaps its barriers
    // leave; with one filter thread, two of them keep up with it.
    plan.conversionThreads = std::max(2, command.threads);
    plan.filterInstances = instances;

    OutputFile out(outputPath);
    // The sink and the source are built on the output, the picture and the reader declared above,
    // and being declared later they are destroyed first.
    std::unique_ptr<PictureSink> sink;
    if (container == Container::Png)
        sink = std::make_unique<PngSink>(out, PngOptionsOf(command));
    else
        sink = std::make_unique<Y4mSink>(out, outHeader);
    std::unique_ptr<PictureSource> source;
    if (png)
        source = std::make_unique<SinglePictureSource>(picture);
    else
        source = std::make_unique<Y4mSource>(*reader);

    const bool terminal = isatty(STDERR_FILENO) != 0;
    // Governs the closing summary as well as the progress display: with standard error redirected,
    // neither appears unless --progress was given, and --quiet silences both.
    const bool report = !command.quiet && (command.progress || terminal);
    Progress progress(report && !png, terminal, plan.frameCount);
    long long written = 0;
    StageTimes times;
    // Holds an input that ended in the middle, so that it runs through the same ending as a
    // complete one: progress closed, whole frames committed, settings saved. Other exceptions
    // leave the function at once and skip all of that.
    std::optional<InputBrokeOff> brokeOff;
    try {
        RunFrames(session, *source, *sink, plan, progress, &written, &times);
    } catch (const InputBrokeOff& e) {
        brokeOff = e;
    }
    progress.Finish();
    // A stream with a header but no frames cannot become a PNG; with stream output the run goes on
    // and reports 0 frames.
    if (container == Container::Png && written == 0 && !brokeOff) throw Failure(inputName, "holds no frame");
    // Whole frames written before the input broke off are kept.
    if (!brokeOff || written > 0) out.Commit();
    SaveConfig(command, session.Finish(), sizeDefaulted);
    if (brokeOff) {
        if (written > 0)
            std::fprintf(stderr, "amplexa: error: %s; %lld whole frame%s kept in %s\n", brokeOff->what(), written,
                         written == 1 ? "" : "s", out.name().c_str());
        else
            std::fprintf(stderr, "amplexa: error: %s; nothing written to %s\n", brokeOff->what(), out.name().c_str());
        // The exit status tells of the broken input even though whole frames may have been kept.
        return 1;
    }
    // Printed whenever it was asked for, even with --quiet.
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
    Command command;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    command.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    CLI::App app{"amplexa: edge-adaptive upscaling of PNG pictures and YUV4MPEG2 streams with the Amplexa filter.\n"
                 "Without INPUT, the built-in test card is upscaled into out/ (or -o DIR) with a comparison.",
                 "amplexa"};
    // A later option overrides an earlier one, as in a shell alias plus an override.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Values are parsed into locals because a plain number cannot show whether it was given:
    // "--deblur 0" must override the INI file, while a missing --deblur must leave the file's
    // value alone.
    std::string size, flat, edge;
    int noise = 0, sharpness = 0, deblur = 0, threads = 0;
    // An option copies the defaults at the moment it is added, so these calls have to come after
    // option_defaults().
    app.add_option("input", command.input, "PNG picture or YUV4MPEG2 stream; - reads standard input");
    app.add_option("-o,--output", command.output,
                   "output .png or .y4m file, - for standard output (default for a piped input); "
                   "the directory for the test card (default out)");
    app.add_option("-f,--format", command.format, "output format png or y4m (default: from the output name; y4m for -)")
        ->check(CLI::IsMember({"png", "y4m"}));
    auto* sizeOption = app.add_option("-s,--size", size, "output size WxH (default: twice the input)");
    auto* flatOption = app.add_option("--flat", flat, KernelHelp("for flat areas", "linear"));
    auto* edgeOption = app.add_option("--edge", edge, KernelHelp("for edges", "lanczos3"));
    auto* noiseOption = app.add_option("--noise", noise, "noise reduction 0..40 (default 0, off)")
                            ->check(CLI::Range(0, 40));
    auto* sharpnessOption = app.add_option("--sharpness", sharpness, "sharpening in per cent 0..100 (default 0, off)")
                                ->check(CLI::Range(0, 100));
    auto* deblurOption = app.add_option("--deblur", deblur, "deblurring passes 0..3 (default 2)")
                             ->check(CLI::Range(0, 3));
    bool jaggy = false;
    // The exclamation mark makes --no-jaggy set the flag to false, so a setting switched on in the
    // INI file can be switched off from the command line.
    auto* jaggyOption = app.add_flag("--jaggy,!--no-jaggy", jaggy, "jaggy reduction on slanted edges (default off)");
    // The range keeps a user from entering 0, which leaves 0 free to mean "not given" further
    // down.
    app.add_option("-j,--threads", threads, "worker threads (default: all " + std::to_string(command.threads) + " cores)")
        ->check(CLI::Range(1, 256));
    app.add_option("-c,--config", command.configPath,
                   "INI file holding the filter's settings as the host keeps them; read first (options override "
                   "it) and written back at the end");
    app.add_option("--png-level", command.pngLevel,
                   "PNG compression 0..9: 3 (the default) is fast, 9 gives the smallest file")
        ->check(CLI::Range(0, 9));
    app.add_flag("--progress", command.progress, "show progress even when standard error is not a terminal");
    app.add_flag("-q,--quiet", command.quiet, "no progress, no summary");
    app.add_flag("--timings", command.timings, "afterwards, where the time went: each step's time per frame");
    app.add_option("--module", command.modulePath, "the filter module (default: grandel2.so beside amplexa)");

    try {
        // CallForHelp derives from ParseError, so its handler must stand first, or --help would be
        // reported as an error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "amplexa: error: %s (see amplexa --help)\n", e.what());
        // Status 2 is for errors found while parsing, such as "--noise 41"; what fails later, an
        // unknown kernel name included, ends with status 1.
        return 2;
    }

    try {
        // Dereferenced, an option is true when it appeared on the command line, which is the test
        // the locals cannot provide. Only the form of the size is checked here; its limits are
        // checked in ChooseOutputSize, where sizes from the INI file pass too.
        if (*sizeOption) {
            const OutputSize parsed = ParseSize(size);
            if (parsed.width == 0) throw Failure("--size", "'" + size + "' is not an output size (WxH, e.g. 1920x1080)");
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
        if (command.modulePath.empty()) {
            // The order is --module, then the environment, then the module beside the executable.
            // A variable that is set but empty counts as not set.
            const char* fromEnvironment = std::getenv("AMPLEXA_MODULE");
            command.modulePath = fromEnvironment && *fromEnvironment ? fromEnvironment : ModuleBesideExecutable();
        }
        return command.input.empty() ? RunTestCard(command) : RunFile(command);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is a std::exception too, so this handler must stay ahead of the general
        // one to give its clearer message.
        std::fprintf(stderr, "amplexa: error: out of memory for frames of this size\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "amplexa: error: %s\n", e.what());
    }
    return 1;
}
