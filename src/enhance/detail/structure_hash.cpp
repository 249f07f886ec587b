#include "enhance/detail/structure_hash.h"

#include <algorithm>

namespace amplexa::enhance {

namespace {

constexpr int kWeights[5] = {1, 4, 6, 4, 1};
constexpr int kMostGradient = 2048;

int HalfDifference(int after, int before) {
    return std::clamp((after - before) >> 1, -kMostGradient, kMostGradient);
}

// Angle of (a, b) in steps of 15 degrees, 0 .. 23; |a|, |b| < 2^31. The
// vector is turned by quarter turns into a > 0, b >= 0 (without branches:
// the angles of a frame's pixels are as good as random to a predictor).
int AngleStep(std::int64_t a, std::int64_t b) {
    if (a == 0 && b == 0) return 0;
    const bool q1 = a <= 0 && b > 0, q2 = a < 0 && b <= 0, q3 = a >= 0 && b < 0;
    const int quadrant = q1 ? 1 : q2 ? 2 : q3 ? 3 : 0;
    const std::int64_t x = q1 ? b : q2 ? -a : q3 ? -b : a;
    const std::int64_t y = q1 ? -a : q2 ? -b : q3 ? a : b;
    int step = 0;
    for (int k = 0; k < 5; ++k) step += y * kAngleCos[k] >= x * kAngleSin[k] ? 1 : 0;
    return 6 * quadrant + step;
}

}  // namespace

int FoldIndex(int i, int n) {
    if (n <= 1) return 0;
    const int period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

int ClassifyTensor(std::int64_t sxx, std::int64_t syy, std::int64_t sxy) {
    const std::int64_t trace = sxx + syy;
    if (trace <= 0) return BucketOf(0, 0, 0);
    // The steps rise, so the count of those reached is the step.
    int strength = 0;
    for (int k = 0; k < kStrengthBins - 1; ++k) strength += trace >= kStrengthSteps[k] ? 1 : 0;
    // Bring the sums below 2^27 so that 256 times the squares stays in 64 bits.
    const int bits = 64 - __builtin_clzll(static_cast<unsigned long long>(trace));
    const int shift = bits > 27 ? bits - 27 : 0;
    const std::int64_t t = trace >> shift;
    const std::int64_t a = (sxx >> shift) - (syy >> shift);
    const std::int64_t b = 2 * (sxy >> shift);
    const std::int64_t spread = a * a + b * b;  // (l1 - l2)^2
    const std::int64_t t2 = t * t;
    int coherence = 0;
    for (int k = 0; k < kCoherenceBins - 1; ++k) {
        coherence += spread * 256 >= t2 * (kCoherenceSteps16[k] * kCoherenceSteps16[k]) ? 1 : 0;
    }
    return BucketOf(AngleStep(a, b), strength, coherence);
}

std::size_t CStructureHash::BytesFor(int width) {
    const std::size_t w = static_cast<std::size_t>(width);
    return sizeof(std::int32_t) * (kWindow * 3 * w + 3 * (w + 4) + 3 * w + 8);
}

void CStructureHash::Start(const PIXEL_YC* source, int pitch, int width, int height, void* memory,
                           const SourceRowFetch& fetch) {
    fetch_ = fetch;
    source_ = source;
    pitch_ = pitch;
    width_ = width;
    height_ = height;
    products_ = static_cast<std::int32_t*>(memory);
    vertical_ = products_ + static_cast<std::size_t>(kWindow) * 3 * width;
    sums_ = vertical_ + 3 * (static_cast<std::size_t>(width) + 4);
    classifyRow_ = ClassifyRowFor(PreferredIsa());
    for (int& row : rowOf_) row = -1;
}

const std::int32_t* CStructureHash::Products(int y) {
    const int slot = y % kWindow;
    std::int32_t* products = products_ + static_cast<std::size_t>(slot) * 3 * width_;
    if (rowOf_[slot] == y) return products;
    rowOf_[slot] = y;
    const PIXEL_YC* row = SourceRow(y);
    const PIXEL_YC* above = SourceRow(FoldIndex(y - 1, height_));
    const PIXEL_YC* below = SourceRow(FoldIndex(y + 1, height_));
    auto product = [&](int x, int left, int right) {
        const int gx = HalfDifference(row[right].y, row[left].y);
        const int gy = HalfDifference(below[x].y, above[x].y);
        products[x] = gx * gx;
        products[width_ + x] = gy * gy;
        products[2 * width_ + x] = gx * gy;
    };
    // The ends mirrored; the loop between them without a test.
    product(0, FoldIndex(-1, width_), FoldIndex(1, width_));
    for (int x = 1; x < width_ - 1; ++x) product(x, x - 1, x + 1);
    if (width_ > 1) product(width_ - 1, width_ - 2, FoldIndex(width_, width_));
    return products;
}

void CStructureHash::Row(int y, std::uint8_t* buckets) {
    const std::int32_t* rows[kWindow];
    for (int i = 0; i < kWindow; ++i) rows[i] = Products(FoldIndex(y - 2 + i, height_));
    const int w = width_;
    const int stride = w + 4;
    for (int c = 0; c < 3; ++c) {
        std::int32_t* v = vertical_ + static_cast<std::size_t>(c) * stride + 2;
        for (int x = 0; x < w; ++x) {
            std::int32_t s = 0;
            for (int i = 0; i < kWindow; ++i) s += kWeights[i] * rows[i][static_cast<std::size_t>(c) * w + x];
            v[x] = s;
        }
        for (int e = 1; e <= 2; ++e) {
            v[-e] = v[FoldIndex(-e, w)];
            v[w - 1 + e] = v[FoldIndex(w - 1 + e, w)];
        }
    }
    const std::int32_t* vxx = vertical_ + 2;
    const std::int32_t* vyy = vxx + stride;
    const std::int32_t* vxy = vyy + stride;
    // Products are at most 2048^2 = 2^22 and the weights sum to 256: each sum
    // fits 32 bits.
    std::int32_t* sxx = sums_;
    std::int32_t* syy = sxx + w;
    std::int32_t* sxy = syy + w;
    for (int x = 0; x < w; ++x) {
        std::int32_t xx = 0, yy = 0, xy = 0;
        for (int i = 0; i < kWindow; ++i) {
            xx += kWeights[i] * vxx[x - 2 + i];
            yy += kWeights[i] * vyy[x - 2 + i];
            xy += kWeights[i] * vxy[x - 2 + i];
        }
        sxx[x] = xx, syy[x] = yy, sxy[x] = xy;
    }
    classifyRow_(sxx, syy, sxy, buckets, w);
}

void ClassifyRowScalar(const std::int32_t* sxx, const std::int32_t* syy, const std::int32_t* sxy,
                       std::uint8_t* buckets, int n) {
    for (int x = 0; x < n; ++x) buckets[x] = static_cast<std::uint8_t>(ClassifyTensor(sxx[x], syy[x], sxy[x]));
}

ClassifyRowFn ClassifyRowFor(Isa isa) { return isa == Isa::kAvx2 ? ClassifyRowAvx2 : ClassifyRowScalar; }

}  // namespace amplexa::enhance
