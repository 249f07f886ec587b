// The plug-in as the editor sees it, through the stand-in host: the table and
// its items read by offset, item values written into the records, images
// filtered through the video procedure. Under Windows the module file is
// loaded; natively the same table is taken from the process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "exedit2/rgba_conversion.h"
#include "exedit2_host/exedit2_host.h"
#include "frame/frame_procedure.h"
#include "image/premultiplied_alpha.h"
#include "platform/process_usage.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include "exedit2/plugin_table.h"
#endif

namespace {

using standin_exedit2::CallOptions;
using standin_exedit2::FilterResult;
using standin_exedit2::Image;
using standin_exedit2::Item;
using standin_exedit2::PluginHost;
using standin_exedit2::Rgba;

// The thread count travels as text in an environment variable of this process, so it holds for the
// calls that follow until it is set again.
void SetThreads(int count) {
    const std::string text = std::to_string(count);
#ifdef _WIN32
    _putenv_s("AMPLEXA_THREADS", text.c_str());
#else
    // The 1 replaces a value that is already set; with 0 a second SetThreads would change nothing.
    setenv("AMPLEXA_THREADS", text.c_str(), 1);
#endif
}

// Gives each test a host with the items at their defaults. The values are put back before and
// after a test, because they sit in the plug-in's records and could otherwise carry over from one
// test to the next.
class Plugin : public ::testing::Test {
protected:
    void SetUp() override {
        // Filled in when no host can be made, and shown by the assertion below.
        std::string error;
#ifdef _WIN32
        host_ = PluginHost::Load(AMPLEXA_AUF2_PATH, &error);
#else
        host_ = PluginHost::FromTable(exedit2::PluginTable(), &error);
#endif
        // A fatal failure in SetUp keeps the test body from running, so the tests use host_
        // without checking it.
        ASSERT_TRUE(host_) << error;
        host_->RestoreDefaults();
    }
    void TearDown() override {
        // TearDown runs even after SetUp has failed, and then host_ is null.
        if (host_) host_->RestoreDefaults();
        // Undoes what a test did with SetThreads; later tests in the same process start with 4.
        SetThreads(4);
    }
    // Owned by the fixture and released with it, after TearDown.
    std::unique_ptr<PluginHost> host_;
};

// Blocks of colour with noise, opaque: flat areas and edges.
Image TestPicture(int w, int h, std::uint32_t seed) {
    Image image{w, h, std::vector<Rgba>(static_cast<std::size_t>(w) * h)};
    // A fixed seed gives the same picture on each run, so a reported pixel can be looked at again.
    std::mt19937 random(seed);
    Rgba block[16];
    for (Rgba& c : block) c = {std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), 255};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Blocks are 13 wide and 11 high and take one of 16 colours. One block to the right
            // moves the index by 1 and one block down by 5, so neighbours use different entries:
            // (13, 0) has index 1, (0, 11) has index 5.
            Rgba c = block[((y / 11) * 5 + x / 13) % 16];
            // From -4 to 4, and the same amount for all three channels of a pixel.
            const int noise = static_cast<int>(random() % 9) - 4;
            // The sum is formed as an int, so 253 + 4 is 257 and clamps to 255 instead of wrapping
            // round to 1.
            auto add = [&](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(v + noise, 0, 255)); };
            image.at(x, y) = {add(c.r), add(c.g), add(c.b), 255};
        }
    }
    return image;
}

// The reference: the conversion written out, the engine's frame procedure on
// the calling thread, the conversion back.
Image Expected(const Image& in, const FilterSettings& settings) {
    // The same buffers hold the input and the output, so they must have room for the larger of the
    // two in each direction. With the 8 added, the distance between rows is maxW and differs from
    // either width.
    const int maxW = std::max(in.width, settings.width) + 8, maxH = std::max(in.height, settings.height) + 8;
    std::vector<PIXEL_YC> edit(static_cast<std::size_t>(maxW) * maxH), temp(edit.size());
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            const Rgba p = in.at(x, y);
            // Fixed point with 10 fractional bits; 512 is the half that rounds. White gives 16448
            // * 255 + 512 = 4194752, shifted to 4096. The factors of cb and of cr each add up to
            // 0, so greys get 0 there. Alpha is not looked at, which limits this reference to
            // opaque pictures.
            edit[static_cast<std::size_t>(y) * maxW + x] = {
                static_cast<short>((4918 * p.r + 9655 * p.g + 1875 * p.b + 512) >> 10),
                static_cast<short>((-2775 * p.r - 5449 * p.g + 8224 * p.b + 512) >> 10),
                static_cast<short>((8224 * p.r - 6887 * p.g - 1337 * p.b + 512) >> 10)};
        }
    }
    FILTER_PROC_INFO info = amplexa::FrameRecord(edit.data(), temp.data(), in.width, in.height, maxW, maxH);
    amplexa::CFrameProcedure procedure;
    // An empty image comes back on failure, and FirstDifference then reports it as a wrong size.
    if (!procedure.Process(nullptr, info, settings)) return {};
    Image out{settings.width, settings.height, std::vector<Rgba>(static_cast<std::size_t>(settings.width) * settings.height)};
    auto clamp = [](std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); };
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Read through the record and not through edit, so the result is found even if the
            // procedure has exchanged the two buffers.
            const PIXEL_YC& p = info.ycp_edit[static_cast<std::size_t>(y) * maxW + x];
            // Widened to 64 bits because the sums below can pass the range of 32 for values far
            // outside the nominal range. At white, 65280 * 4096 shifted by 20 is exactly 255.
            const std::int64_t Y = p.y, cb = p.cb, cr = p.cr;
            out.at(x, y) = {clamp((65280 * Y + 91523 * cr + 524288) >> 20),
                            clamp((65280 * Y - 22465 * cb - 46619 * cr + 524288) >> 20),
                            clamp((65280 * Y + 115676 * cb + 524288) >> 20), 255};
        }
    }
    return out;
}

