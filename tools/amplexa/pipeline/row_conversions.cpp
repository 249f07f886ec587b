/*
 * Turns pictures into host rows and host rows back into pictures, one band at a time, on whichever
 * worker asks for or completes a band. Per frame, Start names the picture, then workers call Read
 * or Write through the callbacks that rows() hands out. Read copies from a small set of shared
 * converted bands or converts straight into the caller's rows; Write gathers rows until a band is
 * whole, then converts it. Errors do not leave the callbacks: the source keeps its first one for
 * error(), the sink for Finish, which must follow the last Write.
 */
#include "pipeline/row_conversions.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "failure.h"
#include "pipeline/host_yc.h"

namespace amplexa_cli {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Host rows as the frame procedure keeps them: 8 spare pixels after each.
constexpr int kSpare = 8;

// For v of zero or more and a positive multiple: RoundUp(1079, 2) is 1080 and RoundUp(1080, 2)
// stays 1080.
int RoundUp(int v, int multiple) { return (v + multiple - 1) / multiple * multiple; }

}  // namespace

// The division rounds down, so leftover rows join the last band instead of making a short one:
// 1080 rows in bands of 64 give 16 bands, the last running from 960 to 1080 with 120 rows.
// bandRows must not be zero.
BandLayout::BandLayout(int rows, int paddedRows, int bandRows, int marginRows)
    : rows_(rows), paddedRows_(paddedRows), bandRows_(bandRows), margin_(marginRows) {
    // Every band but a lone one holds at least bandRows rows, so that no
    // margin reaches past a neighbour and every band's picture is taller than
    // the reach of the chroma filter.
    count_ = std::max(1, rows / bandRows_);
}

// The shift doubles the margin with each halving of the chroma rows: 6 rows for subsampleH 1, 12
// for 2. Each is a multiple of 1 << subsampleH, so a band's top stays on a whole chroma row once
// the margin is taken off its start.
int BandMargin(int subsampleH) {
    // Spline36 reaches 3 samples on each side of a chroma row's position, so
    // 6 luma rows at 4:2:0 both ways (to 4:4:4 and back), a whole number of
    // chroma rows.
    return subsampleH > 0 ? 6 << (subsampleH - 1) : 0;
}

namespace {

// Bands start at rows of whole chroma samples and are no shorter than their
// margins, which then reach no further than the neighbouring bands.
int BandRowsFor(int bandRows, int subsampleH) {
    // The inner 1 keeps the band height above zero when there is no margin, as BandLayout divides
    // by it. At 4:2:0 a request for 3 rows becomes 6, the margin, and one for 65 becomes 66.
    return RoundUp(std::max(bandRows, std::max(BandMargin(subsampleH), 1)), 1 << subsampleH);
}

// 64 rows, fewer where the frame has fewer than that a worker (at 640x480 on
// 15, 8 workers waited for the others' bands as every frame started), but
// no fewer than 16, whose margins already add three quarters.
int SourceBandRows(int height, int threads) {
    // Rounds each worker's share down to a multiple of 16 before the limits apply: 1080 rows on 15
    // workers give 72, so 64; 480 on 8 give 60, so 48; 100 on 8 give 12, which rounds to 0 and is
    // lifted to 16. Threads must be at least 1, which is why the constructor passes the clamped
    // threads_.
    return std::clamp(height / threads / 16 * 16, 16, 64);
}

}  // namespace

// ---- source ----------------------------------------------------------------

