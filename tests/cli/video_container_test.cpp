// Every video container amplexa writes, from every kind of source, as ffprobe
// reads the result: the frame rate, count and duration of the source, the
// codecs players take, audio converted where the container cannot hold the
// source's (said once), MP4 and MOV with their index first.
#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

#include "cli_support.h"

namespace cli_test {
namespace {

// A source: 0.4 s of 64x48 at 25 fps (ten frames), with or without audio.
struct Source {
    const char* name;
    const char* file;
    const char* make;   // the ffmpeg arguments that make it
    const char* audio;  // its audio codec; empty: none
    int frames;         // it holds
    bool variableRate;  // frames missing from the 25 fps grid
};

const Source kSources[] = {
    {"Mp4", "in.mp4", "-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -f lavfi -i sine=d=0.4 -c:v libx264 -c:a aac in.mp4",
     "aac", 10, false},
    {"Matroska", "in.mkv",
     "-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -f lavfi -i sine=d=0.4 -c:v libx264 -c:a libopus in.mkv", "opus", 10,
     false},
    {"Y4m", "in.y4m", "-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 in.y4m", "", 10, false},
    // Every fifth frame left out, the others at their times: 8 frames in 0.4 s.
    {"VariableRate", "in.mkv",
     "-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -vf \"select='not(eq(mod(n\\,5)\\,2))'\" -fps_mode passthrough "
     "-c:v libx264 in.mkv",
     "", 8, true},
};

struct Container {
    const char* extension;
    const char* muxer;        // as messages name it
    const char* video;        // the codec it gets
    const char* profile;      // ffprobe's name of the profile
    // The audio each source codec becomes (copied where the container holds it).
    const char* fromAac;
    const char* fromOpus;
    bool indexFirst;  // MP4 and MOV: moov before mdat
};

const Container kContainers[] = {
    {"mp4", "mp4", "h264", "High", "aac", "opus", true},
    {"mkv", "matroska", "h264", "High", "aac", "opus", false},
    {"mov", "mov", "h264", "High", "aac", "aac", true},
    {"avi", "avi", "h264", "High", "aac", "mp3", false},
    {"webm", "webm", "vp9", "Profile 0", "opus", "opus", false},
};

// ffprobe's fields for one stream ("v:0", "a:0") of a file, key=value.
std::map<std::string, std::string> StreamFields(const std::string& dir, const std::string& file,
                                                const std::string& stream) {
    const ShellResult probed =
        RunShell(dir, "ffprobe -v error -select_streams " + stream +
                          " -count_frames -show_entries stream=codec_name,profile,pix_fmt,r_frame_rate,"
                          "nb_read_frames,start_time,duration:stream_tags=DURATION -of default=nw=1 " + file);
    std::map<std::string, std::string> fields;
    std::istringstream lines(probed.output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

// The stream's length in seconds: its duration, or (Matroska) the end its
// DURATION tag gives less where it starts.
double Span(const std::map<std::string, std::string>& fields) {
    auto field = [&](const char* key) {
        const auto found = fields.find(key);
        return found == fields.end() ? std::string("N/A") : found->second;
    };
    if (field("duration") != "N/A") return std::atof(field("duration").c_str());
    const std::string end = field("TAG:DURATION");
    if (end == "N/A") return -1;
    const double seconds = std::atof(end.substr(0, 2).c_str()) * 3600 + std::atof(end.substr(3, 2).c_str()) * 60 +
                           std::atof(end.substr(6).c_str());
    return seconds - std::atof(field("start_time").c_str());
}

class VideoContainer : public CliTest, public ::testing::WithParamInterface<std::tuple<Source, Container>> {};

TEST_P(VideoContainer, KeepsTheSourcesTiming) {
    const auto& [source, container] = GetParam();
    const ShellResult made = RunShell(dir_, std::string("ffmpeg -nostdin -v error -y ") + source.make);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string output = std::string("out.") + container.extension;
    const RunResult run = Run({source.file, "-o", output, "-s", "1x", "-j", "2", "--deblur", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;

    const std::string audio = std::string(source.audio) == "aac"    ? container.fromAac
                              : std::string(source.audio) == "opus" ? container.fromOpus
                                                                    : "";
    const bool avi = std::string(container.extension) == "avi";
    // AVI counts frames: a variable rate becomes 25 fps, the gaps filled.
    const int frames = avi && source.variableRate ? 10 : source.frames;
    std::vector<std::string> warnings;
    if (audio != source.audio)
        warnings.push_back(output + ": stream 1 (audio " + source.audio + ") goes in as " + audio + " audio: the " + container.muxer +
                           " container cannot hold " + source.audio);
    if (avi && source.variableRate)
        warnings.push_back(output + ": the variable frame rate becomes a constant 25 fps, as avi holds no other: 2 "
                                    "frames repeated, 0 dropped");
    for (const std::string& warning : warnings) EXPECT_EQ(Count(run.errors, warning), 1u) << warning << "\n" << run.errors;
    EXPECT_EQ(Count(run.errors, "\n"), warnings.size()) << run.errors;

    const auto video = StreamFields(dir_, output, "v:0");
    EXPECT_EQ(video.at("codec_name"), container.video);
    EXPECT_EQ(video.at("profile"), container.profile);
    EXPECT_EQ(video.at("pix_fmt"), "yuv420p");
    EXPECT_EQ(video.at("r_frame_rate"), "25/1");
    EXPECT_EQ(video.at("nb_read_frames"), std::to_string(frames));
    EXPECT_NEAR(Span(video), 0.4, 0.0015);
    if (*source.audio) {
        auto sound = StreamFields(dir_, output, "a:0");
        EXPECT_EQ(sound["codec_name"], audio);
        // The audio keeps its length, to within the codecs' frames and
        // priming (which AVI, without an edit list, plays too).
        const ShellResult decoded =
            RunShell(dir_, "ffmpeg -v error -i " + output + " -map 0:a -ac 1 -ar 48000 -f s16le - | wc -c");
        EXPECT_NEAR(std::atof(decoded.output.c_str()) / 96000, 0.4, 0.05);
    }
    if (container.indexFirst) {
        const std::string bytes = ReadFile(Path(output));
        EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
    }
}

INSTANTIATE_TEST_SUITE_P(SourcesAndContainers, VideoContainer,
                         ::testing::Combine(::testing::ValuesIn(kSources), ::testing::ValuesIn(kContainers)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "Into" +
                                    std::get<1>(info.param).extension;
                         });

// A variable rate whose last frame lasts longest (an animated GIF's delays:
// 0.1 s six times, then 0.3, 0.2, 0.2 and 0.2): every container plays it for
// its 1.5 s, AVI in 15 ticks of 0.1 s.
TEST_F(CliTest, LastFrameKeepsItsDuration) {
    const ShellResult made = RunShell(
        dir_, "ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=64x48:r=10:d=1 -vf "
              "\"setpts='if(lt(N,5),N*0.1,0.5+(N-5)*0.2)/TB'\" -fps_mode vfr in.gif");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    for (const char* extension : {"mp4", "mkv", "mov", "avi", "webm"}) {
        SCOPED_TRACE(extension);
        const std::string output = std::string("out.") + extension;
        const RunResult run = Run({"in.gif", "-o", output, "-s", "1x", "--deblur", "0"});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        const ShellResult probed = RunShell(
            dir_, "ffprobe -v error -count_frames -show_entries format=duration:stream=nb_read_frames -of "
                  "default=nw=1 " + output);
        const bool avi = std::string(extension) == "avi";
        EXPECT_EQ(probed.output, std::string("nb_read_frames=") + (avi ? "15" : "10") + "\nduration=1.500000\n");
        EXPECT_EQ(Count(run.errors, "5 frames repeated, 0 dropped"), avi ? 1u : 0u) << run.errors;
    }
}

// 8 s of H.264 and AAC at 25 fps from an MP4 into AVI: 25 fps and 200 frames,
// not one frame per tick of the MP4's time base.
TEST_F(CliTest, AviCountsFramesAtTheSourcesRate) {
    const ShellResult made = RunShell(dir_, "ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=320x180:r=25 -f lavfi -i "
                                            "sine -t 8 -c:v libx264 -g 50 -c:a aac good8.mp4");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const RunResult run = Run({"good8.mp4", "-o", "good8.avi", "-s", "1x", "--deblur", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const ShellResult header = RunShell(
        dir_, "ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate,nb_frames,duration -of "
              "default=nw=1 good8.avi");
    EXPECT_EQ(header.output, "avg_frame_rate=25/1\nduration=8.000000\nnb_frames=200\n");
}

// MP4 with its index first reads from a pipe as a file does.
TEST_F(CliTest, Mp4OutputReadsBackThroughAPipe) {
    const ShellResult made =
        RunShell(dir_, "ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -c:v libx264 in.mp4");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_EQ(Run({"in.mp4", "-o", "out.mp4", "-s", "1x"}).exitCode, 0);
    RunSetup setup;
    setup.shellPrefix = "cat out.mp4 |";
    const RunResult back = Run({"-", "-o", "back.y4m", "-s", "1x"}, setup);
    ASSERT_EQ(back.exitCode, 0) << back.errors;
    Stream stream;
    std::string why;
    ASSERT_TRUE(ReadStreamFile(Path("back.y4m"), &stream, &why)) << why;
    EXPECT_EQ(stream.frames.size(), 10u);
}

}  // namespace
}  // namespace cli_test
