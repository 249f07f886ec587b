// TIFF in: grey and RGB pictures of 16 bits per sample (with or without
// alpha) read as they are stored, at 16 bits; every other layout through
// libtiff's RGBA reader (8 bits per sample come out), which turns the picture
// upright itself. Its colour profile (tag 34675), its EXIF directory, XMP
// (tag 700), IPTC (tag 33723) and resolution are kept. A file of several
// pages gives the one asked for.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include <tiffio.h>

#include "failure.h"
#include "media/orientation.h"
#include "media/picture.h"
#include "media/still_files.h"
#include "media/still_metadata.h"

namespace amplexa_cli {

namespace {

struct MemoryFile {
    const std::vector<unsigned char>* data;
    toff_t position = 0;
};

tsize_t ReadMemory(thandle_t handle, tdata_t buffer, tsize_t bytes) {
    auto* file = static_cast<MemoryFile*>(handle);
    const toff_t size = file->data->size();
    if (file->position >= size) return 0;
    const toff_t n = std::min<toff_t>(static_cast<toff_t>(bytes), size - file->position);
    std::memcpy(buffer, file->data->data() + file->position, n);
    file->position += n;
    return static_cast<tsize_t>(n);
}
tsize_t WriteMemory(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    const toff_t size = file->data->size();
    toff_t target = offset;
    if (whence == SEEK_CUR) target = file->position + offset;
    if (whence == SEEK_END) target = size + offset;
    file->position = target;
    return target;
}
int CloseMemory(thandle_t) { return 0; }
toff_t SizeOfMemory(thandle_t handle) { return static_cast<MemoryFile*>(handle)->data->size(); }
int MapMemory(thandle_t, tdata_t*, toff_t*) { return 0; }
void UnmapMemory(thandle_t, tdata_t, toff_t) {}

thread_local std::string lastTiffError;
void KeepTiffError(const char*, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, arguments);
    lastTiffError = text;
}
void IgnoreTiffWarning(const char*, const char*, va_list) {}

using TiffHandle = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// The file opened at its first picture; libtiff allocates no single block of
// more than mostBytes for it (0: no bound).
TiffHandle OpenTiff(MemoryFile& file, const std::string& name, tmsize_t mostBytes) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), mostBytes);
    file.position = 0;
    TIFF* tiff = TIFFClientOpenExt(name.c_str(), "rm", &file, ReadMemory, WriteMemory, SeekMemory, CloseMemory,
                                   SizeOfMemory, MapMemory, UnmapMemory, options.get());
    if (!tiff) throw Failure(name, "not a readable TIFF (" + lastTiffError + ")");
    return TiffHandle(tiff, TIFFClose);
}

std::uint16_t Field16(TIFF* tiff, ttag_t tag, std::uint16_t otherwise) {
    std::uint16_t value = otherwise;
    return TIFFGetFieldDefaulted(tiff, tag, &value) ? value : otherwise;
}

// The metadata of the current page.
void ReadTiffMetadata(TIFF* tiff, const std::vector<unsigned char>& data, const std::string&, StillMetadata& metadata) {
    std::uint32_t bytes = 0;
    void* value = nullptr;
    auto take = [&](ttag_t tag) -> std::vector<unsigned char> {
        bytes = 0;
        value = nullptr;
        if (!TIFFGetField(tiff, tag, &bytes, &value) || !value || bytes == 0) return {};
        // The count is of the field's values (IPTC is often typed LONG).
        const TIFFField* field = TIFFFieldWithTag(tiff, tag);
        const int width = field ? std::max(1, TIFFDataWidth(TIFFFieldDataType(field))) : 1;
        const auto* p = static_cast<const unsigned char*>(value);
        return std::vector<unsigned char>(p, p + static_cast<std::size_t>(bytes) * width);
    };
    metadata.icc = take(TIFFTAG_ICCPROFILE);
    const std::vector<unsigned char> xmp = take(TIFFTAG_XMLPACKET);
    metadata.xmp.assign(xmp.begin(), xmp.end());
    // IPTC records as they are (tag 33723), else among Photoshop's resources.
    std::string iptcProblem;
    metadata.iptc = take(TIFFTAG_RICHTIFFIPTC);
    if (!metadata.iptc.empty() && !CheckIptcRecords(metadata.iptc.data(), metadata.iptc.size(), &iptcProblem))
        metadata.iptc.clear();
    if (metadata.iptc.empty() && iptcProblem.empty()) {
        const std::vector<unsigned char> resources = take(TIFFTAG_PHOTOSHOP);
        metadata.iptc = IptcFromResources(resources.data(), resources.size(), &iptcProblem);
    }
    if (!iptcProblem.empty()) metadata.dropped.push_back("the IPTC data cannot be read (" + iptcProblem + "); it is left out");
    float x = 0, y = 0;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0 &&
        std::isfinite(x) && std::isfinite(y)) {
        const std::uint16_t unit = Field16(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        metadata.resolution.unit = unit == RESUNIT_CENTIMETER ? PictureResolution::Unit::Centimetre
                                   : unit == RESUNIT_NONE     ? PictureResolution::Unit::Aspect
                                                              : PictureResolution::Unit::Inch;
        metadata.resolution.x = x;
        metadata.resolution.y = y;
    }
    std::string why;
    if (!ExifFromTiff(data.data(), data.size(), &metadata.exif, &why, TIFFCurrentDirOffset(tiff)))
        metadata.dropped.push_back("the EXIF data cannot be read (" + why + "); it is left out");
}