PictureRowSource::PictureRowSource(int width, int height, const PixelFormat& format, const PixelFormat& hostSide,
                                   int threads, int bandRows)
    : width_(width),
      height_(height),
      format_(format),
      hostSide_(hostSide),
      threads_(std::max(1, threads)),
      layout_(height, RoundUp(height, 1 << format.subsampleH),
              BandRowsFor(bandRows > 0 ? bandRows : SourceBandRows(height, threads_), format.subsampleH),
              BandMargin(format.subsampleH)),
      paddedWidth_(RoundUp(width, 1 << format.subsampleW)),
      workers_(static_cast<std::size_t>(threads_)),
      seconds_(static_cast<std::size_t>(threads_)) {
    // A worker reads from one band at a time, so one more than the workers
    // always leaves a band to make room in; two a worker keep the bands at
    // the ends of the walks' shares until the neighbouring walks come to them.
    const int kept = std::min(layout_.count(), 2 * threads_);
    // Each entry is allocated by itself, so the plain pointers in keptOfBand_ and those handed to
    // readers stay valid.
    for (int i = 0; i < kept; ++i) kept_.push_back(std::make_unique<Kept>());
    // Indexed by band; null means that no entry holds the band or is converting it.
    keptOfBand_.assign(static_cast<std::size_t>(layout_.count()), nullptr);
}

// Must not run while a read is under way, since nothing here is locked. Below two workers the
// vectors stay empty, and that is what makes SpreadBands decline.
void PictureRowSource::SpreadOver(WorkSpread spread) {
    spread_ = std::move(spread);
    const std::size_t workers = spread_.workers > 1 ? static_cast<std::size_t>(spread_.workers) : 0;
    spreadWorkers_ = std::vector<Worker>(workers);
    spreadSeconds_ = std::vector<WorkerSeconds>(workers);
}

namespace {

// The bands are cut and converted for pictures of one size and layout (an
// alpha plane is left alone).
void CheckPicture(const Picture& picture, int width, int height, const PixelFormat& format) {
    // Only these fields are compared, not the formats as a whole, so a picture that differs in
    // something else still passes.
    const PixelFormat& f = picture.format();
    if (picture.width() != width || picture.height() != height || f.family != format.family ||
        f.subsampleW != format.subsampleW || f.subsampleH != format.subsampleH || f.depth != format.depth)
        throw Failure("pixel format conversion", "a picture of another size or format than the run's");
}

}  // namespace

// Call it only while no worker is reading: picture_ is set without a lock and the reader counts
// are put back to zero whatever they were.
void PictureRowSource::Start(const Picture& picture) {
    CheckPicture(picture, width_, height_, format_);
    picture_ = &picture;
    {
        std::lock_guard<std::mutex> lock(keptMutex_);
        // The entries forget their bands but keep their row buffers, so later frames can reuse the
        // memory. reads_ and converted_ run on across frames.
        for (auto& kept : kept_) {
            kept->band = -1;
            kept->ready = false;
            kept->readers = 0;
            kept->lastRead = 0;
        }
        // Without this a read of the new frame would find the previous picture's rows under the
        // same band number.
        std::fill(keptOfBand_.begin(), keptOfBand_.end(), nullptr);
    }
    std::lock_guard<std::mutex> lock(errorMutex_);
    error_ = nullptr;
}

long long PictureRowSource::bandsConverted() const {
    std::lock_guard<std::mutex> lock(keptMutex_);
    return converted_;
}

// Never waits: a band that another worker is still converting also gives null. A non-null result
// counts the caller as a reader, so it has to be given back with Release.
PictureRowSource::Kept* PictureRowSource::KeptReady(int band) {
    std::lock_guard<std::mutex> lock(keptMutex_);
    Kept* kept = keptOfBand_[static_cast<std::size_t>(band)];
    if (!kept || !kept->ready) return nullptr;
    ++kept->readers;
    // reads_ serves as a clock that ticks once per use; the smallest lastRead marks the entry
    // unused for longest.
    kept->lastRead = ++reads_;
    return kept;
}

