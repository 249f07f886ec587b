/*
 * Turns an in-memory image and a description of a file into HEIF or JPEG XL bytes on disk, and
 * decodes such files back into pixels and metadata that a test can compare. The two public entry
 * points dispatch on the format to one writer and one reader per library, and hold no state
 * between calls. Writers choose settings that the readers can recognise again: a zero matrix code
 * or a kept original profile stands for lossless, and primaries 12 for Display P3. Samples deeper
 * than 8 bits come back stretched to 16 bits, whatever depth the file was coded at. Errors travel
 * as a false result with a short text in *why, so why must point to a string.
 */
#include "phone_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <libheif/heif.h>

namespace cli_test {
namespace {

// True means failure, so callers can write "if (Failed(...)) return false". On success *why is
// left untouched; on failure it becomes the step's name and the library's message, such as
// "encode: ...", with "?" when the message is null.
bool Failed(const heif_error& error, const char* what, std::string* why) {
    if (error.code == heif_error_Ok) return false;
    *why = std::string(what) + ": " + (error.message ? error.message : "?");
    return true;
}

// A file that cannot be opened yields an empty string rather than an error; the decoder then has
// no input and ReadJxlFile reports "decode".
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Encodes the picture first as the primary item, then attaches metadata to its handle, and only
// then alters the pixels for the extra pictures. Each library object goes into a unique_ptr as
// soon as it exists, so every early return releases what was made so far.
bool WriteHeifFile(const std::string& path, const PhoneFile& file, const Image& image, std::string* why) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* encoder = nullptr;
    if (Failed(heif_context_get_encoder_for_format(
                   context.get(), file.format == PhoneFormat::Heic ? heif_compression_HEVC : heif_compression_AV1,
                   &encoder),
               "encoder", why))
        return false;
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> release(encoder, heif_encoder_release);
    if (file.lossless) {
        // Lossless coding alone would not keep the colours if chroma were subsampled first, hence
        // 4:4:4 here. The matrix chosen further down is the third part of the same setting.
        heif_encoder_set_lossless(encoder, 1);
        heif_encoder_set_parameter_string(encoder, "chroma", "444");
    } else {
        heif_encoder_set_lossy_quality(encoder, 92);
    }
    // An 8-bit image is written with 8 bits whatever file.bits says; for deeper images file.bits
    // is the depth and the samples must already lie in its range, for instance 0..1023 for 10
    // bits.
    const int bits = image.depth == 8 ? 8 : file.bits;
    const bool alpha = image.channels == 4;
    heif_image* picture = nullptr;
    if (Failed(heif_image_create(image.width, image.height, heif_colorspace_RGB, heif_chroma_444, &picture), "image", why))
        return false;
    std::unique_ptr<heif_image, void (*)(const heif_image*)> releasePicture(picture, heif_image_release);
    const heif_channel channels[4] = {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
    for (int c = 0; c < image.channels; ++c) {
        if (Failed(heif_image_add_plane(picture, channels[c], image.width, image.height, bits), "plane", why)) return false;
        int stride = 0;
        // Rows may be padded, so y is multiplied by the stride, which counts bytes, and never by
        // the width. Above 8 bits each sample takes two bytes, hence the 2 * x.
        std::uint8_t* plane = heif_image_get_plane(picture, channels[c], &stride);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const int top = (1 << bits) - 1;
                // Colour is scaled by alpha with rounding; alpha itself is stored unchanged. With
                // 8 bits, colour 200 and alpha 128 give (25600 + 127) / 255 = 100. This reads
                // channel 3, so a premultiplied file needs a four-channel image.
                const std::uint16_t v = file.premultiplied && c < 3
                                            ? static_cast<std::uint16_t>((image.at(x, y, c) * image.at(x, y, 3) + top / 2) / top)
                                            : image.at(x, y, c);
                if (bits > 8) {
                    // Low byte first; the inversion for the extra pictures and ReadHeifFile put
                    // the bytes together in the same order.
                    plane[y * stride + 2 * x] = static_cast<std::uint8_t>(v);
                    plane[y * stride + 2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                } else {
                    plane[y * stride + x] = static_cast<std::uint8_t>(v);
                }
            }
    }
    if (file.premultiplied) heif_image_set_premultiplied_alpha(picture, 1);
    std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclx(heif_nclx_color_profile_alloc(),
                                                                                     heif_nclx_color_profile_free);
    heif_nclx_color_profile_set_color_primaries(nclx.get(), static_cast<std::uint16_t>(file.primaries));
    heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), static_cast<std::uint16_t>(file.transfer));
    // Zero means that no YCbCr matrix is applied, so the RGB samples are not rounded by a
    // conversion. ReadHeifFile takes this same zero as its sign that a file is lossless.
    heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), file.lossless ? 0 : 6);
    nclx->full_range_flag = 1;
    // The picture carries either the ICC profile or the nclx values. The nclx object is needed in
    // both cases, as the encoding options below point to it for the matrix.
    if (!file.icc.empty())
        heif_image_set_raw_color_profile(picture, "prof", file.icc.data(), file.icc.size());
    else
        heif_image_set_nclx_color_profile(picture, nclx.get());
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                     heif_encoding_options_free);
    options->save_alpha_channel = alpha ? 1 : 0;
    // The options keep a bare pointer to the nclx profile. It is declared before them and so
    // destroyed after them, which keeps the pointer valid for every encode call in this function.
    options->output_nclx_profile = nclx.get();
    options->image_orientation = static_cast<heif_orientation>(file.orientation);
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    heif_image_handle* handle = nullptr;
    if (Failed(heif_context_encode_image(context.get(), picture, encoder, options.get(), &handle), "encode", why))
        return false;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> releaseHandle(handle, heif_image_handle_release);
    // The block is passed without an offset prefix because libheif puts the four bytes in front
    // itself. The JPEG XL writer has to add them by hand.
    if (file.exifOrientation) {
        const std::vector<unsigned char> exif = ExifWithOrientation(file.exifOrientation);
        if (Failed(heif_context_add_exif_metadata(context.get(), handle, exif.data(), static_cast<int>(exif.size())),
                   "exif", why))
            return false;
    }
    if (!file.xmp.empty() &&
        Failed(heif_context_add_XMP_metadata(context.get(), handle, file.xmp.data(), static_cast<int>(file.xmp.size())),
               "xmp", why))
        return false;
    // The further pictures: the same one in inverted colours, each its own item.
    options->image_orientation = heif_orientation_normal;
    // Inverts the planes in place, which is only possible because the primary picture has already
    // been encoded from them. Alpha is left out by the limit of three channels. The inversion runs
    // once, so all the extra pictures are alike.
    for (int c = 0; c < 3 && file.extraPictures > 0; ++c) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(picture, channels[c], &stride);
        const int top = (1 << bits) - 1;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                if (bits > 8) {
                    // The shift binds tighter than the or, so the two bytes are joined before the
                    // subtraction. At 10 bits, bytes E8 03 make 1000, and 1023 - 1000 = 23 is
                    // stored as 17 00.
                    const int v = top - (plane[y * stride + 2 * x] | plane[y * stride + 2 * x + 1] << 8);
                    plane[y * stride + 2 * x] = static_cast<std::uint8_t>(v);
                    plane[y * stride + 2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                } else {
                    plane[y * stride + x] = static_cast<std::uint8_t>(top - plane[y * stride + x]);
                }
            }
    }
    for (int i = 0; i < file.extraPictures; ++i) {
        heif_image_handle* other = nullptr;
        if (Failed(heif_context_encode_image(context.get(), picture, encoder, options.get(), &other), "encode", why))
            return false;
        // This gives back only the handle; the encoded picture stays in the context and is written
        // with the file.
        heif_image_handle_release(other);
    }
    // Names the first picture as primary explicitly, so the result does not hang on how many
    // pictures were encoded after it.
    heif_context_set_primary_image(context.get(), handle);
    return !Failed(heif_context_write_to_file(context.get(), path.c_str()), "write", why);
}

