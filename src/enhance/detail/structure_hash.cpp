/*
 * Sorts source pixels into buckets by the gradients around them, one row per call. Row asks
 * Products for five rows of gradient products, each made from three rows that Luma takes out of
 * the source. It then blurs the products down the columns and along the row, and hands the three
 * sums of each pixel to the classifier. Luma and product rows stay in small rings tagged with
 * their row number, so rising rows reuse most of the work. Start must come first for each frame,
 * since it lays out the memory and empties the rings.
 */
#include "enhance/detail/structure_hash.h"

#include <algorithm>

namespace amplexa::enhance {

namespace {

// Keeps the tensor sums in 32 bits: a bound of 4096 would allow 2^24 x 256 = 2^32.
constexpr int kMostGradient = 2048;

int HalfDifference(int after, int before) {
    return std::clamp((after - before) >> 1, -kMostGradient, kMostGradient);
}

// Angle of (a, b) in steps of 15 degrees, 0 .. 23; |a|, |b| < 2^31. The
// vector is turned by quarter turns into a > 0, b >= 0 (without branches:
// the angles of a frame's pixels are as good as random to a predictor).
int AngleStep(std::int64_t a, std::int64_t b) {
    // A zero vector would pass all five tests below, as 0 >= 0, and come out as step 5.
    if (a == 0 && b == 0) return 0;
    const bool q1 = a <= 0 && b > 0, q2 = a < 0 && b <= 0, q3 = a >= 0 && b < 0;
    const int quadrant = q1 ? 1 : q2 ? 2 : q3 ? 3 : 0;
    const std::int64_t x = q1 ? b : q2 ? -a : q3 ? -b : a;
    const std::int64_t y = q1 ? -a : q2 ? -b : q3 ? a : b;
    int step = 0;
    // Counts the bounds at or below the angle without a division: y cos >= x sin holds when the
    // angle of (x, y) has reached the bound. (1, 1) passes 15, 30 and 45 degrees, giving step 3;
    // (0, 1) is turned to (1, 0) and gives 6 + 0.
    for (int k = 0; k < 5; ++k) step += y * kAngleCos[k] >= x * kAngleSin[k] ? 1 : 0;
    return 6 * quadrant + step;
}

}  // namespace

int FoldIndex(int i, int n) {
    if (n <= 1) return 0;
    // The mirrored pattern repeats after 2 (n - 1) elements. For n = 5 that is 8: -2 becomes 6 and
    // folds to 2, and 5 folds to 3. A single element would make the period 0, hence the return
    // above.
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
    // All three sums take the same shift, so angle and coherence keep their ratios. A trace of
    // 2^30 has 31 bits and is shifted by 4.
    const int shift = bits > 27 ? bits - 27 : 0;
    const std::int64_t t = trace >> shift;
    const std::int64_t a = (sxx >> shift) - (syy >> shift);
    // (sxx - syy, 2 sxy) points at twice the gradient's angle, so opposite gradients share a
    // bucket and a full turn here is a half turn of the gradient.
    const std::int64_t b = 2 * (sxy >> shift);
    const std::int64_t spread = a * a + b * b;  // (l1 - l2)^2
    const std::int64_t t2 = t * t;
    int coherence = 0;
    for (int k = 0; k < kCoherenceBins - 1; ++k) {
        // Compares squares, avoiding a root and a division. Sums 300, 100, 0 give spread 40000 and
        // t2 160000: the ratio is exactly 8/16, so the first step is reached and the second is
        // not.
        coherence += spread * 256 >= t2 * (kCoherenceSteps16[k] * kCoherenceSteps16[k]) ? 1 : 0;
    }
    return BucketOf(AngleStep(a, b), strength, coherence);
}

std::size_t CStructureHash::BytesFor(int width) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t lumaPitch = (w + 2 + 7) & ~std::size_t(7);
    // Must match the pointers Start sets, block by block.
    return sizeof(std::int32_t) * (kWindow * 3 * w + 3 * (w + 4) + 3 * w + 8) +
           sizeof(std::int16_t) * kLumaRows * lumaPitch;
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
    lumaPitch_ = (static_cast<std::size_t>(width) + 2 + 7) & ~std::size_t(7);
    luma_ = reinterpret_cast<std::int16_t*>(sums_ + 3 * static_cast<std::size_t>(width) + 8);
    classifyRow_ = ClassifyRowFor(PreferredIsa());
    // No row has the number -1, so nothing left from an earlier frame is taken for a row of this
    // one.
    for (int& row : rowOf_) row = -1;
    for (int& row : lumaRowOf_) row = -1;
}

