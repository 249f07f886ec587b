// Training and judging the detail stage's tables through the engine itself:
// the base is the frame procedure's own output (deblurring off), the buckets
// the stage's own hash, and the normal equations are summed in integers, so
// the same photographs give the same tables on any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "enhance/detail/detail_kernels.h"
#include "enhance/detail/structure_hash.h"
#include "photos.h"

namespace detail_training {

struct KernelPair {
    int flat, edge;
};
// Every pair the filter window offers: flat linear, B-spline, Lanczos2, 3;
// edge linear, Lanczos2 .. 6.
std::vector<KernelPair> WindowPairs();
std::string PairName(KernelPair pair);

// A factor as a fraction p / q (p and q small), e.g. 2.5 = 5 / 2.
struct Factor {
    int p, q;
    int Percent() const { return 100 * p / q; }
    double Value() const { return static_cast<double>(p) / q; }
};
Factor FactorOfPercent(int percent);

// High-resolution luma in host units and the low-resolution frame made from it.
struct TrainingPair {
    int width = 0, height = 0;   // high resolution
    std::vector<double> target;  // host luma, width x height
    HostFrame low;
    RgbImage lowRgb;  // the low-resolution picture (not for H.264)
};

enum class Compression { kNone, kJpeg, kH264 };
struct Variant {
    Compression compression = Compression::kNone;
    int quality = 0;  // JPEG quality or H.264 constant rate factor
};
std::string VariantName(const Variant& v);

// The photo cropped to a multiple of the factor's p, reduced by the factor
// (MATLAB's bicubic) and, for a compressed variant, compressed.
TrainingPair MakePair(const RgbImage& high, Factor factor, const Variant& variant);

struct Settings {
    KernelPair pair{3, 3};
    int deblurring = 0;
    int detail = 0;                                          // per cent
    const amplexa::enhance::DetailFilter* filters = nullptr; // for detail > 0; null: the built-in tables
    int jaggies = 0;
};
// The frame through the engine to width x height; its luma in host units.
std::vector<std::int16_t> ScaledLuma(const HostFrame& low, int width, int height, const Settings& settings);

// The bucket of every output pixel (the stage's own plan and hash).
std::vector<std::uint8_t> OutputBuckets(const HostFrame& low, int width, int height);

// Sums of the normal equations of every bucket: packed upper triangles of
// D^T D, D^T r and the counts, with differences in host units and residuals
// in 1/16 host units.
class CNormalEquations {
public:
    static constexpr int kTaps = amplexa::enhance::kDetailTaps;
    static constexpr int kPacked = kTaps * (kTaps + 1) / 2;
    CNormalEquations();
    // Every pixel whose (x + 7 y) % stride is `phase` (phase = stride: none).
    // Each sample counts `weight` times.
    void Add(const std::vector<std::int16_t>& base, const std::vector<double>& target, const std::vector<std::uint8_t>& buckets,
             int width, int height, int stride, int phase, int weight = 1);
    // The change of the error between two frames of a pan, as the stage moves
    // it: pixel x of frame `later` shows what pixel x + 1 of `earlier` shows.
    // Where both pixels take the same bucket, that bucket's filter is pulled,
    // with `weight` against one sample of Add, toward output whose error does
    // not change from frame to frame (undoing the base's own change too).
    // Where they differ and `previous` taps (kDetailBuckets x 121) are given,
    // each bucket's filter is pulled toward the other pixel's output under
    // the previous taps. Returns the pixel pairs in the same bucket and in
    // differing ones.
    std::pair<std::int64_t, std::int64_t> AddPan(const std::vector<std::int16_t>& earlier,
                                                 const std::vector<std::uint8_t>& earlierBuckets, int earlierWidth,
                                                 const std::vector<std::int16_t>& later,
                                                 const std::vector<std::uint8_t>& laterBuckets, int laterWidth, int height,
                                                 int stride, int phase, int weight,
                                                 const std::int16_t* previous = nullptr);
    void Merge(const CNormalEquations& other);
    // Taps (kDetailBuckets x 121, 16384 = 1) of the ridge solution, lambda
    // relative to each bucket's mean diagonal; buckets with fewer than
    // leastSamples samples get none.
    std::vector<std::int16_t> Solve(double lambda, std::int64_t leastSamples) const;
    std::int64_t Count(int bucket) const { return count_[static_cast<std::size_t>(bucket)]; }

private:
    std::vector<std::int64_t> dtd_, dtr_, count_;
};

// PSNR (dB, peak 255) and SSIM of BT.601 luma in 8-bit units, `shave` pixels
// left out at every side; the output is rounded to whole 8-bit levels first.
struct Score {
    double psnr = 0, ssim = 0;
};
Score ScoreLuma(const std::vector<std::int16_t>& outputHost, const std::vector<double>& targetHost, int width, int height,
                int shave);

std::vector<amplexa::enhance::DetailFilter> FiltersOf(const std::vector<std::int16_t>& taps);

}  // namespace detail_training
