#include "frame/frame_procedure.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include <omp.h>

#include "enhance/deblur.h"
#include "enhance/deblur_stream.h"
#include "enhance/detail/detail_tables.h"
#include "enhance/jaggies.h"
#include "enhance/jaggies_stream.h"
#include "enhance/sharpen.h"
#include "frame/scaling_stream.h"
#include "image/edge_blend_stream.h"
#include "image/edge_map.h"
#include "image/kernel_blend.h"
#include "image/mono_image.h"
#include "image/yc_image.h"
#include "platform/aligned_memory.h"

namespace {

constexpr int kSmallestOutput = 32;
// Every frame image keeps 8 spare pixels after each row and 8 spare rows, which
// the blend and the row kernels run into.
constexpr int kSpare = 8;
// Stored settings are taken without a range test, and each deblurring pass is
// a walk over the whole frame: a pass count typed into a settings file (say
// 2000000000) would hold every frame for hours. Counts above this run this many.
constexpr int kMostDeblurPasses = 16;

// On the OpenMP team, as the input-size stages around it: on one thread the
// copies in and out of a 1920 x 1080 frame (12 MB each way) are work the
// other threads would wait for.
void CopyRows(PIXEL_YC* destination, int destinationPitch, const PIXEL_YC* source, int sourcePitch, int w, int h) {
    const std::size_t rowBytes = static_cast<std::size_t>(w) * sizeof(PIXEL_YC);
#pragma omp parallel for schedule(dynamic, 16)
    for (int y = 0; y < h; ++y) {
        std::memcpy(destination + static_cast<std::ptrdiff_t>(y) * destinationPitch,
                    source + static_cast<std::ptrdiff_t>(y) * sourcePitch, rowBytes);
    }
}

// A record the pipeline can work on, and an output size the host's buffers hold.
bool CanScale(const FILTER_PROC_INFO& info, const FilterSettings& settings) {
    if (!info.ycp_edit || !info.ycp_temp || info.ycp_edit == info.ycp_temp) return false;
    if (info.w < 1 || info.h < 1 || info.w > info.max_w || info.h > info.max_h) return false;
    // The blend and the row kernels write up to 8 pixels past the output's rows.
    return settings.width <= info.max_w - kSpare && settings.height <= info.max_h - kSpare;
}

// The working images of one frame, all had before the host's buffers are touched.
struct FrameImages {
    PIXEL_YC_IMAGE_INFO workA;
    PIXEL_YC_IMAGE_INFO workB;
    std::unique_ptr<CMonoImage> edgeMap;  // kept whole only for deblurring

