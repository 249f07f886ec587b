/*
 * Gathers and solves least-squares problems for the detail filters, one for each bucket of local
 * structure. A photograph becomes a target luma and a reduced frame; the engine scales that frame
 * to give the base, and OutputBuckets says which bucket each output pixel belongs to.
 * CNormalEquations sums the products of neighbourhood differences and remaining error, and Solve
 * turns the sums into 16-bit taps, so adding and merging must be finished before it is called.
 * ScoreLuma then measures a scaled result against the target.
 */
#include "trainer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "enhance/detail/detail_stage.h"
#include "enhance/detail/detail_tables.h"
#include "frame/frame_procedure.h"

namespace detail_training {

using namespace amplexa::enhance;

// All 24 combinations of four flat kernels and six edge kernels. The numbers index the names in
// PairName; edge kernel 1, the B-spline, is left out.
std::vector<KernelPair> WindowPairs() {
    std::vector<KernelPair> pairs;
    for (int flat : {0, 1, 2, 3})
        for (int edge : {0, 2, 3, 4, 5, 6}) pairs.push_back({flat, edge});
    return pairs;
}

// Both members must lie in 0 .. 6, as they index the table directly. The pair {1, 3} gives
// "B-spline/Lanczos3".
std::string PairName(KernelPair pair) {
    static const char* const names[] = {"linear", "B-spline", "Lanczos2", "Lanczos3", "Lanczos4", "Lanczos5", "Lanczos6"};
    return std::string(names[pair.flat]) + "/" + names[pair.edge];
}

// Trying denominators upwards finds the fraction in lowest terms: 150 fails at q = 1 and gives 300
// / 100 at q = 2, so 3/2. A percentage such as 133 would need q = 100 and throws.
Factor FactorOfPercent(int percent) {
    for (int q = 1; q <= 20; ++q) {
        if (percent * q % 100 == 0) return {percent * q / 100, q};
    }
    throw std::runtime_error("factor " + std::to_string(percent) + " % is not a small fraction");
}

std::string VariantName(const Variant& v) {
    switch (v.compression) {
        case Compression::kNone: return "clean";
        case Compression::kJpeg: return "JPEG q" + std::to_string(v.quality);
        case Compression::kH264: return "H.264 crf " + std::to_string(v.quality);
    }
    return "?";
}

TrainingPair MakePair(const RgbImage& photo, Factor factor, const Variant& variant) {
    // Cutting the sides to multiples of p makes the reduced size exact. At a factor of 3/2 a width
    // of 100 becomes 99, and the low frame is 99 * 2 / 3 = 66 wide, with no fractional shift
    // between the two.
    const RgbImage high = CropToMultiple(photo, factor.p);
    const RgbImage low = ResizeBicubic(high, high.width * factor.q / factor.p, high.height * factor.q / factor.p);
    TrainingPair pair;
    pair.width = high.width;
    pair.height = high.height;
    pair.target = Luma601(high);
    // The target stays in double and is never rounded to host steps; Add and ScoreLuma both expect
    // it in host units.
    for (double& y : pair.target) y = HostOfLuma601(y);
    switch (variant.compression) {
        case Compression::kNone: pair.lowRgb = low; break;
        case Compression::kJpeg: pair.lowRgb = JpegRoundTrip(low, variant.quality); break;
        // Returns early because the round trip already yields a host frame. lowRgb stays empty for
        // this variant, while the other two pass through HostFrameOf.
        case Compression::kH264: pair.low = H264RoundTrip(low, variant.quality); return pair;
    }
    pair.low = HostFrameOf(pair.lowRgb);
    return pair;
}

// Runs the engine itself on the frame, so the base luma used in training is what the engine really
// produces with these settings. The procedure object is local, so nothing carries over between
// calls.
std::vector<std::int16_t> ScaledLuma(const HostFrame& low, int width, int height, const Settings& settings) {
    // The engine scales within the host's buffers, so they must hold the larger of input and
    // output on each axis. maxW is also the row pitch, which is why the input is copied row by
    // row.
    const int maxW = std::max(low.width, width) + 8, maxH = std::max(low.height, height) + 8;
    std::vector<PIXEL_YC> edit(static_cast<std::size_t>(maxW) * maxH), temp(edit.size());
    for (int y = 0; y < low.height; ++y) {
        std::memcpy(edit.data() + static_cast<std::size_t>(y) * maxW, low.pixels.data() + static_cast<std::size_t>(y) * low.width,
                    sizeof(PIXEL_YC) * low.width);
    }
    FILTER_PROC_INFO info = amplexa::FrameRecord(edit.data(), temp.data(), low.width, low.height, maxW, maxH);
    FilterSettings s;
    s.width = width;
    s.height = height;
    s.flatKernel = settings.pair.flat;
    s.edgeKernel = settings.pair.edge;
    s.deblurring = settings.deblurring;
    s.detail = settings.detail;
    s.smoothing = settings.jaggies;
    amplexa::CFrameProcedure procedure;
    procedure.detailFilters = settings.filters;
    if (!procedure.Process(nullptr, info, s)) throw std::runtime_error("the engine did not scale a frame");
    std::vector<std::int16_t> luma(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // Read through the record rather than from the local buffer, so that the frame is taken
        // from wherever the record points after Process.
        const PIXEL_YC* row = info.ycp_edit + static_cast<std::size_t>(y) * maxW;
        for (int x = 0; x < width; ++x) luma[static_cast<std::size_t>(y) * width + x] = row[x].y;
    }
    return luma;
}

std::vector<std::uint8_t> OutputBuckets(const HostFrame& low, int width, int height) {
    CDetailPlan plan;
    plan.Prepare(low.width, low.height, width, height);
    std::vector<std::uint8_t> memory(CStructureHash::BytesFor(low.width) + 64);
    CStructureHash hash;
    // The hash memory is aligned to 64 bytes, and the 64 spare bytes leave room for the shift. An
    // address 16 past a boundary moves by 48, and one already on a boundary by 0.
    hash.Start(low.pixels.data(), low.width, low.width, low.height,
               memory.data() + (64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64) % 64);
    std::vector<std::uint8_t> source(static_cast<std::size_t>(low.width) * low.height);
    // Buckets are computed on the low-resolution frame, row by row from the top. Each output pixel
    // then takes the bucket of its nearest source pixel through the plan's tables.
    for (int y = 0; y < low.height; ++y) hash.Row(y, source.data() + static_cast<std::size_t>(y) * low.width);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = source.data() + static_cast<std::size_t>(plan.rows.nearest[y]) * low.width;
        for (int x = 0; x < width; ++x) out[static_cast<std::size_t>(y) * width + x] = row[plan.columns.nearest[x]];
    }
    return out;
}

