// The built-in test card, and the labelled side-by-side comparison of results.
#pragma once

#include <string>
#include <vector>

#include "media/picture.h"

namespace amplexa_cli {

constexpr int kTestCardWidth = 480;
constexpr int kTestCardHeight = 320;

// An 8-bit full-range RGB card: a zone plate and line gratings (fine detail),
// slanted edges and a disc, a star of thin lines, text at several sizes and a
// slight slant, grey and colour gradients, and a little noise. The same card
// every time.
Picture MakeTestCard();

struct LabelledPicture {
    std::string label;
    const Picture* picture;  // 8-bit RGB
};

// A part of the card, in its own pixels, where the kernels' results differ.
struct CardRegion {
    std::string name;
    int x, y, width, height;
};

// The zone plate, the slanted lines and the text: fine detail, thin slanted
// strokes and letter edges.
std::vector<CardRegion> TestCardRegions();

// Magnified crops are kMagnification times as large as the results' pixels.
constexpr int kMagnification = 4;

// Pictures side by side, each under its label; below them, for every region,
// the same part of each picture magnified by nearest neighbour, side by side
// and labelled. The pictures are the card scaled by scaleX and scaleY.
Picture ComposeComparison(const std::vector<LabelledPicture>& panels, const std::vector<CardRegion>& regions,
                          double scaleX, double scaleY);

}  // namespace amplexa_cli
