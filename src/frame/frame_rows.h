// A frame handed to the frame procedure a few rows at a time and taken back a
// row at a time, in place of whole host frames: a host whose own pixels are
// not host pixels (planar YUV, RGBA) converts each row as the procedure comes
// to need it, and each output row while it is still in cache, so that no
// whole frame of host pixels crosses memory on either side.
#pragma once

#include <cstddef>

#include "platform/filter_abi.h"

namespace amplexa {

struct FrameRowSource {
    int width = 0;  // the frame's size
    int height = 0;
    // The most workers that read at once: `thread` below is under it, and the
    // procedure uses no more workers than this.
    int threads = 1;
    // Writes rows first .. first + count - 1 of the frame as host pixels, row
    // first + i at rows + i * pitch. Each row has `width` pixels and room for
    // 8 more after it, which the call may fill or leave. Called from several
    // workers at once, each with its own `thread`; a row may be asked for
    // more than once (the walks over neighbouring output rows overlap), and
    // never one outside the frame. False when the rows cannot be had: the
    // frame then fails.
    bool (*read)(void* context, int thread, int first, int count, PIXEL_YC* rows, std::ptrdiff_t pitch) = nullptr;
    void* context = nullptr;
};

struct FrameRowSink {
    // Output row y, once, as soon as it is final, from the worker that made it
    // (`thread` as for the source): rows of a frame come from several workers
    // at once and in no set order. The row is the procedure's, valid only
    // during the call.
    void (*write)(void* context, int thread, const PIXEL_YC* row, int y) = nullptr;
    void* context = nullptr;
};

}  // namespace amplexa