// Sums start at zero. The matrix is symmetric, so only its upper triangle is kept for each bucket,
// row after row: kTaps entries, then kTaps - 1, and so on.
CNormalEquations::CNormalEquations()
    : dtd_(static_cast<std::size_t>(kDetailBuckets) * kPacked), dtr_(static_cast<std::size_t>(kDetailBuckets) * kTaps),
      count_(kDetailBuckets) {}

// Each sampled pixel adds one equation to its bucket: the taps applied to the neighbours'
// differences from the centre should give target minus base. The sums are integers, so the order
// of adding does not change them.
void CNormalEquations::Add(const std::vector<std::int16_t>& base, const std::vector<double>& target,
                           const std::vector<std::uint8_t>& buckets, int width, int height, int stride, int phase,
                           int weight) {
    std::int32_t d[kTaps];
    for (int y = 0; y < height; ++y) {
        int rows[kDetailSide];
        for (int r = 0; r < kDetailSide; ++r) rows[r] = FoldIndex(y - kDetailRadius + r, height);
        for (int x = 0; x < width; ++x) {
            // Takes one pixel in every stride, shifted from row to row so that samples do not line
            // up in columns. With stride 16 and phase 0, row 0 takes x = 0, 16, ... and row 1
            // takes x = 9, 25, ... Different phases pick disjoint pixels.
            if ((x + 7 * y) % stride != phase) continue;
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            const std::int32_t centre = base[at];
            for (int r = 0; r < kDetailSide; ++r) {
                const std::int16_t* row = base.data() + static_cast<std::size_t>(rows[r]) * width;
                for (int k = 0; k < kDetailSide; ++k) d[r * kDetailSide + k] = row[FoldIndex(x - kDetailRadius + k, width)] - centre;
            }
            // Kept in 1/16 host units, so that the fractional part of the target survives in
            // integer sums. A target of 100.25 over a base of 98 gives 1604 - 1568 = 36.
            const std::int64_t residual = std::llround(16.0 * target[at]) - 16 * static_cast<std::int64_t>(centre);
            const std::size_t b = buckets[at];
            std::int64_t* dtd = dtd_.data() + b * kPacked;
            std::int64_t* dtr = dtr_.data() + b * kTaps;
            for (int i = 0; i < kTaps; ++i) {
                // The weight goes into one factor only, so each product carries it once. Widening
                // comes before multiplying to keep the products in 64 bits.
                const std::int64_t di = static_cast<std::int64_t>(weight) * d[i];
                dtr[i] += di * residual;
                if (di == 0) {
                    // A zero difference adds nothing to this row, but the pointer must still pass
                    // it or the following rows would land in the wrong place.
                    dtd += kTaps - i;
                    continue;
                }
                for (int j = i; j < kTaps; ++j) dtd[j - i] += di * d[j];
                dtd += kTaps - i;
            }
            ++count_[b];
        }
    }
}

