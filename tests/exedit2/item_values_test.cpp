// What the items make of an object: its output size and the settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exedit2/item_values.h"

namespace {

using namespace exedit2;

// One row of the table: the items, the object and the scene on one side, the expected output size
// on the other. The scene size matters only to the rows that fit the scene.
struct SizeCase {
    const char* what;
    int size;
    double width, height;  // the 幅 and 高さ items
    int objectWidth, objectHeight, sceneWidth, sceneHeight;
    int expectedWidth, expectedHeight;  // 0 x 0: left as it is
};

// Fitting takes the smaller of the two side ratios: 640 x 240 on 1920 x 1080 has 3 and 4.5, so it
// becomes 1920 x 720. A result beyond 16384 is scaled down as a whole: 5000 x 2500 times 4 is
// 20000 x 10000, then 16384 x 8192. A computed side below 32 gives 0 x 0, but 31.5 passes because
// it is rounded to 32 first. Width and height set directly are clamped one by one to 32 .. 16384,
// without keeping a shape.
const SizeCase kSizeCases[] = {
    {"wide object on a wide scene: the width binds", kFitScene, 1920, 1080, 640, 240, 1920, 1080, 1920, 720},
    {"tall object on a wide scene: the height binds", kFitScene, 1920, 1080, 300, 600, 1920, 1080, 540, 1080},
    {"wide object on a tall scene", kFitScene, 1920, 1080, 400, 300, 1080, 1920, 1080, 810},
    {"tall object on a tall scene", kFitScene, 1920, 1080, 100, 300, 1080, 1920, 640, 1920},
    {"same shape: both sides exact", kFitScene, 1920, 1080, 640, 360, 1920, 1080, 1920, 1080},
    {"larger than the scene: down", kFitScene, 1920, 1080, 3840, 1000, 1920, 1080, 1920, 500},
    {"fit rounds halves away from zero (62.5 gives 63)", kFitScene, 1920, 1080, 256, 16, 1000, 1000, 1000, 63},
    {"factor 1.5", kTimes1_5, 1920, 1080, 640, 480, 1920, 1080, 960, 720},
    {"factor 1.5 rounds halves up (21 gives 31.5, 32)", kTimes1_5, 1920, 1080, 21, 101, 1920, 1080, 32, 152},
    {"factor 2", kTimes2, 1920, 1080, 640, 360, 1920, 1080, 1280, 720},
    {"factor 3", kTimes3, 1920, 1080, 100, 50, 1920, 1080, 300, 150},
    {"factor 4", kTimes4, 1920, 1080, 480, 270, 1920, 1080, 1920, 1080},
    {"width and height as set", kWidthAndHeight, 1280, 720, 50, 50, 1920, 1080, 1280, 720},
    {"width and height round halves away", kWidthAndHeight, 1279.5, 719.4, 50, 50, 1920, 1080, 1280, 719},
    {"factor beyond 16384: scaled down, shape kept", kTimes4, 1920, 1080, 5000, 2500, 1920, 1080, 16384, 8192},
    {"tall beyond 16384", kTimes3, 1920, 1080, 1000, 6000, 1920, 1080, 2731, 16384},
    {"fit beyond 16384 on a huge scene", kFitScene, 1920, 1080, 100, 10, 20000, 20000, 16384, 1638},
    {"result below 32 is left as it is", kTimes1_5, 1920, 1080, 20, 100, 1920, 1080, 0, 0},
    {"small object, large enough result", kTimes4, 1920, 1080, 8, 8, 1920, 1080, 32, 32},
    {"one-pixel object fits the scene", kFitScene, 1920, 1080, 1, 1, 1920, 1080, 1080, 1080},
    {"a very thin object leaves a side below 32", kFitScene, 1920, 1080, 1000, 10, 1920, 1080, 0, 0},
    {"width and height below their range are clamped", kWidthAndHeight, 5, -100, 50, 50, 1920, 1080, 32, 32},
    {"width and height above their range are clamped", kWidthAndHeight, 99999, 20000, 50, 50, 1920, 1080, 16384, 16384},
    {"a size value not in the list fits the scene", 9, 1920, 1080, 640, 360, 1920, 1080, 1920, 1080},
    {"a negative size value fits the scene", -1, 1920, 1080, 640, 360, 1280, 720, 1280, 720},
    {"no scene to fit", kFitScene, 1920, 1080, 640, 360, 0, 0, 0, 0},
    {"an empty object", kTimes2, 1920, 1080, 0, 0, 1920, 1080, 0, 0},
};

// Holds no state; it only lets each row of kSizeCases run as a test of its own.
class TargetSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TargetSizes, FollowTheSizeItems) {
    const SizeCase& c = GetParam();
    ItemValues values;
    values.size = c.size;
    values.width = c.width;
    values.height = c.height;
    const OutputSize size = TargetSize(values, c.objectWidth, c.objectHeight, c.sceneWidth, c.sceneHeight);
    EXPECT_EQ(size.width, c.expectedWidth) << c.what;
    EXPECT_EQ(size.height, c.expectedHeight) << c.what;
    // valid() has to be false for exactly the rows that expect 0 x 0, which is how a caller can
    // tell that the object keeps its size.
    EXPECT_EQ(size.valid(), c.expectedWidth != 0) << c.what;
}

// Without a name function the tests are numbered by their position in the table, so a row put in
// the middle renumbers those after it. The what text in the messages identifies the row.
INSTANTIATE_TEST_SUITE_P(Cases, TargetSizes, ::testing::ValuesIn(kSizeCases));

