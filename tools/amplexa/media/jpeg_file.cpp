// JPEG through libjpeg-turbo.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

#include "failure.h"
#include "media/orientation.h"
#include "media/output_file.h"
#include "media/picture.h"
#include "media/still_files.h"
#include "media/still_metadata.h"

namespace amplexa_cli {

namespace {

// libjpeg reports errors by longjmp; what must survive one lives here.
struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool cutShort = false;
};

extern "C" void OnJpegError(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings pass, but for the two that say the data ended early (the file,
// or the scan's data at a marker such as the end of the picture): libjpeg
// then fills the rest with grey, which must not become a result.
extern "C" void OnJpegMessage(j_common_ptr info, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    const int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) errors->cutShort = true;
}

constexpr unsigned char kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr unsigned char kIccSignature[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr std::size_t kIccChunkBytes = 65519;  // a marker's 65533 bytes less the signature and numbering

struct Marker {
    int code;
    std::vector<unsigned char> payload;
};

constexpr char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";  // with its terminating zero
constexpr char kPhotoshopPrefix[] = "Photoshop 3.0";
constexpr char kExtendedXmpPrefix[] = "http://ns.adobe.com/xmp/extension/";  // with its terminating zero

bool StartsWith(const unsigned char* data, std::size_t bytes, const char* prefix, std::size_t prefixBytes) {
    return bytes >= prefixBytes && std::memcmp(data, prefix, prefixBytes) == 0;
}

// EXIF in APP1, the XMP in a second APP1, the profile in numbered APP2
// markers of at most 65519 bytes each, the IPTC records in APP13
// (PrepareMetadata keeps only what fits).
std::vector<Marker> MetadataMarkers(const StillMetadata& metadata) {
    std::vector<Marker> markers;
    if (!metadata.exif.empty()) {
        Marker exif{JPEG_APP0 + 1, std::vector<unsigned char>(kExifPrefix, kExifPrefix + sizeof(kExifPrefix))};
        exif.payload.insert(exif.payload.end(), metadata.exif.begin(), metadata.exif.end());
        markers.push_back(std::move(exif));
    }
    if (!metadata.xmp.empty()) {
        Marker xmp{JPEG_APP0 + 1, std::vector<unsigned char>(kXmpPrefix, kXmpPrefix + sizeof(kXmpPrefix))};
        xmp.payload.insert(xmp.payload.end(), metadata.xmp.begin(), metadata.xmp.end());
        markers.push_back(std::move(xmp));
    }
    if (!metadata.iptc.empty()) markers.push_back(Marker{JPEG_APP0 + 13, PhotoshopApp13(metadata.iptc)});
    const std::size_t chunks = (metadata.icc.size() + kIccChunkBytes - 1) / kIccChunkBytes;
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t from = i * kIccChunkBytes, bytes = std::min(kIccChunkBytes, metadata.icc.size() - from);
        Marker chunk{JPEG_APP0 + 2, std::vector<unsigned char>(kIccSignature, kIccSignature + sizeof(kIccSignature))};
        chunk.payload.push_back(static_cast<unsigned char>(i + 1));
        chunk.payload.push_back(static_cast<unsigned char>(chunks));
        chunk.payload.insert(chunk.payload.end(), metadata.icc.begin() + static_cast<std::ptrdiff_t>(from),
                             metadata.icc.begin() + static_cast<std::ptrdiff_t>(from + bytes));
        markers.push_back(std::move(chunk));
    }
    return markers;
}

}  // namespace

static Picture ReadJpegPicture(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnJpegError;
    errors.base.emit_message = OnJpegMessage;
    // Outside the jump: owned through pointers made before it.
    auto picture = std::make_unique<Picture>();
    auto row = std::make_unique<std::vector<unsigned char>>();
    auto profile = std::make_unique<IccChunks>();
    auto exifBlock = std::make_unique<std::vector<unsigned char>>();
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        throw Failure(name, std::string("not a readable JPEG (") + errors.message + ")");
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);  // EXIF
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);  // the colour profile
    jpeg_save_markers(&info, JPEG_APP0 + 13, 0xFFFF);  // IPTC, among Photoshop's resources
    jpeg_read_header(&info, TRUE);
    try {
        CheckFrameSize(name, info.image_width, info.image_height);
    } catch (...) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
    const int channels = info.output_components;
    PixelFormat format;
    format.family = grey ? ColorFamily::Grey : ColorFamily::Rgb;
    format.depth = 8;
    format.fullRange = true;
    *picture = Picture(width, height, format, false);
    row->resize(static_cast<std::size_t>(width) * channels);
    // Adobe's CMYK JPEGs store the inks inverted.
    const bool inverted = cmyk && info.saw_Adobe_marker;
    // Rows stop at the first that the data did not reach: the rest would be
    // libjpeg's grey, and resident however few bytes the file holds.
    while (info.output_scanline < info.output_height && !errors.cutShort) {
        const int y = static_cast<int>(info.output_scanline);
        JSAMPROW rows[1] = {row->data()};
        jpeg_read_scanlines(&info, rows, 1);
        const unsigned char* in = row->data();
        if (cmyk) {
            for (int x = 0; x < width; ++x) {
                int c = in[4 * x], m = in[4 * x + 1], yel = in[4 * x + 2], k = in[4 * x + 3];
                if (!inverted) c = 255 - c, m = 255 - m, yel = 255 - yel, k = 255 - k;
                picture->row(0, y)[x] = static_cast<unsigned char>((c * k + 127) / 255);
                picture->row(1, y)[x] = static_cast<unsigned char>((m * k + 127) / 255);
                picture->row(2, y)[x] = static_cast<unsigned char>((yel * k + 127) / 255);
            }
        } else {
            for (int c = 0; c < channels; ++c) {
                unsigned char* out = picture->row(c, y);
                for (int x = 0; x < width; ++x) out[x] = in[x * channels + c];
            }
        }
    }
    if (errors.cutShort) {
        jpeg_destroy_decompress(&info);
        throw Failure(name, "the image data is cut short or damaged");
    }
    // The first EXIF block is the picture's; a profile may span several
    // markers. The saved markers last until jpeg_finish_decompress.
    jpeg_saved_marker_ptr exif = nullptr;
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && !exif && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            exif = m;
        if (m->marker == JPEG_APP0 + 2) profile->Add(m->data, m->data_length);
    }
    const int orientation = exif ? ExifOrientation(exif->data, exif->data_length) : 1;
    if (metadata && exif) *exifBlock = BareExif(exif->data, exif->data_length);
    if (metadata) {
        // Photoshop's resources may run over several APP13 markers.
        std::vector<unsigned char> resources;
        int extendedXmp = 0;
        for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
            extendedXmp += m->marker == JPEG_APP0 + 1 &&
                           StartsWith(m->data, m->data_length, kExtendedXmpPrefix, sizeof(kExtendedXmpPrefix));
            if (m->marker == JPEG_APP0 + 1 && metadata->xmp.empty() &&
                StartsWith(m->data, m->data_length, kXmpPrefix, sizeof(kXmpPrefix)))
                metadata->xmp.assign(reinterpret_cast<const char*>(m->data) + sizeof(kXmpPrefix),
                                     m->data_length - sizeof(kXmpPrefix));
            if (m->marker == JPEG_APP0 + 13 && StartsWith(m->data, m->data_length, kPhotoshopPrefix, sizeof(kPhotoshopPrefix)))
                resources.insert(resources.end(), m->data + sizeof(kPhotoshopPrefix), m->data + m->data_length);
        }
        std::string why;
        metadata->iptc = IptcFromResources(resources.data(), resources.size(), &why);
        if (!why.empty()) metadata->dropped.push_back("the IPTC data (APP13) cannot be read (" + why + "); it is left out");
        // XMP too large for one marker continues in others, which are not put together.
        if (extendedXmp > 0)
            metadata->dropped.push_back("the extended XMP (in " + std::to_string(extendedXmp) + " APP1 marker" +
                                        (extendedXmp == 1 ? "" : "s") + ") is left out; the main XMP is kept");
        // JFIF's density; 1:1 without a unit says nothing.
        if (info.saw_JFIF_marker && info.X_density > 0 && info.Y_density > 0 &&
            (info.density_unit == 1 || info.density_unit == 2 || info.X_density != info.Y_density)) {
            metadata->resolution.unit = info.density_unit == 1   ? PictureResolution::Unit::Inch
                                        : info.density_unit == 2 ? PictureResolution::Unit::Centimetre
                                                                 : PictureResolution::Unit::Aspect;
            metadata->resolution.x = info.X_density;
            metadata->resolution.y = info.Y_density;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (metadata) {
        metadata->exif = std::move(*exifBlock);
        std::string why;
        if (profile->any() && !profile->Assemble(&metadata->icc, &why)) metadata->dropped.push_back(why + "; it is left out");
    }
    picture->RepeatEdges();
    return Orient(std::move(*picture), orientation);
}

