// Every kind of warning the tool gives, the media code's and the command
// line's, under -q: -q hides the progress and the summary, never a warning,
// so the warnings of a quiet run are those of a run that reports.
#include <sstream>

#include "cli_support.h"

using namespace cli_test;

namespace {

// The lines of text that start with "amplexa: warning: ", in order.
std::vector<std::string> WarningLines(const std::string& text, std::vector<std::string>* others) {
    // Sorts the lines by prefix: warnings are returned, and other lines go to others, or are
    // dropped when others is null. Empty lines land in neither.
    std::vector<std::string> warnings;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The progress line is redrawn in place; what follows its last \r counts.
        const std::size_t redrawn = line.rfind('\r');
        // Several redraws arrive as one line, since getline splits at \n alone:
        // "10%\r20%\ramplexa: warning: x" is cut to "amplexa: warning: x". Without the cut, a
        // warning printed after progress would miss the prefix test below.
        if (redrawn != std::string::npos) line = line.substr(redrawn + 1);
        // Also drops a line that ended in \r, of which the cut leaves nothing.
        if (line.empty()) continue;
        // Searching backwards from position 0 can match only at the start, so a line that merely
        // quotes the prefix further on is no warning.
        if (line.rfind("amplexa: warning: ", 0) == 0)
            warnings.push_back(line);
        else if (others)
            others->push_back(line);
    }
    return warnings;
}

// One command line and what it must warn of. The args leave out -y, --progress and -q, which the
// test adds itself.
struct QuietCase {
    const char* name;
    std::vector<std::string> make;  // shell commands that make the inputs, in order
    std::vector<std::string> args;
    int exitCode;
    // Matched as a part of a line, so the "amplexa: warning: " prefix is left out and a long
    // message may be given by its beginning.
    std::vector<std::string> warnings;  // each found in a line of its own
};

// Stream 0 is the video that is read, 1 the audio and 2 a second video. The order matters: a case
// below expects "stream 2 (video ffv1)" by number.
const char kThreeStreams[] =
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:d=0.3 -f lavfi -i sine=d=0.3 "
    "-f lavfi -i testsrc2=size=64x48:rate=10:d=0.3 -map 0 -map 1 -map 2 -c:v ffv1 -c:a flac three.mkv";
const char kHdrClip[] =
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -pix_fmt yuv420p10le -c:v libx265 "
    "-x265-params 'log-level=error:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
    "L(10000000,1):max-cll=1000,400' -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc hdr.mkv";
// The left 32 of 64 columns get alpha 0 and the rest 255, either side of the threshold of 128. The
// palette reserves an entry for transparency, without which the GIF could not hold it.
const char kTransparentGif[] =
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=10:d=0.3 -filter_complex \"format=rgba,"
    "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,32),0,255)',split[a][b];[a]palettegen=reserve_transparent=1[p];"
    "[b][p]paletteuse=alpha_threshold=128\" clear.gif";
const char kTransparentPng[] =
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=40x32:r=1:d=1 -vf \"format=rgba,geq=r='r(X,Y)':"
    "g='g(X,Y)':b='b(X,Y)':a='if(lt(X,20),0,255)'\" -frames:v 1 clear.png";
const char kDeepPng[] =
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=40x32:r=1:d=1 -pix_fmt rgb48be -frames:v 1 deep.png";
// exiftool would otherwise keep a backup copy beside the picture; the && makes a failure of either
// command fail the setup.
const char kCommentedPng[] =
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=40x32:r=1:d=1 -frames:v 1 noted.png && "
    "exiftool -q -overwrite_original -PNG:Comment=hello noted.png";
