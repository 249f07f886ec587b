#include "pipeline/frame_runner.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "pipeline/format_converter.h"
#include "pipeline/host_yc.h"
#include "pipeline/row_conversions.h"
#include "image/premultiplied_alpha.h"

namespace amplexa_cli {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A host frame with the picture it was made from and, when alpha is carried,
// the alpha frame: the picture's alpha as host y (cb = cr = 0), filtered by the
// same frame procedure as the colour, which is premultiplied by it.
struct Slot {
    std::unique_ptr<HostFrame> host;
    std::unique_ptr<HostFrame> alpha;
    Picture source;
    int index = 0;
};

struct Output {
    Picture picture;
    int index = 0;
};

// Everything the threads share, under one lock. Frames move
// reader -> toHost -> readyToFilter -> fromHost -> readyToWrite; slots and
// outputs go back to their free lists when the step that needs them is done.
// Every thread waits only for frames or for free slots and outputs that the
// frame written next never lacks: slots are taken in frame order by the
// reader, and an output goes only to one of the outputCount frames from the
// one written next on.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;

    std::vector<Slot*> freeSlots;
    std::deque<Slot*> toHost;
    std::map<int, Slot*> readyToFilter;
    std::map<int, Slot*> fromHost;
    std::vector<Output*> freeOutputs;
    int outputCount = 0;
    std::map<int, Output*> readyToWrite;
    int nextToClaim = 0;  // by a filter thread
    int nextToWrite = 0;
    int filtering = 0;    // filter threads still running
    bool filterDone = false;

    // The source's frames end before inputEnd (known once it ends or fails).
    int inputEnd = INT_MAX;
    std::exception_ptr sourceError;
    bool abort = false;
    std::exception_ptr stopError;

    StageTimes times;

    // Called with the lock held. The earliest failing frame decides.
    void SourceFailed(int index, std::exception_ptr error) {
        if (index >= inputEnd) return;
        inputEnd = index;
        sourceError = error;
    }
    bool OutputReady() const {
        return !fromHost.empty() && !freeOutputs.empty() && fromHost.begin()->first < nextToWrite + outputCount;
    }
    void Stop(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!stopError) stopError = error;
        abort = true;
        changed.notify_all();
    }
};

// One conversion thread's converters, built on first use.
class Conversions {
public:
    explicit Conversions(const RunPlan& plan) : plan_(plan), hostSide_(HostSideFormat(plan.inputFormat.family == ColorFamily::Grey)) {
        // The host's YC values are the input's YUV values, under its matrix.
        hostSide_.matrix = plan.inputFormat.matrix;
        background_ = ColourToHost(plan.background, hostSide_.matrix, hostSide_.family == ColorFamily::Grey);
    }

    void ToHost(Slot& slot) {
        if (plan_.orientation > 1) return ToHostTurned(slot);
        if (!toHost_)
            toHost_ = std::make_unique<FormatConverter>(plan_.inputWidth, plan_.inputHeight, plan_.inputFormat,
                                                        plan_.inputWidth, plan_.inputHeight, hostSide_);
        // Row by row into the host buffer: no whole 16-bit picture in between.
        PIXEL_YC* host = slot.host->input();
        PIXEL_YC* alpha = slot.alpha ? slot.alpha->input() : nullptr;
        const bool sourceAlpha = slot.source.hasAlpha();
        const int alphaDepth = slot.source.format().depth;
        const int pitch = slot.host->pitch();
        const int height = plan_.inputHeight, width = plan_.inputWidth;
        toHost_->ConvertToRows(slot.source, [&](int row, int left, int right, const std::uint16_t* y,
                                                const std::uint16_t* cb, const std::uint16_t* cr) {
            if (row >= height) return;
            right = std::min(right, width);
            if (left >= right) return;
            PIXEL_YC* hostRow = host + static_cast<std::ptrdiff_t>(row) * pitch;
            SamplesToHostRow(y, cb, cr, hostRow, left, right);
            if (!alpha) return;
            PIXEL_YC* alphaRow = alpha + static_cast<std::ptrdiff_t>(row) * pitch;
            if (sourceAlpha) {
                AlphaToHostRow(slot.source.row(3, row), alphaDepth, alphaRow, left, right);
                amplexa::PremultiplyRow(hostRow + left, alphaRow + left, right - left);
            } else {
                // A picture without alpha in a run that carries it is opaque.
                std::fill(alphaRow + left, alphaRow + right, PIXEL_YC{4096, 0, 0});
            }
        });
    }

