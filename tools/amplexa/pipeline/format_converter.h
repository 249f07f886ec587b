// Pixel-format conversion through zimg: chroma resampling, the RGB matrix,
// range and bit depth.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "media/picture.h"

struct zimg_filter_graph;

namespace amplexa_cli {

class FormatConverter {
public:
    // Converts the colour planes of pictures of the source format and size into
    // the target format and size. Throws Failure if zimg refuses.
    FormatConverter(int srcWidth, int srcHeight, const PixelFormat& src, int dstWidth, int dstHeight,
                    const PixelFormat& dst);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    // Host-side rows (16-bit y and, unless grey, cb and cr) handed over one at a
    // time through a small ring of rows instead of a whole picture.
    using RowReader = std::function<void(int row, int left, int right, std::uint16_t* y, std::uint16_t* cb,
                                         std::uint16_t* cr)>;
    using RowWriter = std::function<void(int row, int left, int right, const std::uint16_t* y,
                                         const std::uint16_t* cb, const std::uint16_t* cr)>;
    // The source is host-side: read rows on demand (rows up to the padded height).
    void ConvertFromRows(const RowReader& read, Picture& dst);
    // The target is host-side: rows are passed on as they are finished.
    void ConvertToRows(const Picture& src, const RowWriter& write);

    // The colour planes of a picture of the converter's format and size, or
    // of a band of rows of a larger one, not owned.
    struct Planes {
        const std::uint8_t* data[3] = {};
        std::ptrdiff_t stride[3] = {};
        int count = 0;
    };
    // The same on such planes; width and height are the padded size of the
    // host side (the rows handed over).
    void ConvertFromRows(const RowReader& read, const Planes& dst, int width, int height);
    void ConvertToRows(const Planes& src, int width, int height, const RowWriter& write);
    // Plane to plane, both of the converter's size (rows 64-byte aligned).
    void Convert(const Planes& src, const Planes& dst);
    // The same, but only the result's rows [firstRow, endRow) are written,
    // at dst (which points at where the result's row 0 would be): the others
    // pass through a small ring. The rows are whole chroma rows of the
    // target's subsampling, of samples of `bytesPerSample`.
    void ConvertRows(const Planes& src, const Planes& dst, int width, int height, int firstRow, int endRow,
                     int subsampleW, int subsampleH, int bytesPerSample);

private:
    struct Ring;
    void PrepareRing(bool source, int width, int height, int planes);
    struct GraphDeleter {
        void operator()(zimg_filter_graph* graph) const;
    };
    struct FreeDeleter {
        void operator()(void* p) const;
    };
    std::unique_ptr<zimg_filter_graph, GraphDeleter> graph_;
    std::unique_ptr<void, FreeDeleter> scratch_;
    std::unique_ptr<void, FreeDeleter> ringBlock_;
    std::ptrdiff_t ringStride_ = 0;
    unsigned ringMask_ = 0;
    std::size_t ringRows_ = 0;  // rows per plane in the ring
    int ringPlanes_ = 0;
};

}  // namespace amplexa_cli
