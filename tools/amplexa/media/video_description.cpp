/*
 * Words a warning by which optional HDR fields are set, ignoring their contents.
 */
#include "media/video_description.h"

namespace amplexa_cli {

std::string HdrMetadataName(const VideoDescription& description) {
    // Tested first, because with both set the next check would name only the mastering metadata.
    if (description.mastering && description.lightLevel)
        return "mastering display and content light level metadata";
    if (description.mastering) return "mastering display metadata";
    if (description.lightLevel) return "content light level metadata";
    return {};
}

}  // namespace amplexa_cli
