/*
 * Puts zimg and swscale behind the same small interface, both resizing three full-size planes of
 * 16-bit samples. The constructors do the costly set-up once, and Run then only passes plane
 * pointers and strides for one frame. A failed set-up throws nothing here but leaves a null
 * handle, so ok() has to be checked before Run. The frames given to Run must have the sizes given
 * to the constructor.
 */
#include "peers.h"

#include <zimg.h>

#include <random>
extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/aligned_memory.h"

namespace peers {

// The stride is in bytes, rounded up to a multiple of 64 so that every row starts aligned: a width
// of 1921 needs 3842 bytes and gets 3904.
PlanarFrame::PlanarFrame(int w, int h, std::uint32_t seed) : w_(w), h_(h), stride_(((w * 2) + 63) & ~63) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(0, 65535);
    for (auto& plane : planes_) {
        plane = static_cast<std::uint16_t*>(amplexa::AlignedAlloc(static_cast<std::size_t>(stride_) * h, 64));
        for (int y = 0; y < h; ++y) {
            // Steps through char because the stride counts bytes, not samples.
            auto* row = reinterpret_cast<std::uint16_t*>(reinterpret_cast<char*>(plane) + stride_ * y);
            for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint16_t>(dist(rng));
        }
    }
}

PlanarFrame::~PlanarFrame() {
    for (auto* plane : planes_) amplexa::AlignedFree(plane);
}

// Owns the graph and its scratch memory. Both start as null, so a constructor that returns early
// leaves a state ok() can recognise.
struct ZimgResize::Impl {
    zimg_filter_graph* graph = nullptr;
    void* tmp = nullptr;
    ~Impl() {
        zimg_filter_graph_free(graph);
        amplexa::AlignedFree(tmp);
    }
};

namespace {

// Source and target share all fields but the size, so the graph has only resizing to do, with no
// change of depth or colour. The defaults must come first, as they would overwrite the fields set
// below.
zimg_image_format Format(int w, int h) {
    zimg_image_format f;
    zimg_image_format_default(&f, ZIMG_API_VERSION);
    f.width = static_cast<unsigned>(w);
    f.height = static_cast<unsigned>(h);
    f.pixel_type = ZIMG_PIXEL_WORD;
    f.subsample_w = 0;
    f.subsample_h = 0;
    f.color_family = ZIMG_COLOR_YUV;
    f.matrix_coefficients = ZIMG_MATRIX_BT709;
    f.transfer_characteristics = ZIMG_TRANSFER_BT709;
    f.color_primaries = ZIMG_PRIMARIES_BT709;
    f.depth = 16;
    f.pixel_range = ZIMG_RANGE_FULL;
    return f;
}

}  // namespace

ZimgResize::ZimgResize(int sw, int sh, int tw, int th, Filter filter) : impl_(std::make_unique<Impl>()) {
    zimg_image_format in = Format(sw, sh), out = Format(tw, th);
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = filter == Filter::Lanczos3 ? ZIMG_RESIZE_LANCZOS : ZIMG_RESIZE_BILINEAR;
    // Chroma has its own filter setting and would otherwise keep the default.
    params.resample_filter_uv = params.resample_filter;
    // The number of Lanczos taps.
    params.filter_param_a = 3;
    params.filter_param_a_uv = 3;
    impl_->graph = zimg_filter_graph_build(&in, &out, &params);
    if (!impl_->graph) return;
    size_t tmpSize = 0;
    if (zimg_filter_graph_get_tmp_size(impl_->graph, &tmpSize) != ZIMG_ERROR_SUCCESS) return;
    // A graph may need no scratch memory; 64 bytes are then allocated anyway, so that a null tmp
    // always means failure.
    impl_->tmp = amplexa::AlignedAlloc(tmpSize ? tmpSize : 64, 64);
}

// Defined here because deleting Impl needs its complete type.
ZimgResize::~ZimgResize() = default;

bool ZimgResize::ok() const { return impl_->graph && impl_->tmp; }

void ZimgResize::Run(const PlanarFrame& source, PlanarFrame& target) {
    zimg_image_buffer_const in;
    zimg_image_buffer out;
    in.version = ZIMG_API_VERSION;
    out.version = ZIMG_API_VERSION;
    for (int p = 0; p < 3; ++p) {
        in.plane[p].data = source.plane(p);
        in.plane[p].stride = source.stride();
        // Marks the buffer as holding the whole plane rather than a ring of a few lines.
        in.plane[p].mask = ZIMG_BUFFER_MAX;
        out.plane[p].data = target.plane(p);
        out.plane[p].stride = target.stride();
        out.plane[p].mask = ZIMG_BUFFER_MAX;
    }
    zimg_filter_graph_process(impl_->graph, &in, &out, impl_->tmp, nullptr, nullptr, nullptr, nullptr);
}

SwscaleResize::SwscaleResize(int sw, int sh, int tw, int th) : sourceHeight_(sh) {
    context_ = sws_getContext(sw, sh, AV_PIX_FMT_YUV444P16LE, tw, th, AV_PIX_FMT_YUV444P16LE, SWS_LANCZOS, nullptr,
                              nullptr, nullptr);
}

SwscaleResize::~SwscaleResize() { sws_freeContext(context_); }

// swscale takes up to four planes; the fourth stays null with stride 0.
void SwscaleResize::Run(const PlanarFrame& source, PlanarFrame& target) {
    const uint8_t* in[4] = {};
    uint8_t* out[4] = {};
    int inStride[4] = {}, outStride[4] = {};
    for (int p = 0; p < 3; ++p) {
        in[p] = reinterpret_cast<const uint8_t*>(source.plane(p));
        out[p] = reinterpret_cast<uint8_t*>(target.plane(p));
        inStride[p] = static_cast<int>(source.stride());
        outStride[p] = static_cast<int>(target.stride());
    }
    // Passes the whole picture as one slice, from row 0 for sourceHeight_ rows.
    sws_scale(context_, in, inStride, 0, sourceHeight_, out, outStride);
}

}  // namespace peers