// Loops until the band is ready, converting it here if nobody has begun. The entry comes back with
// the caller counted as a reader, so no other band can take its place before Release.
PictureRowSource::Kept* PictureRowSource::Acquire(Worker& worker, int band) {
    std::unique_lock<std::mutex> lock(keptMutex_);
    for (;;) {
        Kept* kept = keptOfBand_[static_cast<std::size_t>(band)];
        if (kept) {
            if (kept->ready) {
                ++kept->readers;
                kept->lastRead = ++reads_;
                return kept;
            }
            // Another worker is converting it.
            keptReady_.wait(lock);
            // Looks the band up afresh after waking: it may be ready, or its conversion may have
            // failed and cleared the entry, in which case this worker tries it itself.
            continue;
        }
        // The band read longest ago that nobody reads now makes room.
        Kept* room = nullptr;
        // An entry under conversion has one reader and so is passed over. Entries not used since
        // Start have lastRead 0 and go first.
        for (auto& k : kept_)
            if (k->readers == 0 && (!room || k->lastRead < room->lastRead)) room = k.get();
        if (!room) {
            keptReady_.wait(lock);
            continue;
        }
        // The old band must lose its pointer before the entry changes hands, or its readers would
        // be given another band's rows.
        if (room->band >= 0) keptOfBand_[static_cast<std::size_t>(room->band)] = nullptr;
        room->band = band;
        room->ready = false;
        // The converting worker counts as a reader: this holds the entry while the lock is open
        // and then becomes the caller's own read.
        room->readers = 1;
        keptOfBand_[static_cast<std::size_t>(band)] = room;
        ++converted_;
        // The entry is already listed with ready false, so others wait for it instead of
        // converting it again, while readers of other bands carry on during the conversion.
        lock.unlock();
        try {
            const std::ptrdiff_t pitch = width_ + kSpare;
            // Bands differ in height, so the buffer is sized at each use; a vector keeps its
            // memory when it shrinks. At 1080 rows in bands of 64, only the last band needs 120.
            room->rows.resize(static_cast<std::size_t>(layout_.end(band) - layout_.start(band)) *
                              static_cast<std::size_t>(pitch));
            ConvertBand(worker, band, room->rows.data(), pitch);
        } catch (...) {
            lock.lock();
            // Takes the band off the list and frees the entry, then wakes the waiters so that they
            // do not wait for a band that will not come. The error goes on to Read, which records
            // it.
            keptOfBand_[static_cast<std::size_t>(band)] = nullptr;
            room->band = -1;
            room->readers = 0;
            room->lastRead = 0;
            keptReady_.notify_all();
            throw;
        }
        lock.lock();
        room->ready = true;
        room->lastRead = ++reads_;
        keptReady_.notify_all();
        return room;
    }
}

void PictureRowSource::Release(Kept* kept) {
    std::lock_guard<std::mutex> lock(keptMutex_);
    --kept->readers;
    // A worker waiting for room may have some now.
    if (kept->readers == 0) keptReady_.notify_all();
}

// The lambda captures nothing and finds this object through context, so the object must outlive
// the use of the returned source.
amplexa::FrameRowSource PictureRowSource::rows() {
    amplexa::FrameRowSource source;
    source.width = width_;
    source.height = height_;
    source.threads = threads_;
    source.context = this;
    source.read = [](void* context, int thread, int first, int count, PIXEL_YC* rows, std::ptrdiff_t pitch) {
        return static_cast<PictureRowSource*>(context)->Read(thread, first, count, rows, pitch);
    };
    return source;
}

std::exception_ptr PictureRowSource::error() const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return error_;
}

// Adds up the workers' times without a lock, so ask for it when no conversion is running.
double PictureRowSource::seconds() const {
    double total = 0;
    for (const WorkerSeconds& s : seconds_) total += s.seconds;
    for (const WorkerSeconds& s : spreadSeconds_) total += s.seconds;
    return total;
}