// An empty string means equal. The text goes into EXPECT_EQ against "", so a failure prints the
// first differing pixel in row order instead of two whole images.
std::string FirstDifference(const Image& expected, const Image& actual) {
    // Must come first: the loops below index both images with the expected size.
    if (expected.width != actual.width || expected.height != actual.height) {
        return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
               std::to_string(expected.width) + "x" + std::to_string(expected.height);
    }
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const Rgba e = expected.at(x, y), a = actual.at(x, y);
            if (!(e == a)) {
                return "at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(a.r) + " " +
                       std::to_string(a.g) + " " + std::to_string(a.b) + " " + std::to_string(a.a) + ", expected " +
                       std::to_string(e.r) + " " + std::to_string(e.g) + " " + std::to_string(e.b) + " " +
                       std::to_string(e.a);
            }
        }
    }
    return "";
}

// Which fields count depends on the type: a track uses value, min and max, a select uses value as
// the selected entry along with entries, and a check uses just the type and name.
struct ExpectedItem {
    const wchar_t* type;
    const wchar_t* name;
    double value, min, max;
    std::vector<std::pair<std::wstring, int>> entries;
};

TEST_F(Plugin, TableAndItemsAreTheEditorsView) {
    EXPECT_EQ(host_->flag(), 1);
    EXPECT_EQ(host_->name(), L"Amplexa");
    EXPECT_NE(host_->information().find(L"1.0"), std::wstring::npos);
    EXPECT_TRUE(host_->hasVideoProcedure());
    EXPECT_FALSE(host_->hasAudioProcedure());
    const std::vector<std::pair<std::wstring, int>> flat = {
        {L"Linner", 0}, {L"B-Spline", 1}, {L"Lanczos2", 2}, {L"Lanczos3", 3}};
    const std::vector<std::pair<std::wstring, int>> edge = {{L"Linner", 0},   {L"Lanczos2", 2}, {L"Lanczos3", 3},
                                                            {L"Lanczos4", 4}, {L"Lanczos5", 5}, {L"Lanczos6", 6}};
    const ExpectedItem expected[] = {
        {L"select", L"サイズ", 0, 0, 0,
         {{L"シーンに合わせる", 0}, {L"×1.5", 1}, {L"×2", 2}, {L"×3", 3}, {L"×4", 4}, {L"幅と高さ", 5}}},
        {L"track", L"幅", 1920, 32, 16384, {}},
        {L"track", L"高さ", 1080, 32, 16384, {}},
        {L"select", L"平坦部", 0, 0, 0, flat},
        {L"select", L"エッジ", 3, 0, 0, edge},
        {L"track", L"ノイズ低減", 0, 0, 40, {}},
        {L"track", L"シャープネス", 0, 0, 100, {}},
        {L"track", L"ぼけ低減", 2, 0, 3, {}},
        {L"check", L"ジャギー低減", 0, 0, 0, {}},
        {L"track", L"ディテール復元", 0, 0, 100, {}},
    };
    const std::vector<Item>& items = host_->items();
    ASSERT_EQ(items.size(), std::size(expected));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        const ExpectedItem& e = expected[i];
        SCOPED_TRACE("item " + std::to_string(i + 1));
        EXPECT_EQ(item.type, e.type);
        EXPECT_EQ(item.name, e.name);
        if (item.type == L"track") {
            EXPECT_EQ(item.value, e.value);
            EXPECT_EQ(item.min, e.min);
            EXPECT_EQ(item.max, e.max);
            EXPECT_EQ(item.step, 1.0);
        } else if (item.type == L"select") {
            EXPECT_EQ(item.selected, static_cast<int>(e.value));
            EXPECT_EQ(item.entries, e.entries);
        } else {
            EXPECT_FALSE(item.checked);
        }
    }
