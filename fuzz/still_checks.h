// Checks that the still readers' fuzz targets share: a picture read is within
// the largest frame with every plane row there to read, and its metadata fits
// every output kind, a profile kept as it was or made from the colour
// description where there was none.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "media/picture.h"
#include "media/still_metadata.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void RequireWholePicture(const amplexa_cli::Picture& picture) {
    using amplexa_cli::kLargestFrameSide;
    Require(picture.width() >= 1 && picture.height() >= 1 && picture.width() <= kLargestFrameSide &&
            picture.height() <= kLargestFrameSide);
    Require(picture.format().fullRange && picture.format().depth >= 8 && picture.format().depth <= 16);
    volatile std::uint8_t sink = 0;
    for (int plane = 0; plane < 4; ++plane) {
        if (plane >= picture.format().colorPlanes() && !(plane == 3 && picture.hasAlpha())) continue;
        for (int y = 0; y < picture.planeHeight(plane); ++y)
            sink = sink + picture.row(plane, y)[picture.planeWidth(plane) * picture.format().bytesPerSample() - 1];
    }
}

void RequireMetadataFitsEveryOutput(const amplexa_cli::StillMetadata& metadata,
                                    const amplexa_cli::Picture& picture) {
    using amplexa_cli::MetadataHolder;
    const bool grey = picture.format().family == amplexa_cli::ColorFamily::Grey;
    for (MetadataHolder holder : {MetadataHolder::Png, MetadataHolder::Jpeg, MetadataHolder::Webp,
                                  MetadataHolder::Heic, MetadataHolder::Avif, MetadataHolder::Jxl,
                                  MetadataHolder::None}) {
        const amplexa_cli::StillMetadata kept =
            amplexa_cli::PrepareMetadata(metadata, picture.width() * 2, picture.height() * 2, grey, holder);
        std::string why;
        Require(kept.icc.empty() || kept.icc == metadata.icc ||
                (metadata.icc.empty() && amplexa_cli::CheckIccProfile(kept.icc.data(), kept.icc.size(), &why)));
    }
}

}  // namespace
