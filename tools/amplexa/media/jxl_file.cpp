// JPEG XL through libjxl: its decoder (with the boxes of the container for
// EXIF and XMP) and its encoder.
#include "media/jxl_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include "failure.h"
#include "media/notices.h"
#include "media/output_file.h"

namespace amplexa_cli {

namespace {

constexpr unsigned char kContainerSignature[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

using Runner = std::unique_ptr<void, void (*)(void*)>;

// A thread count of zero or less becomes one worker. The deleter travels with the pointer, so the
// worker pool ends on each way out of the caller, thrown failures included.
Runner MakeRunner(int threads) {
    Runner runner(JxlThreadParallelRunnerCreate(nullptr, static_cast<std::size_t>(std::max(1, threads))),
                  JxlThreadParallelRunnerDestroy);
    if (!runner) throw std::bad_alloc();
    return runner;
}

// The colour description of a JPEG XL colour encoding in H.273's code points.
ColourDescription DescriptionOf(const JxlColorEncoding& c) {
    // Starts from a default description and fills in only what has a code point. Colour spaces
    // other than RGB and grey return that default untouched, and a combination with no match below
    // leaves its field as it was.
    ColourDescription d;
    if (c.color_space != JXL_COLOR_SPACE_RGB && c.color_space != JXL_COLOR_SPACE_GRAY) return d;
    // Primaries alone do not settle the code point: P3 gives 12 with a D65 white point but 11 with
    // the DCI one, and sRGB or 2100 primaries count only together with D65.
    const bool d65 = c.white_point == JXL_WHITE_POINT_D65;
    if (c.primaries == JXL_PRIMARIES_SRGB && d65) d.primaries = 1;
    else if (c.primaries == JXL_PRIMARIES_2100 && d65) d.primaries = 9;
    else if (c.primaries == JXL_PRIMARIES_P3 && d65) d.primaries = 12;
    else if (c.primaries == JXL_PRIMARIES_P3 && c.white_point == JXL_WHITE_POINT_DCI) d.primaries = 11;
    else if (c.color_space == JXL_COLOR_SPACE_GRAY && d65) d.primaries = 1;
    switch (c.transfer_function) {
    case JXL_TRANSFER_FUNCTION_709: d.transfer = 1; break;
    case JXL_TRANSFER_FUNCTION_LINEAR: d.transfer = 8; break;
    case JXL_TRANSFER_FUNCTION_SRGB: d.transfer = 13; break;
    case JXL_TRANSFER_FUNCTION_PQ: d.transfer = 16; break;
    case JXL_TRANSFER_FUNCTION_DCI: d.transfer = 17; break;
    case JXL_TRANSFER_FUNCTION_HLG: d.transfer = 18; break;
    default: break;
    }
    // Matrix 0 is H.273's identity: the samples are RGB themselves, not luma and chroma.
    d.matrix = 0;
    return d;
}

// The colour encoding a description asks for; false where JPEG XL has no
// name for it.
bool EncodingOf(const ColourDescription& d, bool grey, JxlColorEncoding* c) {
    // Starts as complete sRGB, so the switches change only what differs. A false return may leave
    // c half changed, for instance with P3 primaries set and an unknown transfer, so the caller
    // has to set it again before use.
    JxlColorEncodingSetToSRGB(c, grey ? JXL_TRUE : JXL_FALSE);
    // Code point 2 means unspecified, here and in the transfer switch, and keeps the sRGB value.
    switch (d.primaries) {
    case 1: case 2: break;
    case 9: c->primaries = JXL_PRIMARIES_2100; break;
    case 12: c->primaries = JXL_PRIMARIES_P3; break;
    case 11: c->primaries = JXL_PRIMARIES_P3, c->white_point = JXL_WHITE_POINT_DCI; break;
    default: return false;
    }
    switch (d.transfer) {
    case 2: case 13: break;
    // These four code points name the same curve in H.273, so one libjxl value serves for all of
    // them.
    case 1: case 6: case 14: case 15: c->transfer_function = JXL_TRANSFER_FUNCTION_709; break;
    case 8: c->transfer_function = JXL_TRANSFER_FUNCTION_LINEAR; break;
    case 16: c->transfer_function = JXL_TRANSFER_FUNCTION_PQ; break;
    case 17: c->transfer_function = JXL_TRANSFER_FUNCTION_DCI; break;
    case 18: c->transfer_function = JXL_TRANSFER_FUNCTION_HLG; break;
    default: return false;
    }
    return true;
}

// The distance libjxl's cjxl gives a quality of 1..99.
float DistanceOf(int quality) {
    // Quality 100 is not meant to come through here, as WriteJxl codes it losslessly without a
    // distance. In the upper range each step of quality is worth 0.09: quality 90 gives 0.1 + 10 *
    // 0.09 = 1.0, and 99 gives 0.19.
    const double q = std::clamp(quality, 1, 99);
    return static_cast<float>(q >= 30 ? 0.1 + (100 - q) * 0.09 : 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25);
}

// A JPEG XL EXIF box starts with the offset from its fifth byte to the TIFF header.
std::vector<unsigned char> ExifOfBox(const std::vector<unsigned char>& box) {
    if (box.size() < 4) return {};
    const std::uint64_t offset = static_cast<std::uint64_t>(box[0]) << 24 | box[1] << 16 | box[2] << 8 | box[3];
    // The size is known to be at least 4 here, so the subtraction cannot wrap. Comparing this way
    // round also keeps a huge offset from being added to anything before it is rejected.
    if (offset > box.size() - 4) return {};
    // An offset of 0 puts the TIFF header at byte 4, and an offset of 6 puts it at byte 10.
    const std::size_t from = 4 + static_cast<std::size_t>(offset);
    return BareExif(box.data() + from, box.size() - from);
}

// The most a metadata box may hold: EXIF and XMP are a few kilobytes.
constexpr std::size_t kMostBoxBytes = 16 << 20;

}  // namespace

bool LooksLikeJxl(const unsigned char* head, std::size_t bytes) {
    // The length is tested before any byte is looked at, in both checks, so a head of any size may
    // be passed, even an empty one.
    if (bytes >= 2 && head[0] == 0xFF && head[1] == 0x0A) return true;
    return bytes >= sizeof(kContainerSignature) && std::memcmp(head, kContainerSignature, sizeof(kContainerSignature)) == 0;
}

bool JxlDeclaredSize(const unsigned char* head, std::size_t bytes, std::uint32_t* width, std::uint32_t* height) {
    std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> decoder(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
    // Only the basic info is subscribed to, so the decoder stops at the header and no pixels are
    // decoded.
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS) return false;
    // Not closed: bytes that end before the header ask for more instead of failing aloud.
    JxlDecoderSetInput(decoder.get(), head, bytes);
    JxlBasicInfo info;
    // Too few bytes end here as well: the decoder then answers that it needs more input, which is
    // not the awaited event. On false, width and height are left unwritten.
    if (JxlDecoderProcessInput(decoder.get()) != JXL_DEC_BASIC_INFO ||
        JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
        return false;
    const bool swapped = info.orientation >= JXL_ORIENT_TRANSPOSE;
    *width = swapped ? info.ysize : info.xsize;
    *height = swapped ? info.xsize : info.ysize;
    return true;
}

Picture ReadJxl(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata) {
    std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> decoder(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
    if (!decoder) throw std::bad_alloc();
    JxlDecoder* dec = decoder.get();
    // hardware_concurrency may return 0 when the count is unknown, which becomes one thread; more
    // than 8 are not used.
    const Runner runner = MakeRunner(static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency()))));
    // Box events are asked for only when the caller wants metadata; without them the box branches
    // of the loop below are not reached.
    const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | (metadata ? JXL_DEC_BOX : 0);
    if (JxlDecoderSubscribeEvents(dec, events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        (metadata && JxlDecoderSetDecompressBoxes(dec, JXL_TRUE) != JXL_DEC_SUCCESS))
        throw Failure(name, "the JPEG XL decoder cannot be set up");
    // The input is not closed: a file that ends early then asks for more
    // (said here as cut short) instead of making libjxl print its own line.
    JxlDecoderSetInput(dec, data.data(), data.size());

    JxlBasicInfo info{};
    bool haveInfo = false;
    // Filled at the basic info event, then used both to size the output buffer and to walk the
    // decoded samples after the loop. The two uses have to agree on channels, sample type and row
    // layout.
    JxlPixelFormat pixelFormat{};
    std::vector<std::uint8_t> pixels;
    bool decoded = false;
    StillMetadata gathered;
    // The box being read: its kind and the bytes so far.
    enum class BoxKind { None, Exif, Xmp } boxKind = BoxKind::None;
    std::vector<unsigned char> box;
    std::size_t boxFilled = 0;
    // Closes the box being read, if there is one. The end of a box shows only in the next box
    // event or in the end of the loop, so both places call this. The first EXIF block and the
    // first XMP that are not empty win; later ones are ignored.
    auto finishBox = [&] {
        if (boxKind == BoxKind::None) return;
        // libjxl returns how many bytes at the end of the buffer it left unused. That buffer
        // reaches to the end of the vector, so cutting them off leaves exactly the box's content,
        // even after several enlargements.
        const std::size_t unused = JxlDecoderReleaseBoxBuffer(dec);
        box.resize(box.size() - unused);
        if (boxKind == BoxKind::Exif && gathered.exif.empty()) gathered.exif = ExifOfBox(box);
        if (boxKind == BoxKind::Xmp && gathered.xmp.empty()) gathered.xmp.assign(box.begin(), box.end());
        boxKind = BoxKind::None;
        box.clear();
    };
    for (;;) {
        // Each call runs the decoder up to its next event. The header comes first, then the
        // colours, the request for a pixel buffer and the finished image; boxes may arrive before
        // or after these.
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        if (status == JXL_DEC_ERROR) throw Failure(name, haveInfo ? "the image data is cut short or damaged" : "not a readable JPEG XL");
        // After the picture, only boxes may follow; all there is has been read.
        if (status == JXL_DEC_NEED_MORE_INPUT && decoded) break;
        if (status == JXL_DEC_NEED_MORE_INPUT)
            throw Failure(name, haveInfo ? "the image data is cut short or damaged" : "not a readable JPEG XL (it is cut short)");
        if (status == JXL_DEC_SUCCESS) break;
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) throw Failure(name, "not a readable JPEG XL");
            haveInfo = true;
            // Checked before the pixel buffer is sized from these numbers, so an oversized header
            // does not lead to a huge allocation.
            CheckFrameSize(name, info.xsize, info.ysize);
            const bool alpha = info.alpha_bits > 0;
            // One or three colour channels plus at most one for alpha, so 1 to 4 interleaved
            // samples per pixel. Other extra channels are not asked for.
            pixelFormat.num_channels = info.num_color_channels + (alpha ? 1 : 0);
            pixelFormat.data_type = info.bits_per_sample > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
            // Floating-point samples are fetched as 16-bit integers whatever their nominal width.
            if (info.exponent_bits_per_sample > 0) pixelFormat.data_type = JXL_TYPE_UINT16;
            // Native byte order lets the rows be read as uint16_t directly, and an alignment of 0
            // means rows without padding, which the row offsets after the loop rely on.
            pixelFormat.endianness = JXL_NATIVE_ENDIAN;
            pixelFormat.align = 0;
            if (info.have_animation) gathered.dropped.push_back("is an animated JPEG XL; only its first frame is read");
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            JxlColorEncoding encoding;
            const bool named = JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
                               JXL_DEC_SUCCESS;
            // A profile without a named encoding leaves the description at its defaults; the ICC
            // profile below then carries the colours.
            if (named) gathered.colour = DescriptionOf(encoding);
            // sRGB goes without a profile, as a picture without one is taken to be.
            std::size_t bytes = 0;
            if (!(named && gathered.colour.srgb() && gathered.colour.known()) &&
                JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &bytes) == JXL_DEC_SUCCESS &&
                bytes > 0) {
                // The size was asked for first, and the same number is passed back for the copy.
                // If the copy fails, the profile is emptied instead of being kept half filled.
                gathered.icc.resize(bytes);
                if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, gathered.icc.data(),
                                                   bytes) != JXL_DEC_SUCCESS)
                    gathered.icc.clear();
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t bytes = 0;
            if (JxlDecoderImageOutBufferSize(dec, &pixelFormat, &bytes) != JXL_DEC_SUCCESS)
                throw Failure(name, "the image data is cut short or damaged");
            // libjxl writes into this storage until the full image event, so the vector must not
            // be resized in between.
            pixels.resize(bytes);
            if (JxlDecoderSetImageOutBuffer(dec, &pixelFormat, pixels.data(), bytes) != JXL_DEC_SUCCESS)
                throw Failure(name, "the image data is cut short or damaged");
        } else if (status == JXL_DEC_FULL_IMAGE) {
            decoded = true;
            // The frames of an animation after the first are not wanted.
            if (info.have_animation) break;
        } else if (status == JXL_DEC_BOX) {
            // The previous box has to be closed first, because its buffer is about to be reused
            // for the new one.
            finishBox();
            JxlBoxType type;
            // JXL_TRUE asks for the type after decompression, so a Brotli-compressed EXIF box
            // reports as Exif and not as a compressed box. The type is four characters without a
            // terminator, hence memcmp.
            if (JxlDecoderGetBoxType(dec, type, JXL_TRUE) != JXL_DEC_SUCCESS) continue;
            if (std::memcmp(type, "Exif", 4) == 0) boxKind = BoxKind::Exif;
            else if (std::memcmp(type, "xml ", 4) == 0) boxKind = BoxKind::Xmp;
            else continue;
            box.resize(4096);
            boxFilled = 0;
            JxlDecoderSetBoxBuffer(dec, box.data(), box.size());
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            // The buffer has to be released before the vector grows, since resizing may move the
            // storage that libjxl is still pointing at.
            const std::size_t unused = JxlDecoderReleaseBoxBuffer(dec);
            boxFilled = box.size() - unused;
            // Sizes double from 4096 bytes, so twelve doublings reach 16 MiB and the next one
            // would pass the limit. The box is then dropped with a note and reading goes on, as
            // missing metadata need not cost the picture.
            if (box.size() * 2 > kMostBoxBytes) {
                gathered.dropped.push_back(std::string(boxKind == BoxKind::Exif ? "the EXIF block" : "the XMP") +
                                           " is larger than " + std::to_string(kMostBoxBytes >> 20) +
                                           " MB; it is left out");
                boxKind = BoxKind::None;
                box.clear();
                continue;
            }
            box.resize(box.size() * 2);
            // Writing resumes behind what is already there. After a full first buffer of 4096
            // bytes, the vector holds 8192 and libjxl gets the upper 4096.
            JxlDecoderSetBoxBuffer(dec, box.data() + boxFilled, box.size() - boxFilled);
        }
    }
    // The last box has no box event after it, so it is closed here.
    finishBox();
    if (!decoded) throw Failure(name, "the image data is cut short or damaged");

    // With the orientation applied, a quarter turn swaps the sides.
    const bool swapped = info.orientation >= JXL_ORIENT_TRANSPOSE;
    const int width = static_cast<int>(swapped ? info.ysize : info.xsize);
    const int height = static_cast<int>(swapped ? info.xsize : info.ysize);
    const bool deep = pixelFormat.data_type == JXL_TYPE_UINT16;
    const bool grey = info.num_color_channels == 1;
    const bool alpha = info.alpha_bits > 0;
    const int channels = static_cast<int>(pixelFormat.num_channels);
    const std::size_t sampleBytes = deep ? 2 : 1;
    // Every row offset below is derived from these four factors, so this one check keeps the loops
    // within the buffer.
    if (pixels.size() < static_cast<std::size_t>(width) * height * channels * sampleBytes)
        throw Failure(name, "the image data is cut short or damaged");
    // Deeper samples keep the file's own depth (libjxl gives them at 16
    // bits), floating-point ones 16 bits.
    const int depth = !deep ? 8 : info.exponent_bits_per_sample > 0 ? 16 : static_cast<int>(std::min(16u, info.bits_per_sample));
    // The highest sample value at this depth, for example 4095 for 12 bits.
    const std::uint32_t top = (1u << depth) - 1;
    PixelFormat format;
    format.family = grey ? ColorFamily::Grey : ColorFamily::Rgb;
    format.depth = depth;
    format.fullRange = true;
    Picture picture(width, height, format, alpha);
    const int colour = grey ? 1 : 3;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width * channels * sampleBytes;
        for (int c = 0; c < channels; ++c) {
            // Alpha lives in plane 3 even for grey, where it is the second interleaved channel: c
            // = 1 goes to plane 3, and planes 1 and 2 are passed over.
            const int plane = c < colour ? c : 3;
            if (deep) {
                const auto* in = reinterpret_cast<const std::uint16_t*>(row);
                std::uint16_t* out = picture.row16(plane, y);
                // Scales from 0..65535 to 0..top with rounding. At 10 bits 32768 becomes (32768 *
                // 1023 + 32767) / 65535 = 512. Even at 16 bits the largest sum is 4294868992,
                // which still fits 32 bits.
                for (int x = 0; x < width; ++x)
                    out[x] = static_cast<std::uint16_t>((in[x * channels + c] * top + 32767u) / 65535u);
            } else {
                std::uint8_t* out = picture.row(plane, y);
                for (int x = 0; x < width; ++x) out[x] = row[x * channels + c];
            }
        }
    }
    picture.RepeatEdges();
    if (metadata) {
        // Notes the caller already had stay in front of the new ones; all else in its metadata is
        // replaced. This comes last, so a failed read leaves the caller's metadata as it was.
        gathered.dropped.insert(gathered.dropped.begin(), metadata->dropped.begin(), metadata->dropped.end());
        *metadata = std::move(gathered);
    }
    return picture;
}

