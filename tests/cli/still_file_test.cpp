// JPEG, WebP and TIFF pictures through the real binary, judged against
// ffmpeg's own decoders and the PNG path: what comes in, what goes out, EXIF
// orientation, and damaged files.
#include <cstdlib>
#include <random>

#include "cli_support.h"

namespace cli_test {
namespace {

// The ASSERT leaves only this helper, not the test that called it: after a failed ffmpeg command
// the failure is recorded and the test goes on, so later checks may fail too because a file is
// absent. The arguments are pasted into the command line unquoted.
void Ffmpeg(const std::string& dir, const std::string& args) {
    const ShellResult made = RunShell(dir, "ffmpeg -nostdin -v error -y " + args);
    ASSERT_EQ(made.exitCode, 0) << "ffmpeg " << args << "\n" << made.output;
}

// Only these stages are switched off. The run still resamples with its default kernels, so results
// are compared with another run of the tool and not with the source pixels.
const std::vector<std::string> kStagesOff = {"--deblur", "0", "--noise", "0", "--sharpness", "0", "--no-jaggy"};

// The head is taken by value, so the list passed in stays as it was. Without a tail the run keeps
// the default stages, which suits tests where both runs being compared go through them.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail = {}) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Per-sample distance between two pictures: the largest bounds the worst pixel, the mean catches a
// slight shift over the whole picture.
struct Difference {
    int largest = 0;
    double mean = 0;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A mismatch in
// width, height or channels therefore fails the test here, and the comparison still goes on where
// the sample counts agree.
Difference Compare(const Image& a, const Image& b) {
    Difference d;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.channels, b.channels);
    // Larger than two 16-bit samples can differ (65535), so the caller's own bounds fail as well
    // instead of passing on a zero result.
    if (a.samples.size() != b.samples.size()) return {1 << 16, 1e9};
    double sum = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const int diff = std::abs(static_cast<int>(a.samples[i]) - static_cast<int>(b.samples[i]));
        d.largest = std::max(d.largest, diff);
        sum += diff;
    }
    // Two empty pictures would otherwise give 0/0, a NaN mean.
    d.mean = a.samples.empty() ? 0 : sum / static_cast<double>(a.samples.size());
    return d;
}

// A file that cannot be read fails the test but does not stop it; the caller then gets whatever
// the image holds.
Image ReadPicture(const std::string& path) {
    Image image;
    EXPECT_TRUE(ReadPngFile(path, &image)) << path;
    return image;
}

// A smooth picture with some detail: JPEG keeps it well.
void WriteTestPicture(const std::string& path, int channels) {
    Image image = MakeImage(48, 40, channels, 8);
    // A fixed seed, and a generator whose sequence the standard defines, give the same noise on
    // every run.
    std::mt19937 random(11);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Alpha is a ramp down the picture, from 40 in row 0 to 235 in row 39, so even
                // with noise no input pixel is fully transparent or fully opaque. Colours wrap at
                // 256, which leaves a few hard edges: in channel 0, x=47, y=7 gives 235+21=256, so
                // 0.
                const int base = c == 3 ? 40 + 5 * y : (x * 5 + y * 3 * (c + 1)) % 256;
                // The noise adds 0 to 3, so a base of 253 or more could pass 255 without the
                // limit.
                image.at(x, y, c) = static_cast<std::uint16_t>(std::min(255, base + static_cast<int>(random() % 4)));
            }
    WritePngFile(path, image);
}

// libjpeg-turbo and ffmpeg's own decoder read the same JPEG: the upscales of
// what each decoded agree to within their rounding.
TEST_F(CliTest, JpegInAgreesWithFfmpegsDecoder) {
    // Full chroma resolution (4:4:4) keeps the decoders' different ways of enlarging chroma out of
    // the comparison.
    Ffmpeg(dir_, "-f lavfi -i testsrc2=s=64x48 -frames 1 -pix_fmt yuvj444p -q:v 2 in.jpg");
    Ffmpeg(dir_, "-i in.jpg -pix_fmt rgb24 -sws_flags accurate_rnd+full_chroma_int+bitexact decoded.png");
    ASSERT_EQ(Run(With({"in.jpg", "-o", "out.png", "-s", "2x"}, kStagesOff)).exitCode, 0);
    // The same upscale is applied to ffmpeg's decoded pixels, so what differs between the two
    // results comes from decoding alone.
    ASSERT_EQ(Run(With({"decoded.png", "-o", "ref.png", "-s", "2x"}, kStagesOff)).exitCode, 0);
    const Difference d = Compare(ReadPicture(Path("out.png")), ReadPicture(Path("ref.png")));
    EXPECT_LE(d.largest, 4);
    EXPECT_LT(d.mean, 0.5);
    // Read from a pipe the same as from the file.
    RunSetup piped;
    // With "-" as the input there is no file extension to tell the format by.
    piped.stdinPath = Path("in.jpg");
    ASSERT_EQ(Run(With({"-", "-o", "piped.png", "-s", "2x"}, kStagesOff), piped).exitCode, 0);
    EXPECT_TRUE(ReadFile(Path("piped.png")) == ReadFile(Path("out.png")));
}

