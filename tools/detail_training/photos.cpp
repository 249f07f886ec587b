/*
 * Turns photographs into the pictures and frames that training works on. A file is read into
 * packed RGB and can then be cropped, resized, passed through JPEG, or turned into luma or a host
 * frame. The H.264 path takes RGB and returns a host frame directly, because its decoded picture
 * is already Y, Cb and Cr. The functions here share no state of their own, though H264RoundTrip
 * can lower libavutil's process-wide log level. Most failures in files and codecs surface as
 * std::runtime_error.
 */
#include "photos.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

// libjpeg's header needs stdio first.
#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace detail_training {

namespace {

// Reads the whole file at once, since both decoders work from memory and ReadPhoto must see the
// first bytes before it picks one. Stream buffer iterators keep every byte, whitespace included.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Uses libpng's simplified interface: the begin call fills in the size, the chosen format then
// fixes the buffer size, and the finish call decodes. The order matters, because PNG_IMAGE_SIZE
// depends on both the header and the format.
RgbImage ReadPng(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        throw std::runtime_error(path + ": not a PNG file libpng reads (" + image.message + ")");
    }
    image.format = PNG_FORMAT_RGB;
    RgbImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which is what RgbImage::Pixel expects. With no
    // background colour given, libpng composes transparent pixels onto what the buffer holds, here
    // the zeros from resize, so they fall on black.
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error(path + ": PNG data cannot be read (" + image.message + ")");
    }
    return out;
}

// libjpeg requires that error_exit never return to it. Throwing here leaves the library and
// carries its formatted message; the path is added later by ReadPhoto.
[[noreturn]] void ThrowJpegError(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    throw std::runtime_error(text);
}

// Decodes to packed RGB whatever colour space the file stores. The catch block exists only to
// release libjpeg's memory before the error travels on.
RgbImage DecodeJpeg(const std::uint8_t* data, std::size_t size) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    error.error_exit = ThrowJpegError;
    jpeg_create_decompress(&info);
    RgbImage out;
    try {
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&info, TRUE);
        // These settings must follow jpeg_read_header, which sets defaults of its own, and precede
        // jpeg_start_decompress, which fixes output_width and output_height from them.
        info.out_color_space = JCS_RGB;
        info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&info);
        out.width = static_cast<int>(info.output_width);
        out.height = static_cast<int>(info.output_height);
        out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
        while (info.output_scanline < info.output_height) {
            // output_scanline is advanced by jpeg_read_scanlines, so it serves both as the loop
            // counter and as the index of the row to fill.
            JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    } catch (...) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    jpeg_destroy_decompress(&info);
    return out;
}

// Piecewise cubic kernel with a = -0.5. It is 1 at 0 and 0 at the other whole numbers, so sampling
// exactly on a pixel returns that pixel: Cubic(1) = 1.5 - 2.5 + 1 = 0. At 1.5 it gives -0.0625,
// the negative lobe that makes edges overshoot.
double Cubic(double x) {
    const double a = std::fabs(x);
    if (a <= 1) return 1.5 * a * a * a - 2.5 * a * a + 1;
    if (a <= 2) return -0.5 * a * a * a + 2.5 * a * a - 4 * a + 2;
    return 0;
}

// The source elements, 0-based, that make up one output element, with their weights. Both vectors
// run in parallel, and an index may occur twice where the border is mirrored.
struct Contribution {
    std::vector<int> index;
    std::vector<double> weight;
};

