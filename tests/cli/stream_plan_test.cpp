// The plan for the streams beside the filtered video, as a table: what each
// kind of stream becomes in each container, and what the user is told.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/stream_plan.h"

namespace {

using amplexa_cli::InputStream;
using amplexa_cli::PlanCopiedStreams;
using amplexa_cli::StreamAction;
using amplexa_cli::StreamDecision;

// Runs PlanCopiedStreams over a table of small stream lists and compares the plan it returns with
// the expected one, row by row. A case names a muxer, the input streams and the decisions wanted
// for the streams other than the filtered video. The test looks up the muxer in FFmpeg, finds the
// filtered video's index by its codec, and then checks the action, wording, target codec and input
// index of the decisions. No media is opened: a stream here is just its type, codec, file name and
// flags, and its number is its position in the list.
InputStream Stream(AVMediaType type, AVCodecID codec, std::string fileName = {}, bool coverArt = false) {
    InputStream stream;
    stream.type = type;
    stream.codec = codec;
    stream.fileName = std::move(fileName);
    stream.coverArt = coverArt;
    return stream;
}

// The test recognises the filtered stream as the first H.264 video in a case, so another video
// placed before this one must have a different codec, as the FFV1 and cover art streams do. It has
// to be defined above kCases, which copies it while being initialised.
const InputStream kVideo = Stream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);

// The text track an MP4 keeps its chapters in, as the demuxer shows it.
InputStream ChapterTrack() {
    InputStream stream = Stream(AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA);
    // This flag is the one difference from the stream in the DataStream case. Both are dropped,
    // but that one with a reason for the user and this one with an empty reason.
    stream.chapterTrack = true;
    return stream;
}

// One decision as the table spells it. The text in stream also carries the input index, which the
// test reads back out of it, so it must begin with "stream " and the number.
struct Expected {
    StreamAction action;
    std::string stream;
    std::string why;  // Drop: the reason; Convert: what is lost, if anything
    // Rows that copy, attach or drop leave this out, and the test then requires the plan's target
    // to be AV_CODEC_ID_NONE. A Convert row has to name its codec.
    AVCodecID target = AV_CODEC_ID_NONE;
};

// The plan holds one entry per stream other than the filtered one, in input order. A list of three
// streams, as in SecondVideo, therefore needs two entries.
struct PlanCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    // FFmpeg's short name of the muxer, not a file extension: "matroska", where a file would end
    // in mkv.
    const char* muxer;
    std::vector<InputStream> streams;  // the filtered video first
    std::vector<Expected> plan;
};