// 100 frames with a keyframe at least every 25, then 150 bytes changed from the middle on. b*7+13
// modulo 256 never gives b back (0 becomes 13, 255 becomes 6), so each of them really changes, and
// alike on every run. The expected count of lost frames belongs to exactly this clip and range.
// The script holds real newlines because Python takes no for loop after a semicolon.
const char kDamaged[] =
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=25:d=4 -c:v libx264 -g 25 whole.mkv && "
    "/usr/bin/python3 -c \"b=bytearray(open('whole.mkv','rb').read());n=len(b)\n"
    "for i in range(n//2,n//2+150): b[i]=(b[i]*7+13)&255\nopen('damaged.mkv','wb').write(b)\"";
const char kInterlaced[] =
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -c:v mpeg2video -flags +ildct+ilme "
    "-top 1 interlaced.mkv";
// setfield only marks the frames as top field first and leaves the pixels alone; the mark reaches
// the tool through the stream's header.
const char kInterlacedStream[] =
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -vf setfield=tff -f yuv4mpegpipe "
    "interlaced.y4m";
// The content need not be a font, but Matroska attachments need the mimetype, which is set here on
// the first attachment stream.
const char kAttachment[] =
    "printf 'not a font' > font.ttf && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=25:d=0.2 "
    "-c:v ffv1 -attach font.ttf -metadata:s:t:0 mimetype=application/x-truetype-font attached.mkv";

// The doubled backslashes reach printf as \n, which turns them into line ends. The text is
// printf's format, so a percent sign in it would have to be doubled. The -map order makes the
// subtitles stream 1, the number the warning gives.
const char kAssInMatroska[] =
    "printf '[Script Info]\\nScriptType: v4.00+\\n\\n[V4+ Styles]\\nFormat: Name, Fontname, Fontsize\\n"
    "Style: Default,Arial,20\\n\\n[Events]\\nFormat: Layer, Start, End, Style, Text\\n"
    "Dialogue: 0,0:00:00.00,0:00:00.20,Default,sign\\n' > subs.ass && ffmpeg -nostdin -v error -y -f lavfi "
    "-i testsrc2=s=64x48:r=25:d=0.2 -i subs.ass -map 0 -map 1 -c:v ffv1 -c:s ass styled.mkv";

class QuietWarnings : public CliTest, public ::testing::WithParamInterface<QuietCase> {};

// Runs the same command with and without -q and compares the two error outputs, so a warning that
// -q swallows shows up even if the case doesn't list it.
TEST_P(QuietWarnings, AreGivenUnderQuiet) {
    const QuietCase& c = GetParam();
    for (const std::string& command : c.make) {
        const ShellResult made = RunShell(dir_, command);
        ASSERT_EQ(made.exitCode, 0) << command << "\n" << made.output;
    }
    std::vector<std::string> reported = c.args;
    // -y lets the second run write over the output of the first. --progress stays in both lists,
    // so the runs differ in -q alone and -q has to win over it.
    reported.insert(reported.end(), {"-y", "--progress"});
    std::vector<std::string> quiet = reported;
    quiet.push_back("-q");

    const RunResult loud = Run(reported);
    const RunResult hushed = Run(quiet);
    EXPECT_EQ(loud.exitCode, c.exitCode) << loud.errors;
    EXPECT_EQ(hushed.exitCode, c.exitCode) << hushed.errors;
    std::vector<std::string> loudOthers, hushedOthers;
    const std::vector<std::string> loudWarnings = WarningLines(loud.errors, &loudOthers);
    const std::vector<std::string> hushedWarnings = WarningLines(hushed.errors, &hushedOthers);
    for (const std::string& warning : c.warnings) {
        std::size_t found = 0;
        // Adds one per matching line, however often the text occurs in it. The total must be
        // exactly 1: 0 means the warning was hidden, 2 that it was given twice.
        for (const std::string& line : hushedWarnings) found += line.find(warning) != std::string::npos;
        EXPECT_EQ(found, 1u) << "'" << warning << "' under -q in:\n" << hushed.errors;
    }
    // Compares text, number and order, including warnings the case doesn't name.
    EXPECT_EQ(hushedWarnings, loudWarnings) << "-q leaves every warning";
    // Shows that there was something for -q to hide; otherwise the loop below would pass on a run
    // that never reports.
    EXPECT_FALSE(loudOthers.empty()) << "--progress shows the summary:\n" << loud.errors;
    // Only errors are left besides the warnings: no progress, no summary.
    for (const std::string& line : hushedOthers) EXPECT_EQ(line.rfind("amplexa: error: ", 0), 0u) << line;
}

