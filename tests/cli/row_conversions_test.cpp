// The row source and sink of the frame procedure against the whole-picture
// conversions they stand in for: every host value read and every byte of every
// output plane (padding included) must be the same, in every format, for
// pictures of awkward sizes cut into bands, whatever order and workers the
// rows come in.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/settings.h"
#include "media/picture.h"
#include "media/picture_io.h"
#include "pipeline/filter_session.h"
#include "pipeline/frame_runner.h"
#include "pipeline/format_converter.h"
#include "pipeline/host_yc.h"
#include "pipeline/row_conversions.h"

namespace {

using namespace amplexa_cli;

// Uses the whole-picture FormatConverter as the reference and requires the banded PictureRowSource
// and PictureRowSink to give identical bytes. Random pictures or host frames are made from fixed
// seeds, converted both ways and compared with memcmp. Source and sink are driven alike: Start
// with a picture, take the rows() table, call read or write with its context and a worker index,
// and for the sink end with Finish. The last two tests run a FilterSession with the module through
// RunFrames, one comparing the run by rows with the run on whole host frames, the other expecting
// a wrong size to fail. The tests share the format list, which is used by name and by position.
struct FormatCase {
    const char* name;
    PixelFormat format;
};

// The subsampling arguments are powers of two, not factors: 1, 1 is 4:2:0 and 2, 0 is 4:1:1, with
// a quarter of the columns. The matrix stays at the default of PixelFormat.
PixelFormat Yuv(int subW, int subH, int depth, bool full, ChromaSiting siting) {
    PixelFormat f;
    f.family = ColorFamily::Yuv;
    f.subsampleW = subW;
    f.subsampleH = subH;
    f.depth = depth;
    f.fullRange = full;
    f.siting = siting;
    return f;
}

// For grey and RGB, which are full range here. Subsampling, siting and matrix keep the defaults of
// PixelFormat.
PixelFormat Other(ColorFamily family, int depth) {
    PixelFormat f;
    f.family = family;
    f.depth = depth;
    f.fullRange = true;
    return f;
}

// Order and names both matter to the tests below. One picks entries 0, 4 and 8 (yuv420p, yuv422p
// and yuv444p), so a format put in before them changes what it covers; another looks names up with
// at(), which throws for a name that is gone.
std::vector<FormatCase> Formats() {
    return {
        {"yuv420p", Yuv(1, 1, 8, false, ChromaSiting::Left)},
        {"yuv420p_center_full", Yuv(1, 1, 8, true, ChromaSiting::Center)},
        {"yuv420p10_topleft", Yuv(1, 1, 10, false, ChromaSiting::TopLeft)},
        {"yuv420p16_full", Yuv(1, 1, 16, true, ChromaSiting::Left)},
        {"yuv422p", Yuv(1, 0, 8, false, ChromaSiting::Left)},
        {"yuv411p", Yuv(2, 0, 8, false, ChromaSiting::Left)},
        {"yuv410p", Yuv(2, 2, 8, false, ChromaSiting::Center)},
        {"yuv422p10", Yuv(1, 0, 10, false, ChromaSiting::Center)},
        {"yuv444p", Yuv(0, 0, 8, false, ChromaSiting::Center)},
        {"yuv444p16_full", Yuv(0, 0, 16, true, ChromaSiting::Center)},
        {"grey8", Other(ColorFamily::Grey, 8)},
        {"grey16", Other(ColorFamily::Grey, 16)},
        {"rgb8", Other(ColorFamily::Rgb, 8)},
        {"rgb16", Other(ColorFamily::Rgb, 16)},
    };
}

// Used for pictures going in and coming out; both sides are in luma samples.
struct Size {
    int width, height;
};

// Odd sides, a row or two, heights at and around one and two bands, and
// pictures of many bands.
const Size kSizes[] = {{33, 1}, {7, 2}, {5, 3}, {64, 31}, {37, 63}, {31, 64}, {65, 65},
                       {50, 97}, {17, 130}, {23, 131}, {40, 257}, {9, 301}};
// A frame is cut into height / band bands and the last takes the remainder: 301 rows in bands of 8
// make 37 bands, the last of 13 rows. The heights below 8 do not fill one band of either size.
const int kBandRows[] = {8, 32};

// The host's side of a conversion. It takes over the matrix of the picture's format, so both sides
// name the same one, and the reference and the banded code are given the same pair of formats.
PixelFormat HostSide(const PixelFormat& format) {
    PixelFormat side = HostSideFormat(format.family == ColorFamily::Grey);
    side.matrix = format.matrix;
    return side;
}

// Draws from the caller's generator, so pictures made one after another differ while a run of the
// test stays repeatable. The slope and the noise each take half the range: at 8 bits at most 127 +
// 127 = 254, which fits the depth.
Picture RandomPicture(int width, int height, const PixelFormat& format, std::mt19937& random) {
    Picture picture(width, height, format, false);
    const int top = (1 << format.depth) - 1;
    for (int p = 0; p < format.colorPlanes(); ++p)
        for (int y = 0; y < picture.planeHeight(p); ++y)
            for (int x = 0; x < picture.planeWidth(p); ++x) {
                // Smooth with noise, so the chroma filters see real slopes.
                const int v = static_cast<int>((x * 37 + y * 53 + p * 91) % (top + 1)) / 2 + static_cast<int>(random() % (top / 2 + 1));
                // Depths above 8 are stored two bytes a sample, so the row must be reached through
                // row16 for x to count samples.
                if (format.depth > 8)
                    picture.row16(p, y)[x] = static_cast<std::uint16_t>(std::min(v, top));
                else
                    picture.row(p, y)[x] = static_cast<std::uint8_t>(std::min(v, top));
            }
    picture.RepeatEdges();
    return picture;
}

// Today's whole-picture conversion into host values (pitch width + 8).
std::vector<PIXEL_YC> WholeToHost(const Picture& picture) {
    const int width = picture.width(), height = picture.height(), pitch = width + 8;
    // Prefilled with -1, while the tests prefill their own buffers with -2 and -3. A pixel that
    // one side never writes therefore cannot match an unwritten pixel of the other.
    std::vector<PIXEL_YC> host(static_cast<std::size_t>(pitch) * height, PIXEL_YC{-1, -1, -1});
    // Both sides have the same size, so the format is all that changes.
    FormatConverter converter(width, height, picture.format(), width, height, HostSide(picture.format()));
    converter.ConvertToRows(picture, [&](int row, int left, int right, const std::uint16_t* y, const std::uint16_t* cb,
                                         const std::uint16_t* cr) {
        // The buffer holds exactly height rows, so a row handed over beyond them must be dropped
        // or it would be written past the end.
        if (row >= height) return;
        // The span is cut at the picture's width. At width 33 a span of 32 to 48 becomes 32 to 33,
        // while one of 48 to 64 ends before it starts and is skipped by the test below.
        right = std::min(right, width);
        if (left < right) SamplesToHostRow(y, cb, cr, host.data() + static_cast<std::size_t>(row) * pitch, left, right);
    });
    return host;
}

// And back out of them.
Picture WholeFromHost(const std::vector<PIXEL_YC>& host, int width, int height, const PixelFormat& format) {
    Picture picture(width, height, format, false);
    const int pitch = width + 8;
    FormatConverter converter(width, height, HostSide(format), width, height, format);
    // The converter pulls its input here: it calls back for the rows and spans it wants and writes
    // the result into the picture.
    converter.ConvertFromRows(
        [&](int row, int left, int right, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr) {
            // A row asked for below the frame gets the last one again: in a frame of one row, row
            // 1 reads row 0. Without the limit the read would run past the host buffer.
            HostRowToSamples(host.data() + static_cast<std::size_t>(std::min(row, height - 1)) * pitch, width, y, cb,
                             cr, left, right);
        },
        picture);
    return picture;
}

// Stops at the first row that differs and names its plane. The assertion leaves only this helper,
// so a caller that wants to stop as well has to ask HasFatalFailure.
void ExpectSamePlanes(const Picture& expected, const Picture& actual, const std::string& label) {
    for (int p = 0; p < expected.format().colorPlanes(); ++p) {
        const std::size_t bytes = static_cast<std::size_t>(expected.planeWidth(p)) * expected.format().bytesPerSample();
        for (int y = 0; y < expected.planeHeight(p); ++y)
            ASSERT_EQ(std::memcmp(expected.row(p, y), actual.row(p, y), bytes), 0)
                << label << ": plane " << p << " row " << y;
    }
}

// Workers of the test's own for bulk conversions, as the host's pool serves them.
WorkSpread ThreadSpread(int workers) {
    // Starts new threads for each job and gives each an index from 0 to workers - 1. The run
    // returns after all of them are joined, so what the job refers to need only live as long as
    // the call.
    WorkSpread spread;
    spread.workers = workers;
    spread.available = [] { return true; };
    // The worker count is captured by value because the closure outlives this function. Each
    // thread gets its own copy of the job.
    spread.run = [workers](const std::function<void(int)>& job) {
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w) threads.emplace_back(job, w);
        for (std::thread& t : threads) t.join();
        return true;
    };
    return spread;
}

