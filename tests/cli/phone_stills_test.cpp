// HEIC, AVIF and JPEG XL through the real binary, with files made and read
// by libheif and libjxl themselves: what comes in (depth, alpha, orientation,
// profile, a collection), what goes out, and broken or oversized files.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "cli_support.h"
#include "phone_files.h"

namespace cli_test {
namespace {

const std::vector<std::string> kStagesOff = {"--deblur", "0", "--noise", "0", "--sharpness", "0", "--no-jaggy"};

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail = kStagesOff) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const char* Suffix(PhoneFormat format) {
    return format == PhoneFormat::Heic ? "heic" : format == PhoneFormat::Avif ? "avif" : "jxl";
}

// Smooth ramps in each channel over the middle three fifths of the range
// (alpha from opaque at the top to a third at the bottom), at depth bits;
// lossy codecs keep them well (they spend less on dark, saturated colours).
Image Ramps(int width, int height, int channels, int bits) {
    Image image = MakeImage(width, height, channels, bits);
    const int top = (1 << bits) - 1;
    auto ramp = [&](int at, int length) { return static_cast<std::uint16_t>(top / 5 + 3 * top / 5 * at / (length - 1)); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            image.at(x, y, 0) = ramp(x, width);
            image.at(x, y, 1) = ramp(y, height);
            image.at(x, y, 2) = ramp(x + y, width + height - 1);
            if (channels == 4) image.at(x, y, 3) = static_cast<std::uint16_t>(top - 2 * top / 3 * y / (height - 1));
        }
    return image;
}

// The largest difference between two pictures of the same layout, in units
// of the first's depth (the second's samples scaled to it).
int LargestDifference(const Image& a, const Image& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.channels, b.channels);
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return 1 << 16;
    const double scale = static_cast<double>((1 << a.depth) - 1) / ((1 << b.depth) - 1);
    int largest = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        largest = std::max(largest, std::abs(static_cast<int>(a.samples[i]) - static_cast<int>(b.samples[i] * scale + 0.5)));
    return largest;
}

struct RoundTrip {
    const char* name;
    PhoneFormat format;
    int bits;
    bool alpha;
    bool lossless;
    int tolerance;  // in units of bits, through the filter and the codec
};

class PhoneRoundTrip : public CliTest, public ::testing::WithParamInterface<RoundTrip> {};

