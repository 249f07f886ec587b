// Runs pictures through the filter with several frames in flight: a reader
// thread takes pictures from the source, the calling thread (and, if asked,
// further instances of the module on threads of their own) runs the frame
// procedure, and a writer thread hands the pictures to the sink in frame
// order.
//
// Where the module filters frames from a row source into a row sink, frames
// in flight are the pictures alone: the procedure's workers convert the
// bands of rows it reads into host values and the rows it makes back into the
// output picture (pipeline/row_conversions.h). Otherwise (and for alpha and
// turned pictures) a pool of conversion threads turns the pictures into host
// frames and the filtered host frames back into pictures, each thread one
// whole frame at a time. Either way the result is the same as one thread's.
#pragma once

#include "pipeline/background.h"
#include "pipeline/filter_session.h"
#include "media/picture.h"
#include "media/picture_stream.h"

namespace amplexa_cli {

// Read is the caller's, before the runner starts.
enum class FrameStep { Read, ToHost, Filter, FilterAlpha, FromHost, Write };

// Told of every frame written, from the writer thread, and of each step a
// frame starts, from the thread that runs it.
class FrameListener {
public:
    virtual ~FrameListener() = default;
    virtual void FrameDone() = 0;
    virtual void StepStarted(FrameStep) {}
};

struct RunPlan {
    int inputWidth = 0, inputHeight = 0;
    PixelFormat inputFormat;
    // Alpha carried: the output pictures have an alpha plane, filtered as a
    // frame of its own with the colour premultiplied by it.
    bool alpha = false;
    // The source's pictures are coded turned or mirrored: this orientation (1 to
    // 8, as EXIF numbers them) makes them upright, inputWidth x inputHeight, on
    // their way into host frames; from 5 on the pictures have the sides swapped.
    int orientation = 1;
    // Alpha composited instead, for outputs that hold none: the alpha frame is
    // filtered as when carried, and the premultiplied colour is laid over the
    // background rather than divided back, so the pictures come out opaque.
    bool composite = false;
    Colour background;
    int outputWidth = 0, outputHeight = 0;
    PixelFormat outputFormat;
    long long frameCount = -1;  // when known
    int framesInFlight = 3;     // host frames (each with its source picture)
    int conversionThreads = 2;
    // Frames filtered side by side: the session given to RunFrames and further
    // instances of its module (SessionSetup::separateInstance), each filtering
    // whole frames with the session's thread count.
    int filterInstances = 1;
    // Through whole host frames and func_proc even where the module takes
    // rows: the form the row path is checked against.
    bool wholeFrames = false;
};

// Whether the frames of the plan go through the module's row procedure.
bool FramesByRows(const RunPlan& plan, const FilterSession& session);
// The same as far as the plan decides it (a module with a row procedure).
bool PlanTakesRows(const RunPlan& plan);

// Where the time of a run went: thread-seconds of each step, summed over the
// frames, and the run's wall-clock time.
struct StageTimes {
    double read = 0, toHost = 0, filter = 0, fromHost = 0, write = 0;
    double wall = 0;
    long long frames = 0;
    // The conversions ran inside the frame procedure's calls, on its workers
    // (filter is then the calls' time on the calling threads, theirs included).
    bool inWalk = false;
};

// Returns the number of frames written. When the source fails after some
// frames (or a picture from it cannot be converted), those frames are still
// filtered and written before its error is rethrown; errors of the filter, of
// the conversion back or of the sink stop everything at once.
long long RunFrames(FilterSession& session, PictureSource& source, PictureSink& sink, const RunPlan& plan,
                    FrameListener& progress, long long* framesWritten, StageTimes* times = nullptr);

}  // namespace amplexa_cli
