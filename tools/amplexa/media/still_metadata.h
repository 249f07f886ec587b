// What a still picture carries beside its pixels and keeps on the way
// through: its colour profile and its EXIF block. Readers gather them from
// the input, PrepareMetadata fits them to the output picture, writers store
// them as their format does. Every block is outside input: it is checked
// before use, and one that cannot be read is left out with a reason.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace amplexa_cli {

struct StillMetadata {
    std::vector<unsigned char> icc;   // a whole ICC profile; empty: none
    std::string iccName;              // the name a PNG gave the profile; empty: none
    std::vector<unsigned char> exif;  // an EXIF block from its TIFF header on ("II*\0" or "MM\0*"); empty: none
    // What was left out of the input and why, one line each (for warnings).
    std::vector<std::string> dropped;
};

// The outputs that hold metadata, and what they hold.
enum class MetadataHolder { Png, Jpeg, Webp, None };

// The input's metadata fitted to an output picture of width x height: the
// profile kept where its colour space is the output's (grey or RGB; a WebP
// is always RGB) and the format can hold it; the EXIF block with its
// orientation set to 1 (pictures are turned upright on reading), its pixel
// dimensions set to the output's and its thumbnail left out. Blocks that
// cannot be read or held are left out and named in dropped.
StillMetadata PrepareMetadata(const StillMetadata& input, int width, int height, bool grey, MetadataHolder holder);

// The pieces behind the readers and PrepareMetadata, also run by the fuzz target.

// Whether bytes look like an ICC profile: a header that gives its own size,
// the "acsp" signature and a tag table inside the profile. *why says what is wrong.
bool CheckIccProfile(const unsigned char* data, std::size_t bytes, std::string* why);

// The profile's data colour space (header bytes 16..19, e.g. "RGB ", "GRAY",
// "CMYK"), as printable text.
std::string IccColourSpace(const unsigned char* data, std::size_t bytes);

// A JPEG's profile from its APP2 "ICC_PROFILE" markers, each numbered n of
// count. Add each marker's payload (from "ICC_PROFILE\0" on) in file order.
class IccChunks {
public:
    void Add(const unsigned char* payload, std::size_t bytes);
    bool any() const { return !chunks_.empty(); }
    // The whole profile; false (with *why) when the chunks do not make one.
    bool Assemble(std::vector<unsigned char>* profile, std::string* why) const;

private:
    struct Chunk {
        int number, count;
        std::vector<unsigned char> data;
    };
    std::vector<Chunk> chunks_;
    bool malformed_ = false;
};

// The payload of a JPEG APP1 marker or a WebP EXIF chunk without its
// "Exif\0\0" prefix, if it has one.
std::vector<unsigned char> BareExif(const unsigned char* data, std::size_t bytes);

// Edits a bare EXIF block in place for a picture of width x height shown
// upright: orientation 1, ImageWidth/ImageLength and PixelXDimension/
// PixelYDimension where present, no link to the thumbnail's directory.
// False (with *why, the block unchanged or partly changed) when the block's
// directories cannot be read within it.
bool EditExif(std::vector<unsigned char>& block, int width, int height, std::string* why);

// An EXIF block made from a TIFF file's own tags: its EXIF directory (the
// camera's data) and its descriptive tags (description, make, model,
// software, date, artist, copyright), with orientation 1. Empty when the
// file has no EXIF directory; false (with *why) when it cannot be read.
bool ExifFromTiff(const unsigned char* file, std::size_t bytes, std::vector<unsigned char>* block, std::string* why);

}  // namespace amplexa_cli
