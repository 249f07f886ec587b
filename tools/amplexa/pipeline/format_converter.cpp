/*
 * Converts pictures between pixel formats with a zimg filter graph built once, in the constructor,
 * for one pair of sizes and formats. A conversion runs from picture to picture, takes its source
 * rows from a callback, hands its result rows to a callback, or stores just a band of the result.
 * In the last three cases one side of the graph works on a small ring of rows that zimg refills or
 * empties through the C callbacks below. Graph, scratch memory and ring belong to the converter
 * and are reused by each conversion, so two conversions must not run on one converter at the same
 * time.
 */
#include "pipeline/format_converter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <zimg.h>

#include "failure.h"

namespace amplexa_cli {

namespace {

// zimg keeps its last error per thread, so this has to run on the thread whose call failed, before
// another zimg call there. Clearing it keeps an old message from turning up in a later failure.
std::string ZimgError() {
    char message[512] = {};
    zimg_get_last_error(message, sizeof(message));
    zimg_clear_last_error();
    return message;
}

// RGB pictures meet the host's YC through the host side's matrix (BT.709
// unless the input is YUV of another); YUV pictures keep their own values, so
// the matrix label only has to agree on both sides.
void Describe(zimg_image_format& out, int width, int height, const PixelFormat& format) {
    // The defaults come first because the fields not set below, transfer and primaries among them,
    // must hold valid values; left unspecified, they ask for no conversion.
    zimg_image_format_default(&out, ZIMG_API_VERSION);
    out.width = static_cast<unsigned>(width);
    out.height = static_cast<unsigned>(height);
    // Above 8 bits a sample takes a 16-bit word and depth tells how much of it is used: 10 bits
    // run from 0 to 1023 in the word's low bits.
    out.pixel_type = format.depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
    out.depth = static_cast<unsigned>(format.depth);
    out.pixel_range = format.fullRange ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
    switch (format.family) {
    case ColorFamily::Grey:
        out.color_family = ZIMG_COLOR_GREY;
        out.matrix_coefficients = ZIMG_MATRIX_UNSPECIFIED;
        break;
    case ColorFamily::Yuv:
        out.color_family = ZIMG_COLOR_YUV;
        out.matrix_coefficients = format.matrix == ColorMatrix::Bt601    ? ZIMG_MATRIX_170M
                                  : format.matrix == ColorMatrix::Bt2020 ? ZIMG_MATRIX_2020_NCL
                                                                         : ZIMG_MATRIX_709;
        out.subsample_w = static_cast<unsigned>(format.subsampleW);
        out.subsample_h = static_cast<unsigned>(format.subsampleH);
        break;
    case ColorFamily::Rgb:
        out.color_family = ZIMG_COLOR_RGB;
        // zimg refuses an RGB format with a YUV matrix, so the YUV side alone decides the
        // coefficients.
        out.matrix_coefficients = ZIMG_MATRIX_RGB;
        break;
    }
    switch (format.siting) {
    case ChromaSiting::Center: out.chroma_location = ZIMG_CHROMA_CENTER; break;
    case ChromaSiting::Left: out.chroma_location = ZIMG_CHROMA_LEFT; break;
    case ChromaSiting::TopLeft: out.chroma_location = ZIMG_CHROMA_TOP_LEFT; break;
    }
}

}  // namespace

void FormatConverter::GraphDeleter::operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }
// The blocks come from std::aligned_alloc, which pairs with free, not with delete.
void FormatConverter::FreeDeleter::operator()(void* p) const { std::free(p); }

