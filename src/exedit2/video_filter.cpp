#include "exedit2/video_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "exedit2/rgba_conversion.h"
#include "exedit2/worker_pool.h"
#include "frame/frame_procedure.h"
#include "image/premultiplied_alpha.h"
#include "platform/aligned_memory.h"

namespace exedit2 {

namespace {

// The frame procedure's rows need 8 spare pixels and rows past the output.
constexpr int kSpare = 8;

// A block of T, kept and grown only, so that the pages of one frame serve the next.
template <typename T>
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { amplexa::AlignedFree(data_); }

    bool Reserve(std::size_t count) {
        if (count <= capacity_) return true;
        amplexa::AlignedFree(data_);
        capacity_ = 0;
        data_ = static_cast<T*>(amplexa::AlignedAlloc(count * sizeof(T), 64));
        if (!data_) return false;
        capacity_ = count;
        return true;
    }
    T* data() const { return data_; }

private:
    T* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// A host's pair of frame buffers, max_w x max_h each.
struct FramePair {
    Buffer<PIXEL_YC> edit, temp;
    bool Reserve(std::size_t pixels) { return edit.Reserve(pixels) && temp.Reserve(pixels); }
};

// What one object's call works with: the frame procedure with its threads
// and the buffers, kept for the next call that finds it free.
struct FrameContext {
    amplexa::CFrameProcedure procedure;
    CWorkerPool pool{CWorkerPool::DefaultThreads()};
    Buffer<PixelRgba> image;  // the object's image, in and then out
    FramePair colour, alpha;
    std::vector<char> rowOpaque;
};

// Frame contexts not in use. A call takes one (or makes one) and gives it back,
// so objects filtered at once each have their own.
class ContextShelf {
public:
    std::unique_ptr<FrameContext> Take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<FrameContext> context = std::move(idle_.back());
                idle_.pop_back();
                return context;
            }
        }
        return std::unique_ptr<FrameContext>(new (std::nothrow) FrameContext);
    }
    void Give(std::unique_ptr<FrameContext> context) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            idle_.push_back(std::move(context));
        } catch (const std::bad_alloc&) {
            // Not kept: the next call makes another.
        }
    }
    void Clear() {
        std::vector<std::unique_ptr<FrameContext>> idle;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idle.swap(idle_);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<FrameContext>> idle_;
};

// Made on first use and never destroyed by the runtime: a context's threads
// must be joined before the module unloads (ReleaseFrameContexts), not under
// the loader's lock.
ContextShelf& Shelf() {
    static ContextShelf* const shelf = new ContextShelf;
    return *shelf;
}

// A context taken from the shelf for one call, and given back at its end.
class ContextLoan {
public:
    ContextLoan() : context_(Shelf().Take()) {}
    ~ContextLoan() {
        if (context_) Shelf().Give(std::move(context_));
    }
    ContextLoan(const ContextLoan&) = delete;
    ContextLoan& operator=(const ContextLoan&) = delete;
    FrameContext* get() const { return context_.get(); }

private:
    std::unique_ptr<FrameContext> context_;
};

struct OpaqueRows {
    const RgbaConversion* convert;
    PixelRgba* image;
    int width;
};

void ConvertOpaqueRow(void* context, const PIXEL_YC* row, int y) {
    const OpaqueRows& rows = *static_cast<const OpaqueRows*>(context);
    rows.convert->fromYc(row, rows.image + static_cast<std::ptrdiff_t>(y) * rows.width, rows.width);
}


}  // namespace

