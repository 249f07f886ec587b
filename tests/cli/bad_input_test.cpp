// Bad input, bad options and failing output: one line naming the file or
// option and the problem, a non-zero exit status, and the file that was at the
// output path before the run left exactly as it was, with no temporary file
// left beside it.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>

#include <zlib.h>

#include "cli_support.h"

namespace cli_test {
namespace {

// Neither a PNG nor a stream, so a result written over it, even in part, cannot compare equal to
// it.
constexpr char kEarlierOutput[] = "an earlier result that must survive";

// The samples are noise because noise hardly compresses: the 4800 sample bytes stay close to that
// size in the file, which leaves plenty of picture data for the cases that cut or garble it. The
// fixed seed gives the same file in each run.
void WriteGoodPng(const std::string& path) {
    Image image = MakeImage(40, 40, 3, 8);
    std::mt19937 random(3);
    for (auto& v : image.samples) v = static_cast<std::uint16_t>(random() % 256);
    WritePngFile(path, image);
}

// Each frame is filled with one byte value, 100 for the first, 101 for the second and so on, so
// frames can be told apart. cutShortBy takes bytes off the end, that is, out of the last frame,
// and must not exceed the length of the text, or the unsigned subtraction wraps and nothing is
// cut.
std::string StreamText(const std::string& header, int frames, std::size_t frameBytes, std::size_t cutShortBy = 0) {
    std::string text = "YUV4MPEG2 " + header + "\n";
    for (int f = 0; f < frames; ++f) text += "FRAME\n" + std::string(frameBytes, static_cast<char>(100 + f));
    return text.substr(0, text.size() - cutShortBy);
}

// Overwrites four bytes in place, highest byte first as PNG stores its numbers; 16385 becomes 00
// 00 40 01. The string must already reach to at + 3.
void PutBig(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// A good PNG whose header declares width x height (its checksum made to
// match) over the good one's little picture data.
void WriteDeclaredPng(const std::string& path, std::uint32_t width, std::uint32_t height) {
    WriteGoodPng(path);
    std::string bytes = ReadFile(path);
    // The signature takes 8 bytes and the chunk's length and type 4 each, which puts the width at
    // 16 and the height at 20.
    PutBig(bytes, 16, width);
    PutBig(bytes, 20, height);
    // The checksum covers the chunk's type and its 13 bytes of data, 17 bytes from offset 12, and
    // is stored right after them at 29. It has to be computed after both sizes are in place;
    // otherwise the reader would stop at the checksum and never judge the size.
    PutBig(bytes, 29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17)));
    WriteFile(path, bytes);
}

// The headers of an animated WebP whose canvas is width x height, and one
// frame's header after them with no picture data.
std::string AnimatedWebpHeaders(std::uint32_t width, std::uint32_t height) {
    // Lowest byte first, as RIFF files store numbers, and cut to the given count of bytes:
    // little(32768, 3) gives 00 80 00.
    auto little = [](std::uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i) text += static_cast<char>(value >> (8 * i));
        return text;
    };
    // The canvas is stored as size minus one in 24 bits, so neither side may be 0 here. 0x02 is
    // the flag that marks the file as animated, and 10 is the length of the chunk's data: 4 + 3 +
    // 3.
    const std::string vp8x = "VP8X" + little(10, 4) + little(0x02, 4) + little(width - 1, 3) + little(height - 1, 3);
    const std::string anim = "ANIM" + little(6, 4) + little(0, 4) + little(0, 2);
    // The frame's sides are also stored minus one, so the zeros describe a frame of 1x1 at the
    // corner of the canvas, shown for 100 ms. The 16 bytes are this header alone; picture data
    // would have to follow within the same chunk.
    const std::string anmf = "ANMF" + little(16, 4) + little(0, 3) + little(0, 3) + little(0, 3) + little(0, 3) +
                             little(100, 3) + little(0, 1);
    // The RIFF size counts from "WEBP" to the end and not the 8 bytes before it: 4 + 18 + 14 + 24
    // = 60.
    const std::string body = "WEBP" + vp8x + anim + anmf;
    return "RIFF" + little(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// One failing command line. prepare puts the input files into the test's folder, and the test
// itself adds the earlier outputs and -y.
struct BadCase {
    const char* name;
    std::function<void(const std::string& dir)> prepare;
    std::vector<std::string> args;
    int exitCode;
    const char* message;  // expected within the one line on standard error
    // Shell text put before the command, used here to set limits. "ulimit -f 40;" allows 40
    // blocks, 20 or 40 KB depending on the shell, while three frames of 128x96 need at least 55296
    // bytes even with chroma at quarter size, so the limit is hit in the middle of writing.
    const char* prefix = "";
};

class BadInput : public CliTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, OneLineErrorAndTheEarlierOutputSurvives) {
    const BadCase& c = GetParam();
#ifdef __SANITIZE_ADDRESS__
    // Matches the address space limit whatever its value; cases that limit only the file size
    // still run.
    if (std::string(c.prefix).find("ulimit -v") != std::string::npos)
        GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    c.prepare(dir_);
    // Both names are filled in each case, also where the command writes elsewhere, so a failed run
    // that touches a file it was not asked to write is caught as well.
    WriteFile(Path("out.png"), kEarlierOutput);
    WriteFile(Path("out.y4m"), kEarlierOutput);
    RunSetup setup;
    setup.shellPrefix = c.prefix;
    // -y: the earlier output survives a failed run even where the run may replace it.
    std::vector<std::string> args = c.args;
    args.push_back("-y");
    const RunResult run = Run(args, setup);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    // Exactly one line break means both that there is a single line and that it is finished.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    // rfind with position 0 can only match at the very start, so this asks whether the text begins
    // with the prefix.
    EXPECT_EQ(run.errors.rfind("amplexa: error: ", 0), 0u) << run.errors;
    EXPECT_EQ(ReadFile(Path("out.png")), kEarlierOutput);
    EXPECT_EQ(ReadFile(Path("out.y4m")), kEarlierOutput);
    for (const std::string& name : ListDirectory(dir_))
        EXPECT_EQ(name.find(".amplexa-"), std::string::npos) << "temporary file left: " << name;
}

auto Nothing = [](const std::string&) {};
auto GoodPng = [](const std::string& dir) { WriteGoodPng(dir + "/in.png"); };
// C444 has three planes of full size, hence 64 * 48 * 3 bytes a frame.
auto GoodStream = [](const std::string& dir) { WriteFile(dir + "/in.y4m", StreamText("W64 H48 C444", 3, 64 * 48 * 3)); };

// Exit status 2 goes to a value that is refused as an option's text, 1 to a problem met later,
// with a file, the settings or a size that is well formed but does not suit the filter. In
// SizeBeyondMemory the 732 MiB are 16000 * 16000 * 3 = 768000000 bytes.
const BadCase kBadCases[] = {
    {"MissingInput", Nothing, {"absent.png", "-o", "out.png"}, 1, "absent.png: cannot be opened: No such file"},
    {"EmptyInput", [](const std::string& d) { WriteFile(d + "/in.png", ""); }, {"in.png", "-o", "out.png"}, 1,
     "in.png: is empty"},
    {"NeitherPictureNorVideo", [](const std::string& d) { WriteFile(d + "/in.png", "this is no picture at all"); },
     {"in.png", "-o", "out.png"}, 1, "in.png: is neither a picture nor a video file that can be read"},
    {"DamagedGif", [](const std::string& d) { WriteFile(d + "/in.png", "GIF89a......"); },
     {"in.png", "-o", "out.png"}, 1, "in.png: holds no video frame that can be decoded"},
    {"TruncatedPng",
     [](const std::string& d) {
         WriteGoodPng(d + "/good.png");
         const std::string bytes = ReadFile(d + "/good.png");
         // The first half still holds the signature and a sound header, so the reader gets as far
         // as the picture data before it fails.
         WriteFile(d + "/in.png", bytes.substr(0, bytes.size() / 2));
     },
     {"in.png", "-o", "out.png"}, 1, "in.png: the image data is cut short or damaged"},
    {"GarbledPng",
     [](const std::string& d) {
         WriteGoodPng(d + "/good.png");
         std::string bytes = ReadFile(d + "/good.png");
         // Starting at 60 spares the signature and IHDR, which end at 33, and stopping 20 bytes
         // early spares the closing chunk, so the damage falls on the picture data. XOR with a
         // value other than zero changes each byte it touches.
         for (std::size_t i = 60; i < bytes.size() - 20; i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
         WriteFile(d + "/in.png", bytes);
     },
     {"in.png", "-o", "out.png"}, 1, "in.png: the image data is cut short or damaged"},
    {"PngHeaderDamaged",
     [](const std::string& d) {
         WriteGoodPng(d + "/good.png");
         std::string bytes = ReadFile(d + "/good.png");
         // Unlike WriteDeclaredPng this leaves the stored checksum alone, so the header is
         // rejected before its height counts for anything.
         bytes[20] = static_cast<char>(bytes[20] ^ 0x5A);  // inside IHDR: its checksum fails
         WriteFile(d + "/in.png", bytes);
     },
     {"in.png", "-o", "out.png"}, 1, "in.png: not a readable PNG"},
    {"PngBeyondLargestFrame",
     [](const std::string& d) {
         // A header claiming 100000 x 16 pixels; nothing is allocated for it.
         Image image = MakeImage(100000, 1, 1, 8);
         // The file is complete and valid, which leaves its width as the one reason to refuse it.
         WritePngFile(d + "/in.png", image);
     },
     {"in.png", "-o", "out.png", "--size", "64x64"}, 1, "larger than the largest frame"},
    // The canvas is refused from the header, before a decoder allocates
    // canvases of 4 GB for it.
    {"AnimatedWebpCanvasBeyondLargestFrame",
     [](const std::string& d) { WriteFile(d + "/in.webp", AnimatedWebpHeaders(32769, 32769)); },
     {"in.webp", "-o", "out.png", "--size", "64x64"}, 1,
     "in.webp: is 32769x32769 pixels, larger than the largest frame (16384 on each side)", "ulimit -v 1000000;"},
    // The default size (twice the input) is refused from the header, before
    // the picture is decoded: the data, far too little, is never reached.
    {"PngDefaultSizeRefusedFromTheHeader", [](const std::string& d) { WriteDeclaredPng(d + "/in.png", 16000, 16000); },
     {"in.png", "-o", "out.png"}, 1,
     "in.png: twice its size (the default without -s) makes 32000x32000 of its 16000x16000, beyond the largest "
     "frame"},
    {"PngBeyondLargestFrameFromTheHeader", [](const std::string& d) { WriteDeclaredPng(d + "/in.png", 16385, 40); },
     {"in.png", "-o", "out.png"}, 1, "in.png: is 16385x40 pixels, larger than the largest frame (16384 on each side)"},
    {"StreamHeaderGarbled", [](const std::string& d) { WriteFile(d + "/in.y4m", "YUV4MPEG2 W64 Hxx\nFRAME\n"); },
     {"in.y4m", "-o", "out.y4m"}, 1, "in.y4m: bad height 'xx' in the header"},
    {"StreamWithoutSize", [](const std::string& d) { WriteFile(d + "/in.y4m", "YUV4MPEG2 F25:1\n"); },
     {"in.y4m", "-o", "out.y4m"}, 1, "in.y4m: the header gives no frame size"},
    {"StreamHeaderCutShort", [](const std::string& d) { WriteFile(d + "/in.y4m", "YUV4MPEG2 W64 H4"); },
     {"in.y4m", "-o", "out.y4m"}, 1, "in.y4m: the stream header is cut short"},
    {"StreamEndsInsideTheFirstFrame", [](const std::string& d) { WriteFile(d + "/in.y4m", StreamText("W64 H48 C444", 1, 64 * 48 * 3, 5)); },
     {"in.y4m", "-o", "out.y4m"}, 1, "in.y4m: the stream ends inside frame 1 (0 whole frames before it); nothing written to out.y4m"},
    {"UnsupportedColourSpace", [](const std::string& d) { WriteFile(d + "/in.y4m", StreamText("W64 H48 C444alpha", 1, 64 * 48 * 4)); },
     {"in.y4m", "-o", "out.y4m"}, 1, "in.y4m: unsupported colour space C444alpha"},
    {"SizeTextWithoutHeight", GoodPng, {"in.png", "-o", "out.png", "--size", "640x4"}, 2,
     "--size: '640x4' is not an output size"},
    {"SizeTextWithSpace", GoodPng, {"in.png", "-o", "out.png", "--size", " 640x480"}, 2,
     "--size: ' 640x480' is not an output size"},
    {"SizeTooLargeForThirtyTwoBits", GoodPng, {"in.png", "-o", "out.png", "--size", "4294967296x480"}, 2,
     "is not an output size"},
    {"SizeTheFilterRefuses", GoodPng, {"in.png", "-o", "out.png", "--size", "31x480"}, 1,
     "in.png: --size 31x480 is below the smallest output the filter takes (32x32); give a larger size, such as -s "
     "32x32"},
    {"SizeBeyondLargestFrame", GoodPng, {"in.png", "-o", "out.png", "--size", "20000x480"}, 1,
     "in.png: --size 20000x480 is beyond the largest frame (16384 on each side); give a smaller size, such as -s "
     "16384x16384"},
    // With the size it was for.
    {"SizeBeyondMemory", GoodPng, {"in.png", "-o", "out.png", "--size", "16000x16000"}, 1,
     "not enough memory for a picture of 16000x16000 (732 MiB)", "ulimit -v 1500000;"},
    {"StoredSizeInvalid",
     [](const std::string& d) {
         WriteGoodPng(d + "/in.png");
         // The picture is good and no size is given on the command line, so the stored value is
         // the one that gets judged, and the message has to name the file, section and key it came
         // from.
         WriteFile(d + "/settings.ini", "[Amplexa]\nScaleSel=12x\n");
     },
     {"in.png", "-o", "out.png", "--config", "settings.ini"}, 1, "settings.ini: [Amplexa] ScaleSel: '12x' is not an output size"},
    {"UnknownKernel", GoodPng, {"in.png", "-o", "out.png", "--flat", "lanczos9"}, 2, "--flat: unknown kernel 'lanczos9'"},
    {"NoiseOutOfRange", GoodPng, {"in.png", "-o", "out.png", "--noise", "41"}, 2, "--noise"},
    {"DeblurNotANumber", GoodPng, {"in.png", "-o", "out.png", "--deblur", "two"}, 2, "--deblur"},
    {"DetailAboveRange", GoodPng, {"in.png", "-o", "out.png", "--detail", "101"}, 2, "--detail"},
    {"DetailBelowRange", GoodPng, {"in.png", "-o", "out.png", "--detail", "-1"}, 2, "--detail"},
    {"DetailNotAWholeNumber", GoodPng, {"in.png", "-o", "out.png", "--detail", "50%"}, 2, "--detail"},
    {"UnknownOutputFormat", GoodPng, {"in.png", "-o", "out.bmp"}, 1, "out.bmp: unknown output format"},
    {"UnknownFormatName", GoodPng, {"in.png", "-o", "out.png", "--format", "bmp"}, 2, "--format"},
    {"OutputIsADirectory",
     [](const std::string& d) {
         WriteGoodPng(d + "/in.png");
         ASSERT_EQ(mkdir((d + "/sub.png").c_str(), 0755), 0);
         // sub.png is a folder in spite of its name, so the output goes inside it under the
         // input's name. That path is taken by a folder too, which is why the message names
         // sub.png/in.png.
         ASSERT_EQ(mkdir((d + "/sub.png/in.png").c_str(), 0755), 0);
     },
     {"in.png", "-o", "sub.png"}, 1, "sub.png/in.png: is a directory"},
    {"OutputDirectoryMissing", GoodPng, {"in.png", "-o", "nowhere/out.png"}, 1,
     "nowhere/out.png: cannot be written: the folder nowhere does not exist (-o nowhere/ with several inputs makes it)"},
    {"StreamOfSeveralFramesIntoOnePng", GoodStream, {"in.y4m", "-o", "out.png", "--size", "64x48"}, 1,
     "out.png: a PNG holds one picture"},
    {"FullDevice", GoodStream, {"in.y4m", "-o", "/dev/full", "--format", "y4m", "--size", "128x96"}, 1,
     "/dev/full: write failed: No space left on device"},
    {"FileSizeLimitWhileWriting", GoodStream, {"in.y4m", "-o", "out.y4m", "--size", "128x96"}, 1,
     "out.y4m: write failed: File too large", "ulimit -f 40;"},
    {"ConfigIsADirectory",
     [](const std::string& d) {
         WriteGoodPng(d + "/in.png");
         // A failed ASSERT in here leaves only this lambda; the test body goes on and fails at its
         // own checks.
         ASSERT_EQ(mkdir((d + "/settings.ini").c_str(), 0755), 0);
     },
     {"in.png", "-o", "out.png", "--config", "settings.ini"}, 1, "settings.ini"},
    {"MissingModule", GoodPng, {"in.png", "-o", "out.png", "--module", "/nonexistent/grandel2.so"}, 1,
     "/nonexistent/grandel2.so: cannot be loaded"},
};

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream that breaks off keeps every whole frame written before, says how
// many, and still fails.
struct BrokenStreamCase {
    const char* name;
    std::string content;
    const char* message;
};

class BrokenStream : public CliTest, public ::testing::WithParamInterface<BrokenStreamCase> {};

// 4:2:0 stores one luma plane and two chroma planes of a quarter its size: 3072 + 768 + 768 = 4608
// bytes.
constexpr std::size_t kFrameBytes = 64 * 48 * 3 / 2;

TEST_P(BrokenStream, KeepsTheWholeFrames) {
    const BrokenStreamCase& c = GetParam();
    WriteFile(Path("in.y4m"), c.content);
    // Here the earlier file is meant to go: three whole frames are worth keeping, so with -y they
    // replace it, although the run still exits with 1.
    WriteFile(Path("out.y4m"), kEarlierOutput);
    const RunResult run = Run({"in.y4m", "-o", "out.y4m", "-y", "--size", "96x72"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("3 whole frames kept in out.y4m"), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    Stream output;
    std::string why;
    // Reading the file back shows that what was kept is a well-formed stream and not just the
    // right number of bytes. The ASSERT stops here because the checks below need its result.
    ASSERT_TRUE(ReadStreamFile(Path("out.y4m"), &output, &why)) << why;
    EXPECT_EQ(output.frames.size(), 3u);
    EXPECT_EQ(output.width, 96);
}

// The three ways to break: inside the data of frame 4, where 4508 of 4608 bytes are left, inside
// its header line, and with other text where its header belongs.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenStream,
    ::testing::Values(
        BrokenStreamCase{"EndsInsideFrameData", StreamText("W64 H48 C420jpeg", 4, kFrameBytes, 100),
                         "in.y4m: the stream ends inside frame 4 (3 whole frames before it)"},
        BrokenStreamCase{"EndsInsideFrameHeader", StreamText("W64 H48 C420jpeg", 3, kFrameBytes) + "FRA",
                         "in.y4m: the stream ends inside the header of frame 4"},
        BrokenStreamCase{"GarbageWhereAFrameShouldBegin", StreamText("W64 H48 C420jpeg", 3, kFrameBytes) + "GARBAGE\n",
                         "in.y4m: no frame header where frame 4 should begin"}),
    [](const auto& info) { return std::string(info.param.name); });

// Many frames in flight (and two instances of the module filtering side by
// side) when the stream breaks: every frame before the break comes out, in
// order, as a one-thread run of the whole frames gives it.
TEST_F(CliTest, BreakLongAfterTheStartKeepsEveryEarlierFrameInOrder) {
    // The frames are filled with the values 100 to 119, so a lost, doubled or swapped frame
    // changes the output.
    const std::string whole = StreamText("W64 H48 C420jpeg", 20, kFrameBytes);
    WriteFile(Path("whole.y4m"), whole);
    WriteFile(Path("broken.y4m"), whole + "FRAME\n" + std::string(kFrameBytes / 2, 'x'));
    // The reference: with one thread and an unbroken input, nothing can come out in another order.
    ASSERT_EQ(Run({"whole.y4m", "-o", "whole-out.y4m", "--size", "128x96", "--threads", "1"}).exitCode, 0);
    const RunResult run = Run({"broken.y4m", "-o", "broken-out.y4m", "--size", "128x96", "--threads", "8"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("20 whole frames kept in broken-out.y4m"), std::string::npos) << run.errors;
    const std::string expected = ReadFile(Path("whole-out.y4m"));
    // Guards the comparison below, which two empty files would also pass.
    EXPECT_GT(expected.size(), 20 * kFrameBytes);
    // EXPECT_TRUE keeps two large blocks of raw video out of the failure message.
    EXPECT_TRUE(ReadFile(Path("broken-out.y4m")) == expected);
}

TEST_F(CliTest, BrokenPipeStreamKeepsTheFramesOnStandardOutput) {
    // Ten bytes are missing from the third frame, so two whole frames remain.
    WriteFile(Path("in.y4m"), StreamText("W64 H48 C420jpeg", 3, kFrameBytes, 10));
    RunSetup setup;
    setup.shellPrefix = "cat in.y4m |";
    setup.stdoutPath = Path("piped.y4m");
    const RunResult run = Run({"-", "-o", "-", "--size", "64x48", "--deblur", "0"}, setup);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("standard input: the stream ends inside frame 3"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("2 whole frames kept in standard output"), std::string::npos) << run.errors;
    Stream output;
    std::string why;
    // Messages must go to standard error alone; one mixed into standard output would spoil the
    // stream read here.
    ASSERT_TRUE(ReadStreamFile(Path("piped.y4m"), &output, &why)) << why;
    EXPECT_EQ(output.frames.size(), 2u);
}

// Interrupted while writing a stream that never ends: the temporary file goes,
// the earlier output stays.
TEST_F(CliTest, InterruptLeavesTheEarlierOutput) {
    WriteFile(Path("header.y4m"), "YUV4MPEG2 W64 H48 C420jpeg\n");
    WriteFile(Path("frame.bin"), "FRAME\n" + std::string(kFrameBytes, 'x'));
    WriteFile(Path("out.y4m"), kEarlierOutput);
    RunSetup setup;
    // The loop repeats the frame until cat fails, which happens once the program is gone and the
    // pipe has no reader. That ends the shell as well, and 2>/dev/null hides what cat may say
    // about it.
    setup.shellPrefix = "(cat header.y4m; while cat frame.bin; do :; done) 2>/dev/null |";
    // Sends SIGINT, the signal of Ctrl-C, after two seconds, when the output has been started but
    // its input has no end in sight.
    setup.launcher = "timeout -s INT 2";
    const RunResult run = Run({"-", "-o", "out.y4m", "-y", "--size", "128x96"}, setup);
    // The status may be that of timeout, which reports 124 when the time ran out, so the test asks
    // only that it is not zero.
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(ReadFile(Path("out.y4m")), kEarlierOutput);
    for (const std::string& name : ListDirectory(dir_))
        EXPECT_EQ(name.find(".amplexa-"), std::string::npos) << "temporary file left: " << name;
}

TEST_F(CliTest, StandardOutputOnAFullDeviceFails) {
    WriteFile(Path("in.y4m"), StreamText("W64 H48 C420jpeg", 2, kFrameBytes));
    RunSetup setup;
    // The device accepts the open and fails each write with "No space left on device". The output
    // is only about 9 KB, so if it is buffered, the error may first appear at the final flush, and
    // it must be reported from there too.
    setup.stdoutPath = "/dev/full";
    const RunResult run = Run({"in.y4m", "-o", "-", "--size", "64x48"}, setup);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("standard output: write failed: No space left on device"), std::string::npos)
        << run.errors;
}

// A reader that stops early (| head) ends the run as it ends any program that
// writes into a pipe: by SIGPIPE, with nothing said.
TEST_F(CliTest, StandardOutputClosedEarlyEndsQuietly) {
    // At 640x480 the 20 frames make more than 9 MB, far more than a pipe holds, so the program is
    // bound to write after head has gone.
    WriteFile(Path("in.y4m"), StreamText("W64 H48 C420jpeg", 20, kFrameBytes));
    // PIPESTATUS exists in bash and not in a plain sh, hence the explicit bash. The single quotes
    // keep the outer shell from expanding it, and the double quotes allow spaces in the program's
    // path.
    const ShellResult run = RunShell(dir_, std::string("bash -c '\"") + AMPLEXA_BINARY +
                                               "\" in.y4m -o - --size 640x480 2>errors.txt | head -c 100 >/dev/null;"
                                               " echo status ${PIPESTATUS[0]}'");
    // A shell reports death by a signal as 128 plus its number, and SIGPIPE is 13.
    EXPECT_EQ(run.output, "status 141\n");
    EXPECT_EQ(ReadFile(Path("errors.txt")), "");
}

}  // namespace
}  // namespace cli_test
