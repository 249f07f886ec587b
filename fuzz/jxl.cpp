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
#include "still_checks.h"

using namespace amplexa_cli;

namespace {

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
        RequireWholePicture(picture);
        RequireMetadataFitsEveryOutput(metadata, picture);
    } catch (const Failure&) {
    }
    return 0;
}