// Adds equations that ask the corrected picture to stay the same when the scene moves by one
// pixel: x in the later frame shows what x + 1 shows in the earlier one. Returns how many sampled
// positions had equal buckets and how many had different ones. count_ is left alone, so these rows
// do not help a bucket reach leastSamples in Solve.
std::pair<std::int64_t, std::int64_t> CNormalEquations::AddPan(
    const std::vector<std::int16_t>& earlier, const std::vector<std::uint8_t>& earlierBuckets, int earlierWidth,
    const std::vector<std::int16_t>& later, const std::vector<std::uint8_t>& laterBuckets, int laterWidth, int height,
    int stride, int phase, int weight, const std::int16_t* previous) {
    // Away from the frames' sides, where the two frames mirror different pixels.
    constexpr int kMargin = 8;
    std::int32_t u[kTaps], dLater[kTaps], dEarlier[kTaps];
    std::int64_t counted = 0, differing = 0;
    // One equation, h . row = target / 16, into a bucket's sums.
    auto addRow = [&](std::size_t b, const std::int32_t* row, std::int64_t target) {
        std::int64_t* dtd = dtd_.data() + b * kPacked;
        std::int64_t* dtr = dtr_.data() + b * kTaps;
        for (int i = 0; i < kTaps; ++i) {
            const std::int64_t ri = static_cast<std::int64_t>(weight) * row[i];
            dtr[i] += ri * target;
            if (ri != 0)
                for (int j = i; j < kTaps; ++j) dtd[j - i] += ri * row[j];
            dtd += kTaps - i;
        }
    };
    // A bucket's correction under the previous taps, in 1/16 host units.
    auto previousCorrection = [&](std::size_t b, const std::int32_t* d) {
        std::int64_t sum = 0;
        for (int i = 0; i < kTaps; ++i) sum += static_cast<std::int64_t>(previous[b * kTaps + i]) * d[i];
        // Taps use 16384 for 1, so dividing by 1024 leaves 1/16 host units, and 512 rounds to
        // nearest. A tap of 8192 on a difference of 10 gives 81920 >> 10 = 80, which is 5 host
        // units.
        return (sum + 512) >> 10;
    };
    // Leaves room for the x + 1 read in the earlier frame. With both widths 100 the last x is 90.
    // Neighbours are read without folding, so kDetailRadius must not exceed kMargin.
    const int end = std::min(laterWidth, earlierWidth - 1) - kMargin;
    for (int y = kMargin; y < height - kMargin; ++y) {
        for (int x = kMargin; x < end; ++x) {
            if ((x + 7 * y) % stride != phase) continue;
            const std::size_t atLater = static_cast<std::size_t>(y) * laterWidth + x;
            const std::size_t atEarlier = static_cast<std::size_t>(y) * earlierWidth + x + 1;
            const std::size_t b = laterBuckets[atLater], bEarlier = earlierBuckets[atEarlier];
            // Different buckets mean two unknown sets of taps in one equation. Without earlier
            // taps to stand in for one of them, the position is only counted.
            if (b != bEarlier && !previous) {
                ++differing;
                continue;
            }
            const std::int32_t centreLater = later[atLater], centreEarlier = earlier[atEarlier];
            for (int r = 0; r < kDetailSide; ++r) {
                const std::int16_t* rowLater = later.data() + static_cast<std::size_t>(y - kDetailRadius + r) * laterWidth;
                const std::int16_t* rowEarlier = earlier.data() + static_cast<std::size_t>(y - kDetailRadius + r) * earlierWidth;
                for (int k = 0; k < kDetailSide; ++k) {
                    dLater[r * kDetailSide + k] = rowLater[x - kDetailRadius + k] - centreLater;
                    dEarlier[r * kDetailSide + k] = rowEarlier[x + 1 - kDetailRadius + k] - centreEarlier;
                }
            }
            // The base's own change of the error, in 1/16 host units.
            const std::int64_t change = 16 * static_cast<std::int64_t>(centreLater - centreEarlier);
            if (b == bEarlier) {
                // With one set of taps h, later + h . dLater = earlier + h . dEarlier reduces to h
                // . (dLater - dEarlier) = -(later - earlier), hence the negated change.
                for (int i = 0; i < kTaps; ++i) u[i] = dLater[i] - dEarlier[i];
                addRow(b, u, -change);
                ++counted;
            } else {
                // Each side is fitted while the other is held at its previous taps. The later
                // bucket aims at the earlier corrected pixel and the earlier bucket at the later
                // one, so change enters with opposite signs.
                addRow(b, dLater, previousCorrection(bEarlier, dEarlier) - change);
                addRow(bEarlier, dEarlier, previousCorrection(b, dLater) + change);
                ++differing;
            }
        }
    }
    return {counted, differing};
}

