// TIFF in through libtiff's RGBA reader, which takes nearly every layout
// (8 bits per sample come out) and turns the picture upright itself; its
// colour profile (tag 34675) and its EXIF directory are kept.
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include <tiffio.h>

#include "failure.h"
#include "media/png_file.h"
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

}  // namespace

Picture ReadTiff(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata) {
    TIFFSetErrorHandler(KeepTiffError);
    TIFFSetWarningHandler(IgnoreTiffWarning);
    lastTiffError.clear();
    MemoryFile file{&data};
    std::uint32_t width = 0, height = 0;
    {
        const TiffHandle sizes = OpenTiff(file, name, 0);
        TIFFGetField(sizes.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(sizes.get(), TIFFTAG_IMAGELENGTH, &height);
    }
    if (width == 0 || height == 0) throw Failure(name, "the TIFF gives no picture size");
    if (width > static_cast<std::uint32_t>(kLargestFrameSide) || height > static_cast<std::uint32_t>(kLargestFrameSide))
        throw Failure(name, "is " + std::to_string(width) + "x" + std::to_string(height) +
                                " pixels, larger than the largest frame (" + std::to_string(kLargestFrameSide) +
                                " on each side)");
    // Reading a picture of this size takes strip buffers of at most a few
    // times its RGBA raster (one strip of 16-bit samples, alpha and extra
    // samples included), or tiles of a few megabytes. A header that declares
    // thousands of samples a pixel would have libtiff allocate gigabytes for a
    // file of a few hundred bytes.
    const auto rasterBytes = static_cast<tmsize_t>(width) * height * 4;
    const TiffHandle handle = OpenTiff(file, name, 4 * rasterBytes + (16 << 20));
    TIFF* tiff = handle.get();
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const bool alpha = extraCount > 0 && extraKinds &&
                       (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA);
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool grey = !alpha && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);

    // Left uninitialised, so that only what the data fills becomes resident
    // (a header may declare the largest frame over a few bytes). The reader
    // stops at the first strip or tile it cannot read: going on would leave
    // the rest of the picture to the previous strip's leftovers.
    std::unique_ptr<std::uint32_t[]> raster(new std::uint32_t[static_cast<std::size_t>(width) * height]);
    if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.get(), ORIENTATION_TOPLEFT, 1))
        throw Failure(name, "the image data is cut short or damaged (" + lastTiffError + ")");
    PixelFormat format;
    format.family = grey ? ColorFamily::Grey : ColorFamily::Rgb;
    format.depth = 8;
    format.fullRange = true;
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
    picture.RepeatEdges();
    if (metadata) {
        std::uint32_t iccBytes = 0;
        void* icc = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccBytes, &icc) && icc && iccBytes > 0)
            metadata->icc.assign(static_cast<const unsigned char*>(icc), static_cast<const unsigned char*>(icc) + iccBytes);
        std::string why;
        if (!ExifFromTiff(data.data(), data.size(), &metadata->exif, &why))
            metadata->dropped.push_back("the EXIF data cannot be read (" + why + "); it is left out");
    }
    return picture;
}

}  // namespace amplexa_cli
