/*
 * Decodes a PNG stream into a planar Picture and encodes a Picture as a PNG, both through libpng.
 * A libpng error goes to OnPngError, which jumps back to the setjmp in ReadPng or WritePng, and
 * that function turns the saved text into a Failure. Reading has libpng convert palettes, small
 * grey depths and transparency, takes in the whole image and then splits it into planes. Writing
 * builds one interleaved row at a time, and the compressed bytes reach the OutputFile through
 * OnPngWrite.
 */
#include "png_file.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <png.h>

#include "failure.h"
#include "output_file.h"

namespace amplexa_cli {

namespace {

// libpng reports errors by longjmp; everything that must survive one lives in
// this record, which outlives the jump target.
struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // A fixed array, so that OnPngError can keep the text without allocating just before it jumps.
    char message[256] = {};
    OutputFile* out = nullptr;
    // Text of an exception caught in OnPngWrite; WritePng looks here first to tell a failed output
    // from an error of libpng's own.
    std::string writeError;
    bool grey = false, alpha = false;  // of the picture being written
    int channels = 0, depth = 0;
};

// libpng requires that an error handler never returns. The message is cut to 255 characters and
// copied before the jump, because the caller's text may not outlive it.
extern "C" void OnPngError(png_structp png, png_const_charp message) {
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof(session->message), "%s", message);
    png_longjmp(png, 1);
}

extern "C" void OnPngWarning(png_structp, png_const_charp) {}

// No exception may pass through libpng's C frames, so a failed Write is caught here, kept as text
// and raised again as a libpng error, which ends in the setjmp branch of WritePng.
extern "C" void OnPngWrite(png_structp png, png_bytep data, png_size_t bytes) {
    auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
    try {
        session->out->Write(data, bytes);
    } catch (const std::exception& e) {
        session->writeError = e.what();
    }
    // Outside the handler: the jump must not leave an exception half-handled.
    if (!session->writeError.empty()) png_error(png, "write failed");
}

// Must exist although it does nothing: given a null flush function libpng falls back to its own,
// which takes the io pointer for a FILE*, and here that pointer is the session.
extern "C" void OnPngFlush(png_structp) {}

// Interleaved rows to planes and back; samples are in native byte order.
template <typename Sample>
void Deinterleave(const unsigned char* pixels, std::size_t rowBytes, int channels, Picture& picture) {
    const int colour = picture.format().colorPlanes();
    for (int y = 0; y < picture.height(); ++y) {
        const Sample* in = reinterpret_cast<const Sample*>(pixels + y * rowBytes);
        for (int c = 0; c < channels; ++c) {
            // Alpha is the last channel in the row but sits in plane 3 of the picture. Grey with
            // alpha has one colour plane, so channel 0 goes to plane 0 and channel 1 to plane 3;
            // with RGB and alpha the numbers agree.
            const int plane = c < colour ? c : 3;
            Sample* out = reinterpret_cast<Sample*>(picture.row(plane, y));
            for (int x = 0; x < picture.width(); ++x) out[x] = in[x * channels + c];
        }
    }
}

// Fills rowBuffer with row y alone; the buffer must already hold width * channels samples. Grey
// with alpha comes out as g0 a0 g1 a1 and so on.
template <typename Sample>
void Interleave(const Picture& picture, int channels, std::vector<unsigned char>& rowBuffer, int y) {
    const int colour = picture.format().colorPlanes();
    Sample* out = reinterpret_cast<Sample*>(rowBuffer.data());
    for (int c = 0; c < channels; ++c) {
        const int plane = c < colour ? c : 3;
        const Sample* in = reinterpret_cast<const Sample*>(picture.row(plane, y));
        for (int x = 0; x < picture.width(); ++x) out[x * channels + c] = in[x];
    }
}

// PNG stores 16-bit samples with the high byte first, so both directions ask libpng to swap bytes
// only where this returns true.
bool LittleEndianHost() {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

}  // namespace

