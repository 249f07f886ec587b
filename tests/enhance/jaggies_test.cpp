/*
 * Checks jaggy reduction at two levels, for each instruction set in AllIsas(). Hand-computed 3 x 3
 * neighbourhoods go straight to the curvature and increment row kernels, while whole images go
 * through ReduceJaggiesWith and are compared with a scalar model built here on Plane. One
 * iteration adds the source's curvature to an accumulator, derives an increment from the
 * accumulator's neighbourhood and writes source plus increment; half the increment less the old
 * carry becomes the next iteration's accumulator. The remaining tests use frames whose outcome is
 * known without the model, or a second image of another size.
 */
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstdint>
#include <vector>

#include "enhance/jaggies.h"
#include "enhance/stage_kernels.h"
#include "enhance_test_support.h"
#include "support/test_images.h"

namespace enhance_test {
namespace {

using amplexa::enhance::JaggyKernelsFor;
using testing_support::DescribeDifference;

// Three rows of three pixels (all channels alike) with room for the kernels'
// reach on both sides; pixel 1 is the one under test.
struct Rows3x3 {
    // The nine samples in use sit at 16 .. 24, leaving 16 zero samples before them and 39 after,
    // so a vector access that runs past the row still lands inside the array.
    static constexpr int kBase = 16;
    std::int16_t above[64] = {};
    std::int16_t centre[64] = {};
    std::int16_t below[64] = {};
    // cells row-major: UL U UR / L C R / DL D DR
    explicit Rows3x3(const int (&cells)[9]) {
        for (int x = 0; x < 3; ++x) {
            for (int c = 0; c < 3; ++c) {
                above[kBase + 3 * x + c] = static_cast<std::int16_t>(cells[x]);
                centre[kBase + 3 * x + c] = static_cast<std::int16_t>(cells[3 + x]);
                below[kBase + 3 * x + c] = static_cast<std::int16_t>(cells[6 + x]);
            }
        }
    }
    const std::int16_t* Above() const { return above + kBase; }
    const std::int16_t* Centre() const { return centre + kBase; }
    const std::int16_t* Below() const { return below + kBase; }
};

struct CurvatureCase {
    const char* name;
    int cells[9];
    int accumulatorBefore;
    int expected;  // accumulator at the centre afterwards
};

// Expected values are exact integers, so all instruction sets must agree to the last bit, rounding
// included.
class CurvatureStep : public ::testing::TestWithParam<std::tuple<Isa, CurvatureCase>> {};

TEST_P(CurvatureStep, AtTheCentre) {
    const CurvatureCase c = std::get<1>(GetParam());
    const Rows3x3 rows(c.cells);
    std::int16_t accumulator[64];
    for (std::int16_t& v : accumulator) v = static_cast<std::int16_t>(c.accumulatorBefore);
    // The 9 counts samples, not pixels. Only pixel 1 (samples 3 .. 5) is checked, because pixels 0
    // and 2 have zero padding as outer neighbours.
    JaggyKernelsFor(std::get<0>(GetParam())).curvature(rows.Above(), rows.Centre(), rows.Below(), accumulator + 16, 9);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(accumulator[16 + 3 + ch], c.expected) << ch;
}

// MirroredCorner turns both second differences into -1000 and lxy into 1000, so num is -1e9 and
// the result -100. In the saturating case 32700 + 100 must stop at 32767; a wrapping add would
// give -32736.
const CurvatureCase kCurvatureCases[] = {
    // gx = -1000, gy = 1000, lxx = lyy = 1000, lxy = -1000: num 1e9, den 4e6.
    {"CornerOfThree", {0, 1000, 1000, 0, 0, 1000, 0, 0, 0}, 0, 100},
    {"MirroredCorner", {1000, 1000, 1000, 0, 1000, 1000, 0, 0, 1000}, 0, -100},
    {"IsolatedSampleHasNoGradient", {0, 0, 0, 0, 1000, 0, 0, 0, 0}, 0, 0},
    {"AddsToTheAccumulator", {0, 1000, 1000, 0, 0, 1000, 0, 0, 0}, -30, 70},
    {"AccumulatorSaturates", {0, 1000, 1000, 0, 0, 1000, 0, 0, 0}, 32700, 32767},
};

INSTANTIATE_TEST_SUITE_P(Examples, CurvatureStep,
                         ::testing::Combine(::testing::ValuesIn(AllIsas()), ::testing::ValuesIn(kCurvatureCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Isa, CurvatureCase>>& info) {
                             // gtest needs unique names, and every case recurs once per
                             // instruction set, so the set's name has to be part of it.
                             return std::string(amplexa::enhance::IsaName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

struct IncrementCase {
    const char* name;
    int cells[9];  // accumulator neighbourhood
    int expected;  // increment
};

class Increment : public ::testing::TestWithParam<std::tuple<Isa, IncrementCase>> {};

TEST_P(Increment, AtTheCentre) {
    const IncrementCase c = std::get<1>(GetParam());
    const Rows3x3 accumulator(c.cells);
    std::int16_t source[64], out[64], carry[64];
    // The carry starts at 10 rather than 0 so that its subtraction shows: an increment of 75 gives
    // out = 575 and carry = 37 - 10 = 27.
    for (int i = 0; i < 64; ++i) {
        source[i] = 500;
        out[i] = 0;
        carry[i] = 10;
    }
    JaggyKernelsFor(std::get<0>(GetParam()))
        .increment(accumulator.Above(), accumulator.Centre(), accumulator.Below(), source + 16, out + 16, carry + 16, 9);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(out[16 + 3 + ch], 500 + c.expected) << ch;
        // The shift floors: -75 >> 1 is -38, so the carry becomes -48. Division by two would
        // truncate to -37 and give -47.
        EXPECT_EQ(carry[16 + 3 + ch], (c.expected >> 1) - 10) << ch;
    }
}

// The weighted sum is up + down + left + right + 4 x centre, shifted right by 3: (4 x 50 + 400) >>
// 3 = 75. It is replaced by 0 when the centre and the neighbours examined for its sign all share
// that sign. In the wrapping case a saturating shift would give 32767 >> 3 = 4095 instead of 0.
const IncrementCase kIncrementCases[] = {
    {"PositiveAllAround", {50, 50, 50, 50, 100, 50, 50, 50, 50}, 0},
    {"NegativeUpperLeftBreaksThePositiveSign", {-1, 50, 50, 50, 100, 50, 50, 50, 50}, 75},
    {"LowerDiagonalsAreNotLookedAtForAPositiveCentre", {50, 50, 50, 50, 100, 50, -1, 50, -1}, 0},
    {"UpperLeftIsNotLookedAtForANegativeCentre", {10, -50, -50, -50, -100, -50, -50, -50, -50}, 0},
    {"PositiveLowerLeftBreaksTheNegativeSign", {-50, -50, -50, -50, -100, -50, 10, -50, -50}, -75},
    {"ZeroCentreNeverKeepsASign", {50, 50, 50, 50, 0, 50, 50, 50, 50}, 25},
    // 4 kC is a wrapping 16-bit shift: 4 x 16384 = 0.
    {"FourTimesCentreWraps", {-1, 0, 0, 0, 16384, 0, 0, 0, 0}, 0},
};

INSTANTIATE_TEST_SUITE_P(Examples, Increment,
                         ::testing::Combine(::testing::ValuesIn(AllIsas()), ::testing::ValuesIn(kIncrementCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Isa, IncrementCase>>& info) {
                             return std::string(amplexa::enhance::IsaName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// --- the whole stage against a plain model of the three iterations -----------

// One plane of samples with the mirrored ring computed by index.
struct Plane {
    int w, h;
    std::vector<int> v;
    Plane(int width, int height) : w(width), h(height), v(static_cast<std::size_t>(3 * width * height), 0) {}
    // Reflects about the border sample without repeating it: for n = 5, -1 maps to 1 and 5 maps to
    // 3. A single row or column has nothing to reflect, so it maps to 0. Correct only for indices
    // one step outside.
    static int Mirror(int i, int n) { return i < 0 ? (n >= 2 ? 1 : 0) : (i >= n ? (n >= 2 ? n - 2 : 0) : i); }
    int& operator()(int x, int y, int c) { return v[static_cast<std::size_t>(3 * (y * w + x) + c)]; }
    // Unlike operator(), accepts x and y from -1 up to and including w and h, which is as far as a
    // 3 x 3 neighbourhood reaches.
    int Ringed(int x, int y, int c) const {
        return v[static_cast<std::size_t>(3 * (Mirror(y, h) * w + Mirror(x, w)) + c)];
    }
};

// Stands for one saturating 16-bit operation. The model applies it after each addition or
// subtraction, because clamping only the final sum gives other results.
int Sat(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

int ModelCurvature(const Plane& s, int x, int y, int c) {
    const int C = s.Ringed(x, y, c), L = s.Ringed(x - 1, y, c), R = s.Ringed(x + 1, y, c);
    const int U = s.Ringed(x, y - 1, c), D = s.Ringed(x, y + 1, c);
    const float gx = static_cast<float>(Sat(L - R));
    const float gy = static_cast<float>(Sat(U - D));
    // The order of the steps matters at the limits: with L, R and C all 32767, L + R clamps to
    // 32767 and subtracting C twice leaves -32767, where exact arithmetic gives 0.
    const float lxx = static_cast<float>(Sat(Sat(Sat(L + R) - C) - C));
    const float lyy = static_cast<float>(Sat(Sat(Sat(U + D) - C) - C));
    const float lxy = static_cast<float>(
        Sat(Sat(Sat(s.Ringed(x - 1, y - 1, c) - s.Ringed(x + 1, y - 1, c)) - s.Ringed(x - 1, y + 1, c)) +
            s.Ringed(x + 1, y + 1, c)));
    const float num = (lyy * (gx * gx) + lxx * (gy * gy)) - lxy * (gy * gx);
    // The small constant keeps den above zero where both gradients vanish. With den = 0 the
    // reciprocal would be infinite and the refinement below would yield NaN instead of a curvature
    // of 0.
    const float den = ((gy * gy + gx * gx) + (gy * gy + gx * gx)) + 1e-8f;
    // Takes the hardware's approximate reciprocal and refines it with one Newton step, 2r - den x
    // r x r. A plain division could differ in the last bits and so round to another integer.
    const float r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(den)));
    const float inv = (r + r) - (r * den) * r;
    // The conversion rounds by the current SSE mode, to nearest with ties to even by default; a
    // cast to int would truncate.
    return Sat(_mm_cvtss_si32(_mm_set_ss((num * inv) * 0.4f)));
}

int ModelIncrement(const Plane& a, int x, int y, int c) {
    const int kc = a.Ringed(x, y, c), ku = a.Ringed(x, y - 1, c), kd = a.Ringed(x, y + 1, c);
    const int kl = a.Ringed(x - 1, y, c), kr = a.Ringed(x + 1, y, c);
    const int kul = a.Ringed(x - 1, y - 1, c), kur = a.Ringed(x + 1, y - 1, c);
    const int kdl = a.Ringed(x - 1, y + 1, c), kdr = a.Ringed(x + 1, y + 1, c);
    // The shift goes through an unsigned 16-bit value so that the lost high bits wrap: a centre of
    // 16384 contributes 0.
    const int four = static_cast<std::int16_t>(static_cast<std::uint16_t>(kc) << 2);
    const int s = Sat(Sat(Sat(Sat(ku + kd) + kl) + four) + kr) >> 3;
    // The two sign tests look at different diagonals: the positive one skips both lower corners,
    // the negative one skips the upper left. Zero counts as neither sign.
    const bool positive = kc > 0 && ku > 0 && kd > 0 && kl > 0 && kr > 0 && kul > 0 && kur > 0;
    const bool negative = kc < 0 && ku < 0 && kd < 0 && kl < 0 && kr < 0 && kur < 0 && kdl < 0 && kdr < 0;
    return positive || negative ? 0 : s;
}

// Here s is the source, a the accumulator, o the carry and t the target. s is only read, so t must
// be another plane.
void ModelIteration(const Plane& s, Plane& a, Plane& o, Plane& t) {
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            for (int c = 0; c < 3; ++c) a(x, y, c) = Sat(a(x, y, c) + ModelCurvature(s, x, y, c));
    // This needs a loop of its own: the increment reads all eight neighbours in a, so the whole
    // accumulator must be updated before the first increment is taken.
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int i = ModelIncrement(a, x, y, c);
                t(x, y, c) = Sat(s.v[static_cast<std::size_t>(3 * (y * s.w + x) + c)] + i);
                o(x, y, c) = Sat((i >> 1) - o(x, y, c));
            }
        }
    }
}

Plane PlaneOf(const PIXEL_YC_IMAGE_INFO& image) {
    Plane p(image.w, image.h);
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x)
            for (int c = 0; c < 3; ++c) p(x, y, c) = At(image, x, y, c);
    return p;
}

// The plane is not const because its operator() returns a mutable reference.
std::unique_ptr<PIXEL_YC_IMAGE_INFO> ImageOf(Plane& p) {
    return MakeImage(p.w, p.h, [&p](int x, int y, int c) { return p(x, y, c); });
}

struct ModelCase {
    int w, h, lo, hi;
};

class JaggyStage : public ::testing::TestWithParam<std::tuple<Isa, ModelCase>> {};

TEST_P(JaggyStage, FirstHoldsIterationTwoAndSecondIterationThree) {
    const Isa isa = std::get<0>(GetParam());
    const ModelCase m = std::get<1>(GetParam());
    auto first = MakeFilled(m.w, m.h, 0);
    testing_support::FillRandom(*first, static_cast<std::uint32_t>(m.w * 131 + m.h), m.lo, m.hi);
    auto second = MakeFilled(m.w, m.h, 0);
    testing_support::FillBlock(*second, -4321);  // its previous content is not read

    // Roles: S, A, O, T = P, W2, W1, Q; then Q, W1, W2, P; then P, W2, W1, Q.
    Plane p = PlaneOf(*first), q(m.w, m.h), work1(m.w, m.h), work2(m.w, m.h);
    // The work planes start at zero and swap roles each time, so the carry written to work1 here
    // is the accumulator of the next iteration. The model must read *first before the stage
    // overwrites it.
    ModelIteration(p, work2, work1, q);
    ModelIteration(q, work1, work2, p);
    Plane afterTwo = p;
    ModelIteration(p, work2, work1, q);

    ASSERT_TRUE(ReduceJaggiesWith(isa, *first, *second));
    EXPECT_EQ(DescribeDifference(*ImageOf(afterTwo), *first), "") << "first image";
    EXPECT_EQ(DescribeDifference(*ImageOf(q), *second), "") << "second image";
}

// Covers frames of one row, one column or one pixel, where Mirror falls back to index 0, and a
// full-range frame that drives the saturating steps.
const ModelCase kModelCases[] = {{1, 1, -500, 500}, {2, 2, -500, 500},   {1, 7, -500, 500},
                                 {7, 1, -500, 500}, {9, 8, -2000, 2000}, {23, 11, -32768, 32767},
                                 {16, 5, -40, 40}};

INSTANTIATE_TEST_SUITE_P(Model, JaggyStage,
                         ::testing::Combine(::testing::ValuesIn(AllIsas()), ::testing::ValuesIn(kModelCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Isa, ModelCase>>& info) {
                             // The name holds only the size and hi, so two cases that differ in lo
                             // alone would collide.
                             const ModelCase m = std::get<1>(info.param);
                             return std::string(amplexa::enhance::IsaName(std::get<0>(info.param))) + "_" +
                                    std::to_string(m.w) + "x" + std::to_string(m.h) + "_" + std::to_string(m.hi);
                         });

class JaggyInvariant : public ::testing::TestWithParam<Isa> {
protected:
    // The input is copied first because the stage writes its second iteration into first. Both
    // images are compared, so neither two nor three iterations may move a sample.
    void ExpectUnchanged(const SampleFormula& formula) {
        auto first = MakeImage(14, 9, formula);
        auto input = CopyOf(*first);
        auto second = MakeFilled(14, 9, 0);
        ASSERT_TRUE(ReduceJaggiesWith(GetParam(), *first, *second));
        EXPECT_EQ(DescribeDifference(*input, *second), "") << "second image";
        EXPECT_EQ(DescribeDifference(*input, *first), "") << "first image";
    }
};

TEST_P(JaggyInvariant, UniformFrame) {
    ExpectUnchanged([](int, int, int c) { return 300 * c - 200; });
}

// With no change along x, gx, lxx and lxy are all 0. Every term of the numerator then has a zero
// factor, so the accumulator and the increments stay 0 however high the step is.
TEST_P(JaggyInvariant, HorizontalEdge) {
    ExpectUnchanged([](int, int y, int c) { return y < 4 ? -100 * c : 900 + 10 * c; });
}

// The same argument with the axes swapped: gy, lyy and lxy are 0.
TEST_P(JaggyInvariant, VerticalEdge) {
    ExpectUnchanged([](int x, int, int c) { return x < 6 ? 9000 : -9000 + c; });
}

TEST_P(JaggyInvariant, AStaircaseIsSmoothed) {
    // A slanted edge of one-pixel steps: the stage must change it.
    auto first = MakeImage(16, 16, [](int x, int y, int) { return x > y / 2 ? 1000 : 0; });
    auto input = CopyOf(*first);
    auto second = MakeFilled(16, 16, 0);
    ASSERT_TRUE(ReduceJaggiesWith(GetParam(), *first, *second));
    EXPECT_NE(DescribeDifference(*input, *second), "");
}

TEST_P(JaggyInvariant, WiderSecondGivesTheSameResultWhateverItHeld) {
    auto first = MakeFilled(10, 6, 0);
    testing_support::FillRandom(*first, 17, -900, 900);
    // Each call overwrites its first image, so every later run needs a fresh copy of the original
    // input.
    auto firstCopy = CopyOf(*first);
    auto exact = MakeFilled(10, 6, 0);
    ASSERT_TRUE(ReduceJaggiesWith(GetParam(), *first, *exact));
    for (short garbage : {short(0), short(-32768), short(12345)}) {
        auto again = CopyOf(*firstCopy);
        auto wide = MakeFilled(15, 8, garbage);
        ASSERT_TRUE(ReduceJaggiesWith(GetParam(), *again, *wide));
        EXPECT_EQ(wide->w, 15);
        EXPECT_EQ(wide->h, 8);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(At(*wide, x, y, c), At(*exact, x, y, c)) << x << "," << y;
        // Past the ring column the wider image keeps its pixels.
        for (int y = 0; y < 6; ++y)
            for (int x = 13; x < 15; ++x) ASSERT_EQ(At(*wide, x, y), garbage);
    }
}

TEST_P(JaggyInvariant, SmallerSecondIsRefused) {
    auto first = MakeFilled(10, 6, 5);
    // Sample 7 is channel 1 of pixel 2. The marker shows that a refused call leaves the first
    // image as it was; second is one row too short.
    first->Samples(2)[7] = 900;
    auto second = MakeFilled(10, 5, 6);
    EXPECT_FALSE(ReduceJaggiesWith(GetParam(), *first, *second));
    EXPECT_EQ(At(*first, 2, 2, 1), 900);
    EXPECT_EQ(At(*second, 0, 0), 6);
}

INSTANTIATE_TEST_SUITE_P(Isas, JaggyInvariant, ::testing::ValuesIn(AllIsas()), IsaTestName);

}  // namespace
}  // namespace enhance_test