// One reference for each combination is checked against several frames read through the same
// source, first in windows and then in one piece.
TEST(RowConversions, SourceReadsWhatTheWholePictureGives) {
    std::mt19937 random(11);
    for (const FormatCase& c : Formats())
        for (const Size size : kSizes)
            for (const int band : kBandRows) {
                const std::string label = std::string(c.name) + " " + std::to_string(size.width) + "x" +
                                          std::to_string(size.height) + " bands of " + std::to_string(band);
                const Picture picture = RandomPicture(size.width, size.height, c.format, random);
                const std::vector<PIXEL_YC> expected = WholeToHost(picture);
                constexpr int kThreads = 3;
                // Made once outside the frame loop, so whatever it keeps from one frame is still
                // there when the next one starts.
                PictureRowSource source(size.width, size.height, c.format, HostSide(c.format), kThreads, band);
                // Frames through one source: the later ones must not see the
                // first's bands; the last spreads bulk reads over workers.
                for (int frame = 0; frame < 3; ++frame) {
                    const Picture other = RandomPicture(size.width, size.height, c.format, random);
                    if (frame == 2) source.SpreadOver(ThreadSpread(3));
                    // Frame 0 reads a different picture and its values are not compared; it is
                    // there to leave bands behind. Frames 1 and 2 both read the picture that the
                    // reference was made from.
                    source.Start(frame == 0 ? other : picture);
                    const amplexa::FrameRowSource rows = source.rows();
                    const int pitch = size.width + 8;
                    std::vector<PIXEL_YC> got(static_cast<std::size_t>(pitch) * size.height, PIXEL_YC{-2, -2, -2});
                    // Overlapping windows of random lengths on random workers,
                    // then the whole frame at once on one.
                    for (int first = 0; first < size.height;) {
                        // A window is 1 to 40 rows, cut at the bottom of the frame, so with bands
                        // of 8 or 32 it may lie inside one band or cross several.
                        const int count = std::min(size.height - first, 1 + static_cast<int>(random() % 40));
                        // The calls all come from the test's own thread; the index only tells the
                        // source which worker is reading.
                        const int thread = static_cast<int>(random() % kThreads);
                        ASSERT_TRUE(rows.read(rows.context, thread, first, count,
                                              got.data() + static_cast<std::size_t>(first) * pitch, pitch));
                        // Steps back over 0 to 8 rows already read: a window of 40 may move on by
                        // 32. A window of 5 with 8 drawn would give -3, so the step is at least 1
                        // and the loop ends. It never exceeds count, so no row is skipped.
                        first += std::max(1, count - static_cast<int>(random() % 9));
                    }
                    if (frame > 0) {
                        for (int y = 0; y < size.height; ++y)
                            ASSERT_EQ(std::memcmp(&expected[static_cast<std::size_t>(y) * pitch],
                                                  &got[static_cast<std::size_t>(y) * pitch],
                                                  sizeof(PIXEL_YC) * size.width),
                                      0)
                                << label << ": windows, row " << y;
                    }
                    // A fresh buffer, so that rows left from the windows cannot stand in for rows
                    // this read fails to deliver.
                    std::vector<PIXEL_YC> whole(got.size(), PIXEL_YC{-3, -3, -3});
                    ASSERT_TRUE(rows.read(rows.context, kThreads - 1, 0, size.height, whole.data(), pitch));
                    if (frame > 0) {
                        for (int y = 0; y < size.height; ++y)
                            ASSERT_EQ(std::memcmp(&expected[static_cast<std::size_t>(y) * pitch],
                                                  &whole[static_cast<std::size_t>(y) * pitch],
                                                  sizeof(PIXEL_YC) * size.width),
                                      0)
                                << label << ": whole, row " << y;
                    }
                }
                // Reads that were all accepted must leave the error flag unset; a refused one sets
                // it, as SourceRefusesRowsOutsideTheFrame checks.
                ASSERT_FALSE(source.error());
            }
}

