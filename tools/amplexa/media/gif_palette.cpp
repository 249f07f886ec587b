/*
 * Turns 8-bit pictures into indexed frames of at most 256 entries, one of them clear if needed.
 * Quantise counts the distinct opaque colours and keeps them if they fit; otherwise it bins them
 * and has MedianCut split boxes of bins and refine the centres. The chosen palette is copied into
 * entries_, and opaque pixels are mapped through Nearest, which searches only the short list from
 * CandidatesFor. Both the answers and the lists are cached in the object and belong to one
 * palette, so Quantise must drop them before it maps pixels to a new one.
 */
#include "media/gif_palette.h"

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cstring>
#include <unordered_set>

namespace amplexa_cli {

namespace {

// Channel weights of the colour distance: the eye tells green steps apart best
// and blue ones least.
constexpr int kWeight[3] = {2, 4, 3};

// A histogram bin: the colours of a 5-bit cube, by count and sums.
struct Bin {
    double count = 0;
    double sum[3] = {};
    double mean(int c) const { return sum[c] / count; }
};

// A box of the median cut: a run of bins in order, with its totals.
struct Box {
    std::size_t first = 0, last = 0;  // [first, last)
    double count = 0, sum[3] = {}, squares = 0;
    // Squared distance of the bins' means from the box's mean, weighted by channel and count,
    // computed from the totals alone. Two bins of one pixel at 0 and 10 give squares of 100 and 10
    // * 10 / 2 = 50 to take off, so the error is 50 times the weight.
    double error() const {
        double e = squares;
        for (int c = 0; c < 3; ++c) e -= kWeight[c] * sum[c] * sum[c] / count;
        return e;
    }
};

// Bins enter as if all their pixels sat at the bin's mean, so spread inside a bin is not counted
// and a box of one bin has no error worth splitting.
Box Totals(const std::vector<Bin>& bins, std::size_t first, std::size_t last) {
    Box box;
    box.first = first;
    box.last = last;
    for (std::size_t i = first; i < last; ++i) {
        const Bin& b = bins[i];
        box.count += b.count;
        for (int c = 0; c < 3; ++c) {
            box.sum[c] += b.sum[c];
            box.squares += kWeight[c] * b.sum[c] * b.sum[c] / b.count;
        }
    }
    return box;
}

// Splits box in two along the channel of most weighted spread, where the
// two halves' squared error is least; false when it holds a single bin.
bool Split(std::vector<Bin>& bins, const Box& box, Box* low, Box* high) {
    if (box.last - box.first < 2) return false;
    int axis = 0;
    double spread = -1;
    for (int c = 0; c < 3; ++c) {
        double lo = 1e9, hi = -1e9;
        for (std::size_t i = box.first; i < box.last; ++i) {
            lo = std::min(lo, bins[i].mean(c));
            hi = std::max(hi, bins[i].mean(c));
        }
        if (kWeight[c] * (hi - lo) * (hi - lo) > spread) {
            spread = kWeight[c] * (hi - lo) * (hi - lo);
            axis = c;
        }
    }
    const auto first = bins.begin() + static_cast<std::ptrdiff_t>(box.first);
    const auto last = bins.begin() + static_cast<std::ptrdiff_t>(box.last);
    // Only this box's own range is reordered, so the index ranges of the other boxes stay valid.
    std::sort(first, last, [axis](const Bin& a, const Bin& b) { return a.mean(axis) < b.mean(axis); });
    // The split that keeps most of |sum|^2 / count on both sides leaves the least error.
    double count = 0, sum[3] = {};
    double best = -1;
    std::size_t at = box.first + 1;
    // Stops one bin short so that the upper half is never empty and box.count - count stays above
    // zero. With single-pixel bins at 0, 10 and 100 in one channel, cutting after the first keeps
    // 110 * 110 / 2 = 6050 and after the second 10 * 10 / 2 + 100 * 100 = 10050, so 0 and 10 stay
    // together.
    for (std::size_t i = box.first; i + 1 < box.last; ++i) {
        count += bins[i].count;
        double kept = 0;
        for (int c = 0; c < 3; ++c) {
            sum[c] += bins[i].sum[c];
            const double rest = box.sum[c] - sum[c];
            kept += kWeight[c] * (sum[c] * sum[c] / count + rest * rest / (box.count - count));
        }
        if (kept > best) {
            best = kept;
            at = i + 1;
        }
    }
    *low = Totals(bins, box.first, at);
    *high = Totals(bins, at, box.last);
    return true;
}

std::uint32_t Rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

void Channels(std::uint32_t argb, int out[3]) {
    out[0] = static_cast<int>(argb >> 16 & 0xFF);
    out[1] = static_cast<int>(argb >> 8 & 0xFF);
    out[2] = static_cast<int>(argb & 0xFF);
}

// A palette of at most limit colours for the histogram's bins.
std::vector<std::array<int, 3>> MedianCut(std::vector<Bin> bins, int limit) {
    // Needs at least one bin with a pixel in it, or the centres would be divided by zero.
    std::vector<Box> boxes{Totals(bins, 0, bins.size())};
    while (static_cast<int>(boxes.size()) < limit) {
        std::size_t worst = boxes.size();
        double most = 0;
        // The box with the most error is cut next. When no box of two or more bins has error left,
        // worst keeps its past-the-end value and the loop ends below limit.
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].last - boxes[i].first > 1 && boxes[i].error() > most) {
                most = boxes[i].error();
                worst = i;
            }
        Box low, high;
        if (worst == boxes.size() || !Split(bins, boxes[worst], &low, &high)) break;
        boxes[worst] = low;
        boxes.push_back(high);
    }
    std::vector<std::array<double, 3>> centres;
    for (const Box& box : boxes)
        centres.push_back({box.sum[0] / box.count, box.sum[1] / box.count, box.sum[2] / box.count});
    // k-means rounds over the bins: each centre moves to the mean of the bins nearest it.
    constexpr int kRounds = 3;
    std::vector<float> at[3];
    for (int round = 0; round < kRounds; ++round) {
        for (int c = 0; c < 3; ++c) {
            at[c].resize(centres.size());
            for (std::size_t k = 0; k < centres.size(); ++k) at[c][k] = static_cast<float>(centres[k][c]);
        }
        // Channel sums and pixel count per centre. A centre that no bin chose has a count of zero
        // and stays where it is.
        std::vector<std::array<double, 4>> moved(centres.size(), {0, 0, 0, 0});
        for (const Bin& b : bins) {
            const float r = static_cast<float>(b.mean(0)), g = static_cast<float>(b.mean(1)),
                        bl = static_cast<float>(b.mean(2));
            std::size_t best = 0;
            float nearest = 1e30f;
            for (std::size_t k = 0; k < centres.size(); ++k) {
                const float dr = r - at[0][k], dg = g - at[1][k], db = bl - at[2][k];
                const float d = kWeight[0] * dr * dr + kWeight[1] * dg * dg + kWeight[2] * db * db;
                if (d < nearest) {
                    nearest = d;
                    best = k;
                }
            }
            for (int c = 0; c < 3; ++c) moved[best][c] += b.sum[c];
            moved[best][3] += b.count;
        }
        for (std::size_t k = 0; k < centres.size(); ++k)
            if (moved[k][3] > 0)
                for (int c = 0; c < 3; ++c) centres[k][c] = moved[k][c] / moved[k][3];
    }
    std::vector<std::array<int, 3>> palette;
    for (const auto& centre : centres) {
        std::array<int, 3> colour;
        for (int c = 0; c < 3; ++c) colour[c] = std::clamp(static_cast<int>(centre[c] + 0.5), 0, 255);
        // Rounding can bring two centres to the same colour, so the palette may hold fewer than
        // limit entries even after a full cut.
        if (std::find(palette.begin(), palette.end(), colour) == palette.end()) palette.push_back(colour);
    }
    return palette;
}

}  // namespace

