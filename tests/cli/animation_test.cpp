// Animations through the real binary: GIF, animated PNG and animated WebP in
// and out keep every frame, its delay, its transparency and the loop count.
// The fixtures are made here (the GIF byte for byte, the WebP through libwebp's
// animation encoder, the animated PNG by ffmpeg from the GIF); the outputs are
// read back through ffprobe and ffmpeg, or libwebp's demuxer and decoder.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "cli_support.h"

namespace cli_test {
namespace {

constexpr int kWidth = 32, kHeight = 16;
constexpr int kFrames = 3;
const std::vector<int> kDelaysMs = {100, 300, 50};
constexpr int kPlays = 3;
// Frame f: an 8x8 box of colour f + 1 at x = 2 + 10 f, y = 4, on clear.
const unsigned char kColours[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {0, 0, 255}};
int BoxLeft(int frame) { return 2 + 10 * frame; }
constexpr int kBoxTop = 4, kBoxSide = 8;

std::vector<std::uint8_t> FrameIndices(int frame) {
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(kWidth) * kHeight, 0);
    for (int y = kBoxTop; y < kBoxTop + kBoxSide; ++y)
        for (int x = BoxLeft(frame); x < BoxLeft(frame) + kBoxSide; ++x)
            indices[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(frame + 1);
    return indices;
}

// The fixture GIF: four palette entries (0 clear), each frame disposed to the
// background after its delay, and a loop block repeating it kPlays - 1 times.
std::string FixtureGif() {
    std::string gif = "GIF89a";
    PutLittle16(gif, kWidth);
    PutLittle16(gif, kHeight);
    gif += std::string("\xF1\x00\x00", 3);  // a global table of 4 entries
    for (const auto& colour : kColours) gif.append(reinterpret_cast<const char*>(colour), 3);
    gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    PutLittle16(gif, kPlays - 1);
    gif.push_back('\0');
    for (int f = 0; f < kFrames; ++f) {
        gif += std::string("\x21\xF9\x04\x09", 4);  // disposal 2, transparent index given
        PutLittle16(gif, kDelaysMs[f] / 10);
        gif += std::string("\x00\x00", 2);
        gif += std::string("\x2C\x00\x00\x00\x00", 5);
        PutLittle16(gif, kWidth);
        PutLittle16(gif, kHeight);
        gif.push_back('\0');
        gif += GifImageData(FrameIndices(f));
    }
    gif.push_back(';');
    return gif;
}

std::string FixtureWebp() {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    options.anim_params.loop_count = kPlays;
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(kWidth, kHeight, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int at = 0;
    for (int f = 0; f < kFrames; ++f) {
        const std::vector<std::uint8_t> indices = FrameIndices(f);
        std::vector<std::uint8_t> rgba;
        for (std::uint8_t i : indices) {
            rgba.insert(rgba.end(), kColours[i], kColours[i] + 3);
            rgba.push_back(i ? 255 : 0);
        }
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = kWidth;
        picture.height = kHeight;
        WebPPictureImportRGBA(&picture, rgba.data(), kWidth * 4);
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, at, &config));
        WebPPictureFree(&picture);
        at += kDelaysMs[f];
    }
    WebPAnimEncoderAdd(encoder, nullptr, at, nullptr);
    WebPData data;
    WebPDataInit(&data);
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

void Shell(const std::string& dir, const std::string& command) {
    const ShellResult made = RunShell(dir, command);
    ASSERT_EQ(made.exitCode, 0) << command << "\n" << made.output;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<unsigned char>(bytes[at + 3]);
}

// An animation as read back: its frames as 8-bit RGBA, how long each lasts and
// how many times it plays (0: forever; -1: the file has no animation).
struct Animation {
    std::string kind;  // "gif", "apng", "png" (a still), "webp"
    int width = 0, height = 0;
    std::vector<Image> frames;
    std::vector<int> delaysMs;
    int plays = -1;
};

Animation ReadWebpAnimation(const std::string& bytes) {
    Animation a;
    a.kind = "webp";
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) {
        ADD_FAILURE() << "not an animated WebP libwebp reads";
        return a;
    }
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    a.width = static_cast<int>(info.canvas_width);
    a.height = static_cast<int>(info.canvas_height);
    a.plays = static_cast<int>(info.loop_count);
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        std::uint8_t* canvas = nullptr;
        int end = 0;
        if (!WebPAnimDecoderGetNext(decoder, &canvas, &end)) {
            ADD_FAILURE() << "a frame cannot be decoded";
            break;
        }
        Image frame = MakeImage(a.width, a.height, 4, 8);
        for (std::size_t i = 0; i < frame.samples.size(); ++i) frame.samples[i] = canvas[i];
        a.frames.push_back(std::move(frame));
        a.delaysMs.push_back(end - previous);
        previous = end;
    }
    WebPAnimDecoderDelete(decoder);
    return a;
}

