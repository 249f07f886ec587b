// The settings file is the user's (often the editor's own aviutl.ini): -c only
// reads it, and --save-config changes the filter's keys in its [Amplexa]
// section and nothing else, byte for byte, or fails before anything is written.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <utility>

#include "cli_support.h"

namespace cli_test {
namespace {

// Code page 932 text, as the editor writes it. Several second bytes are ASCII:
// 0x5C ('\'), 0x5D (']') and letters.
const std::string kComment = "\x83\x52\x83\x81\x83\x93\x83\x67";          // a comment
const std::string kSectionName = "\x83\x5D\x8A\x67\x92\xA3";              // ends in a ']' byte pair
const std::string kValue = "\x93\xAE\x89\xE6\x83\x5C";                    // ends in a '\' byte
const std::string kUnknownValue = "\x95\x5C\x83\x41";                     // 'A' as a second byte

// The run every case makes: a 32x24 picture to 64x48 with two options set.
const std::vector<std::string> kRun = {"in.png", "-o", "out.png", "-y", "-s", "64x48", "--flat", "2", "--noise", "5"};

std::string Lines(const std::string& ending, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + ending;
    return text;
}

// The keys the run stores, in the order the module saves them, but for those given.
std::string StoredKeys(const std::string& ending, const std::vector<std::string>& except = {}) {
    const std::vector<std::string> all = {"Scale=640x480,720x480,1280x720,1280x960,1440x1080,1920x1080",
                                          "ScaleSel=64x48", "Flat=2", "Edge=3", "NoiseReduction=5", "Sharpness=0",
                                          "Deblurring=2", "Smoothing=0", "Detail=0"};
    std::vector<std::string> kept;
    for (const std::string& line : all) {
        const std::string key = line.substr(0, line.find('='));
        if (std::find(except.begin(), except.end(), key) == except.end()) kept.push_back(line);
    }
    return Lines(ending, kept);
}

struct FileState {
    bool exists = false;
    std::string bytes;
    struct timespec modified {};
};

FileState StateOf(const std::string& path) {
    FileState state;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return state;
    state.exists = true;
    state.modified = info.st_mtim;
    if (S_ISREG(info.st_mode)) state.bytes = ReadFile(path);
    return state;
}

void ExpectUntouched(const FileState& before, const FileState& after) {
    EXPECT_EQ(after.exists, before.exists);
    EXPECT_TRUE(after.bytes == before.bytes);
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

struct SettingsFileCase {
    const char* name;
    std::function<void(const std::string& directory)> prepare;  // lays out the file
    std::string path;      // the settings file, in the test's directory
    std::string saved;     // the whole file after -c PATH --save-config PATH
    std::string problem;   // or the error every run that names the file gives
};

void PrintTo(const SettingsFileCase& c, std::ostream* out) { *out << c.name; }

std::function<void(const std::string&)> FileHolding(const std::string& bytes) {
    return [bytes](const std::string& d) { WriteFile(d + "/settings.ini", bytes); };
}

const SettingsFileCase kCases[] = {
    {"OtherSectionsBeforeAndAfterOurs",
     FileHolding(Lines("\n", {"[System]", "width=1280", "", "[Amplexa]", "Flat=0", "Edge=3", "", "[Plugin]", "key=value"})),
     "settings.ini",
     Lines("\n", {"[System]", "width=1280", "", "[Amplexa]", "Flat=2", "Edge=3"}) +
         StoredKeys("\n", {"Flat", "Edge"}) + Lines("\n", {"", "[Plugin]", "key=value"}),
     ""},
    {"CrlfCommentsBlankLinesAndCodePage932",
     FileHolding(Lines("\r\n", {"[system]", "; " + kComment, "width=1280", "", "[" + kSectionName + "]",
                                "name=" + kValue, "", "[Amplexa]", "; " + kComment, "Sharpness=10",
                                "Future=" + kUnknownValue, "", "# next", "[Plugin]", "key=v"})),
     "settings.ini",
     Lines("\r\n", {"[system]", "; " + kComment, "width=1280", "", "[" + kSectionName + "]", "name=" + kValue, "",
                    "[Amplexa]", "; " + kComment, "Sharpness=10", "Future=" + kUnknownValue}) +
         // Sharpness was read and is written back as it was.
         StoredKeys("\r\n", {"Sharpness"}) + Lines("\r\n", {"", "# next", "[Plugin]", "key=v"}),
     ""},
    {"MixedLineEndsKeepTheirsAndNewLinesTakeTheCommonOne",
     FileHolding("[A]\r\nx=1\r\n[Amplexa]\nFlat=0\nEdge=3\r\n[B]\r\ny=2\r\n"), "settings.ini",
     "[A]\r\nx=1\r\n[Amplexa]\nFlat=2\nEdge=3\r\n" + StoredKeys("\r\n", {"Flat", "Edge"}) + "[B]\r\ny=2\r\n", ""},
    {"NoSectionYetAndNoLineEndAtTheEnd", FileHolding("[System]\r\nwidth=1280"), "settings.ini",
     "[System]\r\nwidth=1280\r\n\r\n[Amplexa]\r\n" + StoredKeys("\r\n"), ""},
    {"KeysInAnyCaseWithBlanksAndRepeated",
     FileHolding(Lines("\n", {"[ amplexa ]", "flat = 1", "EDGE=3", "Flat=6", "Smoothing="})), "settings.ini",
     // The first of a repeated key counts; an empty value is a value.
     Lines("\n", {"[ amplexa ]", "flat = 2", "EDGE=3", "Flat=6", "Smoothing=0"}) +
         StoredKeys("\n", {"Flat", "Edge", "Smoothing"}),
     ""},
    {"OnlyTheFirstOfTwoSectionsOfOurName",
     FileHolding(Lines("\n", {"[Amplexa]", "Flat=0", "[Other]", "[AMPLEXA]", "Flat=5"})), "settings.ini",
     Lines("\n", {"[Amplexa]", "Flat=2"}) + StoredKeys("\n", {"Flat"}) + Lines("\n", {"[Other]", "[AMPLEXA]", "Flat=5"}),
     ""},
    {"Utf8ByteOrderMark", FileHolding("\xEF\xBB\xBF[Amplexa]\nFlat=0\n"), "settings.ini",
     "\xEF\xBB\xBF[Amplexa]\nFlat=2\n" + StoredKeys("\n", {"Flat"}), ""},
    {"EmptyFile", FileHolding(""), "settings.ini", "[Amplexa]\n" + StoredKeys("\n"), ""},
    {"FileDoesNotExist", [](const std::string&) {}, "settings.ini", "[Amplexa]\n" + StoredKeys("\n"), ""},
    {"SectionHeaderWithoutItsBracket",
     FileHolding(Lines("\r\n", {"[System]", "width=1280", "[Amplexa", "Flat=0"})), "settings.ini", "",
     "settings.ini: line 3: a section header without its ']'"},
    {"LineThatIsNoKey", FileHolding(Lines("\n", {"[Amplexa]", "Flat=0", "; fine", "Flat 2"})), "settings.ini", "",
     "settings.ini: line 4: neither a key=value line"},
    {"TextAfterASectionHeader", FileHolding("[Amplexa] x\n"), "settings.ini", "",
     "settings.ini: line 1: text after the ']' of a section header"},
    {"ValueWithoutAKey", FileHolding("[Amplexa]\n=3\n"), "settings.ini", "", "settings.ini: line 2: a value without a key"},
    {"Utf16Text", FileHolding(std::string("\xFF\xFE[\0A\0]\0", 8)), "settings.ini", "", "settings.ini: is UTF-16 text"},
    {"Directory", [](const std::string& d) { ASSERT_EQ(mkdir((d + "/settings.ini").c_str(), 0755), 0); },
     "settings.ini", "", "settings.ini: is a directory"},
    {"FarTooLarge", [](const std::string& d) {
         WriteFile(d + "/settings.ini", "[Amplexa]\n");
         ASSERT_EQ(truncate((d + "/settings.ini").c_str(), 17 << 20), 0);
     },
     "settings.ini", "", "settings.ini: is too large for a settings file (more than 16 MiB)"},
    {"ParentIsAFile", [](const std::string& d) { WriteFile(d + "/plain", "not a directory\n"); }, "plain/settings.ini",
     "", "plain/settings.ini: cannot be read: Not a directory"},
};

class SettingsFile : public CliTest, public ::testing::WithParamInterface<SettingsFileCase> {
protected:
    RunResult RunWith(const std::vector<std::string>& extra) {
        std::vector<std::string> args = kRun;
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
};

TEST_P(SettingsFile, ReadAloneLeavesItAndSavingChangesOnlyTheFiltersKeys) {
    const SettingsFileCase& c = GetParam();
    Image picture = MakeImage(32, 24, 3, 8);
    for (std::size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = static_cast<std::uint16_t>(i * 7 % 251);
    WritePngFile(Path("in.png"), picture);
    c.prepare(dir_);
    const std::string path = Path(c.path);
    const FileState before = StateOf(path);

    if (!c.problem.empty()) {
        // Read, checked for saving, or both: the same one-line error, and nothing written.
        for (const std::vector<std::string>& extra :
             {std::vector<std::string>{"-c", c.path}, {"--save-config", c.path}, {"-c", c.path, "--save-config", c.path}}) {
            const RunResult run = RunWith(extra);
            EXPECT_EQ(run.exitCode, 1) << extra[0];
            EXPECT_NE(run.errors.find(c.problem), std::string::npos) << extra[0] << ": " << run.errors;
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
            ExpectUntouched(before, StateOf(path));
            EXPECT_FALSE(FileExists(Path("out.png"))) << extra[0];
        }
        return;
    }

    const std::vector<std::string> listed = ListDirectory(dir_);
    const RunResult read = RunWith({"-c", c.path});
    if (before.exists) {
        ASSERT_EQ(read.exitCode, 0) << read.errors;
        EXPECT_TRUE(FileExists(Path("out.png")));
    } else {
        // A file that is only read must be there.
        EXPECT_EQ(read.exitCode, 1);
        EXPECT_NE(read.errors.find(c.path + ": cannot be read: No such file or directory"), std::string::npos)
            << read.errors;
    }
    ExpectUntouched(before, StateOf(path));
    unlink(Path("out.png").c_str());
    EXPECT_EQ(ListDirectory(dir_).size(), listed.size());

    const RunResult saved = RunWith({"-c", c.path, "--save-config", c.path});
    ASSERT_EQ(saved.exitCode, 0) << saved.errors;
    const std::string bytes = ReadFile(path);
    EXPECT_TRUE(bytes == c.saved) << "saved:\n" << bytes << "\nexpected:\n" << c.saved;
    // No temporary file is left beside it: out.png is back, and the file if it is new.
    EXPECT_EQ(ListDirectory(dir_).size(), listed.size() + (before.exists ? 1 : 2));

    // Saved again with the same settings: the same bytes.
    ASSERT_EQ(RunWith({"-c", c.path, "--save-config", c.path}).exitCode, 0);
    EXPECT_TRUE(ReadFile(path) == c.saved);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, SavingKeepsTheFilesPermissionsAndOwnerAndReplacesTheFileALinkNames) {
    Image picture = MakeImage(32, 24, 3, 8);
    WritePngFile(Path("in.png"), picture);
    WriteFile(Path("real.ini"), "[Other]\nx=1\n");
    ASSERT_EQ(chmod(Path("real.ini").c_str(), 0640), 0);
    // Run as root, the tool gives the new file the old one's owner.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(Path("real.ini").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(symlink("real.ini", Path("link.ini").c_str()), 0);
    const RunResult run = Run({"in.png", "-o", "out.png", "-s", "64x48", "--flat", "2", "--noise", "5",
                               "--save-config", "link.ini"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    struct stat info;
    ASSERT_EQ(lstat(Path("link.ini").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(Path("real.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
    EXPECT_EQ(ReadFile(Path("real.ini")), "[Other]\nx=1\n\n[Amplexa]\n" + StoredKeys("\n"));
}

// --save-config alone stores this run's settings, not what the file held.
TEST_F(CliTest, SavingWithoutReadingStoresTheRunsSettings) {
    WritePngFile(Path("in.png"), MakeImage(32, 24, 3, 8));
    WriteFile(Path("settings.ini"), "[Amplexa]\nSharpness=40\nScaleSel=100x100\n");
    const RunResult run = Run({"in.png", "-o", "out.png", "--flat", "2", "--noise", "5", "--save-config",
                               "settings.ini"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // The size was the default (twice the input), which is not remembered.
    EXPECT_EQ(ReadFile(Path("settings.ini")), "[Amplexa]\nSharpness=0\nScaleSel=100x100\n" +
                                                  StoredKeys("\n", {"Sharpness", "ScaleSel"}));
    Image output;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &output));
    EXPECT_EQ(output.width, 64);
}

// A run that fails leaves the file to be saved as it was, and no temporary
// file: a picture that cannot be read, a stream that ends inside its first frame.
TEST_F(CliTest, AFailedRunSavesNothing) {
    for (const auto& [name, content] :
         {std::pair<std::string, std::string>{"in.png", "\x89PNG\r\n\x1a\n not really"},
          {"in.y4m", "YUV4MPEG2 W64 H48 F25:1\nFRAME\n" + std::string(100, '\x40')}}) {
        WriteFile(Path(name), content);
        WriteFile(Path("settings.ini"), "[Other]\r\nx=1\r\n");
        const FileState before = StateOf(Path("settings.ini"));
        const RunResult run = Run({name, "-o", "out.y4m", "-s", "128x96", "--save-config", "settings.ini"});
        EXPECT_EQ(run.exitCode, 1) << name;
        ExpectUntouched(before, StateOf(Path("settings.ini")));
        EXPECT_EQ(ListDirectory(dir_).size(), 2u) << name << " and settings.ini";
        unlink(Path(name).c_str());
    }
}

// A file the user may not read: as root every file can be read, so the tool
// then runs as nobody.
TEST_F(CliTest, AnUnreadableSettingsFileIsRefused) {
    WritePngFile(Path("in.png"), MakeImage(32, 24, 3, 8));
    WriteFile(Path("settings.ini"), "[Amplexa]\nFlat=1\n");
    ASSERT_EQ(chmod(Path("settings.ini").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(Path("in.png").c_str(), 0644), 0);
    RunSetup setup;
    if (geteuid() == 0) {
        if (RunShell(dir_, "setpriv --reuid=65534 --regid=65534 --clear-groups true").exitCode != 0)
            GTEST_SKIP() << "running as root, and cannot run as nobody";
        setup.launcher = "exec setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    const FileState before = StateOf(Path("settings.ini"));
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"-c", "settings.ini"},
                                                  {"--save-config", "settings.ini"}}) {
        std::vector<std::string> args = {"in.png", "-o", "out.png"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult run = Run(args, setup);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.errors.find("settings.ini: cannot be read: Permission denied"), std::string::npos) << run.errors;
        ExpectUntouched(before, StateOf(Path("settings.ini")));
        EXPECT_FALSE(FileExists(Path("out.png")));
    }
}

}  // namespace
}  // namespace cli_test
