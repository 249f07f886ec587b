/*
 * Moves a fixed set of frame slots around a ring of three queues: free slots are filled by the
 * reader, filtered on the calling thread and converted back by the writers, then return to the
 * free queue. The number of slots therefore limits both memory and how far reading can run ahead.
 * A normal end travels the same way, each stage closing the next queue once its own is drained. A
 * failure in the filter or a writer instead raises a shared flag and wakes the waiting threads,
 * and errors are rethrown only after all threads are joined.
 */
#include "frame_runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "format_converter.h"
#include "host_yc.h"

namespace amplexa_cli {

namespace {

// A queue between two threads; Pop waits, and fails once the queue is closed and empty.
template <typename T>
class Channel {
public:
    // Never blocks: the queue has no limit of its own, and only the number of slots bounds it.
    void Push(T value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(value);
        }
        ready_.notify_one();
    }
    bool Pop(T& value) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        // Reached with an empty queue only after Close, so items pushed before closing are still
        // handed out.
        if (items_.empty()) return false;
        value = items_.front();
        items_.pop_front();
        return true;
    }
    void Close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        // Both writers may be waiting on the same queue, so waking one would not do.
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
};

struct Slot {
    std::unique_ptr<HostFrame> host;
    Picture source;  // as read; its alpha plane is resized from here
    int index = 0;
};

}  // namespace