// The weights of MATLAB's imresize along one axis of n elements to m.
std::vector<Contribution> Contributions(int n, int m) {
    const double scale = static_cast<double>(m) / n;
    const bool reducing = scale < 1;
    // When reducing, the kernel is stretched by 1 / scale so that it also acts as the low-pass
    // filter. Halving gives width 8 and 10 taps; the two extra taps cover the rounding of the left
    // end and get weight 0 when outside the kernel.
    const double width = reducing ? 4.0 / scale : 4.0;
    std::vector<Contribution> out(static_cast<std::size_t>(m));
    const int taps = static_cast<int>(std::ceil(width)) + 2;
    for (int i = 1; i <= m; ++i) {
        // Centre of output element i in 1-based source coordinates. For n = 4 and m = 2 the first
        // output has u = 2 - 0.5 = 1.5, midway between source elements 1 and 2.
        const double u = i / scale + 0.5 * (1 - 1 / scale);
        const int left = static_cast<int>(std::floor(u - width / 2));
        Contribution& c = out[static_cast<std::size_t>(i - 1)];
        double sum = 0;
        for (int k = 0; k < taps; ++k) {
            const int j = left + k;
            const double w = reducing ? scale * Cubic(scale * (u - j)) : Cubic(u - j);
            // Mirrored with the edge repeated, as MATLAB's symmetric padding.
            int idx = j - 1;
            // The remainder is taken twice because % keeps the sign in C++. With n = 4, index -1
            // becomes 7 and then 8 - 1 - 7 = 0, while index 4 becomes 3.
            const int period = 2 * n;
            idx = ((idx % period) + period) % period;
            if (idx >= n) idx = period - 1 - idx;
            c.index.push_back(idx);
            c.weight.push_back(w);
            sum += w;
        }
        // Makes the weights sum to 1, so a flat area keeps its exact level wherever the kernel
        // falls.
        for (double& w : c.weight) w /= sum;
    }
    return out;
}

}  // namespace

// Chooses the decoder by signature, so the file's extension plays no part. The size checks come
// first to keep the byte tests inside short or empty files.
RgbImage ReadPhoto(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') {
        return ReadPng(path, bytes);
    }
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        try {
            return DecodeJpeg(bytes.data(), bytes.size());
        } catch (const std::exception& e) {
            throw std::runtime_error(path + ": " + e.what());
        }
    }
    throw std::runtime_error(path + ": neither a PNG nor a JPEG file");
}

void WritePng(const std::string& path, const RgbImage& image) {
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
        throw std::runtime_error(path + ": cannot be written (" + png.message + ")");
    }
}

// The weights depend only on the position along an axis, so they are computed once per axis and
// reused for each row, column and channel.
RgbImage ResizeBicubic(const RgbImage& image, int width, int height) {
    const int w = image.width, h = image.height;
    // Rows first: h -> height for every column.
    const auto vertical = Contributions(h, height);
    // The half-resized picture, new height by old width, stays in double and is not clamped.
    // Rounding here would add a second error, and clamping would cut overshoot that the horizontal
    // pass can still average away.
    std::vector<double> middle(static_cast<std::size_t>(height) * w * 3);
    for (int y = 0; y < height; ++y) {
        const Contribution& c = vertical[static_cast<std::size_t>(y)];
        for (int x = 0; x < w; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                double s = 0;
                for (std::size_t k = 0; k < c.index.size(); ++k) s += c.weight[k] * image.Pixel(x, c.index[k])[ch];
                middle[(static_cast<std::size_t>(y) * w + x) * 3 + ch] = s;
            }
        }
    }
    const auto horizontal = Contributions(w, width);
    RgbImage out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Contribution& c = horizontal[static_cast<std::size_t>(x)];
            for (int ch = 0; ch < 3; ++ch) {
                double s = 0;
                for (std::size_t k = 0; k < c.index.size(); ++k) {
                    s += c.weight[k] * middle[(static_cast<std::size_t>(y) * w + c.index[k]) * 3 + ch];
                }
                // The kernel's negative lobes can push a sum below 0 or above 255 next to strong
                // edges, so the value is clamped before it is narrowed.
                out.Pixel(x, y)[ch] = static_cast<std::uint8_t>(std::clamp(std::lround(s), 0L, 255L));
            }
        }
    }
    return out;
}

// The rectangle must lie wholly inside the image: rows are copied by address, without a bounds
// check.
RgbImage Crop(const RgbImage& image, int x0, int y0, int width, int height) {
    RgbImage out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) std::memcpy(out.Pixel(0, y), image.Pixel(x0, y0 + y), 3 * static_cast<std::size_t>(width));
    return out;
}