    // The same for pictures coded turned: each row is converted as coded (so
    // subsampled chroma is placed where the picture has it) and then lands in
    // the upright host frame, a row of the picture becoming a column where the
    // orientation swaps the sides.
    void ToHostTurned(Slot& slot) {
        const int o = plan_.orientation;
        const bool swap = o >= 5;
        const int codedWidth = swap ? plan_.inputHeight : plan_.inputWidth;
        const int codedHeight = swap ? plan_.inputWidth : plan_.inputHeight;
        if (!toHost_)
            toHost_ = std::make_unique<FormatConverter>(codedWidth, codedHeight, plan_.inputFormat, codedWidth,
                                                        codedHeight, hostSide_);
        // Upright x = x0 + dxs * sx + dys * sy and y = y0 + exs * sx + eys * sy
        // for the picture's (sx, sy), as Orient turns pictures.
        int x0 = 0, dxs = 1, dys = 0, y0 = 0, exs = 0, eys = 1;
        const int lastX = codedWidth - 1, lastY = codedHeight - 1;
        switch (o) {
        case 2: x0 = lastX, dxs = -1; break;
        case 3: x0 = lastX, dxs = -1, y0 = lastY, eys = -1; break;
        case 4: y0 = lastY, eys = -1; break;
        case 5: dxs = 0, dys = 1, exs = 1, eys = 0; break;
        case 6: x0 = lastY, dxs = 0, dys = -1, exs = 1, eys = 0; break;
        case 7: x0 = lastY, dxs = 0, dys = -1, y0 = lastX, exs = -1, eys = 0; break;
        case 8: dxs = 0, dys = 1, y0 = lastX, exs = -1, eys = 0; break;
        default: break;
        }
        // Rows are kept in bands, so that each column of a band lands as a run
        // of adjacent pixels of the upright frame (1080p, turned a quarter, on
        // a loaded machine: 28 ms a frame pixel by pixel, 17 in bands of 16
        // rows, 14 unturned).
        constexpr int kBand = 16;
        const std::size_t bandRow = static_cast<std::size_t>(codedWidth);
        colourBand_.resize(bandRow * kBand);
        PIXEL_YC* host = slot.host->input();
        PIXEL_YC* alpha = slot.alpha ? slot.alpha->input() : nullptr;
        if (alpha) alphaBand_.resize(bandRow * kBand);
        const bool sourceAlpha = slot.source.hasAlpha();
        const int alphaDepth = slot.source.format().depth;
        const std::ptrdiff_t pitch = slot.host->pitch();
        toHost_->ConvertToRows(slot.source, [&](int row, int left, int right, const std::uint16_t* y,
                                                const std::uint16_t* cb, const std::uint16_t* cr) {
            if (row >= codedHeight) return;
            right = std::min(right, codedWidth);
            if (left >= right) return;
            const std::size_t inBand = static_cast<std::size_t>(row % kBand) * bandRow;
            PIXEL_YC* colour = colourBand_.data() + inBand;
            SamplesToHostRow(y, cb, cr, colour, left, right);
            if (alpha) {
                PIXEL_YC* alphaRow = alphaBand_.data() + inBand;
                if (sourceAlpha) {
                    AlphaToHostRow(slot.source.row(3, row), alphaDepth, alphaRow, left, right);
                    amplexa::PremultiplyRow(colour + left, alphaRow + left, right - left);
                } else {
                    std::fill(alphaRow + left, alphaRow + right, PIXEL_YC{4096, 0, 0});
                }
            }
            if (row % kBand != kBand - 1 && row != codedHeight - 1) return;
            // The band is whole for these columns: into the upright frame.
            const int first = row - row % kBand;
            for (int sx = left; sx < right; ++sx) {
                for (int sy = first; sy <= row; ++sy) {
                    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y0 + exs * sx + eys * sy) * pitch +
                                              (x0 + dxs * sx + dys * sy);
                    const std::size_t from = static_cast<std::size_t>(sy - first) * bandRow + static_cast<std::size_t>(sx);
                    host[at] = colourBand_[from];
                    if (alpha) alpha[at] = alphaBand_[from];
                }
            }
        });
    }

    void FromHost(const Slot& slot, Picture& output) {
        if (!fromHost_)
            fromHost_ = std::make_unique<FormatConverter>(plan_.outputWidth, plan_.outputHeight, hostSide_,
                                                          plan_.outputWidth, plan_.outputHeight, plan_.outputFormat);
        PIXEL_YC* host = slot.host->output();
        const PIXEL_YC* alpha = slot.alpha ? slot.alpha->output() : nullptr;
        const int pitch = slot.host->pitch();
        const int width = plan_.outputWidth, height = plan_.outputHeight;
        // Colour comes back straight, by the filtered alpha (or laid over the
        // background), a whole row when the conversion first asks for it
        // (rows past the picture, padding to whole chroma samples, repeat the
        // last one, and are not divided again).
        int unpremultipliedRows = 0;
        fromHost_->ConvertFromRows(
            [&](int row, int left, int right, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr) {
                const int from = std::min(row, height - 1);
                for (; alpha && unpremultipliedRows <= from; ++unpremultipliedRows) {
                    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(unpremultipliedRows) * pitch;
                    if (plan_.composite)
                        CompositeRow(host + offset, alpha + offset, width, background_);
                    else
                        amplexa::UnpremultiplyRow(host + offset, alpha + offset, width);
                }
                // The graph's own work between rows breaks the processor's
                // streaming of the frame from memory: fetch two rows ahead.
                // (Measured alone, a frame's rows took 8.4 ms without, 5.0 ms with.)
                if (from + 2 < height) {
                    const char* ahead = reinterpret_cast<const char*>(host + static_cast<std::ptrdiff_t>(from + 2) * pitch);
                    const std::size_t bytes = static_cast<std::size_t>(width) * sizeof(PIXEL_YC);
                    for (std::size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(ahead + offset);
                }
                HostRowToSamples(host + static_cast<std::ptrdiff_t>(from) * pitch, width, y, cb, cr, left, right);
            },
            output);
        if (alpha && output.hasAlpha()) {
            // The filtered alpha frame, clamped, at the output's depth.
            const int depth = output.format().depth;
            for (int row = 0; row < output.planeHeight(3); ++row)
                HostRowToAlpha(alpha + static_cast<std::ptrdiff_t>(std::min(row, height - 1)) * pitch, width, depth,
                               output.row(3, row), 0, output.planeWidth(3));
        }
    }

private:
    const RunPlan& plan_;
    PixelFormat hostSide_;
    PIXEL_YC background_;
    std::unique_ptr<FormatConverter> toHost_, fromHost_;
    std::vector<PIXEL_YC> colourBand_, alphaBand_;  // rows of a turned picture
};

