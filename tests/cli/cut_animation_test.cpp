// Animated GIF and PNG inputs cut short, as a file, through a pipe and in a
// batch: the run fails as a cut video does, and what it keeps is exactly the
// whole frames before the cut (as ffprobe places the frames in the uncut
// file), each the same as in the uncut file's output.
#include <cstdio>
#include <cstring>

#include "cli_support.h"
#include "media/whole_frames.h"

namespace cli_test {
namespace {

constexpr int kWidth = 32, kHeight = 16, kFrames = 20;

// Twenty frames, a bar moving across a grey ground, each frame as large as the
// others.
std::string TwentyFrameGif() {
    std::string gif = "GIF89a";
    PutLittle16(gif, kWidth);
    PutLittle16(gif, kHeight);
    gif += std::string("\xF1\x00\x00", 3);
    const unsigned char colours[4][3] = {{90, 90, 90}, {250, 20, 20}, {20, 200, 20}, {20, 20, 250}};
    for (const auto& c : colours) gif.append(reinterpret_cast<const char*>(c), 3);
    gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int f = 0; f < kFrames; ++f) {
        gif += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);  // 100 ms
        gif += std::string("\x2C\x00\x00\x00\x00", 5);
        PutLittle16(gif, kWidth);
        PutLittle16(gif, kHeight);
        gif.push_back('\0');
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = f; x < f + 4 && x < kWidth; ++x) pixels[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(1 + f % 3);
        gif += GifImageData(pixels);
    }
    gif.push_back(';');
    return gif;
}

// Where each frame of a file ends, as ffprobe's packets place them.
std::vector<long long> FrameEnds(const std::string& dir, const std::string& file) {
    const ShellResult probe = RunShell(dir, "ffprobe -v error -show_entries packet=pos,size -of csv=p=0 " + file);
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    std::vector<long long> ends;
    long long size = 0, pos = 0;
    for (const char* at = probe.output.c_str(); std::sscanf(at, "%lld,%lld", &size, &pos) == 2;) {
        ends.push_back(pos + size);
        at = std::strchr(at, '\n');
        if (!at) break;
        ++at;
    }
    return ends;
}

// The frames of an output as raw RGBA, one string each.
std::vector<std::string> DecodedFrames(const std::string& dir, const std::string& file) {
    const std::string raw = file + ".rgba";
    const ShellResult run = RunShell(
        dir, "ffmpeg -nostdin -v error -y -i " + file + " -fps_mode passthrough -f rawvideo -pix_fmt rgba " + raw);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string bytes = ReadFile(dir + "/" + raw);
    const std::size_t frameBytes = static_cast<std::size_t>(2 * kWidth) * (2 * kHeight) * 4;
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) frames.push_back(bytes.substr(at, frameBytes));
    return frames;
}

std::string KeptLine(const std::string& name, long long frames, const std::string& output) {
    return "amplexa: error: " + name + ": the file is cut short (" + std::to_string(frames) +
           " whole frames before it); " + std::to_string(frames) + " whole frame" + (frames == 1 ? "" : "s") +
           " kept in " + output + "\n";
}

