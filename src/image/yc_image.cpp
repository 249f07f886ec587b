#include "image/yc_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "image/ring_mirror.h"
#include "platform/aligned_memory.h"

namespace {

constexpr int kSpare = 8;

int RoundedCapacity(int n) { return (n + 15) & ~7; }

void CopyRows(const PIXEL_YC* src, int srcPitch, PIXEL_YC* dst, int dstPitch, int columns, int rows) {
    if (columns <= 0) return;
    for (int r = 0; r < rows; ++r) {
        std::memcpy(dst + static_cast<std::ptrdiff_t>(r) * dstPitch, src + static_cast<std::ptrdiff_t>(r) * srcPitch,
                    static_cast<std::size_t>(columns) * sizeof(PIXEL_YC));
    }
}

}  // namespace

PIXEL_YC_IMAGE_INFO::~PIXEL_YC_IMAGE_INFO() { Release(); }

void PIXEL_YC_IMAGE_INFO::Release() {
    amplexa::AlignedFree(mem);
    mem = nullptr;
    mem_size = 0;
    ycp = nullptr;
    w = h = pitch = max_w = max_h = 0;
}

void PIXEL_YC_IMAGE_INFO::MakeView(PIXEL_YC* buffer, int width, int height, int capacityWidth, int capacityHeight) {
    Release();
    ycp = buffer;
    w = std::max(0, std::min(width, capacityWidth - kSpare));
    h = std::max(0, std::min(height, capacityHeight - kSpare));
    pitch = capacityWidth;
    max_w = capacityWidth;
    max_h = capacityHeight;
}

bool PIXEL_YC_IMAGE_INFO::Allocate(int width, int height) {
    Release();
    if (width < 0 || height < 0 || width > std::numeric_limits<int>::max() - 16 ||
        height > std::numeric_limits<int>::max() - 16) {
        return false;
    }
    const int w8 = RoundedCapacity(width);
    const int h8 = RoundedCapacity(height);
    const std::int64_t bytes = static_cast<std::int64_t>(w8) * h8 * static_cast<std::int64_t>(sizeof(PIXEL_YC));
    if (bytes > std::numeric_limits<int>::max() ||
        static_cast<std::uint64_t>(bytes) > std::numeric_limits<std::size_t>::max()) {
        return false;
    }
    void* block = amplexa::AlignedAlloc(static_cast<std::size_t>(bytes), 16);
    if (!block) return false;
    mem = block;
    mem_size = static_cast<int>(bytes);
    w = width;
    h = height;
    pitch = max_w = w8;
    max_h = h8;
    ycp = static_cast<PIXEL_YC*>(block) + 4 * w8;
    return true;
}

void PIXEL_YC_IMAGE_INFO::ReflectBorder() {
    if (IsView() || w <= 0 || h <= 0) return;
    // Whole 16-byte blocks of the row's 3w samples, as the vector stages read them.
    const std::size_t rowBytes = static_cast<std::size_t>((3 * w + 7) / 8) * 16;
    std::memcpy(Row(-1), Row(amplexa::MirroredRow(-1, h)), rowBytes);
    std::memcpy(Row(h), Row(amplexa::MirroredRow(h, h)), rowBytes);
    for (int r = -1; r <= h; ++r) amplexa::MirrorRowEnds(Row(r), w);
}

bool PIXEL_YC_IMAGE_INFO::CopyTo(PIXEL_YC_IMAGE_INFO& dst, bool whole) const {
    if (dst.IsView()) {
        const int rows = std::max(0, std::min(h, dst.max_h - kSpare));
        const int columns = std::max(0, std::min(w, dst.max_w - kSpare));
        dst.h = rows;
        dst.w = columns;
        CopyRows(ycp, pitch, dst.ycp, dst.pitch, columns, rows);
        return true;
    }
    if (whole) {
        if (dst.w != w || dst.h != h) {
            if (!dst.Allocate(w, h)) return false;
        }
        CopyRows(ycp, pitch, dst.ycp, dst.pitch, w, h);
        return true;
    }
    CopyRows(ycp, pitch, dst.ycp, dst.pitch, std::min(w, dst.w), std::min(h, dst.h));
    return true;
}

bool CRingedRows::Prepare(PIXEL_YC_IMAGE_INFO& image) {
    image_ = &image;
    const int w = image.w;
    const int h = image.h;
    if (w <= 0 || h <= 0 || !image.IsView()) topRows_.Release();
    if (w <= 0 || h <= 0) return true;
    if (!image.IsView()) {
        image.ReflectBorder();
        return true;
    }
    // Rows -1 and 0 with their whole ring, in an owned two-row image. Scratch of
    // the right width is kept from an earlier Prepare, so a stage that re-fills
    // the ring between passes cannot fail half-way.
    if ((topRows_.IsView() || topRows_.w != w) && !topRows_.Allocate(w, 2)) return false;
    const PIXEL_YC* mirrorOfTop = image.Row(h >= 2 ? 1 : 0);
    std::memcpy(topRows_.Row(0), mirrorOfTop, static_cast<std::size_t>(w) * sizeof(PIXEL_YC));
    std::memcpy(topRows_.Row(1), image.Row(0), static_cast<std::size_t>(w) * sizeof(PIXEL_YC));
    amplexa::MirrorRowEnds(topRows_.Row(0), w);
    amplexa::MirrorRowEnds(topRows_.Row(1), w);
    // Spare pixels past the ring hold copies of the row's tail rather than garbage.
    for (int r = 0; r < 2; ++r) {
        PIXEL_YC* row = topRows_.Row(r);
        for (int x = w + 1; x < topRows_.pitch - 1; ++x) row[x] = row[w];
    }
    // Row h lies in the view's spare rows; pixel -1 of rows 1 .. h is the last
    // spare pixel of the row before, pixel w the first spare pixel of the row.
    std::memcpy(image.Row(h), image.Row(h >= 2 ? h - 2 : 0), static_cast<std::size_t>(w) * sizeof(PIXEL_YC));
    for (int r = 0; r <= h; ++r) {
        PIXEL_YC* row = image.Row(r);
        if (r >= 1) row[-1] = row[w >= 2 ? 1 : 0];
        row[w] = row[w >= 2 ? w - 2 : 0];
    }
    return true;
}
