// HEIC and AVIF through libheif.
#include "media/heif_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <libheif/heif.h>

#include "failure.h"
#include "media/orientation.h"
#include "media/output_file.h"

namespace amplexa_cli {

namespace {

// Needs four readable bytes at p, so callers check the length first. The cast keeps a first byte
// of 128 or more from overflowing int when shifted.
std::uint32_t BigEndian32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// One ISO base media box inside [from, end): its type and its contents.
struct Box {
    char type[5] = {};
    std::size_t contents = 0, end = 0;
};

// The box starting at at, if its header and its size lie within end.
bool ReadBox(const unsigned char* data, std::size_t at, std::size_t end, Box* box) {
    // The order of the tests matters: at > end comes first, since end - at would otherwise wrap
    // around as an unsigned value.
    if (at > end || end - at < 8) return false;
    // A size of 24 at offset 0 gives contents 8 and end 24. Size 1 means that a 64-bit size
    // follows the type, and size 0 that the box runs to the end of what surrounds it.
    std::uint64_t size = BigEndian32(data + at);
    std::size_t header = 8;
    if (size == 1) {
        if (end - at < 16) return false;
        size = static_cast<std::uint64_t>(BigEndian32(data + at + 8)) << 32 | BigEndian32(data + at + 12);
        header = 16;
    } else if (size == 0) {
        size = end - at;
    }
    // Passing this test guarantees that box->end lies at least eight bytes past at and not beyond
    // end, so loops that step from box to box move forward and stay in bounds, and the cast to
    // size_t below loses nothing.
    if (size < header || size > end - at) return false;
    std::memcpy(box->type, data + at + 4, 4);
    box->contents = at + header;
    box->end = at + static_cast<std::size_t>(size);
    return true;
}

// The first box of the given type among the boxes in [from, end).
bool FindBox(const unsigned char* data, std::size_t from, std::size_t end, const char* type, Box* found) {
    Box box;
    // Looks at siblings only and does not enter boxes. A damaged box ends the search, so boxes
    // after it are not found.
    for (std::size_t at = from; ReadBox(data, at, end, &box); at = box.end) {
        if (std::memcmp(box.type, type, 4) == 0) {
            *found = box;
            return true;
        }
    }
    return false;
}

const char* const kHeifBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "mif2", "msf1", "avif", "avis"};

bool IsHeifBrand(const unsigned char* brand) {
    for (const char* known : kHeifBrands)
        if (std::memcmp(brand, known, 4) == 0) return true;
    return false;
}

// Falls back to the error code where libheif gives no text, and trims line ends and spaces at the
// tail so the text fits inside the parentheses of a Failure.
std::string HeifMessage(const heif_error& error) {
    std::string text = error.message && *error.message ? error.message : "libheif error " + std::to_string(error.code);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

using ContextHandle = std::unique_ptr<heif_context, void (*)(heif_context*)>;
using ImageHandle = std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)>;
using ImagePointer = std::unique_ptr<heif_image, void (*)(const heif_image*)>;

// A sample of from bits scaled to to bits (rounded); stray high bits count as the maximum.
std::uint16_t Rescaled(std::uint32_t value, int from, int to) {
    // With 16 bits on both sides the product and the rounding term stay below 2^32, so unsigned
    // arithmetic suffices. 512 of 10 bits becomes (512 * 255 + 511) / 1023 = 128 of 8 bits, and
    // 1023 becomes 255.
    const std::uint32_t top = (1u << from) - 1, wanted = (1u << to) - 1;
    if (from == to) return static_cast<std::uint16_t>(std::min(value, top));
    return static_cast<std::uint16_t>((std::min(value, top) * wanted + top / 2) / top);
}

// The metadata blocks of one type (and content type, if given) of the image.
std::vector<std::vector<unsigned char>> MetadataBlocks(const heif_image_handle* handle, const char* type,
                                                       const char* contentType) {
    std::vector<std::vector<unsigned char>> blocks;
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
    if (count <= 0) return blocks;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
    // Only as many ids as libheif reports having listed are read. A block that is empty or cannot
    // be read is skipped, and the rest keep their order.
    for (int i = 0; i < listed; ++i) {
        const char* content = heif_image_handle_get_metadata_content_type(handle, ids[i]);
        if (contentType && (!content || std::strcmp(content, contentType) != 0)) continue;
        std::vector<unsigned char> block(heif_image_handle_get_metadata_size(handle, ids[i]));
        if (block.empty() || heif_image_handle_get_metadata(handle, ids[i], block.data()).code != heif_error_Ok) continue;
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// A HEIF EXIF item starts with the offset from its fifth byte to the TIFF
// header ("Exif\0\0" often stands between).
std::vector<unsigned char> ExifOfItem(const std::vector<unsigned char>& item) {
    if (item.size() < 4) return {};
    // An offset of 6 skips the Exif marker and its two zero bytes and gives from = 10, while 0
    // gives 4. The length test before and the comparison after keep from within the item; from
    // equal to its size leaves an empty range.
    const std::uint64_t offset = BigEndian32(item.data());
    if (offset > item.size() - 4) return {};
    const std::size_t from = 4 + static_cast<std::size_t>(offset);
    return BareExif(item.data() + from, item.size() - from);
}

void GatherMetadata(const heif_image_handle* handle, const heif_image* image, StillMetadata& metadata) {
    const std::size_t iccBytes = heif_image_handle_get_raw_color_profile_size(handle);
    if (iccBytes > 0) {
        metadata.icc.resize(iccBytes);
        if (heif_image_handle_get_raw_color_profile(handle, metadata.icc.data()).code != heif_error_Ok)
            metadata.icc.clear();
    }
    // The handle's description comes first, and that of the decoded image serves where the handle
    // has none. With neither, metadata.colour keeps what it had.
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        heif_image_get_nclx_color_profile(image, &nclx);
    if (nclx) {
        metadata.colour.primaries = nclx->color_primaries;
        metadata.colour.transfer = nclx->transfer_characteristics;
        metadata.colour.matrix = nclx->matrix_coefficients;
        metadata.colour.fullRange = nclx->full_range_flag != 0;
        heif_nclx_color_profile_free(nclx);
    }
    // Takes the first item that yields EXIF data; an item with a bad offset gives an empty result
    // and the next is tried.
    for (const auto& item : MetadataBlocks(handle, "Exif", nullptr)) {
        metadata.exif = ExifOfItem(item);
        if (!metadata.exif.empty()) break;
    }
    for (const auto& item : MetadataBlocks(handle, "mime", "application/rdf+xml")) {
        metadata.xmp.assign(item.begin(), item.end());
        break;
    }
}

// Collects what libheif writes.
heif_error AppendBytes(heif_context*, const void* data, std::size_t size, void* target) {
    // libheif may hand over the file in several pieces, so each is appended; target is the vector
    // that WriteHeif passes to heif_context_write.
    auto* bytes = static_cast<std::vector<unsigned char>*>(target);
    const auto* from = static_cast<const unsigned char*>(data);
    bytes->insert(bytes->end(), from, from + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

bool LooksLikeHeif(const unsigned char* head, std::size_t bytes) {
    Box ftyp;
    // The whole ftyp box has to lie within bytes, not just its header, so a head cut inside the
    // brand list is not recognised.
    if (!ReadBox(head, 0, bytes, &ftyp) || std::memcmp(ftyp.type, "ftyp", 4) != 0) return false;
    // Eight bytes hold the major brand and the minor version. In a box of 24 bytes they end at 16,
    // and compatible brands stand at 16 and 20.
    if (ftyp.end - ftyp.contents < 8) return false;
    if (IsHeifBrand(head + ftyp.contents)) return true;
    // The compatible brands, after the minor version.
    for (std::size_t at = ftyp.contents + 8; at + 4 <= ftyp.end; at += 4)
        if (IsHeifBrand(head + at)) return true;
    return false;
}

namespace {

// What the properties of a HEIF's primary item say of its geometry.
struct PrimaryItem {
    bool found = false;        // the boxes that say it could be read
    bool transformed = false;  // rotated (irot) or mirrored (imir)
    bool cropped = false;      // clap
    bool quarterTurn = false;  // irot by 90 or 270 degrees
    std::uint32_t width = 0, height = 0;  // ispe, as stored; 0: none
};

// Walks the container itself: pitm names the primary item, ipco lists the properties and ipma says
// which belong to which item. On damage it returns item, still in its initial state with found
// false; what is gathered goes into seen, which is returned only once all entries of ipma have
// been read.
PrimaryItem PrimaryItemOf(const unsigned char* data, std::size_t bytes) {
    PrimaryItem item;
    Box meta, pitm, iprp, ipco, ipma;
    if (!FindBox(data, 0, bytes, "meta", &meta)) return item;
    // meta, pitm and ipma are full boxes: a version and flags come first.
    const std::size_t inside = meta.contents + 4;
    if (inside > meta.end || !FindBox(data, inside, meta.end, "pitm", &pitm) ||
        !FindBox(data, inside, meta.end, "iprp", &iprp) || !FindBox(data, iprp.contents, iprp.end, "ipco", &ipco) ||
        !FindBox(data, iprp.contents, iprp.end, "ipma", &ipma))
        return item;
    if (pitm.end - pitm.contents < 6) return item;
    // Version 0 stores the item number in two bytes, later versions in four.
    const bool wideItem = data[pitm.contents] != 0;
    if (wideItem && pitm.end - pitm.contents < 8) return item;
    const std::uint32_t primary = wideItem ? BigEndian32(data + pitm.contents + 4)
                                           : static_cast<std::uint32_t>(data[pitm.contents + 4] << 8 | data[pitm.contents + 5]);
    // The properties by their index, from 1.
    std::vector<Box> properties;
    Box box;
    // Indices have 15 bits at most, so the cap loses no property that ipma can name, and it bounds
    // the list for large files.
    for (std::size_t at = ipco.contents; ReadBox(data, at, ipco.end, &box) && properties.size() < 65536; at = box.end)
        properties.push_back(box);
    std::size_t at = ipma.contents;
    if (ipma.end - at < 8) return item;
    const int version = data[at];
    // The lowest flag bit says that property indices take two bytes instead of one.
    const bool wideIndex = (data[at + 3] & 1) != 0;
    const std::uint32_t entries = BigEndian32(data + at + 4);
    at += 8;
    PrimaryItem seen;
    // entries comes straight from the file and may be huge, but each round uses at least three
    // bytes and checks for them first, so the loop ends with the box. Since at never passes
    // ipma.end, the subtractions cannot wrap.
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::size_t idBytes = version < 1 ? 2 : 4;
        if (ipma.end - at < idBytes + 1) return item;
        const std::uint32_t id = version < 1 ? static_cast<std::uint32_t>(data[at] << 8 | data[at + 1]) : BigEndian32(data + at);
        at += idBytes;
        const int associations = data[at++];
        const std::size_t indexBytes = wideIndex ? 2 : 1;
        if (ipma.end - at < indexBytes * associations) return item;
        for (int a = 0; a < associations; ++a, at += indexBytes) {
            // The top bit marks a property as essential and is masked off; what remains counts
            // from 1. 0x82 means an essential property 2, which is properties[1].
            const std::size_t index = wideIndex ? (data[at] << 8 | data[at + 1]) & 0x7FFF : data[at] & 0x7F;
            // Index 0 stands for no property, and an index past the list is skipped rather than
            // treated as damage.
            if (id != primary || index == 0 || index > properties.size()) continue;
            const Box& p = properties[index - 1];
            const std::size_t length = p.end - p.contents;
            if (std::memcmp(p.type, "irot", 4) == 0 || std::memcmp(p.type, "imir", 4) == 0) seen.transformed = true;
            // The angle counts quarter turns, so its lowest bit is set for 90 (1) and 270 (3)
            // degrees and clear for 0 and 180.
            if (std::memcmp(p.type, "irot", 4) == 0 && length >= 1 && (data[p.contents] & 1)) seen.quarterTurn = true;
            if (std::memcmp(p.type, "clap", 4) == 0) seen.cropped = true;
            // ispe: a full box, then the width and the height.
            if (std::memcmp(p.type, "ispe", 4) == 0 && length >= 12) {
                seen.width = BigEndian32(data + p.contents + 4);
                seen.height = BigEndian32(data + p.contents + 8);
            }
        }
    }
    seen.found = true;
    return seen;
}

}  // namespace

bool HeifPrimaryItemTransformed(const unsigned char* data, std::size_t bytes) {
    // A container that cannot be read in full counts as not transformed.
    return PrimaryItemOf(data, bytes).transformed;
}

// Gives the size after rotation, without decoding: a stored 4032 x 3024 with a quarter turn is
// reported as 3024 x 4032.
bool HeifDeclaredSize(const unsigned char* data, std::size_t bytes, std::uint32_t* width, std::uint32_t* height) {
    const PrimaryItem item = PrimaryItemOf(data, bytes);
    // With a clap the shown picture need not have the size ispe gives, so none is reported. width
    // and height are left untouched when the result is false.
    if (!item.found || item.cropped || item.width == 0 || item.height == 0) return false;
    *width = item.quarterTurn ? item.height : item.width;
    *height = item.quarterTurn ? item.width : item.height;
    return true;
}

// Decodes the primary image to planar RGB, copies it into a Picture, undoes premultiplied alpha,
// gathers the metadata and passes the result to Orient. Failures throw, and metadata is written
// only near the end, so a throw before that leaves the caller's copy unchanged.
Picture ReadHeif(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata) {
    // Declared first and so released last, after the handle and the image taken from it.
    ContextHandle context(heif_context_alloc(), heif_context_free);
    if (!context) throw std::bad_alloc();
    // libheif's own bound on each side (of the picture and of each tile) stops
    // a header that declares a huge picture before anything is allocated.
    heif_context_set_maximum_image_size_limit(context.get(), kLargestFrameSide + 1);
    // libheif keeps pointing into data, so data must live as long as context; it does, as the
    // caller holds it through the call.
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
    if (error.code != heif_error_Ok) {
        if (error.subcode == heif_suberror_Security_limit_exceeded)
            throw Failure(name, "is larger than the largest frame (" + std::to_string(kLargestFrameSide) +
                                    " on each side)");
        throw Failure(name, "not a readable HEIF (" + HeifMessage(error) + ")");
    }
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    if (error.code != heif_error_Ok) throw Failure(name, "not a readable HEIF (" + HeifMessage(error) + ")");
    // Ownership passes to the handle as soon as success is known, so that later throws release it.
    const ImageHandle handle(rawHandle, heif_image_handle_release);
    const int width = heif_image_handle_get_width(handle.get()), height = heif_image_handle_get_height(handle.get());
    if (width < 1 || height < 1) throw Failure(name, "the HEIF gives no picture size");
    CheckFrameSize(name, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;

    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                     heif_decoding_options_free);
    if (!options) throw std::bad_alloc();
    // Left on, this would have libheif reduce deeper samples, and the depth chosen below would
    // always be 8.
    options->convert_hdr_to_8bit = 0;
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_444, options.get());
    if (error.code != heif_error_Ok || !rawImage)
        throw Failure(name, "the image data is cut short or damaged (" + HeifMessage(error) + ")");
    const ImagePointer image(rawImage, heif_image_release);
    // The loops below apply the handle's width and height to the decoded planes, so a decoded
    // picture of another size cannot be accepted.
    if (heif_image_get_primary_width(image.get()) != width || heif_image_get_primary_height(image.get()) != height)
        throw Failure(name, "the image data does not have the size the HEIF gives");

    // Samples of more than 8 bits keep their own depth (10 or 12), in two bytes.
    const int colourBits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_R);
    if (colourBits < 1 || colourBits > 16) throw Failure(name, "the image data is cut short or damaged (no colour plane)");
    const int depth = colourBits > 8 ? colourBits : 8;
    PixelFormat format;
    format.family = ColorFamily::Rgb;
    format.depth = depth;
    format.fullRange = true;
    Picture picture(width, height, format, alpha);
    const heif_channel channels[4] = {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
    for (int c = 0; c < (alpha ? 4 : 3); ++c) {
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), channels[c], &stride);
        // Each plane is asked for its own depth, as alpha may differ from the colours; Rescaled
        // brings all of them to depth.
        const int planeBits = heif_image_get_bits_per_pixel_range(image.get(), channels[c]);
        if (!plane || planeBits < 1 || planeBits > 16 || heif_image_get_width(image.get(), channels[c]) < width ||
            heif_image_get_height(image.get(), channels[c]) < height)
            throw Failure(name, "the image data is cut short or damaged (a plane is missing or smaller than the picture)");
        // Samples above 8 bits take two bytes each, low byte first, while stride counts bytes in
        // both cases.
        const bool wide = planeBits > 8;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = plane + static_cast<std::ptrdiff_t>(y) * stride;
            if (depth > 8) {
                std::uint16_t* out = picture.row16(c < 3 ? c : 3, y);
                for (int x = 0; x < width; ++x)
                    out[x] = Rescaled(wide ? in[2 * x] | in[2 * x + 1] << 8 : in[x], planeBits, depth);
            } else {
                std::uint8_t* out = picture.row(c < 3 ? c : 3, y);
                if (planeBits == 8)
                    std::memcpy(out, in, static_cast<std::size_t>(width));
                else
                    for (int x = 0; x < width; ++x)
                        out[x] = static_cast<std::uint8_t>(Rescaled(wide ? in[2 * x] | in[2 * x + 1] << 8 : in[x], planeBits, 8));
            }
        }
    }
    // Divides the colours by alpha, rounded. With 8 bits, a = 128 and v = 64 give (64 * 255 + 64)
    // / 128 = 128. A colour above its alpha is capped at top, and fully clear pixels become black,
    // which avoids dividing by zero.
    if (alpha && heif_image_handle_is_premultiplied_alpha(handle.get())) {
        const bool deep = depth > 8;
        const long top = (1L << depth) - 1;
        for (int y = 0; y < height; ++y)
            for (int c = 0; c < 3; ++c)
                for (int x = 0; x < width; ++x) {
                    const long a = deep ? picture.row16(3, y)[x] : picture.row(3, y)[x];
                    const long v = deep ? picture.row16(c, y)[x] : picture.row(c, y)[x];
                    const long straight = a == 0 ? 0 : std::min(top, (v * top + a / 2) / a);
                    if (deep)
                        picture.row16(c, y)[x] = static_cast<std::uint16_t>(straight);
                    else
                        picture.row(c, y)[x] = static_cast<std::uint8_t>(straight);
                }
    }
    picture.RepeatEdges();