#ifdef _WIN32
    EXPECT_EQ(host_->optionalExports(), (std::vector<std::string>{"InitializePlugin", "UninitializePlugin"}));
#endif
}

// The kernel and stage numbers are used twice: they are set as items on the host and passed to the
// reference as settings. outW and outH are worked out by hand from size, so the reference does not
// rely on the plug-in's own size rule.
struct PictureCase {
    const char* what;
    int w, h;
    int size;
    int flat, edge;
    int noise, sharpness, deblur;
    bool jaggies;
    int outW, outH;
};

// The first row fits 96 x 54 into the host's default scene: 1920 / 96 and 1080 / 54 are both 20.
// In the x1.5 row 61 x 47 gives 91.5 x 70.5, which rounds up to 92 x 71.
const PictureCase kPictureCases[] = {
    {"defaults, fit the scene", 96, 54, 0, 0, 3, 0, 0, 2, false, 1920, 1080},
    {"x2, stages off", 73, 41, 2, 0, 3, 0, 0, 0, false, 146, 82},
    {"x1.5, B-Spline and Lanczos6, every stage", 61, 47, 1, 1, 6, 12, 40, 3, true, 92, 71},
    {"x3, Lanczos2 and Linner, noise and jaggies", 40, 33, 3, 2, 0, 30, 0, 1, true, 120, 99},
    {"x4, sharpness alone", 33, 35, 4, 3, 4, 0, 75, 0, false, 132, 140},
};

// Sets the items, filters through the host and compares with Expected on the same picture. The
// match has to be exact, without a tolerance, so the conversion, the passing on of the settings
// and the work of the threads may not change a single value.
TEST_F(Plugin, OpaquePicturesAreTheFrameProcedureThroughTheConversion) {
    for (const PictureCase& c : kPictureCases) {
        SCOPED_TRACE(c.what);
        // All the items a case depends on are set again each time, since the values of the
        // previous case are still in the records.
        host_->SetSelect(L"サイズ", c.size);
        host_->SetSelect(L"平坦部", c.flat);
        host_->SetSelect(L"エッジ", c.edge);
        host_->SetTrack(L"ノイズ低減", c.noise);
        host_->SetTrack(L"シャープネス", c.sharpness);
        host_->SetTrack(L"ぼけ低減", c.deblur);
        host_->SetCheck(L"ジャギー低減", c.jaggies);
        // The seed follows the width, so the cases do not share one random sequence.
        const Image picture = TestPicture(c.w, c.h, 17u + c.w);
        const FilterResult result = host_->Filter(picture);
        ASSERT_TRUE(result.returned);
        // The result must be handed over once, not in pieces or repeatedly.
        EXPECT_EQ(result.setCalls, 1);
        FilterSettings settings;
        settings.width = c.outW;
        settings.height = c.outH;
        settings.flatKernel = c.flat;
        settings.edgeKernel = c.edge;
        settings.noiseReduction = c.noise;
        settings.sharpness = c.sharpness;
        settings.deblurring = c.deblur;
        // The tick becomes 1 or 0.
        settings.smoothing = c.jaggies;
        EXPECT_EQ(FirstDifference(Expected(picture, settings), result.image), "");
    }
}

// Filters one picture twice on the same host with other items in between. A plug-in that kept the
// size or the settings of the first call would fail on the second.
TEST_F(Plugin, AChangeOfSettingsReachesTheNextCall) {
    host_->SetSelect(L"サイズ", 2);
    const Image picture = TestPicture(50, 40, 5);
    const FilterResult first = host_->Filter(picture);
    host_->SetSelect(L"サイズ", 5);
    host_->SetTrack(L"幅", 64);
    host_->SetTrack(L"高さ", 48);
    host_->SetTrack(L"シャープネス", 60);
    const FilterResult second = host_->Filter(picture);
    ASSERT_TRUE(first.returned && second.returned);
    EXPECT_EQ(first.image.width, 100);
    EXPECT_EQ(second.image.width, 64);
    EXPECT_EQ(second.image.height, 48);
    FilterSettings settings;
    settings.width = 64;
    settings.height = 48;
    // Edge kernel 3 and deblurring 2 were not touched above; they are the panel's defaults, which
    // SetUp has restored.
    settings.edgeKernel = 3;
    settings.sharpness = 60;
    settings.deblurring = 2;
    EXPECT_EQ(FirstDifference(Expected(picture, settings), second.image), "");
}