    bool Allocate(int workWidth, int workHeight, int width, int height, bool wholeMap) {
        if (!workA.Allocate(workWidth, workHeight) || !workB.Allocate(workWidth, workHeight)) return false;
        if (!wholeMap) return true;
        edgeMap.reset(new (std::nothrow) CMonoImage(width, height));
        return edgeMap && edgeMap->pixels;
    }
};

// The edge map step by step, for when the rolling rows of the one-pass path
// cannot be had; false when its luma plane cannot be had either.
bool BuildEdgeMapByPlanes(const PIXEL_YC_IMAGE_INFO& flat, CMonoImage& edgeMap, int width, int height) {
    CMonoImage lumaPlane(width, height);
    if (!lumaPlane.pixels) return false;
    ExtractLuma(lumaPlane, height, width, flat);
    lumaPlane.ReflectBorder();
    MeasureEdges(lumaPlane, edgeMap, height, width);
    // A pass that cannot get its memory leaves the map as it was, still 0 .. 5119.
    edgeMap.Erode3x3();
    edgeMap.Smooth3x3();
    return true;
}

// One call of the scaling walk on the host's worker threads, each walking its
// share of the output rows.
struct StreamCall {
    amplexa::CScalingStream* stream;
    int mostThreads;
    std::atomic<int> workersEntered{0};
    std::atomic<bool> failed{false};
};

void StreamWorker(int threadId, int threadNum, void* param, void*) {
    auto* call = static_cast<StreamCall*>(param);
    call->workersEntered.fetch_add(1, std::memory_order_relaxed);
    const int n = std::min(threadNum, call->mostThreads);
    if (threadId < 0 || threadId >= n) return;
    if (!call->stream->Rows(threadId, n)) call->failed.store(true, std::memory_order_relaxed);
}

// The prepared walk on the host's worker threads (at most mostThreads of
// them), or on the calling thread when the host runs none.
bool WalkOnHostThreads(FILTER* fp, amplexa::CScalingStream& stream, int mostThreads) {
    StreamCall call{&stream, mostThreads};
    if (fp && fp->exfunc && fp->exfunc->exec_multi_thread_func) {
        fp->exfunc->exec_multi_thread_func(StreamWorker, &call, nullptr);
    }
    // A host that ran none of the callbacks leaves the work to this thread.
    if (call.workersEntered.load(std::memory_order_relaxed) == 0) return stream.Rows(0, 1);
    return !call.failed.load(std::memory_order_relaxed);
}

// The settings as a frame takes them: a bounded deblurring pass count, and
// none beside the detail stage, which takes deblurring's place.
FilterSettings FrameSettings(const FilterSettings& requested) {
    FilterSettings settings = requested;
    settings.deblurring = std::min(settings.deblurring, kMostDeblurPasses);
    if (settings.detail > 0) settings.deblurring = 0;
    return settings;
}

// Runs rows(thread, first, end) over bands of rows 0 .. count - 1 on the
// host's worker threads (at most mostThreads; thread is the worker's index),
// or on the calling thread; false when any band's call is.
struct BandCall {
    int count;
    int mostThreads;
    const std::function<bool(int, int, int)>* rows;
    std::atomic<int> workersEntered{0};
    std::atomic<bool> failed{false};
};

void BandWorker(int threadId, int threadNum, void* param, void*) {
    auto* call = static_cast<BandCall*>(param);
    call->workersEntered.fetch_add(1, std::memory_order_relaxed);
    const int n = std::min(threadNum, call->mostThreads);
    if (threadId < 0 || threadId >= n) return;
    const int first = static_cast<int>(static_cast<long long>(call->count) * threadId / n);
    const int end = static_cast<int>(static_cast<long long>(call->count) * (threadId + 1) / n);
    if (first < end && !(*call->rows)(threadId, first, end)) call->failed.store(true, std::memory_order_relaxed);
}

bool RowsOnHostThreads(FILTER* fp, int count, int mostThreads, const std::function<bool(int, int, int)>& rows) {
    BandCall call{count, mostThreads, &rows};
    if (fp && fp->exfunc && fp->exfunc->exec_multi_thread_func) {
        fp->exfunc->exec_multi_thread_func(BandWorker, &call, nullptr);
    }
    if (call.workersEntered.load(std::memory_order_relaxed) == 0) return rows(0, 0, count);
    return !call.failed.load(std::memory_order_relaxed);
}

}  // namespace

