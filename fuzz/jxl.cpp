// The JPEG XL reader as amplexa runs it: the probe's signature check, the
// size its header declares, and ReadJxl with its metadata fitted to each
// output. A picture must have a size within the largest frame and every
// plane row there to read.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <jxl/decode.h>

#include "failure.h"
#include "media/jxl_file.h"
#include "media/picture.h"
#include "media/still_metadata.h"

using namespace amplexa_cli;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Pictures of more than this many pixels are left out (see heif.cpp).
constexpr std::uint64_t kMostPixels = 1 << 22;

std::uint64_t DeclaredPixels(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> decoder(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
    if (JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS) return 0;
    JxlDecoderSetInput(decoder.get(), data, size);
    JxlDecoderCloseInput(decoder.get());
    JxlBasicInfo info;
    if (JxlDecoderProcessInput(decoder.get()) != JXL_DEC_BASIC_INFO ||
        JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
        return 0;
    return static_cast<std::uint64_t>(info.xsize) * info.ysize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    LooksLikeJxl(data, size);
    std::uint32_t width = 0, height = 0;
    JxlDeclaredSize(data, size, &width, &height);
    if (DeclaredPixels(data, size) > kMostPixels) return 0;
    const std::vector<unsigned char> bytes(data, data + size);
    try {
        StillMetadata metadata;
        const Picture picture = ReadJxl(bytes, "fuzz.jxl", &metadata);
        Require(picture.width() >= 1 && picture.height() >= 1 && picture.width() <= kLargestFrameSide &&
                picture.height() <= kLargestFrameSide);
        Require(picture.format().fullRange && picture.format().depth >= 8 && picture.format().depth <= 16);
        volatile std::uint8_t sink = 0;
        for (int plane = 0; plane < 4; ++plane) {
            if (plane >= picture.format().colorPlanes() && !(plane == 3 && picture.hasAlpha())) continue;
            for (int y = 0; y < picture.planeHeight(plane); ++y)
                sink = sink + picture.row(plane, y)[picture.planeWidth(plane) * picture.format().bytesPerSample() - 1];
        }
        const bool grey = picture.format().family == ColorFamily::Grey;
        for (MetadataHolder holder : {MetadataHolder::Png, MetadataHolder::Jpeg, MetadataHolder::Webp,
                                      MetadataHolder::Heic, MetadataHolder::Avif, MetadataHolder::Jxl,
                                      MetadataHolder::None}) {
            const StillMetadata kept = PrepareMetadata(metadata, picture.width() * 2, picture.height() * 2, grey, holder);
            // A profile kept as it was, or made from the colour description where there was none.
            std::string why;
            Require(kept.icc.empty() || kept.icc == metadata.icc ||
                    (metadata.icc.empty() && CheckIccProfile(kept.icc.data(), kept.icc.size(), &why)));
        }
    } catch (const Failure&) {
    }
    return 0;
}
