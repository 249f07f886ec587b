// The built-in test card, and the labelled side-by-side comparison of results.
#pragma once

#include <string>
#include <vector>

#include "picture.h"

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

// Pictures side by side, each under its label.
Picture ComposeComparison(const std::vector<LabelledPicture>& panels);

}  // namespace amplexa_cli