FormatConverter::FormatConverter(int srcWidth, int srcHeight, const PixelFormat& src, int dstWidth, int dstHeight,
                                 const PixelFormat& dst) {
    zimg_image_format srcFormat, dstFormat;
    // Subsampled formats are converted at the size rounded up to whole chroma
    // samples; between pictures of one size both sides take the larger rounding,
    // as the Picture on the other side was allocated with (padW, padH).
    auto roundUp = [](int v, int multiple) { return (v + multiple - 1) / multiple * multiple; };
    // Example: 1919x1079 from 4:2:0 to 4:4:4 gives a multiple of 2 on both sides, so both become
    // 1920x1080. Rounding the sides separately would leave 1920 against 1919, and zimg would
    // rescale the picture. With different sizes each side rounds to its own subsampling, and the 0
    // set here is not used.
    const bool sameSize = srcWidth == dstWidth && srcHeight == dstHeight;
    const int multW = sameSize ? std::max(1 << src.subsampleW, 1 << dst.subsampleW) : 0;
    const int multH = sameSize ? std::max(1 << src.subsampleH, 1 << dst.subsampleH) : 0;
    const int srcW = roundUp(srcWidth, sameSize ? multW : 1 << src.subsampleW);
    const int srcH = roundUp(srcHeight, sameSize ? multH : 1 << src.subsampleH);
    const int dstW = roundUp(dstWidth, sameSize ? multW : 1 << dst.subsampleW);
    const int dstH = roundUp(dstHeight, sameSize ? multH : 1 << dst.subsampleH);
    Describe(srcFormat, srcW, srcH, src);
    Describe(dstFormat, dstW, dstH, dst);
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    // Chroma is resampled between subsampled and full grids with Spline36, a
    // sharp kernel with little ringing.
    params.resample_filter = ZIMG_RESIZE_SPLINE36;
    params.resample_filter_uv = ZIMG_RESIZE_SPLINE36;
    // Without dithering a value is simply rounded, so equal samples give equal results wherever
    // they lie in the picture.
    params.dither_type = ZIMG_DITHER_NONE;
    graph_.reset(zimg_filter_graph_build(&srcFormat, &dstFormat, &params));
    if (!graph_) throw Failure("pixel format conversion", ZimgError());
    std::size_t bytes = 0;
    if (zimg_filter_graph_get_tmp_size(graph_.get(), &bytes) != ZIMG_ERROR_SUCCESS)
        throw Failure("pixel format conversion", ZimgError());
    // aligned_alloc wants a size that is a multiple of the alignment, and the extra 64 keeps it
    // above zero: 100 bytes become 128 + 64 = 192, and 0 become 64.
    void* block = std::aligned_alloc(64, (bytes + 63) / 64 * 64 + 64);
    if (!block) throw std::bad_alloc();
    scratch_.reset(block);
}

FormatConverter::~FormatConverter() = default;

// Allocates the ring on the first call, for the graph's input side if source is set, else for its
// output side. Later calls return at once without looking at their arguments, so a converter has
// to stay with one direction, size and plane count. If this throws, ringBlock_ is still empty and
// the next call tries again.
void FormatConverter::PrepareRing(bool source, int width, int height, int planes) {
    if (ringBlock_) return;
    unsigned lines = 0;
    const zimg_error_code_e status = source ? zimg_filter_graph_get_input_buffering(graph_.get(), &lines)
                                            : zimg_filter_graph_get_output_buffering(graph_.get(), &lines);
    if (status != ZIMG_ERROR_SUCCESS) throw Failure("pixel format conversion", ZimgError());
    // Some graphs (a plain copy, say) want the whole picture at hand.
    ringMask_ = zimg_select_buffer_mask(lines);
    // The mask is a power of two less one, so that row & mask wraps: 5 lines give mask 7 and 8
    // rows. ZIMG_BUFFER_MAX wraps nothing, and adding 1 to it would overflow to 0, hence the
    // separate case with the full height.
    ringRows_ = ringMask_ == ZIMG_BUFFER_MAX ? static_cast<std::size_t>(height) : ringMask_ + 1u;
    // Room for two bytes per sample, rounded up to 64 for zimg's vector code: width 1000 needs
    // 2000 bytes and gets 2048. The total below is then a multiple of 64 too, as aligned_alloc
    // requires.
    ringStride_ = static_cast<std::ptrdiff_t>((static_cast<std::size_t>(width) * 2 + 63) / 64 * 64);
    ringPlanes_ = planes;
    const std::size_t bytes = static_cast<std::size_t>(ringStride_) * ringRows_ * planes;
    void* block = std::aligned_alloc(64, bytes);
    if (!block) throw std::bad_alloc();
    ringBlock_.reset(block);
}

