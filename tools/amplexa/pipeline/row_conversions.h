// Pictures read into the frame procedure and written out of it a band of rows
// at a time, on the procedure's own workers: the row source converts the
// bands of the picture that the walk asks for into host values, and the row
// sink gathers output host rows into bands and converts each into the output
// picture as soon as it is whole, so no whole frame of 16-bit samples or of
// host values is made on either side.
//
// Each band is converted by zimg as a picture of its own, with margin rows
// above and below that the band's own rows need (chroma resampled between
// 4:2:0 and 4:4:4 reads a few rows on each side); bands start at rows aligned
// to the chroma subsampling, so each row comes out exactly as the whole
// picture's conversion makes it. Pictures without vertical subsampling need
// no margins. Pictures too short to be cut are one band.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "frame/frame_rows.h"
#include "media/picture.h"
#include "pipeline/format_converter.h"

namespace amplexa_cli {

// Where the bands of a picture of `rows` rows (padded to `paddedRows`) lie.
// Band k holds rows [start(k), end(k)) and is converted from the rows
// [top(k), bottom(k)) around them; the last band takes the rows left over
// (from bandRows to twice as many less one) and, in its picture, the padding.
class BandLayout {
public:
    BandLayout(int rows, int paddedRows, int bandRows, int marginRows);
    int count() const { return count_; }
    int start(int band) const { return band * bandRows_; }
    int end(int band) const { return band == count_ - 1 ? rows_ : (band + 1) * bandRows_; }
    int top(int band) const { return band == 0 ? 0 : start(band) - margin_; }
    int bottom(int band) const { return band == count_ - 1 ? paddedRows_ : end(band) + margin_; }
    int BandOf(int row) const { return std::min(row / bandRows_, count_ - 1); }
    int rows() const { return rows_; }
    int paddedRows() const { return paddedRows_; }

private:
    int rows_, paddedRows_, bandRows_, margin_, count_;
};

// The rows a band is converted with on each side, for a picture's vertical
// chroma subsampling (log2): none without it.
int BandMargin(int subsampleH);

// Threads of the host's own that take a share of the conversions when the
// procedure hands rows over in bulk from its calling thread (the whole frame
// before it filters, all output rows after): each bulk of bands is spread
// over them instead of converted one after another. Rows handed over by the
// procedure's workers are converted where they are.
struct WorkSpread {
    int workers = 0;  // none when below 2
    // Whether the calling thread may spread work now (not a worker itself).
    std::function<bool()> available;
    // Runs job(worker) on every worker at once, 0 <= worker < workers, and
    // returns when all are done; false (nothing run) when they are busy.
    std::function<bool(const std::function<void(int worker)>& job)> run;
};

// Time spent by each worker, kept apart so the workers do not share a line.
struct alignas(64) WorkerSeconds {
    double seconds = 0;
};

class PictureRowSource {
public:
    // Pictures of width x height in `format`, into host values through the
    // host side's samples (`hostSide`), read by up to `threads` workers.
    // Bands of up to 64 rows (at 4:2:0 the margins add a fifth to the rows
    // converted), but no fewer bands than workers, which all need one as the
    // frame starts; each band is converted once a frame by the first worker
    // that needs it and kept for the others, up to two bands a worker (1080p
    // on 15: the frame's 16 bands, 12 MB). bandRows 0 chooses so.
    PictureRowSource(int width, int height, const PixelFormat& format, const PixelFormat& hostSide, int threads,
                     int bandRows = 0);
    PictureRowSource(const PictureRowSource&) = delete;
    PictureRowSource& operator=(const PictureRowSource&) = delete;

    // Bulk reads from then on spread over these workers.
    void SpreadOver(WorkSpread spread);
    // The picture the next frame's rows come from; it outlives the frame.
    // Throws Failure for one of another size or layout.
    void Start(const Picture& picture);
    // The source handed to the frame procedure.
    amplexa::FrameRowSource rows();
    // The first failure of a read since Start (a read then answers false).
    std::exception_ptr error() const;
    // Thread time of the conversions since construction, over all workers.
    double seconds() const;
    // Bands converted since construction: each band of a frame once, unless
    // it had to make room for others before every walk had read it.
    long long bandsConverted() const;

