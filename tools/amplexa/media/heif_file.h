// HEIF pictures through libheif: HEIC (HEVC, decoded by libde265, encoded by
// x265) and AVIF (AV1, decoded by dav1d, encoded by libaom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/picture.h"
#include "media/still_metadata.h"

namespace amplexa_cli {

class OutputFile;

// Whether the first bytes are those of a HEIF file (an ftyp box naming a
// HEIF or AVIF brand).
bool LooksLikeHeif(const unsigned char* head, std::size_t bytes);

// Reads the primary picture of a HEIC or AVIF: full-range RGB of 8 bits, or
// of its own 10 or 12 (in two bytes), with alpha where it has any (straight, divided back where it was
// stored premultiplied). The item's own rotation, mirroring and crop are
// applied; the EXIF orientation only where the item has neither of the first
// two, so that a picture is never turned twice. Given metadata, it gets the
// colour profile, the colour description (nclx), the EXIF block and the XMP,
// and in its dropped list how many pictures beyond the primary were left out.
// Throws Failure naming the file, also for a picture beyond the largest frame
// (checked before anything is decoded).
Picture ReadHeif(const std::vector<unsigned char>& data, const std::string& name, StillMetadata* metadata = nullptr);

// Whether the primary item of a HEIF file is rotated or mirrored by its own
// properties (irot, imir); false where the boxes cannot be read.
bool HeifPrimaryItemTransformed(const unsigned char* data, std::size_t bytes);

// The size of the primary picture as its properties declare it (ispe,
// sides swapped by a quarter turn), where the bytes hold them all; false
// where they do not, or where a crop (clap) makes it smaller.
bool HeifDeclaredSize(const unsigned char* data, std::size_t bytes, std::uint32_t* width, std::uint32_t* height);

enum class HeifCodec { Hevc, Av1 };

// Writes picture (full-range grey or RGB of 8 bits or more, alpha if present)
// as a HEIC or AVIF: quality 1..99 lossy (HEVC 4:2:0, as phones write it;
// AV1 4:4:4), 100 lossless (4:4:4 with the RGB planes coded as they are);
// from a picture of 16 bits, 10 bits a sample for HEVC and 12 for AV1, else 8. The metadata's colour profile,
// colour description, EXIF block and XMP are stored.
void WriteHeif(OutputFile& out, const Picture& picture, HeifCodec codec, int quality, const StillMetadata& metadata = {});

// WriteHeif as a StillWriter (still_files.h): HEVC, AV1.
void WriteHeic(OutputFile& out, const Picture& picture, int quality, const StillMetadata& metadata);
void WriteAvif(OutputFile& out, const Picture& picture, int quality, const StillMetadata& metadata);

}  // namespace amplexa_cli