// Follows the order libjxl expects: basic info, colour, boxes, frame, end of input, and only then
// output. The failure returns use the comma operator: the text is assigned to *why and the value
// returned is false.
bool WriteJxlFile(const std::string& path, const PhoneFile& file, const Image& image, std::string* why) {
    std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> encoder(JxlEncoderCreate(nullptr), JxlEncoderDestroy);
    JxlEncoder* enc = encoder.get();
    const bool deep = image.depth > 8;
    const bool alpha = image.channels == 4;
    const bool boxes = file.exifOrientation || !file.xmp.empty();
    // Boxes must be announced before any is added, and closed once the last one is in. Both calls
    // hang on the same flag, so a file without metadata skips them together.
    if (boxes) JxlEncoderUseBoxes(enc);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(image.width);
    info.ysize = static_cast<std::uint32_t>(image.height);
    info.bits_per_sample = static_cast<std::uint32_t>(deep ? file.bits : 8);
    info.num_color_channels = 3;
    info.num_extra_channels = alpha ? 1 : 0;
    info.alpha_bits = alpha ? info.bits_per_sample : 0;
    // Lossless coding needs the samples kept in their own colour space, and this has to be settled
    // in the basic info, before the frame settings exist. ReadJxlFile reports the same flag as
    // lossless.
    info.uses_original_profile = file.lossless ? JXL_TRUE : JXL_FALSE;
    info.orientation = static_cast<JxlOrientation>(file.orientation);
    if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) return *why = "basic info", false;
    if (!file.icc.empty()) {
        if (JxlEncoderSetICCProfile(enc, reinterpret_cast<const std::uint8_t*>(file.icc.data()), file.icc.size()) !=
            JXL_ENC_SUCCESS)
            return *why = "profile", false;
    } else {
        // Starts from sRGB and replaces just the primaries, and only for code 12. Any other value
        // of file.primaries leaves sRGB primaries, and file.transfer is not consulted, so the
        // curve is that of sRGB.
        JxlColorEncoding colour;
        JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
        if (file.primaries == 12) colour.primaries = JXL_PRIMARIES_P3;
        if (JxlEncoderSetColorEncoding(enc, &colour) != JXL_ENC_SUCCESS) return *why = "colour encoding", false;
    }
    if (file.exifOrientation) {
        // An Exif box starts with a four-byte offset to the TIFF header. Zero says that the header
        // follows at once; AfterOffset strips these bytes again on reading.
        std::vector<std::uint8_t> box(4, 0);
        const std::vector<unsigned char> exif = ExifWithOrientation(file.exifOrientation);
        box.insert(box.end(), exif.begin(), exif.end());
        JxlEncoderAddBox(enc, "Exif", box.data(), box.size(), JXL_FALSE);
    }
    if (!file.xmp.empty())
        JxlEncoderAddBox(enc, "xml ", reinterpret_cast<const std::uint8_t*>(file.xmp.data()), file.xmp.size(), JXL_FALSE);
    if (boxes) JxlEncoderCloseBoxes(enc);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (file.lossless)
        JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    else
        JxlEncoderSetFrameDistance(settings, 0.5f);
    // Samples are interleaved by channel, and the final 0 asks for no row padding, so
    // image.samples can be handed over in its own order.
    JxlPixelFormat format{static_cast<std::uint32_t>(image.channels), deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                          JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> pixels;
    if (deep) {
        // libjxl takes 16-bit samples over their whole range.
        pixels.resize(image.samples.size() * 2);
        // Stretches the samples with rounding, while bits_per_sample still records the real depth.
        // At 10 bits, 1023 becomes 65535 and 512 becomes (33553920 + 511) / 1023 = 32800. The
        // unsigned 32-bit product is large enough even for 16-bit samples.
        const std::uint32_t top = (1u << file.bits) - 1;
        for (std::size_t i = 0; i < image.samples.size(); ++i) {
            const auto v = static_cast<std::uint16_t>((image.samples[i] * 65535u + top / 2) / top);
            std::memcpy(pixels.data() + 2 * i, &v, 2);
        }
    } else {
        // Each sample is narrowed to one byte, which keeps its value only while an 8-bit image
        // holds nothing above 255.
        pixels.assign(image.samples.begin(), image.samples.end());
    }
    if (JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
        return *why = "frame", false;
    // Tells the encoder that no frame or box will follow; without it the output loop could not
    // reach JXL_ENC_SUCCESS.
    JxlEncoderCloseInput(enc);
    std::vector<std::uint8_t> bytes(1 << 20);
    std::uint8_t* next = bytes.data();
    std::size_t room = bytes.size();
    for (;;) {
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &room);
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) return *why = "encode", false;
        // The fill level is taken from next, since the encoder may stop short of the end of the
        // buffer. It must be saved before the resize, which can move the storage and leave next
        // dangling. A full 1 MiB buffer grows to 2 MiB, with next at 1 MiB and 1 MiB of room.
        const std::size_t used = static_cast<std::size_t>(next - bytes.data());
        bytes.resize(bytes.size() * 2);
        next = bytes.data() + used;
        room = bytes.size() - used;
    }
    // Drops the unused tail, so that only bytes the encoder produced reach the file.
    bytes.resize(static_cast<std::size_t>(next - bytes.data()));
    return WriteBytes(path, bytes) || (*why = "cannot write " + path, false);
}

