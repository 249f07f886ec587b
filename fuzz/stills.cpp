// The still pictures as amplexa reads them: the input probe decides the kind
// from the first bytes (over a seekable file and over a pipe, which must give
// back the same bytes), and a JPEG, WebP or TIFF goes to its reader, which
// turns it upright by its EXIF orientation. The picture must have a size
// within the largest frame, sides swapped or not as the orientation says, and
// every plane row there to read. The EXIF reader also gets the bytes as they
// are, as a JPEG's APP1 block and as a WebP's bare block. The metadata the
// readers gather (colour profile, EXIF) is fitted to each output as amplexa
// does, and the bytes also go straight to the EXIF editor, to the EXIF
// builder for TIFF files and, cut into pieces, to the JPEG profile gatherer.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>
#include <webp/decode.h>

#include "failure.h"
#include "media/input_probe.h"
#include "media/orientation.h"
#include "media/picture.h"
#include "media/png_file.h"
#include "media/still_files.h"
#include "media/still_metadata.h"
#include "media/whole_frames.h"

using namespace amplexa_cli;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Pictures of more than this many pixels are left out: the readers take up to
// the largest frame, but a search through headers that declare gigabytes
// would mostly time allocations. The regular tests cover those headers.
constexpr std::uint64_t kMostPixels = 1 << 22;

struct JpegBail {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

extern "C" void BailOut(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegBail*>(info->err)->jump, 1); }
extern "C" void NoMessage(j_common_ptr, int) {}

std::uint64_t JpegPixels(const std::vector<unsigned char>& data) {
    jpeg_decompress_struct info;
    JpegBail errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = BailOut;
    errors.base.emit_message = NoMessage;
    std::uint64_t pixels = 0;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK)
            pixels = static_cast<std::uint64_t>(info.image_width) * info.image_height;
    }
    jpeg_destroy_decompress(&info);
    return pixels;
}

