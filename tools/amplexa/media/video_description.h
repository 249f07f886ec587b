// What a video's frames carry beside their pixels: timing, pixel aspect,
// colour description and HDR metadata, read from the input and written into
// the output's video stream.
#pragma once

#include <optional>
#include <string>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace amplexa_cli {

// What the output's video stream carries over from the input.
struct VideoDescription {
    AVRational timeBase{1, 25};     // of the frame timestamps
    AVRational frameRate{25, 1};    // nominal
    AVRational sampleAspect{0, 1};  // 0:1 when unknown
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
    bool interlaced = false;
    // HDR: the mastering display's colour volume and the content light level.
    std::optional<AVMasteringDisplayMetadata> mastering;
    std::optional<AVContentLightMetadata> lightLevel;
};

// The HDR metadata a description carries, as a warning names it ("the
// mastering display and content light level metadata"); empty when none.
std::string HdrMetadataName(const VideoDescription& description);

}  // namespace amplexa_cli
