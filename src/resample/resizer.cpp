/*
 * Turns a frame's size and the requested width and height into weight tables, then runs one or two
 * scaling passes over the pixels. Process is the main path: Prepare checks the buffers,
 * PrepareGeometry compares the sizes with params, and Rebuild runs only when they differ or
 * tablesStale is set. The workers read params, passes_ and events from the shared TFilter, so the
 * tables must be complete before they start. When preparation fails, the frame is copied and its
 * size stays as it was.
 */
#include "resample/resizer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/aligned_memory.h"
#include "resample/passes.h"

namespace {

// ycp_temp := ycp_edit for the frame's w x h pixels, cut to the buffers' size.
void CopyFrame(const FILTER_PROC_INFO& info) {
    // Identical pointers return early because memcpy must not be given overlapping ranges.
    if (!info.ycp_edit || !info.ycp_temp || info.ycp_edit == info.ycp_temp) return;
    const int columns = std::min(info.w, info.max_w);
    const int rows = std::min(info.h, info.max_h);
    if (columns < 1 || rows < 1) return;
    for (int y = 0; y < rows; ++y) {
        // Rows lie max_w pixels apart, not w, so each is copied separately.
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * info.max_w;
        std::memcpy(info.ycp_temp + at, info.ycp_edit + at, sizeof(PIXEL_YC) * columns);
    }
}

bool FitsBuffers(int w, int h, const FILTER_PROC_INFO& info) {
    return w >= 1 && h >= 1 && w <= info.max_w && h <= info.max_h;
}

}  // namespace

// Comparing before doubling keeps the product from overflowing. 0 processors give 2, 8 give 16,
// and 33 or more give 64.
unsigned int TFilter::ThreadCountFor(unsigned int processors) {
    return processors > 32 ? 64u : 2 * std::max(1u, processors);
}

TFilter::TFilter(int kernel) : passes_(&amplexa::SelectedResamplePasses()) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    threadCount = ThreadCountFor(system.dwNumberOfProcessors);
    events.reserve(threadCount);
    // A failed creation is stored as null, so that index i still belongs to thread i; BarrierReady
    // looks for such entries.
    for (unsigned int i = 0; i < threadCount; ++i) events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    weightSetter.reset(new (std::nothrow) TNormalWeightSetter(kernel));
    kernelNumber = kernel;
    tablesStale = true;
}

TFilter::~TFilter() {
    ReleaseTables();
    for (HANDLE event : events) {
        if (event) CloseHandle(event);
    }
}

// Only marks the tables stale; the old ones stay allocated until the next Rebuild. Asking for the
// current kernel keeps them, unless the setter could not be allocated, in which case it is tried
// again.
void TFilter::SetKernel(int kernel) {
    if (kernel == kernelNumber && weightSetter) return;
    weightSetter.reset(new (std::nothrow) TNormalWeightSetter(kernel));
    kernelNumber = kernel;
    tablesStale = true;
}

void TFilter::ReleaseTables() {
    FreeWeightTable(params.horizontalTable);
    FreeWeightTable(params.verticalTable);
    amplexa::AlignedFree(params.staging);
    // Zeroed sizes match no valid frame, and the null pointers make a second release harmless.
    params = TPassParams{};
}

bool TFilter::Rebuild(const FILTER_PROC_INFO& info) {
    ReleaseTables();
    // Set before anything can fail, so that after an early return the next call builds again.
    tablesStale = true;
    if (!weightSetter) weightSetter.reset(new (std::nothrow) TNormalWeightSetter(kernelNumber));
    if (!weightSetter) return false;

    params.sourceWidth = info.w;
    params.sourceHeight = info.h;
    params.targetWidth = width;
    params.targetHeight = height;
    // A pixel is three 16-bit samples, 6 bytes. With max_w 1920 a row takes 11520 bytes and a pair
    // of rows 23040.
    params.rowStride = 6 * info.max_w;
    params.verticalPairStride = 12 * info.max_w;
    // One staged block: two pixels of 6 bytes from each of four rows.
    params.horizontalPairStride = 48;
    params.stagingSliceSize = amplexa::StagingSliceSize(info.w);

    bool ok = true;
    if (params.sourceWidth != params.targetWidth) {
        // One slice per possible worker, so that threads never share staging memory.
        params.staging = amplexa::AlignedAlloc(static_cast<std::size_t>(threadCount) * params.stagingSliceSize, 128);
        ok = params.staging != nullptr;
        if (params.sourceWidth > params.targetWidth)
            weightSetter->BuildReducing(params.horizontalTable, params.sourceWidth, params.targetWidth, 48);
        else
            weightSetter->BuildEnlarging(params.horizontalTable, params.sourceWidth, params.targetWidth, 48);
        ok = ok && params.horizontalTable.entries;
    }
    if (ok && params.sourceHeight != params.targetHeight) {
        if (params.sourceHeight > params.targetHeight)
            weightSetter->BuildReducing(params.verticalTable, params.sourceHeight, params.targetHeight,
                                        params.verticalPairStride);
        else
            weightSetter->BuildEnlarging(params.verticalTable, params.sourceHeight, params.targetHeight,
                                         params.verticalPairStride);
        ok = params.verticalTable.entries != nullptr;
    }
    if (!ok) {
        ReleaseTables();
        return false;
    }
    tablesStale = false;
    return true;
}

