// What a still picture carries beside its pixels and keeps on the way
// through: its colour profile, EXIF, XMP and IPTC blocks, PNG text chunks,
// its resolution and PNG's gamma and chromaticities. Readers gather them from
// the input, PrepareMetadata fits them to the output picture, writers store
// them as their format does. Every block is outside input: it is checked
// before use, and one that cannot be read is left out with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace amplexa_cli {

// A PNG text chunk: tEXt (Latin-1), zTXt (Latin-1, compressed) or iTXt
// (UTF-8, with a language tag and a translated keyword).
struct PictureText {
    enum class Kind { Plain, Compressed, International };
    Kind kind = Kind::Plain;
    std::string keyword, text;
    std::string language, translatedKeyword;  // iTXt only
};

// How many pixels a picture holds per unit of length; Aspect gives only the
// pixels' shape.
struct PictureResolution {
    enum class Unit { Aspect, Inch, Centimetre, Metre };
    Unit unit = Unit::Aspect;
    double x = 0, y = 0;  // pixels per unit; 0: none known
    // Square pixels without a unit say nothing.
    bool known() const { return x > 0 && y > 0 && (unit != Unit::Aspect || x != y); }
    // The same in pixels per inch (Aspect: unchanged).
    double XPerInch() const { return x * InchesPerUnit(); }
    double YPerInch() const { return y * InchesPerUnit(); }

private:
    double InchesPerUnit() const {
        return unit == Unit::Centimetre ? 2.54 : unit == Unit::Metre ? 0.0254 : 1.0;
    }
};

// How the colours are coded, in the code points of ITU-T H.273 that HEIF's
// nclx box and video streams use: primaries (1 BT.709/sRGB, 9 BT.2020, 12
// Display P3 ...), transfer (13 sRGB, 8 linear, 16 PQ, 18 HLG ...), matrix.
struct ColourDescription {
    int primaries = 2, transfer = 2, matrix = 2;  // 2: unspecified
    bool fullRange = true;
    bool known() const { return primaries != 2 || transfer != 2; }
    // sRGB, or said in no other way: what a picture without a profile is taken to be.
    bool srgb() const { return (primaries == 1 || primaries == 2) && (transfer == 13 || transfer == 2); }
};

struct StillMetadata {
    std::vector<unsigned char> icc;   // a whole ICC profile; empty: none
    // The colour description of a HEIF or JPEG XL input, beside or instead of a profile.
    ColourDescription colour;
    std::string iccName;              // the name a PNG gave the profile; empty: none
    std::vector<unsigned char> exif;  // an EXIF block from its TIFF header on ("II*\0" or "MM\0*"); empty: none
    std::string xmp;                  // an XMP packet (UTF-8 XML); empty: none
    // IPTC-IIM records (1:90, 2:25 ...) as the 8BIM resource 0x0404 holds
    // them; empty: none.
    std::vector<unsigned char> iptc;
    std::vector<PictureText> texts;   // PNG text chunks but the XMP, in file order
    PictureResolution resolution;
    // PNG's gAMA (gamma x 100000), cHRM (white point, red, green, blue as
    // x, y pairs x 100000) and sRGB (rendering intent 0..3); 0 / empty / -1: none.
    unsigned gamma = 0;
    std::vector<unsigned> chromaticities;
    int srgbIntent = -1;
    // What was left out of the input and why, one line each (for warnings).
    std::vector<std::string> dropped;
};

// What an output format holds of a still's metadata. Every format that holds
// any holds the colour profile, EXIF and XMP; the rest is its own.
struct MetadataHolder {
    const char* title = nullptr;  // "a PNG", in messages; null: the format holds none
    bool greyProfile = true;      // a grey picture keeps a GRAY profile (a WebP is always RGB)
    bool colourChunks = false;    // gamma, chromaticities and the sRGB intent (PNG's chunks)
    bool iptc = false;
    bool texts = false;           // text chunks
    bool resolution = false;
    bool jpegMarkers = false;     // each block must fit in the 64 KB markers of a JPEG
    // A colour description of its own (HEIF's nclx, JPEG XL's colour
    // encoding); a format without one is given a profile made from it.
    bool colourDescription = false;

    bool holdsAny() const { return title != nullptr; }
    bool operator==(const MetadataHolder& o) const {
        return title == o.title && greyProfile == o.greyProfile && colourChunks == o.colourChunks &&
               iptc == o.iptc && texts == o.texts && resolution == o.resolution && jpegMarkers == o.jpegMarkers &&
               colourDescription == o.colourDescription;
    }

    static const MetadataHolder Png, Jpeg, Webp, Heic, Avif, Jxl, None;
};

// The input's metadata fitted to an output picture of width x height: the
// profile kept where its colour space is the output's (grey or RGB; a WebP
// is always RGB) and the format can hold it; the EXIF block with its
// orientation set to 1 (pictures are turned upright on reading), its pixel
// dimensions set to the output's and its thumbnail left out; the XMP with
// the same tags edited (EditXmp). The rest goes where the format holds it:
// XMP into every one, IPTC into JPEG, the colour description into HEIC, AVIF
// and JPEG XL (into the others as a profile made from it, where the input
// has none), text, gamma and
// chromaticities into PNG, the resolution (kept as it was) into PNG and
// JPEG. Blocks that cannot be read are left out and named in dropped, one
// line each; what the output cannot hold is named in one line. strip keeps
// only what describes the colours: the profile and PNG's gAMA, cHRM, sRGB.
StillMetadata PrepareMetadata(const StillMetadata& input, int width, int height, bool grey, MetadataHolder holder,
                              bool strip = false);

// Edits an XMP packet for a picture of width x height shown upright: the
// values of tiff:Orientation (to 1), tiff:ImageWidth, tiff:ImageLength,
// exif:PixelXDimension and exif:PixelYDimension, written as attributes or
// as elements holding a number; anything else stays byte for byte.
std::string EditXmp(const std::string& xmp, int width, int height);

// The IPTC records inside a Photoshop image resource block (a JPEG APP13
// payload after "Photoshop 3.0\0", or a TIFF's tag 34377): resource 0x0404.
// Empty when there is none, or when the resources or the records cannot be
// read: then *why (if given) says why.
std::vector<unsigned char> IptcFromResources(const unsigned char* data, std::size_t bytes,
                                             std::string* why = nullptr);
// Whether bytes are whole IPTC-IIM records (0x1C, record, dataset, a length
// of two bytes or an extended one, the data), zeros at the end allowed;
// *why says what is wrong.
bool CheckIptcRecords(const unsigned char* data, std::size_t bytes, std::string* why);
// A JPEG APP13 payload holding the IPTC records as resource 0x0404.
std::vector<unsigned char> PhotoshopApp13(const std::vector<unsigned char>& iptc);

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
// software, date, artist, copyright), with orientation 1, from the page
// whose directory lies at directory (0: the first). Empty when the page
// has no EXIF directory; false (with *why) when it cannot be read.
bool ExifFromTiff(const unsigned char* file, std::size_t bytes, std::vector<unsigned char>* block, std::string* why,
                  std::uint64_t directory = 0);

}  // namespace amplexa_cli
