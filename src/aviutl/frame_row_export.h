// The native module's second export, beside GetFilterTable: the frame
// procedure over a frame read from a row source and written to a row sink, for
// a host of its own (amplexa) whose pictures are not host frames. The Windows
// module has no such export; its table and entry points are the editor's.
#pragma once

#include "frame/frame_rows.h"
#include "platform/filter_abi.h"

extern "C" {

// What proc_rows did with a frame.
enum FrameRowsResult {
    FRAME_ROWS_DONE = 0,        // every output row was written to the sink
    FRAME_ROWS_UNSCALED = 1,    // no settings, or an output side below 32: func_proc would pass the frame as it came
    FRAME_ROWS_OTHER_SIZE = 2,  // the settings give another output size than the one asked for; nothing was read
    FRAME_ROWS_FAILED = 3,      // memory ran out or a row could not be read; the rows written are not to be relied on
};

struct FRAME_ROW_FUNCTIONS {
    int version;  // kFrameRowFunctionsVersion for this layout; later versions only add members
    int size;     // bytes of the record as the module knows it
    // The output size the settings give now; FALSE (and 0 x 0) while the
    // module has no settings (before the filter window's init message).
    BOOL (*output_size)(void* fp, int* width, int* height);
    // The frame of source's size from source into sink, scaled with the
    // settings func_proc uses, when they give width x height. Runs on the
    // host's rendering thread like func_proc, with its workers from fp.
    int (*proc_rows)(void* fp, const amplexa::FrameRowSource* source, const amplexa::FrameRowSink* sink, int width,
                     int height);
};

typedef const FRAME_ROW_FUNCTIONS* (*GetFrameRowFunctionsFunc)(void);
}

constexpr int kFrameRowFunctionsVersion = 1;
// The name the module exports the getter under.
constexpr const char* kFrameRowFunctionsExport = "GetFrameRowFunctions";
