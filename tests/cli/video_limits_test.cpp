// A video whose frames are declared far larger than the largest frame the tool
// takes, in its container or only in the picture's own header, is refused
// with one line before the decoders allocate for such frames: the tool runs
// under a memory limit far below what one of them would take. A later frame
// of that kind ends the frames there, also when the decoder runs on several
// threads (where it would drop the frame without a word).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <libavformat/avformat.h>
}
#include <zlib.h>

#include "cli_support.h"

namespace cli_test {
namespace {

// A 16x16 baseline JPEG (4:2:0) whose frame header declares width x height.
std::string JpegDeclaring(int width, int height) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* data = nullptr;
    unsigned long bytes = 0;
    jpeg_mem_dest(&c, &data, &bytes);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(16 * 3);
    for (int y = 0; y < 16; ++y) {
        for (int i = 0; i < 16 * 3; ++i) row[i] = static_cast<unsigned char>(y * 16 + i);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string jpeg(reinterpret_cast<const char*>(data), bytes);
    std::free(data);
    // SOF0: FF C0, length (2 bytes), precision (1), height (2), width (2).
    const std::size_t sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos) return {};
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width);
    return jpeg;
}

std::string PngChunk(const char* type, const std::string& data) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const std::string body = std::string(type, 4) + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// A 16-bit RGB PNG whose header declares width x height, holding 16 rows of
// 16 pixels: the decoder learns the size from the header, then asks for a frame.
std::string PngDeclaring(int width, int height) {
    const std::string header = PngChunk("IHDR", std::string{static_cast<char>(width >> 24), static_cast<char>(width >> 16),
                                                            static_cast<char>(width >> 8), static_cast<char>(width),
                                                            static_cast<char>(height >> 24), static_cast<char>(height >> 16),
                                                            static_cast<char>(height >> 8), static_cast<char>(height),
                                                            16, 2, 0, 0, 0});
    const std::string rows(16 * (1 + 16 * 6), '\0');
    std::vector<Bytef> packed(compressBound(rows.size()));
    uLongf packedBytes = packed.size();
    if (compress(packed.data(), &packedBytes, reinterpret_cast<const Bytef*>(rows.data()), rows.size()) != Z_OK) return {};
    return std::string("\x89PNG\r\n\x1a\n", 8) + header +
           PngChunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedBytes)) + PngChunk("IEND", "");
}

// Frames of codec in Matroska, whose track declares width x height.
bool WriteFramesInMatroska(const std::string& path, AVCodecID codec, const std::vector<std::string>& frames, int width,
                           int height) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0) return false;
    bool ok = false;
    AVPacket* packet = av_packet_alloc();
    if (AVStream* stream = avformat_new_stream(out, nullptr); stream && packet) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = codec;
        stream->codecpar->width = width;
        stream->codecpar->height = height;
        stream->time_base = AVRational{1, 25};
        if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0) {
            ok = true;
            for (std::size_t i = 0; i < frames.size() && ok; ++i) {
                ok = av_new_packet(packet, static_cast<int>(frames[i].size())) >= 0;
                if (!ok) break;
                std::memcpy(packet->data, frames[i].data(), frames[i].size());
                packet->stream_index = 0;
                packet->pts = packet->dts = av_rescale_q(static_cast<std::int64_t>(i), AVRational{1, 25}, stream->time_base);
                packet->duration = av_rescale_q(1, AVRational{1, 25}, stream->time_base);
                packet->flags |= AV_PKT_FLAG_KEY;
                ok = av_interleaved_write_frame(out, packet) >= 0;
            }
            ok = ok && av_write_trailer(out) >= 0;
        }
        avio_closep(&out->pb);
    }
    av_packet_free(&packet);
    avformat_free_context(out);
    return ok;
}

struct LimitCase {
    const char* name;
    AVCodecID codec;  // Motion JPEG or PNG
    std::vector<std::pair<int, int>> pictures;  // the sizes the pictures' own headers declare
    int containerWidth, containerHeight;        // in the Matroska track
    const char* error;                          // empty: the file is read
    bool firstKept = false;                     // the first frame was written before the error
};

class VideoLimit : public CliTest, public ::testing::WithParamInterface<LimitCase> {};