// Workers reading at once, each its strip of the frame in overlapping
// windows that reach into the neighbours' strips, as the walk reads: every
// row comes out as the whole picture's, and a band that two walks read is
// converted once a frame, not by each.
TEST(RowConversions, SourceConvertsEachBandOnceForAllWorkers) {
    std::mt19937 random(23);
    for (const FormatCase& c : {Formats()[0], Formats()[4], Formats()[8]}) {
        constexpr int kWidth = 70, kHeight = 200, kBand = 32, kThreads = 4;
        const Picture picture = RandomPicture(kWidth, kHeight, c.format, random);
        const std::vector<PIXEL_YC> expected = WholeToHost(picture);
        PictureRowSource source(kWidth, kHeight, c.format, HostSide(c.format), kThreads, kBand);
        // Here 200 / 32 = 6 bands, and the last covers rows 160 to 199, 40 of them.
        const long long bands = kHeight / kBand;  // the last takes the rows left over
        for (int frame = 1; frame <= 3; ++frame) {
            source.Start(picture);
            const amplexa::FrameRowSource rows = source.rows();
            constexpr int pitch = kWidth + 8;
            // Each worker writes to a buffer of its own, since their rows overlap and a shared one
            // would be a data race and would hide whose row was wrong.
            std::vector<std::vector<PIXEL_YC>> got(kThreads,
                                                   std::vector<PIXEL_YC>(static_cast<std::size_t>(pitch) * kHeight));
            // An assertion inside a worker would leave only its lambda, so failures are noted here
            // and checked after the join.
            std::atomic<bool> failed{false};
            std::vector<std::thread> workers;
            for (int t = 0; t < kThreads; ++t)
                workers.emplace_back([&, t] {
                    // The strip is widened by 3 rows on each side, within the frame. Worker 0
                    // reads rows 0 to 52 and worker 1 rows 47 to 102, so both need the band of
                    // rows 32 to 63.
                    const int first = std::max(0, kHeight * t / kThreads - 3);
                    const int end = std::min(kHeight, kHeight * (t + 1) / kThreads + 3);
                    // Windows of 8 rows every 6, so neighbouring windows share 2 rows.
                    for (int y = first; y < end; y += 6) {
                        const int count = std::min(8, end - y);
                        if (!rows.read(rows.context, t, y, count,
                                       got[static_cast<std::size_t>(t)].data() + static_cast<std::size_t>(y) * pitch,
                                       pitch))
                            failed = true;
                    }
                });
            for (std::thread& w : workers) w.join();
            ASSERT_FALSE(failed) << c.name;
            for (int t = 0; t < kThreads; ++t) {
                const int first = std::max(0, kHeight * t / kThreads - 3);
                const int end = std::min(kHeight, kHeight * (t + 1) / kThreads + 3);
                for (int y = first; y < end; ++y)
                    ASSERT_EQ(std::memcmp(&expected[static_cast<std::size_t>(y) * pitch],
                                          &got[static_cast<std::size_t>(t)][static_cast<std::size_t>(y) * pitch],
                                          sizeof(PIXEL_YC) * kWidth),
                              0)
                        << c.name << ": worker " << t << ", row " << y;
            }
            // The count runs on across Start: 6 after the first frame, then 12 and 18. A band
            // converted separately for two workers would push it higher.
            EXPECT_EQ(source.bandsConverted(), bands * frame) << c.name;
        }
    }
}

