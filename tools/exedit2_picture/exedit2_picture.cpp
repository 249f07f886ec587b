// The picture of the README's ExEdit2 section: a transparent logo as editors
// keep one (straight alpha, black where nothing is seen), upscaled by the
// plug-in through the stand-in editor, beside the same logo upscaled by a
// plain Lanczos3 resize of each channel, both laid over a checkerboard.
//
//   exedit2_picture OUT.png [FACTOR]      default factor 4
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "exedit2/plugin_table.h"
#include "exedit2_host/exedit2_host.h"

namespace {

using standin_exedit2::Image;
using standin_exedit2::Rgba;

// Coverage of the logo at a point: a ring, a bold triangle inside it and a bar.
struct Shape {
    double ring, triangle, bar;
};

// The three shapes never overlap: the triangle stays within 16 of the centre (40, 40), the ring
// starts at 26 and ends at 36, and the bar begins at x = 84. A sample therefore counts for one
// shape at most, and the coverage summed in Logo cannot exceed 1.
Shape ShapeAt(double x, double y) {
    const double d = std::hypot(x - 40, y - 40);
    const double ring = (d > 26 && d < 36) ? 1 : 0;
    // A triangle pointing right, inside the ring.
    const bool inTriangle = x > 31 && x < 53 && std::abs(y - 40) < (53 - x) * 0.6;
    const bool inBar = x > 84 && x < 136 && y > 33 && y < 47;
    return {ring, inTriangle ? 1.0 : 0.0, inBar ? 1.0 : 0.0};
}

// 8 x 8 samples a pixel.
Image Logo() {
    Image image{144, 80, std::vector<Rgba>(144 * 80)};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            double ring = 0, triangle = 0, bar = 0;
            for (int sy = 0; sy < 8; ++sy) {
                for (int sx = 0; sx < 8; ++sx) {
                    // Samples sit at the centres of an 8 x 8 grid within the pixel, at 1/16, 3/16
                    // and so on up to 15/16.
                    const Shape s = ShapeAt(x + (sx + 0.5) / 8, y + (sy + 0.5) / 8);
                    ring += s.ring;
                    triangle += s.triangle;
                    bar += s.bar;
                }
            }
            const double a = (ring + triangle + bar) / 64;
            // Also keeps the divisions below from dividing by zero.
            if (a <= 0) {
                image.at(x, y) = {0, 0, 0, 0};
                continue;
            }
            // Orange ring and bar, white triangle.
            const double r = (ring * 255 + triangle * 255 + bar * 255) / (ring + triangle + bar);
            // Averaged over the covered samples only, not over all 64, which is what makes the
            // alpha straight. A pixel with 16 ring samples keeps the full orange 255, 140, 0 and
            // gets alpha 64 (0.25 * 255, rounded).
            const double g = (ring * 140 + triangle * 255 + bar * 140) / (ring + triangle + bar);
            const double b = (ring * 0 + triangle * 255 + bar * 0) / (ring + triangle + bar);
            image.at(x, y) = {static_cast<std::uint8_t>(std::lround(r)), static_cast<std::uint8_t>(std::lround(g)),
                              static_cast<std::uint8_t>(std::lround(b)), static_cast<std::uint8_t>(std::lround(a * 255))};
        }
    }
    return image;
}

// The product of sinc(x) and sinc(x / 3), zero from 3 outwards. The centre is handled apart
// because the formula would be 0 / 0 there.
double Lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1;
    if (x >= 3) return 0;
    const double pi = 3.14159265358979323846;
    return 3 * std::sin(pi * x) * std::sin(pi * x / 3) / (pi * pi * x * x);
}