// A white disc on fully transparent black, antialiased.
Image WhiteDisc(int size, double radius) {
    Image image{size, size, std::vector<Rgba>(static_cast<std::size_t>(size) * size)};
    const double centre = size / 2.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Measured from the middle of the pixel, hence the 0.5, so the disc is symmetric in
            // the image.
            const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
            // Falls in a straight line from 1 at half a pixel inside the radius to 0 at half a
            // pixel outside. With radius 20, a distance of 20 gives 0.5 and an alpha of 128.
            const double coverage = std::clamp(radius + 0.5 - d, 0.0, 1.0);
            const auto a = static_cast<std::uint8_t>(std::lround(coverage * 255));
            // The colour jumps from white to black where alpha reaches 0. Scaling the colour
            // without regard to alpha would draw that black into the edge, which is what the
            // fringe test looks for.
            image.at(x, y) = a ? Rgba{255, 255, 255, a} : Rgba{0, 0, 0, 0};
        }
    }
    return image;
}

// The disc is doubled, so in the 128 x 128 result its centre is at 64 and its radius is 40. It
// runs once with the default stages and once with sharpness, noise reduction and jaggy reduction
// added.
TEST_F(Plugin, TransparencyBringsNoFringeAndStaysWhereNothingReaches) {
    host_->SetSelect(L"サイズ", 2);
    for (bool everyStage : {false, true}) {
        SCOPED_TRACE(everyStage ? "every stage" : "defaults");
        host_->SetTrack(L"シャープネス", everyStage ? 50 : 0);
        host_->SetTrack(L"ノイズ低減", everyStage ? 20 : 0);
        host_->SetCheck(L"ジャギー低減", everyStage);
        const Image disc = WhiteDisc(64, 20);
        const FilterResult result = host_->Filter(disc);
        ASSERT_TRUE(result.returned);
        ASSERT_EQ(result.image.width, 128);
        int edgePixels = 0, darkest = 255;
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 128; ++x) {
                const Rgba p = result.image.at(x, y);
                const double d = std::hypot(x + 0.5 - 64, y + 0.5 - 64);
                // Beyond every kernel's reach nothing is seen; deep inside all is.
                if (d > 2 * 20 + 12) {
                    EXPECT_EQ(p.a, 0) << "at " << x << ", " << y;
                }
                // With 12 pixels of room either side of the radius, alpha must be 0 beyond 52 and
                // 255 within 28. In between it is left open, as the kernels may spread the edge
                // there.
                if (d < 2 * 20 - 12) {
                    EXPECT_EQ(p.a, 255) << "at " << x << ", " << y;
                }
                // Fainter pixels are left out of the colour check. The count takes in the opaque
                // inside of the disc too, not just its edge.
                if (p.a >= 16) {
                    ++edgePixels;
                    // The smallest of the three channels, so a tint shows up as well as a grey.
                    darkest = std::min<int>(darkest, std::min({p.r, p.g, p.b}));
                }
            }
        }
        // Keeps the check below from passing on a result in which nothing is visible, where
        // darkest would still be 255.
        EXPECT_GT(edgePixels, 0);
        EXPECT_GE(darkest, 250) << "a dark fringe";
    }
}

// Results with one thread serve as the reference, first for seven threads and then for two objects
// filtered at the same time. The picture is opaque and the disc is not, so the simultaneous calls
// differ in size and in their use of alpha.
TEST_F(Plugin, ResultsDoNotDependOnTheThreadsOrOnObjectsFilteredAtOnce) {
    host_->SetSelect(L"サイズ", 3);
    host_->SetTrack(L"ノイズ低減", 10);
    const Image picture = TestPicture(97, 61, 9);
    Image disc = WhiteDisc(61, 25);
    SetThreads(1);
    const FilterResult one = host_->Filter(picture);
    const FilterResult oneDisc = host_->Filter(disc);
    SetThreads(7);
    const FilterResult many = host_->Filter(picture);
    ASSERT_TRUE(one.returned && many.returned && oneDisc.returned);
    EXPECT_EQ(FirstDifference(one.image, many.image), "");

    // Two objects at once, each several times, from two threads.
    FilterResult results[2][3];
    // Each thread writes to its own row of results and only reads the shared images, so the test
    // needs no lock. What the two share is the host and the plug-in behind it.
    std::thread first([&] {
        for (FilterResult& r : results[0]) r = host_->Filter(picture);
    });
    std::thread second([&] {
        for (FilterResult& r : results[1]) r = host_->Filter(disc);
    });
    // Both must have ended before the results are read; a std::thread destroyed while still
    // joinable would also end the process.
    first.join();
    second.join();
    for (int i = 0; i < 3; ++i) {
        // A call that failed is caught here as well: its image would still be 97 x 61 and not 291
        // x 183.
        EXPECT_EQ(FirstDifference(one.image, results[0][i].image), "") << "call " << i;
        EXPECT_EQ(FirstDifference(oneDisc.image, results[1][i].image), "") << "call " << i;
    }
}