// False means that no row was written and the caller has to convert the bands itself. It needs at
// least two bands, as one alone gains nothing from being spread.
bool PictureRowSource::SpreadBands(int firstBand, int endBand, int first, PIXEL_YC* rows, std::ptrdiff_t pitch) {
    if (spreadWorkers_.empty() || endBand - firstBand < 2 || !spread_.available()) return false;
    std::mutex failed;
    std::exception_ptr error;
    const int workers = static_cast<int>(spreadWorkers_.size());
    const bool ran = spread_.run([&](int worker) {
        const auto started = Clock::now();
        // Errors are caught on the worker that met them and one is rethrown on the calling thread
        // once run has returned, so the other workers finish their bands first.
        try {
            // Bands are dealt out in turn: bands 2 to 8 on 3 workers go as 2, 5, 8 to the first,
            // 3, 6 to the second and 4, 7 to the third. No two workers write the same rows.
            for (int band = firstBand + worker; band < endBand; band += workers)
                ConvertBand(spreadWorkers_[static_cast<std::size_t>(worker)], band,
                            rows + static_cast<std::ptrdiff_t>(layout_.start(band) - first) * pitch, pitch);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failed);
            if (!error) error = std::current_exception();
        }
        spreadSeconds_[static_cast<std::size_t>(worker)].seconds += SecondsSince(started);
    });
    if (error) std::rethrow_exception(error);
    return ran;
}

// Converts the band with its margins as one picture and passes on only the band's own rows. `rows`
// points at the row for start(band), not at the top margin.
void PictureRowSource::ConvertBand(Worker& worker, int band, PIXEL_YC* rows, std::ptrdiff_t pitch) {
    const int top = layout_.top(band), bottom = layout_.bottom(band), height = bottom - top;
    const int start = layout_.start(band), end = layout_.end(band);
    // Few heights occur, so the converters are soon all made: 1080 rows at 4:2:0 in bands of 64
    // need 70 for the first band, 76 for the middle ones and 126 for the last. They belong to one
    // worker and need no lock.
    std::unique_ptr<FormatConverter>& converter = worker.converters[height];
    if (!converter)
        converter = std::make_unique<FormatConverter>(paddedWidth_, height, format_, paddedWidth_, height, hostSide_);
    FormatConverter::Planes planes;
    planes.count = format_.colorPlanes();
    for (int p = 0; p < planes.count; ++p) {
        const int shift = p == 0 ? 0 : format_.subsampleH;
        // The shift loses nothing, because top is a multiple of the chroma step: band 1 at 4:2:0
        // has top 58 and starts at chroma row 29.
        planes.data[p] = picture_->row(p, top >> shift);
        planes.stride[p] = picture_->stride(p);
    }
    const int width = width_;
    converter->ConvertToRows(planes, paddedWidth_, height,
                             [&](int row, int left, int right, const std::uint16_t* y, const std::uint16_t* cb,
                                 const std::uint16_t* cr) {
                                 const int at = top + row;
                                 // Drops the margins and, in the last band, the padding: with 1079
                                 // rows padded to 1080, row 1079 is converted but not handed over.
                                 if (at < start || at >= end) return;
                                 // The converter works on the padded width; the columns beyond the
                                 // real width are cut off here.
                                 right = std::min(right, width);
                                 if (left >= right) return;
                                 SamplesToHostRow(y, cb, cr, rows + static_cast<std::ptrdiff_t>(at - start) * pitch,
                                                  left, right);
                             });
}