// Whether the picture is grey or RGB of 16-bit unsigned samples, which
// ReadDeep reads (the RGBA reader would cut them to 8 bits).
bool DeepLayout(TIFF* tiff, bool grey, bool alpha) {
    const std::uint16_t samples = Field16(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    return Field16(tiff, TIFFTAG_BITSPERSAMPLE, 1) == 16 && Field16(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == SAMPLEFORMAT_UINT &&
           (grey || Field16(tiff, TIFFTAG_PHOTOMETRIC, 0) == PHOTOMETRIC_RGB) &&
           samples >= (grey ? 1 : 3) + (alpha ? 1 : 0) && samples <= (grey ? 1 : 3) + 4;
}

// Reads the strips or tiles of a 16-bit grey or RGB picture into picture
// (16-bit planes: colour, then alpha from the first extra sample).
void ReadDeep(TIFF* tiff, const std::string& name, Picture& picture, bool whiteIsZero) {
    const int samples = Field16(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    const bool separate = Field16(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_SEPARATE;
    const int colour = picture.format().colorPlanes();
    const int wanted = colour + (picture.hasAlpha() ? 1 : 0);
    const int width = picture.width(), height = picture.height();
    const bool tiled = TIFFIsTiled(tiff) != 0;
    std::uint32_t blockW = static_cast<std::uint32_t>(width), blockH = 0;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blockW);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blockH);
    } else {
        blockH = static_cast<std::uint32_t>(height);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &blockH);
        blockH = std::min<std::uint32_t>(std::max<std::uint32_t>(blockH, 1), static_cast<std::uint32_t>(height));
    }
    if (blockW == 0 || blockH == 0) throw Failure(name, "the TIFF's tiles have no size");
    // Tiles may overhang the picture, but not by more than a few times its
    // size: a header alone must not make the reader allocate gigabytes.
    if (std::uint64_t{blockW} * blockH > 4 * std::max<std::uint64_t>(std::uint64_t(width) * height, 1u << 20))
        throw Failure(name, "the TIFF's tiles (" + std::to_string(blockW) + "x" + std::to_string(blockH) +
                                ") are far larger than its picture");
    const tmsize_t blockBytes = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    const int perPixel = separate ? 1 : samples;
    const std::uint64_t needed = std::uint64_t{blockW} * blockH * perPixel * 2;
    if (blockBytes <= 0 || static_cast<std::uint64_t>(blockBytes) < needed)
        throw Failure(name, "the image data is cut short or damaged (its strips are smaller than their rows)");
    std::unique_ptr<std::uint16_t[]> block(new std::uint16_t[static_cast<std::size_t>(blockBytes / 2 + 1)]);
    for (int plane = 0; plane < (separate ? wanted : 1); ++plane) {
        for (std::uint32_t top = 0; top < static_cast<std::uint32_t>(height); top += blockH) {
            for (std::uint32_t left = 0; left < static_cast<std::uint32_t>(width); left += blockW) {
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, static_cast<tsample_t>(plane)),
                                                block.get(), blockBytes)
                          : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, static_cast<tsample_t>(plane)),
                                                 block.get(), blockBytes);
                if (got < 0) throw Failure(name, "the image data is cut short or damaged (" + lastTiffError + ")");
                const std::uint32_t rows = std::min(blockH, static_cast<std::uint32_t>(height) - top);
                const std::uint32_t columns = std::min(blockW, static_cast<std::uint32_t>(width) - left);
                // A strip that decodes short leaves the rest of the block
                // as the previous one left it: refuse it instead.
                const std::uint64_t used = (std::uint64_t{rows - 1} * blockW + columns) * perPixel * 2;
                if (static_cast<std::uint64_t>(got) < used)
                    throw Failure(name, "the image data is cut short or damaged");
                for (std::uint32_t r = 0; r < rows; ++r) {
                    const std::uint16_t* in = block.get() + static_cast<std::size_t>(r) * blockW * perPixel;
                    for (int c = separate ? plane : 0; c < (separate ? plane + 1 : wanted); ++c) {
                        std::uint16_t* out = picture.row16(c < colour ? c : 3, static_cast<int>(top + r)) + left;
                        const int from = separate ? 0 : c;
                        for (std::uint32_t x = 0; x < columns; ++x) out[x] = in[x * perPixel + from];
                    }
                }
            }
        }
    }
    if (whiteIsZero)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) picture.row16(0, y)[x] = static_cast<std::uint16_t>(65535 - picture.row16(0, y)[x]);
}

