#include "media/png_file.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "failure.h"
#include "media/file_names.h"
#include "media/orientation.h"
#include "media/output_file.h"

namespace amplexa_cli {

namespace {

// libpng reports errors by longjmp; everything that must survive one lives in
// this record, which outlives the jump target.
// The chunks as libpng reads them through ReadObserved: the keyword of the
// text chunk it is at, for the warning that names one left out.
struct ChunkWatch {
    std::FILE* file = nullptr;
    std::int64_t fileBytes = -1;  // from the reading's start; -1: not known (a pipe)
    bool pastTheEnd = false;      // a chunk before the picture data declares more bytes than follow
    unsigned char header[8] = {};
    std::size_t headerBytes = 0;
    std::uint64_t dataLeft = 0;  // of the chunk's data and CRC
    bool text = false;           // the chunk is tEXt, zTXt or iTXt
    char keyword[80] = {};       // its keyword so far (at most 79 bytes, then a zero)
    std::size_t keywordBytes = 0;
    std::uint64_t position = 0;  // in the file
    int texts = 0;               // text chunks read
};

// libpng reports errors by longjmp; everything that must survive one lives in
// this record, which outlives the jump target.
struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
    char profileWarning[256] = {};  // why libpng refused the iCCP chunk, if it did
    ChunkWatch watch;
    // The text chunks libpng left out (a decompression bomb, past its count
    // of chunks, damaged): the keyword and reason of the first, and how many.
    int lostTexts = 0;
    char lostKind[5] = {};
    char lostKeyword[80] = {};
    char lostReason[128] = {};
};

constexpr const char* kTextChunks[3] = {"tEXt", "zTXt", "iTXt"};

void Watch(ChunkWatch& w, const unsigned char* data, std::size_t bytes) {
    for (std::size_t at = 0; at < bytes;) {
        if (w.dataLeft > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(w.dataLeft, bytes - at));
            for (std::size_t i = 0; w.text && i < n && w.keywordBytes + 1 < sizeof(w.keyword); ++i) {
                if (data[at + i] == 0) {
                    w.text = false;  // the keyword is whole
                    break;
                }
                w.keyword[w.keywordBytes++] = static_cast<char>(data[at + i]);
            }
            w.dataLeft -= n;
            at += n;
            w.position += n;
            continue;
        }
        if (w.position < 8) {  // the signature
            const std::size_t n = std::min<std::size_t>(8 - static_cast<std::size_t>(w.position), bytes - at);
            at += n;
            w.position += n;
            continue;
        }
        w.header[w.headerBytes++] = data[at++];
        ++w.position;
        if (w.headerBytes < 8) continue;
        w.headerBytes = 0;
        w.dataLeft = (static_cast<std::uint64_t>(w.header[0]) << 24 | w.header[1] << 16 | w.header[2] << 8 | w.header[3]) + 4;
        w.text = false;
        for (const char* kind : kTextChunks) w.text = w.text || std::memcmp(w.header + 4, kind, 4) == 0;
        w.texts += w.text;
        // libpng takes a buffer of the declared length for a chunk before it
        // reads the chunk (the picture data aside, which it streams).
        if (w.fileBytes >= 0 && std::memcmp(w.header + 4, "IDAT", 4) != 0 &&
            w.position + w.dataLeft > static_cast<std::uint64_t>(w.fileBytes))
            w.pastTheEnd = true;
        w.keywordBytes = 0;
        std::memset(w.keyword, 0, sizeof(w.keyword));
    }
}

extern "C" void ReadObserved(png_structp png, png_bytep data, png_size_t bytes) {
    auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
    const std::size_t got = std::fread(data, 1, bytes, session->watch.file);
    if (got != bytes) png_error(png, "Read Error");
    Watch(session->watch, data, got);
    // The file cannot hold it: it is cut short or damaged, and libpng would
    // reserve what the chunk declares (gigabytes in a few bytes) before finding so.
    if (session->watch.pastTheEnd) png_error(png, "a chunk runs past the end of the file");
}

// Copies the message before jumping, since libpng may have built it in a stack frame that the jump
// abandons. The handler must not return to libpng.
extern "C" void OnPngError(png_structp png, png_const_charp message) {
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof(session->message), "%s", message);
    png_longjmp(png, 1);
}