// The tables are sized once for all frames: one byte and one known bit for each of the 2^24
// colours (16 MiB and 2 MiB), and one list for each of the 16 * 16 * 16 cubes.
GifQuantiser::GifQuantiser(bool reserveClear)
    : reserveClear_(reserveClear), nearest_(1u << 24), known_((1u << 24) / 64), candidates_(1 << 12) {}

std::uint8_t GifQuantiser::Nearest(std::uint32_t rgb, const IndexedFrame& frame) {
    const std::uint32_t word = rgb / 64;
    const std::uint64_t bit = std::uint64_t{1} << (rgb % 64);
    if (known_[word] & bit) return nearest_[rgb];
    int colour[3];
    Channels(rgb, colour);
    const std::vector<std::uint8_t>& candidates = CandidatesFor(colour, frame.colours);
    // Ties keep the lower index, as candidates are listed in rising order and only a strictly
    // smaller distance replaces the best.
    int best = 0, nearest = 1 << 30;
    for (const int i : candidates) {
        const int dr = colour[0] - entries_[0][i], dg = colour[1] - entries_[1][i], db = colour[2] - entries_[2][i];
        const int d = kWeight[0] * dr * dr + kWeight[1] * dg * dg + kWeight[2] * db * db;
        if (d < nearest) {
            nearest = d;
            best = i;
        }
    }
    // A word is noted once, before its first bit is set, so the reset for the next frame visits
    // only the words used instead of the whole table.
    if (!known_[word]) touched_.push_back(word);
    known_[word] |= bit;
    nearest_[rgb] = static_cast<std::uint8_t>(best);
    return nearest_[rgb];
}