// Plain integer addition, so parts gathered separately give the same totals as one object that saw
// all the samples, in whatever order they are merged.
void CNormalEquations::Merge(const CNormalEquations& other) {
    for (std::size_t i = 0; i < dtd_.size(); ++i) dtd_[i] += other.dtd_[i];
    for (std::size_t i = 0; i < dtr_.size(); ++i) dtr_[i] += other.dtr_[i];
    for (std::size_t i = 0; i < count_.size(); ++i) count_[i] += other.count_[i];
}

// Solves (D'D + ridge) h = D'r for each bucket. A bucket with fewer than leastSamples samples, or
// one whose factorisation fails, keeps zero taps and so adds no correction.
std::vector<std::int16_t> CNormalEquations::Solve(double lambda, std::int64_t leastSamples) const {
    std::vector<std::int16_t> taps(static_cast<std::size_t>(kDetailBuckets) * kTaps, 0);
    std::vector<double> m(static_cast<std::size_t>(kTaps) * kTaps), h(kTaps);
    for (int b = 0; b < kDetailBuckets; ++b) {
        if (count_[static_cast<std::size_t>(b)] < leastSamples) continue;
        const std::int64_t* dtd = dtd_.data() + static_cast<std::size_t>(b) * kPacked;
        double trace = 0;
        for (int i = 0; i < kTaps; ++i) {
            for (int j = i; j < kTaps; ++j) {
                // Walks the packed triangle in the order in which Add wrote it and mirrors each
                // entry, so both halves of m are filled.
                const double v = static_cast<double>(*dtd++);
                m[static_cast<std::size_t>(i) * kTaps + j] = m[static_cast<std::size_t>(j) * kTaps + i] = v;
            }
            trace += m[static_cast<std::size_t>(i) * kTaps + i];
        }
        // The ridge scales with the mean of the diagonal, so lambda means the same for busy and
        // quiet buckets. The added 1.0 keeps the matrix solvable where a tap's differences were
        // all zero, as they are for the centre pixel in AddPan; such a tap comes out as 0.
        const double ridge = lambda * trace / kTaps + 1.0;
        for (int i = 0; i < kTaps; ++i) m[static_cast<std::size_t>(i) * kTaps + i] += ridge;
        // Cholesky, in place in the lower triangle.
        bool ok = true;
        for (int j = 0; j < kTaps && ok; ++j) {
            double s = m[static_cast<std::size_t>(j) * kTaps + j];
            for (int k = 0; k < j; ++k) s -= m[static_cast<std::size_t>(j) * kTaps + k] * m[static_cast<std::size_t>(j) * kTaps + k];
            // Written as a negated test so that NaN fails as well as zero and negative pivots,
            // before the square root is taken.
            if (!(s > 0)) {
                ok = false;
                break;
            }
            const double l = std::sqrt(s);
            m[static_cast<std::size_t>(j) * kTaps + j] = l;
            for (int i = j + 1; i < kTaps; ++i) {
                double t = m[static_cast<std::size_t>(i) * kTaps + j];
                for (int k = 0; k < j; ++k) t -= m[static_cast<std::size_t>(i) * kTaps + k] * m[static_cast<std::size_t>(j) * kTaps + k];
                m[static_cast<std::size_t>(i) * kTaps + j] = t / l;
            }
        }
        if (!ok) continue;
        const std::int64_t* dtr = dtr_.data() + static_cast<std::size_t>(b) * kTaps;
        // Forward substitution with the lower triangle L. The loop after it solves with the
        // transpose, reading m[k][i] from the same triangle, and overwrites h in place from the
        // last tap to the first.
        for (int i = 0; i < kTaps; ++i) {
            double t = static_cast<double>(dtr[i]);
            for (int k = 0; k < i; ++k) t -= m[static_cast<std::size_t>(i) * kTaps + k] * h[k];
            h[i] = t / m[static_cast<std::size_t>(i) * kTaps + i];
        }
        for (int i = kTaps - 1; i >= 0; --i) {
            double t = h[i];
            for (int k = i + 1; k < kTaps; ++k) t -= m[static_cast<std::size_t>(k) * kTaps + i] * h[k];
            h[i] = t / m[static_cast<std::size_t>(i) * kTaps + i];
        }
        // Residuals are in 1/16 host units: the tap is h / 16 at 16384 = 1.
        for (int i = 0; i < kTaps; ++i) {
            // 16384 / 16 = 1024, so h = 8 stands for a tap of 0.5 and is stored as 8192. The clamp
            // limits a tap to just under 2 in size and keeps the range symmetric.
            taps[static_cast<std::size_t>(b) * kTaps + i] =
                static_cast<std::int16_t>(std::clamp(std::llround(h[i] * 1024.0), -32767LL, 32767LL));
        }
    }
    return taps;
}

