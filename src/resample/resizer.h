// TFilter: scales the frame of a host record with one interpolation kernel,
// on the host's worker threads or on the calling thread.
//
// Weight tables and staging memory are kept between calls and rebuilt only when
// a size, the row stride or the kernel changes. When both axes change, the
// horizontal pass runs in place in ycp_edit (leaving an intermediate image
// there) and the vertical pass writes ycp_temp; workers meet at a barrier of
// manual-reset events, one per thread, between the two passes.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/filter_abi.h"
#include "resample/pass_params.h"
#include "resample/weight_table.h"

struct ResamplePasses;

class TFilter {
public:
    int width = 0;                 // requested target width, written by the caller before Process
    int height = 0;                // requested target height
    unsigned int threadCount = 0;  // events, and the most workers that take part
    std::unique_ptr<TWeightSetter> weightSetter;
    TPassParams params{};  // geometry, tables and staging of the last build; zero when none
    std::vector<HANDLE> events;
    int kernelNumber = 0;
    bool tablesStale = true;

    explicit TFilter(int kernelNumber);
    virtual ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    void SetKernel(int kernelNumber);

    // Scales fpip's w x h frame in ycp_edit into ycp_temp at width x height and
    // sets fpip's w and h. fp may be null (the calling thread does the work).
    // When the size is already right, or cannot be served (a size outside
    // 1 .. max_w / max_h, memory that cannot be had), ycp_temp receives a copy
    // of the frame and w and h stay. Always returns true.
    bool Process(FILTER_PROC_INFO* fpip, FILTER* fp);

    // Readies the tables for fpip's frame at width x height, as Process would;
    // false when Process would copy the frame instead. A caller that then runs
    // the passes itself uses params and Passes().
    bool Prepare(const FILTER_PROC_INFO& info);
    // The same for a w x h frame that a caller walks itself, from rows rowPixels
    // pixels apart (rowPixels is at least w and width, and the most rows
    // rowsAtMost at least h and height, as max_w and max_h would be).
    bool Prepare(int w, int h, int rowPixels, int rowsAtMost);
    const ResamplePasses& Passes() const { return *passes_; }
    // Every event of the barrier could be made.
    bool BarrierReady() const;

    // Twice the processors, at most 64: the most one wait can cover.
    static unsigned int ThreadCountFor(unsigned int processors);

    // The pass variant in use (the fastest the processor runs); tests may pick another.
    void UsePasses(const ResamplePasses& passes) { passes_ = &passes; }

private:
    bool PrepareGeometry(const FILTER_PROC_INFO& info);
    bool Rebuild(const FILTER_PROC_INFO& info);
    void ReleaseTables();

    static void BothAxesWorker(int threadId, int threadNum, void* resizer, void* info);
    static void WidthWorker(int threadId, int threadNum, void* resizer, void* info);
    static void HeightWorker(int threadId, int threadNum, void* resizer, void* info);

    const ResamplePasses* passes_;
    std::atomic<int> workersEntered_{0};  // callbacks the host ran in the current call
};