Animation ReadAnimation(const std::string& dir, const std::string& file) {
    const std::string bytes = ReadFile(dir + "/" + file);
    if (bytes.compare(0, 4, "RIFF") == 0) return ReadWebpAnimation(bytes);
    Animation a;
    if (bytes.compare(0, 4, "GIF8") == 0) {
        a.kind = "gif";
        const std::size_t loop = bytes.find("NETSCAPE2.0");
        if (loop != std::string::npos) {
            const int n =
                static_cast<unsigned char>(bytes[loop + 13]) | static_cast<unsigned char>(bytes[loop + 14]) << 8;
            a.plays = n == 0 ? 0 : n + 1;
        } else {
            a.plays = 1;
        }
    } else {
        a.kind = "png";
        for (std::size_t at = 8; at + 8 <= bytes.size(); at += 12 + BigEndian32(bytes, at))
            if (bytes.compare(at + 4, 4, "acTL") == 0) {
                a.kind = "apng";
                a.plays = static_cast<int>(BigEndian32(bytes, at + 12));
                EXPECT_EQ(BigEndian32(bytes, at + 8), static_cast<std::uint32_t>(kFrames)) << "acTL frame count";
            }
    }
    const ShellResult size = RunShell(dir, "ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + file);
    EXPECT_EQ(size.exitCode, 0) << size.output;
    if (std::sscanf(size.output.c_str(), "%d,%d", &a.width, &a.height) != 2) return a;
    const ShellResult durations =
        RunShell(dir, "ffprobe -v error -show_entries packet=duration_time -of csv=p=0 " + file);
    for (const std::string& line : Lines(durations.output))
        a.delaysMs.push_back(static_cast<int>(std::lround(std::atof(line.c_str()) * 1000)));
    Shell(dir, "ffmpeg -nostdin -v error -y -i " + file +
                   " -fps_mode passthrough -f rawvideo -pix_fmt rgba decoded.rgba");
    const std::string raw = ReadFile(dir + "/decoded.rgba");
    const std::size_t frameBytes = static_cast<std::size_t>(a.width) * a.height * 4;
    for (std::size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        Image frame = MakeImage(a.width, a.height, 4, 8);
        for (std::size_t i = 0; i < frameBytes; ++i) frame.samples[i] = static_cast<unsigned char>(raw[at + i]);
        a.frames.push_back(std::move(frame));
    }
    return a;
}

// The fixtures in the directory: anim.gif, anim.apng (made from it by
// ffmpeg) and anim.webp.
void MakeFixtures(const std::string& dir) {
    WriteFile(dir + "/anim.gif", FixtureGif());
    WriteFile(dir + "/anim.webp", FixtureWebp());
    Shell(dir, "ffmpeg -nostdin -v error -y -i anim.gif -plays 3 -final_delay 0.05 -f apng anim.apng");
}

// Every frame of a 2x upscale of the fixture: its box opaque and of its colour
// (within tolerance), the canvas clear elsewhere, where the boxes of the
// frames before and after were too.
void ExpectFixtureFrames(const Animation& a, int tolerance) {
    ASSERT_EQ(a.width, 2 * kWidth);
    ASSERT_EQ(a.height, 2 * kHeight);
    ASSERT_EQ(a.frames.size(), static_cast<std::size_t>(kFrames));
    const int y = 2 * (kBoxTop + kBoxSide / 2);
    auto centre = [](int frame) { return 2 * (BoxLeft(frame) + kBoxSide / 2); };
    for (int f = 0; f < kFrames; ++f) {
        const Image& frame = a.frames[static_cast<std::size_t>(f)];
        EXPECT_EQ(frame.at(centre(f), y, 3), 255) << "frame " << f;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(frame.at(centre(f), y, c), kColours[f + 1][c], tolerance) << "frame " << f << " channel " << c;
        EXPECT_EQ(frame.at(1, 1, 3), 0) << "frame " << f;
        for (int other = 0; other < kFrames; ++other) {
            if (other == f) continue;
            EXPECT_EQ(frame.at(centre(other), y, 3), 0) << "frame " << f << ": box of frame " << other;
        }
    }
}

TEST_F(CliTest, AnimationFixturesHoldWhatTheTestsExpect) {
    MakeFixtures(dir_);
    for (const char* input : {"anim.gif", "anim.apng", "anim.webp"}) {
        const Animation a = ReadAnimation(dir_, input);
        EXPECT_EQ(a.frames.size(), static_cast<std::size_t>(kFrames)) << input;
        EXPECT_EQ(a.delaysMs, kDelaysMs) << input;
        EXPECT_EQ(a.plays, kPlays) << input;
    }
}

struct AnimationCase {
    const char* name;
    const char* input;
    const char* output;
    const char* kind;  // what the output must be
    int tolerance;     // of the box colours
};

class AnimationRoundTrip : public CliTest, public ::testing::WithParamInterface<AnimationCase> {};

TEST_P(AnimationRoundTrip, KeepsFramesDelaysTransparencyAndLoops) {
    const AnimationCase& c = GetParam();
    MakeFixtures(dir_);
    const RunResult run = Run({c.input, "-s", "2x", "-o", c.output});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "") << "nothing is left out, so nothing is said";
    const Animation a = ReadAnimation(dir_, c.output);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.delaysMs, kDelaysMs);
    EXPECT_EQ(a.plays, kPlays);
    ExpectFixtureFrames(a, c.tolerance);
}

