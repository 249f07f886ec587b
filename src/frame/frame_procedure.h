// The frame procedure over one host YC frame: the frame is scaled twice to the
// output size, with the flat-area kernel and with the edge kernel, and the two
// results are blended by an edge map taken from the flat-kernel result. Noise
// reduction and sharpening run before the scaling, deblurring and jaggy
// reduction after the blend.
//
// One instance serves one frame at a time: the resizers, the noise reduction
// and the scaling walk keep their tables and working memory from one frame to
// the next. A host that filters several frames at once holds one per frame.
#pragma once

#include "enhance/denoise.h"
#include "enhance/detail/detail_stage.h"
#include "frame/filter_settings.h"
#include "frame/frame_rows.h"
#include "frame/scaling_stream.h"
#include "platform/filter_abi.h"
#include "resample/resizer.h"

namespace amplexa {

// The record of a frame of w x h pixels in edit, with temp free, both buffers
// of maxW x maxH pixels, as the procedure takes it from any host.
FILTER_PROC_INFO FrameRecord(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int maxW, int maxH);

class CFrameProcedure {
public:
    CFrameProcedure();
    CFrameProcedure(const CFrameProcedure&) = delete;
    CFrameProcedure& operator=(const CFrameProcedure&) = delete;

    // Scales fpip's w x h frame (in ycp_edit, pitch max_w; ycp_temp is free) to
    // settings.width x settings.height. On success fpip's w and h are the
    // output size and its two buffer pointers are exchanged, so that ycp_edit
    // holds the output frame, and true is returned. The work is split over
    // fp's exec_multi_thread_func, or done on the calling thread when fp or
    // that service is null. False when it does not scale: an output side below
    // 32, an output the host's buffers cannot hold with 8 spare pixels and
    // rows, a record it cannot take, or memory it cannot have; then fpip is as
    // it came and so is ycp_edit's frame, unless an input-size stage ran
    // (noise reduction or sharpening), whose result may be left there.
    bool Process(FILTER* fp, FILTER_PROC_INFO& fpip, const FilterSettings& settings);

    // Told of output rows as they become final, while Process runs: once for
    // each row y, on the thread that made it, rows of a frame on several
    // threads at once. A host that reads the rows there reads them while they
    // are still in cache.
    struct RowObserver {
        void (*rowDone)(void* context, const PIXEL_YC* row, int y);
        void* context;
    };
    // The same, telling the observer of the rows where the frame's last step
    // makes them one by one. *everyRowTold is true when the observer was told
    // of every output row; otherwise (a frame whose last step works on the
    // whole frame, or one that could not be walked row by row) the rows it was
    // told of are not to be relied on, and the host reads the output frame.
    bool Process(FILTER* fp, FILTER_PROC_INFO& fpip, const FilterSettings& settings, const RowObserver& observer,
                 bool* everyRowTold);

    // The same over a frame read from `source` and written to `sink` a row at
    // a time, the workers as above (at most source.threads of them, each
    // reading with its own index as `thread`). Every stage runs in the row
    // walk, which reads a few source rows at a time as it needs them; a frame
    // the walk does not take (a resizer that would copy or keeps the height)
    // is read into a pair of whole host frames. True when every output row was written,
    // each exactly as Process would leave it in the output frame; false when
    // the frame is not scaled (as for Process) or a row could not be read,
    // and then the rows written are not to be relied on.
    bool ProcessRows(FILTER* fp, const FrameRowSource& source, const FrameRowSink& sink, const FilterSettings& settings);

    // Resizer for flat areas (built with kernel 0) and for edges (kernel 6);
    // Process sets size and kernel before every frame.
    TFilter flatResizer{0};
    TFilter edgeResizer{6};
    // Keeps the strength last set.
    CDenoize denoiser;
    // Keeps each worker thread's working memory while the sizes stay.
    CScalingStream scalingStream;
    // When set, the detail stage takes these filters (kDetailBuckets of them) at
    // every factor it serves instead of the built-in tables: for training and
    // tests.
    const enhance::DetailFilter* detailFilters = nullptr;

private:
    bool Scale(FILTER* fp, FILTER_PROC_INFO& fpip, const FilterSettings& settings, const RowObserver* observer,
               bool* everyRowTold);
    bool ScaleByRows(FILTER* fp, const FILTER_PROC_INFO& fpip, int passes, bool onOpenMpTeam,
                     const RowObserver* observer, const enhance::DetailJob* detail);
    // The detail stage's job for this frame when it is on and a table serves
    // the factor (its source frame as given: null when rows are fetched), else null.
    const enhance::DetailJob* PrepareDetail(const FilterSettings& settings, int frameWidth, int frameHeight,
                                            const PIXEL_YC* source, int sourcePitch, enhance::DetailJob& job);
    enum class RowsWalk { kDone, kFailed, kNotTaken };
    RowsWalk WalkRows(FILTER* fp, const FrameRowSource& source, const FrameRowSink& sink,
                      const FilterSettings& settings);
    bool ProcessRowsByFrames(FILTER* fp, const FrameRowSource& source, const FrameRowSink& sink,
                             const FilterSettings& settings);
    enhance::CDetailPlan detailPlan_;
};

}  // namespace amplexa