namespace {

// Gaussian of 11 taps, sigma 1.5, as in the reference SSIM.
std::vector<double> SsimWindow() {
    std::vector<double> w(11);
    double s = 0;
    for (int i = 0; i < 11; ++i) s += w[i] = std::exp(-((i - 5) * (i - 5)) / (2 * 1.5 * 1.5));
    // Dividing by the sum makes each filtered value a true weighted mean, which the variances in
    // ScoreLuma rely on.
    for (double& v : w) v /= s;
    return w;
}

// Valid-area filtering of a w x h plane by the window in both axes.
std::vector<double> FilterValid(const std::vector<double>& plane, int w, int h) {
    static const std::vector<double> window = SsimWindow();
    // Only positions where all 11 taps fit are kept, so each side loses 10: 100 x 50 becomes 90 x
    // 40. Both sides must exceed 10. The first pass keeps all h rows, because the vertical pass
    // still needs them.
    const int vw = w - 10, vh = h - 10;
    std::vector<double> rows(static_cast<std::size_t>(h) * vw), out(static_cast<std::size_t>(vh) * vw);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < vw; ++x) {
            double s = 0;
            for (int k = 0; k < 11; ++k) s += window[k] * plane[static_cast<std::size_t>(y) * w + x + k];
            rows[static_cast<std::size_t>(y) * vw + x] = s;
        }
    for (int y = 0; y < vh; ++y)
        for (int x = 0; x < vw; ++x) {
            double s = 0;
            for (int k = 0; k < 11; ++k) s += window[k] * rows[static_cast<std::size_t>(y + k) * vw + x];
            out[static_cast<std::size_t>(y) * vw + x] = s;
        }
    return out;
}

}  // namespace

