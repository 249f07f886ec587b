#include "exedit2/video_filter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// What is kept for the next call is at most what a 3840 x 2160 output needs:
// the object's image as it comes and as it goes, the filtered alpha, and the
// frame procedure with its row walk's rows (a few rows a thread). A frame
// whose stages work on the whole input frame (noise reduction, sharpening)
// goes through a pair of host frames and the working images (two
// frames and the edge map, with room for the stages'), which the aligned
// allocator keeps for reuse. A call that needs more has it for that call alone.
constexpr std::size_t kKeptImagePixels = std::size_t{3840} * 2160;
// A working image of that frame as the frame procedure allocates it (a host
// frame of it, with its 8 spare pixels and rows, is no larger), and all of them.
constexpr std::size_t kKeptWorkImageBytes = std::size_t{(3840 + 15) & ~7} * ((2160 + 15) & ~7) * sizeof(PIXEL_YC);
constexpr std::size_t kKeptWorkBytes = 5 * kKeptWorkImageBytes;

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

// What one object's call works with: the frame procedure and the buffers,
// kept for the next call that finds it free. The threads are the module's
// one pool (PoolTurn).
struct FrameContext {
    amplexa::CFrameProcedure procedure;
    Buffer<PixelRgba> input;      // the object's image as the editor gives it
    Buffer<PixelRgba> output;     // and as it goes back
    Buffer<std::int16_t> alpha;   // the filtered alpha of a picture with alpha, one value a pixel
    Buffer<PIXEL_YC> threadRows;  // a few rows for each thread of the pool