void WriteJxl(OutputFile& out, const Picture& picture, int quality, const StillMetadata& metadata, int threads) {
    // Throws each time it is called, so the code after a failed check does not run.
    auto fail = [&](const std::string& what) { throw Failure(out.name(), "JPEG XL cannot be written: " + what); };
    std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> encoder(JxlEncoderCreate(nullptr), JxlEncoderDestroy);
    if (!encoder) throw std::bad_alloc();
    JxlEncoder* enc = encoder.get();
    const Runner runner = MakeRunner(threads);
    if (JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner.get()) != JXL_ENC_SUCCESS)
        fail("the encoder cannot be set up");
    const bool lossless = quality >= 100;
    const bool deep = picture.format().bytesPerSample() == 2;
    const bool grey = picture.format().family == ColorFamily::Grey;
    const bool alpha = picture.hasAlpha();
    const int width = picture.width(), height = picture.height();
    // Lossless keeps all 16 bits; lossy coding keeps no bit depth of its
    // own, and 10 bits say what the decoder is to give back.
    const int bits = deep ? (lossless ? 16 : 10) : 8;

    // Boxes have to be announced before the first one is added.
    if (!metadata.exif.empty() || !metadata.xmp.empty()) {
        if (JxlEncoderUseBoxes(enc) != JXL_ENC_SUCCESS) fail("the encoder takes no metadata");
    }
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(width);
    info.ysize = static_cast<std::uint32_t>(height);
    info.bits_per_sample = static_cast<std::uint32_t>(bits);
    info.num_color_channels = grey ? 1 : 3;
    // libjxl counts alpha as an extra channel, apart from the colour channels, so it is declared
    // here as well as through alpha_bits.
    info.num_extra_channels = alpha ? 1 : 0;
    info.alpha_bits = alpha ? static_cast<std::uint32_t>(bits) : 0;
    // Lossless coding needs the samples kept in their own colour space. Lossy coding lets libjxl
    // convert to its internal XYB space, from which exact values do not come back.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    // The size and layout must be known to the encoder before it accepts a profile or a colour
    // encoding.
    if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) fail("the encoder refuses the picture's size or layout");
    JxlColorEncoding encoding;
    // A profile libjxl cannot use (its colour management cannot read the
    // colorants) leaves the picture in sRGB rather than unwritten.
    const bool profiled = !metadata.icc.empty() &&
                          JxlEncoderSetICCProfile(enc, metadata.icc.data(), metadata.icc.size()) == JXL_ENC_SUCCESS;
    if (!metadata.icc.empty() && !profiled)
        WarnUser(out.name() + ": libjxl cannot use the colour profile; it is left out and the colours are taken as sRGB");
    // A profile that was accepted takes precedence, and the colour description is then not
    // consulted.
    if (!profiled) {
        // Where the description has no JPEG XL name, such as primaries 6, the encoding is set
        // afresh to sRGB, which also clears what EncodingOf may have changed.
        if (!EncodingOf(metadata.colour, grey, &encoding)) JxlColorEncodingSetToSRGB(&encoding, grey ? JXL_TRUE : JXL_FALSE);
        if (JxlEncoderSetColorEncoding(enc, &encoding) != JXL_ENC_SUCCESS) fail("the encoder refuses the colours");
    }
    if (!metadata.exif.empty()) {
        // The offset to the TIFF header, which follows at once.
        std::vector<std::uint8_t> exif(4, 0);
        // With the four zero bytes in front, ExifOfBox finds offset 0 when the file is read again
        // and takes the block from byte 4.
        exif.insert(exif.end(), metadata.exif.begin(), metadata.exif.end());
        if (JxlEncoderAddBox(enc, "Exif", exif.data(), exif.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
            fail("the encoder refuses the EXIF block");
    }
    if (!metadata.xmp.empty() &&
        JxlEncoderAddBox(enc, "xml ", reinterpret_cast<const std::uint8_t*>(metadata.xmp.data()), metadata.xmp.size(),
                         JXL_FALSE) != JXL_ENC_SUCCESS)
        fail("the encoder refuses the XMP");
    // Tells the encoder that no more boxes follow; it needs to know this before output is drawn
    // for the last one to be written properly.
    if (!metadata.exif.empty() || !metadata.xmp.empty()) JxlEncoderCloseBoxes(enc);

    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (!settings) fail("the encoder cannot be set up");
    if (lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS
                 : JxlEncoderSetFrameDistance(settings, DistanceOf(quality)) != JXL_ENC_SUCCESS)
        fail("the encoder refuses the quality");

    const int colour = grey ? 1 : 3;
    const int channels = colour + (alpha ? 1 : 0);
    JxlPixelFormat pixelFormat{static_cast<std::uint32_t>(channels), deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                               JXL_NATIVE_ENDIAN, 0};
    // Widening the first factor makes the whole product size_t, where int could overflow for a
    // large picture.
    const std::size_t samples = static_cast<std::size_t>(width) * height * channels;
    std::vector<std::uint8_t> pixels(samples * (deep ? 2 : 1));
    for (int y = 0; y < height; ++y) {
        for (int c = 0; c < channels; ++c) {
            const int plane = c < colour ? c : 3;
            // Index of this channel's first sample in the row, counted in samples and not bytes.
            // With 3 channels and a width of 4, row 1 and channel 2 start at 1 * 4 * 3 + 2 = 14,
            // and each pixel is 3 further on.
            const std::size_t first = static_cast<std::size_t>(y) * width * channels + c;
            if (deep) {
                auto* to = reinterpret_cast<std::uint16_t*>(pixels.data());
                const std::uint16_t* in = picture.row16(plane, y);
                // libjxl takes 16-bit samples over their whole range, whatever depth it stores.
                const std::uint32_t top = (1u << picture.format().depth) - 1;
                // The reverse of the scaling in ReadJxl. At 10 bits 512 becomes (512 * 65535 +
                // 511) / 1023 = 32800, which reads back as 512. Samples above top are clamped
                // first, since they would otherwise exceed 65535 and wrap.
                for (int x = 0; x < width; ++x)
                    to[first + static_cast<std::size_t>(x) * channels] =
                        static_cast<std::uint16_t>((std::min<std::uint32_t>(in[x], top) * 65535u + top / 2) / top);
            } else {
                const std::uint8_t* in = picture.row(plane, y);
                for (int x = 0; x < width; ++x) pixels[first + static_cast<std::size_t>(x) * channels] = in[x];
            }
        }
    }
    if (JxlEncoderAddImageFrame(settings, &pixelFormat, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
        fail("the encoder refuses the picture");
    // Without this the encoder would expect further frames and could not finish the file.
    JxlEncoderCloseInput(enc);
    std::vector<std::uint8_t> bytes(1 << 16);
    std::uint8_t* next = bytes.data();
    std::size_t room = bytes.size();
    for (;;) {
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &room);
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) fail("the encoder failed");
        // The position is kept as a count across the resize, because the storage may move and next
        // would point into the old block. The buffer starts at 64 KiB and doubles until the
        // encoder reports success.
        const std::size_t used = static_cast<std::size_t>(next - bytes.data());
        bytes.resize(bytes.size() * 2);
        next = bytes.data() + used;
        room = bytes.size() - used;
    }
    // The file is complete in memory before the first byte goes out, so a failure in the encoder
    // leaves the output without partial JPEG XL data.
    out.Write(bytes.data(), static_cast<std::size_t>(next - bytes.data()));
}

void JxlSink::Write(const Picture& picture) {
    // The flag is set only after WriteJxl has returned, so it stands for a picture that was really
    // written, not for an attempt.
    if (wrote_) throw Failure(out_.name(), "a JPEG XL holds one picture, but the input has more than one frame");
    WriteJxl(out_, picture, quality_, metadata_, threads_);
    wrote_ = true;
}

}  // namespace amplexa_cli
