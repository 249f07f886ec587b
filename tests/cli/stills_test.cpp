// Stills through the real binary: the precision 16-bit pictures keep, the
// pages of a TIFF, and what of a picture's metadata (XMP, IPTC, PNG text,
// resolution, gAMA and cHRM) arrives in each output, read back by exiftool.
// The fixtures are made here with libpng, libtiff, ffmpeg and exiftool.
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "cli_support.h"

namespace cli_test {
namespace {

// How the samples lie in the file.
enum class TiffLayout { Strips, SeparatePlanes, Tiles };

// Pages of 8 or 16 bits, grey or RGB, deflated (16-bit ones with the
// horizontal predictor), in strips of 4 rows, in strips of one plane each,
// or in 16x16 tiles that overhang the picture, so the reader decodes as it
// must. Two or four channels: the last is alpha of the kind given.
void WriteTiffFile(const std::string& path, const std::vector<Image>& pages,
                   std::uint16_t alphaKind = EXTRASAMPLE_UNASSALPHA, TiffLayout layout = TiffLayout::Strips) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr) << path;
    // Each page is a TIFF directory of its own and starts without tags, so every tag is set again
    // for every page, and before any of its samples are written.
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Image& page = pages[p];
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(page.depth));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(page.channels));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        const bool separate = layout == TiffLayout::SeparatePlanes;
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        // Declares the last channel as one extra sample and says whether the colour is already
        // multiplied by it. The field takes a count and a pointer, hence the address.
        if (page.channels == 2 || page.channels == 4) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &alphaKind);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // The predictor tag belongs to the deflate codec, so libtiff accepts it only once the
        // compression has been set.
        if (page.depth == 16) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // Page numbers count from 0 here, while the tool's --page counts from 1. A single picture
        // gets no page tags.
        if (pages.size() > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(pages.size()));
        }
        const int bytes = page.depth / 8;
        // The position counts samples, not bytes. 16-bit samples are copied in the machine's own
        // byte order, which is how libtiff takes them from memory, and memcpy does without an
        // aligned address.
        auto put = [&](std::vector<unsigned char>& out, std::size_t at, std::uint16_t v) {
            if (bytes == 2)
                std::memcpy(&out[at * 2], &v, 2);
            else
                out[at] = static_cast<unsigned char>(v);
        };
        if (layout == TiffLayout::Tiles) {
            // TIFF requires tile sides to be multiples of 16.
            constexpr int kTile = 16;
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(kTile));
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(kTile));
            // Tiles are stored at full size even where the picture ends inside one, so the buffer
            // never shrinks at the right or bottom edge.
            std::vector<unsigned char> tile(static_cast<std::size_t>(kTile) * kTile * page.channels * bytes);
            for (int top = 0; top < page.height; top += kTile)
                for (int left = 0; left < page.width; left += kTile) {
                    // Without this, the part of a tile beyond the picture would keep samples of
                    // the tile before it.
                    std::fill(tile.begin(), tile.end(), 0);
                    // The loops stop at the picture's edge, but the position in the buffer is
                    // still worked out with the full tile width, so the rows stay aligned.
                    for (int y = top; y < std::min(page.height, top + kTile); ++y)
                        for (int x = left; x < std::min(page.width, left + kTile); ++x)
                            for (int c = 0; c < page.channels; ++c)
                                put(tile, (static_cast<std::size_t>(y - top) * kTile + (x - left)) * page.channels + c,
                                    page.at(x, y, c));
                    // Turns the pixel position of the tile's corner into its index. The last
                    // argument is the plane, 0 because tiled pages keep their channels
                    // interleaved.
                    const ttile_t index = TIFFComputeTile(tiff, static_cast<std::uint32_t>(left),
                                                          static_cast<std::uint32_t>(top), 0, 0);
                    // The call returns the number of bytes written, or -1 on failure.
                    ASSERT_GT(TIFFWriteEncodedTile(tiff, index, tile.data(), static_cast<tmsize_t>(tile.size())), 0);
                }
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4u);
            // Separate planes mean one pass over the picture for each channel with one sample per
            // pixel. Otherwise a single pass writes all the channels of a pixel together.
            const int planes = separate ? page.channels : 1, perPixel = separate ? 1 : page.channels;
            std::vector<unsigned char> row(static_cast<std::size_t>(page.width) * perPixel * bytes);
            for (int plane = 0; plane < planes; ++plane)
                for (int y = 0; y < page.height; ++y) {
                    // Every sample of the row is overwritten, so the buffer needs no clearing
                    // between rows. With separate planes c is always 0 and the plane picks the
                    // channel.
                    for (int x = 0; x < page.width; ++x)
                        for (int c = 0; c < perPixel; ++c)
                            put(row, static_cast<std::size_t>(x) * perPixel + c, page.at(x, y, separate ? plane : c));
                    // Compressed strips can only be written from their first row on. That is why
                    // the plane is the outer loop and y rises within it.
                    ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y),
                                                static_cast<tsample_t>(plane)),
                              1);
                }
        }
        // Ends this page and leaves the handle with an empty directory for the next one.
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    TIFFClose(tiff);
}