// libtiff over the bytes, for the size of the first picture alone.
struct Bytes {
    const std::vector<unsigned char>* data;
    toff_t at = 0;
};
tsize_t ReadBytes(thandle_t h, tdata_t to, tsize_t n) {
    auto* b = static_cast<Bytes*>(h);
    const toff_t size = b->data->size();
    if (b->at >= size) return 0;
    const toff_t got = std::min<toff_t>(static_cast<toff_t>(n), size - b->at);
    std::memcpy(to, b->data->data() + b->at, got);
    b->at += got;
    return static_cast<tsize_t>(got);
}
tsize_t NoWrite(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t SeekBytes(thandle_t h, toff_t offset, int whence) {
    auto* b = static_cast<Bytes*>(h);
    b->at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? b->at + offset : b->data->size() + offset;
    return b->at;
}
int NoClose(thandle_t) { return 0; }
toff_t SizeOfBytes(thandle_t h) { return static_cast<Bytes*>(h)->data->size(); }
int NoMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void NoUnmap(thandle_t, tdata_t, toff_t) {}
void Quiet(const char*, const char*, va_list) {}

std::uint64_t TiffPixels(const std::vector<unsigned char>& data) {
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    Bytes bytes{&data};
    TIFF* tiff = TIFFClientOpen("fuzz.tif", "rm", &bytes, ReadBytes, NoWrite, SeekBytes, NoClose, SizeOfBytes, NoMap,
                                NoUnmap);
    if (!tiff) return 0;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFClose(tiff);
    return static_cast<std::uint64_t>(width) * height;
}

std::uint64_t WebpPixels(const std::vector<unsigned char>& data) {
    int width = 0, height = 0;
    if (!WebPGetInfo(data.data(), data.size(), &width, &height)) return 0;
    return static_cast<std::uint64_t>(width) * height;
}

// A FILE over the bytes that cannot seek, as standard input from a pipe.
struct PipeBytes {
    const std::uint8_t* data;
    std::size_t size, at = 0;
};
extern "C" ssize_t ReadPipe(void* cookie, char* buffer, std::size_t bytes) {
    auto* p = static_cast<PipeBytes*>(cookie);
    const std::size_t n = std::min(bytes, p->size - p->at);
    std::memcpy(buffer, p->data + p->at, n);
    p->at += n;
    return static_cast<ssize_t>(n);
}

// What the probe of one file gives: the kind and the whole input, checked
// against the bytes.
// The input from its first byte on; an animated GIF or PNG as its whole frames
// (the view fuzz/whole_frames.cpp checks): cut after the last of them and
// closed, or as it is.
InputKind Probe(std::FILE* file, const std::uint8_t* data, std::size_t size, std::vector<unsigned char>* whole) {
    const ProbedInput probe(file, "fuzz");
    Require(probe.kind() == KindOfInput(data, std::min(size, kInputHeadBytes)));
    *whole = ReadWholeFile(probe.file(), "fuzz");
    FrameLayout layout;
    if (probe.kind() == InputKind::Other && FrameLayoutOf(data, size, &layout)) {
        WholeFrameScanner scanner(layout);
        scanner.Feed(data, size);
        scanner.EndOfInput();
        if (!scanner.ended() && !scanner.lost()) {
            std::vector<unsigned char> cut(data, data + scanner.wholeEnd());
            const std::vector<unsigned char> ending = scanner.Ending();
            cut.insert(cut.end(), ending.begin(), ending.end());
            Require(*whole == cut);
            whole->assign(data, data + size);  // the rest of the checks take the bytes as given
            return probe.kind();
        }
    }
    Require(whole->size() == size && std::memcmp(whole->data(), data, size) == 0);
    return probe.kind();
}

void CheckPicture(const Picture& picture, std::uint64_t declaredPixels) {
    Require(picture.width() >= 1 && picture.height() >= 1 && picture.width() <= kLargestFrameSide &&
            picture.height() <= kLargestFrameSide);
    // Turned or not, the picture has the pixels its header declared.
    Require(static_cast<std::uint64_t>(picture.width()) * picture.height() == declaredPixels);
    // 8 bits, or 16 from a TIFF of 16 bits per sample.
    const int depth = picture.format().depth;
    Require((depth == 8 || depth == 16) && picture.format().fullRange && picture.format().subsampleW == 0 &&
            picture.format().subsampleH == 0);
    volatile std::uint8_t sink = 0;
    for (int plane = 0; plane < 4; ++plane) {
        if (plane >= picture.format().colorPlanes() && !(plane == 3 && picture.hasAlpha())) continue;
        for (int y = 0; y < picture.planeHeight(plane); ++y)
            sink = sink + picture.row(plane, y)[picture.planeWidth(plane) * picture.format().bytesPerSample() - 1];
    }
}

void CheckExif(const std::uint8_t* data, std::size_t size) {
    const int bare = ExifOrientation(data, size);
    Require(bare >= 1 && bare <= 8);
    static const unsigned char kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    if (size >= sizeof(kHeader) && std::memcmp(data, kHeader, sizeof(kHeader)) == 0) return;
    // A block behind the APP1 header reads as the bare block.
    std::vector<unsigned char> block(kHeader, kHeader + sizeof(kHeader));
    block.insert(block.end(), data, data + size);
    Require(ExifOrientation(block.data(), block.size()) == bare);
}

// An edited block keeps its size, and editing it again changes nothing.
void CheckEditedExif(std::vector<unsigned char> block, int width, int height) {
    const std::size_t bytes = block.size();
    std::string why;
    if (!EditExif(block, width, height, &why)) {
        Require(!why.empty());
        return;
    }
    Require(block.size() == bytes);
    std::vector<unsigned char> again = block;
    Require(EditExif(again, width, height, &why) && again == block);
    Require(ExifOrientation(block.data(), block.size()) >= 1);
}

void CheckMetadataEditing(const std::uint8_t* data, std::size_t size) {
    CheckEditedExif(BareExif(data, size), 1 + data[0] * 97, 1 + data[size - 1] * 61);
    // A TIFF file's EXIF directory becomes a block that the editor reads.
    std::vector<unsigned char> built;
    std::string why;
    if (ExifFromTiff(data, size, &built, &why)) {
        if (!built.empty()) {
            std::vector<unsigned char> edited = built;
            Require(EditExif(edited, 640, 480, &why));
        }
    } else {
        Require(!why.empty() && built.empty());
    }
    // The bytes as APP2 payloads: each piece is a length byte and that many
    // bytes (number, count, data) behind the signature.
    IccChunks chunks;
    std::size_t pieces = 0, at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        std::vector<unsigned char> payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
        payload.insert(payload.end(), data + at + 1, data + at + 1 + length);
        chunks.Add(payload.data(), payload.size());
        at += 1 + length;
        ++pieces;
    }
    std::vector<unsigned char> profile;
    if (chunks.Assemble(&profile, &why)) Require(profile.size() + pieces <= size);
    if (CheckIccProfile(data, size, &why)) Require(IccColourSpace(data, size).size() <= 4);
    // The bytes as an XMP packet: editing it twice changes nothing more, and
    // as Photoshop's resources: the IPTC found lies inside them.
    const std::string xmp(reinterpret_cast<const char*>(data), size);
    const std::string edited = EditXmp(xmp, 1 + data[0] * 97, 1 + data[size - 1] * 61);
    Require(EditXmp(edited, 1 + data[0] * 97, 1 + data[size - 1] * 61) == edited);
    // IPTC kept is whole records; IPTC left out says why.
    std::string iptcWhy;
    const std::vector<unsigned char> iptc = IptcFromResources(data, size, &iptcWhy);
    Require(iptc.size() <= size && (iptc.empty() || iptcWhy.empty()));
    std::string recordsWhy;
    Require(iptc.empty() || CheckIptcRecords(iptc.data(), iptc.size(), &recordsWhy));
    if (!CheckIptcRecords(data, size, &recordsWhy)) Require(!recordsWhy.empty());
}