namespace {

// What one conversion passes to its callbacks through zimg's user pointer. It owns nothing: the
// ring and the read or write function must outlive the graph's run. One of read and write is set,
// depending on the direction.
struct RowCall {
    const FormatConverter::RowReader* read = nullptr;
    const FormatConverter::RowWriter* write = nullptr;
    std::uint8_t* ring = nullptr;
    std::ptrdiff_t stride = 0;
    unsigned mask = 0;
    std::size_t rows = 0;  // per plane
    int planes = 0;
    // zimg calls back once per group of 1 << subsample_h luma rows, so 1 fits only while the side
    // with the ring has full-height chroma.
    unsigned rowsPerCall = 1;
    std::exception_ptr error;

    RowCall(void* ringBlock, std::ptrdiff_t ringStride, unsigned ringMask, std::size_t ringRows, int ringPlanes)
        : ring(static_cast<std::uint8_t*>(ringBlock)),
          stride(ringStride),
          mask(ringMask),
          rows(ringRows),
          planes(ringPlanes) {}

    // The planes lie one after another in the ring. With 8 rows and mask 7, row 10 of plane 1 is
    // at (8 + 2) * stride. The samples are handed out as 16-bit words, so the graph's format on
    // this side must have more than 8 bits.
    std::uint16_t* Row(int plane, unsigned row) const {
        return reinterpret_cast<std::uint16_t*>(ring + (static_cast<std::size_t>(plane) * rows + (row & mask)) * stride);
    }
};

// zimg calls this before it reads row i, to have columns left to right filled in the ring. The
// pointers passed on are those of column 0, not of left. Grey calls get null for the two chroma
// rows.
int UnpackRows(void* user, unsigned i, unsigned left, unsigned right) {
    auto* call = static_cast<RowCall*>(user);
    try {
        for (unsigned row = i; row < i + call->rowsPerCall; ++row)
            (*call->read)(static_cast<int>(row), static_cast<int>(left), static_cast<int>(right), call->Row(0, row),
                          call->planes > 1 ? call->Row(1, row) : nullptr, call->planes > 1 ? call->Row(2, row) : nullptr);
    } catch (...) {
        // An exception must not unwind through zimg's C interface. It is kept here, the nonzero
        // return stops the graph, and the caller rethrows it.
        call->error = std::current_exception();
        return 1;
    }
    return 0;
}

// The counterpart of UnpackRows, called once row i is complete in the ring. The writer has to use
// the samples before it returns, since later rows overwrite the same slot.
int PackRows(void* user, unsigned i, unsigned left, unsigned right) {
    auto* call = static_cast<RowCall*>(user);
    try {
        for (unsigned row = i; row < i + call->rowsPerCall; ++row)
            (*call->write)(static_cast<int>(row), static_cast<int>(left), static_cast<int>(right), call->Row(0, row),
                           call->planes > 1 ? call->Row(1, row) : nullptr, call->planes > 1 ? call->Row(2, row) : nullptr);
    } catch (...) {
        call->error = std::current_exception();
        return 1;
    }
    return 0;
}

// The structs are declared uninitialised, so each plane gets a null pointer and the mask of a
// full, unwrapped picture. Callers then fill in the planes they have and change the mask only for
// planes in the ring.
void ClearBuffers(zimg_image_buffer_const& in, zimg_image_buffer& out) {
    in.version = ZIMG_API_VERSION;
    out.version = ZIMG_API_VERSION;
    for (int p = 0; p < 4; ++p) {
        in.plane[p].data = nullptr;
        in.plane[p].stride = 0;
        in.plane[p].mask = ZIMG_BUFFER_MAX;
        out.plane[p].data = nullptr;
        out.plane[p].stride = 0;
        out.plane[p].mask = ZIMG_BUFFER_MAX;
    }
}

// Borrows the picture's memory, so the picture must outlive the conversion.
FormatConverter::Planes PlanesOf(const Picture& picture) {
    FormatConverter::Planes planes;
    planes.count = picture.format().colorPlanes();
    for (int p = 0; p < planes.count; ++p) {
        planes.data[p] = picture.row(p, 0);
        planes.stride[p] = picture.stride(p);
    }
    return planes;
}

}  // namespace

// Passes the padded size, because the graph was built for sizes rounded up to whole chroma
// samples.
void FormatConverter::ConvertFromRows(const RowReader& read, Picture& dst) {
    ConvertFromRows(read, PlanesOf(dst), dst.paddedWidth(), dst.paddedHeight());
}