// Warnings pass, but for one about the colour profile: a profile that libpng
// refuses is left out, and the user is told why.
extern "C" void OnPngWarning(png_structp png, png_const_charp message) {
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    if (std::strncmp(message, "iCCP", 4) == 0 && !session->profileWarning[0])
        std::snprintf(session->profileWarning, sizeof(session->profileWarning), "%s", message);
    // libpng names the chunk a warning is about first ("zTXt: truncated").
    // A chunk larger than its limit is only remarked on, and kept.
    if (std::strstr(message, "chunk data is too large")) return;
    for (const char* kind : kTextChunks)
        if (std::strncmp(message, kind, 4) == 0 && message[4] == ':' && session->lostTexts++ == 0) {
            std::memcpy(session->lostKind, kind, 4);
            std::memcpy(session->lostKeyword, session->watch.keyword, sizeof(session->lostKeyword));
            std::snprintf(session->lostReason, sizeof(session->lostReason), "%s",
                          message[5] == ' ' ? message + 6 : message + 5);
        }
}

// Why libpng left a text chunk out, for a user: its own words, but for
// its limits on the text a compressed chunk inflates to (which stops
// decompression bombs) and on the count of chunks.
std::string TextLossReason(const char* reason, png_alloc_size_t limit) {
    if (std::strcmp(reason, "truncated") == 0)
        return "its text inflates to more than the " + std::to_string(limit) + " bytes a text chunk may take";
    if (std::strcmp(reason, "no space in chunk cache") == 0)
        return "past the most text and other extra chunks libpng reads from one file";
    return reason;
}

// Interleaved rows to planes; samples are in native byte order.
template <typename Sample>
void Deinterleave(const unsigned char* pixels, std::size_t rowBytes, int channels, Picture& picture) {
    const int colour = picture.format().colorPlanes();
    for (int y = 0; y < picture.height(); ++y) {
        const Sample* in = reinterpret_cast<const Sample*>(pixels + y * rowBytes);
        for (int c = 0; c < channels; ++c) {
            // Channels past the colours go to plane 3: grey with alpha has colour 1 and channels
            // 2, so c = 1 is the alpha. In RGBA, the green of pixel x = 2 is in[2 * 4 + 1], or
            // in[9].
            const int plane = c < colour ? c : 3;
            Sample* out = reinterpret_cast<Sample*>(picture.row(plane, y));
            for (int x = 0; x < picture.width(); ++x) out[x] = in[x * channels + c];
        }
    }
}

