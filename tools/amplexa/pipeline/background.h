// What transparent areas become in outputs that hold no alpha: the colour,
// filtered premultiplied, is composited over a background instead of being
// divided back by the filtered alpha.
#pragma once

#include <cstdint>
#include <string>

#include "media/picture.h"
#include "platform/filter_abi.h"

namespace amplexa_cli {

struct Colour {
    std::uint8_t red = 255, green = 255, blue = 255;
};

// A colour name (white, black, grey, red ...: the basic CSS names, in any
// case), #RRGGBB or RRGGBB; false when the text is none of these.
bool ParseColour(const std::string& text, Colour* colour);
// The names ParseColour takes, for messages: "white, black, ...".
std::string ColourNames();

// The colour as the host's values under the matrix the host frames use
// (for grey frames its luma alone).
PIXEL_YC ColourToHost(const Colour& colour, ColorMatrix matrix, bool grey);

// colour = colour + background x (1 - alpha) over n pixels: premultiplied
// colour over the background, alpha (the y of the alpha pixels) clamped to
// 0 .. 4096 first; results saturate to 16 bits.
void CompositeRow(PIXEL_YC* colour, const PIXEL_YC* alpha, int n, PIXEL_YC background);

}  // namespace amplexa_cli