RgbImage CropToMultiple(const RgbImage& image, int multiple) {
    // Integer division drops the remainder, so 101 with a multiple of 4 gives 25 * 4 = 100. A side
    // shorter than the multiple becomes 0.
    return Crop(image, 0, 0, image.width / multiple * multiple, image.height / multiple * multiple);
}

RgbImage JpegRoundTrip(const RgbImage& image, int quality) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    error.error_exit = ThrowJpegError;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself. Buffer and size are final only after
    // jpeg_finish_compress, and the memory belongs to the caller, hence the std::free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and resets the other parameters, so quality and DCT
    // method have to come after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.Pixel(0, static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    RgbImage out = DecodeJpeg(buffer, size);
    std::free(buffer);
    return out;
}

std::vector<double> Luma601(const RgbImage& image) {
    std::vector<double> y(static_cast<std::size_t>(image.width) * image.height);
    for (std::size_t i = 0; i < y.size(); ++i) {
        const std::uint8_t* p = image.rgb.data() + 3 * i;
        // The three weights add up to 219, so white gives 16 + 219 = 235 and black gives 16.
        y[i] = 16.0 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255.0;
    }
    return y;
}

namespace {

// Rounds before clamping to the range of short, because narrowing a value that does not fit would
// wrap it.
short Saturated(double v) { return static_cast<short>(std::clamp(std::lround(v), -32768L, 32767L)); }

}  // namespace

// Works without the 16 and 128 offsets of 8-bit video, because host black and neutral chroma are
// 0. White gives 219 * 4096 / 219 = 4096, and pure blue gives Cb = 112 * 4096 / 224 = 2048.
HostFrame HostFrameOf(const RgbImage& image) {
    HostFrame frame;
    frame.width = image.width;
    frame.height = image.height;
    frame.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        const std::uint8_t* p = image.rgb.data() + 3 * i;
        const double y = (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255.0;
        const double cb = (-37.797 * p[0] - 74.203 * p[1] + 112.0 * p[2]) / 255.0;
        const double cr = (112.0 * p[0] - 93.786 * p[1] - 18.214 * p[2]) / 255.0;
        frame.pixels[i] = {Saturated(y * 4096.0 / 219.0), Saturated(cb * 4096.0 / 224.0), Saturated(cr * 4096.0 / 224.0)};
    }
    return frame;
}

