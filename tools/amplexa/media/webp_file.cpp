// WebP through libwebp; its EXIF, ICCP and XMP chunks through the demuxer and the muxer.
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "failure.h"
#include "media/orientation.h"
#include "media/output_file.h"
#include "media/still_files.h"
#include "media/webp_file.h"

namespace amplexa_cli {

namespace {

// The orientation from the EXIF chunk; metadata, if given, gets that chunk
// and the colour profile.
int WebpOrientation(const std::vector<unsigned char>& data, StillMetadata* metadata) {
    // WebPData only points at the bytes, so data has to outlive the demuxer and the chunk
    // iterators, which read from it.
    WebPData whole{data.data(), data.size()};
    WebPDemuxer* demuxer = WebPDemux(&whole);
    // A file the demuxer cannot follow counts as upright (orientation 1), and metadata is left as
    // it came.
    if (!demuxer) return 1;
    int orientation = 1;
    WebPChunkIterator chunk;
    // Chunks are numbered from 1. The iterator is released only where the lookup succeeded, and
    // after the last use of its bytes.
    if (WebPDemuxGetChunk(demuxer, "EXIF", 1, &chunk)) {
        // Read even without metadata, since ReadWebpPicture needs the orientation to turn the
        // picture.
        orientation = ExifOrientation(chunk.chunk.bytes, chunk.chunk.size);
        if (metadata) metadata->exif = BareExif(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (metadata && WebPDemuxGetChunk(demuxer, "ICCP", 1, &chunk)) {
        metadata->icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    // Chunk names are four characters long, hence the space that ends this one.
    if (metadata && WebPDemuxGetChunk(demuxer, "XMP ", 1, &chunk)) {
        metadata->xmp.assign(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demuxer);
    return orientation;
}

// The encoded picture with the metadata's chunks added by the muxer, which
// also sets the extended header's flags for them.
std::vector<std::uint8_t> WithChunks(const std::uint8_t* encoded, std::size_t bytes, const StillMetadata& metadata,
                                     const std::string& name) {
    const WebPData picture{encoded, bytes};
    // The 0 tells the muxer not to copy: it keeps pointing at the encoded bytes, so these must
    // stay alive until the file is assembled. The same goes for the chunks set below.
    std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxCreate(&picture, 0), WebPMuxDelete);
    if (!mux) throw Failure(name, "WebP cannot be written (the muxer failed)");
    const WebPData icc{metadata.icc.data(), metadata.icc.size()};
    const WebPData exif{metadata.exif.data(), metadata.exif.size()};
    const WebPData xmp{reinterpret_cast<const std::uint8_t*>(metadata.xmp.data()), metadata.xmp.size()};
    // Empty metadata sets no chunk at all, rather than one of no bytes. The first chunk refused
    // ends the chain and fails the whole write.
    if ((!metadata.icc.empty() && WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK) ||
        (!metadata.exif.empty() && WebPMuxSetChunk(mux.get(), "EXIF", &exif, 0) != WEBP_MUX_OK) ||
        (!metadata.xmp.empty() && WebPMuxSetChunk(mux.get(), "XMP ", &xmp, 0) != WEBP_MUX_OK))
        throw Failure(name, "WebP cannot be written (the muxer refused the metadata)");
    WebPData assembled{nullptr, 0};
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        throw Failure(name, "WebP cannot be written (the muxer failed)");
    // The assembled file is in memory the library allocated; it is copied so that the caller gets
    // a plain vector and WebPDataClear can free the original here.
    std::vector<std::uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return out;
}

}  // namespace

// A side of exactly 16383 passes and 16384 throws. WriteWebp calls this before it makes any
// pixels.
void CheckWebpSize(const std::string& name, int width, int height) {
    if (width > kLargestWebpSide || height > kLargestWebpSide)
        throw Failure(name, "a WebP holds at most " + std::to_string(kLargestWebpSide) +
                                " pixels on each side; this picture is " + std::to_string(width) + "x" +
                                std::to_string(height));
}

// Decodes to packed 8-bit RGB or RGBA, spreads that into the picture's planes and turns the result
// by the EXIF orientation. Each failure throws with the file's name.
static Picture ReadWebpPicture(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata) {
    WebPBitstreamFeatures features;
    // This reads only the headers, so animations and sizes beyond the limit are refused before
    // memory is taken for the pixels.
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
        throw Failure(name, "not a readable WebP");
    if (features.has_animation) throw Failure(name, "is an animated WebP; only still pictures are read");
    CheckFrameSize(name, features.width, features.height);
    const bool alpha = features.has_alpha != 0;
    int width = 0, height = 0;
    // The decoder returns null on failure and otherwise a buffer that WebPFree must release, which
    // the pointer does on every way out. It also fills in width and height.
    std::unique_ptr<std::uint8_t, void (*)(void*)> pixels(
        alpha ? WebPDecodeRGBA(data.data(), data.size(), &width, &height)
              : WebPDecodeRGB(data.data(), data.size(), &width, &height),
        WebPFree);
    if (!pixels) throw Failure(name, "the image data is cut short or damaged");
    PixelFormat format;
    format.family = ColorFamily::Rgb;
    format.depth = 8;
    format.fullRange = true;
    Picture picture(width, height, format, alpha);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        // Decoded rows follow each other without padding. The cast comes first so that the whole
        // product is computed in size_t and not in int.
        const std::uint8_t* in = pixels.get() + static_cast<std::size_t>(y) * width * channels;
        for (int c = 0; c < channels; ++c) {
            std::uint8_t* out = picture.row(c < 3 ? c : 3, y);
            // Picks one channel out of the interleaved pixels: with alpha, green (c = 1) of pixel
            // x = 2 is in[2 * 4 + 1], the tenth byte of the row.
            for (int x = 0; x < width; ++x) out[x] = in[x * channels + c];
        }
    }
    picture.RepeatEdges();
    // The chunks are read only now, so metadata stays untouched when the pixels cannot be decoded.
    return Orient(std::move(picture), WebpOrientation(data, metadata));
}

// Encodes the picture and writes the file in one piece, passing it through the muxer only when
// there is metadata to add.
void WriteWebp(OutputFile& out, const Picture& picture, int quality, const StillMetadata& metadata) {
    CheckWebpSize(out.name(), picture.width(), picture.height());
    const bool alpha = picture.hasAlpha();
    const int channels = alpha ? 4 : 3;
    const int width = picture.width(), height = picture.height();
    const std::vector<std::uint8_t> pixels = InterleavedRgb(picture, alpha);
    std::uint8_t* encoded = nullptr;
    const int stride = width * channels;
    std::size_t bytes;
    // Quality 100 and above means lossless; anything below goes to the lossy encoder as it is, so
    // 99 is still lossy.
    if (quality >= 100)
        bytes = alpha ? WebPEncodeLosslessRGBA(pixels.data(), width, height, stride, &encoded)
                      : WebPEncodeLosslessRGB(pixels.data(), width, height, stride, &encoded);
    else
        bytes = alpha ? WebPEncodeRGBA(pixels.data(), width, height, stride, static_cast<float>(quality), &encoded)
                      : WebPEncodeRGB(pixels.data(), width, height, stride, static_cast<float>(quality), &encoded);
    // Takes over the encoder's buffer before the result is checked, so that it is freed on the
    // throw and on both returns. After a failure, bytes is 0.
    std::unique_ptr<std::uint8_t, void (*)(void*)> release(encoded, WebPFree);
    if (bytes == 0) throw Failure(out.name(), "WebP cannot be written (the encoder failed)");
    // With nothing to add, the encoder's output is already a complete file.
    if (metadata.icc.empty() && metadata.exif.empty() && metadata.xmp.empty()) {
        out.Write(encoded, bytes);
        return;
    }
    const std::vector<std::uint8_t> whole = WithChunks(encoded, bytes, metadata, out.name());
    out.Write(whole.data(), whole.size());
}

// Decoding, reading the chunks and turning the picture all run inside the wrapper, which is given
// the file's name.
Picture ReadWebp(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata) {
    return NamingMemoryFailures(name, [&] { return ReadWebpPicture(data, name, metadata); });
}

}  // namespace amplexa_cli
