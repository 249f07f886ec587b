// HEIC, AVIF and JPEG XL files for the end-to-end tests, made and read
// straight through libheif and libjxl (not through amplexa's own code), so
// that the tests and the tool do not share a fault.
#pragma once

#include <string>
#include <vector>

#include "cli_support.h"

namespace cli_test {

enum class PhoneFormat { Heic, Avif, Jxl };

struct PhoneFile {
    PhoneFormat format = PhoneFormat::Heic;
    int bits = 8;             // 8, 10 or 12
    bool lossless = false;
    // How the stored picture is to be turned for display (1..8 as EXIF counts):
    // HEIF's irot/imir, JPEG XL's codestream orientation.
    int orientation = 1;
    int exifOrientation = 0;  // an EXIF block with this orientation; 0: none
    std::string xmp;          // empty: none
    std::string icc;          // a colour profile; empty: none
    int primaries = 1;        // HEIF's nclx (H.273 code points), where there is no profile
    int transfer = 13;
    int extraPictures = 0;    // further top-level pictures after the primary one (HEIF)
    bool premultiplied = false;  // HEIF: colour stored multiplied by alpha, and marked so
};

// Writes image (3 or 4 channels, samples of file.bits, or of 8 when image.depth
// is 8) as the file describes; false (with *why) when the library fails.
bool WritePhoneFile(const std::string& path, const PhoneFile& file, const Image& image, std::string* why);

// What a written file holds, decoded by the library as a viewer would (its
// orientation applied): samples of 16 bits where the file has more than 8.
struct PhoneContents {
    Image image;
    int bits = 0;               // of the coded samples
    std::string icc;
    int primaries = 0, transfer = 0;  // the nclx / colour encoding, 0: none
    std::vector<unsigned char> exif;  // from the TIFF header on
    std::string xmp;
    int pictures = 0;           // top-level pictures (HEIF)
    bool lossless = false;      // HEIF: coded without a YCbCr matrix; JPEG XL: the original's samples kept
};
bool ReadPhoneFile(const std::string& path, PhoneFormat format, PhoneContents* contents, std::string* why);

// A real Display P3 profile (as libjxl makes one for its colour encoding),
// which the codecs' colour management takes.
std::string DisplayP3Profile();

// A bare EXIF block (little-endian TIFF header) holding the orientation alone.
std::vector<unsigned char> ExifWithOrientation(int orientation);

}  // namespace cli_test