void WriteJpeg(OutputFile& out, const Picture& picture, int quality, const StillMetadata& metadata) {
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnJpegError;
    unsigned char* encoded = nullptr;
    unsigned long encodedBytes = 0;
    auto row = std::make_unique<std::vector<unsigned char>>();
    auto markers = std::make_unique<std::vector<Marker>>(MetadataMarkers(metadata));
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(encoded);
        throw Failure(out.name(), std::string("JPEG cannot be written: ") + errors.message);
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &encoded, &encodedBytes);
    const bool grey = picture.format().family == ColorFamily::Grey;
    info.image_width = static_cast<JDIMENSION>(picture.width());
    info.image_height = static_cast<JDIMENSION>(picture.height());
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // Full-resolution chroma: upscaled edges are what the picture is for.
    if (!grey) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    info.optimize_coding = TRUE;
    // EXIF's APP1 comes straight after the start of the picture, where a
    // JFIF marker would otherwise stand; but a resolution to carry needs the
    // JFIF marker, and readers take JFIF and EXIF together.
    const PictureResolution& r = metadata.resolution;
    if (r.known()) {
        // Pixels per inch, unless the input counted per centimetre; JFIF
        // holds 16-bit counts.
        const bool perCentimetre = r.unit == PictureResolution::Unit::Centimetre;
        const bool aspect = r.unit == PictureResolution::Unit::Aspect;
        const double x = aspect || perCentimetre ? r.x : r.XPerInch(), y = aspect || perCentimetre ? r.y : r.YPerInch();
        if (x >= 0.5 && y >= 0.5 && x < 65535.5 && y < 65535.5) {
            info.write_JFIF_header = TRUE;
            info.density_unit = static_cast<UINT8>(aspect ? 0 : perCentimetre ? 2 : 1);
            info.X_density = static_cast<UINT16>(std::lround(x));
            info.Y_density = static_cast<UINT16>(std::lround(y));
        }
    } else if (!metadata.exif.empty()) {
        info.write_JFIF_header = FALSE;
    }
    jpeg_start_compress(&info, TRUE);
    for (const Marker& marker : *markers)
        jpeg_write_marker(&info, marker.code, marker.payload.data(), static_cast<unsigned>(marker.payload.size()));
    const int channels = info.input_components;
    row->resize(static_cast<std::size_t>(picture.width()) * channels);
    for (int y = 0; y < picture.height(); ++y) {
        for (int c = 0; c < channels; ++c) {
            const unsigned char* in = picture.row(c, y);
            for (int x = 0; x < picture.width(); ++x) (*row)[static_cast<std::size_t>(x) * channels + c] = in[x];
        }
        JSAMPROW rows[1] = {row->data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    struct Free {
        unsigned char* p;
        ~Free() { std::free(p); }
    } release{encoded};
    out.Write(encoded, encodedBytes);
}

Picture ReadJpeg(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata) {
    return NamingMemoryFailures(name, [&] { return ReadJpegPicture(data, name, metadata); });
}

}  // namespace amplexa_cli