// --- precision ---------------------------------------------------------------

constexpr int kRampWidth = 640;
// Neighbouring values must differ by more than one filter step, or rounding could merge two of
// them into one level.
constexpr int kRampStep = 17;  // a little more than one of the filter's 4096 steps (65535 / 4096 = 16)
// The ramp ends at 20000 + 17 * 639 = 30863, far from both black and white, so clipping can't hide
// an overshoot at its ends.
constexpr int kRampStart = 20000;

// A grey ramp of 640 distinct 16-bit values, one step of the filter apart
// and a little more, so 12 bits keep them all apart and 11 would not.
Image Ramp(int channels) {
    // The value depends on x alone, so every row and every channel is the same. The test relies on
    // this when it compares channels and checks all the rows. Doubled, the 16 rows reach the
    // filter's smallest height of 32.
    Image ramp = MakeImage(kRampWidth, 16, channels, 16);
    for (int y = 0; y < ramp.height; ++y)
        for (int x = 0; x < ramp.width; ++x)
            for (int c = 0; c < channels; ++c) ramp.at(x, y, c) = static_cast<std::uint16_t>(kRampStart + kRampStep * x);
    return ramp;
}

// The layout matters only for the TIFF inputs, as PNG cases ignore it.
struct PrecisionCase {
    const char* name;
    const char* input;
    int channels;
    TiffLayout layout = TiffLayout::Strips;
};

class SixteenBitRamp : public CliTest, public ::testing::WithParamInterface<PrecisionCase> {};