const std::int16_t* CStructureHash::Luma(int y) {
    // Rows y - 1, y and y + 1 fall in different slots, so the three pointers Products holds stay
    // good together.
    const int slot = y % kLumaRows;
    std::int16_t* luma = luma_ + static_cast<std::size_t>(slot) * lumaPitch_ + 1;
    if (lumaRowOf_[slot] == y) return luma;
    lumaRowOf_[slot] = y;
    const PIXEL_YC* row = SourceRow(y);
    for (int x = 0; x < width_; ++x) luma[x] = row[x].y;
    luma[-1] = luma[FoldIndex(-1, width_)];
    luma[width_] = luma[FoldIndex(width_, width_)];
    return luma;
}

const std::int32_t* CStructureHash::Products(int y) {
    const int slot = y % kWindow;
    // Five neighbouring rows have five different slots, so Row can hold its whole window at once.
    std::int32_t* products = products_ + static_cast<std::size_t>(slot) * 3 * width_;
    if (rowOf_[slot] == y) return products;
    rowOf_[slot] = y;
    // Each source row's luma is taken out once, for the three product rows
    // that read it; the ends mirrored in it, so the loop has no test.
    const std::int16_t* __restrict row = Luma(y);
    const std::int16_t* __restrict above = Luma(FoldIndex(y - 1, height_));
    const std::int16_t* __restrict below = Luma(FoldIndex(y + 1, height_));
    std::int32_t* __restrict xx = products;
    std::int32_t* __restrict yy = products + width_;
    std::int32_t* __restrict xy = products + 2 * static_cast<std::size_t>(width_);
    for (int x = 0, w = width_; x < w; ++x) {
        const int gx = HalfDifference(row[x + 1], row[x - 1]);
        const int gy = HalfDifference(below[x], above[x]);
        xx[x] = gx * gx;
        yy[x] = gy * gy;
        xy[x] = gx * gy;
    }
    return products;
}

void CStructureHash::Row(int y, std::uint8_t* buckets) {
    const std::int32_t* rows[kWindow];
    // Going down the frame, only row y + 2 is new. At the top edge the window for y = 0 is rows 2,
    // 1, 0, 1, 2.
    for (int i = 0; i < kWindow; ++i) rows[i] = Products(FoldIndex(y - 2 + i, height_));
    const int w = width_;
    const int stride = w + 4;
    for (int c = 0; c < 3; ++c) {
        // Each plane starts 2 elements in, leaving room for the mirrored sums at -2, -1, w and w +
        // 1.
        std::int32_t* v = vertical_ + static_cast<std::size_t>(c) * stride + 2;
        // The weights 1 4 6 4 1 written out, so that the loop vectorizes.
        const std::size_t plane = static_cast<std::size_t>(c) * w;
        const std::int32_t* __restrict r0 = rows[0] + plane;
        const std::int32_t* __restrict r1 = rows[1] + plane;
        const std::int32_t* __restrict r2 = rows[2] + plane;
        const std::int32_t* __restrict r3 = rows[3] + plane;
        const std::int32_t* __restrict r4 = rows[4] + plane;
        std::int32_t* __restrict vc = v;
        for (int x = 0; x < w; ++x) vc[x] = r0[x] + r4[x] + 4 * (r1[x] + r3[x]) + 6 * r2[x];
        // Mirroring the finished column sums equals mirroring the products, and lets the
        // horizontal pass run without edge tests.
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
    auto horizontal = [w](const std::int32_t* __restrict v, std::int32_t* __restrict s) {
        for (int x = 0; x < w; ++x) s[x] = v[x - 2] + v[x + 2] + 4 * (v[x - 1] + v[x + 1]) + 6 * v[x];
    };
    horizontal(vxx, sxx);
    horizontal(vyy, syy);
    horizontal(vxy, sxy);
    classifyRow_(sxx, syy, sxy, buckets, w);
}

void ClassifyRowScalar(const std::int32_t* sxx, const std::int32_t* syy, const std::int32_t* sxy,
                       std::uint8_t* buckets, int n) {
    // The highest bucket is 215, so a byte holds it.
    for (int x = 0; x < n; ++x) buckets[x] = static_cast<std::uint8_t>(ClassifyTensor(sxx[x], syy[x], sxy[x]));
}

// Any set other than AVX2, SSE2 included, takes the scalar row.
ClassifyRowFn ClassifyRowFor(Isa isa) { return isa == Isa::kAvx2 ? ClassifyRowAvx2 : ClassifyRowScalar; }

}  // namespace amplexa::enhance
