// The bucket of every source pixel, from the structure tensor of the source
// luma around it: the dominant gradient's angle (24 steps over a half turn),
// the gradient energy (3 steps) and its coherence (3 steps). Integer
// throughout, so every build and host sorts every pixel alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "enhance/enhance_isa.h"
#include "platform/filter_abi.h"

namespace amplexa::enhance {

constexpr int kAngleBins = 24;
constexpr int kStrengthBins = 3;
constexpr int kCoherenceBins = 3;
constexpr int kDetailBuckets = kAngleBins * kStrengthBins * kCoherenceBins;  // 216

// Tensor sums are of half differences (host luma units), weighted 1 4 6 4 1 in
// each axis (256 in all). Energy below the first is flat, below the second soft.
constexpr std::int64_t kStrengthSteps[kStrengthBins - 1] = {150000, 1500000};
// Coherence (largest minus smallest eigenvalue over their sum) steps, in 1/16.
constexpr int kCoherenceSteps16[kCoherenceBins - 1] = {8, 12};

// The angle steps' bounds: cos and sin of 15, 30, 45, 60 and 75 degrees, 2^20 = 1.
constexpr std::int32_t kAngleCos[5] = {1012846, 908093, 741455, 524288, 271391};
constexpr std::int32_t kAngleSin[5] = {271391, 524288, 741455, 908093, 1012846};

constexpr int BucketOf(int angle, int strength, int coherence) {
    return (angle * kStrengthBins + strength) * kCoherenceBins + coherence;
}

// Bucket of a pixel from its tensor sums (sxx, syy >= 0).
int ClassifyTensor(std::int64_t sxx, std::int64_t syy, std::int64_t sxy);

// The buckets of n pixels' sums as a row of the hash makes them: sxx and syy
// 0 .. 2^30, |sxy| at most sqrt(sxx syy). The vector sets give what
// ClassifyTensor gives.
using ClassifyRowFn = void (*)(const std::int32_t* sxx, const std::int32_t* syy, const std::int32_t* sxy,
                               std::uint8_t* buckets, int n);
void ClassifyRowScalar(const std::int32_t* sxx, const std::int32_t* syy, const std::int32_t* sxy,
                       std::uint8_t* buckets, int n);
void ClassifyRowAvx2(const std::int32_t* sxx, const std::int32_t* syy, const std::int32_t* sxy,
                     std::uint8_t* buckets, int n);
ClassifyRowFn ClassifyRowFor(Isa isa);

// Element i of an axis of n elements, mirrored about both ends without
// repeating them, for any i.
int FoldIndex(int i, int n);

// Where a stage finds the rows of a source frame it does not hold whole: row
// y (0 .. height - 1) as host pixels, valid until a row a multiple of 8 rows
// away is asked (the rows one step reads at once lie within 2 of each other).
struct SourceRowFetch {
    const PIXEL_YC* (*row)(void* context, int y) = nullptr;
    void* context = nullptr;
};

// Buckets of the rows of one source frame, a row at a time in increasing
// order (any row may be asked first). Works in memory the caller gives it.
class CStructureHash {
public:
    static std::size_t BytesFor(int width);

    // The Y samples of a width x height frame of PIXEL_YC rows `pitch` pixels
    // apart, or, when fetch has a row function, of the rows it fetches.
    void Start(const PIXEL_YC* source, int pitch, int width, int height, void* memory,
               const SourceRowFetch& fetch = {});
    // Buckets of row y, width of them.
    void Row(int y, std::uint8_t* buckets);

private:
    static constexpr int kWindow = 5;
    static constexpr int kLumaRows = 4;  // the three a product row reads, and the next
    const std::int16_t* Luma(int y);
    const std::int32_t* Products(int y);
    const PIXEL_YC* SourceRow(int y) const {
        return fetch_.row ? fetch_.row(fetch_.context, y) : source_ + static_cast<std::ptrdiff_t>(y) * pitch_;
    }

    SourceRowFetch fetch_;
    const PIXEL_YC* source_ = nullptr;
    int pitch_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::int32_t* products_ = nullptr;  // kWindow rows of 3 x width: xx, yy, xy
    std::int32_t* vertical_ = nullptr;  // 3 x (width + 4), mirrored by 2 each side
    std::int32_t* sums_ = nullptr;      // 3 x width: the tensor sums of the row
    ClassifyRowFn classifyRow_ = nullptr;
    int rowOf_[kWindow] = {};
    std::int16_t* luma_ = nullptr;  // kLumaRows rows of width + 2, mirrored by 1 each side
    std::size_t lumaPitch_ = 0;
    int lumaRowOf_[kLumaRows] = {};
};

}  // namespace amplexa::enhance