TEST(RowConversions, SourceRefusesRowsOutsideTheFrame) {
    const PixelFormat format = Yuv(1, 1, 8, false, ChromaSiting::Left);
    std::mt19937 random(3);
    const Picture picture = RandomPicture(40, 70, format, random);
    PictureRowSource source(40, 70, format, HostSide(format), 2);
    source.Start(picture);
    const amplexa::FrameRowSource rows = source.rows();
    std::vector<PIXEL_YC> got(48 * 80);
    // Rows 60 to 70 are asked for and the last row is 69, so the window is one row too long.
    EXPECT_FALSE(rows.read(rows.context, 0, 60, 11, got.data(), 48));
    // The source was made for 2 workers, with indices 0 and 1; index 2 is refused although the row
    // exists.
    EXPECT_FALSE(rows.read(rows.context, 2, 0, 1, got.data(), 48));
    EXPECT_TRUE(source.error());
}

// Host values of a frame with a pitch of width + 8. The extra columns stay zero, and so does the
// chroma of a grey frame.
std::vector<PIXEL_YC> RandomHostFrame(int width, int height, bool grey, std::mt19937& random) {
    const int pitch = width + 8;
    std::vector<PIXEL_YC> host(static_cast<std::size_t>(pitch) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            PIXEL_YC& p = host[static_cast<std::size_t>(y) * pitch + x];
            // Beyond the nominal ranges too: the output clamps them.
            p.y = static_cast<short>((x * 29 + y * 41) % 4096 + static_cast<int>(random() % 600) - 300);
            // The remainder keeps the sign of the left operand, so cb goes negative down the left
            // side: at x 0, y 100 it is -700, and the noise makes that -1100 to -301.
            p.cb = grey ? 0 : static_cast<short>((x * 13 - y * 7) % 2048 + static_cast<int>(random() % 800) - 400);
            p.cr = grey ? 0 : static_cast<short>((y * 17) % 2048 - 1024 + static_cast<int>(random() % 800) - 400);
        }
    return host;
}

