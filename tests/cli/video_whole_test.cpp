// Video inputs as people have them, through the real binary, with the inputs
// made by each test (ffmpeg, and the libraries for a display matrix): what
// comes out upright, what is kept, converted or named in a warning, damage
// counted, every size and playable pixel formats, and the thread budget.
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "cli_support.h"

namespace cli_test {
namespace {

// Runs ffmpeg in dir to make an input or to turn an output into raw samples. With -nostdin it does
// not read the test's own input, and -y lets a step replace a file left by an earlier one.
void Ffmpeg(const std::string& dir, const std::string& args) {
    const ShellResult made = RunShell(dir, "ffmpeg -nostdin -v error -y " + args);
    // A fatal assertion returns only from this helper. The test that called it is marked failed
    // but goes on to its next statement.
    ASSERT_EQ(made.exitCode, 0) << "ffmpeg " << args << "\n" << made.output;
}

// Runs any command line in dir and hands back what it printed. It returns a value, and
// GoogleTest's ASSERT macros work only in void functions, so a failure is recorded with EXPECT and
// the output is returned all the same.
std::string Shell(const std::string& dir, const std::string& command) {
    const ShellResult result = RunShell(dir, command);
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.output;
}

// A copy of the MP4 in whose video stream has a display matrix: turned by
// degrees (counterclockwise, as libavutil counts them), then mirrored.
void WithDisplayMatrix(const std::string& from, const std::string& to, double degrees, bool mirrored) {
    // The null pointer makes avformat_open_input allocate the context itself. The streams are
    // copied packet by packet without decoding, so the coded picture stays as it was and only the
    // container's matrix differs.
    AVFormatContext* input = nullptr;
    ASSERT_EQ(avformat_open_input(&input, from.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    AVFormatContext* output = nullptr;
    // With no format and no format name given, libavformat picks the muxer from the extension of
    // the target name.
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, nullptr, to.c_str()), 0);
    // Output streams are created in the input's order, so stream i of one is stream i of the
    // other. The packet loop below relies on this: it leaves stream_index as it was read.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(output, nullptr);
        ASSERT_GE(avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar), 0);
        // A codec tag belongs to the container it was read from. Zero lets the muxer choose one of
        // its own instead of checking the copied tag.
        stream->codecpar->codec_tag = 0;
        // This is only a wish: avformat_write_header may replace it with a time base that suits
        // the container, which is why the packets are rescaled below.
        stream->time_base = input->streams[i]->time_base;
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // The matrix is 3x3, nine 32-bit integers. The stream owns the memory and frees it along
        // with the output context.
        auto* matrix = reinterpret_cast<std::int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        ASSERT_NE(matrix, nullptr);
        // This call writes the whole matrix, so the mirroring has to come after it; in the other
        // order the flip would be lost. An angle of 0 gives the plain upright matrix, which the
        // case that only mirrors starts from.
        av_display_rotation_set(matrix, degrees);
        // The two flags are horizontal and vertical: left and right are swapped, top and bottom
        // stay.
        if (mirrored) av_display_matrix_flip(matrix, 1, 0);
    }
    // The muxer writes its header through pb, so the file has to be open before
    // avformat_write_header.
    ASSERT_GE(avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(output, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    // A negative result ends the loop, be it the end of the file or a read error.
    while (av_read_frame(input, packet) >= 0) {
        // Timestamps go from the input's time base to the one the muxer settled on. A stamp of 512
        // in units of 1/12800 s is 0.04 s, so in units of 1/1000 s it would be 40.
        av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base,
                             output->streams[packet->stream_index]->time_base);
        // The position is a byte offset in the source file and means nothing in the copy; -1
        // stands for unknown.
        packet->pos = -1;
        // The muxer takes over the packet's reference and leaves the packet blank, so the same
        // packet can be filled again without an unref here.
        ASSERT_GE(av_interleaved_write_frame(output, packet), 0);
    }
    av_packet_free(&packet);
    // The order matters from here on. The MP4 muxer writes its index with the trailer, so the file
    // must still be open, and freeing the context does not close pb, so that is done first.
    av_write_trailer(output);
    avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
}

// What ffprobe (or ffmpeg) says of an output: the command's text must hold
// every one of `holds` and none of `lacks`.
struct Probe {
    // A whole shell command, run in the test's directory after the tool. It has to exit with 0
    // even when no text is asked for, so a comparison such as cmp can be a probe by itself.
    std::string command;
    // Plain substrings, not patterns. A trailing newline in one pins the end of a value:
    // "pix_fmt=yuv420p\n" does not match yuv420p10le, while "pix_fmt=yuv420p" would.
    std::vector<std::string> holds;
    // The default lets a probe be written with just its command and the texts it must hold.
    std::vector<std::string> lacks = {};
};

// One row of the table below: how to make the input, how to call the tool, and what must be seen
// afterwards. The fields are filled by position, so a new one belongs at the end with a default,
// as turn and mirrored have.
struct WholeCase {
    const char* name;
    // Steps share one directory, and a later one may read what an earlier one wrote, as an
    // attached cover.jpg or the damaged copy of whole.mkv does.
    std::vector<std::string> make;  // ffmpeg runs (or python3 commands), in order
    // Arguments up to but not including the deblur and thread options, which the test appends to
    // each case.
    std::vector<std::string> args;
    // Output is probed whatever this value is: the strict damage case expects 1 and still counts
    // 80 frames in the file.
    int exitCode;
    // Each entry is a part of a line, long enough to be found once. As the lines are counted too,
    // an entry must not match two lines or share its line with another entry.
    std::vector<std::string> warnings;  // each said once; with none, nothing is said at all
    std::vector<Probe> probes;
    // Degrees as WithDisplayMatrix takes them. The test rewrites in.mp4 for this, so a case that
    // sets turn or mirrored has to make a file of that name.
    double turn = 0;  // with a turn or a mirror, in.mp4 gets a display matrix
    bool mirrored = false;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the bytes
// of the struct.
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

// Joins the command line fixture, with its directory and Run helper, to the table of cases.
class WholeVideo : public CliTest, public ::testing::WithParamInterface<WholeCase> {};

// Writes the side files, makes the input, turns it if asked, runs the tool once, then checks exit
// status, messages and output in that order. The checks are EXPECTs, so one failing case reports
// what went wrong in full rather than the first difference alone.
TEST_P(WholeVideo, KeptConvertedOrSaid) {
    const WholeCase& c = GetParam();
    // Side files are written for each case, used or not, so that the make steps can name them. The
    // two cues meet at 0.2 s and end at 0.4 s, the length of the clips they are muxed with.
    WriteFile(Path("subs.srt"), "1\n00:00:00,000 --> 00:00:00,200\nfirst line\n\n2\n00:00:00,200 --> 00:00:00,400\n"
                                "second line\n");
    // The font name and the \pos override are there to be looked for: they must survive into
    // Matroska, and the override must be gone once the text has become mov_text.
    WriteFile(Path("subs.ass"),
              "[Script Info]\nScriptType: v4.00+\nPlayResX: 64\nPlayResY: 48\n\n[V4+ Styles]\nFormat: Name, Fontname, "
              "Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
              "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
              "MarginV, Encoding\nStyle: Sign,Amplexa Test Font,20,&H0000FFFF,&H000000FF,&H00000000,&H00000000,1,0,0,"
              "0,100,100,0,0,1,1,0,8,1,1,1,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
              "MarginV, Effect, Text\nDialogue: 0,0:00:00.00,0:00:00.30,Sign,,0,0,0,,{\\pos(10,10)}styled sign\n");
    // In units of 1/1000 s the chapters run from 0 to 200 and from 200 to 400, so the last one
    // ends at the 0.400000 that the chapter probe expects.
    WriteFile(Path("chapters.txt"), ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\ntitle=One\n"
                                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=400\ntitle=Two\n");
    // The bytes contain zeros, the first of them at the very start. A string built from the
    // pointer alone would be empty, so the length comes from sizeof, less the terminating zero.
    static const char kFont[] = "\0\1\0\0 not really a font";
    WriteFile(Path("font.ttf"), std::string(kFont, sizeof(kFont) - 1));
    for (const std::string& step : c.make) {
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the step begins with "python3 ". Other steps are taken as arguments for ffmpeg.
        if (step.rfind("python3 ", 0) == 0)
            Shell(dir_, step);
        else
            Ffmpeg(dir_, step);
    }
    if (c.turn != 0 || c.mirrored) {
        // The remuxer reads one file while it writes the other, so the clip is moved aside first
        // and the turned copy takes the name the case passes to the tool.
        std::rename(Path("in.mp4").c_str(), Path("coded.mp4").c_str());
        WithDisplayMatrix(Path("coded.mp4"), Path("in.mp4"), c.turn, c.mirrored);
    }
    // The parameter is const and shared, so the options are added to a copy.
    std::vector<std::string> args = c.args;
    for (const char* quick : {"--deblur", "1", "-j", "2"}) args.push_back(quick);
    const RunResult run = Run(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    // An empty list is a demand, not an omission: the tool must then print nothing on its error
    // stream.
    if (c.warnings.empty()) {
        EXPECT_EQ(run.errors, "");
    }
    // The number of matches is compared with 1, so a warning repeated for each frame or packet
    // fails just as a missing one does.
    for (const std::string& warning : c.warnings) EXPECT_EQ(Count(run.errors, warning), 1u) << warning << "\n" << run.errors;
    // One newline per expected warning. With two warnings listed, a third line fails here even
    // though no entry names it.
    EXPECT_EQ(Count(run.errors, "\n"), c.warnings.size()) << run.errors;
    // FFmpeg's default log lines carry a context's name and address, such as [matroska @ 0x...].
    // That mark shows that a message went round the tool's own reporting.
    EXPECT_EQ(run.errors.find(" @ 0x"), std::string::npos) << "a library's own line:\n" << run.errors;
    for (const Probe& probe : c.probes) {
        // The probe's exit status is checked inside Shell, so a file that ffprobe cannot open
        // fails there as well.
        const std::string said = Shell(dir_, probe.command);
        for (const std::string& part : probe.holds) EXPECT_NE(said.find(part), std::string::npos) << probe.command << " lacks " << part << ":\n" << said;
        for (const std::string& part : probe.lacks) EXPECT_EQ(said.find(part), std::string::npos) << probe.command << " holds " << part << ":\n" << said;
    }
}

// Shows the first video stream with its side data, which is what the container and the stream's
// parameters declare. This and the next two constants end in a space so that a file name can be
// appended.
const std::string kProbeVideo = "ffprobe -v error -select_streams v:0 -show_streams -show_entries stream_side_data ";
// Attachments are streams too, so a carried font or cover shows up through its filename tag, and a
// dropped one can be checked by the absence of "ttf".
const std::string kProbeStreams = "ffprobe -v error -show_entries stream=codec_type,codec_name:stream_tags=filename,mimetype ";
// The read interval stops after one packet, and -show_frames decodes it. Side data seen here
// belongs to the decoded frame, so together with kProbeVideo it tells metadata in the coded stream
// from metadata in the container.
const std::string kFirstFrame = "ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_frames ";
// Five frames of 64x48. The sides differ so that a quarter turn shows in the size: at 1x the
// output is 48x64, at 2x it is 96x128, and a height of 128 gives a width of 128 * 48 / 64 = 96.
const char kH264Clip[] = "-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -pix_fmt yuv420p -c:v libx264 in.mp4";
// x265 takes primaries in units of 1/50000 and luminance in units of 1/10000. Red x is thus
// 34000/50000 = 0.68, which some probes see reduced to 17/25, and the peak is 10000000/10000 =
// 1000. The max-cll pair comes back as max_content=1000 and max_average=400.
const char kHdrClip[] =
    "-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -pix_fmt yuv420p10le -c:v libx265 -x265-params "
    "'log-level=error:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):"
    "max-cll=1000,400' -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc in.mkv";
// 100 frames of H.264 in Matroska, 150 bytes in the middle overwritten: the
// demuxer loses the rest of a cluster and the decoder a frame.
const char kDamaged[] = "-f lavfi -i testsrc2=s=64x48:r=25:d=4 -c:v libx264 -g 25 whole.mkv";
// Needs whole.mkv from the step before. The change is the same on each run, and no byte maps to
// itself, since 6b + 13 is odd and so never a multiple of 256; 0 becomes 13, for example. The loop
// starts on a line of its own because Python does not allow a for after a semicolon. At 25 frames
// a second, 1.20 s to 1.96 s are frames 30 to 49: 20 lost, 80 of 100 left.
const char kDamage[] =
    "python3 -c \"b=bytearray(open('whole.mkv','rb').read());n=len(b)\n"
    "for i in range(n//2,n//2+150): b[i]=(b[i]*7+13)&255\nopen('in.mkv','wb').write(b)\"";

// The last argument names each test after its case, so names must be unique and made of letters,
// digits or underscores. Most clips last 0.4 s or less to keep the table quick. Message texts are
// compared literally, so rewording one in the tool means changing it here too. A case with an
// empty probe list checks only the exit status and the messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeVideo,
    ::testing::Values(
        // A phone's quarter turn clockwise: upright frames, no rotation left.
        WholeCase{"TurnedMp4IntoMatroska", {kH264Clip}, {"in.mp4", "-o", "out.mkv", "-s", "1x"}, 0, {},
                  {{kProbeVideo + "out.mkv", {"width=48", "height=64"}, {"Display Matrix", "rotate"}}}, -90},
        WholeCase{"TurnedMp4IntoStream", {kH264Clip}, {"in.mp4", "-o", "out.y4m", "-s", "2x"}, 0, {},
                  {{"head -c 40 out.y4m", {"W96 H128"}}}, 90},
        WholeCase{"TurnedMp4IntoMp4", {kH264Clip}, {"in.mp4", "-o", "out.mp4", "-s", "x128"}, 0, {},
                  {{kProbeVideo + "out.mp4", {"width=96", "height=128"}, {"Display Matrix", "rotation"}}}, -90},
        // Fields filtered together as frames: the warning names the fix.
        WholeCase{"InterlacedNamesADeinterlacer",
                  {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -vf tinterlace=interleave_top -flags +ildct+ilme "
                   "-pix_fmt yuv420p -c:v libx264 in.mp4"},
                  {"in.mp4", "-o", "out.mkv", "-s", "1x"},
                  0,
                  {"amplexa: warning: in.mp4: the video is interlaced; its fields are filtered together as frames, "
                   "which blurs and combs what moves (deinterlace it first, such as with ffmpeg -vf bwdif or yadif)"},
                  {}},
        // Fonts and cover art go along into Matroska, ASS as it is.
        WholeCase{"MatroskaWithFontCoverAndAss",
                  {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -frames:v 1 cover.jpg",
                   "-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -i subs.ass -map 0 -map 1 -c:v ffv1 -c:s ass "
                   "-attach font.ttf -metadata:s:t:0 mimetype=application/x-truetype-font -attach cover.jpg "
                   "-metadata:s:t:1 mimetype=image/jpeg in.mkv"},
                  {"in.mkv", "-o", "out.mkv"},
                  0,
                  {},
                  {{kProbeStreams + "out.mkv", {"codec_name=ass", "TAG:filename=font.ttf", "TAG:filename=cover.jpg"}},
                   {"ffmpeg -v error -i out.mkv -map 0:s -f ass -", {"Amplexa Test Font", "{\\pos(10,10)}styled sign"}},
                   {"ffmpeg -v error -dump_attachment:t:0 font-out.ttf -i out.mkv -f null - ; cmp font.ttf font-out.ttf",
                    {}}}},
        // The same into MP4: ASS becomes mov_text (its styling lost, said
        // once), fonts and cover art are named.
        WholeCase{"MatroskaWithFontAndAssIntoMp4",
                  {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -i subs.ass -map 0 -map 1 -c:v ffv1 -c:s ass "
                   "-attach font.ttf -metadata:s:t:0 mimetype=application/x-truetype-font in.mkv"},
                  {"in.mkv", "-o", "out.mp4"},
                  0,
                  {"out.mp4: stream 1 (subtitle ass) goes in as mov_text subtitles without their ASS styling",
                   "out.mp4: stream 2 (attachment font.ttf) is left out: attachments are carried into Matroska only"},
                  {{kProbeStreams + "out.mp4", {"codec_name=mov_text"}, {"ttf"}},
                   {"ffmpeg -v error -i out.mp4 -map 0:s -f srt -", {"styled sign"}, {"pos("}}}},
        WholeCase{"SubRipInMatroskaIntoMp4",
                  {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -i subs.srt -map 0 -map 1 -c:v ffv1 -c:s srt in.mkv"},
                  {"in.mkv", "-o", "out.mp4"},
                  0,
                  {},
                  {{kProbeStreams + "out.mp4", {"codec_name=mov_text"}},
                   {"ffmpeg -v error -i out.mp4 -map 0:s -f srt -",
                    {"00:00:00,000 --> 00:00:00,200\nfirst line", "00:00:00,200 --> 00:00:00,400\nsecond line"}}}},
        WholeCase{"MovTextInMp4IntoMatroska",
                  {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -i subs.srt -map 0 -map 1 -c:v libx264 -c:s mov_text in.mp4"},
                  {"in.mp4", "-o", "out.mkv"},
                  0,
                  {},
                  {{kProbeStreams + "out.mkv", {"codec_name=subrip"}},
                   {"ffmpeg -v error -i out.mkv -map 0:s -f srt -",
                    {"00:00:00,000 --> 00:00:00,200\nfirst line", "00:00:00,200 --> 00:00:00,400\nsecond line"}}}},
        WholeCase{"SubRipIntoAvi",
                  {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -i subs.srt -map 0 -map 1 -c:v ffv1 -c:s srt in.mkv"},
                  {"in.mkv", "-o", "out.avi"},
                  0,
                  {"out.avi: stream 1 (subtitle subrip) is left out: the avi container holds no text subtitles"},
                  {}},
        // HDR10: Matroska's colour element holds it for FFV1; x265 writes it
        // into the HEVC stream of an MP4; a stream of pictures says it lost it.
        WholeCase{"HdrIntoMatroska", {kHdrClip}, {"in.mkv", "-o", "out.mkv", "--codec", "ffv1"}, 0, {},
                  {{kProbeVideo + "out.mkv",
                    {"codec_name=ffv1", "Mastering display metadata", "red_x=17/25", "max_luminance=1000/1",
                     "Content light level metadata", "max_content=1000", "max_average=400"}}}},
        WholeCase{"HdrThroughX265IntoMp4", {kHdrClip}, {"in.mkv", "-o", "out.mp4", "--codec", "libx265"}, 0, {},
                  {{kFirstFrame + "out.mp4",
                    {"Mastering display metadata", "red_x=34000/50000", "max_luminance=10000000/10000",
                     "Content light level metadata", "max_content=1000"}}}},
        WholeCase{"HdrIntoMatroskaThroughX265", {kHdrClip}, {"in.mkv", "-o", "out.mkv", "--codec", "libx265"}, 0, {},
                  {{kFirstFrame + "out.mkv", {"Mastering display metadata", "max_average=400"}},
                   {kProbeVideo + "out.mkv", {"Mastering display metadata"}}}},
        // HDR stays HDR: 10-bit HEVC by default (hvc1 in MP4 and MOV), VP9
        // profile 2 in WebM, the metadata in the container too.
        WholeCase{"HdrIntoMp4", {kHdrClip}, {"in.mkv", "-o", "out.mp4"}, 0, {},
                  {{kProbeVideo + "out.mp4",
                    {"codec_name=hevc", "profile=Main 10", "codec_tag_string=hvc1", "pix_fmt=yuv420p10le",
                     "color_transfer=smpte2084", "Mastering display metadata", "red_x=34000/50000",
                     "Content light level metadata", "max_content=1000", "max_average=400"}},
                   {kFirstFrame + "out.mp4", {"Mastering display metadata", "max_content=1000"}}}},
        WholeCase{"HdrIntoMov", {kHdrClip}, {"in.mkv", "-o", "out.mov"}, 0, {},
                  {{kProbeVideo + "out.mov",
                    {"codec_name=hevc", "profile=Main 10", "codec_tag_string=hvc1", "Mastering display metadata",
                     "max_content=1000"}}}},
        WholeCase{"HdrIntoMatroskaByDefault", {kHdrClip}, {"in.mkv", "-o", "out.mkv"}, 0, {},
                  {{kProbeVideo + "out.mkv",
                    {"codec_name=hevc", "profile=Main 10", "pix_fmt=yuv420p10le", "Mastering display metadata",
                     "max_luminance=1000/1", "max_average=400"}}}},
        WholeCase{"HdrIntoWebm", {kHdrClip}, {"in.mkv", "-o", "out.webm"}, 0, {},
                  {{kProbeVideo + "out.webm",
                    {"codec_name=vp9", "profile=Profile 2", "pix_fmt=yuv420p10le", "color_transfer=smpte2084",
                     "Mastering display metadata", "red_x=17/25", "max_luminance=1000/1",
                     "Content light level metadata", "max_content=1000", "max_average=400"}}}},
        // An 8-bit choice is honoured, and said to band.
        WholeCase{"HdrThroughX264", {kHdrClip}, {"in.mkv", "-o", "out.mp4", "--codec", "libx264"}, 0,
                  {"out.mp4: the HDR picture becomes 8-bit yuv420p (libx264) and will band; without --codec and "
                   "--pix-fmt it is kept as 10-bit HEVC"},
                  {{kProbeVideo + "out.mp4", {"codec_name=h264", "pix_fmt=yuv420p\n"}}}},
        WholeCase{"HdrAsEightBit", {kHdrClip}, {"in.mkv", "-o", "out.mkv", "--pix-fmt", "yuv420p"}, 0,
                  {"out.mkv: the HDR picture becomes 8-bit yuv420p (libx265) and will band"},
                  {{kProbeVideo + "out.mkv", {"codec_name=hevc", "profile=Main\n", "pix_fmt=yuv420p\n"}}}},
        WholeCase{"HdrIntoAvi", {kHdrClip}, {"in.mkv", "-o", "out.avi"}, 0,
                  {"out.avi: the HDR picture becomes 8-bit yuv420p (libx264) and will band; a 10-bit --pix-fmt "
                   "(yuv420p10le) keeps it"},
                  {{kProbeVideo + "out.avi", {"codec_name=h264", "pix_fmt=yuv420p\n"}}}},
        WholeCase{"HdrIntoStream", {kHdrClip}, {"in.mkv", "-o", "out.y4m"}, 0,
                  {"in.mkv: a YUV4MPEG2 stream holds no HDR metadata; the mastering display and content light level "
                   "metadata is left out"},
                  {}},
        // Damage in the middle: the frames after it are kept, those lost are
        // counted with their times, and the exit status stays 0.
        WholeCase{"DamagedMatroska", {kDamaged, kDamage}, {"in.mkv", "-o", "out.mkv"}, 0,
                  {"in.mkv: 20 frames lost to damage, from 1.20 s to 1.96 s ("},
                  {{"ffprobe -v error -count_frames -show_entries stream=nb_read_frames out.mkv", {"nb_read_frames=80"}}}},
        WholeCase{"DamagedMatroskaStrict", {kDamaged, kDamage}, {"in.mkv", "-o", "out.mkv", "--strict"}, 1,
                  {"in.mkv: 20 frames lost to damage"},
                  {{"ffprobe -v error -count_frames -show_entries stream=nb_read_frames out.mkv", {"nb_read_frames=80"}}}},
        // FFV1 at a size no fixed slice count suits.
        WholeCase{"Ffv1AtAnOddSize", {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -c:v ffv1 in.mkv"},
                  {"in.mkv", "-o", "odd.mkv", "-s", "1001x701", "--codec", "ffv1"}, 0, {},
                  {{kProbeVideo + "odd.mkv", {"codec_name=ffv1", "width=1001", "height=701"}}}},
        // What players take: 8-bit 4:2:0 H.264 from any source; FFV1 keeps the depth.
        WholeCase{"TenBitIntoMp4", {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -pix_fmt yuv422p10le -c:v ffv1 in.mkv"},
                  {"in.mkv", "-o", "out.mp4"}, 0,
                  {"out.mp4: the 10-bit 4:2:2 video becomes 8-bit 4:2:0 libx264, which players take; --pix-fmt "
                   "yuv422p10le keeps it"},
                  {{kProbeVideo + "out.mp4", {"pix_fmt=yuv420p\n", "profile=High\n"}}}},
        WholeCase{"TenBitIntoMatroska", {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -pix_fmt yuv422p10le -c:v ffv1 in.mkv"},
                  {"in.mkv", "-o", "out.mkv", "--codec", "ffv1"}, 0, {}, {{kProbeVideo + "out.mkv", {"pix_fmt=yuv422p10le"}}}},
        WholeCase{"FullChromaIntoMov", {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -pix_fmt yuv444p -c:v ffv1 in.mkv"},
                  {"in.mkv", "-o", "out.mov"}, 0,
                  {"out.mov: the 8-bit 4:4:4 video becomes 8-bit 4:2:0 libx264, which players take; --pix-fmt yuv444p "
                   "keeps it"},
                  {{kProbeVideo + "out.mov", {"pix_fmt=yuv420p\n"}}}},
        WholeCase{"OpaqueGifIntoMp4", {"-f lavfi -i testsrc2=s=64x48:r=10:d=0.3 in.gif"}, {"in.gif", "-o", "out.mp4"},
                  0, {}, {{kProbeVideo + "out.mp4", {"pix_fmt=yuv420p\n", "profile=High\n", "color_space=bt709"}}}},
        WholeCase{"TransparentGifIntoMp4",
                  {"-f lavfi -i testsrc2=s=64x48:r=10:d=0.3 -filter_complex \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':"
                   "b='b(X,Y)':a='if(lt(X,32),0,255)',split[a][b];[a]palettegen=reserve_transparent=1[p];"
                   "[b][p]paletteuse=alpha_threshold=128\" in.gif"},
                  {"in.gif", "-o", "out.mp4"}, 0, {"in.gif: libx264 video keeps no alpha; transparent areas become white (--background sets another colour)"}, {}},
        // WebM plays in browsers: 4:2:0 (profile 0, or 2 for 10 bits), never
        // the 4:2:2 profiles 1 and 3; alpha kept; fonts left out.
        WholeCase{"FourTwoTwoIntoWebm", {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -pix_fmt yuv422p -c:v ffv1 in.mkv"},
                  {"in.mkv", "-o", "out.webm"}, 0,
                  {"out.webm: the 8-bit 4:2:2 video becomes 8-bit 4:2:0 libvpx-vp9, which players take; --pix-fmt "
                   "yuv422p keeps it"},
                  {{kProbeVideo + "out.webm", {"codec_name=vp9", "profile=Profile 0", "pix_fmt=yuv420p\n"}}}},
        WholeCase{"TenBitFourTwoTwoIntoWebm",
                  {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -pix_fmt yuv422p10le -c:v ffv1 in.mkv"},
                  {"in.mkv", "-o", "out.webm"}, 0,
                  {"out.webm: the 10-bit 4:2:2 video becomes 10-bit 4:2:0 libvpx-vp9, which players take; "
                   "--pix-fmt yuv422p10le keeps it"},
                  {{kProbeVideo + "out.webm", {"codec_name=vp9", "profile=Profile 2", "pix_fmt=yuv420p10le"}}}},
        WholeCase{"TransparentGifIntoWebm",
                  {"-f lavfi -i testsrc2=s=64x48:r=10:d=0.3 -filter_complex \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':"
                   "b='b(X,Y)':a='if(lt(X,32),0,255)',split[a][b];[a]palettegen=reserve_transparent=1[p];"
                   "[b][p]paletteuse=alpha_threshold=128\" in.gif"},
                  {"in.gif", "-o", "out.webm"}, 0, {},
                  {{kProbeVideo + "out.webm", {"codec_name=vp9", "profile=Profile 0", "TAG:alpha_mode=1"}}}},
        WholeCase{"MatroskaWithFontIntoWebm",
                  {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -f lavfi -i sine=d=0.2 -c:v ffv1 -c:a flac "
                   "-attach font.ttf -metadata:s:t:0 mimetype=application/x-truetype-font in.mkv"},
                  {"in.mkv", "-o", "out.webm"}, 0,
                  {"out.webm: stream 1 (audio flac) goes in as opus audio: the webm container cannot hold flac",
                   "out.webm: stream 2 (attachment font.ttf) is left out: attachments are carried into Matroska only"},
                  {{kProbeStreams + "out.webm", {"codec_name=vp9", "codec_name=opus"}, {"ttf"}}}},
        // Audio the container cannot hold becomes its usual codec, said once.
        WholeCase{"PcmIntoMp4",
                  {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -f lavfi -i sine=d=0.2 -c:v ffv1 -c:a pcm_s16le in.mkv"},
                  {"in.mkv", "-o", "out.mp4"}, 0,
                  {"out.mp4: stream 1 (audio pcm_s16le) goes in as aac audio: the mp4 container cannot hold "
                   "pcm_s16le"},
                  {{kProbeStreams + "out.mp4", {"codec_name=h264", "codec_name=aac"}}}},
        WholeCase{"SurroundOpusIntoAvi",
                  {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -f lavfi -i sine=d=0.2,aformat=channel_layouts=5.1 "
                   "-c:v ffv1 -c:a libopus in.mkv"},
                  {"in.mkv", "-o", "out.avi"}, 0,
                  {"out.avi: stream 1 (audio opus) goes in as mp3 audio: the avi container cannot hold opus, its 6 "
                   "channels mixed down to 2"},
                  {{"ffprobe -v error -show_entries stream=codec_name,channels out.avi", {"codec_name=mp3", "channels=2"}}}},
        // The chapters of an MP4 go across; the text track that holds them is
        // not a data stream left out.
        WholeCase{"Mp4WithChapters",
                  {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -f ffmetadata -i chapters.txt -map 0 -map_chapters 1 "
                   "-c:v libx264 in.mp4"},
                  {"in.mp4", "-o", "out.mp4"}, 0, {},
                  {{"ffprobe -v error -show_chapters out.mp4", {"title=One", "title=Two", "end_time=0.400000"}}}},
        // --pix-fmt: any format the encoder takes, packed ones too.
        WholeCase{"ChosenPixelFormat", {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -c:v ffv1 in.mkv"},
                  {"in.mkv", "-o", "out.mp4", "--pix-fmt", "yuv444p10le"}, 0, {},
                  {{kProbeVideo + "out.mp4", {"pix_fmt=yuv444p10le", "profile=High 4:4:4"}}}},
        WholeCase{"ChosenPackedPixelFormat", {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -c:v ffv1 in.mkv"},
                  {"in.mkv", "-o", "out.mkv", "--pix-fmt", "bgr0", "--codec", "ffv1"}, 0, {},
                  {{kProbeVideo + "out.mkv", {"pix_fmt=bgr0"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Refused pixel formats: one line naming the problem, nothing written.
TEST_F(CliTest, PixelFormatTheEncoderRefusesIsAnError) {
    // The source has a format the encoder can be fed from, so the only thing wrong in each run is
    // the --pix-fmt value.
    Ffmpeg(dir_, "-f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -c:v ffv1 in.mkv");
    // The two names fail at different points: yuv410p is a format FFmpeg knows but libx264 does
    // not take, while nosuch is no format at all. No --codec is given, so the first also depends
    // on libx264 being the choice for this MP4.
    const struct {
        const char* format;
        const char* message;
    } cases[] = {{"yuv410p", "amplexa: error: --pix-fmt: the encoder libx264 does not take yuv410p; it takes yuv420p"},
                 {"nosuch", "amplexa: error: --pix-fmt: 'nosuch' is not a pixel format FFmpeg knows\n"}};
    for (const auto& c : cases) {
        const RunResult run = Run({"in.mkv", "-o", "out.mp4", "--pix-fmt", c.format});
        EXPECT_EQ(run.exitCode, 1);
        // The text must stand at the very start of the error output, so no warning may come before
        // it. What follows is left open, as the list of formats goes on after yuv420p.
        EXPECT_EQ(run.errors.rfind(c.message, 0), 0u) << run.errors;
        // Both runs use the same output name, so a file left behind by the first would fail the
        // second as well.
        EXPECT_FALSE(FileExists(Path("out.mp4")));
    }
}

// The picture itself is turned: each display matrix gives what ffmpeg shows
// for it (its autorotation), sample for sample but for the filter's rounding.
TEST_F(CliTest, DisplayMatrixTurnsThePictureUpright) {
    // This clip has 4:2:0 chroma and even sides, the other one full chroma and odd sides, so
    // planes of equal and of halved size are both turned.
    Ffmpeg(dir_, kH264Clip);
    // Full chroma at an odd size: rows that fill no whole band of the turn.
    Ffmpeg(dir_, "-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -vf format=yuv444p,crop=61:45:2:1 -pix_fmt yuv444p -c:v libx264 odd.mp4");
    // Each size is that of the upright picture, so nothing is enlarged or reduced: a quarter turn
    // makes 48x64 of 64x48 and 45x61 of 61x45, while a half turn or a mirror keeps the sides as
    // they are.
    const struct {
        const char* clip;
        double turn;
        bool mirrored;
        const char* size;
    } cases[] = {{"in.mp4", -90, false, "48x64"}, {"in.mp4", 90, false, "48x64"}, {"in.mp4", 180, false, "64x48"},
                 {"in.mp4", 0, true, "64x48"},    {"odd.mp4", -90, true, "45x61"}, {"odd.mp4", 90, false, "45x61"}};
    for (const auto& c : cases) {
        // The failures below carry no case name of their own; this adds the clip, the angle and
        // the mirroring to each of them.
        SCOPED_TRACE(std::string(c.clip) + " " + std::to_string(c.turn) + (c.mirrored ? " mirrored" : ""));
        WithDisplayMatrix(Path(c.clip), Path("turned.mp4"), c.turn, c.mirrored);
        // The output name is the same in each round, hence -y. Deblurring is set to 0 so that the
        // comparison sees the turn rather than a sharpened picture.
        const RunResult run = Run({"turned.mp4", "-o", "out.y4m", "-y", "-s", c.size, "--deblur", "0", "-j", "2"});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        // ffmpeg applies the display matrix by default when it decodes, so this is the upright
        // reference. Raw gray has one byte per sample and no header: a 48x64 frame is 3072 bytes.
        Ffmpeg(dir_, "-i turned.mp4 -frames:v 1 -pix_fmt gray -f rawvideo ref.gray");
        Ffmpeg(dir_, "-i out.y4m -frames:v 1 -pix_fmt gray -f rawvideo out.gray");
        // Read from the clip without a matrix, so this picture is not turned. Scaling it to the
        // upright size gives it as many bytes as the reference, which the comparison needs.
        Ffmpeg(dir_, std::string("-i ") + c.clip + " -frames:v 1 -vf scale=" + c.size +
                         " -pix_fmt gray -f rawvideo coded.gray");
        const std::string ref = ReadFile(Path("ref.gray")), out = ReadFile(Path("out.gray"));
        const std::string coded = ReadFile(Path("coded.gray"));
        // Fatal, because the comparison below walks one picture and indexes the reference with the
        // same positions; a shorter reference would be read past its end.
        ASSERT_EQ(out.size(), ref.size());
        // Mean absolute difference from the reference, in gray levels from 0 to 255. The bytes
        // pass through unsigned char because plain char may be signed: 200 would be read as -56,
        // and its distance from 100 would come out as 156 instead of 100. An empty picture gives
        // 0/0, which is not a number and fails either check.
        auto meanDifference = [&](const std::string& a) {
            double sum = 0;
            for (std::size_t i = 0; i < a.size(); ++i)
                sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) -
                                static_cast<int>(static_cast<unsigned char>(ref[i])));
            return sum / static_cast<double>(a.size());
        };
        // An average, so the 3072 samples of a 48x64 frame may differ by less than 6144 in sum.
        // That leaves room for rounding in the filter but not for a picture turned the wrong way.
        EXPECT_LT(meanDifference(out), 2.0);
        // The picture as coded (squeezed to the same size) is far from it.
        EXPECT_GT(meanDifference(coded), 20.0);
    }
}

// -j bounds the processors of the whole run, the encoder's threads included:
// processor time over real time of a short x265 encode on two threads (with
// room for the reader, writer and conversions between them).
TEST_F(CliTest, ThreadsBoundTheWholeRun) {
    // Made before the first reading of the counters, so that ffmpeg's own processor time is not
    // charged to the tool.
    Ffmpeg(dir_, "-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -c:v ffv1 in.mkv");
    rusage before{}, after{};
    // This counter adds up all child processes that have ended and been waited for, earlier ones
    // included. Only the difference between two readings belongs to the run in between.
    getrusage(RUSAGE_CHILDREN, &before);
    // A steady clock does not jump when the system time is set, which could otherwise distort the
    // ratio.
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = Run({"in.mkv", "-o", "out.mkv", "--codec", "libx265", "-j", "2"});
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    // Fatal, since the processor time of a run that stopped early says nothing about its threads.
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");  // x265's banner and statistics are not shown
    // Whole seconds plus microseconds: 1 s and 500000 us give 1.5.
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    // User and system time together, over all threads of the child. Two threads busy for the whole
    // of 1.5 s give 3 s, a ratio of 2.
    const double processor = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                             seconds(before.ru_stime);
    EXPECT_LT(processor / real, 3.0) << processor << " s of processor time in " << real << " s";

    // The same seen as threads, which a loaded machine does not hide: x265's
    // pool and x264's threads sized to every core made 26 and 25 threads here
    // (15 cores). Two threads leave the reader, the writer, two conversions,
    // the filter and the encoder's few (8 and 6).
    for (const char* output : {"out.mkv --codec libx265", "out.mp4"}) {
        // Starts the tool in the background and reads its thread count from /proc about every 10
        // ms, keeping the highest. kill -0 sends no signal and only asks whether the process is
        // there. The count can come back empty if the process ends in between, so it is tested
        // before it is compared. wait passes on the tool's exit status, and the number is printed
        // only after a success. The binary's path is quoted in case it contains spaces.
        const ShellResult peak = RunShell(
            dir_, std::string("'") + AMPLEXA_BINARY + "' in.mkv -o " + output +
                      " -y -j 2 -q & pid=$!; most=0; while kill -0 $pid 2>/dev/null; do "
                      "n=$(awk '/^Threads/ {print $2}' /proc/$pid/status 2>/dev/null); "
                      "[ -n \"$n\" ] && [ \"$n\" -gt $most ] && most=$n; sleep 0.01; done; wait $pid && echo $most");
        // The status is that of the tool itself, through wait, so a failed encode stops the test
        // here instead of being judged by its thread count.
        ASSERT_EQ(peak.exitCode, 0) << peak.output;
        // The limit lies above the 8 and 6 threads expected and far below the 25 or so of a pool
        // sized to the machine. Sampling can miss a short peak, so the count is a lower bound of
        // the real one.
        EXPECT_LE(std::atoi(peak.output.c_str()), 12) << output;
    }
}

}  // namespace
}  // namespace cli_test