// Associated alpha: the colour was stored multiplied by it; divided back.
template <typename Sample>
void DivideByAlpha(Picture& picture) {
    const long top = (1L << picture.format().depth) - 1;
    for (int y = 0; y < picture.height(); ++y) {
        const Sample* alpha = reinterpret_cast<const Sample*>(picture.row(3, y));
        for (int c = 0; c < picture.format().colorPlanes(); ++c) {
            Sample* colour = reinterpret_cast<Sample*>(picture.row(c, y));
            for (int x = 0; x < picture.width(); ++x) {
                const long a = alpha[x];
                colour[x] = static_cast<Sample>(a == 0 ? 0 : std::min(top, (colour[x] * top + a / 2) / a));
            }
        }
    }
}

}  // namespace

static Picture ReadTiffPicture(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata, int page) {
    TIFFSetErrorHandler(KeepTiffError);
    TIFFSetWarningHandler(IgnoreTiffWarning);
    lastTiffError.clear();
    MemoryFile file{&data};
    std::uint32_t width = 0, height = 0;
    int pages = 1;
    {
        const TiffHandle sizes = OpenTiff(file, name, 0);
        pages = std::max(1, static_cast<int>(TIFFNumberOfDirectories(sizes.get())));
        if (page > pages)
            throw Failure(name, "has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") + "; there is no page " +
                                    std::to_string(page));
        if (page > 1 && !TIFFSetDirectory(sizes.get(), static_cast<tdir_t>(page - 1)))
            throw Failure(name, "page " + std::to_string(page) + " cannot be read (" + lastTiffError + ")");
        TIFFGetField(sizes.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(sizes.get(), TIFFTAG_IMAGELENGTH, &height);
    }
    if (width == 0 || height == 0) throw Failure(name, "the TIFF gives no picture size");
    CheckFrameSize(name, width, height);
    // Reading a picture of this size takes strip buffers of at most a few
    // times its RGBA raster (one strip of 16-bit samples, alpha and extra
    // samples included), or tiles of a few megabytes. A header that declares
    // thousands of samples a pixel would have libtiff allocate gigabytes for a
    // file of a few hundred bytes.
    const auto rasterBytes = static_cast<tmsize_t>(width) * height * 4;
    const TiffHandle handle = OpenTiff(file, name, 4 * rasterBytes + (16 << 20));
    TIFF* tiff = handle.get();
    if (page > 1 && !TIFFSetDirectory(tiff, static_cast<tdir_t>(page - 1)))
        throw Failure(name, "page " + std::to_string(page) + " cannot be read (" + lastTiffError + ")");
    if (metadata && page == 0 && pages > 1)
        metadata->dropped.push_back("has " + std::to_string(pages) +
                                    " pages; only the first is read (--page N reads page N)");
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const bool alpha = extraCount > 0 && extraKinds &&
                       (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA);
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool greyStored = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool associated = alpha && extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    PixelFormat format;
    format.fullRange = true;
    if (DeepLayout(tiff, greyStored, alpha)) {
        format.family = greyStored ? ColorFamily::Grey : ColorFamily::Rgb;
        format.depth = 16;
        Picture picture(static_cast<int>(width), static_cast<int>(height), format, alpha);
        ReadDeep(tiff, name, picture, photometric == PHOTOMETRIC_MINISWHITE);
        if (associated) DivideByAlpha<std::uint16_t>(picture);
        picture.RepeatEdges();
        if (metadata) ReadTiffMetadata(tiff, data, name, *metadata);
        return Orient(std::move(picture), Field16(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT));
    }
    const bool grey = !alpha && greyStored;

    // Left uninitialised, so that only what the data fills becomes resident
    // (a header may declare the largest frame over a few bytes). The reader
    // stops at the first strip or tile it cannot read: going on would leave
    // the rest of the picture to the previous strip's leftovers.
    std::unique_ptr<std::uint32_t[]> raster(new std::uint32_t[static_cast<std::size_t>(width) * height]);
    if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.get(), ORIENTATION_TOPLEFT, 1))
        throw Failure(name, "the image data is cut short or damaged (" + lastTiffError + ")");
    format.family = grey ? ColorFamily::Grey : ColorFamily::Rgb;
    format.depth = 8;
    Picture picture(static_cast<int>(width), static_cast<int>(height), format, alpha);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t* in = raster.get() + static_cast<std::size_t>(y) * width;
        for (int c = 0; c < (grey ? 1 : 3); ++c) {
            std::uint8_t* out = picture.row(c, static_cast<int>(y));
            for (std::uint32_t x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(in[x] >> (8 * c));
        }
        if (alpha) {
            std::uint8_t* out = picture.row(3, static_cast<int>(y));
            for (std::uint32_t x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(TIFFGetA(in[x]));
        }
    }
    // The RGBA reader gives alpha associated, whatever the file held.
    if (alpha) DivideByAlpha<std::uint8_t>(picture);
    picture.RepeatEdges();
    if (metadata) ReadTiffMetadata(tiff, data, name, *metadata);
    return picture;
}

Picture ReadTiff(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata, int page) {
    return NamingMemoryFailures(name, [&] { return ReadTiffPicture(data, name, metadata, page); });
}

}  // namespace amplexa_cli