TEST_F(CliTest, CutAnimationsFailKeepingTheirWholeFramesOnly) {
    WriteFile(Path("anim.gif"), TwentyFrameGif());
    const ShellResult made =
        RunShell(dir_, "ffmpeg -nostdin -v error -y -i anim.gif -plays 0 -f apng anim.apng");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    for (const std::string kind : {"gif", "apng"}) {
        const std::string whole = "anim." + kind;
        const std::vector<long long> ends = FrameEnds(dir_, whole);
        ASSERT_EQ(ends.size(), static_cast<std::size_t>(kFrames)) << whole;
        const RunResult uncut = Run({whole, "-s", "2x", "-o", "uncut." + kind});
        ASSERT_EQ(uncut.exitCode, 0) << uncut.errors;
        const std::vector<std::string> uncutFrames = DecodedFrames(dir_, "uncut." + kind);
        ASSERT_EQ(uncutFrames.size(), static_cast<std::size_t>(kFrames));
        const std::string bytes = ReadFile(Path(whole));
        for (int percent : {30, 60, 90}) {
            SCOPED_TRACE(whole + " cut to " + std::to_string(percent) + " %");
            const long long cut = static_cast<long long>(bytes.size()) * percent / 100;
            long long kept = 0;
            while (kept < kFrames && ends[static_cast<std::size_t>(kept)] <= cut) ++kept;
            ASSERT_GT(kept, 0);
            ASSERT_LT(kept, kFrames);
            const std::string input = "cut" + std::to_string(percent) + "." + kind;
            WriteFile(Path(input), bytes.substr(0, static_cast<std::size_t>(cut)));

            const std::string fromFile = "file" + std::to_string(percent) + "." + kind;
            const RunResult file = Run({input, "-s", "2x", "-o", fromFile});
            EXPECT_EQ(file.exitCode, 1);
            EXPECT_EQ(file.errors, KeptLine(input, kept, fromFile));

            RunSetup piped;
            piped.stdinPath = Path(input);
            const std::string fromPipe = "pipe" + std::to_string(percent) + "." + kind;
            const RunResult pipe = Run({"-", "-s", "2x", "-o", fromPipe}, piped);
            EXPECT_EQ(pipe.exitCode, 1);
            EXPECT_EQ(pipe.errors, KeptLine("standard input", kept, fromPipe));

            for (const std::string& output : {fromFile, fromPipe}) {
                const std::vector<std::string> frames = DecodedFrames(dir_, output);
                ASSERT_EQ(frames.size(), static_cast<std::size_t>(kept)) << output;
                for (std::size_t f = 0; f < frames.size(); ++f)
                    EXPECT_TRUE(frames[f] == uncutFrames[f]) << output << ": frame " << f << " differs from the uncut one";
            }
        }
    }

    // In a batch, beside whole files, each cut one fails with the same line.
    ASSERT_EQ(RunShell(dir_, "mkdir batch").exitCode, 0);
    const RunResult batch =
        Run({"anim.gif", "cut30.gif", "anim.apng", "cut60.apng", "-s", "2x", "-o", "batch", "-j", "4"});
    EXPECT_EQ(batch.exitCode, 1);
    for (const std::string input : {"cut30.gif", "cut60.apng"}) {
        const RunResult alone = Run({input, "-s", "2x", "-o", "alone-" + input});
        std::string line = alone.errors;
        line.replace(line.find("alone-" + input), 6 + input.size(), "batch/" + input);
        EXPECT_NE(batch.errors.find(line), std::string::npos) << batch.errors << "\nwanted: " << line;
    }
    EXPECT_NE(batch.errors.find("amplexa: 2 written, 0 skipped, 2 failed"), std::string::npos) << batch.errors;
    EXPECT_EQ(DecodedFrames(dir_, "batch/anim.gif").size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(DecodedFrames(dir_, "batch/anim.apng").size(), static_cast<std::size_t>(kFrames));
}

// The scanner behind the views, at every cut point of both fixtures and fed
// in pieces of every few sizes: its whole frames are those ffprobe's packets
// end within the bytes, and what it keeps is where the last of them ends.
TEST_F(CliTest, WholeFramesAreCountedAtEveryCut) {
    WriteFile(Path("anim.gif"), TwentyFrameGif());
    const ShellResult made = RunShell(dir_, "ffmpeg -nostdin -v error -y -i anim.gif -plays 0 -f apng anim.apng");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    for (const std::string kind : {"gif", "apng"}) {
        const std::string bytes = ReadFile(Path("anim." + kind));
        const std::vector<long long> ends = FrameEnds(dir_, "anim." + kind);
        ASSERT_EQ(ends.size(), static_cast<std::size_t>(kFrames));
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        amplexa_cli::FrameLayout layout;
        ASSERT_TRUE(amplexa_cli::FrameLayoutOf(data, bytes.size(), &layout));
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            long long whole = 0;
            while (whole < kFrames && ends[static_cast<std::size_t>(whole)] <= static_cast<long long>(cut)) ++whole;
            for (std::size_t piece : {std::size_t{1}, std::size_t{7}, bytes.size()}) {
                amplexa_cli::WholeFrameScanner scanner(layout);
                for (std::size_t at = 0; at < cut; at += piece) scanner.Feed(data + at, std::min(piece, cut - at));
                scanner.EndOfInput();
                ASSERT_EQ(scanner.wholeFrames(), whole) << kind << " cut at " << cut << ", fed " << piece;
                // Cut inside the header (GIF's with its palette of 4), there is nothing to go by.
                const std::size_t header = kind == "gif" ? 13 + 4 * 3 : 8;
                ASSERT_EQ(scanner.lost(), cut < header) << kind << " cut at " << cut;
                // PNG's end mark is met with the IEND chunk's header, before its CRC.
                const std::size_t endMet = kind == "gif" ? bytes.size() : bytes.size() - 4;
                ASSERT_EQ(scanner.ended(), cut >= endMet) << kind << " cut at " << cut;
                if (whole > 0 && !scanner.ended()) {
                    ASSERT_EQ(static_cast<long long>(scanner.wholeEnd()), ends[static_cast<std::size_t>(whole - 1)])
                        << kind << " cut at " << cut;
                }
            }
        }
    }
}

// A GIF whose last frame is whole but whose end mark is missing is cut short
// all the same (nothing says no frame was to follow); one whose blocks break
// off at a byte that is no block (where the demuxer stops as at the end) is
// as good as cut there, from a file and from a pipe.
TEST_F(CliTest, GifWithoutItsEndMarkOrDamagedPastAFrameIsCutShort) {
    std::string open = TwentyFrameGif();
    open.pop_back();
    WriteFile(Path("open.gif"), open);
    std::string damaged = TwentyFrameGif();
    std::size_t fifth = 0;
    for (int i = 0; i < 5; ++i) fifth = damaged.find("\x21\xF9\x04", fifth + 1);
    ASSERT_NE(fifth, std::string::npos);
    damaged[fifth] = '\x55';  // the fifth frame's control block
    WriteFile(Path("damaged.gif"), damaged);
    const struct {
        const char* input;
        long long kept;
    } cases[] = {{"open.gif", kFrames}, {"damaged.gif", 4}};
    for (const auto& c : cases) {
        const RunResult file = Run({c.input, "-s", "2x", "-o", "out.gif", "-y"});
        EXPECT_EQ(file.exitCode, 1);
        EXPECT_EQ(file.errors, KeptLine(c.input, c.kept, "out.gif"));
        EXPECT_EQ(DecodedFrames(dir_, "out.gif").size(), static_cast<std::size_t>(c.kept));
        RunSetup piped;
        piped.stdinPath = Path(c.input);
        const RunResult pipe = Run({"-", "-s", "2x", "-o", "piped.gif", "-y"}, piped);
        EXPECT_EQ(pipe.exitCode, 1);
        EXPECT_EQ(pipe.errors, KeptLine("standard input", c.kept, "piped.gif"));
    }
}

}  // namespace
}  // namespace cli_test
