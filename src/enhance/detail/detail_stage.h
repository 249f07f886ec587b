// The detail stage: at the output size, on luma, each pixel moves by its
// bucket's learned filter over the 11 x 11 window of the scaled frame around
// it, the bucket taken from the structure of the source frame where the pixel
// lies, and the result held to the range of the pixel's 2 x 2 source
// neighbours, widened by a margin. Chroma keeps the scaled frame's values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "enhance/detail/detail_kernels.h"
#include "enhance/detail/structure_hash.h"
#include "enhance/enhance_isa.h"
#include "image/yc_image.h"
#include "platform/filter_abi.h"

namespace amplexa::enhance {

DetailRowFn DetailRowFor(Isa isa);

// How far past the luma range [lo, hi] of its 2 x 2 source neighbours a
// pixel may go: an eighth of the range, at most 64 (3.4 8-bit levels). Fine
// texture lies beyond the range of the few source pixels around it (on
// kodim19-24 at 2x the margin is worth 0.08 dB); a stroke's flat sides have a
// small range and so keep a small margin, where ringing would show.
constexpr int kDetailMarginShift = 3;
constexpr int kDetailMostMargin = 64;
constexpr int DetailRangeMargin(int lo, int hi) {
    const int margin = (hi - lo) >> kDetailMarginShift;
    return margin < kDetailMostMargin ? margin : kDetailMostMargin;
}

// Strength in per cent as the kernels take it (256 = 100 %); nothing below 1 %,
// at most 400 %.
std::int32_t DetailStrengthFor(int percent);

// Where every output column and row lies over the source: the nearest source
// pixel (whose bucket it takes) and the two source pixels around it.
class CDetailPlan {
public:
    void Prepare(int sourceWidth, int sourceHeight, int width, int height);

    struct Axis {
        std::vector<std::int32_t> nearest, first, second;
    };
    Axis columns, rows;
    int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
};

struct DetailJob {
    // The source frame, rows sourcePitch pixels apart; or null, when each
    // thread's rows fetch its rows (CDetailRows::Start).
    const PIXEL_YC* source = nullptr;
    int sourcePitch = 0;
    const CDetailPlan* plan = nullptr;
    const DetailFilter* filters = nullptr;  // kDetailBuckets
    std::int32_t strength = 0;              // 256 = 1.0
    DetailRowFn row = nullptr;
};

// Rows of the stage on one thread, in increasing order, in memory the caller
// gives it.
class CDetailRows {
public:
    // Luma row padding, in elements, before and after the row's pixels.
    static constexpr int kLumaBefore = 16;
    static constexpr int kLumaAfter = 16;
    static int LumaPitchFor(int width) { return kLumaBefore + ((width + 7) & ~7) + kLumaAfter; }
    // The Y samples of an interleaved row into a luma row (pointer to element
    // 0), mirrored at both ends as the kernels read it.
    static void ExtractLuma(const std::int16_t* pixels, int width, std::int16_t* luma);

    static std::size_t BytesFor(const DetailJob& job);
    // With the job's source frame, or the rows `fetch` fetches when it has a
    // row function.
    void Start(const DetailJob& job, void* memory, const SourceRowFetch& fetch = {});
    // Output row y: luma holds the luma rows y - 5 .. y + 5 (mirrored at the
    // frame's top and bottom); writes the Y samples of the interleaved row out.
    void Run(int y, const std::int16_t* const* luma, std::int16_t* out);

private:
    void Ranges(int y);
    const PIXEL_YC* SourceRow(int y) const {
        return fetch_.row ? fetch_.row(fetch_.context, y) : job_.source + static_cast<std::ptrdiff_t>(y) * job_.sourcePitch;
    }
    DetailJob job_;
    SourceRowFetch fetch_;
    CStructureHash hash_;
    std::uint8_t* sourceBuckets_ = nullptr;  // of source row hashedRow_
    std::int32_t* sourceTapSums_ = nullptr;  // their filters' tap sums
    std::uint32_t* nextSums_ = nullptr;      // row nextSumsRow_'s sums over window rows 0 .. 9
    int nextSumsRow_ = -1;
    std::uint8_t* buckets_ = nullptr;        // per output pixel
    std::int32_t* tapSums_ = nullptr;        // per output pixel
    std::int16_t* lo_ = nullptr;
    std::int16_t* hi_ = nullptr;
    std::int16_t* pairLo_ = nullptr;  // per source column, over the two source rows
    std::int16_t* pairHi_ = nullptr;
    int hashedRow_ = -1;
    int pairFirst_ = -1, pairSecond_ = -1;
    int rangeRow_ = -1;  // the output row whose buckets and range are held
};

// The stage over a whole frame in place (rows split over the OpenMP team).
// False, with the frame as it came, when its memory cannot be had.
bool RestoreDetail(PIXEL_YC_IMAGE_INFO& frame, const DetailJob& job);

}  // namespace amplexa::enhance