// Pictures go to the conversion threads, or straight to the filter when it
// reads them by rows.
void ReadFrames(Shared& s, PictureSource& source, bool toFilter) {
    double seconds = 0;
    for (int index = 0;; ++index) {
        Slot* slot;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.changed.wait(lock, [&] { return s.abort || s.filterDone || index >= s.inputEnd || !s.freeSlots.empty(); });
            if (s.abort || s.filterDone || index >= s.inputEnd) break;
            slot = s.freeSlots.back();
            s.freeSlots.pop_back();
        }
        bool got = false;
        std::exception_ptr error;
        const auto start = Clock::now();
        try {
            got = source.Read(slot->source);
        } catch (...) {
            error = std::current_exception();
        }
        seconds += SecondsSince(start);
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!got) {
            if (error)
                s.SourceFailed(index, error);
            else
                s.inputEnd = std::min(s.inputEnd, index);
            s.freeSlots.push_back(slot);
            s.changed.notify_all();
            break;
        }
        slot->index = index;
        if (toFilter)
            s.readyToFilter[index] = slot;
        else
            s.toHost.push_back(slot);
        s.changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.times.read += seconds;
}

// Takes the conversion back first when it can have an output: it frees a host
// frame and feeds the writer.
void ConvertFrames(Shared& s, const RunPlan& plan, FrameListener& progress) {
    Conversions conversions(plan);
    double toHostSeconds = 0, fromHostSeconds = 0;
    for (;;) {
        Slot* in = nullptr;
        Slot* out = nullptr;
        Output* output = nullptr;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.changed.wait(lock, [&] {
                return s.abort || s.OutputReady() || !s.toHost.empty() || (s.filterDone && s.fromHost.empty());
            });
            if (s.abort) break;
            if (s.OutputReady()) {
                out = s.fromHost.begin()->second;
                s.fromHost.erase(s.fromHost.begin());
                output = s.freeOutputs.back();
                s.freeOutputs.pop_back();
            } else if (!s.toHost.empty()) {
                in = s.toHost.front();
                s.toHost.pop_front();
                if (in->index >= s.inputEnd || s.filterDone) {
                    s.freeSlots.push_back(in);
                    s.changed.notify_all();
                    continue;
                }
            } else if (s.filterDone && s.fromHost.empty()) {
                break;
            } else {
                continue;
            }
        }
        const auto start = Clock::now();
        if (in) {
            progress.StepStarted(FrameStep::ToHost);
            std::exception_ptr error;
            try {
                conversions.ToHost(*in);
            } catch (...) {
                error = std::current_exception();
            }
            toHostSeconds += SecondsSince(start);
            std::lock_guard<std::mutex> lock(s.mutex);
            if (error) {
                s.SourceFailed(in->index, error);
                s.freeSlots.push_back(in);
            } else {
                s.readyToFilter[in->index] = in;
            }
            s.changed.notify_all();
        } else {
            progress.StepStarted(FrameStep::FromHost);
            try {
                conversions.FromHost(*out, output->picture);
            } catch (...) {
                s.Stop(std::current_exception());
                break;
            }
            fromHostSeconds += SecondsSince(start);
            output->index = out->index;
            std::lock_guard<std::mutex> lock(s.mutex);
            s.freeSlots.push_back(out);
            s.readyToWrite[output->index] = output;
            s.changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.times.toHost += toHostSeconds;
    s.times.fromHost += fromHostSeconds;
}

void WriteFrames(Shared& s, PictureSink& sink, FrameListener& progress) {
    double seconds = 0;
    for (;;) {
        Output* output;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.changed.wait(lock, [&] {
                return s.abort || s.readyToWrite.count(s.nextToWrite) || (s.filterDone && s.nextToWrite >= s.inputEnd);
            });
            if (s.abort) break;
            auto next = s.readyToWrite.find(s.nextToWrite);
            if (next == s.readyToWrite.end()) break;
            output = next->second;
            s.readyToWrite.erase(next);
        }
        const auto start = Clock::now();
        progress.StepStarted(FrameStep::Write);
        try {
            sink.Write(output->picture);
        } catch (...) {
            s.Stop(std::current_exception());
            break;
        }
        seconds += SecondsSince(start);
        progress.FrameDone();
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.nextToWrite;
        s.freeOutputs.push_back(output);
        s.changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.times.write += seconds;
}

// Claims frames in order and filters them; with several filter threads the
// frames finish out of order and are put back in order on the way out.
void FilterFrames(Shared& s, FilterSession& session, int frameCount, FrameListener& progress) {
    double seconds = 0;
    for (;;) {
        Slot* slot;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            if (s.abort || s.nextToClaim >= s.inputEnd) break;
            const int index = s.nextToClaim++;
            s.changed.wait(lock, [&] { return s.abort || index >= s.inputEnd || s.readyToFilter.count(index); });
            if (s.abort || index >= s.inputEnd) break;
            auto next = s.readyToFilter.find(index);
            slot = next->second;
            s.readyToFilter.erase(next);
        }
        const auto start = Clock::now();
        try {
            progress.StepStarted(FrameStep::Filter);
            session.Process(*slot->host, slot->index, frameCount);
            if (slot->alpha) {
                progress.StepStarted(FrameStep::FilterAlpha);
                session.Process(*slot->alpha, slot->index, frameCount);
            }
        } catch (...) {
            s.Stop(std::current_exception());
            break;
        }
        seconds += SecondsSince(start);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.fromHost[slot->index] = slot;
        s.changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.times.filter += seconds;
    if (--s.filtering == 0) s.filterDone = true;
    s.changed.notify_all();
}

// The same through the module's row procedure: each frame's picture is read
// by the procedure's workers and its output picture written by them.
void FilterFramesByRows(Shared& s, FilterSession& session, const RunPlan& plan, FrameListener& progress) {
    PixelFormat hostSide = HostSideFormat(plan.inputFormat.family == ColorFamily::Grey);
    hostSide.matrix = plan.inputFormat.matrix;
    const int workers = std::max(1, session.setup().threads);
    double seconds = 0;
    std::unique_ptr<PictureRowSource> rowsIn;
    std::unique_ptr<PictureRowSink> rowsOut;
    try {
        rowsIn = std::make_unique<PictureRowSource>(plan.inputWidth, plan.inputHeight, plan.inputFormat, hostSide,
                                                    workers);
        rowsOut = std::make_unique<PictureRowSink>(plan.outputWidth, plan.outputHeight, hostSide, plan.outputFormat,
                                                   workers);
        rowsIn->SpreadOver(session.Spread());
        rowsOut->SpreadOver(session.Spread());
    } catch (...) {
        s.Stop(std::current_exception());
    }
    for (; rowsIn && rowsOut;) {
        Slot* slot;
        Output* output;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            if (s.abort || s.nextToClaim >= s.inputEnd) break;
            const int index = s.nextToClaim++;
            // An output goes only to one of the outputCount frames from the
            // one written next on, which never lack one.
            s.changed.wait(lock, [&] {
                return s.abort || index >= s.inputEnd ||
                       (s.readyToFilter.count(index) && !s.freeOutputs.empty() && index < s.nextToWrite + s.outputCount);
            });
            if (s.abort || index >= s.inputEnd) break;
            auto next = s.readyToFilter.find(index);
            slot = next->second;
            s.readyToFilter.erase(next);
            output = s.freeOutputs.back();
            s.freeOutputs.pop_back();
        }
        const auto start = Clock::now();
        std::exception_ptr sourceError;
        try {
            progress.StepStarted(FrameStep::Filter);
            rowsIn->Start(slot->source);
            rowsOut->Start(output->picture);
            try {
                session.ProcessRows(rowsIn->rows(), rowsOut->rows(), slot->index);
            } catch (...) {
                // A picture that cannot be converted fails as the source
                // does; anything else stops the run.
                if (!rowsIn->error()) throw;
                sourceError = rowsIn->error();
            }
            if (!sourceError) rowsOut->Finish();
        } catch (...) {
            s.Stop(std::current_exception());
            break;
        }
        seconds += SecondsSince(start);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.freeSlots.push_back(slot);
        if (sourceError) {
            s.SourceFailed(slot->index, sourceError);
            s.freeOutputs.push_back(output);
        } else {
            output->index = slot->index;
            s.readyToWrite[output->index] = output;
        }
        s.changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.times.filter += seconds;
    if (rowsIn) s.times.toHost += rowsIn->seconds();
    if (rowsOut) s.times.fromHost += rowsOut->seconds();
    if (--s.filtering == 0) s.filterDone = true;
    s.changed.notify_all();
}

long long RunAllFrames(FilterSession& session, PictureSource& source, PictureSink& sink, const RunPlan& plan,
                       FrameListener& progress, long long* framesWritten, StageTimes* times) {
    const auto started = Clock::now();
    const int frameCount = plan.frameCount > 0 && plan.frameCount < (1LL << 31) ? static_cast<int>(plan.frameCount) : 0;
    const bool byRows = FramesByRows(plan, session);
    const int slotCount = std::max(1, plan.framesInFlight);
    const int converterCount = byRows ? 0 : std::max(1, std::min(plan.conversionThreads, slotCount + 1));
    const int instances = std::max(1, std::min(plan.filterInstances, slotCount));
    // Enough pictures for every converter (or filter instance) and one being
    // written, and by rows one more, so a frame need not wait for the writer
    // (a still has nothing to wait for).
    const int outputCount = byRows ? instances + (slotCount > 1 ? 2 : 1) : std::min(slotCount, converterCount) + 1;

    std::vector<Slot> slots(static_cast<std::size_t>(slotCount));
    if (!byRows) {
        for (Slot& slot : slots) {
            slot.host = session.NewFrame();
            if (plan.alpha || plan.composite) slot.alpha = session.NewFrame();
        }
    }
    std::vector<Output> outputs(static_cast<std::size_t>(outputCount));
    for (Output& output : outputs)
        output.picture = Picture(plan.outputWidth, plan.outputHeight, plan.outputFormat, plan.alpha);

    Shared s;
    for (Slot& slot : slots) s.freeSlots.push_back(&slot);
    for (Output& output : outputs) s.freeOutputs.push_back(&output);
    s.outputCount = outputCount;
    s.times.inWalk = byRows;

    // A thread that cannot be started (no memory left for its stack, say)
    // stops those already running, which end before the error goes on.
    std::thread reader, writer;
    std::vector<std::thread> converters;
    try {
        reader = std::thread(ReadFrames, std::ref(s), std::ref(source), byRows);
        for (int i = 0; i < converterCount; ++i)
            converters.emplace_back(ConvertFrames, std::ref(s), std::cref(plan), std::ref(progress));
        writer = std::thread(WriteFrames, std::ref(s), std::ref(sink), std::ref(progress));
    } catch (...) {
        s.Stop(std::current_exception());
        if (reader.joinable()) reader.join();
        for (std::thread& converter : converters) converter.join();
        throw;
    }
    auto filterFrames = [&](FilterSession& instance) {
        if (byRows)
            FilterFramesByRows(s, instance, plan, progress);
        else
            FilterFrames(s, instance, frameCount, progress);
    };

    // The frame procedure: the given session on the calling thread (the one that
    // built it), further instances of the module each on a thread of its own.
    s.filtering = instances;
    std::vector<std::thread> filters;
    for (int i = 1; i < instances; ++i) {
        try {
            filters.emplace_back([&] {
            // Only a matter of speed: without a further instance (a file size
            // limit stops the copy, say) the others filter every frame.
            std::unique_ptr<FilterSession> copy;
            try {
                SessionSetup setup = session.setup();
                setup.separateInstance = true;
                copy = std::make_unique<FilterSession>(setup);
            } catch (...) {
            }
            if (copy) {
                filterFrames(*copy);
            } else {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (--s.filtering == 0) s.filterDone = true;
                s.changed.notify_all();
            }
            });
        } catch (...) {
            // As above: the instances started filter every frame.
            std::lock_guard<std::mutex> lock(s.mutex);
            s.filtering -= instances - i;
            break;
        }
    }
    filterFrames(session);
    for (std::thread& filter : filters) filter.join();
    reader.join();
    for (std::thread& converter : converters) converter.join();
    writer.join();

    const long long written = s.nextToWrite;
    if (framesWritten) *framesWritten = written;
    if (times) {
        *times = s.times;
        times->wall = SecondsSince(started);
        times->frames = written;
    }
    if (s.stopError) std::rethrow_exception(s.stopError);
    if (s.sourceError) std::rethrow_exception(s.sourceError);
    return written;
}

}  // namespace

