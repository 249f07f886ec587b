/*
 * Checks the output size helpers: reading a size from text, writing it back, testing it against
 * the host's maximum, and keeping a list of sizes as an ordered set. ParseSize and IsValidSize are
 * driven by tables, with the TEST_P body run once per row; the other behaviour has plain tests. A
 * result of 0x0 stands for "no size", so a rejected text shows up as two zero sides or as a
 * default OutputSize.
 */
#include "aviutl/ui/output_size.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text is a std::string so that a case can carry a NUL inside it: std::string("640\0x480", 8)
// keeps all eight characters, where a char pointer would end after 640.
struct ParseCase {
    std::string text;
    std::uint32_t width;
    std::uint32_t height;
};

// googletest prints the parameter of a failing case through this operator. It is found by
// argument-dependent lookup, so it has to stay in the namespace of ParseCase.
std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << '"' << c.text << '"'; }

class ParseSizeTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSizeTest, GivesTheSizeOrNone) {
    const OutputSize size = ParseSize(GetParam().text);
    EXPECT_EQ(size.width, GetParam().width);
    EXPECT_EQ(size.height, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Separators, ParseSizeTest,
                         ::testing::Values(ParseCase{"640x480", 640, 480}, ParseCase{"640X480", 640, 480},
                                           ParseCase{"640/480", 640, 480}, ParseCase{"640,480", 640, 480},
                                           ParseCase{"1280x720", 1280, 720},
                                           // The last separator splits: the left side of 12x34x56 is no number.
                                           ParseCase{"12x34x56", 0, 0}, ParseCase{"640xx480", 0, 0},
                                           ParseCase{"640x/480", 0, 0}));

// The total length does not decide: 640x4 and the 32x32 of the round trip test both have five
// characters, and only the latter is a size.
INSTANTIATE_TEST_SUITE_P(TooShort, ParseSizeTest,
                         ::testing::Values(ParseCase{"", 0, 0}, ParseCase{"640", 0, 0}, ParseCase{"640x48", 640, 48},
                                           ParseCase{"640x4", 0, 0}, ParseCase{"640x", 0, 0}, ParseCase{"x480", 0, 0},
                                           ParseCase{"x", 0, 0}, ParseCase{"xx", 0, 0}));

// 4294967295 is the largest 32-bit unsigned value. One more must give no size rather than wrap to
// 0, and leading zeros do not count towards the limit.
INSTANTIATE_TEST_SUITE_P(Numbers, ParseSizeTest,
                         ::testing::Values(ParseCase{"0640x0480", 640, 480}, ParseCase{"0x00", 0, 0},
                                           ParseCase{"4294967295x480", 4294967295u, 480},
                                           ParseCase{"4294967296x480", 0, 0}, ParseCase{"640x4294967296", 0, 0},
                                           ParseCase{"99999999999999999999x480", 0, 0},
                                           ParseCase{"00000000000000000000000000640x480", 640, 480}));

// Nothing but digits on either side: no spaces, signs, decimals or grouping.
INSTANTIATE_TEST_SUITE_P(
    NotPlainNumbers, ParseSizeTest,
    ::testing::Values(ParseCase{" 640x480", 0, 0}, ParseCase{"640x480 ", 0, 0}, ParseCase{"640 x480", 0, 0},
                      ParseCase{"640x 480", 0, 0}, ParseCase{"+640x480", 0, 0}, ParseCase{"-1x480", 0, 0},
                      ParseCase{"640x+480", 0, 0}, ParseCase{"640x-480", 0, 0}, ParseCase{"6.4x480", 0, 0},
                      ParseCase{"1,280x720", 0, 0}, ParseCase{"640x48a", 0, 0}, ParseCase{"0x640x480", 0, 0},
                      ParseCase{std::string("640\0x480", 8), 0, 0}, ParseCase{"\xff\xfex480", 0, 0}));

// Length alone does not reject a text. The 70000 ones overflow or lack a separator, and the run of
// x leaves no digits beside the last one, but 70000 zeros in front of 640 still read as 640.
TEST(ParseSizeTest, LongTextIsNoSize) {
    EXPECT_EQ(ParseSize(std::string(70000, '1')), OutputSize{});
    EXPECT_EQ(ParseSize(std::string(70000, '1') + "x480"), OutputSize{});
    EXPECT_EQ(ParseSize(std::string(70000, 'x')), OutputSize{});
    EXPECT_EQ(ParseSize(std::string(70000, '0') + "640x480"), (OutputSize{640, 480}));
}

// Formatting checks no bounds: even 0x0, which stands for no size, is written out.
TEST(FormatSizeTest, DecimalSidesJoinedByX) {
    EXPECT_EQ(FormatSize({640, 480}), "640x480");
    EXPECT_EQ(FormatSize({1920, 1080}), "1920x1080");
    EXPECT_EQ(FormatSize({0, 0}), "0x0");
    EXPECT_EQ(FormatSize({4294967295u, 32}), "4294967295x32");
}

TEST(FormatSizeTest, RoundTripsThroughParseSize) {
    for (const OutputSize size : {OutputSize{32, 32}, OutputSize{640, 48}, OutputSize{4294967295u, 4294967295u}}) {
        EXPECT_EQ(ParseSize(FormatSize(size)), size) << FormatSize(size);
    }
}

// The sides are unsigned and the maxima signed, so a case can pair a side above 2147483647 with an
// int maximum, or a sensible side with a negative one.
struct ValidityCase {
    OutputSize size;
    int maxWidth;
    int maxHeight;
    bool valid;
};

class IsValidSizeTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(IsValidSizeTest, BothSidesFrom32ToTheMaximum) {
    const ValidityCase& c = GetParam();
    EXPECT_EQ(IsValidSize(c.size, c.maxWidth, c.maxHeight), c.valid)
        << FormatSize(c.size) << " against " << c.maxWidth << "x" << c.maxHeight;
}

// Both ends are inclusive: 32 and 1912 pass, 31 and 1913 do not. The mixed signs matter in the
// last rows: a maximum of -8 converted to unsigned would be 4294967288 and would admit 32x32.
INSTANTIATE_TEST_SUITE_P(
    Bounds, IsValidSizeTest,
    ::testing::Values(ValidityCase{{32, 32}, 1912, 1072, true}, ValidityCase{{31, 480}, 1912, 1072, false},
                      ValidityCase{{640, 31}, 1912, 1072, false}, ValidityCase{{1912, 1072}, 1912, 1072, true},
                      ValidityCase{{1913, 1072}, 1912, 1072, false}, ValidityCase{{1912, 1073}, 1912, 1072, false},
                      ValidityCase{{0, 0}, 1912, 1072, false}, ValidityCase{{640, 480}, 592, 1072, false},
                      // Sides beyond the int range never wrap into range.
                      ValidityCase{{4294967295u, 480}, 2147483647, 1072, false},
                      ValidityCase{{2147483648u, 480}, 2147483647, 1072, false},
                      // A host that reports no maximum admits nothing.
                      ValidityCase{{32, 32}, -8, -8, false}));

// Five pieces leave two sizes: the repeat of 640x480 collapses in the set, the empty piece is
// skipped and 16x16 is below 32.
TEST(SizeListTest, KeepsEachSizeOnceInAscendingOrder) {
    OutputSizeSet sizes;
    InsertSizeList("1920x1080,640x480,640x480,,16x16", sizes);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(*sizes.begin(), (OutputSize{640, 480}));
    EXPECT_EQ(*sizes.rbegin(), (OutputSize{1920, 1080}));
    EXPECT_EQ(JoinSizeList(sizes), "640x480,1920x1080");
}

// Sides compare as numbers; compared as text, 1280x720 would come before 640x480.
TEST(SizeListTest, OrdersByWidthThenHeight) {
    OutputSizeSet sizes;
    InsertSizeList("720x576,720x480,640x480,1280x720", sizes);
    EXPECT_EQ(JoinSizeList(sizes), "640x480,720x480,720x576,1280x720");
}

// The space in " 720x480" is not trimmed, so that piece is dropped as well. The comma at the end
// only adds one more empty piece.
TEST(SizeListTest, DropsPiecesThatAreNoSizeOrHaveASideBelow32) {
    OutputSizeSet sizes;
    InsertSizeList("640x480, 720x480,31x480,640x31,32x32,abc,,x,1280x720,", sizes);
    EXPECT_EQ(JoinSizeList(sizes), "32x32,640x480,1280x720");
}

// Only the lower bound applies on insertion; the host's maximum is a separate question, answered
// by IsValidSize.
TEST(SizeListTest, KeepsSizesOfAnyMagnitude) {
    OutputSizeSet sizes;
    InsertSizeList("100000x100000,4294967295x32", sizes);
    EXPECT_EQ(JoinSizeList(sizes), "100000x100000,4294967295x32");
}

TEST(SizeListTest, EmptyListAndEmptySet) {
    OutputSizeSet sizes;
    InsertSizeList("", sizes);
    InsertSizeList(",,,", sizes);
    EXPECT_TRUE(sizes.empty());
    EXPECT_EQ(JoinSizeList(sizes), "");
}

}  // namespace