// In: the picture comes out as a PNG of the right depth, alpha kept. Out:
// written again in the same format at -Q 100, or at the default quality,
// it keeps the depth (10 bits from a deeper input) and the alpha.
TEST_P(PhoneRoundTrip, InAndOutKeepDepthAndAlpha) {
    const RoundTrip& c = GetParam();
    const std::string in = std::string("in.") + Suffix(c.format);
    const Image source = Ramps(48, 40, c.alpha ? 4 : 3, c.bits);
    PhoneFile file;
    file.format = c.format;
    file.bits = c.bits;
    file.lossless = c.lossless;
    std::string why;
    ASSERT_TRUE(WritePhoneFile(Path(in), file, source, &why)) << why;
    RunResult run = Run(With({in, "-o", "out.png", "-s", "1x"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    Image out;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &out));
    EXPECT_EQ(out.depth, c.bits > 8 ? 16 : 8);
    EXPECT_LE(LargestDifference(source, out), c.tolerance);
    if (c.bits > 8) {
        // More than 8 bits arrive: the 16-bit samples are not 8-bit ones widened.
        std::set<int> levels;
        for (int x = 0; x < out.width; ++x) levels.insert(out.at(x, 0, 0) & 0xFF);
        EXPECT_GT(levels.size(), 8u);
    }

    const std::string back = std::string("back.") + Suffix(c.format);
    run = Run(With({"out.png", "-o", back, "-s", "1x", "-Q", c.lossless ? "100" : "90"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    PhoneContents contents;
    ASSERT_TRUE(ReadPhoneFile(Path(back), c.format, &contents, &why)) << why;
    // Deeper pictures: 10 bits, but for libaom's 12 (it fails on 10) and all
    // 16 of a lossless JPEG XL.
    const int deepBits = c.format == PhoneFormat::Avif ? 12 : c.format == PhoneFormat::Jxl && c.lossless ? 16 : 10;
    EXPECT_EQ(contents.bits, c.bits > 8 ? deepBits : 8);
    EXPECT_EQ(contents.image.channels, c.alpha ? 4 : 3);
    EXPECT_EQ(contents.lossless, c.lossless);
    // Lossless: what the PNG held, to the written depth; lossy: close to it.
    EXPECT_LE(LargestDifference(contents.image.depth == 8 ? out : source, contents.image),
              c.lossless ? (contents.image.depth == 8 ? 0 : c.tolerance) : 3 * c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PhoneRoundTrip,
    ::testing::Values(RoundTrip{"HeicEightBits", PhoneFormat::Heic, 8, false, false, 6},
                      RoundTrip{"HeicTenBits", PhoneFormat::Heic, 10, false, false, 24},
                      RoundTrip{"HeicAlpha", PhoneFormat::Heic, 8, true, false, 6},
                      RoundTrip{"HeicLossless", PhoneFormat::Heic, 8, false, true, 1},
                      RoundTrip{"AvifEightBits", PhoneFormat::Avif, 8, false, false, 6},
                      RoundTrip{"AvifTwelveBitsAlpha", PhoneFormat::Avif, 12, true, false, 96},
                      RoundTrip{"AvifTwelveBitsLossless", PhoneFormat::Avif, 12, false, true, 16},
                      RoundTrip{"AvifLossless", PhoneFormat::Avif, 8, true, true, 1},
                      RoundTrip{"JxlEightBits", PhoneFormat::Jxl, 8, false, false, 6},
                      RoundTrip{"JxlTenBitsAlpha", PhoneFormat::Jxl, 10, true, false, 28},
                      RoundTrip{"JxlLossless", PhoneFormat::Jxl, 8, true, true, 1},
                      RoundTrip{"JxlLosslessTwelveBits", PhoneFormat::Jxl, 12, false, true, 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrientationCase {
    const char* name;
    PhoneFormat format;
    int orientation;      // the file's own (irot/imir, the codestream's)
    int exifOrientation;  // 0: no EXIF
    bool sidesSwapped;
    bool right, bottom;   // where the stored picture's top-left corner ends up
};

class PhoneOrientation : public CliTest, public ::testing::WithParamInterface<OrientationCase> {};

// The file's own orientation is applied once: an EXIF orientation beside it
// (as phones write both) is not applied again; EXIF alone counts.
TEST_P(PhoneOrientation, PictureComesOutUprightOnce) {
    const OrientationCase& c = GetParam();
    Image mark = MakeImage(64, 32, 3, 8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int ch = 0; ch < 3; ++ch) mark.at(x, y, ch) = 250;
    PhoneFile file;
    file.format = c.format;
    file.orientation = c.orientation;
    file.exifOrientation = c.exifOrientation;
    const std::string in = std::string("in.") + Suffix(c.format);
    std::string why;
    ASSERT_TRUE(WritePhoneFile(Path(in), file, mark, &why)) << why;
    const RunResult run = Run(With({in, "-o", "out.png", "-s", "1x"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Image out;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &out));
    ASSERT_EQ(out.width, c.sidesSwapped ? 32 : 64);
    ASSERT_EQ(out.height, c.sidesSwapped ? 64 : 32);
    for (bool right : {false, true})
        for (bool bottom : {false, true}) {
            const int value = out.at(right ? out.width - 4 : 3, bottom ? out.height - 4 : 3, 0);
            if (right == c.right && bottom == c.bottom)
                EXPECT_GT(value, 200) << right << bottom;
            else
                EXPECT_LT(value, 50) << right << bottom;
        }
    // The EXIF block written on says the picture is upright.
    if (c.exifOrientation) {
        ASSERT_EQ(Run(With({in, "-o", "again.heic", "-s", "1x"})).exitCode, 0);
        PhoneContents again;
        ASSERT_TRUE(ReadPhoneFile(Path("again.heic"), PhoneFormat::Heic, &again, &why)) << why;
        EXPECT_EQ(again.exif, ExifWithOrientation(1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PhoneOrientation,
    ::testing::Values(OrientationCase{"HeicTurnedByItsItem", PhoneFormat::Heic, 6, 0, true, true, false},
                      OrientationCase{"HeicItemAndExifTurnOnce", PhoneFormat::Heic, 6, 6, true, true, false},
                      OrientationCase{"HeicMirroredAndTurned", PhoneFormat::Heic, 7, 7, true, true, true},
                      OrientationCase{"HeicExifAlone", PhoneFormat::Heic, 1, 8, true, false, true},
                      OrientationCase{"AvifHalfTurnAndExif", PhoneFormat::Avif, 3, 3, false, true, true},
                      OrientationCase{"JxlCodestreamAndExifTurnOnce", PhoneFormat::Jxl, 6, 6, true, true, false},
                      OrientationCase{"JxlMirrored", PhoneFormat::Jxl, 2, 0, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The ICC profile of any of the three arrives in a PNG, and a PNG's goes
// into each; the EXIF block and the XMP too.
TEST_F(CliTest, ProfileExifAndXmpArriveBothWays) {
    const std::string profile = DisplayP3Profile();
    ASSERT_GT(profile.size(), 128u);
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/"
                            "22-rdf-syntax-ns#'><rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/' "
                            "dc:format='image/heic'/></rdf:RDF></x:xmpmeta>";
    for (PhoneFormat format : {PhoneFormat::Heic, PhoneFormat::Avif, PhoneFormat::Jxl}) {
        SCOPED_TRACE(Suffix(format));
        PhoneFile file;
        file.format = format;
        file.icc = profile;
        file.exifOrientation = 1;
        file.xmp = xmp;
        const std::string in = std::string("in.") + Suffix(format);
        std::string why;
        ASSERT_TRUE(WritePhoneFile(Path(in), file, Ramps(32, 32, 3, 8), &why)) << why;
        RunResult run = Run(With({in, "-o", "out.png", "-y"}));
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        RunShell(dir_, "exiftool -b -ICC_Profile out.png > got.icc");
        EXPECT_TRUE(ReadFile(Path("got.icc")) == profile);
        EXPECT_EQ(Tags(dir_, "out.png", {"Orientation", "ImageWidth"}), (std::vector<std::string>{"1", "64"}));
        EXPECT_NE(ReadFile(Path("out.png")).find("image/heic"), std::string::npos);

        const std::string back = std::string("back.") + Suffix(format);
        run = Run(With({"out.png", "-o", back, "-s", "1x", "-Q", "100"}));
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        PhoneContents contents;
        ASSERT_TRUE(ReadPhoneFile(Path(back), format, &contents, &why)) << why;
        EXPECT_TRUE(contents.icc == profile);
        EXPECT_EQ(contents.exif.size() > 8 ? std::string(contents.exif.begin(), contents.exif.begin() + 4) : "", std::string("II*\0", 4));
        EXPECT_NE(contents.xmp.find("image/heic"), std::string::npos);
    }
}

// A HEIC of two pictures: the primary one is read, and the warning says how
// many were left out.
TEST_F(CliTest, CollectionGivesItsPrimaryPicture) {
    PhoneFile file;
    file.extraPictures = 1;
    const Image source = Ramps(48, 40, 3, 8);
    std::string why;
    ASSERT_TRUE(WritePhoneFile(Path("two.heic"), file, source, &why)) << why;
    const RunResult run = Run(With({"two.heic", "-o", "out.png", "-s", "1x"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "amplexa: warning: two.heic: holds 2 pictures; only the primary one is read (1 other is left out)\n");
    Image out;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &out));
    EXPECT_LE(LargestDifference(source, out), 6);
}

// Three numbers of an exiftool line, as a matrix column.
std::vector<double> Numbers(const std::string& line) {
    std::vector<double> values;
    const char* at = line.c_str();
    for (char* end = nullptr;; at = end) {
        const double v = std::strtod(at, &end);
        if (end == at) break;
        values.push_back(v);
    }
    return values;
}

// A HEIC whose colour is stored premultiplied by its alpha comes out straight.
TEST_F(CliTest, PremultipliedHeicComesOutStraight) {
    PhoneFile file;
    file.premultiplied = true;
    file.lossless = true;
    const Image source = Ramps(48, 40, 4, 8);
    std::string why;
    ASSERT_TRUE(WritePhoneFile(Path("prem.heic"), file, source, &why)) << why;
    const RunResult run = Run(With({"prem.heic", "-o", "out.png", "-s", "1x"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Image out;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &out));
    // Multiplied by alpha down to a third, and divided back: within 2 levels.
    EXPECT_LE(LargestDifference(source, out), 3);
}

// HEIF's colour description (nclx) goes on into HEIC, AVIF and JPEG XL, and
// into a PNG, JPEG and WebP as a profile of the same colorants as libjxl's
// own Display P3 profile.
TEST_F(CliTest, DisplayP3DescriptionGoesOn) {
    PhoneFile file;
    file.bits = 10;
    file.primaries = 12;
    std::string why;
    ASSERT_TRUE(WritePhoneFile(Path("p3.heic"), file, Ramps(32, 32, 3, 10), &why)) << why;
    for (PhoneFormat format : {PhoneFormat::Heic, PhoneFormat::Avif, PhoneFormat::Jxl}) {
        const std::string out = std::string("out.") + Suffix(format);
        const RunResult run = Run(With({"p3.heic", "-o", out}));
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        PhoneContents contents;
        ASSERT_TRUE(ReadPhoneFile(Path(out), format, &contents, &why)) << why;
        EXPECT_EQ(contents.primaries, 12) << out;
        EXPECT_EQ(contents.transfer, 13) << out;
    }
    WriteFile(Path("p3.icc"), DisplayP3Profile());
    const std::vector<std::string> columns = {"RedMatrixColumn", "GreenMatrixColumn", "BlueMatrixColumn",
                                              "MediaWhitePoint"};
    const std::vector<std::string> expected = Tags(dir_, "p3.icc", columns);
    for (const char* out : {"out.png", "out.jpg", "out.webp"}) {
        const RunResult run = Run(With({"p3.heic", "-o", out}));
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(Tags(dir_, out, {"ProfileDescription"})[0], "Display P3 primaries, sRGB transfer") << out;
        const std::vector<std::string> got = Tags(dir_, out, columns);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::vector<double> want = Numbers(expected[i]), have = Numbers(got[i]);
            ASSERT_EQ(want.size(), 3u) << expected[i];
            ASSERT_EQ(have.size(), 3u) << out << " " << columns[i] << ": " << got[i];
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(have[k], want[k], 2e-3) << out << " " << columns[i];
        }
    }
    // A video keeps no description, and says so.
    const RunResult video = Run(With({"p3.heic", "-o", "out.mkv"}));
    ASSERT_EQ(video.exitCode, 0) << video.errors;
    EXPECT_NE(video.errors.find("keeps no colour description (Display P3 primaries, sRGB transfer)"), std::string::npos)
        << video.errors;
}

// A folder of phone photos with upper-case suffixes: each comes out in its own format.
TEST_F(CliTest, BatchOfUpperCaseHeics) {
    PhoneFile file;
    std::string why;
    ASSERT_TRUE(WritePhoneFile(Path("IMG_0001.HEIC"), file, Ramps(32, 24, 3, 8), &why)) << why;
    ASSERT_TRUE(WritePhoneFile(Path("IMG_0002.HEIC"), file, Ramps(24, 32, 3, 8), &why)) << why;
    const ShellResult run = RunShell(dir_, std::string(AMPLEXA_BINARY) + " -q -o out/ *.HEIC 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    PhoneContents contents;
    ASSERT_TRUE(ReadPhoneFile(Path("out/IMG_0001.HEIC"), PhoneFormat::Heic, &contents, &why)) << why;
    EXPECT_EQ(contents.image.width, 64);
    ASSERT_TRUE(ReadPhoneFile(Path("out/IMG_0002.HEIC"), PhoneFormat::Heic, &contents, &why)) << why;
    EXPECT_EQ(contents.image.width, 48);
}

// Writes a bare JPEG XL codestream of width x height (made by libjxl).
void WriteWideJxl(const std::string& path, int width, int height) {
    PhoneFile file;
    file.format = PhoneFormat::Jxl;
    file.lossless = true;
    std::string why;
    ASSERT_TRUE(WritePhoneFile(path, file, MakeImage(width, height, 3, 8), &why)) << why;
}

// The bytes of file with every 'ispe' box (HEIF's stored size) giving side x side.
std::string WithIspe(std::string bytes, unsigned side) {
    for (std::size_t at = bytes.find("ispe"); at != std::string::npos; at = bytes.find("ispe", at + 4)) {
        const char size[8] = {0, 0, static_cast<char>(side >> 8), static_cast<char>(side), 0, 0,
                              static_cast<char>(side >> 8), static_cast<char>(side)};
        bytes.replace(at + 8, 8, size, 8);
    }
    return bytes;
}

struct BadPhoneFile {
    const char* name;
    const char* file;
    void (*make)(const std::string& dir);
    const char* message;  // how the one error line goes on after the file's name
};

class BadPhoneInput : public CliTest, public ::testing::WithParamInterface<BadPhoneFile> {};

// One line naming the file and the problem, and nothing written.
TEST_P(BadPhoneInput, OneLineAndNothingWritten) {
    const BadPhoneFile& c = GetParam();
    c.make(dir_);
    const RunResult run = Run(With({c.file, "-o", "out.png"}));
    EXPECT_EQ(run.exitCode, 1);
    const std::string start = std::string("amplexa: error: ") + c.file + ": " + c.message;
    EXPECT_EQ(run.errors.substr(0, start.size()), start);
    EXPECT_EQ(Count(run.errors, "\n"), 1u) << run.errors;
    EXPECT_FALSE(FileExists(Path("out.png")));
}

void MakeGood(const std::string& dir, PhoneFormat format, const std::string& name) {
    PhoneFile file;
    file.format = format;
    std::string why;
    ASSERT_TRUE(WritePhoneFile(dir + "/" + name, file, Ramps(64, 48, 3, 8), &why)) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadPhoneInput,
    ::testing::Values(
        BadPhoneFile{"HeicCutShort", "cut.heic",
                     [](const std::string& dir) {
                         MakeGood(dir, PhoneFormat::Heic, "good.heic");
                         const std::string bytes = ReadFile(dir + "/good.heic");
                         WriteFile(dir + "/cut.heic", bytes.substr(0, bytes.size() * 2 / 3));
                     },
                     "not a readable HEIF (Invalid input: Unexpected end of file: Extent in iloc box references data "
                     "outside of file bounds"},
        BadPhoneFile{"HeicHugeHeader", "huge.heic",
                     [](const std::string& dir) {
                         MakeGood(dir, PhoneFormat::Heic, "good.heic");
                         WriteFile(dir + "/huge.heic", WithIspe(ReadFile(dir + "/good.heic"), 20000));
                     },
                     "is 20000x20000 pixels, larger than the largest frame (16384 on each side)\n"},
        // The default size (twice the input) is refused from the header,
        // before the picture (which does not match it) is decoded.
        BadPhoneFile{"HeicDefaultSizeRefusedFromTheHeader", "big.heic",
                     [](const std::string& dir) {
                         MakeGood(dir, PhoneFormat::Heic, "good.heic");
                         WriteFile(dir + "/big.heic", WithIspe(ReadFile(dir + "/good.heic"), 9000));
                     },
                     "twice its size (the default without -s) makes 18000x18000 of its 9000x9000, beyond the largest "
                     "frame"},
        BadPhoneFile{"JxlDefaultSizeRefusedFromTheHeader", "big.jxl",
                     [](const std::string& dir) {
                         WriteWideJxl(dir + "/wide.jxl", 9000, 20);
                         WriteFile(dir + "/big.jxl", ReadFile(dir + "/wide.jxl").substr(0, 24));
                     },
                     "twice its size (the default without -s) makes 18000x40 of its 9000x20, beyond the largest frame"},
        BadPhoneFile{"AvifHeaderOnly", "head.avif",
                     [](const std::string& dir) {
                         MakeGood(dir, PhoneFormat::Avif, "good.avif");
                         WriteFile(dir + "/head.avif", ReadFile(dir + "/good.avif").substr(0, 40));
                     },
                     "not a readable HEIF (Invalid input: No 'meta' box)\n"},
        BadPhoneFile{"JxlCutShort", "cut.jxl",
                     [](const std::string& dir) {
                         MakeGood(dir, PhoneFormat::Jxl, "good.jxl");
                         const std::string bytes = ReadFile(dir + "/good.jxl");
                         WriteFile(dir + "/cut.jxl", bytes.substr(0, bytes.size() / 2));
                     },
                     "the image data is cut short or damaged\n"},
        BadPhoneFile{"JxlBeyondTheLargestFrame", "wide.jxl",
                     [](const std::string& dir) { WriteWideJxl(dir + "/wide.jxl", 16385, 1); },
                     "is 16385x1 pixels, larger than the largest frame (16384 on each side)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli_test