    // More than a 3840 x 2160 output needs: not kept past its call.
    bool Oversize() const {
        return input.capacity() > kKeptImagePixels || output.capacity() > kKeptImagePixels ||
               alpha.capacity() > kKeptImagePixels;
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

bool OpaqueRow(const PixelRgba* row, int n) {
    for (int x = 0; x < n; ++x) {
        if (row[x].a != 255) return false;
    }
    return true;
}

// The object's picture as the frame procedure reads it and the filtered
// picture as it writes it, a row at a time on the pool's threads: every row
// converted while it is in cache, straight from and into the editor's images.
struct PictureRows {
    const RgbaConversion* convert;
    const PixelRgba* input;
    int w;
    PixelRgba* output;
    int width;
    std::int16_t* alpha;  // the filtered alpha, width values a row
    // Per thread: room for two rows of the larger side, rowPixels apart.
    PIXEL_YC* threadRows;
    std::ptrdiff_t rowPixels;
    // Set by the first read of an opaque picture's row that is not opaque;
    // every read after it fails, and the picture is taken again with alpha.
    std::atomic<bool> sawAlpha{false};

    const PixelRgba* In(int y) const { return input + static_cast<std::ptrdiff_t>(y) * w; }
    PixelRgba* Out(int y) const { return output + static_cast<std::ptrdiff_t>(y) * width; }
    std::int16_t* Alpha(int y) const { return alpha + static_cast<std::ptrdiff_t>(y) * width; }
    PIXEL_YC* Scratch(int thread, int which) const { return threadRows + (2 * thread + which) * rowPixels; }

    static PictureRows& Of(void* context) { return *static_cast<PictureRows*>(context); }

    // Opaque: colour alone.
    static bool ReadOpaque(void* context, int, int first, int count, PIXEL_YC* rows, std::ptrdiff_t pitch) {
        PictureRows& p = Of(context);
        for (int i = 0; i < count; ++i) {
            if (!p.convert->toYc(p.In(first + i), rows + i * pitch, p.w)) {
                p.sawAlpha.store(true, std::memory_order_relaxed);
                return false;
            }
        }
        return !p.sawAlpha.load(std::memory_order_relaxed);
    }
    static void WriteOpaque(void* context, int, const PIXEL_YC* row, int y) {
        PictureRows& p = Of(context);
        p.convert->fromYc(row, p.Out(y), p.width);
    }

    // With alpha, first the alpha as a frame of its own, kept as its y.
    static bool ReadAlpha(void* context, int, int first, int count, PIXEL_YC* rows, std::ptrdiff_t pitch) {
        PictureRows& p = Of(context);
        for (int i = 0; i < count; ++i) p.convert->alphaToYc(p.In(first + i), rows + i * pitch, p.w);
        return true;
    }
    static void WriteAlpha(void* context, int, const PIXEL_YC* row, int y) {
        PictureRows& p = Of(context);
        std::int16_t* alpha = p.Alpha(y);
        for (int x = 0; x < p.width; ++x) alpha[x] = row[x].y;
    }

    // Then the colour, premultiplied by the alpha, so that no colour comes in
    // from where nothing is seen, and divided by the filtered alpha on its way out.
    static bool ReadColour(void* context, int thread, int first, int count, PIXEL_YC* rows, std::ptrdiff_t pitch) {
        PictureRows& p = Of(context);
        PIXEL_YC* alpha = p.Scratch(thread, 0);
        for (int i = 0; i < count; ++i) {
            PIXEL_YC* row = rows + i * pitch;
            p.convert->toYc(p.In(first + i), row, p.w);
            p.convert->alphaToYc(p.In(first + i), alpha, p.w);
            amplexa::PremultiplyRow(row, alpha, p.w);
        }
        return true;
    }
    static void WriteColour(void* context, int thread, const PIXEL_YC* row, int y) {
        PictureRows& p = Of(context);
        PIXEL_YC* colour = p.Scratch(thread, 0);
        PIXEL_YC* alpha = p.Scratch(thread, 1);
        const std::int16_t* filtered = p.Alpha(y);
        std::memcpy(colour, row, sizeof(PIXEL_YC) * static_cast<std::size_t>(p.width));
        for (int x = 0; x < p.width; ++x) alpha[x] = {filtered[x], 0, 0};
        amplexa::UnpremultiplyRow(colour, alpha, p.width);
        p.convert->fromYcWithAlpha(colour, alpha, p.Out(y), p.width);
    }
};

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
    const std::size_t inputPixels = static_cast<std::size_t>(w) * h;
    const std::size_t outputPixels = static_cast<std::size_t>(width) * height;
    if (!context->input.Reserve(inputPixels) || !context->output.Reserve(outputPixels)) return false;
    video->get_image_data(context->input.data());

    {
        // The processors, for as long as this object's rows are worked on; the
        // editor's copies before and after run beside another object's turn.
        PoolTurn turn;
        if (!turn.pool()) return false;
        const int threads = turn.pool()->threads();
        // Two rows a thread, each on cache lines of its own.
        const std::ptrdiff_t rowPixels = (std::max(w, width) + 8 + 31) & ~31;
        if (!context->threadRows.Reserve(static_cast<std::size_t>(2 * threads * rowPixels))) return false;
        PictureRows rows{&BestRgbaConversion(), context->input.data(), w, context->output.data(), width,
                         nullptr, context->threadRows.data(), rowPixels};
        amplexa::FrameRowSource source;
        source.width = w;
        source.height = h;
        source.threads = threads;
        source.context = &rows;
        amplexa::FrameRowSink sink;
        sink.context = &rows;
        FILTER* filter = PoolFilterRecord();
        amplexa::CFrameProcedure& procedure = context->procedure;

        // A picture is taken as opaque until a row read shows otherwise; most
        // pictures with alpha show it in their first, middle or last row.
        rows.sawAlpha.store(!OpaqueRow(rows.In(0), w) || !OpaqueRow(rows.In(h / 2), w) || !OpaqueRow(rows.In(h - 1), w));
        source.read = PictureRows::ReadOpaque;
        sink.write = PictureRows::WriteOpaque;
        if (rows.sawAlpha.load() || !procedure.ProcessRows(filter, source, sink, settings)) {
            if (!rows.sawAlpha.load()) return false;
            if (!context->alpha.Reserve(outputPixels)) return false;
            rows.alpha = context->alpha.data();
            source.read = PictureRows::ReadAlpha;
            sink.write = PictureRows::WriteAlpha;
            if (!procedure.ProcessRows(filter, source, sink, settings)) return false;
            source.read = PictureRows::ReadColour;
            sink.write = PictureRows::WriteColour;
            if (!procedure.ProcessRows(filter, source, sink, settings)) return false;
        }
    }
    video->set_image_data(context->output.data(), width, height);
    return true;
}

void ReleaseFrameContexts() {
    Shelf().Clear();
    ReleaseSharedPool();
    amplexa::ReleaseRecycledBlocks();
}

}  // namespace exedit2