// An EXIF-like item or box: the offset to the TIFF header, then the rest.
std::vector<unsigned char> AfterOffset(const std::vector<unsigned char>& block) {
    // Blocks shorter than the offset field give an empty result. This test also keeps the
    // subtraction below from wrapping round.
    if (block.size() < 4) return {};
    // The offset is big-endian and counts from the end of its own four bytes. Bytes 00 00 00 06
    // therefore skip 4 + 6 = 10 bytes; an offset equal to the remaining length gives an empty
    // block.
    const std::size_t offset = static_cast<std::size_t>(block[0]) << 24 | block[1] << 16 | block[2] << 8 | block[3];
    if (offset > block.size() - 4) return {};
    return std::vector<unsigned char>(block.begin() + 4 + static_cast<std::ptrdiff_t>(offset), block.end());
}

bool ReadHeifFile(const std::string& path, PhoneContents* contents, std::string* why) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    if (Failed(heif_context_read_from_file(context.get(), path.c_str(), nullptr), "read", why)) return false;
    heif_image_handle* handle = nullptr;
    if (Failed(heif_context_get_primary_image_handle(context.get(), &handle), "primary", why)) return false;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> releaseHandle(handle, heif_image_handle_release);
    contents->pictures = heif_context_get_number_of_top_level_images(context.get());
    contents->bits = heif_image_handle_get_luma_bits_per_pixel(handle);
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    heif_image* picture = nullptr;
    // Default decoding options apply the stored rotation and mirroring. The size is therefore
    // taken from the decoded picture and not from the handle.
    if (Failed(heif_decode_image(handle, &picture, heif_colorspace_RGB, heif_chroma_444, nullptr), "decode", why))
        return false;
    std::unique_ptr<heif_image, void (*)(const heif_image*)> releasePicture(picture, heif_image_release);
    const int width = heif_image_get_primary_width(picture), height = heif_image_get_primary_height(picture);
    const bool deep = contents->bits > 8;
    contents->image = MakeImage(width, height, alpha ? 4 : 3, deep ? 16 : 8);
    const heif_channel channels[4] = {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
    for (int c = 0; c < contents->image.channels; ++c) {
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(picture, channels[c], &stride);
        // The depth is asked of each decoded plane, while contents->bits, taken from the handle,
        // only decides whether the result is 8 or 16 bits deep.
        const int bits = heif_image_get_bits_per_pixel_range(picture, channels[c]);
        const std::uint32_t top = (1u << bits) - 1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t v = bits > 8 ? plane[y * stride + 2 * x] | plane[y * stride + 2 * x + 1] << 8
                                                 : plane[y * stride + x];
                // For deep files the plane's range is stretched to 16 bits, so 512 of 1023 becomes
                // 32800, the same figure the JPEG XL path works with. The largest case, 65535 *
                // 65535 + 32767, still fits 32 unsigned bits. Eight-bit files keep their samples
                // as they are.
                contents->image.at(x, y, c) = static_cast<std::uint16_t>(deep ? (v * 65535 + top / 2) / top : v);
            }
    }
    const std::size_t iccBytes = heif_image_handle_get_raw_color_profile_size(handle);
    if (iccBytes) {
        contents->icc.resize(iccBytes);
        heif_image_handle_get_raw_color_profile(handle, contents->icc.data());
    }
    // The library allocates this profile and the caller frees it. When there is none, primaries
    // and transfer stay 0 and lossless stays false, as ReadPhoneFile set them.
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
        contents->primaries = nclx->color_primaries;
        contents->transfer = nclx->transfer_characteristics;
        contents->lossless = nclx->matrix_coefficients == 0;
        heif_nclx_color_profile_free(nclx);
    }
    // At most eight metadata blocks are looked at. Where several share a type, the last one in the
    // list is kept.
    heif_item_id ids[8];
    const int blocks = heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids, 8);
    for (int i = 0; i < blocks; ++i) {
        std::vector<unsigned char> block(heif_image_handle_get_metadata_size(handle, ids[i]));
        heif_image_handle_get_metadata(handle, ids[i], block.data());
        const std::string type = heif_image_handle_get_metadata_type(handle, ids[i]);
        // The Exif block comes with its offset field still in front, so it is cut down to start at
        // the TIFF header. A "mime" block is taken whole as XMP.
        if (type == "Exif") contents->exif = AfterOffset(block);
        if (type == "mime") contents->xmp.assign(block.begin(), block.end());
    }
    return true;
}