// Into a 16-bit PNG with at least the 640 levels it came with, and one
// warning that says how many bits the filter keeps.
TEST_P(SixteenBitRamp, KeepsTwelveBitsIntoASixteenBitPng) {
    const PrecisionCase& c = GetParam();
    const std::string input = c.input;
    // The extension of the input's name decides which writer makes the fixture.
    if (input.find(".tif") != std::string::npos)
        WriteTiffFile(Path(input), {Ramp(c.channels)}, EXTRASAMPLE_UNASSALPHA, c.layout);
    else
        WritePngFile(Path(input), Ramp(c.channels));
    const RunResult run = Run({input, "-s", "2x", "-o", "out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // The whole error output is compared, so a repeated or an additional warning fails the test
    // too. The 4097 levels are 0 to 4096 with both ends counted.
    EXPECT_EQ(run.errors, "amplexa: warning: " + input +
                              ": 16-bit samples keep about 12 bits through the filter (4097 levels from black to "
                              "white); they are written at 16 bits\n");
    Image out;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &out));
    ASSERT_EQ(out.depth, 16);
    ASSERT_EQ(out.channels, c.channels);
    ASSERT_EQ(out.width, 2 * kRampWidth);
    // A set counts the distinct values and keeps them sorted, so its first and last elements are
    // the darkest and the brightest level of the row.
    std::set<int> levels;
    for (int x = 0; x < out.width; ++x) {
        const int v = out.at(x, 16, 0);
        levels.insert(v);
        // The channels went in equal and may drift apart by 32, about two filter steps of 16.
        for (int ch = 1; ch < c.channels; ++ch) ASSERT_NEAR(out.at(x, 16, ch), v, 32) << x;
    }
    // The ramp spans 10863 values. At 11 bits, with steps of 32, only about 340 levels would be
    // left, well short of 640.
    EXPECT_GE(levels.size(), static_cast<std::size_t>(kRampWidth));
    // Rising all along, every row (a tile or strip put in the wrong place
    // would break it).
    for (int y = 0; y < out.height; ++y)
        for (int x = 8; x < out.width - 8; ++x) ASSERT_GE(out.at(x, y, 0) + 2, out.at(x - 1, y, 0)) << x << ", " << y;
    // The ramp's ends, within the filter's rounding and its edge overshoot.
    EXPECT_NEAR(*levels.begin(), kRampStart, 64);
    // The brightest level belongs to the last column, 20000 + 17 * 639 = 30863.
    EXPECT_NEAR(*levels.rbegin(), kRampStart + kRampStep * (kRampWidth - 1), 64);
}

// Planes are separated only for RGB, since a grey picture has just one. Strips and tiles are tried
// with both channel counts.
INSTANTIATE_TEST_SUITE_P(Inputs, SixteenBitRamp,
                         ::testing::Values(PrecisionCase{"GreyPng", "ramp.png", 1},
                                           PrecisionCase{"RgbPng", "ramp.png", 3},
                                           PrecisionCase{"GreyTiff", "ramp.tif", 1},
                                           PrecisionCase{"RgbTiff", "ramp.tif", 3},
                                           PrecisionCase{"RgbTiffSeparatePlanes", "ramp.tif", 3,
                                                         TiffLayout::SeparatePlanes},
                                           PrecisionCase{"GreyTiffTiles", "ramp.tif", 1, TiffLayout::Tiles},
                                           PrecisionCase{"RgbTiffTiles", "ramp.tif", 3, TiffLayout::Tiles}),
                         [](const auto& info) { return std::string(info.param.name); });