// Each channel on its own, straight: what a resizer that knows nothing of alpha does.
Image PlainLanczos(const Image& in, int factor) {
    const int w = in.width * factor, h = in.height * factor;
    // Resizes one direction and leaves the other alone: sh must equal dh when horizontal is true,
    // and sw must equal dw when it is false.
    auto resample = [&](const std::vector<double>& src, int sw, int sh, int dw, int dh, bool horizontal) {
        std::vector<double> out(static_cast<std::size_t>(dw) * dh * 4);
        const int outLen = horizontal ? dw : dh, inLen = horizontal ? sw : sh;
        for (int o = 0; o < outLen; ++o) {
            // Maps the centre of an output pixel to input coordinates. At factor 4, output 0 gives
            // 0.5 / 4 - 0.5 = -0.375.
            const double centre = (o + 0.5) * inLen / outLen - 0.5;
            double total = 0;
            std::vector<std::pair<int, double>> taps;
            // Six taps cover every input within 3 of the centre. For -0.375 they run from -3 to 2.
            for (int i = static_cast<int>(std::floor(centre)) - 2; i <= static_cast<int>(std::floor(centre)) + 3; ++i) {
                const double weight = Lanczos3(i - centre);
                // The weight comes from the unclamped position and only the index is clamped, so
                // the edge pixel stands in for those beyond it: taps -3 to 0 all read pixel 0.
                taps.emplace_back(std::clamp(i, 0, inLen - 1), weight);
                total += weight;
            }
            const int other = horizontal ? dh : dw;
            for (int k = 0; k < other; ++k) {
                for (int c = 0; c < 4; ++c) {
                    double v = 0;
                    for (auto [i, weight] : taps) {
                        const std::size_t at = horizontal ? (static_cast<std::size_t>(k) * sw + i) : (static_cast<std::size_t>(i) * sw + k);
                        v += src[at * 4 + c] * weight;
                    }
                    const std::size_t to = horizontal ? (static_cast<std::size_t>(k) * dw + o) : (static_cast<std::size_t>(o) * dw + k);
                    // The weights do not add up to exactly 1, so dividing by their sum keeps flat
                    // areas at their value.
                    out[to * 4 + c] = v / total;
                }
            }
        }
        return out;
    };
    // Colour is not multiplied by alpha first, so the black of transparent pixels mixes into the
    // colours along the edges of the shapes.
    std::vector<double> src(in.pixels.size() * 4);
    for (std::size_t i = 0; i < in.pixels.size(); ++i) {
        src[i * 4] = in.pixels[i].r;
        src[i * 4 + 1] = in.pixels[i].g;
        src[i * 4 + 2] = in.pixels[i].b;
        src[i * 4 + 3] = in.pixels[i].a;
    }
    // Across first, then down: 144x80 becomes 576x80 and then 576x320 at factor 4. The values
    // between the passes stay double, so rounding happens once, at the end.
    const std::vector<double> across = resample(src, in.width, in.height, w, in.height, true);
    const std::vector<double> both = resample(across, w, in.height, w, h, false);
    Image out{w, h, std::vector<Rgba>(static_cast<std::size_t>(w) * h)};
    // Lanczos has negative lobes and overshoots at sharp edges, so results can fall outside 0 to
    // 255 and must be clamped before the cast.
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        out.pixels[i] = {byte(both[i * 4]), byte(both[i * 4 + 1]), byte(both[i * 4 + 2]), byte(both[i * 4 + 3])};
    }
    return out;
}

// Over a grey checkerboard of 16-pixel squares, at (left, top) of the sheet.
void Composite(const Image& image, std::vector<std::uint8_t>& sheet, int sheetWidth, int left, int top) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgba p = image.at(x, y);
            // Squares are counted from the image's own corner, so both panels get the same pattern
            // behind the logo. The first square is 102, its neighbours 153.
            const int square = ((x / 16) + (y / 16)) % 2 ? 153 : 102;
            std::uint8_t* out = &sheet[(static_cast<std::size_t>(top + y) * sheetWidth + left + x) * 3];
            const int channels[3] = {p.r, p.g, p.b};
            // Straight alpha over the square, with 127 added to round to the nearest value. For
            // channel 255, alpha 64 and square 102: (16320 + 19482 + 127) / 255 = 140.
            for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((channels[c] * p.a + square * (255 - p.a) + 127) / 255);
        }
    }
}

bool WritePng(const std::string& path, const std::vector<std::uint8_t>& rgb, int width, int height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no handlers given, libpng prints its message to stderr and jumps here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, &rgb[static_cast<std::size_t>(y) * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only on closing, so a failed fclose counts as a failed
    // write.
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: exedit2_picture OUT.png [FACTOR 2..4]\n");
        return 2;
    }
    const int factor = argc > 2 ? std::atoi(argv[2]) : 4;
    // Text that is not a number becomes 0 in atoi and is turned away here too.
    if (factor < 2 || factor > 4) {
        std::fprintf(stderr, "exedit2_picture: the factor is 2, 3 or 4\n");
        return 2;
    }
    std::string error;
    auto host = standin_exedit2::PluginHost::FromTable(exedit2::PluginTable(), &error);
    if (!host) {
        std::fprintf(stderr, "exedit2_picture: %s\n", error.c_str());
        return 1;
    }
    // The factor itself is the value written to the item, not a position in its list. It has to be
    // set before Filter, which runs with whatever the records hold.
    host->SetSelect(L"サイズ", factor);
    const Image logo = Logo();
    const standin_exedit2::FilterResult filtered = host->Filter(logo);
    // The count matters as well as the result: with no set call the host hands back a copy of the
    // input, which would otherwise pass for a filtered image.
    if (!filtered.returned || filtered.setCalls != 1) {
        std::fprintf(stderr, "exedit2_picture: the plug-in did not filter the logo\n");
        return 1;
    }
    const Image plain = PlainLanczos(logo, factor);
    const int gap = 16;
    // Two panels with a gap before, between and after them. A 576x320 result gives 576 * 2 + 48 =
    // 1200 by 320 + 32 = 352.
    const int width = filtered.image.width * 2 + gap * 3, height = filtered.image.height + gap * 2;
    // Filled with 255, so the gaps stay white.
    std::vector<std::uint8_t> sheet(static_cast<std::size_t>(width) * height * 3, 255);
    Composite(filtered.image, sheet, width, gap, gap);
    Composite(plain, sheet, width, gap * 2 + filtered.image.width, gap);
    if (!WritePng(argv[1], sheet, width, height)) {
        std::fprintf(stderr, "exedit2_picture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