// Drives the decoder as an event loop: each status names what is ready or needed, the matching
// branch serves it, and the next call goes on from there. Statuses without a branch, such as the
// finished image, need no action.
bool ReadJxlFile(const std::string& path, PhoneContents* contents, std::string* why) {
    const std::string bytes = Contents(path);
    std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> decoder(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
    JxlDecoder* dec = decoder.get();
    JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX);
    JxlDecoderSetInput(dec, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    JxlDecoderCloseInput(dec);
    JxlBasicInfo info{};
    JxlPixelFormat format{};
    std::vector<std::uint8_t> pixels;
    std::vector<unsigned char> box(1 << 16);
    std::string boxType;
    // Finishes the box being collected, if there is one. Releasing the buffer returns the number
    // of bytes left unwritten, which gives the true length: an Exif box of 30 bytes leaves 65506
    // of 65536 free. An empty boxType means that no buffer was lent out, so a second call does
    // nothing.
    auto endBox = [&] {
        if (boxType.empty()) return;
        box.resize(box.size() - JxlDecoderReleaseBoxBuffer(dec));
        if (boxType == "Exif") contents->exif = AfterOffset(box);
        if (boxType == "xml ") contents->xmp.assign(box.begin(), box.end());
        boxType.clear();
    };
    contents->pictures = 1;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        if (status == JXL_DEC_SUCCESS) break;
        if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) return *why = "decode", false;
        if (status == JXL_DEC_BASIC_INFO) {
            JxlDecoderGetBasicInfo(dec, &info);
            contents->bits = static_cast<int>(info.bits_per_sample);
            contents->lossless = info.uses_original_profile != 0;
            // Basic info arrives before the image buffer is requested, so the format is ready when
            // it is used to size that buffer. An alpha depth of zero means no fourth channel.
            format = {info.num_color_channels + (info.alpha_bits ? 1 : 0),
                      info.bits_per_sample > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            JxlColorEncoding colour;
            // Succeeds only if the colours can be described by libjxl's own fields; otherwise the
            // ICC profile is fetched instead. A file thus fills either primaries and transfer or
            // icc, not both.
            if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &colour) ==
                JXL_DEC_SUCCESS) {
                // Translated into the code numbers used for HEIF, so that tests can compare both
                // formats alike: P3 gives 12, sRGB gives 1 and anything else 0.
                contents->primaries = colour.primaries == JXL_PRIMARIES_P3 ? 12 : colour.primaries == JXL_PRIMARIES_SRGB ? 1 : 0;
                contents->transfer = colour.transfer_function == JXL_TRANSFER_FUNCTION_SRGB ? 13 : 0;
            } else {
                std::size_t size = 0;
                JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size);
                contents->icc.resize(size);
                JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                               reinterpret_cast<std::uint8_t*>(contents->icc.data()), size);
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            JxlDecoderImageOutBufferSize(dec, &format, &size);
            pixels.resize(size);
            JxlDecoderSetImageOutBuffer(dec, &format, pixels.data(), size);
        } else if (status == JXL_DEC_BOX) {
            // The start of a new box is what shows that the previous one is complete, so it must
            // be stored before its buffer is reused.
            endBox();
            JxlBoxType type;
            JxlDecoderGetBoxType(dec, type, JXL_TRUE);
            // The type is four characters with no terminating zero, so the length has to be given.
            // The name "xml " includes its trailing space.
            const std::string name(type, 4);
            if (name == "Exif" || name == "xml ") {
                boxType = name;
                // Brings the buffer back to full size after endBox has shrunk it. It must not be
                // resized again until endBox has released it, as the decoder writes straight into
                // it.
                box.assign(1 << 16, 0);
                JxlDecoderSetBoxBuffer(dec, box.data(), box.size());
            }
        }
    }
    // No further box event follows the last box, so it is finished here.
    endBox();
    // Orientations from transpose upwards exchange the sides: if the info gives 40 by 30 with such
    // an orientation, the image is made 30 wide and 40 high.
    const bool swapped = info.orientation >= JXL_ORIENT_TRANSPOSE;
    const int width = static_cast<int>(swapped ? info.ysize : info.xsize);
    const int height = static_cast<int>(swapped ? info.xsize : info.ysize);
    const bool deep = format.data_type == JXL_TYPE_UINT16;
    contents->image = MakeImage(width, height, static_cast<int>(format.num_channels), deep ? 16 : 8);
    for (std::size_t i = 0; i < contents->image.samples.size(); ++i)
        contents->image.samples[i] = deep ? reinterpret_cast<const std::uint16_t*>(pixels.data())[i] : pixels[i];
    return true;
}

}  // namespace