// Three ways lead to a row: bands wholly inside the request may be spread over the workers, a
// whole band may be converted into the caller's memory, and the rest is copied from a kept band.
bool PictureRowSource::Read(int thread, int first, int count, PIXEL_YC* rows, std::ptrdiff_t pitch) {
    // Written as height_ - count, since first + count could overflow; count is known not to be
    // negative by then. With 1080 rows, 64 may be asked for from row 1016 at the latest.
    if (thread < 0 || thread >= threads_ || !picture_ || first < 0 || count < 0 || first > height_ - count) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        if (!error_)
            error_ = std::make_exception_ptr(Failure("the filter module", "asked for rows it may not ask for"));
        return false;
    }
    if (count == 0) return true;
    const auto started = Clock::now();
    double waited = 0;
    bool ok = true;
    try {
        Worker& worker = workers_[static_cast<std::size_t>(thread)];
        const std::ptrdiff_t keptPitch = width_ + kSpare;
        const int last = first + count;
        // The bands wholly inside a bulk read, side by side when they can be.
        int spreadFirst = layout_.BandOf(first), spreadEnd = layout_.BandOf(last - 1) + 1;
        // Trims the range to bands wholly inside the request. Rows 32 to 231 in bands of 64 touch
        // bands 0 to 3 and leave 1 and 2. A request inside one band leaves an empty or reversed
        // range, which SpreadBands declines.
        if (layout_.start(spreadFirst) < first) ++spreadFirst;
        if (layout_.end(spreadEnd - 1) > last) --spreadEnd;
        // (The workers count their own time; this thread only waits for them.)
        const auto spreadStarted = Clock::now();
        // If nothing was spread, the range is emptied so that the loop below handles every band.
        // Otherwise the time is put aside, as the spread workers have already counted it.
        if (SpreadBands(spreadFirst, spreadEnd, first, rows, pitch))
            waited = SecondsSince(spreadStarted);
        else
            spreadEnd = spreadFirst;
        // Each pass deals with one band, or skips the spread ones, and moves row on itself.
        for (int row = first; row < last;) {
            if (layout_.BandOf(row) == spreadFirst && spreadFirst < spreadEnd) {
                row = layout_.end(spreadEnd - 1);
                continue;
            }
            const int band = layout_.BandOf(row);
            const int start = layout_.start(band), end = layout_.end(band);
            Kept* kept = KeptReady(band);
            // Tried only after KeptReady, as copying a finished band saves converting it. A band
            // converted here is not added to the kept ones, and one that another worker is busy
            // with is converted again instead of waited for.
            if (!kept && start >= first && end <= last) {
                // The whole band is asked for: straight into the caller's rows.
                ConvertBand(worker, band, rows + static_cast<std::ptrdiff_t>(start - first) * pitch, pitch);
                row = end;
                continue;
            }
            if (!kept) kept = Acquire(worker, band);
            // Copies only width_ pixels of a row, so the caller's spare pixels stay untouched; the
            // two pitches may differ.
            for (const int upto = std::min(end, last); row < upto; ++row)
                std::memcpy(rows + static_cast<std::ptrdiff_t>(row - first) * pitch,
                            kept->rows.data() + static_cast<std::ptrdiff_t>(row - start) * keptPitch,
                            sizeof(PIXEL_YC) * static_cast<std::size_t>(width_));
            Release(kept);
        }
    } catch (...) {
        // The error is stored and false returned, so that no exception passes through the
        // procedure that called.
        std::lock_guard<std::mutex> lock(errorMutex_);
        if (!error_) error_ = std::current_exception();
        ok = false;
    }
    seconds_[static_cast<std::size_t>(thread)].seconds += SecondsSince(started) - waited;
    return ok;
}

// ---- sink ------------------------------------------------------------------

PictureRowSink::PictureRowSink(int width, int height, const PixelFormat& hostSide, const PixelFormat& format,
                               int threads, int bandRows)
    : width_(width),
      height_(height),
      hostSide_(hostSide),
      format_(format),
      threads_(std::max(1, threads)),
      layout_(height, RoundUp(height, 1 << format.subsampleH), BandRowsFor(bandRows, format.subsampleH),
              BandMargin(format.subsampleH)),
      paddedWidth_(RoundUp(width, 1 << format.subsampleW)),
      planes_(hostSide.colorPlanes()),
      samplePitch_(RoundUp(paddedWidth_, 32)),
      workers_(static_cast<std::size_t>(threads_)),
      seconds_(static_cast<std::size_t>(threads_)) {}

// Like the source's, this replaces the workers without a lock and belongs between frames. With
// fewer than two workers, Write converts each band where it was completed.
void PictureRowSink::SpreadOver(WorkSpread spread) {
    spread_ = std::move(spread);
    const std::size_t workers = spread_.workers > 1 ? static_cast<std::size_t>(spread_.workers) : 0;
    spreadWorkers_ = std::vector<Worker>(workers);
    spreadSeconds_ = std::vector<WorkerSeconds>(workers);
}