// The same picture with an alpha that falls from 255 on the left to 55 on the right.
Image Translucent(Image image) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Multiplied before it is divided, as the integer quotient x / width would be 0
            // throughout. At a width of 2048 the last column gives 255 - 199 = 56. The image is
            // taken by value, so the caller's copy stays opaque.
            image.at(x, y).a = static_cast<std::uint8_t>(255 - x * 200 / image.width);
        }
    }
    return image;
}

// The reference for a picture with alpha, from the plain conversion and the
// scalar premultiplication: the colour premultiplied by the alpha and the
// alpha as a frame of its own each through the frame procedure on the calling
// thread, the colour divided by the filtered alpha and converted back.
Image ExpectedWithAlpha(const Image& in, const FilterSettings& settings) {
    const int maxW = std::max(in.width, settings.width) + 8, maxH = std::max(in.height, settings.height) + 8;
    const std::size_t pixels = static_cast<std::size_t>(maxW) * maxH;
    std::vector<PIXEL_YC> colour(pixels), colourTemp(pixels), alpha(pixels), alphaTemp(pixels);
    const exedit2::RgbaConversion& plain = exedit2::PlainRgbaConversion();
    const amplexa::PremultipliedAlphaKernels& scalar = amplexa::kScalarPremultipliedAlphaKernels;
    for (int y = 0; y < in.height; ++y) {
        const auto* row = reinterpret_cast<const exedit2::PixelRgba*>(in.pixels.data() + static_cast<std::size_t>(y) * in.width);
        PIXEL_YC* c = colour.data() + static_cast<std::size_t>(y) * maxW;
        PIXEL_YC* a = alpha.data() + static_cast<std::size_t>(y) * maxW;
        plain.toYc(row, c, in.width);
        plain.alphaToYc(row, a, in.width);
        scalar.premultiplyRow(c, a, in.width);
    }
    FILTER_PROC_INFO colourInfo = amplexa::FrameRecord(colour.data(), colourTemp.data(), in.width, in.height, maxW, maxH);
    FILTER_PROC_INFO alphaInfo = amplexa::FrameRecord(alpha.data(), alphaTemp.data(), in.width, in.height, maxW, maxH);
    amplexa::CFrameProcedure procedure;
    if (!procedure.Process(nullptr, colourInfo, settings) || !procedure.Process(nullptr, alphaInfo, settings)) return {};
    Image out{settings.width, settings.height, std::vector<Rgba>(static_cast<std::size_t>(settings.width) * settings.height)};
    for (int y = 0; y < out.height; ++y) {
        PIXEL_YC* c = colourInfo.ycp_edit + static_cast<std::size_t>(y) * maxW;
        const PIXEL_YC* a = alphaInfo.ycp_edit + static_cast<std::size_t>(y) * maxW;
        scalar.unpremultiplyRow(c, a, out.width);
        plain.fromYcWithAlpha(c, a, reinterpret_cast<exedit2::PixelRgba*>(out.pixels.data() + static_cast<std::size_t>(y) * out.width),
                              out.width);
    }
    return out;
}

// Pictures with alpha, exactly: a translucent one, one opaque but for a row
// or a pixel away from its first, middle and last rows (found only as the
// procedure reads that row), and one transparent but for a corner, at the
// defaults, with every stage, with the detail stage and at odd sizes.
TEST_F(Plugin, PicturesWithAlphaAreTheFrameProcedureOnPremultipliedColourAndAlpha) {
    auto rowSeenThrough = [](Image image) {
        for (int x = 0; x < image.width; ++x) image.at(x, image.height * 3 / 4).a = static_cast<std::uint8_t>(x * 7);
        return image;
    };
    auto pixelSeenThrough = [](Image image) {
        image.at(image.width - 1, image.height / 4).a = 100;
        return image;
    };
    auto cornerOnly = [](Image image) {
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                if (x > image.width / 3 || y > image.height / 4) image.at(x, y) = {0, 0, 0, 0};
            }
        }
        return image;
    };
    struct AlphaCase {
        const char* what;
        Image picture;
        int size;  // the factor
        int noise, sharpness, deblur;
        bool jaggies;
        int detail;
    };
    const AlphaCase cases[] = {
        {"translucent, defaults", Translucent(TestPicture(61, 47, 3)), 2, 0, 0, 2, false, 0},
        {"translucent, x3, no deblurring", Translucent(TestPicture(37, 29, 4)), 3, 0, 0, 0, false, 0},
        {"translucent, every stage", Translucent(TestPicture(45, 33, 5)), 2, 20, 50, 3, true, 0},
        {"translucent, jaggy reduction", Translucent(TestPicture(43, 31, 11)), 3, 0, 0, 2, true, 0},
        {"opaque, jaggy reduction", TestPicture(43, 31, 12), 2, 0, 0, 1, true, 0},
        {"translucent, detail", Translucent(TestPicture(50, 38, 6)), 2, 0, 0, 2, false, 100},
        {"a row seen through", rowSeenThrough(TestPicture(53, 41, 7)), 2, 0, 0, 2, false, 0},
        {"a pixel seen through, x4", pixelSeenThrough(TestPicture(31, 23, 8)), 4, 0, 0, 1, false, 0},
        {"a row seen through, every stage", rowSeenThrough(TestPicture(47, 35, 10)), 2, 20, 50, 3, true, 0},
        {"a corner alone", cornerOnly(TestPicture(64, 48, 9)), 2, 0, 0, 2, false, 0},
    };
    for (const int threads : {1, 5}) {
        SetThreads(threads);
        for (const AlphaCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            host_->SetSelect(L"サイズ", c.size);
            host_->SetTrack(L"ノイズ低減", c.noise);
            host_->SetTrack(L"シャープネス", c.sharpness);
            host_->SetTrack(L"ぼけ低減", c.deblur);
            host_->SetCheck(L"ジャギー低減", c.jaggies);
            host_->SetTrack(L"ディテール復元", c.detail);
            const FilterResult result = host_->Filter(c.picture);
            ASSERT_TRUE(result.returned);
            EXPECT_EQ(result.setCalls, 1);
            FilterSettings settings;
            settings.width = c.picture.width * c.size;
            settings.height = c.picture.height * c.size;
            settings.edgeKernel = 3;
            settings.noiseReduction = c.noise;
            settings.sharpness = c.sharpness;
            settings.deblurring = c.deblur;
            settings.smoothing = c.jaggies ? 1 : 0;
            settings.detail = c.detail;
            EXPECT_EQ(FirstDifference(ExpectedWithAlpha(c.picture, settings), result.image), "");
        }
    }
}

