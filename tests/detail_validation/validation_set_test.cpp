// The drawn validation set: reproducible to the byte, anti-aliased strokes of
// the width asked for, photographs left as they are away from the subtitles,
// and missing inputs named.
#include "detail_validation/validation_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace dv = detail_validation;

namespace {

// Draws the validation set once for the whole suite and lets the fixture tests read it through
// static pointers, so no test may alter it. A test that needs a fresh drawing makes its own and
// compares it with the shared one. Before each test the set is checked, and an empty one skips the
// test with the reason the drawing gave. The plain tests at the end stand apart from the shared
// set: one breaks the inputs on purpose, the other checks the box average the stroke and
// photograph tests rely on.
class ValidationSet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        set_ = new std::vector<dv::NamedImage>(dv::DrawValidationSet(dv::DrawingSources{}, &error));
        error_ = new std::string(error);
    }
    static void TearDownTestSuite() {
        delete set_;
        delete error_;
    }
    void SetUp() override {
        if (set_->empty()) GTEST_SKIP() << "the set cannot be drawn here: " << *error_;
    }

    static const dv::NamedImage& Named(const std::string& name) {
        for (const dv::NamedImage& named : *set_) {
            if (named.name == name) return named;
        }
        // ADD_FAILURE marks the test as failed but does not leave it, so a reference must still be
        // returned. The empty image is static because the reference has to outlive the call.
        static const dv::NamedImage none;
        ADD_FAILURE() << name << " is not in the set";
        return none;
    }

    static std::vector<dv::NamedImage>* set_;
    static std::string* error_;
};
std::vector<dv::NamedImage>* ValidationSet::set_ = nullptr;
std::string* ValidationSet::error_ = nullptr;

// Binary mode keeps the platform from translating line ends. A file that cannot be opened gives an
// empty string, so callers assert that the writing succeeded before they compare two results.
std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(ValidationSet, IsDrawnAndWrittenTheSameEveryTime) {
    const std::vector<dv::NamedImage> again = dv::DrawValidationSet(dv::DrawingSources{}, nullptr);
    // Fatal on a mismatch, since the loop below indexes the shared set by the size of the new one.
    ASSERT_EQ(again.size(), set_->size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].name, (*set_)[i].name);
        // Compared inside EXPECT_TRUE so that a failure prints the image's name and not pixel
        // values.
        EXPECT_TRUE(again[i].image.pixels == (*set_)[i].image.pixels) << again[i].name;
    }
    const std::string first = ::testing::TempDir() + "dv_first.png";
    const std::string second = ::testing::TempDir() + "dv_second.png";
    std::string error;
    ASSERT_TRUE(dv::WritePng(first, Named("text_page").image, &error)) << error;
    // The second file is written from the new drawing, not from the shared one, so equal bytes
    // show that drawing and encoding both repeat.
    const auto redrawn = std::find_if(again.begin(), again.end(), [](const dv::NamedImage& n) { return n.name == "text_page"; });
    ASSERT_NE(redrawn, again.end());
    ASSERT_TRUE(dv::WritePng(second, redrawn->image, &error)) << error;
    EXPECT_EQ(FileBytes(first), FileBytes(second));
    // Equal files could still both be wrong; reading one back shows that the encoding keeps each
    // sample.
    dv::RgbImage read;
    ASSERT_TRUE(dv::ReadPng(first, &read, &error)) << error;
    EXPECT_TRUE(read.pixels == Named("text_page").image.pixels);
    std::remove(first.c_str());
    std::remove(second.c_str());
}

TEST_F(ValidationSet, HoldsDrawingsTextAndSubtitlesAtFourTimesTheValidationSize) {
    const char* const names[] = {"cel_figure", "cel_lines",         "cel_objects",       "text_page",
                                 "text_coloured", "subtitles_kodim20", "subtitles_kodim23", "subtitles_kodim24"};
    // With the count equal and each of these distinct names found, the set can hold no other
    // image.
    ASSERT_EQ(set_->size(), std::size(names));
    for (const char* name : names) {
        const dv::RgbImage& image = Named(name).image;
        EXPECT_EQ(image.width, dv::kValidationWidth * dv::kDrawScale) << name;
        EXPECT_EQ(image.height, dv::kValidationHeight * dv::kDrawScale) << name;
        EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 3) << name;
    }
}