bool FramesByRows(const RunPlan& plan, const FilterSession& session) {
    // Alpha is filtered as a frame of its own, which the colour's rows would
    // wait for; turned pictures land in the host frame column by column.
    return session.HasRowProcedure() && PlanTakesRows(plan);
}

bool PlanTakesRows(const RunPlan& plan) {
    return !plan.wholeFrames && !plan.alpha && !plan.composite && plan.orientation <= 1;
}

long long RunFrames(FilterSession& session, PictureSource& source, PictureSink& sink, const RunPlan& plan,
                    FrameListener& progress, long long* framesWritten, StageTimes* times) {
    // Memory that runs out on any of the threads is said of the file, with
    // the size it was for.
    const std::string& name = session.setup().inputName;
    try {
        return RunAllFrames(session, source, sink, plan, progress, framesWritten, times);
    } catch (const NotEnoughMemory& e) {
        if (e.named() || name.empty()) throw;
        throw e.Named(name);
    } catch (const std::bad_alloc&) {
        throw NotEnoughMemory(name, "frames of " + std::to_string(plan.inputWidth) + "x" +
                                        std::to_string(plan.inputHeight) + " made " +
                                        std::to_string(plan.outputWidth) + "x" + std::to_string(plan.outputHeight) +
                                        " (" + std::to_string(plan.framesInFlight) + " in flight)");
    }
}

}  // namespace amplexa_cli