// The same codec is listed under several muxers because the outcome depends on the pair: Opus is
// copied into mp4 and webm, becomes MP3 in avi and AAC in mov. When a message of the planner
// changes, its text here must change with it, since the comparison is exact.
const PlanCase kCases[] = {
    {"AudioIntoMatroska", "matroska",
     {kVideo, Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_FLAC)},
     {{StreamAction::Copy, "stream 1 (audio flac)", ""}}},
    {"AacIntoMp4", "mp4",
     {kVideo, Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC)},
     {{StreamAction::Copy, "stream 1 (audio aac)", ""}}},
    {"OpusIntoAvi", "avi",
     {kVideo, Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_OPUS)},
     {{StreamAction::Convert, "stream 1 (audio opus)", "goes in as mp3 audio: the avi container cannot hold opus",
       AV_CODEC_ID_MP3}}},
    {"OpusIntoMov", "mov",
     {kVideo, Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_OPUS)},
     {{StreamAction::Convert, "stream 1 (audio opus)", "goes in as aac audio: the mov container cannot hold opus",
       AV_CODEC_ID_AAC}}},
    {"FlacIntoMov", "mov",
     {kVideo, Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_FLAC)},
     {{StreamAction::Convert, "stream 1 (audio flac)", "goes in as aac audio: the mov container cannot hold flac",
       AV_CODEC_ID_AAC}}},
    {"OpusIntoMp4", "mp4",
     {kVideo, Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_OPUS)},
     {{StreamAction::Copy, "stream 1 (audio opus)", ""}}},
    {"PcmIntoMp4", "mp4",
     {kVideo, Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE)},
     {{StreamAction::Convert, "stream 1 (audio pcm_s16le)", "goes in as aac audio: the mp4 container cannot hold pcm_s16le",
       AV_CODEC_ID_AAC}}},
    {"AacIntoWebm", "webm",
     {kVideo, Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC)},
     {{StreamAction::Convert, "stream 1 (audio aac)", "goes in as opus audio: the webm container cannot hold aac",
       AV_CODEC_ID_OPUS}}},
    {"OpusIntoWebm", "webm",
     {kVideo, Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_OPUS)},
     {{StreamAction::Copy, "stream 1 (audio opus)", ""}}},
    {"AlacIntoAvi", "avi",
     {kVideo, Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_ALAC)},
     {{StreamAction::Convert, "stream 1 (audio alac)", "goes in as mp3 audio: the avi container cannot hold alac",
       AV_CODEC_ID_MP3}}},
    {"AttachmentIntoWebm", "webm",
     {kVideo, Stream(AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_TTF, "font.ttf")},
     {{StreamAction::Drop, "stream 1 (attachment font.ttf)", "attachments are carried into Matroska only"}}},
    {"SecondVideo", "matroska",
     {kVideo, Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_FLAC), Stream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_FFV1)},
     {{StreamAction::Copy, "stream 1 (audio flac)", ""},
      {StreamAction::Drop, "stream 2 (video ffv1)", "one video stream is filtered (--video-stream chooses which)"}}},
    {"DataStream", "mp4",
     {kVideo, Stream(AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA)},
     {{StreamAction::Drop, "stream 1 (data bin_data)", "data streams are not carried"}}},
    // Its chapters go across as chapters: nothing to tell.
    {"ChapterTrackIntoMp4", "mp4",
     {kVideo, ChapterTrack()},
     {{StreamAction::Drop, "stream 1 (data bin_data)", ""}}},
    {"AttachmentIntoMatroska", "matroska",
     {kVideo, Stream(AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_TTF, "font.ttf")},
     {{StreamAction::Attach, "stream 1 (attachment font.ttf)", ""}}},
    {"AttachmentWithoutName", "matroska",
     {kVideo, Stream(AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_TTF)},
     {{StreamAction::Attach, "stream 1 (attachment ttf)", ""}}},
    {"AttachmentIntoMp4", "mp4",
     {kVideo, Stream(AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_TTF, "font.ttf")},
     {{StreamAction::Drop, "stream 1 (attachment font.ttf)", "attachments are carried into Matroska only"}}},
    {"CoverArtIntoMatroska", "matroska",
     {kVideo, Stream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MJPEG, "cover.jpg", true)},
     {{StreamAction::Attach, "stream 1 (cover art cover.jpg)", ""}}},
    {"CoverArtIntoMov", "mov",
     {kVideo, Stream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_PNG, "", true)},
     {{StreamAction::Drop, "stream 1 (video png)", "attachments and cover art are carried into Matroska only"}}},
    {"SubripIntoMatroska", "matroska",
     {kVideo, Stream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP)},
     {{StreamAction::Copy, "stream 1 (subtitle subrip)", ""}}},
    {"SubripIntoMp4", "mp4",
     {kVideo, Stream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP)},
     {{StreamAction::Convert, "stream 1 (subtitle subrip)", "", AV_CODEC_ID_MOV_TEXT}}},
    {"AssIntoMp4LosesStyling", "mp4",
     {kVideo, Stream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_ASS)},
     {{StreamAction::Convert, "stream 1 (subtitle ass)",
       "goes in as mov_text subtitles without their ASS styling (fonts, colours, positions and effects)",
       AV_CODEC_ID_MOV_TEXT}}},
    {"TextIntoAvi", "avi",
     {kVideo, Stream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP)},
     {{StreamAction::Drop, "stream 1 (subtitle subrip)",
       "the avi container holds no text subtitles amplexa can write"}}},
    {"DvdSubtitlesIntoMp4", "mp4",
     {kVideo, Stream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE)},
     {{StreamAction::Copy, "stream 1 (subtitle dvd_subtitle)", ""}}},
    {"PictureSubtitlesIntoMp4", "mp4",
     {kVideo, Stream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_HDMV_PGS_SUBTITLE)},
     {{StreamAction::Drop, "stream 1 (subtitle hdmv_pgs_subtitle)",
       "the mp4 container cannot hold these picture subtitles, and they cannot be turned into text"}}},
    // The filtered video need not be the first stream; the others keep their
    // input order (and indices) around it.
    {"FilteredVideoInTheMiddle", "matroska",
     {Stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_FLAC), kVideo, Stream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_ASS)},
     {{StreamAction::Copy, "stream 0 (audio flac)", ""}, {StreamAction::Copy, "stream 2 (subtitle ass)", ""}}},
};

// GoogleTest finds this overload through the namespace of PlanCase and prints the name for a
// failing case. Without it the parameter would be shown as a dump of its bytes.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class StreamPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(StreamPlan, DecidesEveryOtherStream) {
    const PlanCase& c = GetParam();
    // Looked up by short name alone, with no file name or MIME type to guess from. The result is
    // null when the FFmpeg in use was built without that muxer, and the check below then ends the
    // case before the planner gets the null.
    const AVOutputFormat* muxer = av_guess_format(c.muxer, nullptr, nullptr);
    ASSERT_NE(muxer, nullptr) << c.muxer;
    // The filtered video is the H.264 stream the case names.
    int filtered = -1;
    // The condition on filtered keeps the first match. In FilteredVideoInTheMiddle stream 0 is
    // audio, so filtered becomes 1 and the plan is expected to cover streams 0 and 2.
    for (std::size_t i = 0; i < c.streams.size(); ++i)
        if (c.streams[i].type == AVMEDIA_TYPE_VIDEO && c.streams[i].codec == AV_CODEC_ID_H264 && filtered < 0)
            filtered = static_cast<int>(i);
    const std::vector<StreamDecision> plan = PlanCopiedStreams(c.streams, filtered, muxer);
    // This has to stop the test on a mismatch, because the loop below uses one index for both
    // lists.
    ASSERT_EQ(plan.size(), c.plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(c.plan[i].stream);
        EXPECT_EQ(plan[i].stream, c.plan[i].stream);
        // Compared as integers so that a failure prints two plain numbers.
        EXPECT_EQ(static_cast<int>(plan[i].action), static_cast<int>(c.plan[i].action));
        EXPECT_EQ(plan[i].why, c.plan[i].why);
        EXPECT_EQ(plan[i].target, c.plan[i].target);
        // The index starts after the seven characters of "stream ", and stoi stops at the space
        // behind it: "stream 2 (video ffv1)" leaves "2 (video ffv1)", which gives 2.
        EXPECT_EQ(plan[i].input, std::stoi(c.plan[i].stream.substr(7)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamPlan, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

}  // namespace
