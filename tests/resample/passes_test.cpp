/*
 * Checks the resampling passes of each available variant against hand-worked numbers and against
 * the first variant, the scalar one. Geometry turns a shape into the tables and parameters a pass
 * needs, Resample chains the horizontal and vertical passes through guarded frames, and the
 * comparison tests match the resulting pixels. Frames are filled with a fixed pattern first, so a
 * write outside the expected pixels shows as a changed pattern. Slices run one after another on
 * the calling thread, so the tests show which rows a slice covers, not how slices behave side by
 * side.
 */
#include "resample/passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "resample_test_support.h"

namespace {

using resample_testing::Compare;
using resample_testing::CopyFrame;
using resample_testing::FillAll;
using resample_testing::FillRandom;
using resample_testing::Geometry;
using standin::GuardedFrame;
using standin::GuardPlacement;

std::vector<ResamplePasses> Variants() {
    int count = 0;
    const ResamplePasses* list = amplexa::AvailableResamplePasses(&count);
    return std::vector<ResamplePasses>(list, list + count);
}

// --- fixed-point rounding and saturation -------------------------------------

struct FixedPointCase {
    // Weights are fixed point with 16384 as one: weight 16384 on sample 1234 and 0 on the other
    // gives back 1234.
    int weight0, weight1;
    int sample0, sample1;
    int expected;
};

// Builds a one-entry weight table by hand, so that the exact weights are known and no kernel takes
// part. The entry points into the fixture's own record, which therefore has to outlive each pass
// call.
class FixedPoint : public ::testing::TestWithParam<FixedPointCase> {
protected:
    // One record of one pair, applied to samples 0 and 1 of the line.
    std::int32_t record[2] = {};
    TWeightEntry entry{};
    void SetUp() override {
        const FixedPointCase c = GetParam();
        record[0] = 1;
        // Two signed 16-bit weights share one word, weight0 in the low half. The mask keeps the
        // sign bits of a negative weight0 from overwriting weight1. For 20000 and -3616 the word
        // is 0xF1E04E20.
        record[1] = static_cast<std::int32_t>((static_cast<std::uint32_t>(c.weight1) << 16) |
                                              (static_cast<std::uint32_t>(c.weight0) & 0xFFFF));
        entry.offset = 0;
        // The weights start after the pair count, so the count sits in the word just before the
        // address stored here.
        entry.weights = record + 1;
    }
};

TEST_P(FixedPoint, HorizontalPassRoundsAndSaturates) {
    const FixedPointCase c = GetParam();
    const int max_w = 2, rows = 4;
    for (const ResamplePasses& variant : Variants()) {
        GuardedFrame source(max_w, rows, GuardPlacement::FlushEnd), target(max_w, rows, GuardPlacement::FlushStart);
        for (int y = 0; y < rows; ++y) {
            auto* s = reinterpret_cast<short*>(source.Row(y));
            // The row is seen as six shorts: pixel 0 holds sample0 three times and pixel 1 holds
            // sample1 three times, so y, cb and cr must all give the same result.
            for (int i = 0; i < 3; ++i) s[i] = static_cast<short>(c.sample0), s[3 + i] = static_cast<short>(c.sample1);
        }
        Geometry g(0, 2, rows, 2, rows, max_w, 1);  // staging only; the table is ours
        TPassParams p = g.params;
        // The table has a single entry, so only one output pixel may be asked for; a second would
        // read past the entry.
        p.targetWidth = 1;
        p.horizontalTable.entries = &entry;
        variant.horizontal(p, target.pixels(), source.pixels(), 0, 1);
        for (int y = 0; y < rows; ++y) {
            const PIXEL_YC px = target.Row(y)[0];
            EXPECT_EQ(px.y, c.expected) << variant.name << " row " << y;
            EXPECT_EQ(px.cb, c.expected) << variant.name << " row " << y;
            EXPECT_EQ(px.cr, c.expected) << variant.name << " row " << y;
        }
    }
}

TEST_P(FixedPoint, VerticalPassRoundsAndSaturates) {
    const FixedPointCase c = GetParam();
    const int width = 9;  // one full chunk and a tail
    for (const ResamplePasses& variant : Variants()) {
        GuardedFrame source(width, 2, GuardPlacement::FlushEnd), target(width, 1, GuardPlacement::FlushEnd);
        for (int i = 0; i < 3 * width; ++i) {
            reinterpret_cast<short*>(source.Row(0))[i] = static_cast<short>(c.sample0);
            reinterpret_cast<short*>(source.Row(1))[i] = static_cast<short>(c.sample1);
        }
        TPassParams p{};
        p.sourceWidth = p.targetWidth = width;
        p.sourceHeight = 2;
        p.targetHeight = 1;
        // Strides are in bytes: a row of 9 pixels takes 54, and a pair of rows 108. Both frames
        // are exactly 9 pixels wide, so no padding comes into it.
        p.rowStride = 6 * width;
        p.verticalPairStride = 12 * width;
        p.verticalTable.entries = &entry;
        variant.vertical(p, target.pixels(), source.pixels(), 0, 1);
        for (int i = 0; i < 3 * width; ++i)
            EXPECT_EQ(reinterpret_cast<short*>(target.Row(0))[i], c.expected) << variant.name << " sample " << i;
    }
}

// The expected values fit adding 8192 and shifting right by 14, so halves go up. Samples 1 and 2
// at equal weights sum to 24576, which is 1.5 and gives 2; -1 and -2 give -1.5 and so -1. With
// 20000 and -3616 on opposite extremes the result is near 47231 either way, beyond 16 bits, and
// must stop at 32767 or -32768.
INSTANTIATE_TEST_SUITE_P(Records, FixedPoint,
                         ::testing::Values(FixedPointCase{16384, 0, 1234, -77, 1234},
                                           FixedPointCase{8192, 8192, 1, 2, 2}, FixedPointCase{8192, 8192, -1, -2, -1},
                                           FixedPointCase{20000, -3616, 32767, -32768, 32767},
                                           FixedPointCase{20000, -3616, -32768, 32767, -32768}));

// --- slices ------------------------------------------------------------------

TEST(HorizontalSlices, TenRowsOverEightThreads) {
    // Groups: rows 0-3, 4-7, 8-9; of eight threads only 2, 5 and 7 have one.
    const int w = 7, h = 10;
    // The table fits a split in which thread t takes groups t * 3 / 8 up to (t + 1) * 3 / 8,
    // rounded down. Thread 2 runs from 0 to 1 and gets group 0, thread 5 from 1 to 2, thread 7
    // from 2 to 3; the others start and end on the same group.
    const int firstRowOf[8] = {-1, -1, 0, -1, -1, 4, -1, 8};
    for (const ResamplePasses& variant : Variants()) {
        Geometry g(3, w, h, 5, h, w, 8);
        ASSERT_TRUE(g.ok);
        GuardedFrame source(w, h, GuardPlacement::FlushEnd), target(w, h, GuardPlacement::FlushEnd);
        FillRandom(source, w, h, 5);
        for (int t = 0; t < 8; ++t) {
            // Refilled for each thread, so rows written by an earlier one do not count for this
            // one.
            FillAll(target, 0x5555);
            variant.horizontal(g.params, target.pixels(), source.pixels(), t, 8);
            for (int y = 0; y < h; ++y) {
                // Looks at the first and last samples of the five output pixels; a row counts as
                // untouched only if both still hold the fill.
                const bool written = target.Row(y)[0].y != 0x5555 || target.Row(y)[4].cr != 0x5555;
                const bool mine = firstRowOf[t] >= 0 && y >= firstRowOf[t] && y < firstRowOf[t] + 4;
                EXPECT_EQ(written, mine) << variant.name << " thread " << t << " row " << y;
            }
        }
    }
}

// --- every variant against the scalar reference --------------------------------

struct Shape {
    // Source width and height, then target width and height.
    int sw, sh, tw, th;
    int kernel;
    int spare;  // extra pixels and rows of the buffers beyond the larger size
};

// Names a shape in failure messages, for example 333x201->1001x77 kernel 3 spare 0.
std::string Describe(const Shape& s) {
    return std::to_string(s.sw) + "x" + std::to_string(s.sh) + "->" + std::to_string(s.tw) + "x" +
           std::to_string(s.th) + " kernel " + std::to_string(s.kernel) + " spare " + std::to_string(s.spare);
}

struct PassRun {
    const ResamplePasses* passes;
    bool inPlace;  // horizontal pass back into its source
    // Number of slices each pass is cut into.
    int slices;
    GuardPlacement placement;
};

// Resamples `source` as the resizer would and returns the frame holding the
// result (of tw x th pixels).
std::unique_ptr<GuardedFrame> Resample(const Shape& s, const GuardedFrame& source, const PassRun& run) {
    // Both frames take the larger size of each axis, because the in-place horizontal pass writes
    // tw pixels into rows that held sw. A resize from 333x201 to 1001x77 gets frames of 1001 x 201
    // plus the spare.
    const int max_w = std::max(s.sw, s.tw) + s.spare, max_h = std::max(s.sh, s.th) + s.spare;
    Geometry g(s.kernel, s.sw, s.sh, s.tw, s.th, max_w, run.slices);
    EXPECT_TRUE(g.ok);
    auto edit = std::make_unique<GuardedFrame>(max_w, max_h, run.placement);
    auto temp = std::make_unique<GuardedFrame>(max_w, max_h, run.placement);
    // The passes work on a copy, so the caller's source stays the same and can serve the next run.
    CopyFrame(source, *edit);
    FillAll(*temp, 0x2222);
    const bool widthChanges = s.sw != s.tw, heightChanges = s.sh != s.th;
    if (widthChanges) {
        std::unique_ptr<GuardedFrame> mid;
        // The horizontal output goes to one of three places: back into edit when in place, into
        // temp when only the width changes, or into mid when a vertical pass still has to read it
        // and write temp.
        PIXEL_YC* out = run.inPlace ? edit->pixels() : temp->pixels();
        if (heightChanges && !run.inPlace) {
            mid = std::make_unique<GuardedFrame>(max_w, max_h, run.placement);
            FillAll(*mid, 0x3333);
            out = mid->pixels();
        }
        for (int t = 0; t < run.slices; ++t) run.passes->horizontal(g.params, out, edit->pixels(), t, run.slices);
        // With the height unchanged, the result lies where the horizontal pass put it. The moves
        // are needed because a conditional between two named unique_ptrs would otherwise try to
        // copy one.
        if (!heightChanges) return run.inPlace ? std::move(edit) : std::move(temp);
        const PIXEL_YC* in = mid ? mid->pixels() : edit->pixels();
        for (int t = 0; t < run.slices; ++t) run.passes->vertical(g.params, temp->pixels(), in, t, run.slices);
        return temp;
    }
    // The width stays the same, so the vertical pass reads the source copy directly.
    for (int t = 0; t < run.slices; ++t) run.passes->vertical(g.params, temp->pixels(), edit->pixels(), t, run.slices);
    return temp;
}

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    // These widths include a single pixel, odd lines and both neighbours of 8, and they are paired
    // in both directions, so shrinking and growing are covered.
    const int widths[] = {1, 2, 7, 8, 9};
    const int heights[][2] = {{5, 5}, {1, 9}, {9, 2}, {8, 3}, {2, 7}, {6, 6}};
    for (int kernel = 0; kernel <= 6; ++kernel) {
        for (int sw : widths)
            for (int tw : widths)
                for (const auto& h : heights) {
                    // With both axes unchanged there is nothing to resample.
                    if (sw == tw && h[0] == h[1]) continue;
                    // The spare alternates with the parity of the sum: 7 to 8 with kernel 0 sums
                    // to 15 and gets none, 7 to 9 sums to 16 and gets 3.
                    shapes.push_back({sw, h[0], tw, h[1], kernel, (sw + tw + kernel) % 2 ? 0 : 3});
                }
    }
    // Long rows, steep ratios such as 5 to 4000, and resizes of one axis alone in each direction.
    const Shape large[] = {
        {333, 201, 1001, 77, 3, 0},    {1001, 77, 333, 201, 5, 1}, {641, 479, 1923, 1081, 3, 0},
        {1920, 1080, 1279, 719, 6, 0}, {37, 1000, 37, 333, 2, 0},  {1000, 37, 333, 37, 4, 8},
        {17, 30, 1500, 29, 1, 0},      {99, 3, 98, 700, 0, 0},     {5, 1, 4000, 3, 6, 0},
    };
    shapes.insert(shapes.end(), std::begin(large), std::end(large));
    return shapes;
}