namespace amplexa {

FILTER_PROC_INFO FrameRecord(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int maxW, int maxH) {
    FILTER_PROC_INFO info{};
    info.ycp_edit = edit;
    info.ycp_temp = temp;
    info.w = w;
    info.h = h;
    info.max_w = maxW;
    info.max_h = maxH;
    info.org_w = w;
    info.org_h = h;
    info.yc_size = sizeof(PIXEL_YC);
    info.line_size = maxW * static_cast<int>(sizeof(PIXEL_YC));
    return info;
}

CFrameProcedure::CFrameProcedure() = default;

// Both resizes of the frame in buffer E, the edge map, the blend and
// deblurring as one walk over the output rows, leaving the result in buffer T.
// The walk runs on the host's worker threads, or on the OpenMP team when
// onOpenMpTeam. False when the walk cannot take this frame (a resizer that
// would copy or keeps the height, memory that cannot be had); buffer E is
// left as it came in every case, buffer T is written only by a walk that went
// through.
bool CFrameProcedure::ScaleByRows(FILTER* fp, const FILTER_PROC_INFO& fpip, int passes, bool onOpenMpTeam,
                                  const RowObserver* observer, const enhance::DetailJob* detail) {
    const int width = flatResizer.width;
    const int height = flatResizer.height;
    // Both read the frame where the host keeps it, with the host's row stride.
    if (!edgeResizer.Prepare(fpip) || !flatResizer.Prepare(fpip)) return false;
    const int threads = static_cast<int>(std::min(edgeResizer.threadCount, flatResizer.threadCount));

    PIXEL_YC_IMAGE_INFO output;
    output.MakeView(fpip.ycp_temp, width, height, fpip.max_w, fpip.max_h);
    ScalingJob job;
    job.flatParams = &flatResizer.params;
    job.flatPasses = &flatResizer.Passes();
    job.flatSource = fpip.ycp_edit;
    job.edgeParams = &edgeResizer.params;
    job.edgePasses = &edgeResizer.Passes();
    job.edgeSource = fpip.ycp_edit;
    job.output = &output;
    job.width = width;
    job.height = height;
    job.deblurPasses = passes;
    job.detail = detail;
    if (observer) {
        job.rowDone = observer->rowDone;
        job.rowDoneContext = observer->context;
    }
    if (!scalingStream.Prepare(job, threads)) return false;

    if (onOpenMpTeam) {
        std::atomic<bool> failed{false};
#pragma omp parallel num_threads(std::min(threads, omp_get_max_threads()))
        if (!scalingStream.Rows(omp_get_thread_num(), omp_get_num_threads())) failed.store(true);
        return !failed.load();
    }
    return WalkOnHostThreads(fp, scalingStream, threads);
}

const enhance::DetailJob* CFrameProcedure::PrepareDetail(const FilterSettings& settings, int frameWidth,
                                                         int frameHeight, const PIXEL_YC* source, int sourcePitch,
                                                         enhance::DetailJob& job) {
    if (settings.detail <= 0) return nullptr;
    const int band = enhance::DetailBandFor(frameWidth, frameHeight, settings.width, settings.height);
    const enhance::DetailFilter* filters =
        band < 0 ? nullptr : detailFilters ? detailFilters : enhance::DetailFiltersOfBand(band);
    if (!filters) return nullptr;
    detailPlan_.Prepare(frameWidth, frameHeight, settings.width, settings.height);
    job.source = source;
    job.sourcePitch = sourcePitch;
    job.plan = &detailPlan_;
    job.filters = filters;
    job.strength = enhance::DetailStrengthFor(settings.detail);
    job.row = enhance::DetailRowFor(enhance::PreferredIsa());
    return &job;
}

bool CFrameProcedure::Process(FILTER* fp, FILTER_PROC_INFO& fpip, const FilterSettings& settings) {
    return Scale(fp, fpip, settings, nullptr, nullptr);
}

bool CFrameProcedure::Process(FILTER* fp, FILTER_PROC_INFO& fpip, const FilterSettings& settings,
                              const RowObserver& observer, bool* everyRowTold) {
    *everyRowTold = false;
    return Scale(fp, fpip, settings, &observer, everyRowTold);
}

bool CFrameProcedure::Scale(FILTER* fp, FILTER_PROC_INFO& fpip, const FilterSettings& requested,
                            const RowObserver* observer, bool* everyRowTold) {
    const FilterSettings settings = FrameSettings(requested);
    const int width = settings.width;
    const int height = settings.height;
    if (width < kSmallestOutput || height < kSmallestOutput) return false;
    if (!CanScale(fpip, settings)) return false;

    PIXEL_YC* const bufferE = fpip.ycp_edit;
    PIXEL_YC* const bufferT = fpip.ycp_temp;
    const int frameWidth = fpip.w;
    const int frameHeight = fpip.h;
    const int hostPitch = fpip.max_w;

    // The working images hold the whole host frame (which may be larger than the
    // views over the host's buffers can show) as well as the output.
    FrameImages images;
    const bool deblurring = settings.deblurring != 0;
    if (!images.Allocate(std::max(frameWidth, width), std::max(frameHeight, height), width, height, deblurring)) {
        return false;
    }

    // The frame, whole, in an owned image: the input-size stages and the edge
    // kernel work on it, and it never needs a ring outside the host's buffers.
    PIXEL_YC_IMAGE_INFO* current = &images.workA;
    PIXEL_YC_IMAGE_INFO* spare = &images.workB;
    for (PIXEL_YC_IMAGE_INFO* image : {current, spare}) {
        image->w = frameWidth;
        image->h = frameHeight;
    }
    bool copiedIn = false;
    auto copyIn = [&] {
        if (!copiedIn) CopyRows(current->ycp, current->pitch, bufferE, hostPitch, frameWidth, frameHeight);
        copiedIn = true;
    };

    // Noise reduction, then sharpening, each on the result of the one before.
    // A stage that cannot get its memory is left out.
    if (settings.noiseReduction != 0 || settings.sharpness != 0) copyIn();
    bool enhanced = false;
    if (settings.noiseReduction != 0) {
        denoiser.SetStrength(settings.noiseReduction);
        if (denoiser.Process(*current, *spare)) {
            std::swap(current, spare);
            enhanced = true;
        }
    }
    if (settings.sharpness != 0) {
        if (Sharpen(*spare, *current, static_cast<float>(settings.sharpness) * 0.01f)) {
            std::swap(current, spare);
            enhanced = true;
        }
    }
    // The flat kernel reads the frame from the host's buffer.
    if (enhanced) CopyRows(bufferE, hostPitch, current->ycp, current->pitch, frameWidth, frameHeight);

    edgeResizer.width = width;
    edgeResizer.height = height;
    edgeResizer.SetKernel(settings.edgeKernel);
    flatResizer.width = width;
    flatResizer.height = height;
    flatResizer.SetKernel(settings.flatKernel);

    // Fewer deblurring passes than one leave the blend as it is. A frame whose
    // other stages run on the OpenMP team walks on that team too: its threads
    // wait spinning for a while after each loop, and the host's workers on the
    // same processors would take turns with them (with every stage on, the
    // frame took twice as long on 15 processors as on 8).
    const bool openMpStages = settings.noiseReduction != 0 || settings.sharpness != 0 || settings.smoothing != 0;
    // Jaggy reduction works on the whole frame after the walk: then the walk's
    // rows are not the output's.
    const RowObserver* walkObserver = settings.smoothing == 0 ? observer : nullptr;
    // The detail stage, where a table serves the factor. It reads the source
    // frame where the flat kernel does.
    enhance::DetailJob detailJob;
    const enhance::DetailJob* detail = PrepareDetail(settings, frameWidth, frameHeight, bufferE, hostPitch, detailJob);
    if (ScaleByRows(fp, fpip, std::max(settings.deblurring, 0), openMpStages, walkObserver, detail)) {
        if (walkObserver) *everyRowTold = true;
        fpip.w = width;
        fpip.h = height;
        fpip.ycp_edit = bufferT;
        fpip.ycp_temp = bufferE;
        if (settings.smoothing != 0) {
            // Over the frame where it lies: the host reads only buffer T.
            PIXEL_YC_IMAGE_INFO tempView;
            tempView.MakeView(bufferT, width, height, fpip.max_w, fpip.max_h);
            ReduceJaggiesStreamed(tempView, tempView);
        }
        return true;
    }

    // Step by step. Both resizers may overwrite the frames they read: the detail
    // stage keeps a copy of the source.
    PIXEL_YC_IMAGE_INFO detailSource;
    if (detail) {
        if (detailSource.Allocate(frameWidth, frameHeight)) {
            CopyRows(detailSource.ycp, detailSource.pitch, bufferE, hostPitch, frameWidth, frameHeight);
            detailJob.source = detailSource.ycp;
            detailJob.sourcePitch = detailSource.pitch;
        } else {
            detail = nullptr;
        }
    }
    // Edge kernel: the host's record redirected to the owned pair.
    copyIn();
    FILTER_PROC_INFO workInfo;
    std::memcpy(&workInfo, &fpip, sizeof(workInfo));
    workInfo.ycp_edit = current->ycp;
    workInfo.ycp_temp = spare->ycp;
    workInfo.max_w = current->max_w;
    workInfo.max_h = current->max_h;
    workInfo.line_size = workInfo.yc_size * workInfo.max_w;
    edgeResizer.Process(&workInfo, fp);
    // A resizer that cannot serve the size copies the frame and leaves w and h.
    const bool haveEdgeResult = workInfo.w == width && workInfo.h == height;
    PIXEL_YC_IMAGE_INFO& workEdge = *spare;
    workEdge.w = width;
    workEdge.h = height;

    // Flat kernel, from buffer E into buffer T.
    const FILTER_PROC_INFO entry = fpip;
    flatResizer.Process(&fpip, fp);
    if (fpip.w != width || fpip.h != height) {
        fpip = entry;
        return false;
    }
    // The resizer has set w and h to the output size; the buffers change roles.
    fpip.ycp_edit = bufferT;
    fpip.ycp_temp = bufferE;

    // From here both views have the output size, which the host's buffers hold
    // with their spare pixels.
    PIXEL_YC_IMAGE_INFO editView;
    PIXEL_YC_IMAGE_INFO tempView;
    editView.MakeView(bufferE, width, height, fpip.max_w, fpip.max_h);
    tempView.MakeView(bufferT, width, height, fpip.max_w, fpip.max_h);

    // Edge map of the flat-kernel result and the blend, in one pass over the
    // rows. Without an edge-kernel result the flat-kernel result stands alone.
    const PIXEL_YC_IMAGE_INFO* edgeImage = haveEdgeResult ? &workEdge : nullptr;
    bool haveMap = BuildEdgeMapAndBlend(tempView, edgeImage, images.edgeMap.get(), height, width);
    if (!haveMap) {
        if (!images.edgeMap) images.edgeMap.reset(new (std::nothrow) CMonoImage(width, height));
        haveMap = images.edgeMap && images.edgeMap->pixels &&
                  BuildEdgeMapByPlanes(tempView, *images.edgeMap, width, height);
        if (haveMap && edgeImage) BlendKernels((width + 7) / 8, *images.edgeMap, workEdge, height, tempView);
    }

    if (detail) enhance::RestoreDetail(tempView, *detail);

    // Deblurring and jaggy reduction; the output ends in tempView, the host's new ycp_edit.
    PIXEL_YC_IMAGE_INFO* result = &tempView;
    PIXEL_YC_IMAGE_INFO* other = &editView;
    if (haveMap && deblurring) {
        const CMonoImage& edgeMap = *images.edgeMap;
        // Alone, deblurring streams over the blended frame in place. Jaggy
        // reduction reads its first image and writes its second, so then the
        // deblurred frame goes to editView.
        PIXEL_YC_IMAGE_INFO& deblurred = settings.smoothing != 0 ? editView : tempView;
        if (DeblurStreamed(deblurred, tempView, edgeMap, settings.deblurring)) {
            if (&deblurred == &editView) std::swap(result, other);
        } else if (Deblur(editView, tempView, edgeMap, settings.deblurring)) {
            // The result is in editView; after an even number of passes (or none)
            // tempView holds it as well, and then needs no copy at the end.
            const bool alsoInTempView = settings.deblurring < 0 || settings.deblurring % 2 == 0;
            if (!alsoInTempView || settings.smoothing != 0) std::swap(result, other);
        }
    }
    if (settings.smoothing != 0 && ReduceJaggies(*result, *other)) std::swap(result, other);
    if (result != &tempView) result->CopyTo(tempView, true);
    return true;
}

}  // namespace amplexa