// The rows of frame 0 are handed out from top to bottom and those of frame 1 shuffled, both
// through one sink, so the second frame also shows that nothing is left over from the first.
TEST(RowConversions, SinkWritesWhatTheWholeFrameGives) {
    std::mt19937 random(17);
    for (const FormatCase& c : Formats())
        for (const Size size : kSizes)
            for (const int band : kBandRows)
                for (const int threads : {1, 4}) {
                    const std::string label = std::string(c.name) + " " + std::to_string(size.width) + "x" +
                                              std::to_string(size.height) + " bands of " + std::to_string(band) +
                                              ", " + std::to_string(threads) + " threads";
                    const int pitch = size.width + 8;
                    PictureRowSink sink(size.width, size.height, HostSide(c.format), c.format, threads, band);
                    // Rows from one thread: the bands wait and are converted
                    // side by side, the last of them when the frame ends.
                    if (threads == 1) sink.SpreadOver(ThreadSpread(3));
                    for (int frame = 0; frame < 2; ++frame) {
                        const std::vector<PIXEL_YC> host =
                            RandomHostFrame(size.width, size.height, c.format.family == ColorFamily::Grey, random);
                        const Picture expected = WholeFromHost(host, size.width, size.height, c.format);
                        Picture got(size.width, size.height, c.format, false);
                        // Rows in a shuffled order, each from whichever worker takes it next.
                        std::vector<int> order(static_cast<std::size_t>(size.height));
                        for (int y = 0; y < size.height; ++y) order[static_cast<std::size_t>(y)] = y;
                        if (frame == 1) std::shuffle(order.begin(), order.end(), random);
                        sink.Start(got);
                        const amplexa::FrameRowSink rows = sink.rows();
                        // A shared counter: each increment gives one position in the order to one
                        // worker, so each row is written exactly once.
                        std::atomic<std::size_t> next{0};
                        std::vector<std::thread> workers;
                        for (int t = 0; t < threads; ++t)
                            workers.emplace_back([&, t] {
                                std::vector<PIXEL_YC> row(static_cast<std::size_t>(pitch));
                                for (std::size_t i; (i = next++) < order.size();) {
                                    // A row of the worker's own, as the procedure hands it.
                                    const int y = order[i];
                                    std::copy_n(host.begin() + static_cast<std::ptrdiff_t>(y) * pitch, pitch, row.begin());
                                    rows.write(rows.context, t, row.data(), y);
                                    // Overwritten as soon as write returns. A sink that kept the
                                    // pointer instead of the values would convert these nines and
                                    // fail the comparison.
                                    std::fill(row.begin(), row.end(), PIXEL_YC{9, 9, 9});
                                }
                            });
                        // Finish may be called only when all the rows are in, so the workers are
                        // joined first.
                        for (std::thread& w : workers) w.join();
                        ASSERT_NO_THROW(sink.Finish()) << label;
                        ExpectSamePlanes(expected, got, label + (frame == 1 ? ", shuffled" : ", in order"));
                        // Rows in order keep a few bands, not the frame: the two
                        // open at once and those that wait for the workers.
                        if (frame == 0 && threads == 1) EXPECT_LE(sink.bandBuffers(), 3u + 2u) << label;
                        // A failed comparison leaves only ExpectSamePlanes; without this the loops
                        // would go on through the remaining combinations.
                        if (HasFatalFailure()) return;
                    }
                }
}

