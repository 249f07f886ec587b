// A tiny 5x7 bitmap font (capitals, digits and a little punctuation; small
// letters are drawn as capitals) for labels and the strokes of the test card.
#pragma once

#include <cstdint>
#include <string>

#include "media/picture.h"

namespace amplexa_cli {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;

// Whether the cell (column, row) of the glyph for c is set; unknown characters are blank.
bool GlyphPixel(char c, int column, int row);

// Width in pixels of text at an integer scale.
int TextWidth(const std::string& text, int scale);

// Draws text into an 8-bit RGB picture with its top-left corner at (x, y),
// each font cell a scale x scale block; clipped to the picture.
void DrawText(Picture& rgb, int x, int y, const std::string& text, int scale, std::uint8_t r, std::uint8_t g,
              std::uint8_t b);

}  // namespace amplexa_cli
