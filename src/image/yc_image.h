// Frames of host pixels: a view over a buffer the host lends for one call, or an
// image that owns a 16-byte-aligned block with room for a one-pixel border ring
// above, below and beside the rectangle and at least 8 spare pixels after every row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/filter_abi.h"

class PIXEL_YC_IMAGE_INFO {
public:
    void* mem = nullptr;   // owned block; null for a view
    int mem_size = 0;      // bytes of the owned block
    PIXEL_YC* ycp = nullptr;  // pixel (0, 0)
    int w = 0;
    int h = 0;
    int pitch = 0;  // pixels from one row to the next
    int max_w = 0;  // capacity of the buffer, pixels per row
    int max_h = 0;  // capacity of the buffer, rows

    PIXEL_YC_IMAGE_INFO() = default;
    virtual ~PIXEL_YC_IMAGE_INFO();
    PIXEL_YC_IMAGE_INFO(const PIXEL_YC_IMAGE_INFO&) = delete;
    PIXEL_YC_IMAGE_INFO& operator=(const PIXEL_YC_IMAGE_INFO&) = delete;

    // A view over a host buffer of max_w x max_h pixels holding a w x h frame.
    // The rectangle is clamped to (max_w - 8) x (max_h - 8), which keeps 8 spare
    // pixels after every row and 8 spare rows below it inside the buffer.
    void MakeView(PIXEL_YC* buffer, int w, int h, int max_w, int max_h);

    // Releases the old block and owns a new one: pitch = max_w = (w + 15) & ~7,
    // max_h = (h + 15) & ~7, pixel (0, 0) four rows into the block. The pixels are
    // not initialised. On failure the image holds no block and the result is false.
    bool Allocate(int w, int h);

    // Frees the block of an owned image; a view just forgets its buffer.
    void Release();

    bool IsView() const { return mem == nullptr; }

    PIXEL_YC* Row(int y) const { return ycp + static_cast<std::ptrdiff_t>(y) * pitch; }
    short* Samples(int y) const { return reinterpret_cast<short*>(Row(y)); }

    // Mirror fill of the border ring of an owned image: row -1 := row 1,
    // row h := row h - 2, then for rows -1 .. h pixel -1 := pixel 1 and
    // pixel w := pixel w - 2, so the corners mirror the mirrored rows. An axis of
    // length 1 repeats its only pixel instead. Does nothing on a view, whose ring
    // lies partly outside the host's buffer: stages that need a view's ring read
    // it through CRingedRows.
    void ReflectBorder();

    // Copies pixels into dst.
    // - dst is a view: rows = min(h, dst.max_h - 8), columns = min(w, dst.max_w - 8);
    //   dst takes that size and receives the pixels.
    // - dst is owned and whole is false: the overlap of the two sizes is copied,
    //   dst keeps its size.
    // - dst is owned and whole is true: dst becomes a duplicate of this image's
    //   w x h pixels (re-allocated when its size differs).
    // Returns false only when a needed re-allocation fails (dst then holds no block).
    bool CopyTo(PIXEL_YC_IMAGE_INFO& dst, bool whole) const;
};

// Rows -1 .. h of an image whose one-pixel border ring is mirrored as
// PIXEL_YC_IMAGE_INFO::ReflectBorder gives it, for the 3 x 3 stages.
//
// An owned image is ring-filled in place. A view cannot be: its row -1 and the
// pixel before its row 0 lie before the host's buffer. For a view the ring is
// filled where it lies inside the buffer (pixel w of rows 0 .. h, pixel -1 of
// rows 1 .. h, and row h, all in the buffer's spare pixels and rows), and rows
// -1 and 0 are served from a small owned image that carries the whole ring.
// Either way Row(y) - 1 .. Row(y) + w are the ring-completed pixels of row y,
// and every row may be read up to 8 pixels past w.
//
// Prepare writes into the image's ring and spare pixels (never its rectangle)
// and must run again whenever the image's rows 0 and 1 change.
class CRingedRows {
public:
    // False when the scratch rows of a view cannot be allocated.
    bool Prepare(PIXEL_YC_IMAGE_INFO& image);

    const PIXEL_YC* Row(int y) const {
        if (y <= 0 && image_ && image_->IsView()) return topRows_.Row(y + 1);
        return image_->Row(y);
    }
    const short* Samples(int y) const { return reinterpret_cast<const short*>(Row(y)); }

    int w() const { return image_->w; }
    int h() const { return image_->h; }

private:
    PIXEL_YC_IMAGE_INFO* image_ = nullptr;
    PIXEL_YC_IMAGE_INFO topRows_;  // rows -1 and 0 of a view, with their ring
};