// The entries that can be nearest to some colour of the 16-level cube around
// colour: those no farther from the cube than the farthest corner of the
// entry that is nearest at its worst.
const std::vector<std::uint8_t>& GifQuantiser::CandidatesFor(const int colour[3], int colours) {
    std::vector<std::uint8_t>& list =
        candidates_[static_cast<std::size_t>((colour[0] >> 4) << 8 | (colour[1] >> 4) << 4 | colour[2] >> 4)];
    // A finished list is never empty, because the entry that sets bound passes its own test; empty
    // therefore means not built yet for this palette.
    if (!list.empty()) return list;
    int low[3], high[3];
    for (int c = 0; c < 3; ++c) {
        low[c] = colour[c] & ~15;
        high[c] = low[c] + 15;
    }
    int nearest[256], bound = 1 << 30;
    for (int i = 0; i < colours; ++i) {
        int least = 0, most = 0;
        for (int c = 0; c < 3; ++c) {
            const int e = entries_[c][i];
            const int outside = e < low[c] ? low[c] - e : e > high[c] ? e - high[c] : 0;
            const int far = std::max(std::abs(e - low[c]), std::abs(e - high[c]));
            least += kWeight[c] * outside * outside;
            most += kWeight[c] * far * far;
        }
        nearest[i] = least;
        bound = std::min(bound, most);
    }
    // On one channel, take the cube 16 to 31 and entries 20, 40 and 50. Entry 20 is at worst 11
    // away, so bound is 121 times the weight; 40 is 9 outside (81) and stays, as it wins at 31,
    // while 50 is 19 outside (361) and can be dropped.
    for (int i = 0; i < colours; ++i)
        if (nearest[i] <= bound) list.push_back(static_cast<std::uint8_t>(i));
    return list;
}