// With an 8-bit output the warning about 12 bits would mislead, so this one has to take its place
// and not be added to it.
TEST_F(CliTest, SixteenBitsIntoJpegAreSaidToBeWrittenAtEight) {
    WritePngFile(Path("ramp.png"), Ramp(3));
    const RunResult run = Run({"ramp.png", "-s", "2x", "-o", "out.jpg"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors,
              "amplexa: warning: ramp.png: 16-bit samples are written at 8 bits, as the output holds no more\n");
}

// --- alpha -------------------------------------------------------------------

struct TiffAlphaCase {
    // Each kind is tried at both depths, because the division by the alpha rounds much more
    // coarsely at 8 bits than at 16.
    const char* name;
    int depth;
    std::uint16_t kind;  // associated: the colour is stored multiplied by the alpha
};

class TiffAlpha : public CliTest, public ::testing::WithParamInterface<TiffAlphaCase> {};

// Orange at a third of full alpha: the colour comes out orange, not
// darkened by the alpha (as libtiff's RGBA reader, which associates it, had it).
TEST_P(TiffAlpha, ColourComesOutStraight) {
    const TiffAlphaCase& c = GetParam();
    // At 8 bits this gives 255 and 85, at 16 bits 65535 and 21845.
    const int top = (1 << c.depth) - 1, alpha = top / 3;
    const int orange[3] = {top, top / 2, 0};
    Image picture = MakeImage(40, 32, 4, c.depth);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // Associated colour is multiplied by the alpha and rounded to the nearest: green at 8
            // bits is (127 * 85 + 127) / 255 = 42. The largest product, 65535 * 21845, is about
            // 1.43 billion and still fits an int.
            for (int ch = 0; ch < 3; ++ch)
                picture.at(x, y, ch) = static_cast<std::uint16_t>(
                    c.kind == EXTRASAMPLE_ASSOCALPHA ? (orange[ch] * alpha + top / 2) / top : orange[ch]);
            picture.at(x, y, 3) = static_cast<std::uint16_t>(alpha);
        }
    WriteTiffFile(Path("in.tif"), {picture}, c.kind);
    const RunResult run = Run({"in.tif", "-s", "2x", "-o", "out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Image out;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &out));
    ASSERT_EQ(out.channels, 4);
    ASSERT_EQ(out.depth, c.depth);
    // Dividing by a third triples the rounding error of the stored colour: green stored as 42
    // comes back as 42 * 3 = 126 instead of 127. The tolerance is about 4 levels at 8 bits and
    // 1024 at 16.
    const double tolerance = top / 64.0;  // the division back at a third of full alpha
    // The picture is one flat colour, and (40, 32) is the middle of the 80x64 output, away from
    // any effect at the edges.
    EXPECT_NEAR(out.at(40, 32, 3), alpha, tolerance);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out.at(40, 32, ch), orange[ch], tolerance) << ch;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffAlpha,
                         ::testing::Values(TiffAlphaCase{"Unassociated8", 8, EXTRASAMPLE_UNASSALPHA},
                                           TiffAlphaCase{"Associated8", 8, EXTRASAMPLE_ASSOCALPHA},
                                           TiffAlphaCase{"Unassociated16", 16, EXTRASAMPLE_UNASSALPHA},
                                           TiffAlphaCase{"Associated16", 16, EXTRASAMPLE_ASSOCALPHA}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- pages ---------------------------------------------------------------------

// Three pages of different sizes and greys.
std::vector<Image> ThreePages() {
    // The pages are 40x32, 48x36 and 56x40 with greys of 50, 120 and 190, so both the size and the
    // brightness of an output tell which page it came from.
    std::vector<Image> pages;
    for (int p = 0; p < 3; ++p) {
        Image page = MakeImage(40 + 8 * p, 32 + 4 * p, 1, 8);
        std::fill(page.samples.begin(), page.samples.end(), static_cast<std::uint16_t>(50 + 70 * p));
        pages.push_back(page);
    }
    return pages;
}

// The page here counts from 0 and the option from 1, so "--page 2" goes with page 1.
struct PageCase {
    const char* name;
    std::vector<std::string> options;
    int page;            // the page that comes out, from 0; -1: none
    const char* said;    // all that is said
};

class TiffPages : public CliTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(TiffPages, GiveThePageAskedFor) {
    const PageCase& c = GetParam();
    const std::vector<Image> pages = ThreePages();
    WriteTiffFile(Path("in.tif"), pages);
    std::vector<std::string> args = {"in.tif", "-s", "2x", "-o", "out.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = Run(args);
    // Checked ahead of the split below, so the text has to match exactly for pages that are
    // refused as well as for those that are read.
    EXPECT_EQ(run.errors, c.said);
    if (c.page < 0) {
        EXPECT_EQ(run.exitCode, 1);
        // A page that doesn't exist must not leave an output file behind.
        EXPECT_FALSE(FileExists(Path("out.png")));
        return;
    }
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Image out;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &out));
    const Image& page = pages[static_cast<std::size_t>(c.page)];
    EXPECT_EQ(out.width, 2 * page.width);
    EXPECT_EQ(out.height, 2 * page.height);
    // Each page is a single grey, so one pixel from the middle is enough, with one level allowed
    // for rounding.
    EXPECT_NEAR(out.at(out.width / 2, out.height / 2, 0), page.samples[0], 1);
}

// The warning appears only when no page was chosen. Once --page is given, even for one of several
// pages, nothing is said.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffPages,
    ::testing::Values(PageCase{"FirstWithAWarning", {}, 0,
                               "amplexa: warning: in.tif: has 3 pages; only the first is read (--page N reads page "
                               "N)\n"},
                      PageCase{"SecondAsked", {"--page", "2"}, 1, ""},
                      PageCase{"LastAsked", {"--page", "3"}, 2, ""},
                      PageCase{"BeyondTheLast", {"--page", "4"}, -1,
                               "amplexa: error: in.tif: has 3 pages; there is no page 4\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Asking for a page of a PNG is an error even though the picture itself could be read. The message
// names the option, not the file.
TEST_F(CliTest, PageOfAPictureWithoutPagesIsRefused) {
    WritePngFile(Path("in.png"), MakeImage(40, 32, 1, 8));
    const RunResult run = Run({"in.png", "--page", "2", "-o", "out.png"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, "amplexa: error: --page: only a TIFF input has pages\n");
}

// --- metadata ------------------------------------------------------------------

const char kXmp[] =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
    "xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
    "exif:PixelXDimension='40' exif:PixelYDimension='32'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>A "
    "title</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// A 40x32 PNG with XMP (iTXt), three text chunks (tEXt, zTXt, iTXt), a
// resolution of 300 dpi (11811 per metre), gAMA and cHRM.
void WritePngWithMetadata(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point with a non-zero value, which then fails
    // the assertion. It has to come before the first call that writes.
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, file);
    png_set_IHDR(png, info, 40, 32, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_text texts[4] = {};
    // These are arrays and not string literals because png_text holds pointers to non-const char.
    char xmpKey[] = "XML:com.adobe.xmp", commentKey[] = "Comment", descriptionKey[] = "Description",
         titleKey[] = "Title", english[] = "en", translated[] = "Titel";
    std::string xmp = kXmp, comment = "a comment", description = "compressed words", title = "an international title";
    // The fields are compression, key, text, text length, iTXt length, language and translated
    // key. An iTXt entry gives its length in the second length field and leaves the first at 0,
    // while tEXt and zTXt entries do the opposite.
    texts[0] = {PNG_ITXT_COMPRESSION_NONE, xmpKey, &xmp[0], 0, xmp.size(), nullptr, nullptr};
    texts[1] = {PNG_TEXT_COMPRESSION_NONE, commentKey, &comment[0], comment.size(), 0, nullptr, nullptr};
    texts[2] = {PNG_TEXT_COMPRESSION_zTXt, descriptionKey, &description[0], description.size(), 0, nullptr, nullptr};
    texts[3] = {PNG_ITXT_COMPRESSION_NONE, titleKey, &title[0], 0, title.size(), english, translated};
    png_set_text(png, info, texts, 4);
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
    // Fixed-point values are scaled by 100000, so this is 0.45455, or 1/2.2. That is why the
    // metadata tests expect exiftool to report a gamma of 2.2.
    png_set_gAMA_fixed(png, info, 45455);
    // White, red, green and blue as x and y pairs, scaled the same way. The tests look at the
    // first value, 0.3127 for white x, and the last, 0.06 for blue y.
    png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    // Writes the chunks set so far, ahead of the image data, so all the png_set calls have to come
    // before it.
    png_write_info(png, info);
    std::vector<png_byte> row(40 * 3);
    for (int y = 0; y < 32; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<png_byte>((i * 5 + y * 9) % 256);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// The same from ffmpeg and exiftool for JPEG (XMP, IPTC, JFIF density), TIFF
// (XMP, IPTC, X/YResolution) and WebP (XMP).
void MakeInput(const std::string& dir, const std::string& name) {
    if (name == "in.png") return WritePngWithMetadata(dir + "/in.png");
    // The TIFF is asked for as plain RGB and the WebP needs its encoder named. For a JPEG ffmpeg's
    // defaults will do.
    const std::string pixels = name == "in.tif" ? " -pix_fmt rgb24" : name == "in.webp" ? " -c:v libwebp" : "";
    const ShellResult made =
        RunShell(dir, "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=40x32 -frames 1" + pixels + " " + name);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The width is tagged as the input's 40, so an output that reports 80 shows that the tag was
    // updated and not just copied.
    std::string tags = "-XMP-dc:Title='A title' -XMP-exif:ExifImageWidth=40";
    // Only JPEG and TIFF get IPTC and a resolution. The WebP input carries nothing but XMP, which
    // is why its cases expect no warning.
    if (name == "in.jpg") tags += " -IPTC:Keywords=harbour -JFIF:ResolutionUnit=inches -JFIF:XResolution=300 -JFIF:YResolution=300";
    if (name == "in.tif") tags += " -IPTC:Keywords=harbour -IFD0:ResolutionUnit=inches -IFD0:XResolution=300 -IFD0:YResolution=300";
    // Without -overwrite_original exiftool would leave a backup copy next to the file.
    const ShellResult tagged = RunShell(dir, "exiftool -q -overwrite_original " + tags + " " + name);
    ASSERT_EQ(tagged.exitCode, 0) << tagged.output;
}

// The flags say what must be found in the output, not what the input held. Anything the input had
// and the output can't hold has to be named in the warning instead.
struct Arrival {
    const char* name;
    const char* input;
    const char* output;
    bool xmp, iptc, text, resolution, colour;  // colour: gAMA and cHRM
    const char* said;                          // all that is said
};

class MetadataArrives : public CliTest, public ::testing::WithParamInterface<Arrival> {};

TEST_P(MetadataArrives, WhereTheOutputHoldsIt) {
    const Arrival& c = GetParam();
    MakeInput(dir_, c.input);
    const RunResult run = Run({c.input, "-s", "2x", "-o", c.output});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, c.said);

    const std::string out = c.output;
    const bool png = out.find(".png") != std::string::npos, jpeg = out.find(".jpg") != std::string::npos;
    // The values come back in the order of the names asked for, with "-" for a tag that isn't
    // there. The indices below depend on this order, so a new tag is best added at the end.
    const std::vector<std::string> got =
        Tags(dir_, c.output,
             {"XMP-dc:Title", "XMP-exif:ExifImageWidth", "IPTC:Keywords", "PNG:Comment", "PNG:Description",
              "PNG:Title-en", "PNG-pHYs:PixelsPerUnitX", "PNG-pHYs:PixelUnits", "JFIF:XResolution",
              "JFIF:ResolutionUnit", "PNG:Gamma", "PNG:WhitePointX", "PNG:BlueY"});
    auto expect = [&](bool arrives, const char* value) { return arrives ? std::string(value) : std::string("-"); };
    EXPECT_EQ(got[0], expect(c.xmp, "A title"));
    // The XMP's pixel dimensions are the output's.
    EXPECT_EQ(got[1], expect(c.xmp, "80"));
    EXPECT_EQ(got[2], expect(c.iptc, "harbour"));
    EXPECT_EQ(got[3], expect(c.text, "a comment"));
    EXPECT_EQ(got[4], expect(c.text, "compressed words"));
    EXPECT_EQ(got[5], expect(c.text, "an international title"));
    // The resolution flag is also set for JPEG outputs, which have no pHYs chunk, so it counts
    // here only for a PNG. 300 dpi is 300 / 0.0254 = 11811 per metre, and unit 1 is the metre.
    EXPECT_EQ(got[6], expect(c.resolution && png, "11811"));
    EXPECT_EQ(got[7], expect(c.resolution && png, "1"));
    // A JPEG without a resolution has JFIF's 1:1 and no unit.
    EXPECT_EQ(got[8], jpeg ? c.resolution ? "300" : "1" : "-");
    // In JFIF unit 1 means inches and 0 means no unit, which makes the numbers a mere aspect
    // ratio.
    EXPECT_EQ(got[9], jpeg ? c.resolution ? "1" : "0" : "-");
    EXPECT_EQ(got[10], expect(c.colour, "2.2"));
    EXPECT_EQ(got[11], expect(c.colour, "0.3127"));
    EXPECT_EQ(got[12], expect(c.colour, "0.06"));
}

// PNG holds a resolution but no IPTC, JPEG holds both, and WebP holds neither. XMP fits in all
// three, so it is expected in every row.
INSTANTIATE_TEST_SUITE_P(
    Stills, MetadataArrives,
    ::testing::Values(
        Arrival{"PngToPng", "in.png", "out.png", true, false, true, true, true, ""},
        Arrival{"PngToJpeg", "in.png", "out.jpg", true, false, false, true, false,
                "amplexa: warning: in.png: a JPEG holds no gAMA/cHRM or text chunks; they are left out\n"},
        Arrival{"PngToWebp", "in.png", "out.webp", true, false, false, false, false,
                "amplexa: warning: in.png: a WebP holds no gAMA/cHRM, text chunks or resolution; they are left out\n"},
        Arrival{"JpegToJpeg", "in.jpg", "out.jpg", true, true, false, true, false, ""},
        Arrival{"JpegToPng", "in.jpg", "out.png", true, false, false, true, false,
                "amplexa: warning: in.jpg: a PNG holds no IPTC; it is left out\n"},
        Arrival{"JpegToWebp", "in.jpg", "out.webp", true, false, false, false, false,
                "amplexa: warning: in.jpg: a WebP holds no IPTC or resolution; they are left out\n"},
        Arrival{"TiffToJpeg", "in.tif", "out.jpg", true, true, false, true, false, ""},
        Arrival{"TiffToPng", "in.tif", "out.png", true, false, false, true, false,
                "amplexa: warning: in.tif: a PNG holds no IPTC; it is left out\n"},
        Arrival{"WebpToJpeg", "in.webp", "out.jpg", true, false, false, false, false, ""},
        Arrival{"WebpToPng", "in.webp", "out.png", true, false, false, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A video output names everything it leaves out, in one line.
TEST_F(CliTest, MetadataIntoVideoIsNamedOnce) {
    // The input has no IPTC, so the warning must not mention it: only what is really lost is
    // listed.
    WritePngWithMetadata(Path("in.png"));
    const RunResult run = Run({"in.png", "-s", "2x", "-o", "out.mkv"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "amplexa: warning: in.png: a video or an animation keeps no XMP, text chunks, resolution or gAMA/cHRM; they "
                          "are left out\n");
}

// A PNG's eXIf chunk is a camera's EXIF as a JPEG's is: its orientation (6:
// turned a quarter clockwise for display) is applied, and the block comes
// out with orientation 1 and the output's size.
TEST_F(CliTest, PngExifIsAppliedAndKept) {
    // The halves differ in brightness, so the direction of the turn shows in the output and not
    // only its swapped sides.
    Image picture = MakeImage(40, 32, 1, 8);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 40; ++x) picture.at(x, y, 0) = x < 20 ? 0 : 255;
    WritePngFile(Path("in.png"), picture);
    // With -n exiftool takes the orientation as the bare number 6 and not as a description in
    // words.
    const ShellResult tagged = RunShell(dir_, "exiftool -q -overwrite_original -n -Orientation=6 -Make=Tester "
                                              "-ExifImageWidth=40 -ExifImageHeight=32 in.png");
    ASSERT_EQ(tagged.exitCode, 0) << tagged.output;
    const RunResult run = Run({"in.png", "-s", "2x", "-o", "out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    Image out;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &out));
    // 40x32 doubled is 80x64, and the quarter turn swaps that to 64x80.
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 80);
    // The left, black half is now on top.
    EXPECT_LT(out.at(32, 10, 0), 10);
    // The border between the halves falls at row 40, so rows 10 and 70 are well clear of the blur
    // around it.
    EXPECT_GT(out.at(32, 70, 0), 245);
    // The stored dimensions have to follow both the scaling and the turn. The extra parentheses
    // keep the macro from splitting its arguments at the commas in the braces.
    EXPECT_EQ(Tags(dir_, "out.png", {"IFD0:Orientation", "IFD0:Make", "ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight"}),
              (std::vector<std::string>{"1", "Tester", "64", "80"}));
}

// --strip keeps the colour profile (and PNG's gAMA and cHRM, which describe
// the colours as it does) and nothing else: no GPS position, camera, XMP,
// IPTC, text or resolution.
TEST_F(CliTest, StripLeavesOnlyTheColourDescription) {
    MakeInput(dir_, "in.jpg");
    // The profile is kept as a file so that it can be embedded by exiftool and later compared byte
    // for byte with what comes out.
    WriteFile(Path("profile.icc"), MakeProfile("RGB ", 2000));
    // exiftool reads the profile's bytes from the file after "<=". The quotes stop the shell from
    // taking "<" as a redirection.
    const ShellResult tagged =
        RunShell(dir_, "exiftool -q -overwrite_original -GPSLatitude=48.85 -GPSLatitudeRef=N -Make=Tester "
                       "'-ICC_Profile<=profile.icc' in.jpg");
    ASSERT_EQ(tagged.exitCode, 0) << tagged.output;
    // Proves that the tags are really in the input. Otherwise their absence from the outputs would
    // show nothing about --strip.
    ASSERT_EQ(Tags(dir_, "in.jpg", {"GPSLatitude", "Make", "XMP-dc:Title", "IPTC:Keywords", "JFIF:XResolution"}),
              (std::vector<std::string>{"48.85", "Tester", "A title", "harbour", "300"}));
    for (const char* output : {"out.jpg", "out.png", "out.webp"}) {
        const RunResult run = Run({"in.jpg", "-s", "2x", "--strip", "-o", output});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        // What --strip removes was meant to go, so there must be no warning about it, not even for
        // formats that couldn't have held it.
        EXPECT_EQ(run.errors, "") << output;
        // A JPEG's JFIF header always has a unit field, so it reads 0 there, while the other two
        // formats have no such tag and give "-".
        EXPECT_EQ(Tags(dir_, output,
                       {"GPSLatitude", "Make", "XMP-dc:Title", "IPTC:Keywords", "PNG-pHYs:PixelsPerUnitX",
                        "JFIF:ResolutionUnit"}),
                  (std::vector<std::string>{"-", "-", "-", "-", "-", std::string(output) == "out.jpg" ? "0" : "-"}))
            << output;
        // Extracts the embedded profile as raw bytes. The same got.icc is overwritten for each
        // output, so each comparison sees the profile of its own round.
        RunShell(dir_, std::string("exiftool -b -ICC_Profile ") + output + " > got.icc");
        EXPECT_TRUE(ReadFile(Path("got.icc")) == ReadFile(Path("profile.icc"))) << output;
    }
    WritePngWithMetadata(Path("in.png"));
    // The loop above has already written out.png, so this run needs -y to replace it.
    const RunResult run = Run({"in.png", "-s", "2x", "--strip", "-y", "-o", "out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    // The PNG's own colour chunks stay, while the pHYs chunk goes with the text and the XMP.
    EXPECT_EQ(Tags(dir_, "out.png", {"XMP-dc:Title", "PNG:Comment", "PNG-pHYs:PixelsPerUnitX", "PNG:Gamma", "PNG:BlueY"}),
              (std::vector<std::string>{"-", "-", "-", "2.2", "0.06"}));
}

}  // namespace
}  // namespace cli_test