// Row 57 is never written, so its band stays incomplete and Finish has to throw rather than hand
// over a picture with a hole. The same sink must then take a full frame.
TEST(RowConversions, SinkFailsAFrameWithARowMissing) {
    const PixelFormat format = Yuv(1, 1, 8, false, ChromaSiting::Left);
    std::mt19937 random(5);
    const std::vector<PIXEL_YC> host = RandomHostFrame(40, 100, false, random);
    PictureRowSink sink(40, 100, HostSide(format), format, 2);
    Picture got(40, 100, format, false);
    sink.Start(got);
    const amplexa::FrameRowSink rows = sink.rows();
    for (int y = 0; y < 100; ++y)
        if (y != 57) rows.write(rows.context, y % 2, host.data() + static_cast<std::size_t>(y) * 48, y);
    EXPECT_ANY_THROW(sink.Finish());
    // And a frame after it is whole again.
    sink.Start(got);
    // All 100 rows are sent again, as Start begins the frame anew and rows of the failed one do
    // not count.
    for (int y = 0; y < 100; ++y) rows.write(rows.context, 0, host.data() + static_cast<std::size_t>(y) * 48, y);
    EXPECT_NO_THROW(sink.Finish());
    ExpectSamePlanes(WholeFromHost(host, 40, 100, format), got, "after a failed frame");
}

}  // namespace

// ---- through the module ------------------------------------------------------