void GifQuantiser::Quantise(const Picture& picture, IndexedFrame* frame) {
    const int width = picture.width(), height = picture.height();
    const bool grey = picture.format().family == ColorFamily::Grey;
    const bool alpha = picture.hasAlpha();
    auto colourAt = [&](int x, int y) {
        const int r = picture.row(0, y)[x];
        const int g = grey ? r : picture.row(1, y)[x];
        const int b = grey ? r : picture.row(2, y)[x];
        return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
    };
    auto clear = [&](int x, int y) { return alpha && picture.row(3, y)[x] < 128; };

    bool anyClear = false;
    for (int y = 0; y < height && alpha && !anyClear; ++y)
        for (int x = 0; x < width && !anyClear; ++x) anyClear = clear(x, y);
    const bool withClear = reserveClear_ || anyClear;
    const int limit = withClear ? 255 : 256;

    // Its own colours when there are few enough, else the median cut's.
    std::unordered_set<std::uint32_t> distinct;
    // Counting stops at the end of the first row that passes the limit, so distinct is complete
    // only if its size is within it.
    for (int y = 0; y < height && static_cast<int>(distinct.size()) <= limit; ++y)
        for (int x = 0; x < width; ++x)
            if (!clear(x, y)) distinct.insert(colourAt(x, y));
    std::vector<std::uint32_t> entries;
    if (static_cast<int>(distinct.size()) <= limit) {
        entries.assign(distinct.begin(), distinct.end());
        // The set's order is unspecified; sorting gives the same palette for the same colours.
        std::sort(entries.begin(), entries.end());
    } else {
        std::vector<Bin> bins(1 << 15);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (clear(x, y)) continue;
                int colour[3];
                Channels(colourAt(x, y), colour);
                // Five high bits per channel: (255, 128, 8) gives 31 << 10 | 16 << 5 | 1 = 32257.
                const int cube = (colour[0] >> 3) << 10 | (colour[1] >> 3) << 5 | colour[2] >> 3;
                Bin& bin = bins[static_cast<std::size_t>(cube)];
                bin.count += 1;
                for (int c = 0; c < 3; ++c) bin.sum[c] += colour[c];
            }
        // The cut divides by each bin's count, so bins without pixels have to go.
        bins.erase(std::remove_if(bins.begin(), bins.end(), [](const Bin& b) { return b.count == 0; }), bins.end());
        std::vector<std::array<int, 3>> palette = MedianCut(std::move(bins), limit);
        // A smooth frame (a gradient) has its colours in fewer cubes than the
        // palette holds, and the cut runs out of bins before the palette is
        // full: then the frame's own colours are the bins.
        if (static_cast<int>(palette.size()) < limit) {
            // distinct cannot serve here, as it may have stopped early and holds no counts;
            // sorting the full list puts equal colours in runs that give both.
            std::vector<std::uint32_t> colours;
            colours.reserve(static_cast<std::size_t>(width) * height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (!clear(x, y)) colours.push_back(colourAt(x, y));
            std::sort(colours.begin(), colours.end());
            std::vector<Bin> exact;
            for (std::size_t i = 0; i < colours.size();) {
                std::size_t end = i;
                while (end < colours.size() && colours[end] == colours[i]) ++end;
                Bin bin;
                bin.count = static_cast<double>(end - i);
                int colour[3];
                Channels(colours[i], colour);
                for (int c = 0; c < 3; ++c) bin.sum[c] = bin.count * colour[c];
                exact.push_back(bin);
                i = end;
            }
            palette = MedianCut(std::move(exact), limit);
        }
        for (const auto& c : palette) entries.push_back(Rgb(c[0], c[1], c[2]));
    }

    frame->width = width;
    frame->height = height;
    frame->indices.resize(static_cast<std::size_t>(width) * height);
    std::fill(std::begin(frame->palette), std::end(frame->palette), 0xFF000000u);
    frame->colours = 0;
    for (std::uint32_t rgb : entries) frame->palette[frame->colours++] = 0xFF000000u | rgb;
    frame->transparent = -1;
    if (withClear) {
        // Opaque colours take the first indices and the clear entry follows; limit left room for
        // it, so there are 256 at most.
        frame->transparent = frame->colours;
        frame->palette[frame->colours++] = 0;
    }
    if (frame->colours == 0) frame->colours = 1;  // an empty picture: one black entry

    // The entries as channels; the clear one out of reach of every colour.
    for (int i = 0; i < frame->colours; ++i) {
        int entry[3];
        Channels(frame->palette[i], entry);
        // At 4096 on each channel the clear entry is farther from any pixel than every opaque one,
        // so Nearest cannot choose it; the weighted squares still fit an int.
        for (int c = 0; c < 3; ++c) entries_[c][i] = i == frame->transparent ? 1 << 12 : entry[c];
    }
    // Cached answers and lists refer to the previous palette and must go before the first call of
    // Nearest.
    for (std::uint32_t word : touched_) known_[word] = 0;
    for (auto& list : candidates_) list.clear();
    touched_.clear();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = frame->indices.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x)
            out[x] = clear(x, y) ? static_cast<std::uint8_t>(frame->transparent) : Nearest(colourAt(x, y), *frame);
    }
}

}  // namespace amplexa_cli
