// Pictures and streams through the real binary at the same size with every
// stage off come back as they went in, within the rounding of the conversion
// to the host's YC values (and of chroma resampling where chroma is subsampled).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "cli_support.h"

namespace cli_test {
namespace {

// Same size, every enhancement stage off.
const std::vector<std::string> kIdentity = {"--deblur", "0", "--noise", "0", "--sharpness", "0", "--no-jaggy"};

std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail = kIdentity) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

int MaxDifference(const Image& a, const Image& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<int>(a.samples[i]) - static_cast<int>(b.samples[i])));
    return worst;
}

struct PngCase {
    const char* name;
    int channels, depth;
    int colourTolerance;     // largest difference allowed in a colour sample
    int alphaTolerance = 0;  // in alpha samples
};

class PngRoundTrip : public CliTest, public ::testing::WithParamInterface<PngCase> {};

TEST_P(PngRoundTrip, SameSizeReturnsTheInput) {
    const PngCase& c = GetParam();
    Image input = MakeImage(37, 33, c.channels, c.depth);  // odd sizes on purpose
    std::mt19937 random(7);
    const int top = (1 << c.depth) - 1;
    for (auto& v : input.samples) v = static_cast<std::uint16_t>(random() % (top + 1));
    WritePngFile(Path("in.png"), input);

    const RunResult run = Run(Args({"in.png", "-o", "out.png", "--size", "37x33"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Image output;
    int colorType = -1, inputType = -1;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &output, &colorType));
    Image reread;
    ASSERT_TRUE(ReadPngFile(Path("in.png"), &reread, &inputType));
    EXPECT_EQ(colorType, inputType);
    ASSERT_EQ(output.width, 37);
    ASSERT_EQ(output.height, 33);
    ASSERT_EQ(output.channels, c.channels);
    ASSERT_EQ(output.depth, c.depth);
    const bool hasAlpha = c.channels == 2 || c.channels == 4;
    // Colour goes through the filter premultiplied by alpha. Opaque pixels come
    // back within the tolerance; elsewhere what a pixel shows, its colour times
    // its alpha, does, give or take one host step (top / 4096) for the rounding
    // of the premultiplied value, while the colour of a nearly clear pixel
    // itself may move further.
    int worstColour = 0, worstAlpha = 0;
    double worstShown = 0;
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 37; ++x) {
            const int alpha = hasAlpha ? input.at(x, y, c.channels - 1) : top;
            for (int ch = 0; ch < c.channels; ++ch) {
                const int d = std::abs(static_cast<int>(output.at(x, y, ch)) - input.at(x, y, ch));
                if (hasAlpha && ch == c.channels - 1)
                    worstAlpha = std::max(worstAlpha, d);
                else if (alpha == top)
                    worstColour = std::max(worstColour, d);
                else
                    worstShown = std::max(worstShown, static_cast<double>(d) * alpha / top);
            }
        }
    EXPECT_LE(worstColour, c.colourTolerance);
    EXPECT_LE(worstShown, c.colourTolerance + top / 4096.0);
    EXPECT_LE(worstAlpha, c.alphaTolerance) << "alpha at the same size is carried unchanged";
}