bool TFilter::BarrierReady() const {
    return std::all_of(events.begin(), events.end(), [](HANDLE event) { return event != nullptr; });
}

void TFilter::BothAxesWorker(int threadId, int threadNum, void* resizer, void* info) {
    auto* self = static_cast<TFilter*>(resizer);
    auto* fpip = static_cast<FILTER_PROC_INFO*>(info);
    self->workersEntered_.fetch_add(1, std::memory_order_relaxed);
    // Callbacks beyond the event count return without work, and the frame is divided among the n
    // that remain.
    const int n = std::min(threadNum, static_cast<int>(self->threadCount));
    if (threadId < 0 || threadId >= n) return;
    self->passes_->horizontal(self->params, fpip->ycp_edit, fpip->ycp_edit, threadId, n);
    SetEvent(self->events[threadId]);
    // The vertical pass reads rows that other threads have scaled, so none may begin before all n
    // are done. This needs all n callbacks to be running at once.
    WaitForMultipleObjects(static_cast<DWORD>(n), self->events.data(), TRUE, INFINITE);
    self->passes_->vertical(self->params, fpip->ycp_temp, fpip->ycp_edit, threadId, n);
}

void TFilter::WidthWorker(int threadId, int threadNum, void* resizer, void* info) {
    auto* self = static_cast<TFilter*>(resizer);
    auto* fpip = static_cast<FILTER_PROC_INFO*>(info);
    self->workersEntered_.fetch_add(1, std::memory_order_relaxed);
    const int n = std::min(threadNum, static_cast<int>(self->threadCount));
    if (threadId < 0 || threadId >= n) return;
    self->passes_->horizontal(self->params, fpip->ycp_temp, fpip->ycp_edit, threadId, n);
}

void TFilter::HeightWorker(int threadId, int threadNum, void* resizer, void* info) {
    auto* self = static_cast<TFilter*>(resizer);
    auto* fpip = static_cast<FILTER_PROC_INFO*>(info);
    self->workersEntered_.fetch_add(1, std::memory_order_relaxed);
    const int n = std::min(threadNum, static_cast<int>(self->threadCount));
    if (threadId < 0 || threadId >= n) return;
    self->passes_->vertical(self->params, fpip->ycp_temp, fpip->ycp_edit, threadId, n);
}

bool TFilter::Prepare(int w, int h, int rowPixels, int rowsAtMost) {
    FILTER_PROC_INFO info{};
    info.w = w;
    info.h = h;
    info.max_w = rowPixels;
    info.max_h = rowsAtMost;
    return PrepareGeometry(info);
}

bool TFilter::Prepare(const FILTER_PROC_INFO& info) {
    if (!info.ycp_edit || !info.ycp_temp || info.ycp_edit == info.ycp_temp) return false;
    return PrepareGeometry(info);
}

bool TFilter::PrepareGeometry(const FILTER_PROC_INFO& info) {
    if ((width == info.w && height == info.h) || !FitsBuffers(width, height, info) || !FitsBuffers(info.w, info.h, info)) {
        return false;
    }
    // max_h is not compared because nothing in params depends on it.
    if (tablesStale || info.w != params.sourceWidth || info.h != params.sourceHeight || width != params.targetWidth ||
        height != params.targetHeight || 6 * info.max_w != params.rowStride) {
        return Rebuild(info);
    }
    return true;
}

bool TFilter::Process(FILTER_PROC_INFO* fpip, FILTER* fp) {
    if (!fpip) return true;
    FILTER_PROC_INFO& info = *fpip;
    if (!Prepare(info)) {
        CopyFrame(info);
        return true;
    }

    const bool widthChanges = width != info.w;
    const bool heightChanges = height != info.h;
    MultiThreadFunc worker = widthChanges && heightChanges ? BothAxesWorker : widthChanges ? WidthWorker : HeightWorker;
    // Only the two-axis worker waits on events, so a missing one does not keep single-axis work
    // from the host's threads.
    bool hostThreads =
        fp && fp->exfunc && fp->exfunc->exec_multi_thread_func && (worker != BothAxesWorker || BarrierReady());
    if (hostThreads) {
        // Events stay signalled after the previous call; left so, they would let workers through
        // the barrier before the horizontal pass had finished.
        for (HANDLE event : events) ResetEvent(event);
        workersEntered_.store(0, std::memory_order_relaxed);
        fp->exfunc->exec_multi_thread_func(worker, this, fpip);
        // A host that ran none of the callbacks (its service refused) leaves the
        // work to this thread; one that ran any ran them all.
        hostThreads = workersEntered_.load(std::memory_order_relaxed) > 0;
    }
    // The horizontal pass may overwrite ycp_edit, so it must not be repeated here after workers
    // have run. As worker 0 of 1, this thread covers the whole frame, and calling the passes in
    // order replaces the barrier.
    if (!hostThreads) {
        if (widthChanges)
            passes_->horizontal(params, heightChanges ? info.ycp_edit : info.ycp_temp, info.ycp_edit, 0, 1);
        if (heightChanges) passes_->vertical(params, info.ycp_temp, info.ycp_edit, 0, 1);
    }
    info.w = width;
    info.h = height;
    return true;
}