namespace {

// The module is looked for beside the binary: bin/tool gives bin/grandel2.so. Without a slash
// find_last_of returns npos, adding 1 wraps it to 0, and the bare file name is left.
std::string ModulePath() {
    const std::string binary = AMPLEXA_BINARY;
    return binary.substr(0, binary.find_last_of('/') + 1) + "grandel2.so";
}

// Feeds a run from a list, in order, and returns false once the list is used up. It keeps a
// reference, so the vector must outlive it.
class PictureList : public PictureSource {
public:
    explicit PictureList(const std::vector<Picture>& pictures) : pictures_(pictures) {}
    bool Read(Picture& picture) override {
        if (next_ >= pictures_.size()) return false;
        // A clone is handed over because the list is const and the same pictures go through a
        // second run.
        picture = ClonePicture(pictures_[next_++]);
        return true;
    }

private:
    const std::vector<Picture>& pictures_;
    std::size_t next_ = 0;
};

class Quiet : public FrameListener {
public:
    void FrameDone() override {}
};

// One run in a session of its own. The list must not be empty, and its pictures must share the
// size and format of the first, which alone describes the input. It reports through byRows, which
// must not be null, which way the frames went.
std::vector<Picture> Filter(const std::vector<Picture>& pictures, const PixelFormat& outputFormat, Size output,
                            int threads, int instances, bool allStages, bool wholeFrames, bool* byRows) {
    const Picture& first = pictures.front();
    SessionSetup setup;
    setup.modulePath = ModulePath();
    setup.inputName = "test";
    setup.inputWidth = first.width();
    setup.inputHeight = first.height();
    setup.outputWidth = output.width;
    setup.outputHeight = output.height;
    setup.threads = threads;
    // The module reads its size from this setting, while the session and the plan carry it as
    // numbers. They have to agree, or the run fails as in ModuleOfAnotherSizeFailsTheRun.
    setup.settings.Set(keys::kSize, std::to_string(output.width) + "x" + std::to_string(output.height));
    if (allStages) {
        setup.settings.Set(keys::kNoise, "30");
        setup.settings.Set(keys::kSharpness, "40");
        setup.settings.Set(keys::kDeblur, "2");
        setup.settings.Set(keys::kJaggy, "1");
        setup.settings.Set(keys::kDetail, "60");
    }
    FilterSession session(setup);
    RunPlan plan;
    plan.inputWidth = first.width();
    plan.inputHeight = first.height();
    plan.inputFormat = first.format();
    plan.outputWidth = output.width;
    plan.outputHeight = output.height;
    plan.outputFormat = outputFormat;
    // The tests send four pictures, one more than may be in flight, so the run cannot hold them
    // all at once.
    plan.framesInFlight = 3;
    plan.filterInstances = instances;
    plan.wholeFrames = wholeFrames;
    *byRows = FramesByRows(plan, session);
    PictureList source(pictures);
    MemorySink sink;
    Quiet quiet;
    RunFrames(session, source, sink, plan, quiet, nullptr);
    // A member is not moved implicitly on return, so without std::move the pictures would have to
    // be copied.
    return std::move(sink.pictures);
}

// The whole run, by rows and through whole host frames, byte for byte.
TEST(RowConversions, FramesByRowsAreTheFramesOfWholeHostFrames) {
    struct Case {
        const char* input;
        const char* output;
        Size from, to;
        int threads, instances;
        bool allStages;
    };
    // Each case enlarges the picture. They vary threads, filter instances and stages, include an
    // input of only 3 rows, and cross between YUV and RGB and between 16 and 8 bits.
    const Case cases[] = {
        {"yuv420p", "yuv420p", {45, 33}, {97, 67}, 1, 1, false},
        {"yuv420p", "yuv420p", {45, 33}, {97, 67}, 4, 2, true},
        {"yuv420p", "yuv420p", {5, 3}, {33, 35}, 3, 1, false},
        {"yuv420p10_topleft", "yuv420p10_topleft", {64, 70}, {131, 147}, 3, 1, true},
        {"yuv422p", "yuv422p", {31, 40}, {80, 99}, 2, 1, false},
        {"yuv444p16_full", "yuv444p16_full", {40, 30}, {64, 64}, 4, 1, false},
        {"yuv420p", "rgb8", {44, 36}, {100, 81}, 3, 1, false},
        {"rgb16", "yuv420p_center_full", {30, 41}, {77, 97}, 3, 1, true},
        {"grey16", "grey8", {23, 17}, {40, 131}, 2, 1, false},
    };
    std::mt19937 random(23);
    std::map<std::string, PixelFormat> formats;
    for (const FormatCase& f : Formats()) formats[f.name] = f.format;
    for (const Case& c : cases) {
        const std::string label = std::string(c.input) + " " + std::to_string(c.from.width) + "x" +
                                  std::to_string(c.from.height) + " -> " + c.output + " " +
                                  std::to_string(c.to.width) + "x" + std::to_string(c.to.height) + ", " +
                                  std::to_string(c.threads) + " threads";
        std::vector<Picture> pictures;
        for (int i = 0; i < 4; ++i) pictures.push_back(RandomPicture(c.from.width, c.from.height, formats.at(c.input), random));
        // Each flag starts as the opposite of what is expected, so one that Filter failed to set
        // would fail the assertions below.
        bool byRows = false, wholeByRows = true;
        const std::vector<Picture> rows =
            Filter(pictures, formats.at(c.output), c.to, c.threads, c.instances, c.allStages, false, &byRows);
        const std::vector<Picture> whole =
            Filter(pictures, formats.at(c.output), c.to, c.threads, c.instances, c.allStages, true, &wholeByRows);
        // If both runs went the same way, the comparison of their pictures would prove nothing.
        ASSERT_TRUE(byRows) << label;
        ASSERT_FALSE(wholeByRows) << label;
        ASSERT_EQ(rows.size(), pictures.size()) << label;
        ASSERT_EQ(whole.size(), pictures.size()) << label;
        // A frame that differs does not end the loop, so the others are still compared and
        // reported.
        for (std::size_t i = 0; i < rows.size(); ++i) ExpectSamePlanes(whole[i], rows[i], label + ", frame " + std::to_string(i));
    }
}

}  // namespace

