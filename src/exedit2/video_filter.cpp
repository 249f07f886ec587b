#include "exedit2/video_filter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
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

// What is kept for the next call is at most what a 3840 x 2160 output needs:
// the object's image, the colour pair and the alpha pair of its host frames,
// and the frame procedure's working images (two frames and the edge map, with
// room for the stages'), which the aligned allocator keeps for reuse. A call
// that needs more has it for that call alone.
constexpr std::size_t kKeptImagePixels = std::size_t{3840} * 2160;
constexpr std::size_t kKeptFramePixels = std::size_t{3840 + kSpare} * (2160 + kSpare);
// A working image of that frame as the frame procedure allocates it, and all of them.
constexpr std::size_t kKeptWorkImageBytes = std::size_t{(3840 + 15) & ~7} * ((2160 + 15) & ~7) * sizeof(PIXEL_YC);
constexpr std::size_t kKeptWorkBytes = 3 * kKeptWorkImageBytes;

// A block of T, grown as calls need it, so that the pages of one frame serve the next.
template <typename T>
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { Release(); }

    bool Reserve(std::size_t count) {
        if (count <= capacity_) return true;
        Release();
        data_ = static_cast<T*>(amplexa::AlignedAlloc(count * sizeof(T), 64));
        if (!data_) return false;
        capacity_ = count;
        return true;
    }
    void Release() {
        amplexa::AlignedFree(data_);
        data_ = nullptr;
        capacity_ = 0;
    }
    T* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

private:
    T* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// A host's pair of frame buffers, max_w x max_h each.
struct FramePair {
    Buffer<PIXEL_YC> edit, temp;
    bool Reserve(std::size_t pixels) { return edit.Reserve(pixels) && temp.Reserve(pixels); }
    std::size_t capacity() const { return std::max(edit.capacity(), temp.capacity()); }
};

// What one object's call works with: the frame procedure and the buffers,
// kept for the next call that finds it free. The threads are the module's
// one pool (PoolTurn).
struct FrameContext {
    amplexa::CFrameProcedure procedure;
    Buffer<PixelRgba> image;  // the object's image, in and then out
    FramePair colour, alpha;
    std::vector<char> rowOpaque;

    // More than a 3840 x 2160 output needs: not kept past its call.
    bool Oversize() const {
        return image.capacity() > kKeptImagePixels || colour.capacity() > kKeptFramePixels ||
               alpha.capacity() > kKeptFramePixels;
    }
};

// Frame contexts not in use. A call takes one (or makes one) and gives it
// back, so objects filtered at once each have their own; the shelf keeps as
// many as were in use at once in the last few seconds, each no larger than a
// 3840 x 2160 call needs. Once no call has come for that long, a sweeper
// thread leaves one of them and no blocks kept for reuse: objects filtered
// at once do not hold their memory through an idle editor.
class ContextShelf {
public:
    std::unique_ptr<FrameContext> Take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++inUse_;
            NoteInUse();
            if (!idle_.empty()) {
                std::unique_ptr<FrameContext> context = std::move(idle_.back());
                idle_.pop_back();
                return context;
            }
        }
        try {
            return std::make_unique<FrameContext>();
        } catch (const std::bad_alloc&) {
            return nullptr;  // given back as null
        }
    }

    // After the call that took it (null when none could be made).
    void Give(std::unique_ptr<FrameContext> context) {
        std::vector<std::unique_ptr<FrameContext>> dropped;
        std::size_t contexts = 1;
        const bool oversize = context && context->Oversize();
        bool sweep = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            NoteInUse();  // the call just ended counts for this window
            --inUse_;
            lastCall_ = Clock::now();
            if (context && !oversize) {
                try {
                    idle_.push_back(std::move(context));
                } catch (const std::bad_alloc&) {
                    // Not kept: the next call makes another.
                }
            }
            // The oldest idle ones go first.
            const std::size_t keep = RecentPeak() > inUse_ ? RecentPeak() - inUse_ : 0;
            DropOldest(keep, dropped);
            contexts = std::max<std::size_t>(idle_.size() + inUse_, 1);
            sweep = contexts > 1;
            if (sweep) StartSweeper();
        }
        if (sweep) swept_.notify_all();
        // Freed outside the lock: a large call's frames take a while to unmap.
        context.reset();
        dropped.clear();
        if (oversize) {
            // The blocks such a call leaves (its walk's rows, its tables) serve no
            // later call of a usual size: all go, and other calls take theirs anew.
            amplexa::ReleaseRecycledBlocks();
        } else {
            amplexa::TrimRecycledBlocks(kKeptWorkImageBytes, contexts * kKeptWorkBytes);
        }
    }

    // Every context, and the sweeper (before the module unloads).
    void Clear() {
        std::vector<std::unique_ptr<FrameContext>> idle;
        std::thread sweeper;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idle.swap(idle_);
            stopping_ = true;
            sweeper.swap(sweeper_);
        }
        swept_.notify_all();
        if (sweeper.joinable()) sweeper.join();
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    // "Recently": this window and the one before.
    static constexpr Clock::duration kWindow = std::chrono::seconds(2);

    // Under the lock.
    void NoteInUse() {
        const Clock::time_point now = Clock::now();
        if (now - windowStart_ >= kWindow) {
            previousPeak_ = now - windowStart_ < 2 * kWindow ? windowPeak_ : 0;
            windowPeak_ = 0;
            windowStart_ = now;
        }
        windowPeak_ = std::max(windowPeak_, inUse_);
    }
    std::size_t RecentPeak() const { return std::max(windowPeak_, previousPeak_); }

    // Under the lock: the idle contexts past keep, oldest first, into dropped.
    void DropOldest(std::size_t keep, std::vector<std::unique_ptr<FrameContext>>& dropped) {
        const std::size_t drop = idle_.size() > keep ? idle_.size() - keep : 0;
        try {
            dropped.reserve(dropped.size() + drop);
            for (std::size_t i = 0; i < drop; ++i) dropped.push_back(std::move(idle_[i]));
            idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(drop));
        } catch (const std::bad_alloc&) {
            // Kept until a later call.
        }
    }

    // Under the lock. Without a thread (none can be started) the contexts
    // stay until the next call.
    void StartSweeper() {
        if (sweeper_.joinable() || stopping_) return;
        try {
            sweeper_ = std::thread([this] { Sweep(); });
        } catch (const std::system_error&) {
        }
    }

    // Waits for a time without calls as long as the windows that count the
    // objects at once, then leaves one context; asleep in between.
    void Sweep() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (idle_.size() + inUse_ <= 1) {
                swept_.wait(lock);
                continue;
            }
            const Clock::time_point due = lastCall_ + 2 * kWindow;
            if (inUse_ > 0 || Clock::now() < due) {
                swept_.wait_until(lock, inUse_ > 0 ? Clock::now() + kWindow : due);
                continue;
            }
            std::vector<std::unique_ptr<FrameContext>> dropped;
            DropOldest(1, dropped);
            windowPeak_ = previousPeak_ = 0;
            lock.unlock();
            dropped.clear();
            // The blocks kept for reuse are the other contexts' by now (their
            // frames, every page touched): they go, and the next call takes
            // its working images anew.
            amplexa::ReleaseRecycledBlocks();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable swept_;
    std::vector<std::unique_ptr<FrameContext>> idle_;  // oldest first
    std::size_t inUse_ = 0;
    std::size_t windowPeak_ = 0, previousPeak_ = 0;
    Clock::time_point windowStart_ = Clock::now();
    Clock::time_point lastCall_ = Clock::now();
    std::thread sweeper_;
    bool stopping_ = false;
};