// What amplexa would write for each output: a kept profile passes the
// checks, and the EXIF block is the edited one.
void CheckPrepared(const StillMetadata& metadata, const Picture& picture) {
    for (MetadataHolder holder :
         {MetadataHolder::Png, MetadataHolder::Jpeg, MetadataHolder::Webp, MetadataHolder::Heic, MetadataHolder::Avif,
          MetadataHolder::Jxl, MetadataHolder::None}) {
        const int width = picture.width() * 2, height = picture.height() * 2;
        const StillMetadata kept =
            PrepareMetadata(metadata, width, height, picture.format().family == ColorFamily::Grey, holder);
        std::string why;
        if (!kept.icc.empty()) Require(kept.icc == metadata.icc && CheckIccProfile(kept.icc.data(), kept.icc.size(), &why));
        if (!kept.exif.empty()) {
            std::vector<unsigned char> again = kept.exif;
            Require(EditExif(again, width, height, &why) && again == kept.exif);
        }
        if (holder == MetadataHolder::None) Require(kept.icc.empty() && kept.exif.empty());
        Require(kept.dropped.size() >= metadata.dropped.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    CheckExif(data, size);
    CheckMetadataEditing(data, size);

    std::vector<unsigned char> whole;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) return 0;
    InputKind kind = InputKind::Other;
    try {
        kind = Probe(file, data, size, &whole);
    } catch (const Failure&) {
        std::abort();  // only an empty or unreadable file fails the probe
    }
    std::fclose(file);

    PipeBytes pipeBytes{data, size};
    std::FILE* pipe = fopencookie(&pipeBytes, "rb", cookie_io_functions_t{ReadPipe, nullptr, nullptr, nullptr});
    if (!pipe) return 0;
    std::vector<unsigned char> piped;
    Require(Probe(pipe, data, size, &piped) == kind);
    std::fclose(pipe);

    std::uint64_t pixels = 0;
    switch (kind) {
    case InputKind::Jpeg: pixels = JpegPixels(whole); break;
    case InputKind::Webp: pixels = WebpPixels(whole); break;
    case InputKind::Tiff: pixels = TiffPixels(whole); break;
    default: return 0;  // PNG and YUV4MPEG2 have targets of their own, video files too
    }
    if (pixels > kMostPixels) return 0;
    try {
        StillMetadata metadata;
        const Picture picture = kind == InputKind::Jpeg ? ReadJpeg(whole, "fuzz.jpg", &metadata)
                                : kind == InputKind::Webp ? ReadWebp(whole, "fuzz.webp", &metadata)
                                                          : ReadTiff(whole, "fuzz.tif", &metadata);
        CheckPicture(picture, pixels);
        CheckPrepared(metadata, picture);
    } catch (const Failure&) {
        // A clear error is the right answer to a broken picture.
    }
    return 0;
}