HostFrame H264RoundTrip(const RgbImage& image, int crf) {
    // libx264 reports every frame's statistics otherwise.
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!encoder || !decoder) throw std::runtime_error("libavcodec has no libx264 encoder or H.264 decoder");
    // 4:2:0 needs even sides, so an odd side grows by one: 101 becomes 102 and 100 stays. The
    // extra column or row is dropped again when the result is copied out.
    const int w = (image.width + 1) & ~1, h = (image.height + 1) & ~1;
    // The FFmpeg free functions take the address of a pointer and null it, so each deleter hands
    // over its own copy.
    auto freeContext = [](AVCodecContext* c) { avcodec_free_context(&c); };
    auto freeFrame = [](AVFrame* f) { av_frame_free(&f); };
    auto freePacket = [](AVPacket* p) { av_packet_free(&p); };
    std::unique_ptr<AVCodecContext, decltype(freeContext)> enc(avcodec_alloc_context3(encoder), freeContext);
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = {1, 25};
    enc->framerate = {25, 1};
    enc->gop_size = 1;
    enc->max_b_frames = 0;
    enc->thread_count = 1;
    // Private options of the encoder are read when it is opened, so they must be set before
    // avcodec_open2.
    av_opt_set(enc->priv_data, "preset", "medium", 0);
    av_opt_set(enc->priv_data, "crf", std::to_string(crf).c_str(), 0);
    if (avcodec_open2(enc.get(), encoder, nullptr) < 0) throw std::runtime_error("libx264 cannot be opened");

    std::unique_ptr<AVFrame, decltype(freeFrame)> frame(av_frame_alloc(), freeFrame);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("no memory for a frame");
    // Repeats the last column and row into the padding, so it adds no artificial edge for the
    // encoder to spend bits on.
    auto at = [&](int x, int y) { return image.Pixel(std::min(x, image.width - 1), std::min(y, image.height - 1)); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = at(x, y);
            frame->data[0][y * frame->linesize[0] + x] =
                static_cast<std::uint8_t>(std::lround(16.0 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255.0));
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            double cb = 0, cr = 0;
            // Averages the chroma of a 2 x 2 block: k % 2 steps across and k / 2 steps down. The
            // 128 offset is added once, after the mean.
            for (int k = 0; k < 4; ++k) {
                const std::uint8_t* p = at(2 * x + k % 2, 2 * y + k / 2);
                cb += (-37.797 * p[0] - 74.203 * p[1] + 112.0 * p[2]) / 255.0;
                cr += (112.0 * p[0] - 93.786 * p[1] - 18.214 * p[2]) / 255.0;
            }
            frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>(std::lround(128.0 + cb / 4));
            frame->data[2][y * frame->linesize[2] + x] = static_cast<std::uint8_t>(std::lround(128.0 + cr / 4));
        }
    }
    frame->pts = 0;
    std::vector<std::vector<std::uint8_t>> packets;
    std::unique_ptr<AVPacket, decltype(freePacket)> packet(av_packet_alloc(), freePacket);
    auto drain = [&] {
        while (avcodec_receive_packet(enc.get(), packet.get()) == 0) {
            // The bytes are copied out because the packet is unreferenced and reused for the next
            // one.
            packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    };
    avcodec_send_frame(enc.get(), frame.get());
    drain();
    // A null frame marks the end of the input. The encoder may hold the picture back until then,
    // which is why the packets are drained a second time.
    avcodec_send_frame(enc.get(), nullptr);
    drain();

    std::unique_ptr<AVCodecContext, decltype(freeContext)> dec(avcodec_alloc_context3(decoder), freeContext);
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), decoder, nullptr) < 0) throw std::runtime_error("the H.264 decoder cannot be opened");
    std::unique_ptr<AVFrame, decltype(freeFrame)> decoded(av_frame_alloc(), freeFrame);
    bool have = false;
    // Stops at the first decoded picture, so a later call cannot overwrite it.
    auto receive = [&] {
        while (!have && avcodec_receive_frame(dec.get(), decoded.get()) == 0) have = true;
    };
    for (auto& bytes : packets) {
        std::unique_ptr<AVPacket, decltype(freePacket)> p(av_packet_alloc(), freePacket);
        // av_new_packet allocates the zeroed padding that decoders may read past the data, which
        // the plain vector lacks.
        if (av_new_packet(p.get(), static_cast<int>(bytes.size())) < 0) throw std::runtime_error("no memory for a packet");
        std::memcpy(p->data, bytes.data(), bytes.size());
        avcodec_send_packet(dec.get(), p.get());
        receive();
    }
    avcodec_send_packet(dec.get(), nullptr);
    receive();
    if (!have || decoded->format != AV_PIX_FMT_YUV420P) throw std::runtime_error("H.264 gave no 4:2:0 picture back");

    HostFrame out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const double Y = decoded->data[0][y * decoded->linesize[0] + x];
            // Each chroma sample is repeated over its 2 x 2 block without interpolation, so pixels
            // (2, 4) and (3, 5) both read sample (1, 2).
            const double cb = decoded->data[1][(y / 2) * decoded->linesize[1] + x / 2];
            const double cr = decoded->data[2][(y / 2) * decoded->linesize[2] + x / 2];
            out.pixels[static_cast<std::size_t>(y) * out.width + x] = {
                Saturated(HostOfLuma601(Y)), Saturated((cb - 128.0) * 4096.0 / 224.0),
                Saturated((cr - 128.0) * 4096.0 / 224.0)};
        }
    }
    return out;
}

}  // namespace detail_training