// Has to come before the first Write, since open_ has no slots until then. Buffers left over from
// a failed frame are taken back, not freed.
void PictureRowSink::Start(Picture& picture) {
    CheckPicture(picture, width_, height_, format_);
    std::lock_guard<std::mutex> lock(mutex_);
    picture_ = &picture;
    // A waiting band has already left open_, so no buffer enters free_ twice.
    for (const auto& band : waiting_) free_.push_back(band.second);
    waiting_.clear();
    // Bands a failed frame left unfinished are free again.
    for (Band*& band : open_)
        if (band) free_.push_back(band);
    open_.assign(static_cast<std::size_t>(layout_.count()), nullptr);
    done_ = 0;
    error_ = nullptr;
}

amplexa::FrameRowSink PictureRowSink::rows() {
    amplexa::FrameRowSink sink;
    sink.context = this;
    // The callback returns nothing, so a failed write shows only when Finish is called.
    sink.write = [](void* context, int thread, const PIXEL_YC* row, int y) {
        static_cast<PictureRowSink*>(context)->Write(thread, row, y);
    };
    return sink;
}

double PictureRowSink::seconds() const {
    double total = 0;
    for (const WorkerSeconds& s : seconds_) total += s.seconds;
    for (const WorkerSeconds& s : spreadSeconds_) total += s.seconds;
    return total;
}

// Converts whatever has gathered, and does nothing when the list is empty. Every buffer returns to
// free_ before an error is rethrown.
void PictureRowSink::ConvertWaiting(Worker& worker, WorkerSeconds& seconds) {
    std::vector<std::pair<int, Band*>> bands;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the whole list under the lock means that two threads never convert the same band.
        bands.swap(waiting_);
    }
    if (bands.empty()) return;
    std::mutex failed;
    std::exception_ptr error;
    // Bytes and not vector<bool>, whose packed bits could not be set by several workers at once.
    std::vector<char> converted(bands.size(), 0);
    auto convert = [&](Worker& by, std::size_t i) {
        try {
            ConvertBand(by, bands[i].first, *bands[i].second);
            converted[i] = 1;
        } catch (...) {
            std::lock_guard<std::mutex> lock(failed);
            if (!error) error = std::current_exception();
        }
    };
    const int workers = static_cast<int>(spreadWorkers_.size());
    // When run answers false nothing has been converted, and the calling thread goes through the
    // bands one by one.
    const bool spread = workers > 1 && bands.size() > 1 && spread_.run([&](int w) {
        const auto started = Clock::now();
        for (std::size_t i = static_cast<std::size_t>(w); i < bands.size(); i += static_cast<std::size_t>(workers))
            convert(spreadWorkers_[static_cast<std::size_t>(w)], i);
        spreadSeconds_[static_cast<std::size_t>(w)].seconds += SecondsSince(started);
    });
    if (!spread) {
        const auto started = Clock::now();
        for (std::size_t i = 0; i < bands.size(); ++i) convert(worker, i);
        seconds.seconds += SecondsSince(started);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < bands.size(); ++i) {
            free_.push_back(bands[i].second);
            // Adds 1 for a converted band and 0 for a failed one, so a failure leaves done_ short
            // of the band count.
            done_ += converted[i];
        }
    }
    if (error) std::rethrow_exception(error);
}

// Keeps the first error and ignores later ones until Start clears it.
void PictureRowSink::Fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = error;
}