// What the module holds after a call far larger than 3840 x 2160 (6144 x 6144,
// over a gigabyte while it runs) and two small ones: the large call's frames
// are given back to the system, not kept for the next.
TEST_F(Plugin, ALargeCallGivesItsMemoryBack) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer holds freed memory back in its quarantine";
#endif
    host_->SetSelect(L"サイズ", 3);
    // 96 MB, well below one frame of the large call: 6144 x 6144 pixels take 144 MB at 4 bytes and
    // 216 MB at 6. Keeping even one of them would fail the test, while small leftovers of the
    // allocator pass.
    const std::size_t slack = std::size_t{96} << 20;
    // Both kinds are tried because an image with transparency needs an alpha frame besides the
    // colour one.
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "translucent" : "opaque");
        // Made before the first measurement and alive until after the second, so the test's own
        // pictures count equally in both.
        const Image large = alpha ? Translucent(TestPicture(2048, 2048, 1)) : TestPicture(2048, 2048, 1);
        const Image small = alpha ? Translucent(TestPicture(64, 64, 2)) : TestPicture(64, 64, 2);
        ASSERT_TRUE(host_->Filter(small).returned);  // the module's threads and a context made
        const std::size_t before = amplexa::ProcessPrivateBytes();
        // A reading of 0 would mean there is no usable measurement to compare with.
        ASSERT_GT(before, 0u);
        {
            // Inside its own block, so the 144 MB result image is gone before memory is measured
            // again.
            const FilterResult result = host_->Filter(large);
            ASSERT_TRUE(result.returned);
            ASSERT_EQ(result.image.width, 6144);
        }
        ASSERT_TRUE(host_->Filter(small).returned);
        ASSERT_TRUE(host_->Filter(small).returned);
        const std::size_t after = amplexa::ProcessPrivateBytes();
        // The shifts by 20 turn bytes into MB for the message.
        EXPECT_LT(after, before + slack) << "before " << (before >> 20) << " MB, after " << (after >> 20) << " MB";
    }
}

// Four objects filtered at once (960 x 540 to 1920 x 1080, each several
// times from a thread of its own), then no call for longer than the module
// counts objects at once over: what it holds is back to about one object's
// worth, as after a single call. Before, every object's frames stayed until
// the next call.
TEST_F(Plugin, ObjectsFilteredAtOnceLeaveOneObjectsWorthOnceIdle) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer holds freed memory back in its quarantine";
#endif
    host_->SetSelect(L"サイズ", 2);
    // One object of each kind: a context of the largest kind made, the threads started.
    const Image opaque = TestPicture(960, 540, 4);
    const Image translucent = Translucent(TestPicture(960, 540, 5));
    ASSERT_TRUE(host_->Filter(translucent).returned);
    ASSERT_TRUE(host_->Filter(opaque).returned);
    const std::size_t one = amplexa::ProcessPrivateBytes();
    ASSERT_GT(one, 0u);
    bool filtered[4] = {true, true, true, true};
    std::vector<std::thread> objects;
    for (int i = 0; i < 4; ++i)
        objects.emplace_back([&, i] {
            for (int call = 0; call < 3; ++call)
                filtered[i] = host_->Filter(i % 2 ? translucent : opaque).returned && filtered[i];
        });
    for (std::thread& object : objects) object.join();
    for (bool f : filtered) ASSERT_TRUE(f);
    const std::size_t atOnce = amplexa::ProcessPrivateBytes();
    // Each object's frames are some 50 MB: four of them are held while the calls come.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::size_t idle = amplexa::ProcessPrivateBytes();
    const std::size_t slack = std::size_t{24} << 20;
    EXPECT_LT(idle, one + slack) << "one object " << (one >> 20) << " MB, four at once " << (atOnce >> 20)
                                 << " MB, then idle " << (idle >> 20) << " MB";
}

