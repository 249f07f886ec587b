// Pixel-format conversion through zimg: chroma resampling, the RGB matrix,
// range and bit depth, and plain resizing (used for alpha).
#pragma once

#include <memory>

#include "picture.h"

struct zimg_filter_graph;

namespace amplexa_cli {

class FormatConverter {
public:
    // Converts the colour planes of pictures of the source format and size into
    // the target format and size. With alphaOnly, converts plane 3 of each
    // picture, both taken as full-range grey. Throws Failure if zimg refuses.
    FormatConverter(int srcWidth, int srcHeight, const PixelFormat& src, int dstWidth, int dstHeight,
                    const PixelFormat& dst, bool alphaOnly = false);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    void Convert(const Picture& src, Picture& dst);

private:
    struct GraphDeleter {
        void operator()(zimg_filter_graph* graph) const;
    };
    struct FreeDeleter {
        void operator()(void* p) const;
    };
    std::unique_ptr<zimg_filter_graph, GraphDeleter> graph_;
    std::unique_ptr<void, FreeDeleter> scratch_;
    bool alphaOnly_;
};

}  // namespace amplexa_cli
