/*
 * Draws a synthetic picture in floating point and quantises it to 8 bits, and separately lays
 * finished results out on one sheet for comparison. Drawing works on a canvas whose boxes are
 * either overwritten from a value function or blended with a colour by coverage, so later layers
 * hide earlier ones and their order is part of the result. Positions are literal card pixels and
 * the list of regions points back at them, so moving a pattern means moving its region too. The
 * comparison scales those regions to find the matching crop in each result.
 */
#include "cli/test_card.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "cli/bitmap_font.h"

namespace amplexa_cli {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};

// The card as linear-coded values 0..1 per channel, built layer by layer.
class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h), pixels_(static_cast<std::size_t>(w) * h, Rgb{0, 0, 0}) {}
    int width() const { return w_; }
    int height() const { return h_; }
    // Row-major and without a bounds check: Fill and Shade clip their boxes to the canvas first,
    // and a new caller must keep x and y inside as well.
    Rgb& at(int x, int y) { return pixels_[static_cast<std::size_t>(y) * w_ + x]; }

    // Paints colour over the pixels of the box [x0, x1) x [y0, y1) by the share
    // of 4 x 4 sample points inside the shape (coordinates in pixels, centres
    // at half-integers), which gives anti-aliased edges at any slant.
    void Fill(int x0, int y0, int x1, int y1, const std::function<bool(double, double)>& inside, Rgb colour) {
        // Clipping here lets callers pass generous boxes, even ones that begin left of or above
        // the card; a box wholly outside gives empty loops.
        x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w_), y1 = std::min(y1, h_);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                int hits = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
                if (hits == 0) continue;
                // The pixel moves from what it holds toward colour by its coverage: 4 hits of 16
                // over 0.2 with a colour of 1.0 give 0.2 + 0.8 x 0.25 = 0.4.
                const double a = hits / 16.0;
                Rgb& p = at(x, y);
                p = Rgb{p.r + (colour.r - p.r) * a, p.g + (colour.g - p.g) * a, p.b + (colour.b - p.b) * a};
            }
    }

    // Sets each pixel of the box from a function of its centre, averaged over 4 x 4 points.
    void Shade(int x0, int y0, int x1, int y1, const std::function<Rgb(double, double)>& value) {
        for (int y = std::max(y0, 0); y < std::min(y1, h_); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w_); ++x) {
                Rgb sum{0, 0, 0};
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        const Rgb v = value(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
                        sum.r += v.r, sum.g += v.g, sum.b += v.b;
                    }
                // Unlike Fill this replaces the pixel, so whatever was painted in the box before
                // is lost.
                at(x, y) = Rgb{sum.r / 16, sum.g / 16, sum.b / 16};
            }
    }

private:
    int w_, h_;
    std::vector<Rgb> pixels_;
};

Rgb Grey(double v) { return Rgb{v, v, v}; }

// Three cosines a third of a turn apart, each within 0..1: t = 0 gives (1, 0.25, 0.25), a pale
// red, and t = 1 comes back to it. The three channels add up to 1.5 at every t.
Rgb Hue(double t) {
    const double r = 0.5 + 0.5 * std::cos(2 * kPi * t);
    const double g = 0.5 + 0.5 * std::cos(2 * kPi * (t - 1.0 / 3));
    const double b = 0.5 + 0.5 * std::cos(2 * kPi * (t - 2.0 / 3));
    return Rgb{r, g, b};
}

// Text whose font cells are scale x scale pixels, rotated by angle (radians)
// about its top-left corner.
void Text(Canvas& canvas, double x, double y, const std::string& text, double scale, double angle, Rgb colour) {
    const double c = std::cos(angle), s = std::sin(angle);
    // Measured at one pixel per cell and scaled afterwards, which allows fractional scales such as
    // 1.5.
    const double w = TextWidth(text, 1) * scale, h = kGlyphHeight * scale;
    // Rotation about the corner can carry the text to any side, so the box reaches past the text's
    // diagonal (at most w + h) in all directions, with 2 pixels to spare for truncation.
    const double reach = w + h + 2;
    canvas.Fill(static_cast<int>(x - reach), static_cast<int>(y - reach), static_cast<int>(x + reach),
                static_cast<int>(y + reach),
                [&](double px, double py) {
                    // Turns the sample point back by the angle and divides by the scale, which
                    // gives its column u and row v in unrotated font cells.
                    const double u = ((px - x) * c + (py - y) * s) / scale;
                    const double v = (-(px - x) * s + (py - y) * c) / scale;
                    // Tested before the casts below, which truncate toward zero: a u of -0.5 would
                    // otherwise land in column 0 and widen the first glyph.
                    if (u < 0 || v < 0) return false;
                    const int index = static_cast<int>(u) / kGlyphAdvance;
                    if (index >= static_cast<int>(text.size())) return false;
                    return GlyphPixel(text[index], static_cast<int>(u) % kGlyphAdvance, static_cast<int>(v));
                },
                colour);
}

