// Compositing over a background, the step for outputs without alpha, checked
// against the formula written out pixel by pixel, over rows of awkward
// lengths (the code works in blocks of 64 pixels), with alpha beyond its
// range and sums that saturate; and the colours the option names.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/background.h"

namespace {

using namespace amplexa_cli;

// The colour is added as it stands, not multiplied by alpha; alpha only decides how much
// background joins it. Floor matters for negative backgrounds: with background -1 and alpha 0 the
// quotient is (-4096 + 2048) / 4096 = -0.5, which floor makes -1 and a plain cast would make 0.
short Expected(short value, short background, short alpha) {
    const long a = alpha < 0 ? 0 : alpha > 4096 ? 4096 : alpha;
    const long v = value + static_cast<long>(std::floor((background * (4096.0 - a) + 2048) / 4096));
    return static_cast<short>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

TEST(Background, CompositeRowMatchesTheFormula) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> any(-32768, 32767), alphas(-200, 4300);
    for (const int n : {1, 2, 7, 8, 9, 63, 64, 65, 129, 1000}) {
        // One extra pixel at each end lies outside the row, so a write before its start or past
        // its end shows.
        std::vector<PIXEL_YC> colour(n + 2), alpha(n + 2);
        for (int i = 0; i < n + 2; ++i) {
            colour[i] = {static_cast<short>(any(random)), static_cast<short>(any(random)), static_cast<short>(any(random))};
            // Only y carries alpha. The 7 in the other two fields would give a nearly transparent
            // pixel if CompositeRow took alpha from them.
            alpha[i] = {static_cast<short>(alphas(random)), 7, 7};
        }
        const PIXEL_YC background{static_cast<short>(any(random)), static_cast<short>(any(random)),
                                  static_cast<short>(any(random))};
        std::vector<PIXEL_YC> out = colour;
        CompositeRow(out.data() + 1, alpha.data() + 1, n, background);
        for (int i = 0; i < n + 2; ++i) {
            const bool inside = i >= 1 && i <= n;
            EXPECT_EQ(out[i].y, inside ? Expected(colour[i].y, background.y, alpha[i].y) : colour[i].y) << n << " " << i;
            EXPECT_EQ(out[i].cb, inside ? Expected(colour[i].cb, background.cb, alpha[i].y) : colour[i].cb) << n << " " << i;
            EXPECT_EQ(out[i].cr, inside ? Expected(colour[i].cr, background.cr, alpha[i].y) : colour[i].cr) << n << " " << i;
        }
    }
}

TEST(Background, ColoursAreNamedOrWrittenInHex) {
    struct Case {
        const char* text;
        bool valid;
        int red, green, blue;
    };
    // Names match in either case and the # is optional, but six hex digits are required. "whitish"
    // catches a match on the first letters alone.
    const Case cases[] = {{"white", true, 255, 255, 255}, {"Black", true, 0, 0, 0},   {"GREY", true, 128, 128, 128},
                          {"#3366cc", true, 0x33, 0x66, 0xCC}, {"3366CC", true, 0x33, 0x66, 0xCC},
                          {"#fff", false, 0, 0, 0},           {"#12345g", false, 0, 0, 0}, {"", false, 0, 0, 0},
                          {"whitish", false, 0, 0, 0}};
    for (const Case& c : cases) {
        Colour colour;
        ASSERT_EQ(ParseColour(c.text, &colour), c.valid) << c.text;
        // The test expects nothing of the colour after a refused text, so the zeros in those rows
        // are not compared.
        if (!c.valid) continue;
        EXPECT_EQ(colour.red, c.red) << c.text;
        EXPECT_EQ(colour.green, c.green) << c.text;
        EXPECT_EQ(colour.blue, c.blue) << c.text;
    }
    // White and black are the host's white and black under every matrix.
    for (const ColorMatrix m : {ColorMatrix::Bt709, ColorMatrix::Bt601, ColorMatrix::Bt2020}) {
        const PIXEL_YC white = ColourToHost(Colour{255, 255, 255}, m, false);
        const PIXEL_YC black = ColourToHost(Colour{0, 0, 0}, m, false);
        EXPECT_EQ(white.y, 4096);
        EXPECT_EQ(white.cb, 0);
        EXPECT_EQ(white.cr, 0);
        EXPECT_EQ(black.y, 0);
        // Pure blue has the largest cb there is, half of white's 4096, since the matrix's blue
        // weight cancels: (1 - Kb) / (2 * (1 - Kb)) = 0.5. Pure red does the same for cr.
        EXPECT_EQ(ColourToHost(Colour{0, 0, 255}, m, false).cb, 2048);
        EXPECT_EQ(ColourToHost(Colour{255, 0, 0}, m, false).cr, 2048);
    }
}

}  // namespace