// Gets the profile by writing a small JPEG XL file tagged with P3 primaries and asking libjxl for
// the ICC form of that tag. Returns an empty string if any step fails. The file name holds the
// process id, so test processes running side by side do not overwrite each other's file.
std::string DisplayP3Profile() {
    const char* path = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string file = std::string(path) + "/amplexa-p3-" + std::to_string(::getpid()) + ".jxl";
    PhoneFile p3;
    p3.format = PhoneFormat::Jxl;
    p3.primaries = 12;
    std::string why;
    PhoneContents contents;
    std::string profile;
    if (WritePhoneFile(file, p3, MakeImage(8, 8, 3, 8), &why)) {
        const std::string bytes = Contents(file);
        std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> decoder(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
        // With colour as the only subscribed event, the first status of a good file is
        // JXL_DEC_COLOR_ENCODING, and no pixels need decoding.
        JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_COLOR_ENCODING);
        JxlDecoderSetInput(decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        JxlDecoderCloseInput(decoder.get());
        std::size_t size = 0;
        // The original target asks for the colours the file was tagged with; those of the decoded
        // data can differ, since this file is coded lossily.
        if (JxlDecoderProcessInput(decoder.get()) == JXL_DEC_COLOR_ENCODING &&
            JxlDecoderGetICCProfileSize(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size) ==
                JXL_DEC_SUCCESS) {
            profile.resize(size);
            JxlDecoderGetColorAsICCProfile(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                           reinterpret_cast<std::uint8_t*>(profile.data()), size);
        }
    }
    // Runs whether or not the steps above succeeded, so a half-written file is removed as well.
    std::remove(file.c_str());
    return profile;
}

// Builds 26 bytes with every number low byte first, as "II" announces; tag 0x0112 is thus stored
// as 12 01. The orientation lands in byte 18, and only its low byte is kept.
std::vector<unsigned char> ExifWithOrientation(int orientation) {
    return {'I', 'I', 42, 0, 8, 0, 0, 0,                                                   // header
            1, 0,                                                                          // one entry
            0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<unsigned char>(orientation), 0, 0, 0,  // Orientation
            0, 0, 0, 0};                                                                   // no next directory
}

// Heic and Avif share one writer, which picks HEVC or AV1 from file.format.
bool WritePhoneFile(const std::string& path, const PhoneFile& file, const Image& image, std::string* why) {
    return file.format == PhoneFormat::Jxl ? WriteJxlFile(path, file, image, why) : WriteHeifFile(path, file, image, why);
}

// Clears the result first, because the readers set only what they find; anything the file lacks
// keeps its default, even when the caller reuses the object. After a false result the contents may
// be partly filled.
bool ReadPhoneFile(const std::string& path, PhoneFormat format, PhoneContents* contents, std::string* why) {
    *contents = PhoneContents{};
    return format == PhoneFormat::Jxl ? ReadJxlFile(path, contents, why) : ReadHeifFile(path, contents, why);
}

}  // namespace cli_test
