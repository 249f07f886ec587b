// The exit statuses the help and the manual page promise: 0 done, 1 failure,
// 2 usage, 130 (128 + SIGINT, as the shell reports it) when interrupted.
#include <regex>

#include "cli_support.h"

namespace cli_test {
namespace {

struct StatusCase {
    // Ends up in the test's name, so it must be unique in the table and made of letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> args;
    int exitCode;
};

// CliTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ExitStatus : public CliTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, IsThePromisedOne) {
    const StatusCase& c = GetParam();
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
}

// No file is put in the fresh directory, so in.png in MissingValue does not exist: the expected 2
// means the bad command line counts before the absent input. MissingInput is well formed and ends
// in 1.
INSTANTIATE_TEST_SUITE_P(
    Cli, ExitStatus,
    ::testing::Values(StatusCase{"Help", {"--help"}, 0}, StatusCase{"Version", {"--version"}, 0},
                      StatusCase{"UnknownOption", {"--no-such-option"}, 2},
                      StatusCase{"ValueOutOfRange", {"--deblur", "9"}, 2},
                      StatusCase{"NotANumber", {"--noise", "much"}, 2},
                      StatusCase{"MissingValue", {"in.png", "--size"}, 2},
                      StatusCase{"UnknownFormat", {"--format", "bmp"}, 2},
                      StatusCase{"MissingInput", {"missing.png", "-o", "out.png"}, 1},
                      StatusCase{"ModuleThatIsNotOne", {"--module", "/dev/null", "-o", "card/"}, 1}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// A value an option does not take is a usage error like one out of its
// range: status 2, one line that says what the option takes, nothing written.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // The text without the "amplexa: error: " before it and the newline after it; the whole of
    // standard error is compared, so an extra line fails the case.
    std::string message;
};

class UsageErrors : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, ExitTwoListingWhatIsTaken) {
    const UsageCase& c = GetParam();
    WritePngFile(Path("in.png"), MakeImage(40, 40, 3, 8));
    std::vector<std::string> args{"in.png", "-o", "out.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Run(args);
    EXPECT_EQ(run.exitCode, 2) << run.errors;
    EXPECT_EQ(run.errors, "amplexa: error: " + c.message + "\n");
    EXPECT_FALSE(FileExists(Path("out.png")));
}

// Starts with a space because it follows the quoted value directly, as in "--size: 'big' is not an
// output size ...".
constexpr char kSizeForms[] =
    " is not an output size (WxH such as 1920x1080, a factor such as 2x, or one side such as 1920x or x1080)";
constexpr char kKernels[] = " (linear, bspline, lanczos2 .. lanczos6, or 0..6)";

// The first literal is wrapped in std::string because two character arrays cannot be joined with
// +. The quality rows use 0 and 101, the values just outside 1 to 100.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    ::testing::Values(
        UsageCase{"SizeThatIsAWord", {"-s", "big"}, std::string("--size: 'big'") + kSizeForms},
        UsageCase{"FactorThatIsNoNumber", {"-s", "1.5.1x"}, std::string("--size: '1.5.1x'") + kSizeForms},
        UsageCase{"ZeroFactor", {"-s", "0x"}, std::string("--size: '0x'") + kSizeForms},
        UsageCase{"UnknownEdgeKernel", {"--edge", "lanczos9"}, std::string("--edge: unknown kernel 'lanczos9'") + kKernels},
        UsageCase{"UnknownFlatKernel", {"--flat", "sinc"}, std::string("--flat: unknown kernel 'sinc'") + kKernels},
        UsageCase{"BackgroundThatIsNoColour", {"--background", "pink"},
                  "--background: 'pink' is not a colour (white, black, grey, gray, silver, red, lime, green, blue, "
                  "yellow, cyan, aqua, magenta, fuchsia, maroon, navy, olive, purple, teal, orange, or #RRGGBB)"},
        UsageCase{"QualityZero", {"-Q", "0"}, "--quality: Value 0 not in range 1 to 100 (see amplexa --help)"},
        UsageCase{"QualityAboveItsRange", {"-Q", "101"},
                  "--quality: Value 101 not in range 1 to 100 (see amplexa --help)"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(CliTest, VersionIsTheToolsNameAndVersion) {
    RunSetup setup;
    setup.stdoutPath = Path("version.txt");
    ASSERT_EQ(Run({"--version"}, setup).exitCode, 0);
    const std::string text = ReadFile(Path("version.txt"));
    // regex_match has to cover the whole text: "amplexa 1.2" and a newline pass, a version of just
    // "1" or a second line fails.
    EXPECT_TRUE(std::regex_match(text, std::regex("amplexa [0-9]+\\.[0-9]+(\\.[0-9]+)*\n"))) << text;
}

TEST_F(CliTest, HelpListsTheExitStatuses) {
    RunSetup setup;
    setup.stdoutPath = Path("help.txt");
    ASSERT_EQ(Run({"--help"}, setup).exitCode, 0);
    const std::string text = ReadFile(Path("help.txt"));
    // The leading newline and the space after the number tie each status to the start of a line,
    // so "130" cannot stand in for "1".
    for (const char* line : {"Exit status:", "\n  0 ", "\n  1 ", "\n  2 ", "\n  130 "})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

// A copy of the tool without its module names both places it looked in.
TEST_F(CliTest, ToolWithoutItsModuleSaysWhereItLooked) {
    WritePngFile(Path("in.png"), MakeImage(40, 40, 3, 8));
    // env -u drops AMPLEXA_MODULE for this run, so a value set in the tester's environment cannot
    // lead the copy to a module.
    const ShellResult run = RunShell(dir_, std::string("mkdir -p lone/bin && cp '") + AMPLEXA_BINARY +
                                               "' lone/bin/ && env -u AMPLEXA_MODULE lone/bin/amplexa in.png -o out.png");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex("\\(looked for /[^ ]*/lone/bin/grandel2\\.so and "
                                                         "/[^ ]*/lone/lib/amplexa/grandel2\\.so\\); reinstall")))
        << run.output;
}

// SIGINT while reading a stream that never ends: the process ends by the
// signal itself (the shell's 130), so a script running it stops too.
TEST_F(CliTest, InterruptedEndsBySigint) {
    WriteFile(Path("header.y4m"), "YUV4MPEG2 W64 H48 C420jpeg\n");
    // One 4:2:0 frame: 64 * 48 = 3072 luma bytes and 2 * 768 chroma bytes, 4608 in all.
    WriteFile(Path("frame.bin"), "FRAME\n" + std::string(64 * 48 * 3 / 2, 'x'));
    RunSetup setup;
    // The loop has no end of its own; it stops when the tool is gone and cat fails on the broken
    // pipe, whose message is discarded.
    setup.shellPrefix = "(cat header.y4m; while cat frame.bin; do :; done) 2>/dev/null |";
    // Sends SIGINT after one second. Without --preserve-status, timeout would report its own 124
    // rather than the status of the tool, here 128 + 2 = 130.
    setup.launcher = "timeout --preserve-status -s INT 1";
    const RunResult run = Run({"-", "-o", "out.y4m", "--size", "128x96"}, setup);
    EXPECT_EQ(run.exitCode, 130) << run.errors;
    EXPECT_FALSE(FileExists(Path("out.y4m")));
}

}  // namespace
}  // namespace cli_test