void FormatConverter::ConvertToRows(const Picture& src, const RowWriter& write) {
    ConvertToRows(PlanesOf(src), src.paddedWidth(), src.paddedHeight(), write);
}

void FormatConverter::ConvertFromRows(const RowReader& read, const Planes& dst, int width, int height) {
    // Host-side pictures are 4:4:4: one row per call.
    const int planes = dst.count == 1 ? 1 : 3;
    PrepareRing(true, width, height, planes);
    RowCall call(ringBlock_.get(), ringStride_, ringMask_, ringRows_, ringPlanes_);
    call.read = &read;
    zimg_image_buffer_const in;
    zimg_image_buffer out;
    ClearBuffers(in, out);
    for (int p = 0; p < ringPlanes_; ++p) {
        in.plane[p].data = call.Row(p, 0);
        in.plane[p].stride = ringStride_;
        in.plane[p].mask = ringMask_;
    }
    for (int p = 0; p < dst.count; ++p) {
        // Planes holds const pointers for sources and destinations alike; a destination's memory
        // must really be writable.
        out.plane[p].data = const_cast<std::uint8_t*>(dst.data[p]);
        out.plane[p].stride = dst.stride[p];
    }
    const zimg_error_code_e status =
        zimg_filter_graph_process(graph_.get(), &in, &out, scratch_.get(), UnpackRows, &call, nullptr, nullptr);
    // The callback's own exception goes first, as zimg's status would only say that a callback
    // failed.
    if (call.error) std::rethrow_exception(call.error);
    if (status != ZIMG_ERROR_SUCCESS) throw Failure("pixel format conversion", ZimgError());
}

// Here the ring is on the output side: zimg reads src directly, and PackRows passes each finished
// row to write.
void FormatConverter::ConvertToRows(const Planes& src, int width, int height, const RowWriter& write) {
    const int planes = src.count == 1 ? 1 : 3;
    // Width of the target: the source's padded width (same size, 4:4:4 target).
    PrepareRing(false, width, height, planes);
    RowCall call(ringBlock_.get(), ringStride_, ringMask_, ringRows_, ringPlanes_);
    call.write = &write;
    zimg_image_buffer_const in;
    zimg_image_buffer out;
    ClearBuffers(in, out);
    for (int p = 0; p < src.count; ++p) {
        in.plane[p].data = src.data[p];
        in.plane[p].stride = src.stride[p];
    }
    for (int p = 0; p < ringPlanes_; ++p) {
        out.plane[p].data = call.Row(p, 0);
        out.plane[p].stride = ringStride_;
        out.plane[p].mask = ringMask_;
    }
    const zimg_error_code_e status =
        zimg_filter_graph_process(graph_.get(), &in, &out, scratch_.get(), nullptr, nullptr, PackRows, &call);
    if (call.error) std::rethrow_exception(call.error);
    if (status != ZIMG_ERROR_SUCCESS) throw Failure("pixel format conversion", ZimgError());
}

// Both sides are whole pictures in memory, so neither ring nor callbacks are needed. The planes
// must cover the rounded sizes given to the graph and be aligned as zimg requires.
void FormatConverter::Convert(const Planes& src, const Planes& dst) {
    zimg_image_buffer_const in;
    zimg_image_buffer out;
    ClearBuffers(in, out);
    for (int p = 0; p < src.count; ++p) {
        in.plane[p].data = src.data[p];
        in.plane[p].stride = src.stride[p];
    }
    for (int p = 0; p < dst.count; ++p) {
        out.plane[p].data = const_cast<std::uint8_t*>(dst.data[p]);
        out.plane[p].stride = dst.stride[p];
    }
    if (zimg_filter_graph_process(graph_.get(), &in, &out, scratch_.get(), nullptr, nullptr, nullptr, nullptr) !=
        ZIMG_ERROR_SUCCESS)
        throw Failure("pixel format conversion", ZimgError());
}