// Looks at the first byte in memory of the 16-bit value 1, which is 1 when the low byte comes
// first.
bool LittleEndianHost() {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

// A keyword from the file as it can be shown: bytes outside printable ASCII
// as \xNN.
std::string Printable(const char* text) {
    std::string shown;
    for (const char* c = text; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown.push_back(*c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

// The text chunks left out, in one line: the first named by its keyword
// (the XMP by its name), with libpng's reason. Past its count of chunks
// libpng warns of the first it leaves out only; the rest are counted here.
std::string LostTextWarning(const PngSession& session, int lost) {
    const std::string keyword = Printable(session.lostKeyword);
    const std::string first = keyword == kXmpKeyword ? std::string("the XMP (in an iTXt chunk)")
                                                     : std::string(session.lostKind[0] == 'i' ? "an " : "a ") +
                                                           session.lostKind + " text chunk \"" + keyword + "\"";
    const std::string reason = TextLossReason(session.lostReason, png_get_chunk_malloc_max(session.png));
    if (lost == 1) return first + " cannot be read (" + reason + "); it is left out";
    return std::to_string(lost) + " text chunks cannot be read, " + first + " first (" + reason +
           "); they are left out";
}

// The text chunks (the XMP apart), the resolution and the colour chunks.
void ReadTextAndColour(png_structp png, png_infop info, StillMetadata& metadata) {
    png_textp texts = nullptr;
    const int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count; ++i) {
        const png_text& t = texts[i];
        // libpng gives the length of an iTXt text in a field of its own, so the chunk kind decides
        // which one to read.
        const bool international = t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
        const std::size_t length = international ? t.itxt_length : t.text_length;
        const std::string text = t.text ? std::string(t.text, length) : std::string();
        // The first non-empty XMP text is kept. Others are skipped rather than added to texts, or
        // the writer would put out several chunks under this keyword.
        if (international && std::strcmp(t.key, kXmpKeyword) == 0) {
            if (metadata.xmp.empty()) metadata.xmp = text;
            continue;
        }
        PictureText kept;
        kept.kind = international                         ? PictureText::Kind::International
                    : t.compression == PNG_TEXT_COMPRESSION_zTXt ? PictureText::Kind::Compressed
                                                                 : PictureText::Kind::Plain;
        kept.keyword = t.key;
        kept.text = text;
        if (international) {
            kept.language = t.lang ? t.lang : "";
            kept.translatedKeyword = t.lang_key ? t.lang_key : "";
        }
        metadata.texts.push_back(std::move(kept));
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) && x > 0 && y > 0) {
        metadata.resolution.unit = unit == PNG_RESOLUTION_METER ? PictureResolution::Unit::Metre
                                                                : PictureResolution::Unit::Aspect;
        metadata.resolution.x = x;
        metadata.resolution.y = y;
    }
    // The chunks as stored, not what libpng would make of an sRGB chunk.
    png_fixed_point gamma = 0;
    // png_fixed_point is the value times 100000: a gamma of 0.45455 arrives as 45455, the same
    // integer that the gAMA chunk stores.
    if (png_get_valid(png, info, PNG_INFO_gAMA) && png_get_gAMA_fixed(png, info, &gamma) && gamma > 0)
        metadata.gamma = static_cast<unsigned>(gamma);
    png_fixed_point c[8] = {};
    if (png_get_valid(png, info, PNG_INFO_cHRM) &&
        png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        bool valid = true;
        // One negative value discards the whole set, as the writer handles the values as unsigned
        // and wants all eight or none.
        for (png_fixed_point v : c) valid = valid && v >= 0;
        if (valid) metadata.chromaticities.assign(c, c + 8);
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) metadata.srgbIntent = intent;
}

}  // namespace

static Picture ReadPngPicture(std::FILE* file, const std::string& name, StillMetadata* metadata) {
    PngSession session;
    session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, OnPngError, OnPngWarning);
    if (!session.png) throw std::bad_alloc();
    session.info = png_create_info_struct(session.png);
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
    auto problem = std::make_unique<std::string>();

    if (setjmp(png_jmpbuf(session.png))) {
        if (problem->empty()) *problem = "not a readable PNG";
        throw Failure(name, *problem + " (" + session.message + ")");
    }
    session.watch.file = file;
    const off_t start = ftello(file);
    if (start >= 0 && fseeko(file, 0, SEEK_END) == 0) {
        const off_t end = ftello(file);
        if (fseeko(file, start, SEEK_SET) != 0) throw Failure(name, "cannot be read: it cannot be sought in");
        session.watch.fileBytes = end - start;
    }
    std::clearerr(file);
    png_set_read_fn(session.png, &session, ReadObserved);
    png_read_info(session.png, session.info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(session.png, session.info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    CheckFrameSize(name, width, height);

    if (metadata) {
        png_charp profileName = nullptr;
        png_bytep profile = nullptr;
        png_uint_32 profileBytes = 0;
        int compression = 0;
        if (png_get_iCCP(session.png, session.info, &profileName, &compression, &profile, &profileBytes) && profile) {
            metadata->icc.assign(profile, profile + profileBytes);
            metadata->iccName = profileName ? profileName : "";
        } else if (session.profileWarning[0]) {
            metadata->dropped.push_back(std::string("the colour profile cannot be used (") + session.profileWarning +
                                        "); it is left out");
        }
    }

    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(session.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(session.png);
    const bool transparency = png_get_valid(session.png, session.info, PNG_INFO_tRNS) != 0;
    if (transparency) png_set_tRNS_to_alpha(session.png);
    if (bitDepth == 16 && LittleEndianHost()) png_set_swap(session.png);
    png_set_interlace_handling(session.png);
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
    const std::size_t rowBytes = png_get_rowbytes(session.png, session.info);
    pixels->reset(new (std::nothrow) unsigned char[rowBytes * height]);
    if (!*pixels)
        throw NotEnoughMemory("", "the rows of a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                                      " (" + ByteSize(static_cast<unsigned long long>(rowBytes) * height) + ")");
    rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = pixels->get() + y * rowBytes;
    *picture = Picture(static_cast<int>(width), static_cast<int>(height), format, alpha);
    *problem = "the image data is cut short or damaged";
    png_read_image(session.png, rows->data());
    // Into the same record: text chunks after the picture data join those before.
    png_read_end(session.png, metadata ? session.info : nullptr);
    problem->clear();
    if (metadata) {
        ReadTextAndColour(session.png, session.info, *metadata);
        const int kept = png_get_text(session.png, session.info, nullptr, nullptr);
        if (session.lostTexts > 0)
            metadata->dropped.push_back(LostTextWarning(session, std::max(session.lostTexts, session.watch.texts - kept)));
    }

    if (channels != format.colorPlanes() + (alpha ? 1 : 0)) throw Failure(name, "has an unexpected channel layout");
    if (depth > 8)
        Deinterleave<std::uint16_t>(pixels->get(), rowBytes, channels, *picture);
    else
        Deinterleave<std::uint8_t>(pixels->get(), rowBytes, channels, *picture);
    // An eXIf chunk's orientation is applied, as for a JPEG's EXIF.
    png_bytep exif = nullptr;
    png_uint_32 exifBytes = 0;
    int orientation = 1;
    if (png_get_eXIf_1(session.png, session.info, &exifBytes, &exif) && exif && exifBytes > 0) {
        orientation = ExifOrientation(exif, exifBytes);
        if (metadata) metadata->exif.assign(exif, exif + exifBytes);
    }
    return Orient(std::move(*picture), orientation);
}

namespace {

// The PNG byte stream is written here rather than through libpng, so that the
// filtering and the deflate of a large picture can be split over threads: the
// rows are cut into bands, each band is filtered and compressed on a thread of
// its own with the 32 KB before it as its dictionary (as one stream would have
// seen), and the bands' deflate blocks are joined into one zlib stream.
constexpr std::size_t kDictionaryBytes = 32768;
// WritePng allows one band for each full 256 KB of filtered data, so a picture below 512 KB stays
// in one band.
constexpr std::size_t kSmallestBand = 256 * 1024;

void PutBigEndian32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Writes one PNG chunk: length, four-character type, data, CRC. The length counts the data alone,
// while the CRC covers type and data. With bytes 0, as for IEND, data may be null.
void WriteChunk(OutputFile& out, const char* type, const unsigned char* data, std::size_t bytes) {
    std::vector<unsigned char> head;
    PutBigEndian32(head, static_cast<std::uint32_t>(bytes));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (bytes) crc = crc32(crc, data, static_cast<uInt>(bytes));
    std::vector<unsigned char> tail;
    PutBigEndian32(tail, static_cast<std::uint32_t>(crc));
    out.Write(head.data(), head.size());
    if (bytes) out.Write(data, bytes);
    out.Write(tail.data(), tail.size());
}

// One row of the picture as PNG stores it: interleaved, 16-bit samples big-endian.
void RawRow(const Picture& picture, int channels, bool deep, int y, unsigned char* row) {
    const int colour = picture.format().colorPlanes();
    const int width = picture.width();
    for (int c = 0; c < channels; ++c) {
        const int plane = c < colour ? c : 3;
        if (deep) {
            const std::uint16_t* in = picture.row16(plane, y);
            for (int x = 0; x < width; ++x) {
                unsigned char* p = row + (static_cast<std::size_t>(x) * channels + c) * 2;
                // With 4 channels, x = 2 and c = 1 give offset (2 * 4 + 1) * 2 = 18. The shift
                // puts the high byte first whatever the host's order: 0x1234 becomes 0x12, 0x34.
                p[0] = static_cast<unsigned char>(in[x] >> 8);
                p[1] = static_cast<unsigned char>(in[x]);
            }
        } else {
            const std::uint8_t* in = picture.row(plane, y);
            for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x) * channels + c] = in[x];
        }
    }
}

// Returns whichever of left (a), above (b) and above left (c) is nearest to a + b - c. Ties go to
// a, then b; decoders use the same order, so changing it would corrupt pictures. For a = 10, b =
// 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is returned.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters one row (out gets the filter type byte and the row): each of the
// five filters is tried and the one with the smallest sum of the bytes taken
// as signed values is kept, the usual choice of encoders.
void FilterRow(const unsigned char* row, const unsigned char* above, std::size_t bytes, int pixelBytes,
               bool tryAll, unsigned char* out, std::vector<unsigned char>& trial) {
    trial.resize(bytes);
    auto cost = [&](const unsigned char* p) {
        unsigned long sum = 0;
        // A byte of 250 stands for -6 and counts as 6, so small differences of either sign are
        // cheap.
        for (std::size_t i = 0; i < bytes; ++i) sum += p[i] < 128 ? p[i] : 256 - p[i];
        return sum;
    };
    // Type 0, no filter, is the first candidate, and the result at level 0, where nothing is
    // compressed and filtering would gain nothing.
    out[0] = 0;
    std::memcpy(out + 1, row, bytes);
    if (!tryAll) return;
    unsigned long best = cost(out + 1);
    for (int type = 1; type <= 4; ++type) {
        for (std::size_t i = 0; i < bytes; ++i) {
            // Neighbours outside the picture count as 0, as the format demands. The left neighbour
            // is the same byte of the pixel before, hence pixelBytes back: 6 for 16-bit RGB.
            const int a = i >= static_cast<std::size_t>(pixelBytes) ? row[i - pixelBytes] : 0;
            const int b = above ? above[i] : 0;
            const int c = above && i >= static_cast<std::size_t>(pixelBytes) ? above[i - pixelBytes] : 0;
            const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : Paeth(a, b, c);
            // Wraps modulo 256: 3 - 5 is stored as 254, and the decoder's addition wraps back to
            // 3.
            trial[i] = static_cast<unsigned char>(row[i] - predicted);
        }
        const unsigned long sum = cost(trial.data());
        if (sum < best) {
            best = sum;
            out[0] = static_cast<unsigned char>(type);
            std::memcpy(out + 1, trial.data(), bytes);
        }
    }
}

struct Band {
    // Half-open: endRow is the next band's firstRow.
    int firstRow = 0, endRow = 0;
    std::vector<unsigned char> deflated;
    uLong adler = 1;  // Adler-32 of the band's filtered rows alone
    std::string error;
};

// Runs work(0) .. work(count - 1), each on a thread of its own (the first on
// the calling thread, any that gets no thread there too); the first error
// is rethrown once all have ended.
template <typename Work>
void OnThreads(int count, Work&& work) {
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
    auto guarded = [&](int i) {
        // An exception leaving a thread's function would end the program, so it is stored in the
        // slot of its index, which needs no lock. If several fail, the lowest index is rethrown.
        try {
            work(i);
        } catch (...) {
            errors[static_cast<std::size_t>(i)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < count; ++i) {
        try {
            threads.emplace_back(guarded, i);
        } catch (const std::system_error&) {
            guarded(i);
        }
    }
    // Runs unconditionally, so count must be at least 1; WritePng clamps its band count to that.
    guarded(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

// An iCCP chunk's profile name: 1 to 79 printable Latin-1 characters
// without leading, trailing or doubled spaces; a name that breaks the rule
// is replaced.
std::string ProfileName(const std::string& name) {
    bool valid = !name.empty() && name.size() <= 79 && name.front() != ' ' && name.back() != ' ' &&
                 name.find("  ") == std::string::npos;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The cast keeps bytes from 0x80 up from being negative where char is signed.
        valid = valid && ((u >= 0x20 && u <= 0x7E) || u >= 0xA1);
    }
    return valid ? name : "ICC profile";
}

// A tEXt, zTXt or iTXt chunk (iTXt and zTXt text compressed when that
// helps; the XMP's iTXt stays uncompressed, as XMP readers scan for it).
void WriteText(OutputFile& out, const std::string& keyword, const std::string& text, PictureText::Kind kind,
               const std::string& language, const std::string& translatedKeyword) {
    std::vector<unsigned char> chunk(keyword.begin(), keyword.end());
    chunk.push_back(0);
    // The vector grows by the worst case behind what it already holds, and is cut back to the size
    // that compress2 returns in bytes. The part in front stays uncompressed.
    auto deflated = [&](std::vector<unsigned char>& into) {
        uLongf bytes = compressBound(static_cast<uLong>(text.size()));
        const std::size_t head = into.size();
        into.resize(head + bytes);
        if (compress2(into.data() + head, &bytes, reinterpret_cast<const Bytef*>(text.data()),
                      static_cast<uLong>(text.size()), 9) != Z_OK)
            throw Failure(out.name(), "a text chunk cannot be compressed");
        into.resize(head + bytes);
    };
    switch (kind) {
    case PictureText::Kind::Plain:
        chunk.insert(chunk.end(), text.begin(), text.end());
        WriteChunk(out, "tEXt", chunk.data(), chunk.size());
        break;
    case PictureText::Kind::Compressed:
        chunk.push_back(0);  // deflate
        deflated(chunk);
        WriteChunk(out, "zTXt", chunk.data(), chunk.size());
        break;
    case PictureText::Kind::International: {
        // Text of 1024 bytes is stored as it is, 1025 bytes are deflated.
        const bool compress = keyword != kXmpKeyword && text.size() > 1024;
        // The compression flag and method come first, then language and translated keyword. Each
        // of these ends with a zero byte even when empty, or a reader would take the text for one
        // of them.
        chunk.push_back(compress ? 1 : 0);
        chunk.push_back(0);
        chunk.insert(chunk.end(), language.begin(), language.end());
        chunk.push_back(0);
        chunk.insert(chunk.end(), translatedKeyword.begin(), translatedKeyword.end());
        chunk.push_back(0);
        if (compress)
            deflated(chunk);
        else
            chunk.insert(chunk.end(), text.begin(), text.end());
        WriteChunk(out, "iTXt", chunk.data(), chunk.size());
        break;
    }
    }
}

// Has to run between IHDR and the first IDAT, because PNG wants the colour chunks and pHYs ahead
// of the picture data.
void WriteMetadataChunks(OutputFile& out, const StillMetadata& metadata) {
    if (!metadata.icc.empty()) {
        const std::string name = ProfileName(metadata.iccName);
        std::vector<unsigned char> chunk(name.begin(), name.end());
        chunk.push_back(0);
        chunk.push_back(0);  // deflate
        uLongf bytes = compressBound(static_cast<uLong>(metadata.icc.size()));
        const std::size_t head = chunk.size();
        chunk.resize(head + bytes);
        if (compress2(chunk.data() + head, &bytes, metadata.icc.data(), static_cast<uLong>(metadata.icc.size()), 9) !=
            Z_OK)
            throw Failure(out.name(), "the colour profile cannot be compressed");
        chunk.resize(head + bytes);
        WriteChunk(out, "iCCP", chunk.data(), chunk.size());
    }
    if (!metadata.exif.empty()) WriteChunk(out, "eXIf", metadata.exif.data(), metadata.exif.size());
    if (metadata.gamma) {
        std::vector<unsigned char> chunk;
        PutBigEndian32(chunk, metadata.gamma);
        WriteChunk(out, "gAMA", chunk.data(), chunk.size());
    }
    if (metadata.chromaticities.size() == 8) {
        std::vector<unsigned char> chunk;
        for (unsigned v : metadata.chromaticities) PutBigEndian32(chunk, v);
        WriteChunk(out, "cHRM", chunk.data(), chunk.size());
    }
    // PNG defines the rendering intents 0 to 3; other values write no chunk.
    if (metadata.srgbIntent >= 0 && metadata.srgbIntent <= 3) {
        const unsigned char intent = static_cast<unsigned char>(metadata.srgbIntent);
        WriteChunk(out, "sRGB", &intent, 1);
    }
    const PictureResolution& r = metadata.resolution;
    if (r.known()) {
        // PNG counts per metre; other units are converted.
        const bool aspect = r.unit == PictureResolution::Unit::Aspect;
        // 300 per inch becomes 300 / 0.0254 = 11811.02 and is stored as 11811. An aspect pair is
        // not scaled.
        const double x = aspect ? r.x : r.XPerInch() / 0.0254, y = aspect ? r.y : r.YPerInch() / 0.0254;
        if (x >= 0.5 && y >= 0.5 && x < 4294967295.0 && y < 4294967295.0) {
            std::vector<unsigned char> chunk;
            PutBigEndian32(chunk, static_cast<std::uint32_t>(std::lround(x)));
            PutBigEndian32(chunk, static_cast<std::uint32_t>(std::lround(y)));
            chunk.push_back(aspect ? 0 : 1);
            WriteChunk(out, "pHYs", chunk.data(), chunk.size());
        }
    }
    if (!metadata.xmp.empty()) WriteText(out, kXmpKeyword, metadata.xmp, PictureText::Kind::International, "", "");
    for (const PictureText& t : metadata.texts) WriteText(out, t.keyword, t.text, t.kind, t.language, t.translatedKeyword);
}

}  // namespace

// Plans the bands, filters them, deflates them and only then writes signature, IHDR, metadata,
// IDAT chunks and IEND. A deflate error is thus thrown before the first byte goes out. The
// filtered data of the whole picture is held in memory until the end.
void WritePng(OutputFile& out, const Picture& picture, const PngOptions& options, const StillMetadata& metadata) {
    const bool grey = picture.format().family == ColorFamily::Grey;
    const bool alpha = picture.hasAlpha();
    const bool deep = picture.format().depth > 8;
    const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    const int pixelBytes = channels * (deep ? 2 : 1);
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width()) * pixelBytes;
    // The filter type byte leads each row: 100 pixels of 16-bit RGBA take 100 * 8 + 1 = 801 bytes.
    const std::size_t lineBytes = rowBytes + 1;
    const int height = picture.height();
    const int level = std::clamp(options.level, 0, 9);

    const std::size_t total = lineBytes * static_cast<std::size_t>(height);
    // 1000x1000 in 8-bit RGB makes 3,001,000 filtered bytes, enough for 11 bands, which 8 threads
    // reduce to 8. A thread count of 0 or less gives one band.
    const int bandCount = static_cast<int>(std::clamp<std::size_t>(total / kSmallestBand, 1,
                                                                   static_cast<std::size_t>(std::max(1, options.threads))));
    std::vector<Band> bands(static_cast<std::size_t>(bandCount));
    for (int b = 0; b < bandCount; ++b) {
        // Multiplying before dividing leaves no gap or overlap: 10 rows in 3 bands become 0 to 3,
        // 3 to 6 and 6 to 10.
        bands[b].firstRow = static_cast<int>(static_cast<long long>(height) * b / bandCount);
        bands[b].endRow = static_cast<int>(static_cast<long long>(height) * (b + 1) / bandCount);
    }

    // Filtering first, for all bands, so each band's dictionary is ready.
    std::unique_ptr<unsigned char[]> filtered(new unsigned char[total]);
    OnThreads(bandCount, [&](int b) {
        std::vector<unsigned char> above(rowBytes), row(rowBytes), trial;
        const Band& band = bands[b];
        // The filters need the unfiltered row above, which here belongs to the band before.
        // Reading it from the picture again means that no band waits for another and that the
        // filtered bytes are the same for any band count.
        if (band.firstRow > 0) RawRow(picture, channels, deep, band.firstRow - 1, above.data());
        for (int y = band.firstRow; y < band.endRow; ++y) {
            RawRow(picture, channels, deep, y, row.data());
            FilterRow(row.data(), y > 0 ? above.data() : nullptr, rowBytes, pixelBytes, level > 0,
                      filtered.get() + lineBytes * y, trial);
            std::swap(row, above);
        }
    });

    OnThreads(bandCount, [&](int b) {
        Band& band = bands[b];
        const unsigned char* begin = filtered.get() + lineBytes * band.firstRow;
        const std::size_t bytes = lineBytes * static_cast<std::size_t>(band.endRow - band.firstRow);
        z_stream z{};
        // Negative window bits ask for raw deflate, without zlib header and checksum: the joined
        // stream may have these only once, and they are added below.
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            band.error = "deflate cannot start";
            return;
        }
        if (b > 0) {
            // At this point a decoder has the preceding output in its window, so matches may reach
            // back into it. Less than 32 KB is used when less precedes the band.
            const std::size_t before = std::min(kDictionaryBytes, static_cast<std::size_t>(begin - filtered.get()));
            deflateSetDictionary(&z, begin - before, static_cast<uInt>(before));
        }
        band.deflated.resize(deflateBound(&z, bytes) + 16);
        z.next_out = band.deflated.data();
        z.avail_out = static_cast<uInt>(band.deflated.size());
        std::size_t done = 0;
        const bool last = b + 1 == bandCount;
        int status = Z_OK;
        // In pieces below 4 GB, as zlib counts in 32 bits.
        do {
            const std::size_t piece = std::min<std::size_t>(bytes - done, 1u << 30);
            z.next_in = const_cast<Bytef*>(begin + done);
            z.avail_in = static_cast<uInt>(piece);
            band.adler = adler32(band.adler, begin + done, static_cast<uInt>(piece));
            done += piece;
            // Z_SYNC_FLUSH ends a band on a byte boundary without marking its last block as final,
            // so the next band's bytes can follow directly. Z_FINISH sets that mark and belongs to
            // the last band alone. The loop tests at its end, so a band without rows gets its
            // flush too.
            const int flush = done < bytes ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
            status = deflate(&z, flush);
        } while (done < bytes && status == Z_OK);
        const bool ok = last ? status == Z_STREAM_END : status == Z_OK;
        band.deflated.resize(band.deflated.size() - z.avail_out);
        deflateEnd(&z);
        if (!ok) band.error = "deflate failed";
    });
    for (const Band& band : bands)
        if (!band.error.empty()) throw Failure(out.name(), "PNG cannot be written: " + band.error);

    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.Write(kSignature, sizeof(kSignature));
    std::vector<unsigned char> header;
    PutBigEndian32(header, static_cast<std::uint32_t>(picture.width()));
    PutBigEndian32(header, static_cast<std::uint32_t>(height));
    header.push_back(static_cast<unsigned char>(deep ? 16 : 8));
    // Value 2 marks colour and 4 alpha, so RGB is 2, grey with alpha 4 and RGBA 6.
    header.push_back(static_cast<unsigned char>((grey ? 0 : 2) | (alpha ? 4 : 0)));
    header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filtering, no interlace
    WriteChunk(out, "IHDR", header.data(), header.size());
    WriteMetadataChunks(out, metadata);

    // The zlib header (32 KB window; the level class as zlib writes it), the
    // bands' blocks, then the Adler-32 of all filtered rows.
    const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned flags = levelClass << 6;
    // The two header bytes, read as one big-endian number, must be divisible by 31. Level 6 has
    // class 2, so flags start at 128; (30720 + 128) % 31 is 3, so 28 is added, and 156 (0x9C)
    // follows 0x78.
    flags += 31 - (0x78 * 256 + flags) % 31;
    const unsigned char zlibHeader[2] = {0x78, static_cast<unsigned char>(flags)};
    uLong adler = adler32(0, nullptr, 0);
    for (const Band& band : bands) {
        const std::size_t bytes = lineBytes * static_cast<std::size_t>(band.endRow - band.firstRow);
        // Merges the checksums without reading the data again. The order matters, and bytes must
        // be the length of the second part, the band being added.
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(bytes));
    }
    std::vector<unsigned char> trailer;
    PutBigEndian32(trailer, static_cast<std::uint32_t>(adler));
    constexpr std::size_t kChunkBytes = 1 << 20;
    // The zlib stream may be cut at any byte, so header, bands and trailer run through one buffer
    // that goes out in 1 MB chunks.
    std::vector<unsigned char> chunk(zlibHeader, zlibHeader + 2);
    auto append = [&](const unsigned char* data, std::size_t bytes) {
        while (bytes) {
            const std::size_t take = std::min(bytes, kChunkBytes - chunk.size());
            chunk.insert(chunk.end(), data, data + take);
            data += take;
            bytes -= take;
            // Emptying a full buffer at once keeps take at 1 or more on the next turn; at 0 the
            // loop would not end.
            if (chunk.size() == kChunkBytes) {
                WriteChunk(out, "IDAT", chunk.data(), chunk.size());
                chunk.clear();
            }
        }
    };
    for (const Band& band : bands) append(band.deflated.data(), band.deflated.size());
    append(trailer.data(), trailer.size());
    if (!chunk.empty()) WriteChunk(out, "IDAT", chunk.data(), chunk.size());
    WriteChunk(out, "IEND", nullptr, 0);
}

Picture ReadPng(std::FILE* file, const std::string& name, StillMetadata* metadata) {
    return NamingMemoryFailures(name, [&] { return ReadPngPicture(file, name, metadata); });
}

}  // namespace amplexa_cli