// Gives every worker with rows for this band the same buffer: the lookup and the choice of a free
// one happen under one lock.
PictureRowSink::Band* PictureRowSink::Open(int band) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A reference to the slot, so the assignment below also enters the buffer in open_.
    Band*& open = open_[static_cast<std::size_t>(band)];
    if (open) return open;
    if (free_.empty()) {
        allBands_.push_back(std::make_unique<Band>());
        free_.push_back(allBands_.back().get());
    }
    // The buffer that held the same band last: the worker that writes its rows
    // now most likely wrote them then too, and has its lines in cache.
    auto chosen = std::find_if(free_.begin(), free_.end(), [band](const Band* b) { return b->lastBand == band; });
    // free_ cannot be empty here, as one was just added if needed, so its last element exists.
    if (chosen == free_.end()) chosen = free_.end() - 1;
    open = *chosen;
    free_.erase(chosen);
    open->received = 0;
    open->lastBand = band;
    const std::size_t rows = static_cast<std::size_t>(layout_.bottom(band) - layout_.top(band));
    if (open->capacity < rows) {
        // samplePitch_ is a multiple of 32 samples of two bytes, so each row, and the total, is a
        // multiple of 64 bytes as the alignment asks: 1900 samples become 1920, or 3840 bytes.
        const std::size_t bytes = sizeof(std::uint16_t) * rows * static_cast<std::size_t>(planes_) *
                                  static_cast<std::size_t>(samplePitch_);
        auto* block = static_cast<std::uint16_t*>(std::aligned_alloc(64, bytes));
        if (!block) throw std::bad_alloc();
        open->samples = {block, [](std::uint16_t* p) { std::free(p); }};
        // Row() uses capacity as the distance between planes, so it changes only together with the
        // block. A smaller band in a larger buffer keeps the larger spacing.
        open->capacity = rows;
    }
    return open;
}

// Puts the row into each band picture that needs it, then counts it there; whoever completes a
// band converts it or sets it waiting. Rows may come in any order and from several workers.
void PictureRowSink::Write(int thread, const PIXEL_YC* row, int y) {
    if (thread < 0 || thread >= threads_ || y < 0 || y >= height_ || !row) {
        Fail(std::make_exception_ptr(Failure("the filter module", "wrote a row it may not write")));
        return;
    }
    const auto started = Clock::now();
    double waited = 0;
    try {
        const int home = layout_.BandOf(y);
        // The row's samples, once; a row in two bands' pictures (or repeated
        // as padding) is copied from where it was first converted.
        const Band* convertedIn = nullptr;
        int convertedAt = 0;
        // All its copies first: a band counted whole may go to another at once.
        struct Filled {
            int band;
            Band* buffer;
            int rows;
        };
        // Three are enough, since a margin is never longer than a band. At 4:2:0 in bands of 64,
        // row 60 goes into band 0 (rows 0 to 69) and band 1 (rows 58 to 133).
        Filled filled[3];
        int fills = 0;
        for (int band = std::max(0, home - 1); band <= std::min(layout_.count() - 1, home + 1); ++band) {
            const int top = layout_.top(band), bottom = layout_.bottom(band);
            // The row, and after the last row the padding, which repeats it.
            const int from = std::max(y, top);
            // With 1079 rows padded to 1080, row 1078 fills rows 1078 and 1079 of the last band.
            const int to = std::min(y == height_ - 1 ? layout_.paddedRows() : y + 1, bottom);
            if (from >= to) continue;
            Band* buffer = Open(band);
            for (int at = from; at < to; ++at) {
                if (!convertedIn) {
                    HostRowToSamples(row, width_, buffer->Row(0, at - top, samplePitch_),
                                     planes_ > 1 ? buffer->Row(1, at - top, samplePitch_) : nullptr,
                                     planes_ > 1 ? buffer->Row(2, at - top, samplePitch_) : nullptr, 0, paddedWidth_);
                    convertedIn = buffer;
                    convertedAt = at - top;
                    continue;
                }
                for (int p = 0; p < planes_; ++p)
                    std::memcpy(buffer->Row(p, at - top, samplePitch_), convertedIn->Row(p, convertedAt, samplePitch_),
                                sizeof(std::uint16_t) * static_cast<std::size_t>(paddedWidth_));
            }
            filled[fills++] = {band, buffer, to - from};
        }
        for (int f = 0; f < fills; ++f) {
            const int band = filled[f].band;
            Band* buffer = filled[f].buffer;
            const int top = layout_.top(band), bottom = layout_.bottom(band);
            bool whole;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Counts rows without noting which, so each row must be written exactly once. A
                // middle band of 64 with margins of 6 is whole at 76.
                buffer->received += filled[f].rows;
                whole = buffer->received == bottom - top;
                // Only one worker sees the count become complete, as this is under the lock;
                // taking the band out of open_ makes that worker its sole owner.
                if (whole) open_[static_cast<std::size_t>(band)] = nullptr;
            }
            if (!whole) continue;
            // Handed over in bulk: the band waits for as many as can be
            // converted side by side.
            if (spreadWorkers_.size() > 1 && spread_.available()) {
                std::size_t waiting;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    waiting_.emplace_back(band, buffer);
                    waiting = waiting_.size();
                }
                // With 8 spread workers the eighth band sets off the conversion; fewer left at the
                // end of the frame are converted by Finish.
                if (waiting >= spreadWorkers_.size()) {
                    // Counted by itself.
                    const auto converting = Clock::now();
                    ConvertWaiting(workers_[static_cast<std::size_t>(thread)], seconds_[static_cast<std::size_t>(thread)]);
                    waited += SecondsSince(converting);
                }
                continue;
            }
            // The last row of the band came from this worker: it converts the band.
            try {
                // Runs without the lock: the buffer is this worker's alone, and each band writes
                // only its own rows of the picture.
                ConvertBand(workers_[static_cast<std::size_t>(thread)], band, *buffer);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                // The buffer goes back but done_ is not raised; the outer handler records the
                // error.
                free_.push_back(buffer);
                throw;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(buffer);
            ++done_;
        }
    } catch (...) {
        Fail(std::current_exception());
    }
    seconds_[static_cast<std::size_t>(thread)].seconds += SecondsSince(started) - waited;
}

