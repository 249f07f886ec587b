// The PNG reader as amplexa runs it: ReadPng over the opened file. The picture
// it returns must have the size its header gave and every plane filled; a
// colour profile it keeps is one that the checks for the outputs take.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "failure.h"
#include "media/picture.h"
#include "media/png_file.h"
#include "media/still_metadata.h"

using namespace amplexa_cli;

namespace {

// Pictures of more than this many pixels are left out. The reader allocates
// for the size the header declares (up to the largest frame), touching only
// what the data fills; but ASan keeps books on every byte of such a block, and
// a search through headers that declare gigabytes would run a hundred times
// slower. The regular tests cover those headers.
constexpr std::uint64_t kMostPixels = 1 << 22;

bool DeclaresHugePicture(const std::uint8_t* data, std::size_t size) {
    if (size < 24) return false;
    auto word = [&](std::size_t at) {
        return static_cast<std::uint64_t>(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
    };
    return word(16) * word(20) > kMostPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || DeclaresHugePicture(data, size)) return 0;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) return 0;
    try {
        StillMetadata metadata;
        const Picture picture = ReadPng(file, "fuzz.png", &metadata);
        const bool grey = picture.format().family == ColorFamily::Grey;
        for (MetadataHolder holder : {MetadataHolder::Png, MetadataHolder::Jpeg, MetadataHolder::Webp,
                                      MetadataHolder::Heic, MetadataHolder::Avif, MetadataHolder::Jxl}) {
            const StillMetadata kept = PrepareMetadata(metadata, picture.width(), picture.height(), grey, holder);
            if (!kept.icc.empty() && kept.icc != metadata.icc) std::abort();
        }
        if (picture.width() < 1 || picture.height() < 1 || picture.width() > kLargestFrameSide ||
            picture.height() > kLargestFrameSide)
            std::abort();
        const int planes = picture.format().colorPlanes() + (picture.hasAlpha() ? 1 : 0);
        volatile std::uint8_t sink = 0;
        for (int p = 0; p < planes; ++p) {
            const int plane = p < picture.format().colorPlanes() ? p : 3;
            for (int y = 0; y < picture.height(); ++y)
                sink = sink + picture.row(plane, y)[picture.width() * picture.format().bytesPerSample() - 1];
        }
    } catch (const Failure&) {
    }
    std::fclose(file);
    return 0;
}
