// Upscaling through the real binary: output geometry for every container and
// chroma layout, what the filter does to simple pictures, the built-in test
// card, progress reporting, and independence from the thread count.
#include <cmath>
#include <random>

#include "cli_support.h"

namespace cli_test {
namespace {

const std::vector<std::string> kStagesOff = {"--deblur", "0", "--noise", "0", "--sharpness", "0", "--no-jaggy"};

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Stream NoiseStream(const std::string& header, int frames) {
    Stream s = DescribeStream(header);
    std::mt19937 random(5);
    const int top = (1 << s.depth) - 1;
    for (int f = 0; f < frames; ++f) {
        std::vector<std::uint16_t> frame(s.frameSamples());
        for (auto& v : frame) v = static_cast<std::uint16_t>(random() % (top + 1));
        s.frames.push_back(std::move(frame));
    }
    return s;
}

struct GeometryCase {
    const char* name;
    const char* header;
    const char* size;
    int width, height;
};

class StreamGeometry : public CliTest, public ::testing::WithParamInterface<GeometryCase> {};

// Odd sizes in and out: chroma planes round up, every frame keeps its size.
TEST_P(StreamGeometry, FramesComeOutAtTheOutputSize) {
    const GeometryCase& c = GetParam();
    WriteStreamFile(Path("in.y4m"), NoiseStream(c.header, 3));
    const RunResult run = Run({"in.y4m", "-o", "out.y4m", "--size", c.size});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Stream output;
    std::string why;
    ASSERT_TRUE(ReadStreamFile(Path("out.y4m"), &output, &why)) << why;
    EXPECT_EQ(output.width, c.width);
    EXPECT_EQ(output.height, c.height);
    EXPECT_EQ(output.frames.size(), 3u);
    const Stream input = DescribeStream(c.header);
    EXPECT_EQ(output.subsampleW, input.subsampleW);
    EXPECT_EQ(output.subsampleH, input.subsampleH);
    EXPECT_EQ(output.depth, input.depth);
    EXPECT_EQ(output.mono, input.mono);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StreamGeometry,
    ::testing::Values(GeometryCase{"yuv420", "W45 H35 C420jpeg", "101x75", 101, 75},
                      GeometryCase{"yuv420mpeg2", "W64 H48 C420mpeg2", "99x33", 99, 33},
                      GeometryCase{"yuv422p10", "W33 H40 C422p10", "67x81", 67, 81},
                      GeometryCase{"yuv411", "W64 H40 C411", "130x80", 130, 80},
                      GeometryCase{"yuv444p16", "W40 H40 C444p16", "80x80", 80, 80},
                      GeometryCase{"mono12", "W50 H36 Cmono12", "75x54", 75, 54},
                      GeometryCase{"downscale", "W96 H64 C420jpeg", "48x32", 48, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture of one colour stays that colour: the kernels sum to one and the
// conversion to the host's values and back is consistent.
TEST_F(CliTest, OneColourStaysOneColour) {
    Image image = MakeImage(40, 36, 4, 8);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 40; ++x) {
            image.at(x, y, 0) = 200, image.at(x, y, 1) = 90, image.at(x, y, 2) = 40, image.at(x, y, 3) = 128;
        }
    WritePngFile(Path("in.png"), image);
    const RunResult run = Run({"in.png", "-o", "out.png", "--size", "100x90", "--deblur", "3", "--sharpness", "50",
                               "--noise", "20", "--jaggy"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Image output;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &output));
    ASSERT_EQ(output.width, 100);
    ASSERT_EQ(output.height, 90);
    ASSERT_EQ(output.channels, 4);
    const int expected[4] = {200, 90, 40, 128};
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 100; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_LE(std::abs(output.at(x, y, c) - expected[c]), 1) << x << "," << y << " channel " << c;
}

// A smooth picture scaled by two: each 2x2 block of the result averages to
// the input pixel it came from, within a few codes.
TEST_F(CliTest, SmoothPictureScaledByTwoKeepsItsValues) {
    Image image = MakeImage(48, 40, 1, 16);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x)
            image.at(x, y, 0) = static_cast<std::uint16_t>(32768 + 12000 * std::sin(x * 0.13) * std::cos(y * 0.11));
    WritePngFile(Path("in.png"), image);
    const RunResult run = Run(With({"in.png", "-o", "out.png", "--size", "96x80"}, kStagesOff));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Image output;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &output));
    ASSERT_EQ(output.depth, 16);
    double worst = 0;
    for (int y = 2; y < 38; ++y)
        for (int x = 2; x < 46; ++x) {
            const double mean = (output.at(2 * x, 2 * y, 0) + output.at(2 * x + 1, 2 * y, 0) +
                                 output.at(2 * x, 2 * y + 1, 0) + output.at(2 * x + 1, 2 * y + 1, 0)) / 4.0;
            worst = std::max(worst, std::fabs(mean - image.at(x, y, 0)));
        }
    // The curvature of the wave keeps the means off by some 50 codes; a phase
    // error of a tenth of an input pixel would add some 150.
    EXPECT_LT(worst, 120.0);
}

TEST_F(CliTest, ThreadCountDoesNotChangeTheResult) {
    WriteStreamFile(Path("in.y4m"), NoiseStream("W64 H48 C420jpeg", 2));
    ASSERT_EQ(Run({"in.y4m", "-o", "one.y4m", "--size", "150x100", "--threads", "1", "--jaggy", "--sharpness", "40"}).exitCode, 0);
    ASSERT_EQ(Run({"in.y4m", "-o", "many.y4m", "--size", "150x100", "--threads", "7", "--jaggy", "--sharpness", "40"}).exitCode, 0);
    const std::string one = ReadFile(Path("one.y4m"));
    EXPECT_GT(one.size(), 1000u);
    EXPECT_TRUE(one == ReadFile(Path("many.y4m")));
}

TEST_F(CliTest, TestCardWithComparison) {
    const RunResult run = Run({"-o", "card"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Image card, result, comparison;
    ASSERT_TRUE(ReadPngFile(Path("card/testcard.png"), &card));
    ASSERT_TRUE(ReadPngFile(Path("card/testcard-amplexa.png"), &result));
    ASSERT_TRUE(ReadPngFile(Path("card/comparison.png"), &comparison));
    EXPECT_EQ(result.width, 2 * card.width);
    EXPECT_EQ(result.height, 2 * card.height);
    // Three panels side by side under a label bar, with gaps.
    EXPECT_EQ(comparison.width, 8 + 3 * (result.width + 8));
    EXPECT_GT(comparison.height, result.height);
    constexpr int kLabelBar = 7 * 2 + 12;
    const int top = kLabelBar;
    auto panel = [&](int index, int x, int y, int c) {
        return comparison.at(8 + index * (result.width + 8) + x, top + y, c);
    };
    // The last panel is the result itself; the kernel-alone panels differ from it.
    int sameAsResult = 0, flatDiffers = 0, edgeDiffers = 0;
    for (int y = 0; y < result.height; y += 3)
        for (int x = 0; x < result.width; x += 3)
            for (int c = 0; c < 3; ++c) {
                sameAsResult += panel(2, x, y, c) == result.at(x, y, c);
                flatDiffers += panel(0, x, y, c) != result.at(x, y, c);
                edgeDiffers += panel(1, x, y, c) != result.at(x, y, c);
            }
    const int samples = ((result.height + 2) / 3) * ((result.width + 2) / 3) * 3;
    EXPECT_EQ(sameAsResult, samples);
    EXPECT_GT(flatDiffers, samples / 20);
    EXPECT_GT(edgeDiffers, samples / 20);
    // Labels are drawn in the bar above each panel.
    int lit = 0;
    for (int y = 0; y < top; ++y)
        for (int x = 0; x < comparison.width; ++x) lit += comparison.at(x, y, 0) > 200;
    EXPECT_GT(lit, 100);

    // Below the panels, labelled crops of each result magnified four times by
    // nearest neighbour, one row of three per region, as wide as the panels:
    // the first row's crops are made of 4x4 blocks and differ from each other.
    const int cropTop = top + result.height + 8 + kLabelBar;
    const int cropRows = 4 * 10;
    ASSERT_GT(comparison.height, cropTop + cropRows);
    auto crop = [&](int index, int x, int y, int c) { return comparison.at(8 + index * (result.width + 8) + x, cropTop + y, c); };
    int notBlocks = 0, flatVsEdge = 0, edgeVsAmplexa = 0;
    for (int y = 0; y < cropRows; ++y)
        for (int x = 0; x < result.width; ++x)
            for (int c = 0; c < 3; ++c) {
                for (int index = 0; index < 3; ++index)
                    notBlocks += crop(index, x, y, c) != crop(index, x / 4 * 4, y / 4 * 4, c);
                flatVsEdge += crop(0, x, y, c) != crop(1, x, y, c);
                edgeVsAmplexa += crop(1, x, y, c) != crop(2, x, y, c);
            }
    EXPECT_EQ(notBlocks, 0);
    const int cropSamples = cropRows * result.width * 3;
    EXPECT_GT(flatVsEdge, cropSamples / 4);
    EXPECT_GT(edgeVsAmplexa, cropSamples / 4);
}

TEST_F(CliTest, SilentUnlessAskedWhenNotOnATerminal) {
    WriteStreamFile(Path("in.y4m"), NoiseStream("W64 H48 C420jpeg", 3));
    const RunResult silent = Run({"in.y4m", "-o", "out.y4m", "--size", "128x96"});
    ASSERT_EQ(silent.exitCode, 0);
    EXPECT_EQ(silent.errors, "");
    const RunResult asked = Run({"in.y4m", "-o", "out.y4m", "-y", "--size", "128x96", "--progress"});
    ASSERT_EQ(asked.exitCode, 0);
    EXPECT_NE(asked.errors.find("amplexa: in.y4m 64x48 -> out.y4m 128x96: 3 frames in "), std::string::npos)
        << asked.errors;
    const RunResult quiet = Run({"in.y4m", "-o", "out.y4m", "-y", "--size", "128x96", "--progress", "--quiet"});
    ASSERT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.errors, "");
}

// On a terminal the summary comes without asking (script gives a terminal).
TEST_F(CliTest, TerminalGetsTheSummary) {
    if (std::system("command -v script > /dev/null 2>&1") != 0) GTEST_SKIP() << "no script command";
    WriteStreamFile(Path("in.y4m"), NoiseStream("W64 H48 C420jpeg", 3));
    const std::string command = "cd '" + dir_ + "' && script -qec \"'" + std::string(AMPLEXA_BINARY) +
                                "' in.y4m -o out.y4m --size 128x96\" /dev/null > terminal.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string seen = ReadFile(Path("terminal.txt"));
    EXPECT_NE(seen.find("amplexa: in.y4m 64x48 -> out.y4m 128x96: 3 frames in "), std::string::npos) << seen;
}

TEST_F(CliTest, HelpNamesEveryOptionWithItsDefault) {
    RunSetup setup;
    setup.stdoutPath = Path("help.txt");
    ASSERT_EQ(Run({"--help"}, setup).exitCode, 0);
    const std::string help = ReadFile(Path("help.txt"));
    for (const char* expected : {"--size", "twice the input", "--flat", "default linear", "--edge", "default lanczos3",
                                 "--noise", "--sharpness", "--deblur", "default 2", "--jaggy", "--threads", "--config",
                                 "--save-config", "--progress", "--format"})
        EXPECT_NE(help.find(expected), std::string::npos) << expected;
}

}  // namespace
}  // namespace cli_test
