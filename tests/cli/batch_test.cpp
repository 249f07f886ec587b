// Many inputs in one run: which outputs each command line leaves, at which
// sizes, what it refuses to overwrite, its exit status and its summary; and
// the messages users meet, by their text.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "cli_support.h"

namespace cli_test {
namespace {

// Not a picture in any format, so a check for a size cannot pass by mistake on a file that was
// left alone.
constexpr char kEarlier[] = "earlier";

// The samples follow a fixed pattern that stays within 8 bits: sample 6 is 222, and sample 7 is
// 259 % 251 = 8.
void WritePicture(const std::string& path, int width, int height, int channels) {
    Image image = MakeImage(width, height, channels, 8);
    for (std::size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = static_cast<std::uint16_t>(i * 37 % 251);
    WritePngFile(path, image);
}

// -nostdin keeps ffmpeg from reading the terminal. The ASSERT leaves only this helper, so a caller
// carries on after a failure, which is still recorded.
void Ffmpeg(const std::string& dir, const std::string& args) {
    const ShellResult made = RunShell(dir, "ffmpeg -nostdin -v error -y " + args);
    ASSERT_EQ(made.exitCode, 0) << "ffmpeg " << args << "\n" << made.output;
}

// Every file under dir, by its path relative to dir (folders end in '/'),
// leaving out the runner's own hidden files.
void ListTree(const std::string& dir, const std::string& relative, std::set<std::string>* names) {
    for (const std::string& name : ListDirectory(relative.empty() ? dir : dir + "/" + relative)) {
        if (name == ".stderr") continue;
        const std::string inner = relative.empty() ? name : relative + "/" + name;
        struct stat info;
        // lstat looks at a link itself, so a link is listed as a name and never entered. That
        // matters for the case with a link to /, which would otherwise list the whole machine. A
        // name that is gone by now is passed over.
        if (lstat((dir + "/" + inner).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            names->insert(inner + "/");
            ListTree(dir, inner, names);
        } else {
            names->insert(inner);
        }
    }
}

// a.png 40x30, b.png 48x32 (grey), bad.png (no picture), pics/c.png 36x36,
// pics/sub/e.png 32x40, pics/notes.txt and a hidden picture, dup/a.png 34x34.
void MakeFixtures(const std::string& dir) {
    // All the pictures differ in size, so the size of an output tells which input it was made
    // from: doubled, a.png gives 80x60 while dup/a.png would give 68x68. Each doubled side is at
    // least the 32 that the filter requires.
    WritePicture(dir + "/a.png", 40, 30, 3);
    WritePicture(dir + "/b.png", 48, 32, 1);
    WriteFile(dir + "/bad.png", "this is no picture");
    ASSERT_EQ(mkdir((dir + "/pics").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/pics/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/dup").c_str(), 0755), 0);
    WritePicture(dir + "/pics/c.png", 36, 36, 3);
    WritePicture(dir + "/pics/sub/e.png", 32, 40, 3);
    WriteFile(dir + "/pics/notes.txt", "not an input");
    // A proper picture, so only its hidden name can keep it out of a folder scan. If it were read,
    // its output would be reported as an unexpected file.
    WritePicture(dir + "/pics/.hidden.png", 32, 32, 3);
    WritePicture(dir + "/dup/a.png", 34, 34, 3);
}

// One command line run over the files of MakeFixtures. prepare may be null; where it is set it
// runs after the fixtures exist, so it can add to them or link to them.
struct BatchCase {
    const char* name;
    std::function<void(const std::string& dir)> prepare;
    std::vector<std::string> args;
    int exitCode;
    // What each path holds afterwards: "WxH" a picture (PNG or YUV4MPEG2) of
    // that size, "=TEXT" exactly TEXT, "-" nothing. Any file not named here
    // is as it was before the run, and no other file appears.
    std::map<std::string, std::string> files;
    const char* summary;  // the summary's counts; null: no summary
    // The empty default is found in any text, so a case without a message passes that check.
    const char* message = "";  // a line of standard error holds this
};

class Batch : public CliTest, public ::testing::WithParamInterface<BatchCase> {};

// Tries the readers in turn, PNG, then stream, and falls back to walking the segments of a JPEG.
// It gives text in each case, so a wrong file shows up as a failed comparison.
std::string PictureSize(const std::string& path) {
    Image image;
    if (ReadPngFile(path, &image)) return std::to_string(image.width) + "x" + std::to_string(image.height);
    Stream stream;
    std::string why;
    if (ReadStreamFile(path, &stream, &why)) return std::to_string(stream.width) + "x" + std::to_string(stream.height);
    // A JPEG: the size in its frame header.
    const std::string jpeg = ReadFile(path);
    // Without the cast, bytes from 0x80 up could be negative where char is signed, and neither the
    // marker tests nor the shifts would work.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(jpeg[at]); };
    // Starts after the two bytes that open a JPEG. A segment's length counts its own two bytes but
    // not the two of the marker, so a first segment of length 16 at offset 2 leads to 2 + 2 + 16 =
    // 20. The bound at + 9 keeps the last byte read, at + 8, inside the file.
    for (std::size_t at = 2; jpeg.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xD8 && at + 9 <= jpeg.size();
         at += 2 + (byte(at + 2) << 8 | byte(at + 3))) {
        if (byte(at) != 0xFF) break;
        // These markers begin a baseline, extended or progressive frame. After the length and one
        // byte of precision come the height at + 5 and the width at + 7, which the text gives in
        // the opposite order.
        if (byte(at + 1) >= 0xC0 && byte(at + 1) <= 0xC2)
            return std::to_string(byte(at + 7) << 8 | byte(at + 8)) + "x" + std::to_string(byte(at + 5) << 8 | byte(at + 6));
    }
    return "not a picture";
}

TEST_P(Batch, LeavesTheOutputsItShould) {
    const BatchCase& c = GetParam();
    MakeFixtures(dir_);
    if (c.prepare) c.prepare(dir_);
    std::set<std::string> before;
    // Listed after prepare, so whatever a case sets up itself does not count as new.
    ListTree(dir_, "", &before);
    std::map<std::string, std::string> bytesBefore;
    for (const std::string& name : before) {
        struct stat info;
        // stat follows links, so the content behind a link is remembered under the link's name.
        // The test for a regular file leaves out folders and also FIFOs, where reading would wait
        // for a writer that never comes.
        if (stat(Path(name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) bytesBefore[name] = ReadFile(Path(name));
    }
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;

    for (const auto& [path, what] : c.files) {
        SCOPED_TRACE(path);
        // The first character decides, so a case must not give an empty text for a path.
        if (what == "-")
            EXPECT_FALSE(FileExists(Path(path)));
        else if (what[0] == '=')
            EXPECT_EQ(ReadFile(Path(path)), what.substr(1));
        else
            EXPECT_EQ(PictureSize(Path(path)), what);
    }
    // No file that the case does not name has changed, inputs above all.
    for (const auto& [name, bytes] : bytesBefore)
        if (!c.files.count(name) && FileExists(Path(name)))
            EXPECT_TRUE(ReadFile(Path(name)) == bytes) << "changed: " << name;
    std::set<std::string> after;
    ListTree(dir_, "", &after);
    for (const std::string& name : after) {
        if (before.count(name)) continue;
        // A new folder needs no entry of its own if a file expected to exist lies in it: "up/" is
        // covered by "up/a.png". Files marked "-" do not count, so a run that should write nothing
        // and still leaves its output folder behind is caught.
        const bool named = c.files.count(name) || (name.back() == '/' && std::any_of(c.files.begin(), c.files.end(),
                                                                                  [&](const auto& file) {
                                                                                      return file.first.rfind(name, 0) == 0 && file.second != "-";
                                                                                  }));
        EXPECT_TRUE(named) << "unexpected new file: " << name;
    }

    // Each summary contains this piece of text, so finding it nowhere shows that none was printed.
    const std::size_t summary = run.errors.find(" skipped, ");
    if (c.summary) {
        // The line break is part of what is searched for, so anything after the expected counts,
        // such as a list of failed inputs, fails the case.
        EXPECT_NE(run.errors.find(std::string("amplexa: ") + c.summary + "\n"), std::string::npos) << run.errors;
    } else {
        EXPECT_EQ(summary, std::string::npos) << run.errors;
    }
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
}

// Gives back a prepare function that puts the earlier text at the path. The pointer is captured
// and not the text, which suits the string literals used here.
auto EarlierAt = [](const char* path) {
    return [path](const std::string& dir) {
        const std::string full = dir + "/" + path;
        const std::size_t slash = full.rfind('/');
        // Makes only the last folder of the path; anything above it must exist, as pics does for
        // pics/up/x.png. The result is ignored because the folder is often there already, for
        // out.png the test's own folder.
        mkdir(full.substr(0, slash).c_str(), 0755);
        WriteFile(full, kEarlier);
    };
};

// Must stay above the table: objects in one file are initialised in the order they are defined,
// and the table copies this string.
const std::string kEarlierText = std::string("=") + kEarlier;

// Without -s a picture is doubled. With a folder as output it keeps its name, and beside its input
// it gets -amplexa added, so the input is not replaced. The exit status is 0 when inputs are
// skipped on request and 1 as soon as one fails, even if others were written.
const BatchCase kBatchCases[] = {
    {"SeveralPicturesIntoAFolder", nullptr, {"a.png", "b.png", "-o", "up"}, 0,
     {{"up/a.png", "80x60"}, {"up/b.png", "96x64"}}, "2 written, 0 skipped, 0 failed"},
    {"OneInputBesideItself", nullptr, {"a.png"}, 0, {{"a-amplexa.png", "80x60"}}, nullptr},
    {"OneInputIntoAFolderKeepsItsName", EarlierAt("up/other.png"), {"a.png", "-o", "up"}, 0,
     {{"up/a.png", "80x60"}}, nullptr},
    {"SeveralBesideTheirInputs", nullptr, {"a.png", "pics/c.png"}, 0,
     {{"a-amplexa.png", "80x60"}, {"pics/c-amplexa.png", "72x72"}}, "2 written, 0 skipped, 0 failed"},
    {"FolderWithoutItsSubfolders", nullptr, {"pics", "-o", "up"}, 0,
     {{"up/c.png", "72x72"}, {"up/sub/e.png", "-"}}, "1 written, 0 skipped, 0 failed"},
    {"FolderWithItsSubfoldersMirrored", nullptr, {"pics/", "-r", "-o", "up/"}, 0,
     {{"up/c.png", "72x72"}, {"up/sub/e.png", "64x80"}}, "2 written, 0 skipped, 0 failed"},
    {"FolderBesideItsFilesLeavesEarlierOutputsAlone",
     [](const std::string& dir) { WritePicture(dir + "/pics/old-amplexa.png", 32, 32, 3); }, {"pics", "-r"}, 0,
     {{"pics/c-amplexa.png", "72x72"}, {"pics/sub/e-amplexa.png", "64x80"}}, "2 written, 0 skipped, 0 failed"},
    {"OutputFolderInsideTheInputFolderIsNotRead", EarlierAt("pics/up/x.png"), {"pics", "-r", "-o", "pics/up"}, 0,
     {{"pics/up/c.png", "72x72"}, {"pics/up/sub/e.png", "64x80"}}, "2 written, 0 skipped, 0 failed"},
    // A folder or tree with nothing to read is a failure, not an empty success.
    {"EmptyFolder", [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0); },
     {"empty/", "-o", "up"}, 1, {{"up/", "-"}}, "0 written, 0 skipped, 1 failed: empty",
     "amplexa: error: no pictures or videos found in empty\n"},
    {"TreeWithNothingToRead",
     [](const std::string& dir) {
         ASSERT_EQ(mkdir((dir + "/tree").c_str(), 0755), 0);
         ASSERT_EQ(mkdir((dir + "/tree/deeper").c_str(), 0755), 0);
         // The only file lies two levels down and is no input, so the scan has to go through the
         // whole tree before it can call it empty. The good a.png given with it must still be
         // written.
         WriteFile(dir + "/tree/deeper/notes.txt", "not an input");
     },
     {"tree", "a.png", "-r", "-o", "up"}, 1, {{"up/a.png", "80x60"}}, "1 written, 0 skipped, 1 failed: tree",
     "amplexa: error: no pictures or videos found in tree\n"},
    // Every picture a reader takes: BMP by its name, or by its content under
    // a name that says nothing; subtitles, sound and text are left alone.
    {"BmpInAFolder",
     [](const std::string& dir) {
         Ffmpeg(dir, "-i pics/c.png pics/d.bmp");
         // Without an extension ffmpeg cannot tell the format from the name, so both the format
         // and the codec are spelled out.
         Ffmpeg(dir, "-i pics/sub/e.png -f image2 -c:v bmp pics/scan");
         // A real sound file, which an FFmpeg reader opens without trouble, so being able to open
         // a file is not enough to make it an input.
         Ffmpeg(dir, "-f lavfi -i sine=d=0.2 -c:a aac pics/song.m4a");
         WriteFile(dir + "/pics/c.srt", "1\n00:00:00,000 --> 00:00:01,000\nnot an input\n");
     },
     {"pics", "-o", "up"}, 0, {{"up/c.png", "72x72"}, {"up/d.png", "72x72"}, {"up/scan.png", "64x80"}},
     "3 written, 0 skipped, 0 failed"},
    // A video by its content, under a name without an extension.
    {"VideoWithoutAnExtensionInAFolder",
     [](const std::string& dir) {
         // Two frames, which a PNG could not hold; the case therefore asks for y4m, and c.png
         // becomes a stream as well.
         Ffmpeg(dir, "-f lavfi -i testsrc2=s=32x32:r=10:d=0.2 -c:v ffv1 -f matroska pics/clip");
     },
     {"pics", "-o", "up", "-f", "y4m"}, 0, {{"up/c.y4m", "72x72"}, {"up/clip.y4m", "64x64"}},
     "2 written, 0 skipped, 0 failed"},
    {"DanglingLinkInAFolder",
     [](const std::string& dir) { ASSERT_EQ(symlink("gone.png", (dir + "/pics/lost.png").c_str()), 0); },
     {"pics", "-o", "up"}, 1, {{"up/c.png", "72x72"}, {"up/lost.png", "-"}}, "1 written, 0 skipped, 1 failed: pics/lost.png",
     "amplexa: error: pics/lost.png: is a symbolic link to a file that does not exist\n"},
    {"FormatGivesTheExtension", nullptr, {"a.png", "b.png", "-f", "y4m", "-o", "up", "-s", "64x48"}, 0,
     {{"up/a.y4m", "64x48"}, {"up/b.y4m", "64x48"}, {"up/a.png", "-"}}, "2 written, 0 skipped, 0 failed"},
    {"JpgIsJpeg", nullptr, {"a.png", "b.png", "-f", "jpg", "-o", "up", "-s", "64x48"}, 0,
     {{"up/a.jpg", "64x48"}, {"up/b.jpg", "64x48"}}, "2 written, 0 skipped, 0 failed"},
    {"UnreadableAmongGood", nullptr, {"a.png", "bad.png", "b.png", "-o", "up"}, 1,
     {{"up/a.png", "80x60"}, {"up/b.png", "96x64"}, {"up/bad.png", "-"}}, "2 written, 0 skipped, 1 failed: bad.png",
     "amplexa: error: bad.png: is neither a picture nor a video file that can be read"},
    {"MissingAmongGood", nullptr, {"gone.png", "a.png", "-o", "up"}, 1, {{"up/a.png", "80x60"}},
     "1 written, 0 skipped, 1 failed: gone.png", "gone.png: cannot be opened: No such file"},
    {"ExistingOutputIsAnError", EarlierAt("up/a.png"), {"a.png", "b.png", "-o", "up"}, 1,
     {{"up/a.png", kEarlierText}, {"up/b.png", "96x64"}}, "1 written, 0 skipped, 1 failed: a.png",
     "amplexa: error: up/a.png: exists (-y replaces it, -n skips it)"},
    {"ExistingOutputSkipped", EarlierAt("up/a.png"), {"a.png", "b.png", "-o", "up", "-n"}, 0,
     {{"up/a.png", kEarlierText}, {"up/b.png", "96x64"}}, "1 written, 1 skipped, 0 failed"},
    // What is wrong with the input comes first: an existing output is no
    // reason to give when there is nothing to read.
    {"MissingInputBeforeExistingOutput", EarlierAt("out.png"), {"gone.png", "-o", "out.png"}, 1,
     {{"out.png", kEarlierText}}, nullptr, "amplexa: error: gone.png: cannot be opened: No such file or directory\n"},
    {"UnreadableInputBeforeExistingOutput", EarlierAt("up/x.png"), {"a.png/x.png", "b.png", "-o", "up"}, 1,
     {{"up/x.png", kEarlierText}, {"up/b.png", "96x64"}}, "1 written, 0 skipped, 1 failed: a.png/x.png",
     "amplexa: error: a.png/x.png: cannot be opened: Not a directory\n"},
    {"ExistingOutputReplaced", EarlierAt("up/a.png"), {"a.png", "b.png", "-o", "up", "-y"}, 0,
     {{"up/a.png", "80x60"}, {"up/b.png", "96x64"}}, "2 written, 0 skipped, 0 failed"},
    {"ExistingOutputBesideItsInput", EarlierAt("a-amplexa.png"), {"a.png"}, 1, {{"a-amplexa.png", kEarlierText}},
     nullptr, "amplexa: error: a-amplexa.png: exists (-y replaces it, -n skips it)"},
    {"ExistingOutputNamedByO", EarlierAt("out.png"), {"a.png", "-o", "out.png"}, 1, {{"out.png", kEarlierText}},
     nullptr, "amplexa: error: out.png: exists (-y replaces it, -n skips it)"},
    {"InputAsOutputEvenWithReplace", nullptr, {"a.png", "-o", "a.png", "-y"}, 1, {{"a.png", "40x30"}}, nullptr,
     "amplexa: error: a.png: is its own output; name another with -o"},
    {"InputAsOutputThroughAHardLink",
     [](const std::string& dir) { ASSERT_EQ(link((dir + "/a.png").c_str(), (dir + "/same.png").c_str()), 0); },
     {"a.png", "-o", "same.png", "-y"}, 1, {{"same.png", "40x30"}}, nullptr,
     "amplexa: error: a.png: is its own output (as same.png)"},
    {"InputAsOutputThroughASymbolicLink",
     [](const std::string& dir) { ASSERT_EQ(symlink("a.png", (dir + "/same.png").c_str()), 0); },
     {"a.png", "-o", "same.png", "-y"}, 1, {{"a.png", "40x30"}}, nullptr, "a.png: is its own output (as same.png)"},
    {"InputsAsTheirOwnOutputsInAFolder", nullptr, {"a.png", "b.png", "-o", ".", "-y"}, 1,
     {{"a.png", "40x30"}, {"b.png", "48x32"}}, "0 written, 0 skipped, 2 failed: a.png, b.png"},
    {"OutputThroughADanglingLink",
     [](const std::string& dir) { ASSERT_EQ(symlink("nowhere.png", (dir + "/out.png").c_str()), 0); },
     {"a.png", "-o", "out.png", "-y"}, 1, {{"nowhere.png", "-"}}, nullptr,
     "amplexa: error: out.png: is a symbolic link to a file that does not exist"},
    {"TwoInputsWithOneOutputName", nullptr, {"a.png", "dup/a.png", "-o", "up"}, 1, {{"up/a.png", "80x60"}},
     "1 written, 0 skipped, 1 failed: dup/a.png",
     "dup/a.png: its output up/a.png is also the output of a.png; run one of them on its own with another -o"},
    {"OneInputGivenTwiceIsDoneOnce", nullptr, {"a.png", "a.png", "-o", "up"}, 0, {{"up/a.png", "80x60"}},
     "1 written, 0 skipped, 0 failed", "amplexa: warning: a.png: given twice; done once"},
    {"OneInputSpelledTwoWaysIsDoneOnce", nullptr, {"a.png", "./a.png", "pics/../a.png", "-o", "up"}, 0,
     {{"up/a.png", "80x60"}}, "1 written, 0 skipped, 0 failed",
     "amplexa: warning: ./a.png: the same file as a.png; done once"},
    {"OneInputThroughALinkIsDoneOnce",
     [](const std::string& dir) { ASSERT_EQ(symlink("a.png", (dir + "/link.png").c_str()), 0); },
     {"a.png", "link.png", "-o", "up"}, 0, {{"up/a.png", "80x60"}, {"up/link.png", "-"}},
     "1 written, 0 skipped, 0 failed", "link.png: the same file as a.png; done once"},
    // a.png's output ./a.jpg would replace the input a.jpg: neither runs,
    // whichever comes first, side by side or not.
    {"AnOutputThatIsAnotherInputFirst", EarlierAt("a.jpg"), {"a.png", "a.jpg", "-f", "jpg", "-o", ".", "-y", "-j", "2"},
     1, {{"a.jpg", kEarlierText}}, "0 written, 0 skipped, 2 failed: a.png, a.jpg",
     "a.png: the output ./a.jpg of a.png is the input a.jpg; neither is written"},
    {"AnOutputThatIsAnotherInputLast", EarlierAt("a.jpg"), {"a.jpg", "a.png", "-f", "jpg", "-o", ".", "-y"}, 1,
     {{"a.jpg", kEarlierText}}, "0 written, 0 skipped, 2 failed: a.jpg, a.png", "is the input a.jpg"},
    {"AnOutputThatIsAnotherInputThroughALink",
     [](const std::string& dir) {
         ASSERT_EQ(mkdir((dir + "/up").c_str(), 0755), 0);
         // A link's target is taken from the folder the link lies in, so ../b.png is the input
         // b.png. Writing up/a.png through the link would replace that input, so the paths have to
         // be compared by the files they lead to and not by their text.
         ASSERT_EQ(symlink("../b.png", (dir + "/up/a.png").c_str()), 0);
     },
     {"a.png", "b.png", "-o", "up", "-y"}, 1, {{"b.png", "48x32"}, {"up/b.png", "-"}},
     "0 written, 0 skipped, 2 failed: a.png, b.png", "the output up/a.png of a.png is the input b.png"},
    // -r stays in the tree: a link to a folder outside it is named and not
    // followed (a link to / would walk the whole machine), one inside it is
    // walked; links to nothing and FIFOs are named as skipped.
    {"RecursiveScanDoesNotLeaveTheTree",
     [](const std::string& dir) {
         ASSERT_EQ(mkdir((dir + "/outside").c_str(), 0755), 0);
         WritePicture(dir + "/outside/far.png", 32, 32, 3);
         // Seen from pics/sub this leads to the folder outside, beside pics. If the scan followed
         // it, far.png would appear below up/sub/away.
         ASSERT_EQ(symlink("../../outside", (dir + "/pics/sub/away").c_str()), 0);
         ASSERT_EQ(symlink("/", (dir + "/pics/root").c_str()), 0);
     },
     {"pics", "-r", "-o", "up"}, 0, {{"up/c.png", "72x72"}, {"up/sub/e.png", "64x80"}, {"up/sub/away/", "-"}},
     "2 written, 0 skipped, 0 failed", "amplexa: warning: pics/sub/away: a link to a folder outside pics; not followed"},
    {"RecursiveScanFollowsLinksWithinTheTree",
     [](const std::string& dir) { ASSERT_EQ(symlink("sub", (dir + "/pics/inner").c_str()), 0); },
     {"pics", "-r", "-o", "up"}, 0, {{"up/c.png", "72x72"}, {"up/inner/e.png", "64x80"}, {"up/sub/e.png", "-"}},
     "2 written, 0 skipped, 0 failed", "pics/sub/e.png: the same file as pics/inner/e.png; done once"},
    {"FolderScanNamesWhatItSkips",
     [](const std::string& dir) {
         // This dangling name has no picture's extension, so it earns a warning and the run
         // succeeds; lost.png in DanglingLinkInAFolder looks like an input and counts as a
         // failure.
         ASSERT_EQ(symlink("gone.txt", (dir + "/pics/dangling.txt").c_str()), 0);
         // A FIFO named like a picture. Opening it to look at its content would block with no
         // writer at the other end, so its type has to be checked first.
         ASSERT_EQ(mkfifo((dir + "/pics/fifo.png").c_str(), 0644), 0);
     },
     {"pics", "-o", "up"}, 0, {{"up/c.png", "72x72"}}, "1 written, 0 skipped, 0 failed",
     "amplexa: warning: pics/dangling.txt: a link to nothing; skipped\namplexa: warning: pics/fifo.png: a FIFO, not a "
     "file; skipped"},
    {"EmptyName", nullptr, {"", "-o", "z.png"}, 2, {{"z.png", "-"}}, nullptr,
     "amplexa: error: the input's name is empty"},
    {"EmptyNameAmongOthers", nullptr, {"a.png", "", "-o", "up"}, 2, {{"up/", "-"}}, nullptr,
     "amplexa: error: input 2 of 2 is empty"},
    {"FileOutputWithoutAnInput", nullptr, {"-o", "x.png"}, 2, {{"x.png", "-"}}, nullptr,
     "amplexa: error: -o x.png: names a file; without an input only the test card is written"},
    {"FolderOutputThatIsAFile", nullptr, {"a.png", "b.png", "-o", "bad.png"}, 2, {{"bad.png", "=this is no picture"}},
     nullptr, "-o bad.png: is a file; with several inputs or a folder, -o names a folder"},
    {"FolderOutputNamedLikeAFile", nullptr, {"a.png", "b.png", "-o", "big.png"}, 2, {{"big.png", "-"}}, nullptr,
     "-o big.png: names a file; with several inputs or a folder, -o names a folder"},
    {"StandardInputIntoAFolder", nullptr, {"-", "-o", "pics"}, 2, {}, nullptr,
     "-o pics: is a folder, and standard input has no name to give its output there"},
    {"StandardInputAmongOthers", nullptr, {"a.png", "-", "-o", "up"}, 2, {{"up/", "-"}}, nullptr,
     "-: standard input can only be the one input"},
    {"QuietHidesTheSummaryNotTheErrors", nullptr, {"a.png", "bad.png", "-o", "up", "-q"}, 1, {{"up/a.png", "80x60"}},
     nullptr, "amplexa: error: bad.png: is neither"},
    {"TestCardReplacesItsOwnFiles", EarlierAt("card/testcard.png"), {"-o", "card", "-q"}, 0,
     {{"card/testcard-amplexa.png", "960x640"}, {"card/testcard.png", "480x320"}, {"card/comparison.png", "2912x1666"}},
     nullptr},
};

// The same function as for the other tables: each name ends up in a test name and must be unique
// within this suite.
INSTANTIATE_TEST_SUITE_P(Cases, Batch, ::testing::ValuesIn(kBatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures written side by side onto a disk that holds one result: the one
// that found the disk full is tried again once the other is done, so a
// result is always written, however the two writes fell together.
TEST_F(CliTest, ADiskThatHoldsOneResultGetsIt) {
    // The state runs on from the first picture into the second, so the two differ in content, yet
    // as noise of the same dimensions they give results of almost the same size.
    std::uint32_t state = 12345;
    for (const char* name : {"n1.png", "n2.png"}) {
        Image image = MakeImage(1200, 800, 3, 8);
        for (auto& sample : image.samples) {
            // Unsigned arithmetic wraps at 32 bits, which this generator relies on. The sample is
            // taken from the top 8 bits, since the low bits of such a generator repeat after a
            // short period.
            state = state * 1664525u + 1013904223u;
            sample = static_cast<std::uint16_t>(state >> 24);
        }
        WritePngFile(Path(name), image);
    }
    // A run on a disk with enough room, made to measure how large one result is.
    ASSERT_EQ(Run({"n1.png", "-o", "one.png", "-q"}).exitCode, 0);
    struct stat info;
    ASSERT_EQ(stat(Path("one.png").c_str(), &info), 0);
    // One and a half results: enough for either picture and too little for both, whichever is
    // written first.
    const long long room = static_cast<long long>(info.st_size) * 3 / 2;
    ASSERT_EQ(mkdir(Path("small").c_str(), 0755), 0);
    // How the two writes overlap differs from run to run, so the case is tried three times, each
    // on a fresh and empty disk.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ShellResult mounted =
            RunShell(dir_, "mount -t tmpfs -o size=" + std::to_string(room / 1024) + "k amplexa-test small 2>&1");
        // Mounting normally takes root's rights, so without them the test is skipped and not
        // failed.
        if (mounted.exitCode != 0) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted.output;
        const RunResult run = Run({"n1.png", "n2.png", "-o", "small/", "-j", "2"});
        // Unmounted before anything is checked; the next attempt mounts on the same folder, and
        // the test's folder could not be removed with a disk still in it.
        RunShell(dir_, "umount small");
        EXPECT_EQ(run.exitCode, 1) << run.errors;
        EXPECT_EQ(Count(run.errors, "amplexa: 1 written, 0 skipped, 1 failed: "), 1u) << run.errors;
        // The picture that found the disk full is tried twice but may be reported only once.
        EXPECT_EQ(Count(run.errors, "write failed: No space left on device"), 1u) << run.errors;
    }
}

// Killed outright while writing a stream, no handler runs: the output has no
// name until it is whole, so nothing is left, not even a temporary file.
TEST_F(CliTest, AKilledRunLeavesNothingBehind) {
    WriteFile(Path("header.y4m"), "YUV4MPEG2 W64 H48 C444\n");
    WriteFile(Path("frame.bin"), "FRAME\n" + std::string(64 * 48 * 3, 'x'));
    RunSetup setup;
    // After two frames the sleep holds the pipe open, so the program sees no end of input and is
    // still at work when it is killed at 0.5 seconds.
    setup.shellPrefix = "(cat header.y4m frame.bin frame.bin; sleep 1.5) |";
    setup.launcher = "timeout -s KILL 0.5";
    const RunResult run = Run({"-", "-o", "out.y4m", "--size", "128x96"}, setup);
    // 128 plus 9, the number of SIGKILL, which a program can neither catch nor delay.
    EXPECT_EQ(run.exitCode, 137) << run.errors;
    std::vector<std::string> names = ListDirectory(dir_);
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame.bin", "header.y4m"}));
}

// Messages for what users run into, whole: the file, the reason, the way out.
struct MessageCase {
    const char* name;
    std::function<void(const std::string& dir)> prepare;
    std::vector<std::string> args;
    const char* shellPrefix;
    int exitCode;
    const char* errors;  // all of standard error
};

class Message : public CliTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(Message, SaysWhatIsWrongAndTheWayOut) {
    const MessageCase& c = GetParam();
    // Called without a test for null, unlike in Batch, so each case here must give a function; an
    // empty one would throw.
    c.prepare(dir_);
    RunSetup setup;
    setup.shellPrefix = c.shellPrefix;
    const RunResult run = Run(c.args, setup);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.errors, c.errors);
}

// Doubling 1x1 gives 2x2, far below the smallest output of 32x32.
auto Tiny = [](const std::string& dir) { WritePicture(dir + "/tiny.png", 1, 1, 3); };
auto Colour = [](const std::string& dir) { WritePicture(dir + "/a.png", 40, 30, 3); };

// The advice in these messages is worked out from the input. For x20000 the width is 20000 * 40 /
// 30 = 26667, too wide, and the largest frame of the same shape is 16384 by 16384 * 30 / 40 =
// 12288. In the name with bad UTF-8, \xc2\x85 is valid but stands for a control character and is
// escaped, while the printable \xe6\x97\xa5 stays as it is.
const MessageCase kMessageCases[] = {
    {"TinyPictureByDefault", Tiny, {"tiny.png"}, "", 1,
     "amplexa: error: tiny.png: twice its size (the default without -s) makes 2x2 of its 1x1, below the smallest "
     "output the filter takes (32x32); give a larger size, such as -s 32x32\n"},
    {"TinyPictureByAFactor", Tiny, {"tiny.png", "-s", "2x"}, "", 1,
     "amplexa: error: tiny.png: --size 2x makes 2x2 of its 1x1, below the smallest output the filter takes "
     "(32x32); give a larger size, such as -s 32x32\n"},
    {"WiderThanTheLargestFrame", Colour, {"a.png", "-s", "x20000"}, "", 1,
     "amplexa: error: a.png: --size x20000 makes 26667x20000 of its 40x30, beyond the largest frame (16384 on each "
     "side); give a smaller size, such as -s 16384x12288\n"},
    {"PipedMp4WithItsIndexAtTheEnd",
     [](const std::string& dir) { Ffmpeg(dir, "-f lavfi -i testsrc2=s=160x120:d=3 -c:v libx264 -qp 0 end.mp4"); },
     {"-", "-o", "out.mkv"}, "cat end.mp4 |", 1,
     "amplexa: error: standard input: an MP4 or MOV file whose index (moov) is at its end cannot be read from a "
     "pipe; give it as a file, or remux it first with ffmpeg -i IN -c copy -movflags +faststart OUT.mp4\n"},
    {"QuietKeepsWhatWasLost",
     [](const std::string& dir) { WritePicture(dir + "/alpha.png", 40, 30, 4); }, {"alpha.png", "-o", "out.jpg", "-q"},
     "", 0,
     "amplexa: warning: alpha.png: a JPEG keeps no alpha; transparent areas become white (--background sets "
     "another colour)\n"},
    // A name can neither forge a line of its own nor reach the terminal as
    // codes: control characters and bytes that are not UTF-8 come out escaped.
    {"NameThatForgesASummary",
     [](const std::string& dir) {
         // The line break in the name would start a line that reads like a summary of success. The
         // run uses -q, so a line of that kind on standard error could come only from the name.
         WriteFile(dir + "/evil\namplexa: 9 written, 0 skipped, 0 failed.png", "no picture");
         WritePicture(dir + "/a.png", 40, 30, 3);
     },
     {"a.png", "evil\namplexa: 9 written, 0 skipped, 0 failed.png", "-o", "up", "-q"}, "", 1,
     "amplexa: error: evil\\namplexa: 9 written, 0 skipped, 0 failed.png: is neither a picture nor a video file "
     "that can be read (Invalid data found when processing input)\n"},
    {"NameWithTerminalCodesAndBadUtf8",
     [](const std::string& dir) { WriteFile(dir + "/\x1b[31mred\x9b\xff\xc2\x85\xe6\x97\xa5.png", "x"); },
     {"\x1b[31mred\x9b\xff\xc2\x85\xe6\x97\xa5.png", "-o", "out.png"}, "", 1,
     "amplexa: error: \\x1b[31mred\\x9b\\xff\\xc2\\x85\xe6\x97\xa5.png: is neither a picture nor a video file that "
     "can be read (Invalid data found when processing input)\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Message, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli_test