// Reads the margins along with the band but writes only the band's own rows, so neighbouring bands
// can be converted at the same time.
void PictureRowSink::ConvertBand(Worker& worker, int band, const Band& buffer) {
    const int top = layout_.top(band), bottom = layout_.bottom(band), height = bottom - top;
    std::unique_ptr<FormatConverter>& converter = worker.converters[height];
    if (!converter)
        converter = std::make_unique<FormatConverter>(paddedWidth_, height, hostSide_, paddedWidth_, height, format_);
    FormatConverter::Planes in, out;
    in.count = planes_;
    for (int p = 0; p < planes_; ++p) {
        in.data[p] = reinterpret_cast<const std::uint8_t*>(buffer.Row(p, 0, samplePitch_));
        in.stride[p] = samplePitch_ * static_cast<std::ptrdiff_t>(sizeof(std::uint16_t));
    }
    // Only the band's own rows go into the picture; its margins are its
    // neighbours'.
    out.count = format_.colorPlanes();
    for (int p = 0; p < out.count; ++p) {
        // Points at the row for top, not start; ConvertRows is told which rows to write. Band 1 at
        // 4:2:0 in bands of 64 has top 58 and writes rows 6 to 69 of its picture, which are 64 to
        // 127 of the frame.
        out.data[p] = picture_->row(p, top >> (p == 0 ? 0 : format_.subsampleH));
        out.stride[p] = picture_->stride(p);
    }
    const int start = layout_.start(band);
    // The last band also writes the padding, so that an odd height still ends on a whole chroma
    // row.
    const int end = band == layout_.count() - 1 ? layout_.paddedRows() : layout_.end(band);
    converter->ConvertRows(in, out, paddedWidth_, height, start - top, end - top, format_.subsampleW,
                           format_.subsampleH, format_.bytesPerSample());
}

void PictureRowSink::Finish() {
    // The bands still waiting; after the frame procedure's call no row comes.
    try {
        // No worker is writing any more, so the first worker's converters and time can be used
        // from this thread.
        ConvertWaiting(workers_[0], seconds_[0]);
    } catch (...) {
        Fail(std::current_exception());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked at before the count, because a failed conversion also leaves done_ short and its own
    // error tells more.
    if (error_) std::rethrow_exception(error_);
    if (done_ != layout_.count())
        throw Failure("the filter module", "left rows of the frame unwritten");
}

}  // namespace amplexa_cli
