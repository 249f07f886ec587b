// A validation set of drawn content for judging ringing on line art and
// text: cel-style drawings (flat fills, anti-aliased dark outlines 2 to 6
// pixels wide), rendered Japanese text, and subtitles (white text with a dark
// border) over photographs. Everything is drawn here, at kDrawScale times the
// validation size, so that a reduction by kDrawScale (ReduceByBoxAverage)
// gives the high-resolution reference at the validation size, with edges
// anti-aliased by the reduction as well as by the drawing. The same inputs
// give the same pixels on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace detail_validation {

// 8-bit RGB, rows top to bottom, no padding.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3

    std::uint8_t* at(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 3]; }
    const std::uint8_t* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

struct NamedImage {
    std::string name;  // a file name without extension, e.g. "cel_figure"
    RgbImage image;
};

// Each image's validation size is its drawing's size divided by this.
constexpr int kDrawScale = 4;
// The validation size of the drawings and text pages (the Kodak photographs' size).
constexpr int kValidationWidth = 768;
constexpr int kValidationHeight = 512;

std::string DefaultPhotoFolder();

struct DrawingSources {
    // The font the Japanese text is set in (Debian's fonts-ipafont-gothic).
    std::string fontFile = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
    // The folder holding kodim20.png, kodim23.png and kodim24.png, the
    // validation photographs the subtitles are laid over (they are 768 x 512);
    // by default the kodak/ folder of the training photographs found when the
    // tree was configured.
    std::string photoFolder = DefaultPhotoFolder();
};

// The photographs the subtitles are laid over; each appears as
// "subtitles_<name>". Credit: Kodak (the Kodak Photo CD sampler's photographers).
extern const char* const kSubtitlePhotos[3];

// Draws the whole set at kDrawScale times the validation size, in a fixed
// order. On failure (the font or a photograph cannot be read) returns an empty
// list and sets *error when it is given.
std::vector<NamedImage> DrawValidationSet(const DrawingSources& sources = {}, std::string* error = nullptr);

// The mean of each factor x factor block (rounded half up); the image's sides
// must be multiples of factor.
RgbImage ReduceByBoxAverage(const RgbImage& image, int factor);

// PNG files, 8-bit RGB. Writing sets no time or text chunk, so the same image
// gives the same bytes.
bool ReadPng(const std::string& path, RgbImage* image, std::string* error);
bool WritePng(const std::string& path, const RgbImage& image, std::string* error);

}  // namespace detail_validation
