// The table of output kinds drives these: every format --help offers is
// written and read back (by amplexa itself, into a YUV4MPEG2 stream) with the
// size, the frame count and the pictures it was given, and so is every kind
// that a name chooses only for some inputs (.png of an animation, .webp of a
// video).
#include <cstdlib>
#include <regex>

#include "cli_support.h"
#include "media/output_kinds.h"

namespace cli_test {
namespace {

using amplexa_cli::ChosenFor;
using amplexa_cli::ExtensionForFormat;
using amplexa_cli::OutputKind;
using amplexa_cli::OutputKindNamed;
using amplexa_cli::OutputKinds;

// Same size, every enhancement stage off: the read-back gives what was written.
const std::vector<std::string> kIdentity = {"--deblur", "0", "--noise", "0", "--sharpness", "0", "--no-jaggy"};

const char kStill[] = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=32x24:r=1:d=1 -frames:v 1 still.png";
// Frames that all differ (testsrc2 alone repeats some at this size), so that
// no format may merge two of them.
const char kStream[] =
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=32x24:r=10:d=0.3 -vf hue=h=t*360 -pix_fmt yuv420p stream.y4m";
const char kAnimation[] =
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=32x24:r=10:d=0.3 -vf hue=h=t*360 animation.gif";
constexpr int kFrames = 3;

class OutputKindTable : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        for (const char* command : {kStill, kStream, kAnimation}) {
            const ShellResult made = RunShell(dir_, command);
            ASSERT_EQ(made.exitCode, 0) << command << "\n" << made.output;
        }
    }

    // Writes input into output (args added), reads it back and checks it
    // against the same input filtered straight into a stream.
    void WritesAndReadsBack(const std::string& input, const std::string& output, std::vector<std::string> args,
                            int frames) {
        SCOPED_TRACE(input + " -> " + output);
        std::vector<std::string> write = {input, "-o", output, "-s", "64x48", "-y"};
        write.insert(write.end(), args.begin(), args.end());
        const RunResult written = Run(write);
        ASSERT_EQ(written.exitCode, 0) << written.errors;
        const RunResult straight = Run({input, "-o", "straight.y4m", "-s", "64x48", "-y"});
        ASSERT_EQ(straight.exitCode, 0) << straight.errors;
        std::vector<std::string> read = {output, "-o", "back.y4m", "-s", "64x48", "-y"};
        read.insert(read.end(), kIdentity.begin(), kIdentity.end());
        const RunResult readBack = Run(read);
        ASSERT_EQ(readBack.exitCode, 0) << readBack.errors;

        Stream back, reference;
        std::string why;
        ASSERT_TRUE(ReadStreamFile(Path("back.y4m"), &back, &why)) << why;
        ASSERT_TRUE(ReadStreamFile(Path("straight.y4m"), &reference, &why)) << why;
        EXPECT_EQ(back.width, 64);
        EXPECT_EQ(back.height, 48);
        ASSERT_EQ(static_cast<int>(back.frames.size()), frames);
        ASSERT_EQ(reference.frames.size(), back.frames.size());
        ASSERT_EQ(back.depth, reference.depth);
        // Lossy and palette formats change the samples a little, not the picture.
        for (std::size_t f = 0; f < back.frames.size(); ++f) {
            double difference = 0;
            const std::size_t luma = back.lumaSamples();
            for (std::size_t i = 0; i < luma; ++i)
                difference += std::abs(static_cast<int>(back.frames[f][i]) - static_cast<int>(reference.frames[f][i]));
            EXPECT_LT(difference / luma, 8.0) << "frame " << f;
        }
    }
};

// The -f values --help lists.
std::vector<std::string> FormatsInHelp(const std::string& help) {
    std::smatch match;
    std::vector<std::string> names;
    if (!std::regex_search(help, match, std::regex("-f,--format TEXT:\\{([^}]*)\\}"))) return names;
    const std::string list = match[1];
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        names.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return names;
}

TEST_F(OutputKindTable, EveryFormatInHelpWritesAndReadsBack) {
    const ShellResult help = RunShell(dir_, std::string(AMPLEXA_BINARY) + " --help");
    ASSERT_EQ(help.exitCode, 0);
    const std::vector<std::string> formats = FormatsInHelp(help.output);
    ASSERT_GE(formats.size(), 12u) << help.output;
    for (const std::string& format : formats) {
        SCOPED_TRACE("-f " + format);
        const OutputKind* kind = OutputKindNamed(format);
        ASSERT_NE(kind, nullptr);
        const std::string extension = ExtensionForFormat(format);
        EXPECT_NE(help.output.find("." + extension), std::string::npos) << "--help names ." << extension;
        // Named by --format and by its name's suffix alike.
        if (kind->frames) {
            WritesAndReadsBack("stream.y4m", "out-f." + extension, {"-f", format}, kFrames);
            WritesAndReadsBack("stream.y4m", "out." + extension, {}, kFrames);
        } else {
            WritesAndReadsBack("still.png", "out-f." + extension, {"-f", format}, 1);
            WritesAndReadsBack("still.png", "out." + extension, {}, 1);
        }
    }
}

TEST_F(OutputKindTable, KindsChosenForSomeInputsWriteAndReadBack) {
    int rows = 0;
    for (const OutputKind& kind : OutputKinds()) {
        if (kind.chosenFor == ChosenFor::AnyInput) continue;
        ++rows;
        const std::string input = kind.chosenFor == ChosenFor::AnimatedInput ? "animation.gif" : "stream.y4m";
        WritesAndReadsBack(input, "moving." + kind.suffixes.front(), {}, kFrames);
        // A still of the same name stays a still.
        WritesAndReadsBack("still.png", "still-out." + kind.suffixes.front(), {}, 1);
    }
    EXPECT_EQ(rows, 2);
}

}  // namespace
}  // namespace cli_test