// The two ends must differ, since the tests below divide by the length. The line is cut off square
// at both ends.
void Line(Canvas& canvas, double x0, double y0, double x1, double y1, double width, Rgb colour) {
    const double dx = x1 - x0, dy = y1 - y0, length = std::hypot(dx, dy);
    canvas.Fill(static_cast<int>(std::min(x0, x1) - width - 1), static_cast<int>(std::min(y0, y1) - width - 1),
                static_cast<int>(std::max(x0, x1) + width + 2), static_cast<int>(std::max(y0, y1) + width + 2),
                [&](double px, double py) {
                    // The point's projection on the line as a share of its length, 0 at the first
                    // end and 1 at the second.
                    const double t = ((px - x0) * dx + (py - y0) * dy) / (length * length);
                    if (t < 0 || t > 1) return false;
                    const double distance = std::fabs((px - x0) * dy - (py - y0) * dx) / length;
                    return distance <= width / 2;
                },
                colour);
}

}  // namespace

Picture MakeTestCard() {
    const int W = kTestCardWidth, H = kTestCardHeight;
    Canvas canvas(W, H);

    // Background: a soft diagonal grey gradient.
    canvas.Shade(0, 0, W, H, [&](double x, double y) { return Grey(0.25 + 0.35 * (x / W) * 0.6 + 0.25 * (y / H)); });

    // Fine detail: a zone plate up to nearly the pixel rate at its corners.
    canvas.Shade(8, 8, 136, 136, [](double x, double y) {
        // The phase grows with the square of the distance r from the centre (72, 72), so the local
        // frequency is 0.7 r / 128 cycles per pixel: 0.35 at the middle of a side (r = 64) and
        // about 0.495 in a corner (r = 90.5), just under the limit of one cycle in two pixels.
        const double dx = x - 72, dy = y - 72;
        return Grey(0.5 + 0.45 * std::cos(kPi * (dx * dx + dy * dy) / 128.0 * 0.7));
    });

    // Gratings of 1, 2 and 3 pixel bars, upright and lying.
    for (int i = 0; i < 3; ++i) {
        // Here period is the width of one bar, so a full dark and bright cycle takes twice as many
        // pixels: 2, 4 and 6.
        const int period = i + 1, x0 = 144 + i * 28;
        canvas.Shade(x0, 8, x0 + 24, 64, [&](double x, double) {
            // The floor gives all 16 sample points of a pixel the same value, so the bars keep
            // hard edges. Bars count from the card's edge, not the box's: with 3 pixel bars from x
            // = 200, 200 / 3 = 66 is even and dark, and 201 already starts a bright bar.
            return Grey(static_cast<int>(std::floor(x)) / period % 2 ? 0.9 : 0.1);
        });
        canvas.Shade(x0, 72, x0 + 24, 128, [&](double, double y) {
            return Grey(static_cast<int>(std::floor(y)) / period % 2 ? 0.9 : 0.1);
        });
    }

    // Slanted edges: a square turned by 7 degrees, a wedge and a disc.
    {
        // Turned by 7 degrees, the square reaches 34 x (cos 7 + sin 7), about 38 pixels, from its
        // centre, which the box passed to Fill must contain or the corners are cut.
        const double cx = 270, cy = 52, half = 34, a = 7 * kPi / 180, c = std::cos(a), s = std::sin(a);
        canvas.Fill(226, 8, 316, 98, [&](double x, double y) {
            const double u = (x - cx) * c + (y - cy) * s, v = -(x - cx) * s + (y - cy) * c;
            return std::fabs(u) <= half && std::fabs(v) <= half;
        }, Grey(0.95));
        // Painted second, so the dark square of half the size leaves a bright frame around it.
        canvas.Fill(226, 8, 316, 98, [&](double x, double y) {
            const double u = (x - cx) * c + (y - cy) * s, v = -(x - cx) * s + (y - cy) * c;
            return std::fabs(u) <= half * 0.5 && std::fabs(v) <= half * 0.5;
        }, Grey(0.05));
        // The slanted edge falls 0.35 pixels per column, from y = 98 at the left to about 131 at x
        // = 320, where the box cuts the wedge off before its tip.
        canvas.Fill(226, 96, 320, 136, [](double x, double y) { return y - 98 > (x - 226) * 0.35 && y < 134; },
                    Rgb{0.85, 0.2, 0.15});
        canvas.Fill(322, 8, 400, 86, [](double x, double y) { return std::hypot(x - 361, y - 47) <= 36; },
                    Rgb{0.15, 0.35, 0.85});
    }

    // A star of thin lines: one pixel wide, every 9 degrees.
    for (int i = 0; i < 40; ++i) {
        // 40 spokes of 9 degrees close the circle. Neighbours are about 0.157 r apart at radius r,
        // so within some 6 pixels of the centre they run together.
        const double a = i * 9 * kPi / 180;
        Line(canvas, 440, 60, 440 + 36 * std::cos(a), 60 + 36 * std::sin(a), 1.0, Grey(0.98));
    }
    Line(canvas, 326, 100, 474, 132, 1.0, Grey(0.02));
    // Thinner than a pixel: 2 or 3 sample points in each sample column fall inside it, so it
    // blends in only partly and looks fainter than its colour.
    Line(canvas, 326, 110, 474, 114, 0.6, Grey(0.98));

    // Text-like strokes: the font at 1, 2 and 1.5 pixels per cell, level and slanted.
    Text(canvas, 10, 146, "AMPLEXA 0123456789 THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG", 1.0, 0, Grey(0.97));
    Text(canvas, 10, 158, "EDGE-ADAPTIVE UPSCALING 1920x1080", 2.0, 0, Grey(0.03));
    // With y pointing down, a positive angle makes the text descend to the right; the negative one
    // below makes it rise.
    Text(canvas, 10, 178, "SLANTED TEXT: 3 DEGREES", 1.5, 3 * kPi / 180, Rgb{1.0, 0.9, 0.2});
    Text(canvas, 250, 186, "(+-=%/.,:)", 2.0, -2 * kPi / 180, Grey(0.95));

    // Gradients: grey, red, green, blue and a sweep of hues.
    canvas.Shade(8, 212, W - 8, 232, [&](double x, double) { return Grey((x - 8) / (W - 16)); });
    canvas.Shade(8, 234, W - 8, 246, [&](double x, double) { return Rgb{(x - 8) / (W - 16), 0, 0}; });
    canvas.Shade(8, 248, W - 8, 260, [&](double x, double) { return Rgb{0, (x - 8) / (W - 16), 0}; });
    canvas.Shade(8, 262, W - 8, 274, [&](double x, double) { return Rgb{0, 0, (x - 8) / (W - 16)}; });
    canvas.Shade(8, 278, W - 8, 312, [&](double x, double y) {
        const Rgb hue = Hue((x - 8) / (W - 16));
        // Brightness falls from 1.0 at the top of the strip to 0.4 at its bottom.
        const double v = 1.0 - 0.6 * (y - 278) / 34;
        return Rgb{hue.r * v, hue.g * v, hue.b * v};
    });

    // A little noise, the same every time.
    std::mt19937 random(20261222);
    std::normal_distribution<double> noise(0.0, 1.2);
    PixelFormat format;
    format.family = ColorFamily::Rgb;
    format.depth = 8;
    format.fullRange = true;
    Picture card(W, H, format, false);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Rgb p = canvas.at(x, y);
            const double channels[3] = {p.r, p.g, p.b};
            for (int c = 0; c < 3; ++c) {
                // The noise is added after scaling, so its deviation of 1.2 is in 8-bit steps, and
                // each channel gets its own draw.
                const double v = std::round(channels[c] * 255.0 + noise(random));
                // Noise can push black below 0 or white above 255, which must be clamped before
                // the cast to a byte.
                card.row(c, y)[x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    return card;
}

// The widths of 120 equal the card's 480 / kMagnification, the width a crop has at scale 1;
// ComposeComparison derives that width from the panels and takes only the name, position and
// height from here.
std::vector<CardRegion> TestCardRegions() {
    return {{"ZONE PLATE", 8, 108, 120, 28},
            {"SLANTED LINES", 340, 102, 120, 24},
            {"TEXT", 10, 143, 120, 31},
            {"SLANTED TEXT", 10, 175, 120, 24}};
}

Picture ComposeComparison(const std::vector<LabelledPicture>& panels, const std::vector<CardRegion>& regions,
                          double scaleX, double scaleY) {
    constexpr int kGap = 8, kLabelScale = 2, kLabelBar = kGlyphHeight * kLabelScale + 12;
    int width = kGap, panelHeight = 0;
    for (const LabelledPicture& panel : panels) {
        width += panel.picture->width() + kGap;
        panelHeight = std::max(panelHeight, panel.picture->height());
    }
    // A crop is as wide as its panel once magnified; its place in the results
    // is the region's, scaled, kept inside the picture.
    struct Crop {
        std::string name;
        int x, y, height;
    };
    std::vector<Crop> crops;
    int height = kLabelBar + panelHeight + kGap;
    // The first panel's size stands for all of them when crops are placed, so the pictures must be
    // equally large. With no panels the crop width is 0 and no crops are made.
    const int pictureWidth = panels.empty() ? 0 : panels[0].picture->width();
    const int pictureHeight = panels.empty() ? 0 : panels[0].picture->height();
    // Rounded down, so that a magnified crop never exceeds its panel: a width of 482 gives 120,
    // drawn 480 wide.
    const int cropWidth = pictureWidth / kMagnification;
    for (const CardRegion& region : regions) {
        const int cropHeight = std::min(pictureHeight, std::max(1, static_cast<int>(std::lround(region.height * scaleY))));
        if (cropWidth < 1) break;
        // At scale 2 the region at x = 340 starts at 680 in a picture 960 wide, where the crop is
        // 240 wide and the limit 720.
        const int x = std::clamp(static_cast<int>(std::lround(region.x * scaleX)), 0, pictureWidth - cropWidth);
        const int y = std::clamp(static_cast<int>(std::lround(region.y * scaleY)), 0, pictureHeight - cropHeight);
        crops.push_back({region.name, x, y, cropHeight});
        // Must add up exactly as top advances in the drawing loop below, since the sheet is
        // allocated from this sum.
        height += kLabelBar + cropHeight * kMagnification + kGap;
    }

    PixelFormat format;
    format.family = ColorFamily::Rgb;
    format.depth = 8;
    format.fullRange = true;
    Picture out(width, height, format, false);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y) std::memset(out.row(p, y), 24, static_cast<std::size_t>(width));
    auto label = [&](int x, int top, const std::string& text) {
        DrawText(out, x + 2, top + (kLabelBar - kGlyphHeight * kLabelScale) / 2, text, kLabelScale, 240, 240, 240);
    };
    int x = kGap;
    for (const LabelledPicture& panel : panels) {
        const Picture& picture = *panel.picture;
        label(x, 0, panel.label);
        // Copied one byte per sample and row by row; a panel lower than the tallest leaves
        // background beneath it.
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < picture.height(); ++y)
                std::memcpy(out.row(p, kLabelBar + y) + x, picture.row(p, y), static_cast<std::size_t>(picture.width()));
        x += picture.width() + kGap;
    }
    int top = kLabelBar + panelHeight + kGap;
    for (const Crop& crop : crops) {
        // Each row of crops starts again at the left with the same steps as the panels, so a crop
        // stands below its picture.
        x = kGap;
        for (const LabelledPicture& panel : panels) {
            const Picture& picture = *panel.picture;
            label(x, top, crop.name + " X" + std::to_string(kMagnification) + ": " + panel.label);
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < crop.height * kMagnification; ++y) {
                    // Integer division repeats each source row and column kMagnification times:
                    // output rows 4 to 7 all read row crop.y + 1.
                    const std::uint8_t* in = picture.row(p, crop.y + y / kMagnification) + crop.x;
                    std::uint8_t* row = out.row(p, top + kLabelBar + y) + x;
                    for (int c = 0; c < cropWidth * kMagnification; ++c) row[c] = in[c / kMagnification];
                }
            x += picture.width() + kGap;
        }
        top += kLabelBar + crop.height * kMagnification + kGap;
    }
    return out;
}

}  // namespace amplexa_cli