// The horizontal stroke of the fan (2 pixels wide, centred on y 256.35 from x 230) seen
// down one column at the validation size: dark in the middle, graded at its
// sides, and as much ink in all as 2 pixels of it.
TEST_F(ValidationSet, StrokesAreAntiAliasedAndAsWideAsDrawn) {
    // After this reduction the coordinates below are pixels of the validation size, not of the
    // larger drawing.
    const dv::RgbImage reduced = dv::ReduceByBoxAverage(Named("cel_lines").image, dv::kDrawScale);
    constexpr double kPaper = 250, kInk = 25;  // green channel
    double ink = 0;
    int darkest = 255, graded = 0;
    // The stroke spans y 255.35 to 257.35, so these 17 rows hold it with paper on both sides. Each
    // row adds its share of ink: paper at 250 adds 0, full ink at 25 adds 1, and a value of 160
    // adds 90 / 225 = 0.4. The sum is the stroke's width wherever its edges fall between rows.
    for (int y = 248; y <= 264; ++y) {
        const int value = reduced.at(300, y)[1];
        ink += (kPaper - value) / (kPaper - kInk);
        darkest = std::min(darkest, value);
        if (value > kInk + 10 && value < kPaper - 10) ++graded;
    }
    EXPECT_NEAR(ink, 2.0, 0.1);
    // 140 stands for (250 - 140) / 225, about 0.49 of full ink. A stroke 2 pixels wide covers at
    // least one row completely, so its darkest value must lie below that.
    EXPECT_LT(darkest, 140);
    EXPECT_GE(graded, 1);
}

// The photograph is enlarged by replication, so the reduction gives back its
// own pixels between the caption at the top and the subtitles at the bottom.
TEST_F(ValidationSet, SubtitlesLeaveThePhotographAsItIsAwayFromTheText) {
    dv::RgbImage photo;
    std::string error;
    ASSERT_TRUE(dv::ReadPng(dv::DefaultPhotoFolder() + "/kodim20.png", &photo, &error)) << error;
    const dv::RgbImage reduced = dv::ReduceByBoxAverage(Named("subtitles_kodim20").image, dv::kDrawScale);
    // Both images are indexed with the photograph's width below, so a different size has to end
    // the test here.
    ASSERT_EQ(reduced.width, photo.width);
    ASSERT_EQ(reduced.height, photo.height);
    int differing = 0;
    for (int y = 60; y < 380; ++y) {
        for (int x = 0; x < photo.width; ++x) {
            // Each comparison adds 0 or 1, which gives one count for the band in place of a
            // failure for each sample.
            for (int c = 0; c < 3; ++c) differing += reduced.at(x, y)[c] != photo.at(x, y)[c];
        }
    }
    EXPECT_EQ(differing, 0);
    // The subtitles themselves: white fill and a dark border both present.
    int white = 0, dark = 0;
    for (int y = 400; y < 500; ++y) {
        for (int x = 0; x < photo.width; ++x) {
            const std::uint8_t* p = reduced.at(x, y);
            // A reduced sample reaches 255 only if its block averages at least 254.5, so blocks on
            // the edge of the fill, mixed with the border, are not counted.
            white += p[0] == 255 && p[1] == 255 && p[2] == 255;
            dark += p[0] < 24 && p[1] < 24 && p[2] < 24;
        }
    }
    EXPECT_GT(white, 1000);
    EXPECT_GT(dark, 1000);
}

TEST(ValidationSetInputs, AMissingFontOrPhotographIsNamed) {
    struct Case {
        const char* what;
        dv::DrawingSources sources;
        const char* named;
    };
    // Each of the two sources changes one path and leaves the other at its default, so only one
    // input is known to be missing.
    dv::DrawingSources noFont;
    noFont.fontFile = "/nonexistent/font.ttf";
    dv::DrawingSources noPhotos;
    noPhotos.photoFolder = "/nonexistent/photos";
    const Case cases[] = {{"font", noFont, "/nonexistent/font.ttf"}, {"photo", noPhotos, "/nonexistent/photos/kodim20.png"}};
    for (const Case& c : cases) {
        // The photo case still uses the default font. Where that font cannot be read, the drawing
        // may fail on it first and name the font, so the case is left out.
        if (std::string(c.what) == "photo" && access(noPhotos.fontFile.c_str(), R_OK) != 0) continue;
        std::string error;
        EXPECT_TRUE(dv::DrawValidationSet(c.sources, &error).empty()) << c.what;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": " << error;
    }
}

TEST(ValidationSetReduction, AveragesEachBlockRoundingHalfUp) {
    dv::RgbImage image;
    image.width = 4;
    image.height = 2;
    image.pixels.assign(4 * 2 * 3, 0);
    // Block (0,0): 0, 1, 0, 1 -> 0.5 rounds to 1; block (1,0): 10, 20, 30, 41 -> 25.25 -> 25.
    image.at(1, 0)[0] = 1;
    image.at(1, 1)[0] = 1;
    image.at(2, 0)[0] = 10;
    image.at(3, 0)[0] = 20;
    image.at(2, 1)[0] = 30;
    image.at(3, 1)[0] = 41;
    // Truncation would turn the first block's 0.5 into 0, and rounding up would turn the second
    // block's 25.25 into 26, so the two blocks together pin down the rounding.
    const dv::RgbImage reduced = dv::ReduceByBoxAverage(image, 2);
    ASSERT_EQ(reduced.width, 2);
    ASSERT_EQ(reduced.height, 1);
    EXPECT_EQ(reduced.at(0, 0)[0], 1);
    EXPECT_EQ(reduced.at(1, 0)[0], 25);
    // Neither 4 nor 2 is a multiple of 3; the result must be empty, not an image made of partial
    // blocks.
    EXPECT_TRUE(dv::ReduceByBoxAverage(image, 3).pixels.empty());
}

}  // namespace
