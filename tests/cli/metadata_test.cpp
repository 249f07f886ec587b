// Colour profiles and EXIF through the real binary, read back by exiftool
// and libpng: the profile's bytes arrive unchanged in every still output, the
// EXIF block arrives with orientation 1 and the output's pixel dimensions,
// and a block that cannot be read is left out with a warning while the
// picture is still written. The fixtures are made here byte by byte.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "cli_support.h"

namespace cli_test {
namespace {

void Ffmpeg(const std::string& dir, const std::string& args) {
    const ShellResult made = RunShell(dir, "ffmpeg -nostdin -v error -y " + args);
    ASSERT_EQ(made.exitCode, 0) << "ffmpeg " << args << "\n" << made.output;
}

void Big32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

// An EXIF block (from its TIFF header on) as a camera writes it: make,
// orientation, image width in the first directory, the EXIF directory with
// the pixel dimensions (SHORT or LONG), and a thumbnail directory after it.
struct ExifFixture {
    bool little = true;
    int orientation = 6;
    std::uint32_t width = 64, height = 48;
    bool shortDimensions = true;
};

class TiffWriter {
public:
    explicit TiffWriter(bool little) : little_(little) {}
    void U16(std::uint16_t v) {
        if (little_) bytes.push_back(static_cast<char>(v)), bytes.push_back(static_cast<char>(v >> 8));
        else bytes.push_back(static_cast<char>(v >> 8)), bytes.push_back(static_cast<char>(v));
    }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * (little_ ? i : 3 - i))));
    }
    // One directory entry with a value of at most four bytes.
    void Entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        U16(tag);
        U16(type);
        U32(count);
        if (type == 3 && count == 1) {
            U16(static_cast<std::uint16_t>(value));
            U16(0);
        } else {
            U32(value);
        }
    }
    std::string bytes;

private:
    bool little_;
};

std::string MakeExif(const ExifFixture& f) {
    TiffWriter w(f.little);
    w.bytes = f.little ? "II" : "MM";
    w.U16(42);
    w.U32(8);
    // First directory at 8: 4 entries; its make text after it.
    const std::uint32_t mainAt = 8, mainEnd = mainAt + 2 + 4 * 12 + 4;
    const std::uint32_t makeAt = mainEnd, exifAt = makeAt + 14;
    const std::uint32_t exifEnd = exifAt + 2 + 3 * 12 + 4, thumbAt = exifEnd;
    w.U16(4);
    w.Entry(0x0100, 3, 1, f.width);            // ImageWidth
    w.Entry(0x010F, 2, 13, makeAt);            // Make
    w.Entry(0x0112, 3, 1, static_cast<std::uint32_t>(f.orientation));
    w.Entry(0x8769, 4, 1, exifAt);             // the EXIF directory
    w.U32(thumbAt);                            // next: the thumbnail's directory
    w.bytes += "Amplexa test";
    w.bytes.push_back('\0');
    w.bytes.push_back('\0');  // the EXIF directory starts on a word boundary
    w.U16(3);
    w.Entry(0x9000, 7, 4, 0);                  // ExifVersion, filled in below
    w.bytes.replace(w.bytes.size() - 4, 4, "0232");
    w.Entry(0xA002, f.shortDimensions ? 3 : 4, 1, f.width);
    w.Entry(0xA003, f.shortDimensions ? 3 : 4, 1, f.height);
    w.U32(0);
    w.U16(1);
    w.Entry(0x0103, 3, 1, 6);                  // a thumbnail directory (its picture left out)
    w.U32(0);
    return w.bytes;
}

std::string JpegMarker(unsigned char code, const std::string& payload) {
    std::string m = {'\xFF', static_cast<char>(code)};
    const std::size_t length = payload.size() + 2;
    m.push_back(static_cast<char>(length >> 8));
    m.push_back(static_cast<char>(length));
    return m + payload;
}