Picture ReadPng(std::FILE* file, const std::string& name) {
    PngSession session;
    session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, OnPngError, OnPngWarning);
    if (!session.png) throw std::bad_alloc();
    session.info = png_create_info_struct(session.png);
    // Stands before the setjmp, so the libpng structures are released on a normal return and on
    // every throw below, including the one from the jump branch.
    struct Release {
        PngSession& s;
        ~Release() { png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr); }
    } release{session};
    if (!session.info) throw std::bad_alloc();

    // Filled only between the jump target and the end; heap objects whose
    // owners sit outside the jump.
    // The decoded rows, left uninitialised: libpng writes every byte, and a
    // picture whose data breaks off early touches only the memory it filled.
    auto pixels = std::make_unique<std::unique_ptr<unsigned char[]>>();
    auto rows = std::make_unique<std::vector<png_bytep>>();
    auto picture = std::make_unique<Picture>();
    // Names the stage that failed: empty while the header is read, which gives the general message
    // below, and set once the pixel data is being read.
    auto problem = std::make_unique<std::string>();

    // Returns 0 when first called and 1 when OnPngError jumps back. Throwing from here, in this
    // function's own frame, lets the destructors above run as usual.
    if (setjmp(png_jmpbuf(session.png))) {
        if (problem->empty()) *problem = "not a readable PNG";
        throw Failure(name, *problem + " (" + session.message + ")");
    }
    png_init_io(session.png, file);
    png_read_info(session.png, session.info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(session.png, session.info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    // Checked before anything is sized from the header, and it also keeps the later casts of width
    // and height to int in range.
    if (width > static_cast<png_uint_32>(kLargestFrameSide) || height > static_cast<png_uint_32>(kLargestFrameSide))
        throw Failure(name, "is " + std::to_string(width) + "x" + std::to_string(height) +
                                " pixels, larger than the largest frame (" + std::to_string(kLargestFrameSide) +
                                " on each side)");

    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(session.png);
    // Scales as well as unpacks: the 2-bit values 0, 1, 2, 3 become 0, 85, 170, 255.
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(session.png);
    const bool transparency = png_get_valid(session.png, session.info, PNG_INFO_tRNS) != 0;
    if (transparency) png_set_tRNS_to_alpha(session.png);
    // Has to follow png_read_info, since png_set_swap takes effect only when libpng already knows
    // the depth is 16.
    if (bitDepth == 16 && LittleEndianHost()) png_set_swap(session.png);
    png_set_interlace_handling(session.png);
    // Applies the conversions asked for above, so they must all come before it. The queries below
    // then describe the converted rows: a 4-bit palette image with transparency reports 4 channels
    // of 8 bits.
    png_read_update_info(session.png, session.info);

    const int channels = png_get_channels(session.png, session.info);
    const int depth = png_get_bit_depth(session.png, session.info);
    const int finalType = png_get_color_type(session.png, session.info);
    const bool alpha = (finalType & PNG_COLOR_MASK_ALPHA) != 0;
    const bool grey = (finalType & PNG_COLOR_MASK_COLOR) == 0;

    PixelFormat format;
    format.family = grey ? ColorFamily::Grey : ColorFamily::Rgb;
    format.depth = depth;
    format.fullRange = true;
    // Bytes of a converted row, so 16-bit samples count double: 100 pixels of RGB take 600 bytes.
    const std::size_t rowBytes = png_get_rowbytes(session.png, session.info);
    pixels->reset(new unsigned char[rowBytes * height]);
    rows->resize(height);
    // png_read_image wants a pointer for each row. They all point into the one block, which must
    // stay in place until the planes are filled.
    for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = pixels->get() + y * rowBytes;
    *picture = Picture(static_cast<int>(width), static_cast<int>(height), format, alpha);
    *problem = "the image data is cut short or damaged";
    png_read_image(session.png, rows->data());
    png_read_end(session.png, nullptr);
    problem->clear();

    // The channel count must be the colour planes plus alpha, because Deinterleave picks planes by
    // that rule.
    if (channels != format.colorPlanes() + (alpha ? 1 : 0)) throw Failure(name, "has an unexpected channel layout");
    if (depth > 8)
        Deinterleave<std::uint16_t>(pixels->get(), rowBytes, channels, *picture);
    else
        Deinterleave<std::uint8_t>(pixels->get(), rowBytes, channels, *picture);
    return std::move(*picture);
}

void WritePng(OutputFile& out, const Picture& picture) {
    PngSession session;
    session.out = &out;
    session.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, OnPngError, OnPngWarning);
    if (!session.png) throw std::bad_alloc();
    session.info = png_create_info_struct(session.png);
    struct Release {
        PngSession& s;
        ~Release() { png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr); }
    } release{session};
    if (!session.info) throw std::bad_alloc();

    // Kept in the session, whose address libpng holds, rather than in locals
    // that the error jump may leave indeterminate.
    session.grey = picture.format().family == ColorFamily::Grey;
    session.alpha = picture.hasAlpha();
    // Grey with alpha gives 2 channels, RGB without alpha 3.
    session.channels = (session.grey ? 1 : 3) + (session.alpha ? 1 : 0);
    session.depth = picture.format().depth > 8 ? 16 : 8;
    const bool& grey = session.grey;
    const bool& alpha = session.alpha;
    const int& channels = session.channels;
    const int& depth = session.depth;
    auto rowBuffer = std::make_unique<std::vector<unsigned char>>(
        static_cast<std::size_t>(picture.width()) * channels * (depth / 8));

    if (setjmp(png_jmpbuf(session.png))) {
        // The output's own message goes on unchanged, with no file name added here.
        if (!session.writeError.empty()) throw Failure("", session.writeError);
        throw Failure(out.name(), std::string("PNG cannot be written: ") + session.message);
    }
    png_set_write_fn(session.png, &session, OnPngWrite, OnPngFlush);
    const int colorType = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                               : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(session.png, session.info, static_cast<png_uint_32>(picture.width()),
                 static_cast<png_uint_32>(picture.height()), depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Fast deflate: frames are large and the time goes to the filter.
    png_set_compression_level(session.png, 3);
    png_write_info(session.png, session.info);
    // Comes after png_write_info because libpng learns the depth of the written image there; an
    // earlier png_set_swap would have no effect.
    if (depth == 16 && LittleEndianHost()) png_set_swap(session.png);
    for (int y = 0; y < picture.height(); ++y) {
        if (depth == 16)
            Interleave<std::uint16_t>(picture, channels, *rowBuffer, y);
        else
            Interleave<std::uint8_t>(picture, channels, *rowBuffer, y);
        png_write_row(session.png, rowBuffer->data());
    }
    png_write_end(session.png, nullptr);
}

}  // namespace amplexa_cli