// The output's suffix often decides the warning: three.mkv serves three cases, as .y4m, .gif and
// .mkv. Some messages name the input and others the output, so renaming a file in args means
// changing its warning too.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuietWarnings,
    ::testing::Values(
        // The command line's warnings.
        QuietCase{"StillKeepsNoAlpha", {kTransparentPng}, {"clear.png", "-o", "out.jpg", "-s", "64x64"}, 0,
                  {"clear.png: a JPEG keeps no alpha; transparent areas become white"}},
        QuietCase{"Precision", {kDeepPng}, {"deep.png", "-o", "out.jpg", "-s", "64x64"}, 0,
                  {"deep.png: 16-bit samples are written at 8 bits, as the output holds no more"}},
        QuietCase{"MetadataLeftOut", {kCommentedPng}, {"noted.png", "-o", "out.jpg", "-s", "64x64"}, 0,
                  {"noted.png: a JPEG holds no text chunks; it is left out"}},
        QuietCase{"Interlaced", {kInterlaced}, {"interlaced.mkv", "-o", "out.mkv", "-s", "64x48"}, 0,
                  {"interlaced.mkv: the video is interlaced; its fields are filtered together as frames"}},
        QuietCase{"InterlacedStream", {kInterlacedStream}, {"interlaced.y4m", "-o", "out.y4m", "-s", "64x48"}, 0,
                  {"interlaced.y4m: the stream is interlaced; its fields are filtered together as frames, which "
                   "blurs and combs what moves (deinterlace it first, such as with ffmpeg -vf bwdif or yadif)"}},
        QuietCase{"StreamHoldsVideoOnly", {kThreeStreams}, {"three.mkv", "-o", "out.y4m", "-s", "64x48"}, 0,
                  {"three.mkv: a YUV4MPEG2 stream holds video only; the audio and subtitles are left out"}},
        QuietCase{"AnimationHoldsPicturesOnly", {kThreeStreams}, {"three.mkv", "-o", "out.gif", "-s", "64x48"}, 0,
                  {"three.mkv: an animation holds pictures only; the audio and subtitles are left out"}},
        QuietCase{"StreamHoldsNoHdr", {kHdrClip}, {"hdr.mkv", "-o", "out.y4m", "-s", "64x48"}, 0,
                  {"hdr.mkv: a YUV4MPEG2 stream holds no HDR metadata"}},
        QuietCase{"VideoKeepsNoAlpha", {kTransparentGif}, {"clear.gif", "-o", "out.mp4", "-s", "64x48"}, 0,
                  {"clear.gif: libx264 video keeps no alpha; transparent areas become white"}},
        // The media code's.
        QuietCase{"VideoStreamLeftOut", {kThreeStreams}, {"three.mkv", "-o", "out.mkv", "-s", "64x48"}, 0,
                  {"out.mkv: stream 2 (video ffv1) is left out"}},
        QuietCase{"AttachmentLeftOut", {kAttachment}, {"attached.mkv", "-o", "out.mp4", "-s", "64x48"}, 0,
                  {"attachments are carried into Matroska only"}},
        QuietCase{"SubtitlesConverted", {kAssInMatroska}, {"styled.mkv", "-o", "out.mp4", "-s", "64x48"}, 0,
                  {"out.mp4: stream 1 (subtitle ass) goes in as mov_text subtitles without their ASS styling"}},
        QuietCase{"Damage", {kDamaged}, {"damaged.mkv", "-o", "out.mkv", "-s", "64x48"}, 0,
                  {"damaged.mkv: 20 frames lost to damage"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