// After a call the module's threads sleep: over an idle wait the process uses
// next to no processor time (a thread that spun would use all of it). The
// least of three waits, so that a moment of the system's own work does not count.
TEST_F(Plugin, IdleWorkersSleep) {
    host_->SetSelect(L"サイズ", 2);
    ASSERT_TRUE(host_->Filter(TestPicture(480, 270, 3)).returned);
    // Gives the threads a moment to go to sleep after the call before measuring starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Larger than any real reading, so the loop runs at least once.
    double least = 1e9;
    // Stops as soon as one wait is quiet enough; the second and third are for a disturbed first
    // one.
    for (int i = 0; i < 3 && least >= 0.04; ++i) {
        const double start = amplexa::ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The time covers all threads of the process. One that spun would add about 0.2 seconds in
        // 200 ms, five times the limit.
        least = std::min(least, amplexa::ProcessCpuSeconds() - start);
    }
    EXPECT_LT(least, 0.04) << "processor seconds over 200 ms with nothing to filter";
}

// True whenever the object is as it should be afterwards, nothing to do
// included; false only where the call cannot be served, and then the object
// is as it was. (Memory that cannot be had: MemoryThatCannotBeHadLeavesTheImageAsItWas.)
TEST_F(Plugin, CallsAreTrueUnlessTheyCannotBeServed) {
    const Image picture = TestPicture(40, 30, 3);
    struct ReturnCase {
        const char* what;
        CallOptions options;
        Image image;
        bool returned;
    };
    // Each of these departs from a normal call in one respect: a missing function, a missing scene
    // or a scene that is too small.
    CallOptions nullGet, nullSet, nullScene, tinyScene;
    nullGet.nullGetImage = true;
    nullSet.nullSetImage = true;
    nullScene.nullScene = true;
    // The 40 x 30 picture fitted into 31 x 31 would be 31 pixels wide, below the minimum of 32, so
    // it is left as it is and the call still returns true.
    tinyScene.sceneWidth = 31;
    tinyScene.sceneHeight = 31;
    // The size item is at its default, fit the scene, so a missing scene matters for the picture.
    // For the 0 x 0 image it must not: having nothing to do comes before the missing scene.
    const ReturnCase cases[] = {
        {"no get_image_data", nullGet, picture, false},
        {"no set_image_data", nullSet, picture, false},
        {"no scene to fit", nullScene, picture, false},
        {"an image of 0 x 0 is nothing to do", {}, Image{0, 0, {}}, true},
        {"an image of 0 x 0 without a scene", nullScene, Image{0, 0, {}}, true},
        {"a result below 32 is no failure", tinyScene, picture, true},
    };
    for (const ReturnCase& c : cases) {
        const FilterResult result = host_->Filter(c.image, c.options);
        EXPECT_EQ(result.returned, c.returned) << c.what;
        // None of these cases may hand over an image, the successful ones included.
        EXPECT_EQ(result.setCalls, 0) << c.what;
        EXPECT_EQ(FirstDifference(c.image, result.image), "") << c.what;
    }
}

// The size items end to end; every rule of the sizes, with its edge cases
// up to the 16384 limit, is in the table of item_values_test.
struct HostSizeCase {
    const char* what;
    // The raw value of the select, so that one without an entry, such as 42, can be sent through
    // the host.
    int size;
    double width, height;
    int objectWidth, objectHeight, sceneWidth, sceneHeight;
    int expectedWidth, expectedHeight;  // 0: left as it is
};

