#include "image/premultiplied_alpha.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using amplexa::PremultipliedAlphaKernels;

std::vector<const PremultipliedAlphaKernels*> AllVariants() {
    std::vector<const PremultipliedAlphaKernels*> variants;
    for (const PremultipliedAlphaKernels* const* k = amplexa::AvailablePremultipliedAlphaKernels(); *k; ++k)
        variants.push_back(*k);
    return variants;
}

std::vector<const PremultipliedAlphaKernels*> VectorVariants() {
    std::vector<const PremultipliedAlphaKernels*> variants = AllVariants();
    variants.erase(variants.begin());  // the scalar reference
    return variants;
}

const PremultipliedAlphaKernels& Reference() { return amplexa::kScalarPremultipliedAlphaKernels; }

std::string VariantName(const ::testing::TestParamInfo<const PremultipliedAlphaKernels*>& info) {
    return info.param->name;
}

bool operator==(const PIXEL_YC& a, const PIXEL_YC& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

std::string Describe(const PIXEL_YC& p) {
    std::ostringstream s;
    s << "(" << p.y << ", " << p.cb << ", " << p.cr << ")";
    return s.str();
}

// A row of n pixels between guard pixels, so a kernel that reads or writes past
// either end of its row shows it.
class GuardedRow {
public:
    static constexpr int kGuard = 24;
    static constexpr PIXEL_YC kGuardPixel = {-12345, 23456, -31000};

    explicit GuardedRow(int n) : n_(n), storage_(n + 2 * kGuard, kGuardPixel) {}
    PIXEL_YC* data() { return storage_.data() + kGuard; }
    const PIXEL_YC* data() const { return storage_.data() + kGuard; }
    PIXEL_YC& operator[](int i) { return data()[i]; }
    const PIXEL_YC& operator[](int i) const { return data()[i]; }
    int size() const { return n_; }
    bool GuardsIntact() const {
        for (int i = 0; i < kGuard; ++i)
            if (!(storage_[i] == kGuardPixel) || !(storage_[kGuard + n_ + i] == kGuardPixel)) return false;
        return true;
    }

private:
    int n_;
    std::vector<PIXEL_YC> storage_;
};

// Where the arithmetic turns: no alpha, the full scale, beyond it both ways, the
// int16 limits, and the small divisors that make an unpremultiplied value saturate.
const std::int16_t kEdgeAlphas[] = {-32768, -4097, -1, 0, 1, 2, 3, 7, 2047, 2048, 2049, 4095, 4096, 4097, 32767};
const std::int16_t kEdgeColours[] = {-32768, -32767, -4096, -2048, -2047, -1,    0,
                                     1,      2047,   2048,  4095,  4096,  32766, 32767};

std::int16_t RandomSample(std::mt19937& rng, bool alpha) {
    // A third of the values from the edge tables, a third anywhere in int16, the
    // rest in the nominal range, where real frames live.
    switch (rng() % 3) {
        case 0:
            return alpha ? kEdgeAlphas[rng() % std::size(kEdgeAlphas)] : kEdgeColours[rng() % std::size(kEdgeColours)];
        case 1:
            return static_cast<std::int16_t>(static_cast<int>(rng() % 65536) - 32768);
        default:
            return static_cast<std::int16_t>(alpha ? rng() % 4097 : static_cast<int>(rng() % 8193) - 4096);
    }
}

void FillRandom(GuardedRow& row, std::uint32_t seed, bool alpha) {
    std::mt19937 rng(seed);
    for (int i = 0; i < row.size(); ++i)
        row[i] = {RandomSample(rng, alpha), RandomSample(rng, alpha), RandomSample(rng, alpha)};
}

// --- every vector variant against the scalar reference ------------------------------

struct RowOperation {
    const char* name;
    void (*PremultipliedAlphaKernels::*row)(PIXEL_YC*, const PIXEL_YC*, int);
};

const RowOperation kOperations[] = {{"premultiply", &PremultipliedAlphaKernels::premultiplyRow},
                                    {"unpremultiply", &PremultipliedAlphaKernels::unpremultiplyRow}};

class PremultipliedAlphaVector : public ::testing::TestWithParam<const PremultipliedAlphaKernels*> {};

TEST_P(PremultipliedAlphaVector, OnRandomRowsOfAwkwardSizes) {
    const PremultipliedAlphaKernels& kernels = *GetParam();
    for (const RowOperation& op : kOperations) {
        for (int n : {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 47, 101, 1923}) {
            for (std::uint32_t seed = 0; seed < 4; ++seed) {
                GuardedRow alpha(n), expected(n), actual(n);
                FillRandom(alpha, 1000 * n + seed, true);
                FillRandom(expected, 7000 * n + seed, false);
                for (int i = 0; i < n; ++i) actual[i] = expected[i];
                (Reference().*op.row)(expected.data(), alpha.data(), n);
                (kernels.*op.row)(actual.data(), alpha.data(), n);
                ASSERT_TRUE(actual.GuardsIntact()) << op.name << " n " << n << ": wrote outside the row";
                for (int i = 0; i < n; ++i) {
                    ASSERT_TRUE(actual[i] == expected[i])
                        << op.name << " n " << n << " seed " << seed << " pixel " << i << " alpha "
                        << alpha[i].y << ": " << Describe(actual[i]) << ", reference " << Describe(expected[i]);
                }
            }
        }
    }
}

TEST_P(PremultipliedAlphaVector, OnEveryEdgeAlphaAndColourInEveryLane) {
    // Each pair of edge values in each of the 16 positions a pixel can take in a
    // vector step, and in each sample of the pixel.
    const PremultipliedAlphaKernels& kernels = *GetParam();
    const int n = 16 * 3 + 5;
    for (const RowOperation& op : kOperations) {
        for (std::int16_t a : kEdgeAlphas) {
            for (std::int16_t v : kEdgeColours) {
                GuardedRow alpha(n), expected(n), actual(n);
                for (int i = 0; i < n; ++i) {
                    alpha[i] = {i % 2 ? a : static_cast<std::int16_t>(4096 - i), static_cast<std::int16_t>(v ^ i), -7};
                    expected[i] = {i % 3 == 0 ? v : std::int16_t(i), i % 3 == 1 ? v : std::int16_t(-i),
                                   i % 3 == 2 ? v : std::int16_t(3 * i)};
                    actual[i] = expected[i];
                }
                (Reference().*op.row)(expected.data(), alpha.data(), n);
                (kernels.*op.row)(actual.data(), alpha.data(), n);
                ASSERT_TRUE(actual.GuardsIntact()) << op.name;
                for (int i = 0; i < n; ++i) {
                    ASSERT_TRUE(actual[i] == expected[i])
                        << op.name << " alpha " << a << " colour " << v << " pixel " << i << ": "
                        << Describe(actual[i]) << ", reference " << Describe(expected[i]);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PremultipliedAlphaVector, ::testing::ValuesIn(VectorVariants()), VariantName);

// --- what the rows mean, for every variant ---------------------------------------------

class PremultipliedAlpha : public ::testing::TestWithParam<const PremultipliedAlphaKernels*> {
protected:
    // n pixels of one colour over n alphas.
    static std::vector<PIXEL_YC> Row(PIXEL_YC colour, int n) { return std::vector<PIXEL_YC>(n, colour); }
    static std::vector<PIXEL_YC> AlphaFrame(const std::vector<int>& alphas) {
        std::vector<PIXEL_YC> frame;
        for (int a : alphas) frame.push_back({static_cast<std::int16_t>(a), 0, 0});
        return frame;
    }
    static std::vector<int> AllAlphas() {
        std::vector<int> alphas;
        for (int a = 0; a <= 4096; ++a) alphas.push_back(a);
        return alphas;
    }
};

TEST_P(PremultipliedAlpha, FullAlphaLeavesColourExact) {
    const PremultipliedAlphaKernels& k = *GetParam();
    GuardedRow colour(37);
    FillRandom(colour, 11, false);
    const std::vector<PIXEL_YC> original(colour.data(), colour.data() + 37);
    const std::vector<PIXEL_YC> opaque = AlphaFrame(std::vector<int>(37, 4096));
    k.premultiplyRow(colour.data(), opaque.data(), 37);
    for (int i = 0; i < 37; ++i) ASSERT_TRUE(colour[i] == original[i]) << "premultiplied, pixel " << i;
    k.unpremultiplyRow(colour.data(), opaque.data(), 37);
    for (int i = 0; i < 37; ++i) ASSERT_TRUE(colour[i] == original[i]) << "unpremultiplied, pixel " << i;
}

TEST_P(PremultipliedAlpha, HalfAlphaRoundTripsWithinOne) {
    const PremultipliedAlphaKernels& k = *GetParam();
    std::vector<PIXEL_YC> colour;
    for (int v = -4096; v <= 4096; ++v)
        colour.push_back({static_cast<std::int16_t>(v), static_cast<std::int16_t>(v / 2),
                          static_cast<std::int16_t>(-v / 2)});
    const std::vector<PIXEL_YC> original = colour;
    const std::vector<PIXEL_YC> half = AlphaFrame(std::vector<int>(colour.size(), 2048));
    const int n = static_cast<int>(colour.size());
    k.premultiplyRow(colour.data(), half.data(), n);
    k.unpremultiplyRow(colour.data(), half.data(), n);
    for (int i = 0; i < n; ++i) {
        const bool withinOne = std::abs(colour[i].y - original[i].y) <= 1 &&
                               std::abs(colour[i].cb - original[i].cb) <= 1 &&
                               std::abs(colour[i].cr - original[i].cr) <= 1;
        ASSERT_TRUE(withinOne) << Describe(original[i]) << " came back " << Describe(colour[i]);
    }
}

TEST_P(PremultipliedAlpha, WhiteAtAnyAlphaIsTheAlphaFrame) {
    // So a white object's colour and alpha go through the filter as one and the
    // same frame, and come back white wherever any alpha is left.
    const PremultipliedAlphaKernels& k = *GetParam();
    const std::vector<PIXEL_YC> alpha = AlphaFrame(AllAlphas());
    const int n = static_cast<int>(alpha.size());
    std::vector<PIXEL_YC> colour = Row({4096, 0, 0}, n);
    k.premultiplyRow(colour.data(), alpha.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(colour[i] == alpha[i]) << "alpha " << i << ": " << Describe(colour[i]);
    k.unpremultiplyRow(colour.data(), alpha.data(), n);
    EXPECT_TRUE(colour[0] == (PIXEL_YC{0, 0, 0})) << Describe(colour[0]);
    for (int i = 1; i < n; ++i)
        ASSERT_TRUE(colour[i] == (PIXEL_YC{4096, 0, 0})) << "alpha " << i << ": " << Describe(colour[i]);
}

TEST_P(PremultipliedAlpha, AlphaOutsideTheScaleIsClamped) {
    // A filtered alpha frame overshoots at edges (negative lobes, ringing): below
    // 0 counts as no alpha, above 4096 as full.
    const PremultipliedAlphaKernels& k = *GetParam();
    const std::vector<PIXEL_YC> alpha = AlphaFrame({-32768, -1, 4097, 32767});
    const PIXEL_YC colour{1000, -300, 200};
    std::vector<PIXEL_YC> premultiplied = Row(colour, 4), unpremultiplied = Row(colour, 4);
    k.premultiplyRow(premultiplied.data(), alpha.data(), 4);
    k.unpremultiplyRow(unpremultiplied.data(), alpha.data(), 4);
    for (int i = 0; i < 4; ++i) {
        const PIXEL_YC expected = i < 2 ? PIXEL_YC{0, 0, 0} : colour;
        EXPECT_TRUE(premultiplied[i] == expected) << "alpha " << alpha[i].y << ": " << Describe(premultiplied[i]);
        EXPECT_TRUE(unpremultiplied[i] == expected) << "alpha " << alpha[i].y << ": " << Describe(unpremultiplied[i]);
    }
}

TEST_P(PremultipliedAlpha, UnpremultiplyRoundsHalvesToEvenAndSaturates) {
    // An exact quotient is never k + 1/2 (that needs a >= 8192), but the float
    // quotient can round to one: 2533 * 4096 / 513 = 20224.4990... is 20224.5
    // as a float, and goes to the even 20224, where rounding halves away from
    // zero would give 20225.
    const PremultipliedAlphaKernels& k = *GetParam();
    struct Case {
        std::int16_t v, a, expected;
    };
    const Case cases[] = {
        {1, 2048, 2},          // exact
        {1, 4096, 1},          // exact
        {5, 8, 2560},          // exact
        {9, 8, 4608},          // exact
        {32767, 4095, 32767},  // 32775.0: saturates
        {-32768, 1, -32768},   // -134217728: saturates
        {-8, 4096, -8},        // negatives stay exact
        {1, 3, 1365},          // 1365.33 rounds down
        {2, 3, 2731},          // 2730.67 rounds up
        {2533, 513, 20224},    // 20224.5 as a float: down to even
        {2597, 513, 20736},    // 20735.5 as a float: up to even
        {-2533, 513, -20224},
        {0, 0, 0},             // no alpha: black
        {32767, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<PIXEL_YC> colour = Row({c.v, c.v, c.v}, 19);
        const std::vector<PIXEL_YC> alpha = AlphaFrame(std::vector<int>(19, c.a));
        k.unpremultiplyRow(colour.data(), alpha.data(), 19);
        for (int i = 0; i < 19; ++i)
            ASSERT_TRUE(colour[i] == (PIXEL_YC{c.expected, c.expected, c.expected}))
                << c.v << " at alpha " << c.a << ": " << Describe(colour[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PremultipliedAlpha, ::testing::ValuesIn(AllVariants()), VariantName);

TEST(PremultipliedAlphaDispatch, SelectedRowsAreAnAvailableTable) {
    const PremultipliedAlphaKernels& selected = amplexa::SelectedPremultipliedAlphaKernels();
    bool found = false;
    for (const PremultipliedAlphaKernels* const* k = amplexa::AvailablePremultipliedAlphaKernels(); *k; ++k)
        found = found || *k == &selected;
    EXPECT_TRUE(found) << selected.name;
    EXPECT_NE(&selected, &amplexa::kScalarPremultipliedAlphaKernels);
}

}  // namespace