// PSNR and mean SSIM in 8-bit luma units, with `shave` pixels left out on each side. What remains
// must be at least 11 x 11 for the SSIM window.
Score ScoreLuma(const std::vector<std::int16_t>& outputHost, const std::vector<double>& targetHost, int width, int height,
                int shave) {
    const int w = width - 2 * shave, h = height - 2 * shave;
    std::vector<double> a(static_cast<std::size_t>(w) * h), b(a.size());
    double sse = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y + shave) * width + x + shave;
            // The output is rounded and clamped as an 8-bit picture would be, while the target
            // keeps its fractions.
            const double out = std::clamp(std::round(Luma601OfHost(outputHost[at])), 0.0, 255.0);
            const double target = Luma601OfHost(targetHost[at]);
            a[static_cast<std::size_t>(y) * w + x] = out;
            b[static_cast<std::size_t>(y) * w + x] = target;
            sse += (out - target) * (out - target);
        }
    }
    Score score;
    // The peak is 255 although studio luma ends at 235. A mean squared error of 6.5025 gives 65025
    // / 6.5025 = 10000, which is 40 dB.
    score.psnr = 10 * std::log10(255.0 * 255.0 / (sse / (static_cast<double>(w) * h)));
    std::vector<double> aa(a.size()), bb(a.size()), ab(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        aa[i] = a[i] * a[i];
        bb[i] = b[i] * b[i];
        ab[i] = a[i] * b[i];
    }
    const auto ma = FilterValid(a, w, h), mb = FilterValid(b, w, h);
    const auto saa = FilterValid(aa, w, h), sbb = FilterValid(bb, w, h), sab = FilterValid(ab, w, h);
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    for (std::size_t i = 0; i < ma.size(); ++i) {
        // Variance as the mean of squares minus the square of the mean, and the covariance
        // likewise, all under the same window. c1 and c2 keep the quotient below defined where the
        // picture is flat or black.
        const double va = saa[i] - ma[i] * ma[i], vb = sbb[i] - mb[i] * mb[i], cov = sab[i] - ma[i] * mb[i];
        sum += ((2 * ma[i] * mb[i] + c1) * (2 * cov + c2)) / ((ma[i] * ma[i] + mb[i] * mb[i] + c1) * (va + vb + c2));
    }
    score.ssim = sum / static_cast<double>(ma.size());
    return score;
}

// BuildDetailFilters receives bare pointers, so the result is sized to kDetailBuckets beforehand,
// and taps should have the full bucket-by-tap layout that Solve returns.
std::vector<DetailFilter> FiltersOf(const std::vector<std::int16_t>& taps) {
    std::vector<DetailFilter> filters(kDetailBuckets);
    BuildDetailFilters(taps.data(), filters.data());
    return filters;
}

}  // namespace detail_training