TEST_F(CliTest, JpegOutKeepsThePicture) {
    WriteTestPicture(Path("in.png"), 3);
    ASSERT_EQ(Run(With({"in.png", "-o", "out.jpg", "-s", "96x80", "--quality", "95"})).exitCode, 0);
    // Both runs use the same default stages, so these cancel out and the difference left is the
    // loss of JPEG coding and decoding. That is why the bounds below are wider than in the decoder
    // test.
    ASSERT_EQ(Run(With({"in.png", "-o", "ref.png", "-s", "96x80"})).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("out.jpg")).substr(0, 3), "\xFF\xD8\xFF");
    Ffmpeg(dir_, "-i out.jpg -pix_fmt rgb24 decoded.png");
    const Difference d = Compare(ReadPicture(Path("decoded.png")), ReadPicture(Path("ref.png")));
    EXPECT_LT(d.mean, 2.0);
    EXPECT_LE(d.largest, 24);
}

struct WebpCase {
    const char* name;
    int channels;
};

class WebpRoundTrip : public CliTest, public ::testing::WithParamInterface<WebpCase> {};

// Quality 100 is lossless: ffmpeg decodes the PNG path's result exactly, and
// reading it back at the same size with every stage off returns it.
TEST_P(WebpRoundTrip, LosslessBothWays) {
    const int channels = GetParam().channels;
    WriteTestPicture(Path("in.png"), channels);
    ASSERT_EQ(Run(With({"in.png", "-o", "out.webp", "-s", "96x80", "--quality", "100"})).exitCode, 0);
    ASSERT_EQ(Run(With({"in.png", "-o", "ref.png", "-s", "96x80"})).exitCode, 0);
    // The pixel format has to follow the case's channel count, or Compare would report differing
    // channels.
    Ffmpeg(dir_, std::string("-i out.webp -pix_fmt ") + (channels == 4 ? "rgba" : "rgb24") + " decoded.png");
    const Image reference = ReadPicture(Path("ref.png"));
    EXPECT_EQ(Compare(ReadPicture(Path("decoded.png")), reference).largest, 0);

    // The output size equals that of out.webp, so nothing is enlarged a second time; one step of
    // rounding is allowed.
    const RunResult back = Run(With({"out.webp", "-o", "back.png", "-s", "96x80"}, kStagesOff));
    ASSERT_EQ(back.exitCode, 0) << back.errors;
    EXPECT_LE(Compare(ReadPicture(Path("back.png")), reference).largest, 1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WebpRoundTrip, ::testing::Values(WebpCase{"rgb", 3}, WebpCase{"rgba", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, TiffInMatchesThePngPath) {
    WriteTestPicture(Path("in.png"), 3);
    Ffmpeg(dir_, "-i in.png in.tif");
    // No size and no stage options: both formats go through the defaults, and as the TIFF loses
    // nothing, the results must be equal.
    ASSERT_EQ(Run(With({"in.tif", "-o", "out.png"})).exitCode, 0);
    ASSERT_EQ(Run(With({"in.png", "-o", "ref.png"})).exitCode, 0);
    EXPECT_EQ(Compare(ReadPicture(Path("out.png")), ReadPicture(Path("ref.png"))).largest, 0);
}

// A JPEG whose EXIF block gives the orientation.
std::string WithOrientation(const std::string& jpeg, int orientation) {
    // The length 34 counts everything after the two marker bytes, itself included: the array has
    // 36 bytes. Adding an entry means changing the length and the entry count together.
    const unsigned char block[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0,            // APP1, "Exif"
                                   'M', 'M', 0, 42, 0, 0, 0, 8,                          // TIFF header
                                   0, 1,                                                 // one entry
                                   0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<unsigned char>(orientation), 0, 0,
                                   0, 0, 0, 0};  // no next directory
    // The block goes in straight after the two-byte start marker. The size is passed explicitly
    // because the block contains zero bytes. The input needs at least two bytes, since substr(2)
    // throws on a shorter string.
    return jpeg.substr(0, 2) + std::string(reinterpret_cast<const char*>(block), sizeof(block)) + jpeg.substr(2);
}

// What a viewer should see for one EXIF value. For 6 the 64x32 picture comes out as 32x64 with the
// bright corner at the top right.
struct OrientationCase {
    int orientation;
    bool sidesSwapped;
    bool right, bottom;  // where the picture's top-left corner ends up
};

class ExifOrientation : public CliTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(ExifOrientation, PictureComesOutUpright) {
    const OrientationCase& c = GetParam();
    // 64x32, dark, with a bright top-left corner.
    Image mark = MakeImage(64, 32, 3, 8);
    // A 16x16 square fills whole 8x8 JPEG blocks, so its edge does not cut through one and blur
    // the corner.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int ch = 0; ch < 3; ++ch) mark.at(x, y, ch) = 250;
    WritePngFile(Path("mark.png"), mark);
    Ffmpeg(dir_, "-i mark.png -q:v 2 mark.jpg");
    WriteFile(Path("in.jpg"), WithOrientation(ReadFile(Path("mark.jpg")), c.orientation));
    // 1x keeps the size, so a change of sides can only come from the orientation. The picture's
    // short side is already at the filter's 32-pixel minimum.
    const RunResult run = Run(With({"in.jpg", "-o", "out.png", "-s", "1x"}, kStagesOff));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const Image out = ReadPicture(Path("out.png"));
    // Fatal, because the corner reads below rely on these dimensions.
    ASSERT_EQ(out.width, c.sidesSwapped ? 32 : 64);
    ASSERT_EQ(out.height, c.sidesSwapped ? 64 : 32);
    // Samples three pixels in from either edge, well inside the 16-pixel mark; one channel is
    // enough as the mark is grey.
    auto corner = [&](bool right, bool bottom) {
        const int x = right ? out.width - 4 : 3, y = bottom ? out.height - 4 : 3;
        return out.at(x, y, 0);
    };
    // All four corners are checked, so a mark in the right place does not hide a second one
    // elsewhere. The thresholds leave room for JPEG loss.
    for (bool right : {false, true})
        for (bool bottom : {false, true})
            if (right == c.right && bottom == c.bottom)
                EXPECT_GT(corner(right, bottom), 200) << right << bottom;
            else
                EXPECT_LT(corner(right, bottom), 50) << right << bottom;
}

INSTANTIATE_TEST_SUITE_P(AllEight, ExifOrientation,
                         ::testing::Values(OrientationCase{1, false, false, false},
                                           OrientationCase{2, false, true, false},
                                           OrientationCase{3, false, true, true},
                                           OrientationCase{4, false, false, true},
                                           OrientationCase{5, true, false, false},
                                           OrientationCase{6, true, true, false},
                                           OrientationCase{7, true, true, true},
                                           OrientationCase{8, true, false, true}),
                         [](const auto& info) { return std::to_string(info.param.orientation); });

// One failing run: ffmpeg makes the input, damage may then rewrite it, and the run must give the
// message.
struct StillFailure {
    const char* name;
    const char* make;    // ffmpeg arguments, or empty
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    std::string (*damage)(const std::string& bytes);  // of in.jpg / in.webp, or null
    const char* damaged;
    std::vector<std::string> args;
    const char* message;
};

class BadStill : public CliTest, public ::testing::WithParamInterface<StillFailure> {};

TEST_P(BadStill, OneLineAndTheEarlierOutputSurvives) {
    const StillFailure& c = GetParam();
    if (*c.make) Ffmpeg(dir_, c.make);
    // Runs after ffmpeg, on the file it made. Where none exists, damage gets an empty string and
    // has to build the whole file itself, as the TIFF case does.
    if (c.damage) WriteFile(Path(c.damaged), c.damage(FileExists(Path(c.damaged)) ? ReadFile(Path(c.damaged)) : ""));
    // Written for every case, whichever output it names, so the files the run was not asked for
    // are checked as well.
    for (const char* name : {"out.png", "out.jpg", "out.webp"}) WriteFile(Path(name), "earlier");
    std::vector<std::string> args = c.args;
    args.push_back("-y");  // the earlier output survives even where the run may replace it
    const RunResult run = Run(args);
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    for (const char* name : {"out.png", "out.jpg", "out.webp"}) EXPECT_EQ(ReadFile(Path(name)), "earlier") << name;
    for (const std::string& name : ListDirectory(dir_))
        EXPECT_EQ(name.find(".amplexa-"), std::string::npos) << "temporary file left: " << name;
}

// The 64x48 size is part of an expected message: 0.25x of it is 16x12, and the suggested 43x32
// comes from 64*32/48 = 42.7.
const char kJpeg[] = "-f lavfi -i testsrc2=s=64x48 -frames 1 -q:v 3 in.jpg";
const char kWebp[] = "-f lavfi -i testsrc2=s=64x48 -frames 1 -c:v libwebp in.webp";

// Messages are matched as text, so rewording one in the tool means changing it here. The y4m case
// gives no rate and relies on ffmpeg's default of 25 a second: 0.2 s makes the 5 frames the
// message names.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStill,
    ::testing::Values(
        StillFailure{"JpegCutShort", kJpeg, [](const std::string& b) { return b.substr(0, b.size() / 2); }, "in.jpg",
                     {"in.jpg", "-o", "out.png"}, "in.jpg: the image data is cut short or damaged"},
        StillFailure{"JpegHeaderGarbled", kJpeg,
                     [](const std::string& b) { return b.substr(0, 3) + std::string(200, '\x11') + b.substr(203); },
                     "in.jpg", {"in.jpg", "-o", "out.png"}, "in.jpg: not a readable JPEG"},
        StillFailure{"WebpCutShort", kWebp, [](const std::string& b) { return b.substr(0, b.size() / 2); }, "in.webp",
                     {"in.webp", "-o", "out.png"}, "in.webp: the image data is cut short or damaged"},
        // The second of two strips is cut short: the reader used to go on and
        // fill its rows with what the first strip left in libtiff's buffer.
        StillFailure{"TiffStripCutShort", "",
                     [](const std::string&) {
                         // A full strip here is 32 bytes, four rows of eight pixels; the second
                         // has only 10. The run asks for 32x32 because the default, twice 8x8,
                         // would be below the smallest output.
                         return GreyTiff(8, 8, 4, {std::string(32, '\x40'), std::string(10, '\xc0')});
                     },
                     "in.tif", {"in.tif", "-o", "out.png", "-s", "32x32"},
                     "in.tif: the image data is cut short or damaged"},
        StillFailure{"WebpBeyondItsLargestSide", kJpeg, nullptr, "", {"in.jpg", "-o", "out.webp", "-s", "16384x40"},
                     "out.webp: a WebP holds at most 16383 pixels on each side, and the output is 16384x40; give a "
                     "smaller size with -s, or write .png, .jpg, .heic, .avif, .jxl, which hold it"},
        StillFailure{"SeveralFramesIntoOneJpeg", "-f lavfi -i testsrc2=s=64x48:d=0.2 in.y4m", nullptr, "",
                     {"in.y4m", "-o", "out.jpg"},
                     "out.jpg: a JPEG holds one picture, but the input has 5 frames; write an animation (.webp, .gif, "
                     ".apng) or a video file (.mkv, .mp4, .mov, .avi, .webm) to keep them all"},
        StillFailure{"SeveralFramesOfAVideoIntoOneJpeg", "-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -c:v ffv1 in.mkv",
                     nullptr, "", {"in.mkv", "-o", "out.jpg"},
                     "out.jpg: a JPEG holds one picture, but the input has 5 frames; write an animation (.webp, .gif, "
                     ".apng) or a video file (.mkv, .mp4, .mov, .avi, .webm) to keep them all"},
        StillFailure{"FactorBelowTheSmallestSize", kJpeg, nullptr, "", {"in.jpg", "-o", "out.png", "-s", "0.25x"},
                     "in.jpg: --size 0.25x makes 16x12 of its 64x48, below the smallest output the filter takes "
                     "(32x32); give a larger size, such as -s 43x32"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli_test