    // What rows().read does: false (and error() set) when a band fails.
    bool Read(int thread, int first, int count, PIXEL_YC* rows, std::ptrdiff_t pitch);

private:
    // A band's host rows, shared by the workers.
    struct Kept {
        int band = -1;
        bool ready = false;       // converted; until then, the converting worker's
        int readers = 0;          // workers copying from it (or converting it)
        std::uint64_t lastRead = 0;
        std::vector<PIXEL_YC> rows;
    };
    struct Worker {
        std::map<int, std::unique_ptr<FormatConverter>> converters;  // by the height of a band's picture
    };
    void ConvertBand(Worker& worker, int band, PIXEL_YC* rows, std::ptrdiff_t pitch);
    // The band converted, counted as read until Release; converts it here
    // unless another worker has or is converting it (then waits for it).
    Kept* Acquire(Worker& worker, int band);
    void Release(Kept* kept);
    // The band when it is kept and converted, counted as read; else null.
    Kept* KeptReady(int band);
    // Bands [firstBand, endBand), all inside the rows asked for, over the spread's workers.
    bool SpreadBands(int firstBand, int endBand, int first, PIXEL_YC* rows, std::ptrdiff_t pitch);

    int width_, height_;
    PixelFormat format_, hostSide_;
    int threads_;
    BandLayout layout_;
    int paddedWidth_;
    const Picture* picture_ = nullptr;
    std::vector<Worker> workers_;
    std::vector<WorkerSeconds> seconds_;
    WorkSpread spread_;
    std::vector<Worker> spreadWorkers_;
    std::vector<WorkerSeconds> spreadSeconds_;
    mutable std::mutex errorMutex_;
    std::exception_ptr error_;

    mutable std::mutex keptMutex_;  // guards what follows
    std::condition_variable keptReady_;
    std::vector<std::unique_ptr<Kept>> kept_;
    std::vector<Kept*> keptOfBand_;
    std::uint64_t reads_ = 0;
    long long converted_ = 0;
};

class PictureRowSink {
public:
    // Output host rows of width x height into pictures of `format`, through the
    // host side's samples, from up to `threads` workers.
    // Bands of 64 rows: at 4:2:0 the margins add a fifth to the chroma
    // reduction, the costliest step, rather than two fifths (4K: 1.8 MB a
    // band of samples).
    PictureRowSink(int width, int height, const PixelFormat& hostSide, const PixelFormat& format, int threads,
                   int bandRows = 64);
    PictureRowSink(const PictureRowSink&) = delete;
    PictureRowSink& operator=(const PictureRowSink&) = delete;

    // Bands finished on a thread that may spread work wait for as many as
    // the spread has workers, which then convert them side by side.
    void SpreadOver(WorkSpread spread);
    // The picture the next frame's rows go into; it outlives the frame.
    // Throws Failure for one of another size or layout.
    void Start(Picture& picture);
    amplexa::FrameRowSink rows();
    // After the frame procedure wrote every row: rethrows the first failure
    // of a conversion, and fails if a band is not whole (a row never came).
    void Finish();
    double seconds() const;
    // Band buffers made so far: a measure of the rows kept waiting.
    std::size_t bandBuffers() const { return allBands_.size(); }

    void Write(int thread, const PIXEL_YC* row, int y);

private:
    // Rows top .. bottom - 1 of the band's picture as the host side's
    // samples, converted from host pixels as each row comes, while it is in
    // cache: planes of rows of samplePitch_ samples, 64-byte aligned.
    struct Band {
        int received = 0;
        int lastBand = -1;
        std::size_t capacity = 0;  // rows per plane
        std::unique_ptr<std::uint16_t[], void (*)(std::uint16_t*)> samples{nullptr, nullptr};
        std::uint16_t* Row(int plane, int row, std::ptrdiff_t pitch) const {
            return samples.get() + (static_cast<std::size_t>(plane) * capacity + static_cast<std::size_t>(row)) *
                                       static_cast<std::size_t>(pitch);
        }
    };
    struct Worker {
        std::map<int, std::unique_ptr<FormatConverter>> converters;  // by the height of a band's picture
    };
    Band* Open(int band);
    void ConvertBand(Worker& worker, int band, const Band& rows);
    // Converts the waiting bands, spread when the workers are free, else on
    // the calling thread with `worker`'s converters.
    void ConvertWaiting(Worker& worker, WorkerSeconds& seconds);
    void Fail(std::exception_ptr error);

    int width_, height_;
    PixelFormat hostSide_, format_;
    int threads_;
    BandLayout layout_;
    int paddedWidth_;
    int planes_;                    // of host-side samples
    std::ptrdiff_t samplePitch_;   // samples
    Picture* picture_ = nullptr;
    std::vector<Worker> workers_;
    std::vector<WorkerSeconds> seconds_;
    WorkSpread spread_;
    std::vector<Worker> spreadWorkers_;
    std::vector<WorkerSeconds> spreadSeconds_;

    std::mutex mutex_;  // guards what follows
    std::vector<std::pair<int, Band*>> waiting_;  // whole bands not yet converted
    std::vector<Band*> open_;  // by band index, while it fills
    std::vector<Band*> free_;
    std::vector<std::unique_ptr<Band>> allBands_;
    int done_ = 0;
    std::exception_ptr error_;
};

}  // namespace amplexa_cli