// The profile in APP2 markers of at most chunkBytes each, numbered n of count
// (count given explicitly to build broken sets).
std::string IccMarkers(const std::string& profile, std::size_t chunkBytes, int declaredCount = 0,
                       int leaveOut = 0) {
    const int count = static_cast<int>((profile.size() + chunkBytes - 1) / chunkBytes);
    std::string markers;
    for (int i = 0; i < count; ++i) {
        if (i + 1 == leaveOut) continue;
        std::string payload = std::string("ICC_PROFILE") + '\0';
        payload.push_back(static_cast<char>(i + 1));
        payload.push_back(static_cast<char>(declaredCount ? declaredCount : count));
        payload += profile.substr(static_cast<std::size_t>(i) * chunkBytes, chunkBytes);
        markers += JpegMarker(0xE2, payload);
    }
    return markers;
}

// A JPEG from ffmpeg (64x48) with the blocks put right after its start.
std::string JpegWith(const std::string& jpeg, const std::string& exif, const std::string& iccMarkers) {
    std::string blocks;
    if (!exif.empty()) blocks += JpegMarker(0xE1, std::string("Exif\0\0", 6) + exif);
    return jpeg.substr(0, 2) + blocks + iccMarkers + jpeg.substr(2);
}

// A PNG with an iCCP chunk right after its header.
std::string PngWithProfile(const std::string& png, const std::string& name, const std::string& profile) {
    uLongf packedBytes = compressBound(profile.size());
    std::string packed(packedBytes, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedBytes, reinterpret_cast<const Bytef*>(profile.data()),
              profile.size(), 9);
    packed.resize(packedBytes);
    const std::string data = "iCCP" + name + std::string(2, '\0') + packed;
    std::string chunk;
    Big32(chunk, static_cast<std::uint32_t>(data.size() - 4));
    chunk += data;
    Big32(chunk, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())));
    const std::size_t afterHeader = 8 + 25;
    return png.substr(0, afterHeader) + chunk + png.substr(afterHeader);
}

// The profile exiftool finds in a file, as bytes ("" for none).
std::string ProfileOf(const std::string& dir, const std::string& file) {
    RunShell(dir, "exiftool -b -ICC_Profile " + file + " > got.icc");
    return ReadFile(dir + "/got.icc");
}

// The profile and its name as libpng reads them (libpng checks the profile
// against the picture's colour type, as viewers built on it do).
bool LibpngProfile(const std::string& path, std::string* profile, std::string* name) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool found = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_charp profileName = nullptr;
        png_bytep data = nullptr;
        png_uint_32 bytes = 0;
        int compression = 0;
        if (png_get_iCCP(png, info, &profileName, &compression, &data, &bytes)) {
            profile->assign(reinterpret_cast<const char*>(data), bytes);
            name->assign(profileName);
            found = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return found;
}

const std::vector<std::string> kExifTags = {"IFD0:Orientation", "IFD0:ImageWidth", "ExifIFD:ExifImageWidth",
                                            "ExifIFD:ExifImageHeight", "IFD0:Make", "ExifIFD:ExifVersion",
                                            "IFD1:Compression"};

struct OutputCase {
    const char* name;
    const char* output;
    bool little;           // the EXIF block's byte order
    bool shortDimensions;  // its pixel dimensions as SHORT or LONG
};

class JpegMetadata : public CliTest, public ::testing::WithParamInterface<OutputCase> {};