namespace {

// The state for KeepRows. Unlike RowCall it addresses the ring in bytes, so it serves 8-bit and
// 16-bit outputs, and it allows for subsampled chroma.
struct KeptRows {
    std::uint8_t* ring = nullptr;
    std::ptrdiff_t ringStride = 0;
    std::size_t ringRows = 0;
    unsigned mask = 0;
    FormatConverter::Planes dst;
    int firstRow = 0, endRow = 0, subsampleW = 0, subsampleH = 0, bytesPerSample = 1;

    const std::uint8_t* Ring(int plane, unsigned row) const {
        return ring + (static_cast<std::size_t>(plane) * ringRows + (row & mask)) * static_cast<std::size_t>(ringStride);
    }
};

int KeepRows(void* user, unsigned i, unsigned left, unsigned right) {
    const auto* kept = static_cast<const KeptRows*>(user);
    const int first = static_cast<int>(i);
    // A group of rows is kept or dropped by its first row. With 4:2:0 the band should therefore
    // start and end on even rows: from firstRow 1, the group of rows 0 and 1 would be dropped
    // whole.
    if (first < kept->firstRow || first >= kept->endRow) return 0;
    const std::size_t bps = static_cast<std::size_t>(kept->bytesPerSample);
    // Rows are numbered from the top of the picture on both sides, so dst must point to the
    // picture's row 0, not to the band's first row. Only the ring wraps.
    auto copy = [&](int plane, unsigned row, unsigned from, unsigned to) {
        std::memcpy(const_cast<std::uint8_t*>(kept->dst.data[plane]) + static_cast<std::ptrdiff_t>(row) * kept->dst.stride[plane] +
                        from * bps,
                    kept->Ring(plane, row) + from * bps, (to - from) * bps);
    };
    // Example for 4:2:0 with i = 6 and columns 0 to 1919: luma rows 6 and 7 are copied, then
    // chroma row 3 with columns 0 to 960. The right edge rounds up so that an odd width keeps its
    // last chroma sample.
    for (unsigned row = i; row < i + (1u << kept->subsampleH); ++row) copy(0, row, left, right);
    for (int p = 1; p < kept->dst.count; ++p)
        copy(p, i >> kept->subsampleH, left >> kept->subsampleW,
             (right + (1u << kept->subsampleW) - 1) >> kept->subsampleW);
    return 0;
}

}  // namespace

// Runs the graph over the whole source but stores only rows firstRow up to, not including, endRow,
// leaving the rest of dst untouched. Subsampling and bytes per sample must be those of the output
// format the graph was built for, since nothing here compares them.
void FormatConverter::ConvertRows(const Planes& src, const Planes& dst, int width, int height, int firstRow,
                                  int endRow, int subsampleW, int subsampleH, int bytesPerSample) {
    PrepareRing(false, width, height, dst.count);
    KeptRows kept;
    kept.ring = static_cast<std::uint8_t*>(ringBlock_.get());
    kept.ringStride = ringStride_;
    kept.ringRows = ringRows_;
    kept.mask = ringMask_;
    kept.dst = dst;
    kept.firstRow = firstRow;
    kept.endRow = endRow;
    kept.subsampleW = subsampleW;
    kept.subsampleH = subsampleH;
    kept.bytesPerSample = bytesPerSample;
    zimg_image_buffer_const in;
    zimg_image_buffer out;
    ClearBuffers(in, out);
    for (int p = 0; p < src.count; ++p) {
        in.plane[p].data = src.data[p];
        in.plane[p].stride = src.stride[p];
    }
    for (int p = 0; p < dst.count; ++p) {
        // Must match the layout KeptRows::Ring computes, or KeepRows would copy from the wrong
        // place. Chroma planes get as many ring rows as luma.
        out.plane[p].data = kept.ring + static_cast<std::size_t>(p) * ringRows_ * static_cast<std::size_t>(ringStride_);
        out.plane[p].stride = ringStride_;
        out.plane[p].mask = ringMask_;
    }
    // KeepRows only copies memory and cannot throw, so there is no stored exception to look at,
    // just zimg's status.
    if (zimg_filter_graph_process(graph_.get(), &in, &out, scratch_.get(), nullptr, nullptr, KeepRows, &kept) !=
        ZIMG_ERROR_SUCCESS)
        throw Failure("pixel format conversion", ZimgError());
}

}  // namespace amplexa_cli
