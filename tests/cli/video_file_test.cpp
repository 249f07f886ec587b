// Video files through the real binary, with clips made by ffmpeg in each test
// and judged by ffmpeg and ffprobe: lossless round trips against the
// YUV4MPEG2 path, streams copied packet for packet, what is carried over, and
// files that cannot be read or written.
#include <algorithm>
#include <map>
#include <sstream>

#include "cli_support.h"

namespace cli_test {
namespace {

// Makes a file with ffmpeg; the arguments follow "ffmpeg -y".
void Ffmpeg(const std::string& dir, const std::string& args) {
    // With -v error the output is empty unless something went wrong, so it can serve as the
    // failure message. -nostdin keeps ffmpeg from reading the test's own input.
    const ShellResult made = RunShell(dir, "ffmpeg -nostdin -v error -y " + args);
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
    // on, so its later checks may fail too for want of the file.
    ASSERT_EQ(made.exitCode, 0) << "ffmpeg " << args << "\n" << made.output;
}

// The packets of the chosen streams ("a", "s", "v:0") as ffmpeg lists them:
// stream, dts, pts, duration, size and a hash of the payload, one per line.
std::vector<std::string> Packets(const std::string& dir, const std::string& file, const std::string& streams) {
    // -c copy passes the packets on undecoded, so framemd5 hashes the stored bytes. Equal lists
    // therefore mean equal packets, not merely equal pictures or sound.
    const ShellResult listed =
        RunShell(dir, "ffmpeg -nostdin -v error -i '" + file + "' -map 0:" + streams + " -c copy -f framemd5 -");
    // The function returns a value, which rules out ASSERT. On failure the caller still gets
    // whatever lines could be read.
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    std::vector<std::string> lines;
    std::istringstream in(listed.output);
    // Lines starting with # are the header that framemd5 writes before the packets.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// The size and payload hash of a packet line, without its timestamps.
std::string Payload(const std::string& line) {
    // The nested searches find the fourth comma, the one after the duration. Of "0, 0, 0, 1024,
    // 23, hash" this leaves " 23, hash".
    const std::size_t cut = line.find(',', line.find(',', line.find(',', line.find(',') + 1) + 1) + 1);
    return line.substr(cut + 1);
}

// ffprobe's description: one map per stream, and the container's as the last.
std::vector<std::map<std::string, std::string>> Probe(const std::string& dir, const std::string& file) {
    // nw=0 keeps the [STREAM] and [FORMAT] lines that the loop below needs to tell sections apart.
    // Tags appear under keys such as TAG:language. A field that ffprobe does not print is missing
    // from the map, so the tests' at() throws and fails the test.
    const ShellResult probed = RunShell(
        dir, "ffprobe -v error -show_entries "
             "stream=codec_type,codec_name,width,height,pix_fmt,sample_aspect_ratio,r_frame_rate,color_range,"
             "color_space,color_primaries,color_transfer,chroma_location:stream_tags=language,title:format_tags=title "
             "-of default=nw=0 '" +
                 file + "'");
    EXPECT_EQ(probed.exitCode, 0) << probed.output;
    std::vector<std::map<std::string, std::string>> sections;
    std::istringstream in(probed.output);
    for (std::string line; std::getline(in, line);) {
        // An opening line starts a new map, and the key=value lines after it go into that map.
        // Closing lines such as [/STREAM] hold no equals sign and fall through. Splitting at the
        // first equals sign leaves any later one in the value.
        if (line == "[STREAM]" || line == "[FORMAT]")
            sections.emplace_back();
        else if (!sections.empty() && line.find('=') != std::string::npos)
            sections.back()[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return sections;
}

// Appended by With unless the caller passes another tail. Tests that compare two runs rely on both
// getting the same options from here.
const std::vector<std::string> kQuick = {"--deblur", "1", "--threads", "2"};

// The head is taken by value, so the caller's list stays as it was and a braced list can be passed
// directly.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail = kQuick) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// One pixel layout, taken through the program twice: as a video file and as a YUV4MPEG2 stream of
// the same pictures.
struct LayoutCase {
    const char* name;
    const char* inputArgs;  // the clip's pixel format, codec and container options
    const char* inputName;
    // Differs from the clip's own format where that is semi-planar or packed: nv12 is compared as
    // yuv420p, and yuyv422 as yuv422p.
    const char* streamFormat;  // the same pictures as a YUV4MPEG2 stream
    const char* outputPixFmt;  // what the lossless output holds
};

class LosslessVideo : public CliTest, public ::testing::WithParamInterface<LayoutCase> {};

// Decoding, the conversion into pictures and the lossless encoding add
// nothing: the filtered video equals the filtered YUV4MPEG2 stream of the same
// pictures, frame for frame.
TEST_P(LosslessVideo, MatchesTheStreamPath) {
    const LayoutCase& c = GetParam();
    // 0.16 s at 25 fps is four frames, the count checked at the end.
    Ffmpeg(dir_, std::string("-f lavfi -i testsrc2=s=64x48:r=25:d=0.16 ") + c.inputArgs + " " + c.inputName);
    // The reference is made from the clip, not from the test source again, so both runs start from
    // the same decoded samples. -strict -1 lets ffmpeg write YUV4MPEG2 in formats outside its
    // standard set, such as 10-bit 4:2:2.
    Ffmpeg(dir_, std::string("-i ") + c.inputName + " -pix_fmt " + c.streamFormat + " -strict -1 ref.y4m");
    const RunResult video = Run(With({c.inputName, "-o", "out.mkv", "--size", "2x", "--codec", "ffv1"}));
    ASSERT_EQ(video.exitCode, 0) << video.errors;
    // Size and filter options must be the same as in the run above, or the frames would differ for
    // reasons that have nothing to do with the file format.
    const RunResult stream = Run(With({"ref.y4m", "-o", "ref-out.y4m", "--size", "2x"}));
    ASSERT_EQ(stream.exitCode, 0) << stream.errors;

    const auto probed = Probe(dir_, "out.mkv");
    // At least the video stream and the container's own section, which Probe puts last.
    ASSERT_GE(probed.size(), 2u);
    EXPECT_EQ(probed[0].at("codec_name"), "ffv1");
    EXPECT_EQ(probed[0].at("pix_fmt"), c.outputPixFmt);
    EXPECT_EQ(probed[0].at("width"), "128");
    EXPECT_EQ(probed[0].at("height"), "96");
    // In the table the output's pixel format equals the stream format, so this step only unpacks
    // FFV1 and leaves the samples alone.
    Ffmpeg(dir_, std::string("-i out.mkv -pix_fmt ") + c.streamFormat + " -strict -1 out.y4m");
    Stream fromVideo, fromStream;
    std::string why;
    ASSERT_TRUE(ReadStreamFile(Path("out.y4m"), &fromVideo, &why)) << why;
    ASSERT_TRUE(ReadStreamFile(Path("ref-out.y4m"), &fromStream, &why)) << why;
    // Both counts are settled before the loop, which indexes four frames in either stream.
    ASSERT_EQ(fromVideo.frames.size(), 4u);
    ASSERT_EQ(fromStream.frames.size(), 4u);
    // Wrapped in EXPECT_TRUE so that a mismatch reports the frame number and not the samples of
    // two whole frames.
    for (std::size_t f = 0; f < 4; ++f) EXPECT_TRUE(fromVideo.frames[f] == fromStream.frames[f]) << "frame " << f;
}

// Chroma is tagged where the stream form can say the same.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LosslessVideo,
    ::testing::Values(
        LayoutCase{"yuv420p", "-pix_fmt yuv420p -chroma_sample_location center -c:v ffv1", "in.mkv", "yuv420p",
                   "yuv420p"},
        LayoutCase{"yuv422p10", "-pix_fmt yuv422p10le -chroma_sample_location left -c:v ffv1", "in.mkv",
                   "yuv422p10le", "yuv422p10le"},
        LayoutCase{"yuv444p12", "-pix_fmt yuv444p12le -c:v ffv1", "in.mkv", "yuv444p12le", "yuv444p12le"},
        LayoutCase{"gray", "-pix_fmt gray -c:v ffv1", "in.mkv", "gray", "gray"},
        LayoutCase{"gray16", "-pix_fmt gray16le -c:v ffv1", "in.mkv", "gray16le", "gray16le"},
        // Semi-planar and packed frames are rearranged sample for sample.
        LayoutCase{"nv12", "-pix_fmt nv12 -chroma_sample_location center -c:v rawvideo", "in.mkv", "yuv420p",
                   "yuv420p"},
        LayoutCase{"yuyv422", "-pix_fmt yuyv422 -c:v rawvideo", "in.nut", "yuv422p", "yuv422p"}),
    [](const auto& info) { return std::string(info.param.name); });

// Into RGB through the video's own matrix: tagged BT.601 and BT.709 bars
// agree with ffmpeg's exact conversion under that matrix.
TEST_F(CliTest, VideoIntoPicturesUsesItsMatrix) {
    for (const char* matrix : {"bt709", "smpte170m"}) {
        SCOPED_TRACE(matrix);
        // 0.04 s is a single frame at the source's 25 fps. With 4:4:4 there is no chroma to
        // upsample, so the choice of an upsampling filter cannot blur the comparison of the
        // matrices.
        Ffmpeg(dir_, std::string("-f lavfi -i smptebars=s=96x64:d=0.04 -pix_fmt yuv444p -color_range tv -colorspace ") +
                         matrix + " -c:v ffv1 bars.mkv");
        // The scale filter knows the smpte170m matrix as bt601, hence the change of name. The
        // ranges are spelled out because the bars are limited range and the PNG is full range.
        Ffmpeg(dir_, std::string("-i bars.mkv -vf scale=in_color_matrix=") +
                         (std::string(matrix) == "bt709" ? "bt709" : "bt601") +
                         ":in_range=tv:out_range=pc:flags=accurate_rnd+full_chroma_int+bitexact,format=rgb24 ref.png");
        // The size stays the same so that the two pictures can be compared sample by sample.
        const RunResult run = Run({"bars.mkv", "-o", "out.png", "-y", "-s", "1x", "--deblur", "0"});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        Image out, ref;
        ASSERT_TRUE(ReadPngFile(Path("out.png"), &out));
        ASSERT_TRUE(ReadPngFile(Path("ref.png"), &ref));
        // The loop indexes both pictures by the size of the first.
        ASSERT_EQ(out.samples.size(), ref.samples.size());
        int worst = 0;
        // The samples are widened to int before subtracting, so a difference can be negative. The
        // largest one is kept, since an average would hide a few badly wrong colours.
        for (std::size_t i = 0; i < out.samples.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<int>(out.samples[i]) - static_cast<int>(ref.samples[i])));
        // One step is left for the two conversions to round differently. Using the wrong matrix
        // would shift the saturated bars by far more.
        EXPECT_LE(worst, 1);
    }
}

// A clip with audio, subtitles, tags and a colour description.
void MakeRichClip(const std::string& dir, const std::string& name, const std::string& audioCodec,
                  const std::string& videoCodec) {
    // Two cues that meet at 0.2 s and fill the 0.4 s of the clip, hence the two subtitle packets
    // expected by the tests.
    WriteFile(dir + "/subs.srt", "1\n00:00:00,000 --> 00:00:00,200\nfirst\n\n2\n00:00:00,200 --> 00:00:00,400\nsecond\n");
    // 0.4 s at 30000/1001 fps gives 12 frames. The maps fix the order as video, audio, subtitles,
    // and the tests rely on it when they index the probed sections. The subtitle codec follows the
    // file name: mov_text for .mp4, srt otherwise. The primaries are deliberately tagged
    // differently from the transfer and the matrix, so a mix-up between these fields would show.
    Ffmpeg(dir, "-f lavfi -i testsrc2=s=64x48:r=30000/1001:d=0.4 -f lavfi -i sine=f=300:d=0.4 -i subs.srt "
                "-map 0 -map 1 -map 2 -vf setsar=4/3 -pix_fmt yuv420p -c:v " + videoCodec + " -c:a " + audioCodec +
                " -c:s " + (name.find(".mp4") != std::string::npos ? "mov_text" : "srt") +
                " -color_range tv -color_primaries bt470bg -color_trc smpte170m -colorspace smpte170m "
                "-metadata title='A test clip' -metadata:s:a:0 language=jpn -metadata:s:s:0 language=fra " + name);
}

TEST_F(CliTest, MatroskaKeepsStreamsTimestampsAndTags) {
    MakeRichClip(dir_, "in.mkv", "flac", "ffv1");
    const RunResult run = Run(With({"in.mkv", "-o", "out.mkv", "--size", "2x", "--codec", "ffv1"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // Nothing is converted or left out here, so the run must not print a single line.
    EXPECT_EQ(run.errors, "");
    // Audio and subtitles packet for packet, timestamps and all.
    EXPECT_EQ(Packets(dir_, "out.mkv", "a"), Packets(dir_, "in.mkv", "a"));
    EXPECT_EQ(Packets(dir_, "out.mkv", "s"), Packets(dir_, "in.mkv", "s"));
    // Two empty lists would also compare equal, so this and the next check make sure there were
    // packets to compare.
    EXPECT_GE(Packets(dir_, "in.mkv", "a").size(), 3u);
    EXPECT_EQ(Packets(dir_, "in.mkv", "s").size(), 2u);
    // Every frame at its own time.
    auto times = [](std::vector<std::string> lines) {
        // Cuts at the third comma and keeps stream, dts and pts: "0, 5, 5, 33, 900, hash" becomes
        // "0, 5, 5". Size and hash have to go because the pictures were enlarged and encoded anew.
        for (auto& line : lines) line = line.substr(0, line.find(',', line.find(',', line.find(',') + 1) + 1));
        return lines;
    };
    const auto frames = times(Packets(dir_, "out.mkv", "v"));
    EXPECT_EQ(frames.size(), 12u);
    EXPECT_EQ(frames, times(Packets(dir_, "in.mkv", "v")));

    const auto probed = Probe(dir_, "out.mkv");
    // Video, audio and subtitles, then the container.
    ASSERT_EQ(probed.size(), 4u);
    const auto& video = probed[0];
    EXPECT_EQ(video.at("codec_type"), "video");
    EXPECT_EQ(video.at("width"), "128");
    EXPECT_EQ(video.at("height"), "96");
    // Both sides are doubled, so the shape of a pixel does not change.
    EXPECT_EQ(video.at("sample_aspect_ratio"), "4:3");
    EXPECT_EQ(video.at("r_frame_rate"), "30000/1001");
    EXPECT_EQ(video.at("color_range"), "tv");
    EXPECT_EQ(video.at("color_space"), "smpte170m");
    EXPECT_EQ(video.at("color_primaries"), "bt470bg");
    EXPECT_EQ(video.at("color_transfer"), "smpte170m");
    EXPECT_EQ(probed[1].at("TAG:language"), "jpn");
    EXPECT_EQ(probed[2].at("TAG:language"), "fra");
    EXPECT_EQ(probed[3].at("TAG:title"), "A test clip");
}

// The H.264 here is the default for mp4, as no codec is named. The audio must pass through
// untouched although the video is encoded again.
TEST_F(CliTest, Mp4GetsH264AndTheAudioUnchanged) {
    MakeRichClip(dir_, "in.mp4", "aac", "libx264");
    // The source is shown at 64*4 by 48*3, which is 16:9. A square frame of 96x96 therefore needs
    // pixels of 16:9 to look the same.
    const RunResult run = Run(With({"in.mp4", "-o", "out.mp4", "--size", "96x96"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const auto in = Packets(dir_, "in.mp4", "a"), out = Packets(dir_, "out.mp4", "a");
    // Must hold before the loop, which indexes both lists by the size of one.
    ASSERT_EQ(out.size(), in.size());
    // Only size and hash are compared, so the test does not depend on how the output file numbers
    // its timestamps.
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(Payload(out[i]), Payload(in[i])) << "packet " << i;
    EXPECT_EQ(Packets(dir_, "out.mp4", "s").size(), 2u);
    EXPECT_EQ(Packets(dir_, "out.mp4", "v").size(), 12u);
    const auto probed = Probe(dir_, "out.mp4");
    ASSERT_GE(probed.size(), 1u);
    EXPECT_EQ(probed[0].at("codec_name"), "h264");
    EXPECT_EQ(probed[0].at("pix_fmt"), "yuv420p");
    EXPECT_EQ(probed[0].at("width"), "96");
    // Reshaped from 64x48 at 4:3 pixels: the picture keeps its shape on screen.
    EXPECT_EQ(probed[0].at("sample_aspect_ratio"), "16:9");
    // The container's section is taken from the end, so it is found however many streams were
    // written.
    EXPECT_EQ(probed.back().at("TAG:title"), "A test clip");
}

// FLAC goes into MP4 as it came, though this FFmpeg calls it experimental there.
TEST_F(CliTest, FlacAudioGoesIntoMp4Unchanged) {
    Ffmpeg(dir_, "-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -f lavfi -i sine=d=0.2 -c:v ffv1 -c:a flac in.mkv");
    const RunResult run = Run(With({"in.mkv", "-o", "out.mp4"}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // The payloads are compared without their times, because Matroska and MP4 count time in
    // different units.
    const auto in = Packets(dir_, "in.mkv", "a"), out = Packets(dir_, "out.mp4", "a");
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(Payload(out[i]), Payload(in[i])) << "packet " << i;
}

// Through pipes both ways: the input is judged by its content, Matroska is
// written without going back.
TEST_F(CliTest, VideoThroughPipes) {
    MakeRichClip(dir_, "in.mkv", "flac", "ffv1");
    // The input arrives through a pipe, which cannot be rewound, and standard output is caught in
    // a file for ffmpeg to read afterwards.
    RunSetup setup;
    setup.shellPrefix = "cat in.mkv |";
    setup.stdoutPath = Path("out.mkv");
    // An output of "-" has no extension to choose a container by, so --format names it.
    const RunResult run = Run(With({"-", "-o", "-", "--format", "mkv", "--size", "2x"}), setup);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(Packets(dir_, "out.mkv", "a"), Packets(dir_, "in.mkv", "a"));
    EXPECT_EQ(Packets(dir_, "out.mkv", "v").size(), 12u);
    const auto probed = Probe(dir_, "out.mkv");
    ASSERT_GE(probed.size(), 1u);
    EXPECT_EQ(probed[0].at("width"), "128");
}

// Each way of naming a size, rounded to even sides where chroma is subsampled.
struct SizeCase {
    // The size is given as the user would type it; width and height are what the output file must
    // then have.
    const char* name;
    const char* header;
    const char* size;
    int width, height;
};

class SizeByFactor : public CliTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeByFactor, OutputHasTheSize) {
    const SizeCase& c = GetParam();
    Stream input = DescribeStream(c.header);
    // One flat frame is enough, as only the dimensions are checked. The number of samples follows
    // from the layout in the header.
    input.frames.assign(1, std::vector<std::uint16_t>(input.frameSamples(), 100));
    WriteStreamFile(Path("in.y4m"), input);
    const RunResult run = Run(With({"in.y4m", "-o", "out.y4m", "--size", c.size}));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Stream output;
    std::string why;
    ASSERT_TRUE(ReadStreamFile(Path("out.y4m"), &output, &why)) << why;
    EXPECT_EQ(output.width, c.width);
    EXPECT_EQ(output.height, c.height);
}

// Sides that are computed go to the nearest even number where chroma is halved in that direction:
// 45x35 by 2.5 is 112.5x87.5 and becomes 112x88. In 4:4:4 they go to the nearest whole number, so
// 1.5x gives 68x53. A side left open follows the shape: "100x" makes 75 lines of 48, rounded to
// 76. 4:2:2 halves only the width, so a height of 99 stays. A size given in full, such as 101x75,
// is taken as it is.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeByFactor,
    ::testing::Values(SizeCase{"twice", "W64 H48 C420jpeg", "2x", 128, 96},
                      SizeCase{"oneAndAHalf", "W64 H48 C420jpeg", "1.5x", 96, 72},
                      SizeCase{"fractionRoundsToEven", "W45 H35 C420jpeg", "2.5X", 112, 88},
                      SizeCase{"fractionOn444", "W45 H35 C444", "1.5x", 68, 53},
                      SizeCase{"widthOnly", "W64 H48 C420jpeg", "100x", 100, 76},
                      SizeCase{"heightOnly", "W64 H48 C420jpeg", "x100", 134, 100},
                      SizeCase{"heightOnlyOn444", "W64 H48 C444", "x100", 133, 100},
                      SizeCase{"heightOnlyOn422", "W64 H48 C422", "x99", 132, 99},
                      SizeCase{"oddWidthRounded", "W64 H48 C420jpeg", "301x", 302, 226},
                      SizeCase{"downByFactor", "W96 H64 C420jpeg", "0.5x", 48, 32},
                      SizeCase{"exactOddStays", "W64 H48 C420jpeg", "101x75", 101, 75}),
    [](const auto& info) { return std::string(info.param.name); });

// Bad files and impossible outputs: one line, a non-zero exit, and the file
// that was at the output path before is left as it was.
struct VideoFailure {
    // A failing run: how to make its files, how to spoil one of them, the arguments and the
    // message wanted.
    const char* name;
    std::vector<std::string> makeArgs;  // ffmpeg runs, in order
    std::vector<std::string> args;
    // Searched for as a substring of the error output, so it need not include the "amplexa: error:
    // " in front.
    const char* message;
    // Gets the file's bytes and returns the new content. For a file that does not exist yet it
    // gets an empty string, which lets a case such as NotAVideo create one from nothing.
    std::string (*damage)(const std::string& bytes) = nullptr;  // applied to the damaged file
    const char* damaged = "in.mkv";
};

class BadVideo : public CliTest, public ::testing::WithParamInterface<VideoFailure> {};

// Any change to an output file shows up as a difference from this text.
constexpr char kEarlier[] = "an earlier result";

TEST_P(BadVideo, OneLineAndTheEarlierOutputSurvives) {
    const VideoFailure& c = GetParam();
    for (const std::string& args : c.makeArgs) Ffmpeg(dir_, args);
    // Runs after ffmpeg has made the clips, since it usually starts from one of them.
    if (c.damage) WriteFile(Path(c.damaged), c.damage(FileExists(Path(c.damaged)) ? ReadFile(Path(c.damaged)) : ""));
    // Both names are filled whichever one a case writes to. Cases that aim elsewhere, such as
    // /dev/full, must leave both alone as well.
    WriteFile(Path("out.mkv"), kEarlier);
    WriteFile(Path("out.mp4"), kEarlier);
    std::vector<std::string> args = c.args;
    args.push_back("-y");  // the earlier output survives even where the run may replace it
    const RunResult run = Run(args);
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    // Counting line ends shows that nothing else was printed, for instance messages from the
    // FFmpeg libraries.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    // A position of 0 means that the line starts with this prefix.
    EXPECT_EQ(run.errors.rfind("amplexa: error: ", 0), 0u) << run.errors;
    EXPECT_EQ(ReadFile(Path("out.mkv")), kEarlier);
    EXPECT_EQ(ReadFile(Path("out.mp4")), kEarlier);
    // Output in progress would carry this mark in its name, so finding none shows that a failed
    // run has cleaned up behind itself.
    for (const std::string& name : ListDirectory(dir_))
        EXPECT_EQ(name.find(".amplexa-"), std::string::npos) << "temporary file left: " << name;
}

// 0.2 s at 25 fps, so five frames of FFV1. Cases add their own damage or arguments to this clip.
const char kClip[] = "-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -c:v ffv1 in.mkv";

// A row without a damage function fails through its arguments or its kind of file alone. A row
// that damages something other than in.mkv has to name that file last. For EncoderRefusesTheSize
// the size must be odd: 101x75 is kept as given, and libx264 does not take odd sides in yuv420p.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadVideo,
    ::testing::Values(
        VideoFailure{"CutOffBeforeTheFirstFrame",
                     {kClip},
                     {"in.mkv", "-o", "out.mkv"},
                     "in.mkv: the file is cut short (0 whole frames before it)",
                     [](const std::string& b) { return b.substr(0, 700); }},
        VideoFailure{"UnknownCodec",
                     {kClip},
                     {"in.mkv", "-o", "out.mkv"},
                     "in.mkv: its video codec (an unknown one, tagged FFVX) is one this FFmpeg cannot decode",
                     [](const std::string& b) {
                         // The replacement has the same length, so the sizes and offsets stored in
                         // the file still fit and only the codec's name becomes unknown. FFV1 must
                         // occur in the file, or replace would throw.
                         std::string d = b;
                         d.replace(d.find("FFV1"), 4, "FFVX");
                         return d;
                     }},
        VideoFailure{"NoVideoStream",
                     {"-f lavfi -i sine=d=0.1 -c:a flac in.mka"},
                     {"in.mka", "-o", "out.mkv"},
                     "in.mka: holds no video stream"},
        VideoFailure{"NoSuchVideoStream", {kClip}, {"in.mkv", "-o", "out.mkv", "--video-stream", "1"},
                     "in.mkv: has 1 video stream (counted from 0); there is no video stream 1"},
        VideoFailure{"Mp4WithoutItsIndex",
                     {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -c:v libx264 in.mp4"},
                     {"in.mp4", "-o", "out.mkv"},
                     "in.mp4: is neither a picture nor a video file that can be read",
                     [](const std::string& b) { return b.substr(0, b.size() / 2); }, "in.mp4"},
        VideoFailure{"NotAVideo", {}, {"garbage.bin", "-o", "out.mkv"},
                     "garbage.bin: is neither a picture nor a video file that can be read",
                     [](const std::string&) { return std::string(3000, '\x5a'); }, "garbage.bin"},
        VideoFailure{"UnknownEncoder", {kClip}, {"in.mkv", "-o", "out.mkv", "--codec", "nosuch"},
                     "--codec: this FFmpeg has no encoder named 'nosuch'"},
        VideoFailure{"AudioEncoder", {kClip}, {"in.mkv", "-o", "out.mkv", "--codec", "flac"},
                     "--codec: flac is not a video encoder"},
        VideoFailure{"ContainerCannotHoldTheCodec", {kClip}, {"in.mkv", "-o", "out.mp4", "--codec", "ffv1"},
                     "out.mp4: the mp4 container cannot hold ffv1 video"},
        VideoFailure{"EncoderRefusesTheSize", {kClip}, {"in.mkv", "-o", "out.mp4", "--size", "101x75"},
                     "out.mp4: the encoder libx264 refuses 101x75 yuv420p"},
        VideoFailure{"OutputDirectoryMissing", {kClip}, {"in.mkv", "-o", "nowhere/out.mkv"},
                     "nowhere/out.mkv: cannot be written"},
        VideoFailure{"FullDevice", {kClip}, {"in.mkv", "-o", "/dev/full", "--format", "mkv"},
                     "/dev/full: write failed: No space left on device"},
        VideoFailure{"UnknownOutputContainer", {kClip}, {"in.mkv", "-o", "out.xyz"}, "out.xyz: unknown output format"},
        // A file's content never makes the tool open another file: a concat
        // list naming a clip beside it is not read through.
        VideoFailure{"ConcatListOfAnotherFile", {kClip}, {"list.ffconcat", "-o", "out.mkv"},
                     "list.ffconcat: is neither a picture nor a video file that can be read",
                     [](const std::string&) { return std::string("ffconcat version 1.0\nfile in.mkv\n"); },
                     "list.ffconcat"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the BadVideo cases, this run fails but leaves a usable output: the frames before the cut
// are written, and the message says where they are.
TEST_F(CliTest, VideoCutOffInsideItsDataKeepsTheWholeFramesBefore) {
    Ffmpeg(dir_, "-f lavfi -i testsrc2=s=64x48:r=25:d=0.8 -c:v ffv1 whole.mkv");
    const std::string bytes = ReadFile(Path("whole.mkv"));
    // The whole clip has 20 frames, 0.8 s at 25 fps. Two thirds of its bytes end somewhere inside
    // the frame data, well past the header.
    WriteFile(Path("in.mkv"), bytes.substr(0, bytes.size() * 2 / 3));
    const RunResult run = Run(With({"in.mkv", "-o", "out.mkv"}));
    // A shortened result still counts as a failure, so a script can notice it from the exit code.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("in.mkv: the file is cut short ("), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("whole frames kept in out.mkv"), std::string::npos) << run.errors;
    const std::size_t kept = Packets(dir_, "out.mkv", "v").size();
    // How many frames fit before the cut depends on their encoded sizes, so only bounds are
    // checked: clearly more than a few, and fewer than the 20 of the whole clip.
    EXPECT_GT(kept, 5u);
    EXPECT_LT(kept, 20u);
}

}  // namespace
}  // namespace cli_test
