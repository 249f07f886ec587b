// The video reader as code, on inputs found by fuzzing, for what the end-to-end
// tests cannot see from outside.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/av_formats.h"
#include "failure.h"
#include "media/video_file.h"

namespace {

// An AVI whose MPEG-4 header gives the transfer code 126, which libavcodec
// passes on unchecked: the reader held it in an enum that cannot, and the
// writer would tag the output with it. Codes without a name count as untagged.
TEST(VideoReader, ColourCodesWithoutANameCountAsUntagged) {
    amplexa_cli::CaptureLibraryLog();
    std::FILE* file = std::fopen(AMPLEXA_FUZZ_CORPUS "/video/finding-mpeg4-reserved-transfer.avi", "rb");
    ASSERT_NE(file, nullptr);
    struct Close {
        std::FILE* f;
        ~Close() { std::fclose(f); }
    } close{file};
    const amplexa_cli::VideoReader reader(file, "reserved.avi", 0, 1);
    const amplexa_cli::VideoDescription& d = reader.description();
    EXPECT_EQ(d.transfer, AVCOL_TRC_UNSPECIFIED);
    EXPECT_NE(av_color_primaries_name(d.primaries), nullptr);
    EXPECT_NE(av_color_space_name(d.matrix), nullptr);
    EXPECT_NE(av_color_range_name(d.range), nullptr);
    EXPECT_NE(av_chroma_location_name(d.chromaLocation), nullptr);
}

}  // namespace
