// Pictures with alpha through the real binary: colour is filtered
// premultiplied and the alpha as a frame of its own, so nothing of the colour
// under fully transparent pixels bleeds into the edges.
#include <cmath>
#include <random>

#include "cli_support.h"

namespace cli_test {
namespace {

constexpr int kDiscSize = 64;
constexpr double kDiscRadius = 20;

// A white disc on fully transparent black, with an edge one pixel wide whose
// alpha is the share of the pixel inside.
Image WhiteDisc(int depth) {
    Image disc = MakeImage(kDiscSize, kDiscSize, 4, depth);
    const int top = (1 << depth) - 1;
    for (int y = 0; y < kDiscSize; ++y)
        for (int x = 0; x < kDiscSize; ++x) {
            const double distance = std::hypot(x + 0.5 - kDiscSize / 2, y + 0.5 - kDiscSize / 2);
            const double coverage = std::min(1.0, std::max(0.0, kDiscRadius + 0.5 - distance));
            const int alpha = static_cast<int>(std::lround(coverage * top));
            for (int c = 0; c < 3; ++c) disc.at(x, y, c) = static_cast<std::uint16_t>(alpha > 0 ? top : 0);
            disc.at(x, y, 3) = static_cast<std::uint16_t>(alpha);
        }
    return disc;
}

Image ReadPicture(const std::string& path) {
    Image image;
    EXPECT_TRUE(ReadPngFile(path, &image)) << path;
    return image;
}

struct DiscCase {
    const char* name;
    int depth;
    std::vector<std::string> options;
};

class WhiteDiscUpscale : public CliTest, public ::testing::WithParamInterface<DiscCase> {};

// Before, colour was filtered straight and the alpha resized apart: the black
// under the clear pixels came into the edge, whose darkest channel averaged 21
// of 255 where alpha is 16 .. 63. Premultiplied, a white object's colour frame
// is its alpha frame, so the edge comes back white up to the conversions'
// rounding; 250 leaves room for that and nothing else.
TEST_P(WhiteDiscUpscale, EdgeStaysWhiteAndAlphaStaysWithinKernelReach) {
    const DiscCase& c = GetParam();
    WritePngFile(Path("disc.png"), WhiteDisc(c.depth));
    std::vector<std::string> args = {"disc.png", "-s", "2x", "-o", "out.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const Image out = ReadPicture(Path("out.png"));
    ASSERT_EQ(out.width, 2 * kDiscSize);
    ASSERT_EQ(out.height, 2 * kDiscSize);
    ASSERT_EQ(out.channels, 4);
    ASSERT_EQ(out.depth, c.depth);

    const int top = (1 << c.depth) - 1;
    const double scale = top / 255.0;
    // Output coordinates: the disc's centre at 64, its visible edge out to 41.
    const double centre = kDiscSize, edge = 2 * (kDiscRadius + 0.5);
    int edgePixels = 0, darkest = top;
    double darkestSum = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int alpha = out.at(x, y, 3);
            const double distance = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
            if (distance > edge + 8) {
                ASSERT_EQ(alpha, 0) << "beyond kernel reach at " << x << ", " << y;
            }
            if (distance < edge - 2 - 8) {
                ASSERT_EQ(alpha, top) << "deep inside at " << x << ", " << y;
            }
            if (alpha < 16 * scale || alpha > 63 * scale) continue;
            const int channel = std::min({out.at(x, y, 0), out.at(x, y, 1), out.at(x, y, 2)});
            ++edgePixels;
            darkestSum += channel;
            darkest = std::min(darkest, channel);
        }
    ASSERT_GT(edgePixels, 50) << "the edge has pixels of alpha 16 .. 63";
    EXPECT_GE(darkestSum / edgePixels, 254 * scale);
    EXPECT_GE(darkest, 250 * scale);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhiteDiscUpscale,
    ::testing::Values(DiscCase{"Default8", 8, {}}, DiscCase{"Default16", 16, {}},
                      DiscCase{"SharpLanczos6", 8, {"--edge", "lanczos6", "--flat", "lanczos3", "--sharpness", "100"}},
                      DiscCase{"DenoiseJaggy", 8, {"--noise", "40", "--jaggy", "--deblur", "3"}},
                      DiscCase{"OneThread", 8, {"-j", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same disc on one thread and on many gives the same bytes.
TEST_F(CliTest, AlphaPathDoesNotDependOnTheThreadCount) {
    WritePngFile(Path("disc.png"), WhiteDisc(8));
    for (const char* threads : {"1", "3", "8"}) {
        const RunResult run = Run({"disc.png", "-s", "3x", "-o", std::string("out") + threads + ".png", "-j", threads});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
    }
    EXPECT_TRUE(ReadFile(Path("out1.png")) == ReadFile(Path("out3.png")));
    EXPECT_TRUE(ReadFile(Path("out1.png")) == ReadFile(Path("out8.png")));
}

// An opaque picture with alpha is filtered exactly as the same picture without:
// premultiplying and dividing by full alpha change nothing, and a flat alpha
// frame comes back flat.
TEST_F(CliTest, OpaqueAlphaGivesTheColourOfThePictureWithout) {
    for (int depth : {8, 16}) {
        const int top = (1 << depth) - 1;
        Image rgb = MakeImage(45, 37, 3, depth), rgba = MakeImage(45, 37, 4, depth);
        std::mt19937 random(3);
        for (int y = 0; y < rgb.height; ++y)
            for (int x = 0; x < rgb.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Edges and flat parts: blocks of colour with noise.
                    const int base = ((x / 6 + y / 5 + c) % 3) * top / 2;
                    const int v = std::min(top, base + static_cast<int>(random() % (top / 8 + 1)));
                    rgb.at(x, y, c) = rgba.at(x, y, c) = static_cast<std::uint16_t>(v);
                    rgba.at(x, y, 3) = static_cast<std::uint16_t>(top);
                }
        WritePngFile(Path("rgb.png"), rgb);
        WritePngFile(Path("rgba.png"), rgba);
        ASSERT_EQ(Run({"rgb.png", "-s", "2.5x", "-o", "rgb-out.png", "-y"}).exitCode, 0);
        ASSERT_EQ(Run({"rgba.png", "-s", "2.5x", "-o", "rgba-out.png", "-y"}).exitCode, 0);
        const Image plain = ReadPicture(Path("rgb-out.png")), withAlpha = ReadPicture(Path("rgba-out.png"));
        ASSERT_EQ(withAlpha.channels, 4);
        ASSERT_EQ(plain.width, withAlpha.width);
        ASSERT_EQ(plain.height, withAlpha.height);
        for (int y = 0; y < plain.height; ++y)
            for (int x = 0; x < plain.width; ++x) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(withAlpha.at(x, y, c), plain.at(x, y, c))
                        << depth << " bits, channel " << c << " at " << x << ", " << y;
                ASSERT_EQ(withAlpha.at(x, y, 3), top) << depth << " bits at " << x << ", " << y;
            }
    }
}

// Where the output holds no alpha the picture is composited over the
// background: a red square on the left, clear on the right over a hidden
// green that must not show, not even in the edge between them.
Image RedBesideHiddenGreen() {
    Image picture = MakeImage(48, 32, 4, 8);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const bool red = x < picture.width / 2;
            picture.at(x, y, 0) = red ? 255 : 0;
            picture.at(x, y, 1) = red ? 0 : 255;
            picture.at(x, y, 2) = 0;
            picture.at(x, y, 3) = red ? 255 : 0;
        }
    return picture;
}

// Every pixel of a picture as 8-bit RGB, decoded by ffmpeg.
Image DecodeRgb(const std::string& dir, const std::string& file, int width, int height) {
    const ShellResult decoded =
        RunShell(dir, "ffmpeg -nostdin -v error -y -i " + file + " -frames 1 -f rawvideo -pix_fmt rgb24 decoded.rgb");
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    const std::string bytes = ReadFile(dir + "/decoded.rgb");
    Image image = MakeImage(width, height, 3, 8);
    EXPECT_EQ(bytes.size(), image.samples.size()) << file;
    for (std::size_t i = 0; i < std::min(bytes.size(), image.samples.size()); ++i)
        image.samples[i] = static_cast<unsigned char>(bytes[i]);
    return image;
}

struct BackgroundCase {
    const char* name;
    std::vector<std::string> options;
    int red, green, blue;  // the background
    const char* said;      // all that is said
};

class TransparencyIntoJpeg : public CliTest, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(TransparencyIntoJpeg, IsCompositedOverTheBackground) {
    const BackgroundCase& c = GetParam();
    WritePngFile(Path("in.png"), RedBesideHiddenGreen());
    std::vector<std::string> args = {"in.png", "-s", "2x", "-o", "out.jpg"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, c.said);
    const Image out = DecodeRgb(dir_, "out.jpg", 96, 64);
    // JPEG's own error, about a few levels, and its ringing next to the edge.
    constexpr int kNear = 6;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int r = out.at(x, y, 0), g = out.at(x, y, 1), b = out.at(x, y, 2);
            if (x < 40) {
                ASSERT_NEAR(r, 255, kNear) << x << ", " << y;
                ASSERT_NEAR(g, 0, kNear) << x << ", " << y;
            } else if (x >= 56) {
                ASSERT_NEAR(r, c.red, kNear) << x << ", " << y;
                ASSERT_NEAR(g, c.green, kNear) << x << ", " << y;
                ASSERT_NEAR(b, c.blue, kNear) << x << ", " << y;
            }
            // Red over the background: green and blue come from the background
            // alone, by the same share; the hidden green would raise green.
            // (g = (1 - a) x background green, b = (1 - a) x background blue.)
            ASSERT_LE(std::abs(g * c.blue - b * c.green), 2 * kNear * 255) << x << ", " << y;
            if (c.green == 0) ASSERT_LE(g, kNear) << x << ", " << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Backgrounds, TransparencyIntoJpeg,
    ::testing::Values(BackgroundCase{"White", {}, 255, 255, 255,
                                     "amplexa: warning: in.png: a JPEG keeps no alpha; transparent areas become white "
                                     "(--background sets another colour)\n"},
                      BackgroundCase{"Black", {"--background", "black"}, 0, 0, 0, ""},
                      BackgroundCase{"Hex", {"--background", "#3366CC"}, 0x33, 0x66, 0xCC, ""},
                      BackgroundCase{"HexWithoutHash", {"--background", "3366cc"}, 0x33, 0x66, 0xCC, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, BackgroundThatIsNoColourIsRefused) {
    WritePngFile(Path("in.png"), RedBesideHiddenGreen());
    const RunResult run = Run({"in.png", "-o", "out.jpg", "--background", "#12345"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.errors.find("--background: '#12345' is not a colour"), std::string::npos) << run.errors;
    EXPECT_FALSE(FileExists(Path("out.jpg")));
}

// --- video with alpha ----------------------------------------------------------

void Ffmpeg(const std::string& dir, const std::string& args) {
    const ShellResult made = RunShell(dir, "ffmpeg -nostdin -v error -y " + args);
    ASSERT_EQ(made.exitCode, 0) << "ffmpeg " << args << "\n" << made.output;
}

// Every frame of a video file as 8-bit RGBA, decoded by ffmpeg.
std::vector<Image> DecodeRgba(const std::string& dir, const std::string& file, int width, int height) {
    std::vector<Image> frames;
    Ffmpeg(dir, "-i " + file + " -f rawvideo -pix_fmt rgba decoded.rgba");
    const std::string bytes = ReadFile(dir + "/decoded.rgba");
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
    EXPECT_EQ(bytes.size() % frameBytes, 0u) << file;
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        Image frame = MakeImage(width, height, 4, 8);
        for (std::size_t i = 0; i < frameBytes; ++i) frame.samples[i] = static_cast<unsigned char>(bytes[at + i]);
        frames.push_back(std::move(frame));
    }
    return frames;
}

constexpr int kClipWidth = 48, kClipHeight = 32;

// An animated GIF with transparency: a red box moving over a clear background.
void MakeAnimatedGif(const std::string& dir) {
    Ffmpeg(dir,
           "-f lavfi -i \"color=c=black@0:s=48x32:d=0.5:r=10,format=rgba[bg];"
           "color=c=red:s=16x12:d=0.5:r=10,format=rgba[box];[bg][box]overlay=x='n*4':y=8:format=auto,"
           "split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128\" anim.gif");
}

// Whether every source pixel within reach source pixels of the one under
// output pixel (x, y) of a 2x upscale has the alpha given.
bool AllAround(const Image& source, int x, int y, int reach, int alpha) {
    for (int sy = y / 2 - reach; sy <= y / 2 + reach; ++sy)
        for (int sx = x / 2 - reach; sx <= x / 2 + reach; ++sx) {
            const int cx = std::min(source.width - 1, std::max(0, sx)), cy = std::min(source.height - 1, std::max(0, sy));
            if (source.at(cx, cy, 3) != alpha) return false;
        }
    return true;
}

struct AlphaVideoCase {
    const char* name;
    const char* input;   // made from anim.gif
    const char* making;  // ffmpeg arguments after -i anim.gif; empty: the GIF itself
    const char* output;
};

class AlphaVideo : public CliTest, public ::testing::WithParamInterface<AlphaVideoCase> {};

// Each frame's alpha is the source frame's, upscaled: clear wherever the
// source is clear beyond kernel reach (4 source pixels), full deep inside the
// box, and the same number of frames.
TEST_P(AlphaVideo, KeepsItsAlphaFrameForFrame) {
    const AlphaVideoCase& c = GetParam();
    MakeAnimatedGif(dir_);
    if (*c.making) Ffmpeg(dir_, std::string("-i anim.gif ") + c.making + " " + c.input);
    const bool still = std::string(c.output).find(".png") != std::string::npos ||
                       std::string(c.output).find(".webp") != std::string::npos;
    std::vector<std::string> args{c.input, "-s", "2x", "-o", c.output};
    // Videos in the lossless codec, so that the alpha comes back as it went in.
    if (!still) args.insert(args.end(), {"--codec", "ffv1"});
    const RunResult run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors.find("alpha"), std::string::npos) << run.errors;

    const std::vector<Image> source = DecodeRgba(dir_, c.input, kClipWidth, kClipHeight);
    const std::vector<Image> output = DecodeRgba(dir_, c.output, 2 * kClipWidth, 2 * kClipHeight);
    ASSERT_FALSE(source.empty());
    ASSERT_EQ(output.size(), still ? 1u : source.size());
    for (std::size_t f = 0; f < output.size(); ++f) {
        int clear = 0, full = 0;
        for (int y = 0; y < output[f].height; ++y)
            for (int x = 0; x < output[f].width; ++x) {
                const int alpha = output[f].at(x, y, 3);
                if (AllAround(source[f], x, y, 4, 0)) {
                    ASSERT_EQ(alpha, 0) << "frame " << f << " at " << x << ", " << y << " is clear in the source";
                    ++clear;
                }
                if (AllAround(source[f], x, y, 3, 255)) {
                    ASSERT_EQ(alpha, 255) << "frame " << f << " at " << x << ", " << y << " is opaque in the source";
                    ++full;
                }
            }
        EXPECT_GT(clear, 1000) << "frame " << f;
        EXPECT_GT(full, 50) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, AlphaVideo,
    ::testing::Values(AlphaVideoCase{"GifToMatroska", "anim.gif", "", "out.mkv"},
                      AlphaVideoCase{"QuickTimeRleToMatroska", "anim.mov", "-c:v qtrle -pix_fmt argb", "out.mkv"},
                      AlphaVideoCase{"Ffv1Yuva420ToMatroska", "anim.mkv", "-c:v ffv1 -pix_fmt yuva420p", "out.mkv"},
                      AlphaVideoCase{"AnimatedPngToMatroska", "anim.apng", "-f apng", "out.mkv"},
                      AlphaVideoCase{"OneFrameToPng", "one.mov", "-c:v qtrle -pix_fmt argb -frames 1", "out.png"},
                      AlphaVideoCase{"OneFrameToWebp", "one.mov", "-c:v qtrle -pix_fmt argb -frames 1", "out.webp"}),
    [](const auto& info) { return std::string(info.param.name); });

// One thread, and eight (two instances of the module filtering frames side by
// side), give the same frames, colour and alpha.
TEST_F(CliTest, VideoAlphaDoesNotDependOnTheThreadCount) {
    MakeAnimatedGif(dir_);
    ASSERT_EQ(Run({"anim.gif", "-s", "3x", "-o", "one.mkv", "-j", "1", "--codec", "ffv1"}).exitCode, 0);
    ASSERT_EQ(Run({"anim.gif", "-s", "3x", "-o", "eight.mkv", "-j", "8", "--codec", "ffv1"}).exitCode, 0);
    const std::vector<Image> one = DecodeRgba(dir_, "one.mkv", 3 * kClipWidth, 3 * kClipHeight);
    const std::vector<Image> eight = DecodeRgba(dir_, "eight.mkv", 3 * kClipWidth, 3 * kClipHeight);
    ASSERT_EQ(one.size(), 5u);
    ASSERT_EQ(eight.size(), one.size());
    for (std::size_t f = 0; f < one.size(); ++f) EXPECT_TRUE(one[f].samples == eight[f].samples) << "frame " << f;
}

// A still with alpha into Matroska keeps it as the PNG output does (FFV1
// takes RGB with alpha at 10 bits; ffmpeg's reading back to 8 bits rounds).
TEST_F(CliTest, StillAlphaGoesIntoMatroska) {
    WritePngFile(Path("disc.png"), WhiteDisc(8));
    ASSERT_EQ(Run({"disc.png", "-s", "2x", "-o", "out.png"}).exitCode, 0);
    const RunResult run = Run({"disc.png", "-s", "2x", "-o", "out.mkv", "--codec", "ffv1"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors.find("alpha"), std::string::npos) << run.errors;
    const Image still = ReadPicture(Path("out.png"));
    const std::vector<Image> video = DecodeRgba(dir_, "out.mkv", still.width, still.height);
    ASSERT_EQ(video.size(), 1u);
    for (int y = 0; y < still.height; ++y)
        for (int x = 0; x < still.width; ++x)
            ASSERT_LE(std::abs(video[0].at(x, y, 3) - still.at(x, y, 3)), 1) << x << ", " << y;
}

// Outputs that hold no alpha say so once, and still get every frame, each
// composited over the background: the clear parts (black underneath) come
// out white, or the colour asked for.
TEST_F(CliTest, VideoAlphaIntoOutputsWithoutItIsComposited) {
    MakeAnimatedGif(dir_);
    for (const char* output : {"out.mp4", "out.y4m"}) {
        for (const bool black : {false, true}) {
            std::vector<std::string> args = {"anim.gif", "-s", "2x", "-y", "-o", output};
            if (black) args.insert(args.end(), {"--background", "black"});
            const RunResult run = Run(args);
            ASSERT_EQ(run.exitCode, 0) << run.errors;
            EXPECT_EQ(Count(run.errors, "keeps no alpha; transparent areas become white"), black ? 0u : 1u)
                << output << ": " << run.errors;
            EXPECT_EQ(Count(run.errors, "alpha"), black ? 0u : 1u) << output << ": " << run.errors;
            const std::vector<Image> frames = DecodeRgba(dir_, output, 2 * kClipWidth, 2 * kClipHeight);
            ASSERT_EQ(frames.size(), 5u) << output;
            // The bottom rows are clear in every frame; the box (16x12 at
            // 4n, 8 in frame n) is red.
            for (int f = 0; f < 5; ++f) {
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(frames[f].at(4, 60, c), black ? 0 : 255, 6) << output;
                EXPECT_GT(frames[f].at(2 * (4 * f + 8), 28, 0), 200) << output << ", frame " << f;
                EXPECT_LT(frames[f].at(2 * (4 * f + 8), 28, 1), 40) << output << ", frame " << f;
            }
        }
    }
}

}  // namespace
}  // namespace cli_test