TEST(ItemSettings, DefaultsAreThePanelsDefaults) {
    // A value-initialised ItemValues stands for an untouched panel, and the output size passes
    // straight through. A change to a default in ItemValues or to a fallback in SettingsFor has to
    // be matched here.
    const FilterSettings s = SettingsFor(ItemValues{}, {1920, 1080});
    EXPECT_EQ(s.width, 1920);
    EXPECT_EQ(s.height, 1080);
    EXPECT_EQ(s.flatKernel, 0);
    EXPECT_EQ(s.edgeKernel, 3);
    EXPECT_EQ(s.noiseReduction, 0);
    EXPECT_EQ(s.sharpness, 0);
    EXPECT_EQ(s.deblurring, 2);
    EXPECT_EQ(s.smoothing, 0);
    EXPECT_EQ(s.detail, 0);
}

struct SettingCase {
    const char* what;
    ItemValues values;
    FilterSettings expected;  // width and height are not compared
};

// Starts from the defaults and lets change set only the items a case is about. The parameter is a
// plain function pointer, so the lambdas passed in cannot capture anything.
ItemValues With(void (*change)(ItemValues&)) {
    ItemValues v;
    change(v);
    return v;
}
// The arguments follow the order of the comparisons in the test below. Width, height and detail
// keep their initial values, as that test compares none of them.
FilterSettings Expect(int flat, int edge, int noise, int sharpness, int deblur, int smoothing) {
    FilterSettings s;
    s.flatKernel = flat;
    s.edgeKernel = edge;
    s.noiseReduction = noise;
    s.sharpness = sharpness;
    s.deblurring = deblur;
    s.smoothing = smoothing;
    return s;
}

TEST(ItemSettings, OutOfRangeValuesAreClampedAndUnknownEntriesAreDefaults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SettingCase cases[] = {
        {"every item set", With([](ItemValues& v) {
             // Each of these values lies within its range and has to arrive unchanged; the flag
             // turns into smoothing 1.
             v.flatKernel = 2; v.edgeKernel = 6; v.noiseReduction = 12; v.sharpness = 55; v.deblurring = 3;
             v.jaggyReduction = true;
         }), Expect(2, 6, 12, 55, 3, 1)},
        {"tracks above their range", With([](ItemValues& v) {
             // Tracks stop at their upper ends, 40, 100 and 3, however far beyond them the value
             // lies.
             v.noiseReduction = 55; v.sharpness = 1000; v.deblurring = 2e9;
         }), Expect(0, 3, 40, 100, 3, 0)},
        {"tracks below their range", With([](ItemValues& v) {
             v.noiseReduction = -5; v.sharpness = -0.4; v.deblurring = -1;
         }), Expect(0, 3, 0, 0, 0, 0)},
        {"fractions round half away", With([](ItemValues& v) {
             // 10.5 goes up to 11 and 20.49 down to 20. Deblurring is not set here and keeps its
             // default of 2.
             v.noiseReduction = 10.5; v.sharpness = 20.49;
         }), Expect(0, 3, 11, 20, 2, 0)},
        {"B-Spline is no edge kernel", With([](ItemValues& v) { v.edgeKernel = 1; }), Expect(0, 3, 0, 0, 2, 0)},
        {"flat kernels end at Lanczos3", With([](ItemValues& v) { v.flatKernel = 4; }), Expect(0, 3, 0, 0, 2, 0)},
        {"negative list values", With([](ItemValues& v) { v.flatKernel = -1; v.edgeKernel = -3; }),
         Expect(0, 3, 0, 0, 2, 0)},
    };
    // List items behave differently from tracks: an entry that is not offered falls back to the
    // default, not to the nearest entry. Flat kernel 4 gives 0, and edge kernels 1 and -3 both
    // give 3.
    for (const SettingCase& c : cases) {
        const FilterSettings s = SettingsFor(c.values, {64, 64});
        EXPECT_EQ(s.flatKernel, c.expected.flatKernel) << c.what;
        EXPECT_EQ(s.edgeKernel, c.expected.edgeKernel) << c.what;
        EXPECT_EQ(s.noiseReduction, c.expected.noiseReduction) << c.what;
        EXPECT_EQ(s.sharpness, c.expected.sharpness) << c.what;
        EXPECT_EQ(s.deblurring, c.expected.deblurring) << c.what;
        EXPECT_EQ(s.smoothing, c.expected.smoothing) << c.what;
    }
    // Not a number lies neither above nor below a range, so clamping cannot place it and the
    // default has to be taken. Deblurring shows this best: its default of 2 differs from both
    // ends, 0 and 3.
    ItemValues notANumber;
    notANumber.sharpness = nan;
    notANumber.deblurring = nan;
    const FilterSettings s = SettingsFor(notANumber, {64, 64});
    EXPECT_EQ(s.sharpness, 0);
    EXPECT_EQ(s.deblurring, 2);
}

// The detail item as the other tracks: whole per cent in 0 .. 100, a value
// beyond it (a project edited by hand) clamped, not a number the default (off).
TEST(ItemSettings, DetailIsAWholePerCentInItsRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        int expected;
    } cases[] = {{0, 0}, {1, 1}, {75, 75}, {100, 100}, {150, 100}, {-5, 0}, {33.5, 34}, {66.49, 66}, {nan, 0}};
    for (const auto& c : cases) {
        ItemValues values;
        values.detail = c.value;
        const FilterSettings s = SettingsFor(values, {64, 64});
        // For not a number the message prints nan, so the streamed value is enough to tell the
        // cases apart.
        EXPECT_EQ(s.detail, c.expected) << c.value;
        EXPECT_EQ(s.deblurring, 2) << c.value;  // deblurring keeps its own value; the engine decides
    }
}

}  // namespace