// GIF and animated PNG keep the box colours exactly; WebP is lossy at the default quality.
INSTANTIATE_TEST_SUITE_P(
    Pairs, AnimationRoundTrip,
    ::testing::Values(AnimationCase{"GifToGif", "anim.gif", "out.gif", "gif", 0},
                      AnimationCase{"GifToApng", "anim.gif", "out.apng", "apng", 0},
                      AnimationCase{"GifToPng", "anim.gif", "out.png", "apng", 0},
                      AnimationCase{"GifToWebp", "anim.gif", "out.webp", "webp", 24},
                      AnimationCase{"ApngToGif", "anim.apng", "out.gif", "gif", 0},
                      AnimationCase{"ApngToPng", "anim.apng", "out.png", "apng", 0},
                      AnimationCase{"ApngToWebp", "anim.apng", "out.webp", "webp", 24},
                      AnimationCase{"WebpToGif", "anim.webp", "out.gif", "gif", 0},
                      AnimationCase{"WebpToApng", "anim.webp", "out.apng", "apng", 0},
                      AnimationCase{"WebpToWebp", "anim.webp", "out.webp", "webp", 24}),
    [](const auto& info) { return std::string(info.param.name); });

// An animated WebP into Matroska: every frame at its own time, with its alpha.
TEST_F(CliTest, AnimatedWebpGoesIntoMatroska) {
    MakeFixtures(dir_);
    const RunResult run = Run({"anim.webp", "-s", "2x", "-o", "out.mkv", "--codec", "ffv1"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const ShellResult times = RunShell(dir_, "ffprobe -v error -show_entries packet=pts_time -of csv=p=0 out.mkv");
    EXPECT_EQ(Lines(times.output), (std::vector<std::string>{"0.000000", "0.100000", "0.400000"})) << times.output;
    const ShellResult format = RunShell(dir_, "ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 out.mkv");
    EXPECT_EQ(format.output.rfind("gbrap", 0), 0u) << "a format with alpha: " << format.output;
    Animation a;
    a.width = 2 * kWidth;
    a.height = 2 * kHeight;
    Shell(dir_, "ffmpeg -nostdin -v error -y -i out.mkv -fps_mode passthrough -f rawvideo -pix_fmt rgba decoded.rgba");
    const std::string raw = ReadFile(Path("decoded.rgba"));
    const std::size_t frameBytes = static_cast<std::size_t>(a.width) * a.height * 4;
    for (std::size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        Image frame = MakeImage(a.width, a.height, 4, 8);
        for (std::size_t i = 0; i < frameBytes; ++i) frame.samples[i] = static_cast<unsigned char>(raw[at + i]);
        a.frames.push_back(std::move(frame));
    }
    ExpectFixtureFrames(a, 2);
}

// A colour video into GIF (once refused: "the encoder gif takes only grey
// pictures"): every frame at its time on the centisecond clock, looping
// forever, and each frame's palette close to the full-colour result of the
// same upscale (the animated PNG). FFmpeg's own palettegen and paletteuse
// (a palette per frame, no dithering) give 2.0 on average and 50 at worst.
TEST_F(CliTest, ColourVideoIntoGifKeepsItsColours) {
    Shell(dir_, "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=30:d=0.2 -c:v ffv1 clip.mkv");
    const RunResult run = Run({"clip.mkv", "-s", "2x", "-o", "out.gif"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    ASSERT_EQ(Run({"clip.mkv", "-s", "2x", "-o", "full.apng"}).exitCode, 0);
    const Animation gif = ReadAnimation(dir_, "out.gif");
    EXPECT_EQ(gif.plays, 0);
    // 30 frames a second on a clock of hundredths: 3, 4, 3, 3, 4, 3.
    EXPECT_EQ(gif.delaysMs, (std::vector<int>{30, 40, 30, 30, 40, 30})) << "rounded on the clock, not frame by frame";
    Shell(dir_, "ffmpeg -nostdin -v error -y -i full.apng -fps_mode passthrough -f rawvideo -pix_fmt rgba full.rgba");
    const std::string full = ReadFile(Path("full.rgba"));
    ASSERT_EQ(gif.frames.size(), 6u);
    const std::size_t frameBytes = static_cast<std::size_t>(gif.width) * gif.height * 4;
    ASSERT_EQ(full.size(), frameBytes * gif.frames.size());
    for (std::size_t f = 0; f < gif.frames.size(); ++f) {
        double error = 0;
        int worst = 0;
        for (std::size_t i = 0; i < frameBytes; ++i) {
            if (i % 4 == 3) continue;
            const int d = std::abs(static_cast<int>(gif.frames[f].samples[i]) -
                                   static_cast<unsigned char>(full[f * frameBytes + i]));
            error += d;
            worst = std::max(worst, d);
        }
        EXPECT_LT(error / (frameBytes * 3 / 4), 1.8) << "frame " << f;
        EXPECT_LT(worst, 40) << "frame " << f;
    }
}

// A smooth gradient has its colours along a line through few cubes of the
// colour histogram; its palette is still filled, and the GIF stays close to
// the full-colour result: 60 dB (with 5-bit cubes alone it got 63 entries and
// 48 dB; ffmpeg's palettegen and paletteuse without dithering give 59 dB,
// ImageMagick's -colors 256 52 dB).
TEST_F(CliTest, GradientFillsItsGifPalette) {
    Image gradient = MakeImage(200, 80, 3, 8);
    for (int y = 0; y < gradient.height; ++y)
        for (int x = 0; x < gradient.width; ++x) {
            const double t = (x + 0.5 * y) / (gradient.width + 0.5 * gradient.height);
            gradient.at(x, y, 0) = static_cast<std::uint16_t>(std::lround(20 + 230 * t));
            gradient.at(x, y, 1) = static_cast<std::uint16_t>(std::lround(200 - 150 * t));
            gradient.at(x, y, 2) = static_cast<std::uint16_t>(std::lround(60 + 120 * t));
        }
    WritePngFile(Path("gradient.png"), gradient);
    for (const char* output : {"out.gif", "full.png"}) {
        const RunResult run = Run({"gradient.png", "-s", "1x", "-o", output});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
    }
    Image full;
    ASSERT_TRUE(ReadPngFile(Path("full.png"), &full));
    const Animation gif = ReadAnimation(dir_, "out.gif");
    ASSERT_EQ(gif.frames.size(), 1u);
    ASSERT_EQ(gif.frames[0].width, full.width);
    ASSERT_EQ(gif.frames[0].height, full.height);
    std::set<std::uint32_t> colours, source;
    double squares = 0;
    for (int y = 0; y < full.height; ++y)
        for (int x = 0; x < full.width; ++x) {
            std::uint32_t colour = 0, wanted = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = gif.frames[0].at(x, y, c) - full.at(x, y, c);
                squares += d * d;
                colour = colour << 8 | gif.frames[0].at(x, y, c);
                wanted = wanted << 8 | full.at(x, y, c);
            }
            colours.insert(colour);
            source.insert(wanted);
        }
    ASSERT_GT(source.size(), 256u) << "the fixture needs more colours than a palette holds";
    EXPECT_EQ(colours.size(), 256u);
    const double psnr = 10 * std::log10(255.0 * 255.0 * full.width * full.height * 3 / std::max(squares, 1.0));
    EXPECT_GT(psnr, 59) << "dB";
}

// Any video into .webp gives an animated WebP, every frame at its own time
// (the frames of this one all differ: libwebp merges a frame that repeats the
// one before into it, adding up their delays).
TEST_F(CliTest, VideoIntoWebpIsAnAnimation) {
    Shell(dir_, "ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=blue:s=64x48:r=30:d=0.2[bg];"
                "color=c=yellow:s=8x8:r=30:d=0.2[box];[bg][box]overlay=x='n*8':y=20\" -c:v ffv1 clip.mkv");
    const RunResult run = Run({"clip.mkv", "-s", "2x", "-o", "out.webp"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const Animation a = ReadAnimation(dir_, "out.webp");
    EXPECT_EQ(a.plays, 0);
    // Matroska keeps milliseconds: 0, 33, 67, 100, 133, 167, and the last lasts 33.
    EXPECT_EQ(a.delaysMs, (std::vector<int>{33, 34, 33, 33, 34, 33}));
    EXPECT_EQ(a.frames.size(), 6u);
}

// An animated input of one frame into .png or .webp gives a still picture;
// into .gif, a GIF of one frame (a still picture too).
TEST_F(CliTest, SingleFrameAnimationGivesAStill) {
    WriteFile(Path("anim.gif"), FixtureGif());
    Shell(dir_, "ffmpeg -nostdin -v error -y -i anim.gif -frames 1 one.gif");
    for (const char* output : {"out.png", "out.webp"}) {
        const RunResult run = Run({"one.gif", "-s", "2x", "-o", output});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        const std::string bytes = ReadFile(Path(output));
        EXPECT_EQ(bytes.find("acTL"), std::string::npos) << output;
        EXPECT_EQ(bytes.find("ANIM"), std::string::npos) << output;
    }
    WritePngFile(Path("still.png"), MakeImage(40, 40, 3, 8));
    const RunResult run = Run({"still.png", "-o", "still.gif"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const Animation a = ReadAnimation(dir_, "still.gif");
    EXPECT_EQ(a.frames.size(), 1u);
    EXPECT_EQ(a.width, 80);
}

// A cut-off animated WebP is refused in one line, and nothing is written.
TEST_F(CliTest, CutOffAnimatedWebpIsRefused) {
    const std::string whole = FixtureWebp();
    WriteFile(Path("cut.webp"), whole.substr(0, whole.size() - 30));
    const RunResult run = Run({"cut.webp", "-o", "out.gif"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, "amplexa: error: cut.webp: the animated WebP is cut short or damaged\n");
    EXPECT_FALSE(FileExists(Path("out.gif")));
    EXPECT_EQ(ListDirectory(dir_).size(), 1u) << "no temporary file is left";
}

// Into a pipe, an animated PNG is made in memory, so its frame count (written
// last) is right; a GIF streams.
TEST_F(CliTest, AnimationsIntoAPipe) {
    MakeFixtures(dir_);
    for (const char* format : {"apng", "gif"}) {
        RunSetup setup;
        setup.stdinPath = Path("anim.gif");
        setup.stdoutPath = Path(std::string("piped.") + format);
        const RunResult run = Run({"-", "-s", "2x", "-o", "-", "-f", format}, setup);
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        const Animation a = ReadAnimation(dir_, std::string("piped.") + format);
        EXPECT_EQ(a.kind, format);
        EXPECT_EQ(a.delaysMs, kDelaysMs) << format;
        EXPECT_EQ(a.plays, kPlays) << format;
        ExpectFixtureFrames(a, 0);
    }
}

}  // namespace
}  // namespace cli_test