// Made on first use and never destroyed by the runtime, as the pool it feeds.
ContextShelf& Shelf() {
    static ContextShelf* const shelf = new ContextShelf;
    return *shelf;
}

// A context taken from the shelf for one call, and given back at its end.
class ContextLoan {
public:
    ContextLoan() : context_(Shelf().Take()) {}
    ~ContextLoan() { Shelf().Give(std::move(context_)); }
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
    if (w < 1 || h < 1) return true;  // nothing to filter (an empty text, say)
    if (w > kLargestSide || h > kLargestSide) return false;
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

    const RgbaConversion& convert = BestRgbaConversion();
    PixelRgba* const image = context->image.data();
    video->get_image_data(image);

    {
        // The processors, for as long as this object's rows are worked on; the
        // editor's copies before and after run beside another object's turn.
        PoolTurn turn;
        if (!turn.pool()) return false;
        CWorkerPool& pool = *turn.pool();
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
        FILTER_PROC_INFO colourInfo =
            amplexa::FrameRecord(context->colour.edit.data(), context->colour.temp.data(), w, h, maxW, maxH);
        // An opaque picture's rows go back into the image as the procedure
        // finishes them, while they are in cache; the others wait for the alpha.
        OpaqueRows opaqueRows{&convert, image, width};
        const amplexa::CFrameProcedure::RowObserver observer{ConvertOpaqueRow, &opaqueRows};
        bool converted = false;
        const bool scaled = opaque ? context->procedure.Process(filter, colourInfo, settings, observer, &converted)
                                   : context->procedure.Process(filter, colourInfo, settings);
        if (!scaled) return false;
        PIXEL_YC* const colourOut = colourInfo.ycp_edit;
        PIXEL_YC* alphaOut = nullptr;
        if (!opaque) {
            FILTER_PROC_INFO alphaInfo =
                amplexa::FrameRecord(context->alpha.edit.data(), context->alpha.temp.data(), w, h, maxW, maxH);
            if (!context->procedure.Process(filter, alphaInfo, settings)) return false;
            alphaOut = alphaInfo.ycp_edit;
        }

        if (opaque) {
            if (!converted) {
                ForEachRow(pool, height, [&](int y) {
                    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y);
                    convert.fromYc(colourOut + row * maxW, image + row * width, width);
                });
            }
        } else {
            ForEachRow(pool, height, [&](int y) {
                const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y);
                amplexa::UnpremultiplyRow(colourOut + row * maxW, alphaOut + row * maxW, width);
                convert.fromYcWithAlpha(colourOut + row * maxW, alphaOut + row * maxW, image + row * width, width);
            });
        }
    }
    video->set_image_data(image, width, height);
    return true;
}

void ReleaseFrameContexts() {
    Shelf().Clear();
    ReleaseSharedPool();
    amplexa::ReleaseRecycledBlocks();
}

}  // namespace exedit2
