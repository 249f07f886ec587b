// ICC profiles made from a colour description (H.273's primaries and
// transfer, as a HEIF's nclx box gives them), for outputs that describe
// colours only by a profile: PNG, JPEG, WebP.
#pragma once

#include <string>
#include <vector>

#include "media/still_metadata.h"

namespace amplexa_cli {

// An RGB display profile (ICC 4.3, matrix and parametric curves) for the
// description; empty where a profile of that kind cannot say it (PQ, HLG,
// primaries or transfer this code does not know).
std::vector<unsigned char> ProfileForColours(const ColourDescription& colour);

// The description in words, e.g. "Display P3 primaries, sRGB transfer".
std::string ColoursName(const ColourDescription& colour);

}  // namespace amplexa_cli