// 8-bit samples survive exactly: one step of the host's y is a twentieth of an
// 8-bit code. At 16 bits a host step spans about 16 codes of grey, and more
// for saturated colours through the matrix; alpha is filtered on the host's
// scale too (0 .. 4096), so 16-bit alpha comes back within half a step.
INSTANTIATE_TEST_SUITE_P(Formats, PngRoundTrip,
                         ::testing::Values(PngCase{"grey8", 1, 8, 0}, PngCase{"greyalpha8", 2, 8, 0},
                                           PngCase{"rgb8", 3, 8, 1}, PngCase{"rgba8", 4, 8, 1},
                                           PngCase{"grey16", 1, 16, 10}, PngCase{"rgb16", 3, 16, 40},
                                           PngCase{"rgba16", 4, 16, 40, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StreamCase {
    const char* name;
    const char* colourSpace;  // the C field
    int lumaTolerance;        // in codes of the stream's depth
    int chromaTolerance;
};

class StreamRoundTrip : public CliTest, public ::testing::WithParamInterface<StreamCase> {};

// Luma is noise over the whole code range (values outside the nominal range are
// carried); chroma is noise for 4:4:4 and smooth where it is resampled on the
// way to 4:4:4 and back.
Stream MakeStream(const std::string& header, int frames, unsigned seed) {
    Stream s = DescribeStream(header);
    std::mt19937 random(seed);
    const int top = (1 << s.depth) - 1;
    const bool full = s.subsampleW == 0 && s.subsampleH == 0;
    for (int f = 0; f < frames; ++f) {
        std::vector<std::uint16_t> frame(s.frameSamples());
        for (std::size_t i = 0; i < s.lumaSamples(); ++i) frame[i] = static_cast<std::uint16_t>(random() % (top + 1));
        for (int p = 0; p < 2 && !s.mono; ++p)
            for (int y = 0; y < s.chromaHeight(); ++y)
                for (int x = 0; x < s.chromaWidth(); ++x) {
                    const std::size_t i = s.lumaSamples() + p * s.chromaSamples() + static_cast<std::size_t>(y) * s.chromaWidth() + x;
                    const double smooth = 0.5 + 0.25 * (p ? 1 : -1) * (x + y) / (s.chromaWidth() + s.chromaHeight()) + 0.02 * f;
                    frame[i] = static_cast<std::uint16_t>(full ? random() % (top + 1) : smooth * top);
                }
        s.frames.push_back(std::move(frame));
    }
    return s;
}

TEST_P(StreamRoundTrip, SameSizeReturnsTheInputAndKeepsTheHeader) {
    const StreamCase& c = GetParam();
    const std::string header = std::string("W45 H35 F30000:1001 It A10:11 C") + c.colourSpace + " XFIELD=kept";
    const Stream input = MakeStream(header, 3, 11);
    WriteStreamFile(Path("in.y4m"), input);

    const RunResult run = Run(Args({"in.y4m", "-o", "out.y4m", "--size", "45x35"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Stream output;
    std::string why;
    ASSERT_TRUE(ReadStreamFile(Path("out.y4m"), &output, &why)) << why;
    EXPECT_EQ(output.header, header);
    ASSERT_EQ(output.frames.size(), 3u);
    int worstLuma = 0, worstChroma = 0;
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t i = 0; i < input.frameSamples(); ++i) {
            const int d = std::abs(static_cast<int>(output.frames[f][i]) - input.frames[f][i]);
            (i < input.lumaSamples() ? worstLuma : worstChroma) = std::max(i < input.lumaSamples() ? worstLuma : worstChroma, d);
        }
    EXPECT_LE(worstLuma, c.lumaTolerance);
    EXPECT_LE(worstChroma, c.chromaTolerance);
}

// Resampled chroma keeps within one code at 8 bits (scaled for deeper streams).
// At 16 bits one step of the host's y is 13.7 codes, of cb and cr 14 codes.
INSTANTIATE_TEST_SUITE_P(
    Formats, StreamRoundTrip,
    ::testing::Values(StreamCase{"yuv420jpeg", "420jpeg", 0, 1}, StreamCase{"yuv420mpeg2", "420mpeg2", 0, 1},
                      StreamCase{"yuv420paldv", "420paldv", 0, 1}, StreamCase{"yuv411", "411", 0, 1},
                      StreamCase{"yuv422", "422", 0, 1}, StreamCase{"yuv444", "444", 0, 0},
                      StreamCase{"mono", "mono", 0, 0}, StreamCase{"yuv420p10", "420p10", 0, 4},
                      StreamCase{"yuv422p12", "422p12", 0, 16}, StreamCase{"yuv444p10", "444p10", 0, 0},
                      StreamCase{"yuv444p16", "444p16", 7, 7}, StreamCase{"yuv420p16", "420p16", 7, 256},
                      StreamCase{"mono16", "mono16", 7, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, StreamWithoutColourSpaceIs420AndStaysSo) {
    const Stream input = MakeStream("W32 H32 F25:1", 2, 3);
    WriteStreamFile(Path("in.y4m"), input);
    const RunResult run = Run(Args({"in.y4m", "-o", "out.y4m", "--size", "32x32"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Stream output;
    std::string why;
    ASSERT_TRUE(ReadStreamFile(Path("out.y4m"), &output, &why)) << why;
    EXPECT_EQ(output.header, "W32 H32 F25:1");
    ASSERT_EQ(output.frames.size(), 2u);
    for (std::size_t i = 0; i < input.lumaSamples(); ++i) ASSERT_EQ(output.frames[1][i], input.frames[1][i]) << i;
}

// Samples above the depth's range (a malformed 10-bit stream) come back clamped.
TEST_F(CliTest, SamplesBeyondTheDepthAreClamped) {
    Stream input = DescribeStream("W32 H32 C444p10");
    input.frames.push_back(std::vector<std::uint16_t>(input.frameSamples(), 0xFFFF));
    WriteStreamFile(Path("in.y4m"), input);
    const RunResult run = Run(Args({"in.y4m", "-o", "out.y4m", "--size", "32x32"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Stream output;
    std::string why;
    ASSERT_TRUE(ReadStreamFile(Path("out.y4m"), &output, &why)) << why;
    ASSERT_EQ(output.frames.size(), 1u);
    for (std::uint16_t v : output.frames[0]) ASSERT_EQ(v, 1023);
}

TEST_F(CliTest, FullRangeStreamRoundTrips) {
    const Stream input = MakeStream("W40 H34 C444 XCOLORRANGE=FULL", 1, 5);
    WriteStreamFile(Path("in.y4m"), input);
    const RunResult run = Run(Args({"in.y4m", "-o", "out.y4m", "--size", "40x34"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Stream output;
    std::string why;
    ASSERT_TRUE(ReadStreamFile(Path("out.y4m"), &output, &why)) << why;
    EXPECT_EQ(output.header, "W40 H34 C444 XCOLORRANGE=FULL");
    ASSERT_EQ(output.frames.size(), 1u);
    int worst = 0;
    for (std::size_t i = 0; i < input.frameSamples(); ++i)
        worst = std::max(worst, std::abs(static_cast<int>(output.frames[0][i]) - input.frames[0][i]));
    EXPECT_LE(worst, 1);
}

// The same stream through pipes and through files gives the same bytes.
TEST_F(CliTest, PipesGiveWhatFilesGive) {
    WriteStreamFile(Path("in.y4m"), MakeStream("W64 H36 F24:1 Ip A1:1 C420jpeg", 4, 9));
    ASSERT_EQ(Run({"in.y4m", "-o", "files.y4m", "--size", "96x54"}).exitCode, 0);
    RunSetup pipes;
    pipes.shellPrefix = "cat in.y4m |";
    pipes.stdoutPath = Path("piped.y4m");
    const RunResult run = Run({"-", "--size", "96x54"}, pipes);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::string files = ReadFile(Path("files.y4m"));
    EXPECT_FALSE(files.empty());
    EXPECT_TRUE(files == ReadFile(Path("piped.y4m")));
}

TEST_F(CliTest, PngFromAPipe) {
    Image input = MakeImage(40, 32, 2, 16);
    std::mt19937 random(2);
    for (auto& v : input.samples) v = static_cast<std::uint16_t>(random() % 65536);
    WritePngFile(Path("in.png"), input);
    RunSetup pipe;
    pipe.shellPrefix = "cat in.png |";
    const RunResult run = Run(Args({"-", "-o", "out.png", "--size", "80x64"}), pipe);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Image output;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &output));
    EXPECT_EQ(output.width, 80);
    EXPECT_EQ(output.channels, 2);
    EXPECT_EQ(output.depth, 16);
}

// Replacing an output keeps its mode, and through a symbolic link replaces the
// file the link names.
TEST_F(CliTest, ReplacedOutputKeepsItsModeAndLink) {
    Image input = MakeImage(40, 32, 1, 8);
    WritePngFile(Path("in.png"), input);
    WriteFile(Path("target.png"), "old");
    ASSERT_EQ(chmod(Path("target.png").c_str(), 0640), 0);
    ASSERT_EQ(symlink("target.png", Path("link.png").c_str()), 0);
    const RunResult run = Run(Args({"in.png", "-o", "link.png", "-y", "--size", "40x32"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    struct stat link, target;
    ASSERT_EQ(lstat(Path("link.png").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(stat(Path("target.png").c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0640u);
    Image output;
    ASSERT_TRUE(ReadPngFile(Path("target.png"), &output));
    EXPECT_EQ(output.width, 40);
}

TEST_F(CliTest, PngConvertsToStreamAndBack) {
    Image input = MakeImage(40, 32, 3, 8);
    std::mt19937 random(1);
    for (auto& v : input.samples) v = static_cast<std::uint16_t>(random() % 256);
    WritePngFile(Path("in.png"), input);
    ASSERT_EQ(Run(Args({"in.png", "-o", "mid.y4m", "--size", "40x32"})).exitCode, 0);
    Stream mid;
    std::string why;
    ASSERT_TRUE(ReadStreamFile(Path("mid.y4m"), &mid, &why)) << why;
    EXPECT_EQ(mid.header, "W40 H32 F25:1 Ip A1:1 C444");
    ASSERT_EQ(mid.frames.size(), 1u);
    const RunResult back = Run(Args({"mid.y4m", "-o", "out.png", "--size", "40x32"}));
    ASSERT_EQ(back.exitCode, 0) << back.errors;
    Image output;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &output));
    ASSERT_EQ(output.channels, 3);
    // Through 8-bit YUV the colours keep within a few codes.
    EXPECT_LE(MaxDifference(input, output), 3);
}

}  // namespace
}  // namespace cli_test