class VariantsAgree : public ::testing::TestWithParam<Shape> {};

TEST_P(VariantsAgree, WithTheScalarReference) {
    const Shape s = GetParam();
    const int max_w = std::max(s.sw, s.tw) + s.spare, max_h = std::max(s.sh, s.th) + s.spare;
    GuardedFrame source(max_w, max_h, GuardPlacement::FlushEnd);
    FillAll(source, 0x7777);
    // The seed comes from the shape, so each case repeats exactly: 7x5 to 8x5 with kernel 0 gives
    // 55433 + 155 + 24 + 5 = 55617.
    FillRandom(source, s.sw, s.sh, static_cast<std::uint32_t>(s.sw * 7919 + s.sh * 31 + s.tw * 3 + s.th + s.kernel));
    int count = 0;
    const ResamplePasses* variants = amplexa::AvailableResamplePasses(&count);
    auto expected = Resample(s, source, PassRun{&variants[0], false, 1, GuardPlacement::FlushEnd});
    // Starts at the scalar variant itself, which must also agree with its own plain run when it
    // works in place and in three slices.
    for (int v = 0; v < count; ++v) {
        for (bool inPlace : {false, true}) {
            const PassRun run{&variants[v], inPlace, inPlace ? 3 : 1,
                              inPlace ? GuardPlacement::FlushStart : GuardPlacement::FlushEnd};
            auto actual = Resample(s, source, run);
            EXPECT_EQ(Compare(*expected, *actual, s.tw, s.th), "")
                << Describe(s) << ", " << variants[v].name << (inPlace ? " in place, 3 slices" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, VariantsAgree, ::testing::ValuesIn(Shapes()));

// Runs of a vertical output row, as the row-streamed pipeline asks for them:
// their pixels equal the whole pass's, and not a byte beside them changes.
TEST(VerticalRowRuns, EqualTheWholePassAndWriteOnlyTheirPixels) {
    const Shape shapes[] = {{23, 9, 41, 20, 3, 0}, {41, 7, 41, 16, 6, 0}, {37, 30, 37, 11, 1, 0}, {50, 5, 33, 13, 0, 8}};
    int count = 0;
    const ResamplePasses* variants = amplexa::AvailableResamplePasses(&count);
    for (const Shape& s : shapes) {
        const int max_w = std::max(s.sw, s.tw) + s.spare, max_h = std::max(s.sh, s.th) + s.spare;
        GuardedFrame source(max_w, max_h, GuardPlacement::FlushEnd);
        FillAll(source, 0x7777);
        FillRandom(source, s.sw, s.sh, 17);
        auto whole = Resample(s, source, PassRun{&variants[0], true, 1, GuardPlacement::FlushEnd});
        // The intermediate the vertical pass reads: the horizontal pass in place.
        Geometry g(s.kernel, s.sw, s.sh, s.tw, s.th, max_w, 1);
        ASSERT_TRUE(g.ok);
        GuardedFrame intermediate(max_w, max_h, GuardPlacement::FlushEnd);
        CopyFrame(source, intermediate);
        // Skipped for equal widths, where the vertical pass reads the source pixels as they are,
        // just as in Resample.
        if (s.sw != s.tw) variants[0].horizontal(g.params, intermediate.pixels(), intermediate.pixels(), 0, 1);
        // Count, then first and past-the-last pixel of each run.
        const std::vector<std::vector<std::int32_t>> runLists = {
            {1, 0, s.tw}, {1, 0, 1},  {1, s.tw - 1, s.tw}, {1, 5, 21},
            {1, 3, s.tw}, {1, 16, 33}, {1, 7, 9},          {0},
            {2, 0, 1, 2, 3}, {2, 0, 16, 17, s.tw}, {3, 1, 4, 5, 13, s.tw - 2, s.tw},
        };
        for (int v = 0; v < count; ++v) {
            // Runs are in ascending order and do not overlap. Fixed ends reach 33, the smallest
            // target width among the shapes, so a narrower shape would need other lists. The list
            // 2, 0, 1, 2, 3 asks for pixels 0 and 2 and must leave pixel 1 alone.
            for (const std::vector<std::int32_t>& runs : runLists) {
                std::string described = std::to_string(runs[0]) + " runs:";
                for (int i = 0; i < runs[0]; ++i)
                    described += " " + std::to_string(runs[1 + 2 * i]) + ".." + std::to_string(runs[2 + 2 * i] - 1);
                for (int y : {0, s.th / 2, s.th - 1}) {
                    GuardedFrame row(max_w, 1, GuardPlacement::FlushEnd);
                    FillAll(row, 0x4444);
                    // The entry's offset is a byte distance in whole row pairs, so dividing by the
                    // pair stride gives the first pair the output row needs, and twice that is its
                    // source row. Pair 3 starts at row 6.
                    const int firstPair = g.params.verticalTable.entries[y].offset / g.params.verticalPairStride;
                    // The pass is handed the first row it needs instead of the frame's start, and
                    // the last source row separately. With an odd height that row has no partner:
                    // of 9 rows, row 8 stands alone in pair 4.
                    variants[v].verticalRuns(g.params, row.pixels(), intermediate.Row(2 * firstPair),
                                             intermediate.Row(s.sh - 1), y, runs.data());
                    for (int x = 0; x < max_w; ++x) {
                        bool inside = false;
                        for (int i = 0; i < runs[0]; ++i)
                            inside = inside || (x >= runs[1 + 2 * i] && x < runs[2 + 2 * i]);
                        // With no runs no pixel is inside, so the entire row must still hold the
                        // fill.
                        const PIXEL_YC expected = inside ? whole->Row(y)[x] : PIXEL_YC{0x4444, 0x4444, 0x4444};
                        const PIXEL_YC actual = row.Row(0)[x];
                        ASSERT_TRUE(actual.y == expected.y && actual.cb == expected.cb && actual.cr == expected.cr)
                            << Describe(s) << ", " << variants[v].name << ", row " << y << ", " << described
                            << ", pixel " << x;
                    }
                }
            }
        }
    }
}

// Groups of the horizontal pass written elsewhere, as the row-streamed pipeline
// asks for them: the rows equal the whole pass's and nothing past them changes.
TEST(HorizontalGroups, EqualTheWholePassWrittenElsewhere) {
    const Shape shapes[] = {{23, 9, 41, 20, 3, 0}, {41, 30, 17, 11, 6, 0}, {37, 13, 64, 13, 1, 0}, {8, 5, 9, 3, 0, 8}};
    int count = 0;
    const ResamplePasses* variants = amplexa::AvailableResamplePasses(&count);
    for (const Shape& s : shapes) {
        const int max_w = std::max(s.sw, s.tw) + s.spare, max_h = std::max(s.sh, s.th) + s.spare;
        GuardedFrame source(max_w, max_h, GuardPlacement::FlushEnd);
        FillAll(source, 0x7777);
        FillRandom(source, s.sw, s.sh, 23);
        Geometry g(s.kernel, s.sw, s.sh, s.tw, s.th, max_w, 2);
        ASSERT_TRUE(g.ok);
        GuardedFrame whole(max_w, max_h, GuardPlacement::FlushEnd);
        // The reference has the same fill as the output, so columns past the target width compare
        // equal only if neither pass wrote there. The resize from 41 to 17 columns leaves 24 of
        // them.
        FillAll(whole, 0x4444);
        variants[0].horizontal(g.params, whole.pixels(), source.pixels(), 0, 1);
        // Groups of four rows, rounded up: 9 rows make 3 groups, the last with a single row.
        const int groups = (s.sh + 3) / 4;
        const int ranges[][2] = {{0, groups}, {0, 1}, {groups - 1, groups}, {1, std::min(3, groups)}};
        for (int v = 0; v < count; ++v) {
            for (const auto& range : ranges) {
                // The last range is empty for a source of four rows or fewer, which has one group.
                if (range[0] >= range[1]) continue;
                GuardedFrame out(max_w, max_h, GuardPlacement::FlushStart);
                FillAll(out, 0x4444);
                // The source pointer moves to the first row of the range, but output starts at row
                // 0 of its frame, so the two row counts differ by 4 * range[0].
                variants[v].horizontalGroups(g.params, out.pixels(), source.Row(4 * range[0]), range[0], range[1], 1);
                const int firstRow = 4 * range[0];
                // The end is cut at the source height: for 9 rows, groups 2 to 3 give min(12, 9) -
                // 8 = 1 row.
                const int rows = std::min(4 * range[1], s.sh) - firstRow;
                for (int r = 0; r < max_h; ++r) {
                    for (int x = 0; x < max_w; ++x) {
                        const PIXEL_YC expected =
                            r < rows ? whole.Row(firstRow + r)[x] : PIXEL_YC{0x4444, 0x4444, 0x4444};
                        const PIXEL_YC actual = out.Row(r)[x];
                        ASSERT_TRUE(actual.y == expected.y && actual.cb == expected.cb && actual.cr == expected.cr)
                            << Describe(s) << ", " << variants[v].name << ", groups " << range[0] << " to "
                            << range[1] << ", row " << r << ", pixel " << x;
                    }
                }
            }
        }
    }
}

// The odd line's missing partner is a copy of its last sample: what lies past
// the line in the buffer makes no difference, whatever the correction weights.
TEST(MissingPartner, SparePixelsAndRowsDoNotReachTheResult) {
    const Shape shapes[] = {{7, 9, 4, 5, 0, 4}, {5, 7, 3, 4, 3, 4}, {9, 5, 6, 3, 6, 4}, {3, 7, 8, 3, 1, 4}};
    int count = 0;
    const ResamplePasses* variants = amplexa::AvailableResamplePasses(&count);
    for (const Shape& s : shapes) {
        const int max_w = std::max(s.sw, s.tw) + s.spare, max_h = std::max(s.sh, s.th) + s.spare;
        GuardedFrame a(max_w, max_h, GuardPlacement::FlushEnd), b(max_w, max_h, GuardPlacement::FlushEnd);
        // Both frames get the same random image from seed 99 and opposite extremes around it, so a
        // spare pixel that reached the sums would pull the two results apart. The source sizes are
        // all odd, which leaves a last sample without a partner on both axes.
        FillAll(a, 32767);
        FillAll(b, -32768);
        FillRandom(a, s.sw, s.sh, 99);
        FillRandom(b, s.sw, s.sh, 99);
        for (int v = 0; v < count; ++v) {
            auto ra = Resample(s, a, PassRun{&variants[v], true, 1, GuardPlacement::FlushEnd});
            auto rb = Resample(s, b, PassRun{&variants[v], true, 1, GuardPlacement::FlushEnd});
            EXPECT_EQ(Compare(*ra, *rb, s.tw, s.th), "") << Describe(s) << ", " << variants[v].name;
        }
    }
}

}  // namespace

namespace {

// The order matters to the tests above, which take entry 0 as the reference; the selected passes
// must be the last entry.
TEST(PassVariants, ScalarAndSse2AlwaysAndAvx2WhereTheProcessorHasIt) {
    int count = 0;
    const ResamplePasses* variants = amplexa::AvailableResamplePasses(&count);
    ASSERT_EQ(count, amplexa::DetectedCpuFeatures().avx2 ? 3 : 2);
    EXPECT_STREQ(variants[0].name, "scalar");
    EXPECT_STREQ(variants[1].name, "sse2");
    EXPECT_EQ(amplexa::SelectedResamplePasses().horizontal, variants[count - 1].horizontal);
    std::string names;
    for (int v = 0; v < count; ++v) names += std::string(v ? " " : "") + variants[v].name;
    // The names go into the test report as well as the console, to show which variants a run
    // really covered.
    RecordProperty("variants", names);
    std::printf("pass variants on this processor: %s\n", names.c_str());
}

}  // namespace
