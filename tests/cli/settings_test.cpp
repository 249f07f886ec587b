// Options reach the filter through the host's storage under the module's own
// keys: the module reads them at its init message (the output size and every
// stage change what comes out) and writes them back at its exit message, which
// --save-config then merges into an INI file; -c only reads one.
#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "cli_support.h"

namespace cli_test {
namespace {

std::map<std::string, std::string> ReadIni(const std::string& path, std::string* section) {
    std::map<std::string, std::string> values;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            *section = line;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// A picture with detail, edges, noise and stair-steps, so every stage has
// something to change.
void WriteDetailedPng(const std::string& path, int w, int h) {
    Image image = MakeImage(w, h, 3, 8);
    std::mt19937 random(17);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x + 2 * y < w;  // a slanted edge
            const int base = inside ? 200 : 40;
            const int stripe = (x / 3 + y / 5) % 2 ? 30 : 0;
            for (int c = 0; c < 3; ++c)
                image.at(x, y, c) = static_cast<std::uint16_t>(std::clamp(base + stripe + c * 10 + static_cast<int>(random() % 21) - 10, 0, 255));
        }
    WritePngFile(path, image);
}

TEST_F(CliTest, OptionsAreStoredUnderTheModulesKeysAndSavedBackByIt) {
    WriteDetailedPng(Path("in.png"), 48, 40);
    const RunResult run = Run({"in.png", "-o", "out.png", "--save-config", "settings.ini", "--size", "96X64", "--flat",
                               "bspline", "--edge", "5", "--noise", "7", "--sharpness", "30", "--deblur", "1",
                               "--jaggy", "--detail", "40"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::string section;
    const auto ini = ReadIni(Path("settings.ini"), &section);
    EXPECT_EQ(section, "[Amplexa]");
    EXPECT_EQ(ini.at("ScaleSel"), "96x64");
    EXPECT_EQ(ini.at("Flat"), "1");
    EXPECT_EQ(ini.at("Edge"), "5");
    EXPECT_EQ(ini.at("NoiseReduction"), "7");
    EXPECT_EQ(ini.at("Sharpness"), "30");
    EXPECT_EQ(ini.at("Deblurring"), "1");
    EXPECT_EQ(ini.at("Smoothing"), "1");
    EXPECT_EQ(ini.at("Detail"), "40");
    // The size list is never set by the tool: the module wrote its default list.
    EXPECT_EQ(ini.at("Scale"), "640x480,720x480,1280x720,1280x960,1440x1080,1920x1080");
    Image output;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &output));
    EXPECT_EQ(output.width, 96);
    EXPECT_EQ(output.height, 64);
}

TEST_F(CliTest, StoredValuesComeBackAsTheModuleKeepsThem) {
    WriteDetailedPng(Path("in.png"), 48, 40);
    WriteFile(Path("settings.ini"),
              "[Other]\nFlat=6\n[Amplexa]\nScale=1920x1080,640x480,640x480,,16x16\nNoiseReduction=55\nEdge=1\n"
              "ScaleSel=72/40\nDeblurring=0\n");
    const RunResult run = Run({"in.png", "-o", "out.png", "--config", "settings.ini", "--save-config", "settings.ini"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::string section;
    const auto ini = ReadIni(Path("settings.ini"), &section);
    // The module's list reader drops the duplicate, the empty piece and the
    // too-small size, and keeps the set's order.
    EXPECT_EQ(ini.at("Scale"), "640x480,1920x1080");
    EXPECT_EQ(ini.at("NoiseReduction"), "55");  // out of the slider's range, kept as loaded
    EXPECT_EQ(ini.at("Edge"), "1");             // not offered by the edge list, kept as loaded
    EXPECT_EQ(ini.at("Flat"), "0");             // the module's default: [Other] is not this filter's
    EXPECT_EQ(ini.at("Sharpness"), "0");
    EXPECT_EQ(ini.at("Smoothing"), "0");
    EXPECT_EQ(ini.at("Detail"), "0");  // a file from before the detail stage: the module's default, off
    Image output;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &output));
    EXPECT_EQ(output.width, 72);  // the stored size, read by the module
    EXPECT_EQ(output.height, 40);
}

TEST_F(CliTest, OptionsOverrideTheConfigFileForTheRunAndAnotherFileTakesThem) {
    WriteDetailedPng(Path("in.png"), 48, 40);
    const std::string stored = "[Amplexa]\nScaleSel=64x64\nFlat=2\nSharpness=50\n";
    WriteFile(Path("settings.ini"), stored);
    const RunResult run = Run({"in.png", "-o", "out.png", "-c", "settings.ini", "-s", "80,48", "--sharpness", "10",
                               "--save-config", "saved.ini"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(ReadFile(Path("settings.ini")), stored);
    std::string section;
    const auto ini = ReadIni(Path("saved.ini"), &section);
    EXPECT_EQ(ini.at("ScaleSel"), "80x48");
    EXPECT_EQ(ini.at("Flat"), "2");
    EXPECT_EQ(ini.at("Sharpness"), "10");
    Image output;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &output));
    EXPECT_EQ(output.width, 80);
    EXPECT_EQ(output.height, 48);
}

// Detail as the module keeps it: a stored value outside 0..100 (a file edited
// by hand) is used and written back as stored, as the filter window does;
// --detail overrides it for the run and for the file it saves into.
TEST_F(CliTest, DetailComesBackAsStoredAndTheOptionOverridesIt) {
    WriteDetailedPng(Path("in.png"), 48, 40);
    WriteFile(Path("settings.ini"), "[Amplexa]\nDetail=150\nDeblurring=3\n");
    ASSERT_EQ(Run({"in.png", "-o", "a.png", "-c", "settings.ini", "--save-config", "kept.ini"}).exitCode, 0);
    std::string section;
    auto ini = ReadIni(Path("kept.ini"), &section);
    EXPECT_EQ(ini.at("Detail"), "150");
    EXPECT_EQ(ini.at("Deblurring"), "3");  // kept while the detail stage takes its place
    ASSERT_EQ(Run({"in.png", "-o", "b.png", "-c", "settings.ini", "--detail", "0", "--save-config", "off.ini"}).exitCode,
              0);
    ini = ReadIni(Path("off.ini"), &section);
    EXPECT_EQ(ini.at("Detail"), "0");
    EXPECT_EQ(ini.at("Deblurring"), "3");
    // The file is read case-insensitively, as the editor reads aviutl.ini.
    WriteFile(Path("lower.ini"), "[Amplexa]\ndetail=25\n");
    ASSERT_EQ(Run({"in.png", "-o", "c.png", "-c", "lower.ini", "--save-config", "lower.ini"}).exitCode, 0);
    ini = ReadIni(Path("lower.ini"), &section);
    EXPECT_EQ(ini.count("detail"), 1u);
    EXPECT_EQ(ini.at("detail"), "25");
}

TEST_F(CliTest, ADefaultedSizeIsNotRemembered) {
    WriteDetailedPng(Path("in.png"), 48, 40);
    ASSERT_EQ(Run({"in.png", "-o", "out.png", "--save-config", "settings.ini", "--noise", "3"}).exitCode, 0);
    std::string section;
    const auto ini = ReadIni(Path("settings.ini"), &section);
    EXPECT_EQ(ini.count("ScaleSel"), 0u);
    EXPECT_EQ(ini.at("NoiseReduction"), "3");
}

TEST_F(CliTest, WithoutConfigNothingIsSavedAndTheSizeDefaultsToTwice) {
    WriteDetailedPng(Path("in.png"), 48, 40);
    const RunResult run = Run({"in.png", "-o", "out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(ListDirectory(dir_).size(), 2u);  // in.png and out.png
    Image output;
    ASSERT_TRUE(ReadPngFile(Path("out.png"), &output));
    EXPECT_EQ(output.width, 96);
    EXPECT_EQ(output.height, 80);
}

// Each option changes what the module makes of the same picture, so the module
// read the key it was stored under.
struct StageCase {
    const char* name;
    std::vector<std::string> args;
};

class StageOption : public CliTest, public ::testing::WithParamInterface<StageCase> {};

const std::vector<std::string> kPlain = {"in.png", "--size", "96x80", "--flat", "linear", "--edge", "lanczos3",
                                         "--noise", "0", "--sharpness", "0", "--deblur", "0", "--no-jaggy"};

TEST_P(StageOption, ChangesTheResult) {
    WriteDetailedPng(Path("in.png"), 48, 40);
    std::vector<std::string> plain = kPlain;
    plain.insert(plain.end(), {"-o", "plain.png"});
    ASSERT_EQ(Run(plain).exitCode, 0);
    std::vector<std::string> changed = kPlain;
    changed.insert(changed.end(), GetParam().args.begin(), GetParam().args.end());
    changed.insert(changed.end(), {"-o", "changed.png"});
    const RunResult run = Run(changed);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Image a, b;
    ASSERT_TRUE(ReadPngFile(Path("plain.png"), &a));
    ASSERT_TRUE(ReadPngFile(Path("changed.png"), &b));
    ASSERT_EQ(a.samples.size(), b.samples.size());
    EXPECT_NE(a.samples, b.samples);
}

INSTANTIATE_TEST_SUITE_P(Options, StageOption,
                         ::testing::Values(StageCase{"flat", {"--flat", "lanczos2"}},
                                           StageCase{"edge", {"--edge", "linear"}},
                                           StageCase{"noise", {"--noise", "30"}},
                                           StageCase{"sharpness", {"--sharpness", "80"}},
                                           StageCase{"deblur", {"--deblur", "3"}},
                                           StageCase{"jaggy", {"--jaggy"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, KernelNamesAndNumbersAreTheSame) {
    WriteDetailedPng(Path("in.png"), 48, 40);
    ASSERT_EQ(Run({"in.png", "-o", "by-name.png", "--flat", "BSpline", "--edge", "lanczos6", "--save-config", "a.ini"})
                  .exitCode,
              0);
    ASSERT_EQ(Run({"in.png", "-o", "by-number.png", "--flat", "1", "--edge", "6", "--save-config", "b.ini"}).exitCode,
              0);
    EXPECT_TRUE(ReadFile(Path("by-name.png")) == ReadFile(Path("by-number.png")));
    EXPECT_EQ(ReadFile(Path("a.ini")), ReadFile(Path("b.ini")));
}

}  // namespace
}  // namespace cli_test
