// A GIF89a writer: every frame with its own colour table, delay and one
// transparent entry, a NETSCAPE2.0 block for the loop count. Frames of an
// animation with transparency are each cleared to the background after their
// delay, so each frame is written cut to its non-clear pixels; frames of an
// opaque one stay, so each is written cut to the pixels that changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/gif_palette.h"

namespace amplexa_cli {

class OutputFile;

class GifWriter {
public:
    // plays: 0 forever, else how many times the animation is shown.
    GifWriter(OutputFile& out, int width, int height, int plays, bool transparent);
    // delay in hundredths of a second (0 .. 65535).
    void Add(const IndexedFrame& frame, int delay);
    void Finish();

private:
    void Put(const std::string& bytes);

    OutputFile& out_;
    int width_, height_;
    bool transparent_;
    // What the previous frame left on the canvas, as colours (opaque animations).
    std::vector<std::uint32_t> shown_;
    bool any_ = false;
};

}  // namespace amplexa_cli