bool FilterVideo(FilterProcVideo* video, const ItemValues& values) {
    if (!video || !video->object || !video->get_image_data || !video->set_image_data) return false;
    const int w = video->object->width;
    const int h = video->object->height;
    if (w < 1 || h < 1 || w > kLargestSide || h > kLargestSide) return false;
    const int sceneWidth = video->scene ? video->scene->width : 0;
    const int sceneHeight = video->scene ? video->scene->height : 0;
    if (values.size == kFitScene && !video->scene) return false;
    const OutputSize output = TargetSize(values, w, h, sceneWidth, sceneHeight);
    if (!output.valid()) return true;
    const FilterSettings settings = SettingsFor(values, output);
    const int width = output.width;
    const int height = output.height;

    ContextLoan loan;
    FrameContext* context = loan.get();
    if (!context) return false;
    const int maxW = std::max(w, width) + kSpare;
    const int maxH = std::max(h, height) + kSpare;
    const std::size_t framePixels = static_cast<std::size_t>(maxW) * maxH;
    const std::size_t imagePixels = std::max(static_cast<std::size_t>(w) * h, static_cast<std::size_t>(width) * height);
    if (!context->image.Reserve(imagePixels) || !context->colour.Reserve(framePixels)) return false;
    try {
        context->rowOpaque.assign(static_cast<std::size_t>(h), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }

    CWorkerPool& pool = context->pool;
    const RgbaConversion& convert = BestRgbaConversion();
    PixelRgba* const image = context->image.data();
    video->get_image_data(image);

    PIXEL_YC* colourIn = context->colour.edit.data();
    ForEachRow(pool, h, [&](int y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y);
        context->rowOpaque[y] = convert.toYc(image + row * w, colourIn + row * maxW, w);
    });
    const bool opaque = std::all_of(context->rowOpaque.begin(), context->rowOpaque.end(), [](char o) { return o; });
    if (!opaque) {
        // Colour is filtered premultiplied, so no colour comes in from where
        // nothing is seen; the alpha goes through the same procedure as a frame
        // of its own, and divides the colour out again afterwards.
        if (!context->alpha.Reserve(framePixels)) return false;
        PIXEL_YC* alphaIn = context->alpha.edit.data();
        ForEachRow(pool, h, [&](int y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y);
            convert.alphaToYc(image + row * w, alphaIn + row * maxW, w);
            amplexa::PremultiplyRow(colourIn + row * maxW, alphaIn + row * maxW, w);
        });
    }

    FILTER* filter = PoolFilterRecord();
    PoolScope scope(pool);
    FILTER_PROC_INFO colourInfo = amplexa::FrameRecord(context->colour.edit.data(), context->colour.temp.data(), w, h, maxW, maxH);
    // An opaque picture's rows go back into the image as the procedure
    // finishes them, while they are in cache; the others wait for the alpha.
    OpaqueRows opaqueRows{&convert, image, width};
    const amplexa::CFrameProcedure::RowObserver observer{ConvertOpaqueRow, &opaqueRows};
    bool converted = false;
    const bool scaled = opaque ? context->procedure.Process(filter, colourInfo, settings, observer, &converted)
                               : context->procedure.Process(filter, colourInfo, settings);
    if (!scaled) return false;
    FILTER_PROC_INFO alphaInfo{};
    if (!opaque) {
        alphaInfo = amplexa::FrameRecord(context->alpha.edit.data(), context->alpha.temp.data(), w, h, maxW, maxH);
        if (!context->procedure.Process(filter, alphaInfo, settings)) return false;
    }

    PIXEL_YC* colourOut = colourInfo.ycp_edit;
    if (opaque) {
        if (!converted) {
            ForEachRow(pool, height, [&](int y) {
                const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y);
                convert.fromYc(colourOut + row * maxW, image + row * width, width);
            });
        }
    } else {
        PIXEL_YC* alphaOut = alphaInfo.ycp_edit;
        ForEachRow(pool, height, [&](int y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y);
            amplexa::UnpremultiplyRow(colourOut + row * maxW, alphaOut + row * maxW, width);
            convert.fromYcWithAlpha(colourOut + row * maxW, alphaOut + row * maxW, image + row * width, width);
        });
    }
    video->set_image_data(image, width, height);
    return true;
}

void ReleaseFrameContexts() { Shelf().Clear(); }

}  // namespace exedit2
