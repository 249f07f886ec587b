// What the WebP files, still (webp_file.cpp) and animated (animation_file.cpp),
// share: the format's own limit on a picture's size.
#pragma once

#include <string>

namespace amplexa_cli {

// The largest side a WebP, still or animated, can have.
constexpr int kLargestWebpSide = 16383;

// Throws Failure(name, ...) naming the limit when width x height is beyond it.
void CheckWebpSize(const std::string& name, int width, int height);

}  // namespace amplexa_cli