    StillMetadata gathered;
    GatherMetadata(handle.get(), image.get(), gathered);
    const int pictures = heif_context_get_number_of_top_level_images(context.get());
    if (pictures > 1) {
        const int others = pictures - 1;
        gathered.dropped.push_back("holds " + std::to_string(pictures) + " pictures; only the primary one is read (" +
                                   std::to_string(others) + (others == 1 ? " other is" : " others are") + " left out)");
    }
    // libheif has applied the item's rotation and mirroring; EXIF's
    // orientation counts only where the item has none of its own.
    const int orientation = !gathered.exif.empty() && !HeifPrimaryItemTransformed(data.data(), data.size())
                                ? ExifOrientation(gathered.exif.data(), gathered.exif.size())
                                : 1;
    if (metadata) {
        // Notes the caller already had come first; they have to be copied before the move, which
        // replaces everything in metadata.
        gathered.dropped.insert(gathered.dropped.begin(), metadata->dropped.begin(), metadata->dropped.end());
        *metadata = std::move(gathered);
    }
    return Orient(std::move(picture), orientation);
}

// Sets up the encoder, copies the picture into RGB planes, attaches the colour information,
// encodes, adds EXIF and XMP to the encoded item and only then writes. The order is fixed: the
// metadata calls need the handle that encoding returns, and they must come before the container is
// assembled.
void WriteHeif(OutputFile& out, const Picture& picture, HeifCodec codec, int quality, const StillMetadata& metadata) {
    const char* kind = codec == HeifCodec::Hevc ? "HEIC" : "AVIF";
    // Always throws, so the code after each check runs only on success. what names the step, and
    // libheif's message the cause.
    auto fail = [&](const std::string& what, const heif_error& error) {
        throw Failure(out.name(), std::string(kind) + " cannot be written: " + what + " (" + HeifMessage(error) + ")");
    };
    ContextHandle context(heif_context_alloc(), heif_context_free);
    if (!context) throw std::bad_alloc();
    heif_encoder* rawEncoder = nullptr;
    heif_error error = heif_context_get_encoder_for_format(
        context.get(), codec == HeifCodec::Hevc ? heif_compression_HEVC : heif_compression_AV1, &rawEncoder);
    if (error.code != heif_error_Ok) fail("no encoder", error);
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, heif_encoder_release);
    // 100 and above select lossless coding; anything else is held to 1 .. 99. Lossless refers to
    // the samples given to libheif: deep pictures are still rescaled to 10 or 12 bits first.
    const bool lossless = quality >= 100;
    if (lossless)
        error = heif_encoder_set_lossless(encoder.get(), 1);
    else
        error = heif_encoder_set_lossy_quality(encoder.get(), std::clamp(quality, 1, 99));
    if (error.code != heif_error_Ok) fail("the quality is refused", error);
    // Lossless coding keeps every plane at full size; lossy HEVC takes the
    // 4:2:0 that every HEIC reader decodes, AV1 the full chroma that AVIF
    // readers take as well.
    const bool fullChroma = lossless || codec == HeifCodec::Av1;
    error = heif_encoder_set_parameter_string(encoder.get(), "chroma", fullChroma ? "444" : "420");
    if (error.code != heif_error_Ok) fail("the chroma layout is refused", error);

    const int width = picture.width(), height = picture.height();
    const bool deep = picture.format().bytesPerSample() == 2;
    // libaom (3.6, through libheif 1.15) fails an assertion on 10-bit
    // pictures and ends the process; 12 bits are coded right.
    const int bits = deep ? (codec == HeifCodec::Av1 ? 12 : 10) : 8;
    const bool grey = picture.format().family == ColorFamily::Grey;
    const bool alpha = picture.hasAlpha();
    heif_image* rawImage = nullptr;
    error = heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_444, &rawImage);
    if (error.code != heif_error_Ok) fail("no picture", error);
    const ImagePointer image(rawImage, heif_image_release);
    const heif_channel channels[4] = {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
    for (int c = 0; c < (alpha ? 4 : 3); ++c) {
        error = heif_image_add_plane(image.get(), channels[c], width, height, bits);
        if (error.code != heif_error_Ok) fail("no picture", error);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image.get(), channels[c], &stride);
        // A grey picture has its one colour plane copied to R, G and B; alpha sits in plane 3 in
        // either case.
        const int from = c == 3 ? 3 : grey ? 0 : c;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
            if (deep) {
                const std::uint16_t* in = picture.row16(from, y);
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t v = Rescaled(in[x], picture.format().depth, bits);
                    // Low byte first, the order in which ReadHeif puts samples together.
                    row[2 * x] = static_cast<std::uint8_t>(v);
                    row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            } else {
                std::memcpy(row, picture.row(from, y), static_cast<std::size_t>(width));
            }
        }
    }
    if (!metadata.icc.empty()) {
        error = heif_image_set_raw_color_profile(image.get(), "prof", metadata.icc.data(), metadata.icc.size());
        if (error.code != heif_error_Ok) fail("the colour profile is refused", error);
    }
    // The colours as the input described them (sRGB where it did not); the
    // matrix that codes them: BT.601's for lossy pictures, as phones write
    // them, none for lossless ones, whose planes hold G, B and R as they are.
    std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclx(heif_nclx_color_profile_alloc(),
                                                                                     heif_nclx_color_profile_free);
    if (!nclx) throw std::bad_alloc();
    // Only primaries and transfer are taken over. The input's matrix and range described its own
    // coding and do not apply to the full-range RGB encoded here.
    const ColourDescription& colour = metadata.colour;
    // 2 is H.273's code for unspecified; 1 gives the BT.709 primaries that sRGB shares, and 13 in
    // the next call is the sRGB transfer.
    heif_nclx_color_profile_set_color_primaries(nclx.get(), static_cast<std::uint16_t>(colour.primaries == 2 ? 1 : colour.primaries));
    heif_nclx_color_profile_set_transfer_characteristics(nclx.get(),
                                                        static_cast<std::uint16_t>(colour.transfer == 2 ? 13 : colour.transfer));
    heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), lossless ? 0 : 6);
    nclx->full_range_flag = 1;
    error = heif_image_set_nclx_color_profile(image.get(), nclx.get());
    if (error.code != heif_error_Ok) fail("the colour description is refused", error);

    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                     heif_encoding_options_free);
    if (!options) throw std::bad_alloc();
    options->save_alpha_channel = alpha ? 1 : 0;
    // With an ICC profile present, both it and the nclx description are stored, for readers that
    // understand only one of them.
    options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    // Borrowed, not handed over: nclx must stay alive until the image is encoded, and its own
    // pointer frees it.
    options->output_nclx_profile = nclx.get();
    // The description goes in its own box where a reader must see it, not
    // only in the coded stream: for colours other than sRGB's, and for
    // planes coded without a matrix. (Older macOS shows no HEIC with such a
    // box, so sRGB pictures go without it, as libheif writes them.)
    options->macOS_compatibility_workaround_no_nclx_profile = lossless || !colour.srgb() ? 0 : 1;
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle);
    if (error.code != heif_error_Ok) fail("the encoder failed", error);
    const ImageHandle handle(rawHandle, heif_image_handle_release);
    if (!metadata.exif.empty()) {
        error = heif_context_add_exif_metadata(context.get(), handle.get(), metadata.exif.data(),
                                               static_cast<int>(metadata.exif.size()));
        if (error.code != heif_error_Ok) fail("the EXIF block is refused", error);
    }
    if (!metadata.xmp.empty()) {
        error = heif_context_add_XMP_metadata(context.get(), handle.get(), metadata.xmp.data(),
                                              static_cast<int>(metadata.xmp.size()));
        if (error.code != heif_error_Ok) fail("the XMP is refused", error);
    }
    // The file is assembled in memory first, so nothing reaches out when encoding or assembling
    // fails.
    std::vector<unsigned char> bytes;
    heif_writer writer{1, AppendBytes};
    error = heif_context_write(context.get(), &writer, &bytes);
    if (error.code != heif_error_Ok) fail("the file cannot be assembled", error);
    out.Write(bytes.data(), bytes.size());
}

// Lossy HEIC has 4:2:0 chroma, and deep pictures are stored with 10 bits.
void WriteHeic(OutputFile& out, const Picture& picture, int quality, const StillMetadata& metadata) {
    WriteHeif(out, picture, HeifCodec::Hevc, quality, metadata);
}

// AVIF keeps full chroma at every quality and stores deep pictures with 12 bits.
void WriteAvif(OutputFile& out, const Picture& picture, int quality, const StillMetadata& metadata) {
    WriteHeif(out, picture, HeifCodec::Av1, quality, metadata);
}

}  // namespace amplexa_cli