namespace {

// A module whose settings give another size than the run asked for: the
// frame is refused before a row is read, and the error names both sizes.
TEST(RowConversions, ModuleOfAnotherSizeFailsTheRun) {
    const PixelFormat format = Yuv(1, 1, 8, false, ChromaSiting::Left);
    std::mt19937 random(29);
    std::vector<Picture> pictures;
    pictures.push_back(RandomPicture(40, 30, format, random));
    SessionSetup setup;
    setup.modulePath = ModulePath();
    setup.inputName = "test";
    setup.inputWidth = 40;
    setup.inputHeight = 30;
    setup.outputWidth = 80;
    setup.outputHeight = 60;
    setup.threads = 2;
    // The mismatch under test: the session and the plan say 80x60, the module is told 64x48.
    setup.settings.Set(keys::kSize, "64x48");
    FilterSession session(setup);
    RunPlan plan;
    plan.inputWidth = 40;
    plan.inputHeight = 30;
    plan.inputFormat = format;
    plan.outputWidth = 80;
    plan.outputHeight = 60;
    plan.outputFormat = format;
    // Makes sure the run goes by rows, since the refusal on that way is what is tested.
    ASSERT_TRUE(FramesByRows(plan, session));
    PictureList source(pictures);
    MemorySink sink;
    Quiet quiet;
    try {
        RunFrames(session, source, sink, plan, quiet, nullptr);
        FAIL() << "the run went through";
    } catch (const std::exception& e) {
        // Frames are counted from 1 in the message, so the single picture is frame 1. The size the
        // module gives comes first, then the one asked for.
        EXPECT_NE(std::string(e.what()).find("frame 1 at 64x48 instead of 80x60"), std::string::npos) << e.what();
    }
    // The refused frame must not reach the sink, not even in part.
    EXPECT_TRUE(sink.pictures.empty());
}

}  // namespace