TEST_F(Plugin, SizesFollowTheItems) {
    const HostSizeCase cases[] = {
        {"wide object, wide scene", 0, 1920, 1080, 64, 24, 640, 360, 640, 240},
        {"tall object, wide scene", 0, 1920, 1080, 30, 60, 640, 360, 180, 360},
        {"wide object, tall scene", 0, 1920, 1080, 40, 30, 360, 640, 360, 270},
        {"tall object, tall scene", 0, 1920, 1080, 10, 30, 360, 640, 213, 640},
        {"x1.5 rounds halves up", 1, 1920, 1080, 21, 33, 640, 360, 32, 50},
        {"x2", 2, 1920, 1080, 40, 30, 640, 360, 80, 60},
        {"x3", 3, 1920, 1080, 40, 30, 640, 360, 120, 90},
        {"x4 of a small object", 4, 1920, 1080, 8, 9, 640, 360, 32, 36},
        {"width and height", 5, 333.5, 77, 40, 30, 640, 360, 334, 77},
        {"beyond 16384: scaled down, shape kept", 4, 1920, 1080, 4500, 20, 640, 360, 16384, 73},
        {"below 32: left as it is", 1, 1920, 1080, 20, 40, 640, 360, 0, 0},
        {"a size value not in the list fits the scene", 42, 1920, 1080, 64, 24, 640, 360, 640, 240},
    };
    for (const HostSizeCase& c : cases) {
        host_->SetSelect(L"サイズ", c.size);
        host_->SetTrack(L"幅", c.width);
        host_->SetTrack(L"高さ", c.height);
        CallOptions options;
        options.sceneWidth = c.sceneWidth;
        options.sceneHeight = c.sceneHeight;
        const Image picture = TestPicture(c.objectWidth, c.objectHeight, 8);
        const FilterResult result = host_->Filter(picture, options);
        EXPECT_TRUE(result.returned) << c.what;
        if (c.expectedWidth == 0) {
            EXPECT_EQ(result.setCalls, 0) << c.what;
            EXPECT_EQ(FirstDifference(picture, result.image), "") << c.what;
        } else {
            EXPECT_EQ(result.setCalls, 1) << c.what;
            EXPECT_EQ(result.image.width, c.expectedWidth) << c.what;
            EXPECT_EQ(result.image.height, c.expectedHeight) << c.what;
        }
    }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// In a process of its own whose address space ends before the image of a
// 16384 x 16384 output (1 GB) fits in it: the call fails and the image stays
// as it was.
TEST_F(Plugin, MemoryThatCannotBeHadLeavesTheImageAsItWas) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Image picture = TestPicture(64, 48, 6);
    host_->SetSelect(L"サイズ", 5);
    host_->SetTrack(L"幅", 16384);
    host_->SetTrack(L"高さ", 16384);
    EXPECT_EXIT(
        {
            // The address space the process has mapped, and 768 MB more.
            unsigned long pages = 0;
            std::FILE* statm = std::fopen("/proc/self/statm", "r");
            const bool sized = statm && std::fscanf(statm, "%lu", &pages) == 1;
            if (statm) std::fclose(statm);
            if (!sized) std::exit(2);
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{768} << 20);
            setrlimit(RLIMIT_AS, &limit);
            const FilterResult result = host_->Filter(picture);
            const bool untouched = !result.returned && result.setCalls == 0 && FirstDifference(picture, result.image).empty();
            std::exit(untouched ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

// The detail item reaches the frame procedure as the per cent the other hosts
// give it, with deblurring as set (which the engine leaves out while it is on).
TEST_F(Plugin, DetailReachesTheFrameProcedure) {
    const Image picture = TestPicture(45, 37, 9);
    host_->SetSelect(L"サイズ", 2);
    const struct {
        double item;
        int detail;
    } cases[] = {{60, 60}, {100, 100}, {250, 100}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        ASSERT_TRUE(host_->SetTrack(L"ディテール復元", c.item));
        const FilterResult result = host_->Filter(picture);
        ASSERT_TRUE(result.returned);
        FilterSettings settings;
        settings.width = 90;
        settings.height = 74;
        settings.edgeKernel = 3;
        settings.deblurring = 2;
        settings.detail = c.detail;
        EXPECT_EQ(FirstDifference(Expected(picture, settings), result.image), "");
    }
}

// The first call checks the clamped sizes alone: 1e9 becomes 16384 and 7 becomes 32.
TEST_F(Plugin, OutOfRangeItemValuesAreClampedOrDefaults) {
    const Image picture = TestPicture(40, 30, 4);
    host_->SetSelect(L"サイズ", 5);
    host_->SetTrack(L"幅", 1e9);
    host_->SetTrack(L"高さ", 7);
    host_->SetSelect(L"エッジ", 1);    // not in the list: Lanczos3
    host_->SetTrack(L"ぼけ低減", 99);  // at most 3
    const FilterResult result = host_->Filter(picture);
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(result.image.width, 16384);
    EXPECT_EQ(result.image.height, 32);
    // A small width for the second call, so that a reference can be computed cheaply and the
    // pixels compared. The other values stay out of range.
    host_->SetTrack(L"幅", 64);
    const FilterResult small = host_->Filter(picture);
    FilterSettings settings;
    settings.width = 64;
    settings.height = 32;
    // What the unlisted edge value 1 must turn into; the 99 for deblurring becomes 3 below.
    settings.edgeKernel = 3;
    settings.deblurring = 3;
    EXPECT_EQ(FirstDifference(Expected(picture, settings), small.image), "");
}

}  // namespace