// One 30000x30000 frame of 4:2:0 takes 1.35 GB, one of 24000x8000 16-bit RGB
// 1.15 GB; the tool is given 1 GB of address space, on two threads. The first
// cases show that this is enough for a small video.
const LimitCase kLimitCases[] = {
    {"SmallJpegFramesAreRead", AV_CODEC_ID_MJPEG, {{16, 16}, {16, 16}}, 16, 16, ""},
    {"SmallPngFramesAreRead", AV_CODEC_ID_PNG, {{16, 16}, {16, 16}}, 16, 16, ""},
    {"DeclaredByTheContainer", AV_CODEC_ID_MJPEG, {{30000, 30000}}, 30000, 30000,
     "huge.mkv: frames of 30000x30000 are larger than the largest frame (16384 on each side)"},
    {"DeclaredOnlyByThePicture", AV_CODEC_ID_MJPEG, {{30000, 30000}}, 16, 16, "Picture size 30000x30000 is invalid"},
    {"OneSideTooLong", AV_CODEC_ID_PNG, {{1000, 30000}}, 1000, 30000,
     "huge.mkv: frames of 1000x30000 are larger than the largest frame"},
    // Fewer pixels than the largest frame, which libavcodec's own checks let through.
    {"OneSideTooLongOnlyInThePicture", AV_CODEC_ID_PNG, {{24000, 8000}}, 16, 16,
     "huge.mkv: frames of 24000x8000 are larger than the largest frame (16384 on each side)"},
    // A later frame, past what the demuxer looked at when it opened the file:
    // our decoder meets it first, and asks for a buffer before reading its data.
    {"LaterFrameWithOneSideTooLong", AV_CODEC_ID_PNG, {{16, 16}, {24000, 8000}}, 16, 16,
     "a frame of 24000x8000 is larger than the largest frame (16384 on each side)", true},
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

TEST_P(VideoLimit, HugeFramesAreRefusedBeforeTheyAreAllocated) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    const LimitCase& c = GetParam();
    std::vector<std::string> frames;
    for (const auto& [width, height] : c.pictures) {
        frames.push_back(c.codec == AV_CODEC_ID_PNG ? PngDeclaring(width, height) : JpegDeclaring(width, height));
        ASSERT_FALSE(frames.back().empty());
    }
    ASSERT_TRUE(WriteFramesInMatroska(Path("huge.mkv"), c.codec, frames, c.containerWidth, c.containerHeight));
    RunSetup setup;
    setup.shellPrefix = "ulimit -v 1000000;";
    const RunResult run = Run({"huge.mkv", "-o", "out.mkv", "-s", "32x32", "-j", "2", "--codec", "ffv1"}, setup);
    if (*c.error == '\0') {
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        return;
    }
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("memory"), std::string::npos) << run.errors;
    // One line for the error; the PNG frames' 16 bits are said to keep 12 besides.
    const std::size_t precision = run.errors.find("keep about 12 bits") != std::string::npos ? 1 : 0;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1 + precision) << run.errors;
    EXPECT_EQ(FileExists(Path("out.mkv")), c.firstKept);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// With too little memory for the tool's threads (each reserves its stack), a
// run ends with one line, never through an abort: at some of these limits a
// thread of the frame path or the module's worker pool cannot be started.
TEST_F(CliTest, TooLittleMemoryForTheThreadsEndsWithOneLine) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    std::vector<std::string> frames = {PngDeclaring(16, 16), PngDeclaring(16, 16), PngDeclaring(16, 16)};
    ASSERT_TRUE(WriteFramesInMatroska(Path("in.mkv"), AV_CODEC_ID_PNG, frames, 16, 16));
    for (int megabytes = 250; megabytes <= 600; megabytes += 25) {
        RunSetup setup;
        setup.shellPrefix = "ulimit -v " + std::to_string(megabytes * 1000) + ";";
        const RunResult run = Run({"in.mkv", "-o", "out.mkv", "-s", "32x32", "-j", "8", "-q"}, setup);
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << megabytes << " MB: " << run.exitCode << " " << run.errors;
        if (run.exitCode == 1) {
            // One error line (the 16-bit frames' precision warning may come before it).
            EXPECT_EQ(Count(run.errors, "amplexa: error:"), 1u) << run.errors;
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'),
                      1 + static_cast<long>(Count(run.errors, "amplexa: warning:")))
                << run.errors;
        }
        unlink(Path("out.mkv").c_str());
    }
}

}  // namespace
}  // namespace cli_test
