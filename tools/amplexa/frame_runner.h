// Runs pictures through the filter with reading, filtering and writing
// overlapped: a reader thread converts source pictures into host frames, the
// calling thread runs the frame procedure, writer threads (two when four or
// more frames are in flight) convert results back and write them in order.
#pragma once

#include "filter_session.h"
#include "picture.h"
#include "progress.h"

namespace amplexa_cli {

class PictureSource {
public:
    virtual ~PictureSource() = default;
    // The next picture in the source's format; false at the end. Throws.
    virtual bool Read(Picture& picture) = 0;
};

class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual void Write(const Picture& picture) = 0;  // throws
};

struct RunPlan {
    int inputWidth = 0, inputHeight = 0;
    PixelFormat inputFormat;
    bool alpha = false;  // carried by a plain resize
    int outputWidth = 0, outputHeight = 0;
    PixelFormat outputFormat;
    long long frameCount = -1;  // when known
    int framesInFlight = 3;
};

// Returns the number of frames written. When the source fails after some
// frames, those frames are still filtered and written before its error is
// rethrown; errors of the filter or the sink stop everything at once.
long long RunFrames(FilterSession& session, PictureSource& source, PictureSink& sink, const RunPlan& plan,
                    Progress& progress, long long* framesWritten);

}  // namespace amplexa_cli