namespace amplexa {

// Every stage runs inside the walk: the source's rows are read as the walk
// comes to need them and each output row goes to the sink from the worker
// that made it; a size the walk does not take (a resizer that would copy or
// keeps the height), or memory it cannot have, goes through a pair of whole
// frames.
bool CFrameProcedure::ProcessRows(FILTER* fp, const FrameRowSource& source, const FrameRowSink& sink,
                                  const FilterSettings& requested) {
    if (!source.read || !sink.write || source.width < 1 || source.height < 1 || source.threads < 1) return false;
    const FilterSettings settings = FrameSettings(requested);
    if (settings.width < kSmallestOutput || settings.height < kSmallestOutput) return false;
    const RowsWalk walked = WalkRows(fp, source, sink, settings);
    if (walked != RowsWalk::kNotTaken) return walked == RowsWalk::kDone;
    return ProcessRowsByFrames(fp, source, sink, requested);
}

CFrameProcedure::RowsWalk CFrameProcedure::WalkRows(FILTER* fp, const FrameRowSource& source,
                                                    const FrameRowSink& sink, const FilterSettings& settings) {
    const int width = settings.width;
    const int height = settings.height;
    // Rows of the resizers' row stride hold the source's rows with the 8
    // pixels it may write past each, and the horizontal passes' rows.
    const int rowPixels = std::max(source.width, width) + kSpare;
    const int rowsAtMost = std::max(source.height, height) + kSpare;
    for (TFilter* resizer : {&edgeResizer, &flatResizer}) {
        resizer->width = width;
        resizer->height = height;
    }
    edgeResizer.SetKernel(settings.edgeKernel);
    flatResizer.SetKernel(settings.flatKernel);
    if (!edgeResizer.Prepare(source.width, source.height, rowPixels, rowsAtMost) ||
        !flatResizer.Prepare(source.width, source.height, rowPixels, rowsAtMost)) {
        return RowsWalk::kNotTaken;
    }
    const int threads = std::min({static_cast<int>(std::min(edgeResizer.threadCount, flatResizer.threadCount)),
                                  source.threads});
    enhance::DetailJob detailJob;
    ScalingJob job;
    job.flatParams = &flatResizer.params;
    job.flatPasses = &flatResizer.Passes();
    job.edgeParams = &edgeResizer.params;
    job.edgePasses = &edgeResizer.Passes();
    job.width = width;
    job.height = height;
    job.deblurPasses = std::max(settings.deblurring, 0);
    job.detail = PrepareDetail(settings, source.width, source.height, nullptr, 0, detailJob);
    job.jaggies = settings.smoothing != 0;
    job.noiseReduction = settings.noiseReduction;
    job.sharpness = settings.sharpness;
    job.rows.source = &source;
    job.rows.sink = &sink;
    if (!scalingStream.Prepare(job, threads)) return RowsWalk::kNotTaken;
    // Rows already written cannot be taken back: a walk that fails fails the frame.
    return WalkOnHostThreads(fp, scalingStream, threads) ? RowsWalk::kDone : RowsWalk::kFailed;
}

bool CFrameProcedure::ProcessRowsByFrames(FILTER* fp, const FrameRowSource& source, const FrameRowSink& sink,
                                          const FilterSettings& settings) {
    const int maxW = std::max(source.width, settings.width) + kSpare;
    const int maxH = std::max(source.height, settings.height) + kSpare;
    const std::size_t bytes = sizeof(PIXEL_YC) * static_cast<std::size_t>(maxW) * static_cast<std::size_t>(maxH);
    struct Block {
        void* memory;
        ~Block() { AlignedFree(memory); }
    } edit{AlignedAlloc(bytes, 64)}, temp{AlignedAlloc(bytes, 64)};
    if (!edit.memory || !temp.memory) return false;
    FILTER_PROC_INFO info = FrameRecord(static_cast<PIXEL_YC*>(edit.memory), static_cast<PIXEL_YC*>(temp.memory),
                                        source.width, source.height, maxW, maxH);
    const std::function<bool(int, int, int)> read = [&](int thread, int first, int end) {
        return source.read(source.context, thread, first, end - first,
                           info.ycp_edit + static_cast<std::ptrdiff_t>(first) * maxW, maxW);
    };
    if (!RowsOnHostThreads(fp, source.height, source.threads, read)) return false;
    if (!Process(fp, info, settings)) return false;
    const std::function<bool(int, int, int)> write = [&](int thread, int first, int end) {
        for (int y = first; y < end; ++y) {
            sink.write(sink.context, thread, info.ycp_edit + static_cast<std::ptrdiff_t>(y) * maxW, y);
        }
        return true;
    };
    return RowsOnHostThreads(fp, settings.height, source.threads, write);
}

}  // namespace amplexa