long long RunFrames(FilterSession& session, PictureSource& source, PictureSink& sink, const RunPlan& plan,
                    Progress& progress, long long* framesWritten) {
    const bool grey = plan.inputFormat.family == ColorFamily::Grey;
    const PixelFormat hostSide = HostSideFormat(grey);

    // At least one slot, or the reader would wait forever for a free one. The queues hold pointers
    // into this vector, so it must not be resized from here on.
    std::vector<Slot> slots(static_cast<std::size_t>(std::max(1, plan.framesInFlight)));
    for (Slot& slot : slots) slot.host = session.NewFrame();

    Channel<Slot*> free, toFilter, toWriter;
    for (Slot& slot : slots) free.Push(&slot);
    std::atomic<bool> abort{false};
    std::exception_ptr readError, filterError, writeError;
    std::atomic<long long> written{0};

    std::thread reader([&] {
        try {
            FormatConverter toHostSide(plan.inputWidth, plan.inputHeight, plan.inputFormat, plan.inputWidth,
                                       plan.inputHeight, hostSide);
            for (int index = 0;; ++index) {
                Slot* slot;
                // A closed queue still yields the slots left in it, so abort is tested as well.
                if (!free.Pop(slot) || abort) break;
                if (!source.Read(slot->source)) break;
                // Row by row into the host buffer: no whole 16-bit picture in between.
                PIXEL_YC* host = slot->host->input();
                const int pitch = slot->host->pitch();
                toHostSide.ConvertToRows(slot->source, [&](int row, int left, int right, const std::uint16_t* y,
                                                           const std::uint16_t* cb, const std::uint16_t* cr) {
                    // The converter's rows and columns may run past the picture; both are clipped
                    // to the input size before they reach the host buffer.
                    if (row >= plan.inputHeight) return;
                    SamplesToHostRow(y, cb, cr, host + static_cast<std::ptrdiff_t>(row) * pitch, left,
                                     std::min(right, plan.inputWidth));
                });
                slot->index = index;
                toFilter.Push(slot);
            }
        } catch (...) {
            // No call to stopAll here: frames read before the error still pass through the filter
            // and the writers.
            readError = std::current_exception();
        }
        // Runs after an error too; without it the filter loop on the calling thread would never
        // end.
        toFilter.Close();
    });

    // Converting a large frame back takes longer than filtering it, so two
    // writers convert frames side by side and hand them to the sink in order.
    std::mutex turnMutex;
    std::condition_variable turn;
    int nextToWrite = 0;
    std::mutex errorMutex;
    auto stopAll = [&] {
        abort = true;
        free.Close();
        // Taking the mutex closes a gap: a writer that has just found abort false still holds it
        // until it sleeps, so the notification cannot slip in between and be lost.
        std::lock_guard<std::mutex> lock(turnMutex);
        turn.notify_all();
    };
    auto writeFrames = [&] {
        try {
            // Converters and output picture belong to one writer each, as two frames may be
            // converted at the same time.
            FormatConverter fromHostSide(plan.outputWidth, plan.outputHeight, hostSide, plan.outputWidth,
                                         plan.outputHeight, plan.outputFormat);
            std::unique_ptr<FormatConverter> alphaResize;
            if (plan.alpha)
                alphaResize = std::make_unique<FormatConverter>(plan.inputWidth, plan.inputHeight, plan.inputFormat,
                                                                plan.outputWidth, plan.outputHeight,
                                                                plan.outputFormat, true);
            Picture output(plan.outputWidth, plan.outputHeight, plan.outputFormat, plan.alpha);
            Slot* slot;
            while (toWriter.Pop(slot)) {
                if (!abort) {
                    const PIXEL_YC* host = slot->host->output();
                    const int pitch = slot->host->pitch();
                    // Rows past the picture (padding to whole chroma samples) repeat the last one.
                    fromHostSide.ConvertFromRows(
                        [&](int row, int left, int right, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr) {
                            // With 1081 rows, a request for row 1081 reads row 1080 again.
                            const int from = std::min(row, plan.outputHeight - 1);
                            HostRowToSamples(host + static_cast<std::ptrdiff_t>(from) * pitch, plan.outputWidth, y, cb,
                                             cr, left, right);
                        },
                        output);
                    if (alphaResize) alphaResize->Convert(slot->source, output);
                    // Everything needed from the slot is taken before it is freed, since the
                    // reader may refill it at once. Freeing it ahead of the wait keeps reading
                    // going while this frame awaits its turn.
                    const int index = slot->index;
                    free.Push(slot);
                    std::unique_lock<std::mutex> lock(turnMutex);
                    // After an abort some frame numbers never arrive, so waiting for the number
                    // alone could hang.
                    turn.wait(lock, [&] { return abort || nextToWrite == index; });
                    if (!abort) {
                        // Written with turnMutex held, so the sink and the progress see one call
                        // at a time.
                        sink.Write(output);
                        ++written;
                        progress.FrameDone();
                    }
                    ++nextToWrite;
                    turn.notify_all();
                } else {
                    free.Push(slot);
                }
            }
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(errorMutex);
                // Two writers can fail; the first error is kept.
                if (!writeError) writeError = std::current_exception();
            }
            stopAll();
            // Keep taking frames so the filter never waits on a full queue.
            Slot* slot;
            while (toWriter.Pop(slot)) {
            }
        }
    };
    std::vector<std::thread> writers;
    const int writerCount = slots.size() >= 4 ? 2 : 1;
    for (int i = 0; i < writerCount; ++i) writers.emplace_back(writeFrames);

    // An unknown count (-1) or one too large for an int is passed on as 0.
    const int frameCount = plan.frameCount > 0 && plan.frameCount < (1LL << 31) ? static_cast<int>(plan.frameCount) : 0;
    Slot* slot;
    while (toFilter.Pop(slot)) {
        if (abort) {
            free.Push(slot);
            continue;
        }
        try {
            session.Process(*slot->host, slot->index, frameCount);
        } catch (...) {
            filterError = std::current_exception();
            stopAll();
            // The loop keeps draining after a failure until the reader closes the queue.
            continue;
        }
        toWriter.Push(slot);
    }
    toWriter.Close();
    reader.join();
    for (std::thread& writer : writers) writer.join();
    // Set before any rethrow, so the caller learns the count even when the run fails.
    if (framesWritten) *framesWritten = written;

    // If several stages failed, the writer's error wins, then the filter's, then the reader's.
    if (writeError) std::rethrow_exception(writeError);
    if (filterError) std::rethrow_exception(filterError);
    if (readError) std::rethrow_exception(readError);
    return written;
}

}  // namespace amplexa_cli