// A camera's JPEG, turned (orientation 6) and with a profile over two APP2
// markers: every still output has the same profile bytes and the EXIF data
// of the upright, upscaled picture, the thumbnail gone.
TEST_P(JpegMetadata, ProfileAndExifArrive) {
    const OutputCase& c = GetParam();
    Ffmpeg(dir_, "-f lavfi -i testsrc2=s=64x48 -frames 1 -q:v 3 plain.jpg");
    const std::string profile = MakeProfile("RGB ", 70000);
    ExifFixture exif;
    exif.little = c.little;
    exif.shortDimensions = c.shortDimensions;
    WriteFile(Path("in.jpg"), JpegWith(ReadFile(Path("plain.jpg")), MakeExif(exif), IccMarkers(profile, 65519)));
    ASSERT_EQ(Tags(dir_, "in.jpg", {"IFD0:Orientation", "ExifIFD:ExifImageWidth", "IFD1:Compression"}),
              (std::vector<std::string>{"6", "64", "6"}));

    const RunResult run = Run({"in.jpg", "-o", c.output, "-s", "2x"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(Tags(dir_, c.output, kExifTags),
              (std::vector<std::string>{"1", "96", "96", "128", "Amplexa test", "0232", "-"}));
    EXPECT_TRUE(ProfileOf(dir_, c.output) == profile);
    // exiftool finds nothing wrong that it did not find in the input (the
    // fixture leaves out some tags a camera's JPEG has).
    auto problems = [&](const std::string& file) {
        std::istringstream lines(RunShell(dir_, "exiftool -validate -warning -error -a -s3 " + file).output);
        std::vector<std::string> found;
        for (std::string line; std::getline(lines, line);)
            if (line != "OK" && line.find(" Warnings") == std::string::npos) found.push_back(line);
        return found;
    };
    const std::vector<std::string> before = problems("in.jpg");
    for (const std::string& problem : problems(c.output))
        EXPECT_NE(std::find(before.begin(), before.end(), problem), before.end()) << problem;
    if (std::string(c.output) == "out.png") {
        std::string read, name;
        ASSERT_TRUE(LibpngProfile(Path(c.output), &read, &name));
        EXPECT_TRUE(read == profile);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStillOutput, JpegMetadata,
                         ::testing::Values(OutputCase{"PngLittleEndian", "out.png", true, true},
                                           OutputCase{"PngBigEndian", "out.png", false, false},
                                           OutputCase{"JpegLittleEndian", "out.jpg", true, false},
                                           OutputCase{"JpegBigEndian", "out.jpg", false, true},
                                           OutputCase{"WebpLittleEndian", "out.webp", true, true},
                                           OutputCase{"WebpBigEndian", "out.webp", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A PNG's profile goes to PNG (with its name) and to JPEG.
TEST_F(CliTest, PngProfileGoesToPngAndJpeg) {
    const std::string profile = MakeProfile("RGB ", 3000);
    Image image = MakeImage(40, 32, 3, 8);
    for (std::size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = static_cast<std::uint16_t>(i * 7 % 256);
    WritePngFile(Path("plain.png"), image);
    WriteFile(Path("in.png"), PngWithProfile(ReadFile(Path("plain.png")), "Studio display", profile));
    std::string read, name;
    ASSERT_TRUE(LibpngProfile(Path("in.png"), &read, &name));

    for (const char* output : {"out.png", "out.jpg"}) {
        const RunResult run = Run({"in.png", "-o", output, "-s", "2x"});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(ProfileOf(dir_, output) == profile) << output;
    }
    ASSERT_TRUE(LibpngProfile(Path("out.png"), &read, &name));
    EXPECT_TRUE(read == profile);
    EXPECT_EQ(name, "Studio display");
    // No EXIF came in, so none goes out.
    EXPECT_EQ(Tags(dir_, "out.jpg", {"IFD0:Orientation"}), std::vector<std::string>{"-"});
}

// libpng refuses an RGB profile on a grey PNG: amplexa says why and writes
// the picture.
TEST_F(CliTest, PngProfileThatLibpngRefusesGoesWithAWarning) {
    WritePngFile(Path("plain.png"), MakeImage(40, 32, 1, 8));
    WriteFile(Path("in.png"), PngWithProfile(ReadFile(Path("plain.png")), "Studio display", MakeProfile("RGB ", 3000)));
    const RunResult run = Run({"in.png", "-o", "out.png", "-s", "2x"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.errors.find("amplexa: warning: in.png: the colour profile cannot be used (iCCP: profile 'Studio "
                              "display'"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    Image out;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &out));
    EXPECT_EQ(out.width, 80);
    EXPECT_TRUE(ProfileOf(dir_, "out.png").empty());
}

// TIFF and WebP inputs, their metadata written by exiftool: a TIFF's EXIF
// directory and descriptive tags become the output's EXIF block.
struct InputCase {
    const char* name;
    const char* make;  // ffmpeg arguments making in.*
    const char* input;
    const char* output;
    const char* warning = "";  // all that is said
};

class OtherInputs : public CliTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(OtherInputs, ProfileAndExifArrive) {
    const InputCase& c = GetParam();
    Ffmpeg(dir_, c.make);
    const std::string profile = MakeProfile("RGB ", 2000);
    WriteFile(Path("profile.icc"), profile);
    const ShellResult tagged = RunShell(dir_, std::string("exiftool -q -overwrite_original -n -Make=Tester "
                                                          "-FNumber=2.8 -ExifImageWidth=64 -ExifImageHeight=48 "
                                                          "-Orientation=1 '-ICC_Profile<=profile.icc' ") +
                                                  c.input);
    ASSERT_EQ(tagged.exitCode, 0) << tagged.output;
    const RunResult run = Run({c.input, "-o", c.output, "-s", "2x"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, c.warning);
    EXPECT_EQ(Tags(dir_, c.output, {"IFD0:Orientation", "ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight",
                                    "IFD0:Make", "ExifIFD:FNumber"}),
              (std::vector<std::string>{"1", "128", "96", "Tester", "2.8"}));
    EXPECT_TRUE(ProfileOf(dir_, c.output) == profile);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OtherInputs,
    ::testing::Values(InputCase{"TiffToJpeg", "-f lavfi -i testsrc2=s=64x48 -frames 1 -pix_fmt rgb24 in.tif", "in.tif",
                                "out.jpg"},
                      // ffmpeg's TIFF says 72 dpi.
                      InputCase{"TiffToWebp", "-f lavfi -i testsrc2=s=64x48 -frames 1 -pix_fmt rgb24 in.tif", "in.tif",
                                "out.webp", "amplexa: warning: in.tif: a WebP holds no resolution; it is left out\n"},
                      InputCase{"WebpToPng", "-f lavfi -i testsrc2=s=64x48 -frames 1 -c:v libwebp in.webp", "in.webp",
                                "out.png"}),
    [](const auto& info) { return std::string(info.param.name); });

// A block that cannot be read or does not fit goes with one warning; the
// picture is written as without it, and the other block still arrives.
struct DamageCase {
    const char* name;
    std::string (*exif)();     // the EXIF block, or null for none
    std::string (*markers)();  // the APP2 markers, or null for none
    bool grey;                 // a grey picture
    const char* warning;
    bool exifKept, profileKept;
};

std::string GoodExif() {
    ExifFixture f;
    f.orientation = 1;
    return MakeExif(f);
}
std::string GoodProfile() { return IccMarkers(MakeProfile("RGB ", 4000), 65519); }

class DamagedMetadata : public CliTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedMetadata, WarnsAndWritesThePicture) {
    const DamageCase& c = GetParam();
    if (c.grey) {
        // ffmpeg's encoder writes grey as YCbCr; amplexa's writes one component.
        WritePngFile(Path("grey.png"), MakeImage(64, 48, 1, 8));
        ASSERT_EQ(Run({"grey.png", "-o", "plain.jpg", "-s", "1x"}).exitCode, 0);
    } else {
        Ffmpeg(dir_, "-f lavfi -i testsrc2=s=64x48 -frames 1 -q:v 3 plain.jpg");
    }
    WriteFile(Path("in.jpg"), JpegWith(ReadFile(Path("plain.jpg")), c.exif ? c.exif() : "",
                                       c.markers ? c.markers() : ""));
    const RunResult reference = Run({"plain.jpg", "-o", "plain.png", "-s", "2x"});
    ASSERT_EQ(reference.exitCode, 0) << reference.errors;
    const RunResult run = Run({"in.jpg", "-o", "out.png", "-s", "2x"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.errors.find(std::string("amplexa: warning: in.jpg: ") + c.warning), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    Image out, plain;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &out));
    ASSERT_TRUE(ReadPngFile(Path("plain.png"), &plain));
    EXPECT_TRUE(out.samples == plain.samples);
    EXPECT_EQ(Tags(dir_, "out.png", {"IFD0:Orientation"})[0], c.exifKept ? "1" : "-");
    EXPECT_EQ(ProfileOf(dir_, "out.png").empty(), !c.profileKept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedMetadata,
    ::testing::Values(
        DamageCase{"ExifDirectoryOutside",
                   [] {
                       std::string b = GoodExif();
                       b[4] = '\xF0';  // the first directory at 0x...F0, past the block
                       return b;
                   },
                   GoodProfile, false, "the EXIF block cannot be read (its first directory lies outside it)", false,
                   true},
        DamageCase{"ExifValueOutside",
                   [] {
                       std::string b = GoodExif();
                       b[10 + 12 + 11] = '\x7F';  // the make's text far past the end
                       return b;
                   },
                   GoodProfile, false, "the EXIF block cannot be read (a value of its first directory lies outside it)",
                   false, true},
        // Found by fuzzing: an edit of one directory changed the other, or
        // the header, so the block written was no longer readable.
        DamageCase{"ExifDirectoryInHeader",
                   [] {
                       std::string b = GoodExif();
                       b[4] = '\x02';
                       return b;
                   },
                   GoodProfile, false, "the EXIF block cannot be read (its first directory overlaps its header)",
                   false, true},
        DamageCase{"ExifDirectoriesOverlap",
                   [] {
                       std::string b = GoodExif();
                       b[10 + 3 * 12 + 8] = '\x0C';  // the EXIF directory inside the first one
                       return b;
                   },
                   GoodProfile, false, "the EXIF block cannot be read (its directories overlap)", false, true},
        DamageCase{"ExifCutShort", [] { return GoodExif().substr(0, 30); }, GoodProfile, false,
                   "the EXIF block cannot be read (its first directory runs past its end)", false, true},
        DamageCase{"ProfileChunkMissing",
                   GoodExif, [] { return IccMarkers(MakeProfile("RGB ", 4000), 1500, 0, 2); }, false,
                   "the colour profile's JPEG marker 2 of 3 is missing", true, false},
        DamageCase{"ProfileChunksMisnumbered",
                   GoodExif, [] { return IccMarkers(MakeProfile("RGB ", 4000), 1500, 0, 0) + IccMarkers(
                                                                    MakeProfile("RGB ", 4000), 1500, 2, 0); },
                   false, "the colour profile's JPEG markers are numbered inconsistently", true, false},
        DamageCase{"ProfileSizeWrong",
                   GoodExif,
                   [] {
                       std::string p = MakeProfile("RGB ", 4000);
                       p[2] = '\x20';  // declares 8352 bytes
                       return IccMarkers(p, 65519);
                   },
                   false, "the colour profile declares 8352 bytes but holds 4000", true, false},
        DamageCase{"ProfileOfAnotherColourSpace", GoodExif, GoodProfile, true,
                   "the colour profile is for RGB, not the output's GRAY", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Photoshop's resources in an APP13 marker: one 8BIM block of the given id,
// declaring length bytes (the data given may be fewer), then its data.
std::string App13(std::uint16_t id, std::uint32_t length, const std::string& data) {
    std::string payload = std::string("Photoshop 3.0", 14) + "8BIM";
    payload.push_back(static_cast<char>(id >> 8));
    payload.push_back(static_cast<char>(id));
    payload += std::string(2, '\0');  // an empty name, padded to even
    Big32(payload, length);
    payload += data;
    if (data.size() & 1) payload.push_back('\0');
    return JpegMarker(0xED, payload);
}

// One IPTC record 2:25 (a keyword), with the length it declares.
std::string IptcKeyword(const std::string& keyword, std::size_t declared) {
    std::string record = {'\x1C', '\x02', '\x19', static_cast<char>(declared >> 8), static_cast<char>(declared)};
    return record + keyword;
}

struct IptcCase {
    const char* name;
    std::string (*app13)();
    const char* warning;  // empty: the IPTC is kept
};

class JpegIptc : public CliTest, public ::testing::WithParamInterface<IptcCase> {};

// A JPEG's IPTC goes into a JPEG as it was when its resources and records can
// be read; when not, it is left out with one warning, and the rest is kept.
TEST_P(JpegIptc, KeptOrLeftOutWithAWarning) {
    const IptcCase& c = GetParam();
    Ffmpeg(dir_, "-f lavfi -i testsrc2=s=64x48 -frames 1 -q:v 3 plain.jpg");
    WriteFile(Path("in.jpg"), JpegWith(ReadFile(Path("plain.jpg")), GoodExif(), c.app13()));
    const RunResult run = Run({"in.jpg", "-o", "out.jpg", "-s", "2x"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::string warning = *c.warning ? std::string("amplexa: warning: in.jpg: ") + c.warning + "\n" : "";
    EXPECT_EQ(run.errors, warning);
    const bool iptcKept = !*c.warning || std::strstr(c.warning, "IPTC") == nullptr;
    EXPECT_EQ(Tags(dir_, "out.jpg", {"IPTC:Keywords", "IFD0:Orientation"}),
              (std::vector<std::string>{iptcKept ? "harbour" : "-", "1"}));
    // Nothing of an unreadable block is copied.
    const std::string out = ReadFile(Path("out.jpg"));
    EXPECT_EQ(out.find("8BIM") != std::string::npos, iptcKept);
    EXPECT_EQ(out.find("xmp/extension"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegIptc,
    ::testing::Values(
        IptcCase{"Readable", [] { return App13(0x0404, 12, IptcKeyword("harbour", 7)); }, ""},
        IptcCase{"ResourceLengthPastTheEnd", [] { return App13(0x0404, 0x7FFFFFF0, IptcKeyword("harbour", 7)); },
                 "the IPTC data (APP13) cannot be read (the Photoshop resource 0x0404 declares 2147483632 bytes, "
                 "past the 12 left); it is left out"},
        IptcCase{"OtherResourcePastTheEnd",
                 [] { return App13(0x03ED, 0x7FFFFFF0, std::string(16, '\1')) + App13(0x0404, 12, IptcKeyword("harbour", 7)); },
                 // The two markers' resources are read as one block: 16 bytes and the 24 of the second.
                 "the IPTC data (APP13) cannot be read (the Photoshop resource 0x03ED declares 2147483632 bytes, "
                 "past the 40 left); it is left out"},
        IptcCase{"RecordPastTheEnd", [] { return App13(0x0404, 12, IptcKeyword("harbour", 0x7FF0)); },
                 "the IPTC data (APP13) cannot be read (an IPTC record declares 32752 bytes, past the 7 left); it is "
                 "left out"},
        IptcCase{"NoRecord", [] { return App13(0x0404, 8, "harbour!"); },
                 "the IPTC data (APP13) cannot be read (no IPTC record begins at byte 0); it is left out"},
        // Beside readable IPTC, XMP continued in markers of its own.
        IptcCase{"ExtendedXmp",
                 [] {
                     return App13(0x0404, 12, IptcKeyword("harbour", 7)) +
                            JpegMarker(0xE1, std::string("http://ns.adobe.com/xmp/extension/", 35) +
                                                 std::string(32, 'A') + std::string(8, '\0') + "<x:xmpmeta/>");
                 },
                 "the extended XMP (in 1 APP1 marker) is left out; the main XMP is kept"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli_test
