// The detail stage's training on a few drawn crops: the same crops give the
// same table whatever the order and grouping of the sums, the reductions and
// compressions are the same every time, and the table raises PSNR over the
// base on a crop it was not trained on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "photos.h"
#include "trainer.h"

namespace {

using namespace detail_training;

// Smooth shading, anti-aliased discs and bars, and a little grain.
RgbImage DrawnCrop(std::uint32_t seed) {
    std::mt19937 random(seed);
    RgbImage image;
    image.width = image.height = 96;
    image.rgb.resize(96 * 96 * 3);
    struct Disc {
        double x, y, r;
        int shade[3];
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 10; ++i) {
        discs.push_back({static_cast<double>(random() % 96), static_cast<double>(random() % 96),
                         6.0 + random() % 20, {static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                                               static_cast<int>(random() % 256)}});
    }
    const double angle = (random() % 180) * 3.14159265 / 180;
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 96; ++x) {
            double c[3];
            for (int ch = 0; ch < 3; ++ch) c[ch] = 60 + x + 0.5 * y + 20 * ch;
            // Soft waves across the crop.
            const double wave = std::sin((x * std::cos(angle) + y * std::sin(angle)) * 0.35);
            for (double& v : c) v += 30 * wave;
            for (const Disc& d : discs) {
                const double inside = std::clamp(d.r - std::hypot(x + 0.5 - d.x, y + 0.5 - d.y) + 0.5, 0.0, 1.0);
                for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] * (1 - inside) + d.shade[ch] * inside;
            }
            for (int ch = 0; ch < 3; ++ch) {
                const double v = c[ch] + static_cast<int>(random() % 3) - 1;
                image.Pixel(x, y)[ch] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    return image;
}

const Factor kFactor{2, 1};

void AddCrop(CNormalEquations& sums, const RgbImage& crop, const Variant& variant) {
    const TrainingPair pair = MakePair(crop, kFactor, variant);
    const auto buckets = OutputBuckets(pair.low, pair.width, pair.height);
    Settings settings;
    settings.pair = {3, 3};
    sums.Add(ScaledLuma(pair.low, pair.width, pair.height, settings), pair.target, buckets, pair.width, pair.height, 1, 0);
}

TEST(DetailTraining, TinyTableIsReproducedAndRaisesPsnr) {
    std::vector<RgbImage> crops;
    for (std::uint32_t seed = 1; seed <= 7; ++seed) crops.push_back(DrawnCrop(seed));
    const Variant clean{Compression::kNone, 0}, jpeg{Compression::kJpeg, 80};

    CNormalEquations forward;
    for (int i = 0; i < 6; ++i) {
        AddCrop(forward, crops[static_cast<std::size_t>(i)], clean);
        AddCrop(forward, crops[static_cast<std::size_t>(i)], jpeg);
    }
    // The same sums in another order and grouping, as threads would make them.
    CNormalEquations first, second;
    for (int i = 5; i >= 0; --i) AddCrop(i % 2 ? first : second, crops[static_cast<std::size_t>(i)], jpeg);
    for (int i = 5; i >= 0; --i) AddCrop(i % 3 ? first : second, crops[static_cast<std::size_t>(i)], clean);
    second.Merge(first);
    const auto taps = forward.Solve(0.3, 300);
    EXPECT_EQ(taps, second.Solve(0.3, 300));
    int nonzero = 0;
    for (std::int16_t t : taps) nonzero += t != 0;
    EXPECT_GT(nonzero, 500) << "the table learned next to nothing";

    // Held out: the seventh crop.
    const TrainingPair held = MakePair(crops[6], kFactor, clean);
    Settings base;
    base.pair = {3, 3};
    const auto filters = FiltersOf(taps);
    Settings stage = base;
    stage.detail = 100;
    stage.filters = filters.data();
    const Score before = ScoreLuma(ScaledLuma(held.low, held.width, held.height, base), held.target, held.width, held.height, 2);
    const Score after = ScoreLuma(ScaledLuma(held.low, held.width, held.height, stage), held.target, held.width, held.height, 2);
    EXPECT_GT(after.psnr, before.psnr + 0.2) << before.psnr << " dB without the stage";
    EXPECT_GT(after.ssim, before.ssim);
}

// Two frames of a pan: the crop, and the crop one high-resolution pixel on,
// each reduced and scaled back by the base, with their buckets.
struct PanFrames {
    TrainingPair earlier, later;
    std::vector<std::int16_t> earlierBase, laterBase;
    std::vector<std::uint8_t> earlierBuckets, laterBuckets;
};
PanFrames PanOf(const RgbImage& crop) {
    PanFrames pan;
    Settings settings;
    settings.pair = {3, 3};
    pan.earlier = MakePair(crop, kFactor, {Compression::kNone, 0});
    pan.later = MakePair(Crop(crop, 1, 0, crop.width - 1, crop.height), kFactor, {Compression::kNone, 0});
    pan.earlierBase = ScaledLuma(pan.earlier.low, pan.earlier.width, pan.earlier.height, settings);
    pan.laterBase = ScaledLuma(pan.later.low, pan.later.width, pan.later.height, settings);
    pan.earlierBuckets = OutputBuckets(pan.earlier.low, pan.earlier.width, pan.earlier.height);
    pan.laterBuckets = OutputBuckets(pan.later.low, pan.later.width, pan.later.height);
    return pan;
}

// Mean absolute change of the error from frame to frame, the pan undone.
double PanChange(const PanFrames& pan, const amplexa::enhance::DetailFilter* filters) {
    Settings settings;
    settings.pair = {3, 3};
    settings.detail = filters ? 100 : 0;
    settings.filters = filters;
    const auto a = ScaledLuma(pan.earlier.low, pan.earlier.width, pan.earlier.height, settings);
    const auto b = ScaledLuma(pan.later.low, pan.later.width, pan.later.height, settings);
    double sum = 0;
    int n = 0;
    const int wa = pan.earlier.width, wb = pan.later.width;
    for (int y = 8; y < pan.later.height - 8; ++y)
        for (int x = 8; x < wb - 8; ++x) {
            const std::size_t atB = static_cast<std::size_t>(y) * wb + x, atA = static_cast<std::size_t>(y) * wa + x + 1;
            sum += std::fabs((b[atB] - pan.later.target[atB]) - (a[atA] - pan.earlier.target[atA]));
            ++n;
        }
    return sum / n;
}

// The pan term: a table learned with it changes the error less from one frame
// of a pan to the next (on a crop it was not trained on) than one learned
// without it, and its sums do not depend on their grouping.
TEST(DetailTraining, PanTermSteadiesAPan) {
    std::vector<PanFrames> pans;
    for (std::uint32_t seed = 1; seed <= 7; ++seed) pans.push_back(PanOf(DrawnCrop(seed)));
    CNormalEquations still;
    for (int i = 0; i < 6; ++i) {
        const PanFrames& p = pans[static_cast<std::size_t>(i)];
        still.Add(p.earlierBase, p.earlier.target, p.earlierBuckets, p.earlier.width, p.earlier.height, 1, 0, 8);
    }
    const auto previous = still.Solve(0.3, 300);
    std::int64_t same = 0, differing = 0;
    auto addPans = [&](CNormalEquations& sums, int from, int to, int step) {
        for (int i = from; i != to; i += step) {
            const PanFrames& p = pans[static_cast<std::size_t>(i)];
            sums.Add(p.earlierBase, p.earlier.target, p.earlierBuckets, p.earlier.width, p.earlier.height, 1, 0, 8);
            const auto counts = sums.AddPan(p.earlierBase, p.earlierBuckets, p.earlier.width, p.laterBase, p.laterBuckets,
                                            p.later.width, p.later.height, 1, 0, 16, previous.data());
            same += counts.first, differing += counts.second;
        }
    };
    CNormalEquations steady, reversedFirst, reversedSecond;
    addPans(steady, 0, 6, 1);
    EXPECT_GT(same, 0);
    EXPECT_GT(differing, 0);
    addPans(reversedFirst, 5, 2, -1);
    addPans(reversedSecond, 2, -1, -1);
    reversedSecond.Merge(reversedFirst);
    const auto taps = steady.Solve(0.3, 300);
    EXPECT_EQ(taps, reversedSecond.Solve(0.3, 300));

    const PanFrames& held = pans[6];
    const auto stillFilters = FiltersOf(previous), steadyFilters = FiltersOf(taps);
    const double base = PanChange(held, nullptr), withStill = PanChange(held, stillFilters.data()),
                 withSteady = PanChange(held, steadyFilters.data());
    EXPECT_LT(withSteady, withStill) << "base " << base;
}

// The reductions and compressions the training makes are the same bytes
// every time, and the reduction keeps a flat picture flat.
TEST(DetailTraining, LowResolutionFramesAreDeterministic) {
    const RgbImage crop = DrawnCrop(9);
    for (const Variant& v : {Variant{Compression::kNone, 0}, Variant{Compression::kJpeg, 60}, Variant{Compression::kH264, 26}}) {
        const TrainingPair a = MakePair(crop, {5, 2}, v), b = MakePair(crop, {5, 2}, v);
        ASSERT_EQ(a.low.width, 96 / 5 * 5 * 2 / 5) << VariantName(v);
        ASSERT_EQ(a.low.pixels.size(), b.low.pixels.size());
        EXPECT_EQ(0, std::memcmp(a.low.pixels.data(), b.low.pixels.data(), a.low.pixels.size() * sizeof(PIXEL_YC)))
            << VariantName(v);
    }
    RgbImage flat = crop;
    std::fill(flat.rgb.begin(), flat.rgb.end(), 77);
    const RgbImage reduced = ResizeBicubic(flat, 31, 17);
    for (std::uint8_t v : reduced.rgb) ASSERT_EQ(v, 77);
}

}  // namespace
