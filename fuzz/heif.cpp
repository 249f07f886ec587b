// The HEIC and AVIF reader as amplexa runs it: the probe's brand check, the
// walk through the boxes for the primary item's rotation and declared size,
// and ReadHeif with its metadata fitted to each output. A picture must have a
// size within the largest frame and every plane row there to read.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "failure.h"
#include "media/heif_file.h"
#include "media/picture.h"
#include "media/still_metadata.h"
#include "still_checks.h"

using namespace amplexa_cli;

namespace {

// Pictures of more than this many pixels are left out: a search through
// headers that declare the largest frame would mostly time its decoding. The
// regular tests cover those headers.
constexpr std::uint64_t kMostPixels = 1 << 22;

std::uint64_t DeclaredPixels(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_context_set_maximum_image_size_limit(context.get(), kLargestFrameSide + 1);
    if (heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr).code != heif_error_Ok) return 0;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) return 0;
    const std::uint64_t pixels = static_cast<std::uint64_t>(heif_image_handle_get_ispe_width(handle)) *
                                 static_cast<std::uint64_t>(heif_image_handle_get_ispe_height(handle));
    heif_image_handle_release(handle);
    return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    LooksLikeHeif(data, size);
    HeifPrimaryItemTransformed(data, size);
    std::uint32_t width = 0, height = 0;
    if (HeifDeclaredSize(data, size, &width, &height)) Require(width > 0 && height > 0);
    if (DeclaredPixels(data, size) > kMostPixels) return 0;
    const std::vector<unsigned char> bytes(data, data + size);
    try {
        StillMetadata metadata;
        const Picture picture = ReadHeif(bytes, "fuzz.heic", &metadata);
        Require(picture.format().family == ColorFamily::Rgb);
        RequireWholePicture(picture);
        RequireMetadataFitsEveryOutput(metadata, picture);
    } catch (const Failure&) {
        // A clear error is the right answer to a broken picture.
    }
    return 0;
}
