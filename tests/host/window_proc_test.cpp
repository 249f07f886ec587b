// The module's window procedure through the stand-in host: the panel's life
// between the init and exit messages, and the settings in the host's key store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline_reference.h"

namespace {

using pipeline_testing::ModuleHost;
using pipeline_testing::Settings;

constexpr UINT kCommand = 0x0111;  // WM_COMMAND

// Packs the words as WM_COMMAND carries them, the control id in the low 16 bits and the
// notification code in the high 16. Command(40005, 0x300) gives 0x03009C45. An id above 65535
// would spill into the code.
WPARAM Command(int id, int code) {
    return static_cast<WPARAM>((static_cast<unsigned>(code) << 16) | static_cast<unsigned>(id));
}

standin::HostOptions Options() {
    standin::HostOptions options;
    options.max_w = 2048;
    options.max_h = 2048;
    options.threads = 2;
    return options;
}

// The order matters, because the tests compare this list with the host's log of saves. The two
// size keys come first so that one test can skip them by starting at the third entry.
const std::vector<std::string> kEveryKey{"Scale",     "ScaleSel",   "Flat",      "Edge",  "NoiseReduction",
                                         "Sharpness", "Deblurring", "Smoothing", "Detail"};

TEST(WindowProcTest, InitAndExitAnswerZero) {
    ModuleHost module(Options(), {}, /*init=*/false);
    ASSERT_TRUE(module.ok()) << module.error();
    EXPECT_EQ(module.host().SendInit(), FALSE);
    EXPECT_EQ(module.host().SendExit(), FALSE);
}

TEST(WindowProcTest, ExitWithoutPanelWritesNothing) {
    ModuleHost module(Options(), {}, /*init=*/false);
    ASSERT_TRUE(module.ok()) << module.error();
    // No init message has been sent yet, so there is no panel whose settings could be saved.
    EXPECT_EQ(module.host().SendExit(), FALSE);
    EXPECT_EQ(module.host().log().iniSaves, 0);
    module.host().SendInit();
    module.host().SendExit();
    const int saves = module.host().log().iniSaves;
    // The first exit already closed the panel. A second one must leave the count where it was, or
    // settings would be written twice.
    module.host().SendExit();
    EXPECT_EQ(module.host().log().iniSaves, saves);
}

TEST(WindowProcTest, FirstUseStoresTheDefaultsAtExit) {
    ModuleHost module(Options(), {}, /*init=*/false);
    ASSERT_TRUE(module.ok()) << module.error();
    module.host().SendInit();
    EXPECT_TRUE(module.host().log().savedKeys.empty());  // nothing is written while the panel lives
    module.host().SendExit();
    EXPECT_EQ(module.host().log().savedKeys, kEveryKey);
    const standin::KeyStore& store = module.host().store();
    EXPECT_EQ(store.Get("Scale"), "640x480,720x480,1280x720,1280x960,1440x1080,1920x1080");
    // The selection is stored as the text of the size, not as its position in the list.
    EXPECT_EQ(store.Get("ScaleSel"), "640x480");
    EXPECT_EQ(store.Get("Flat"), "0");
    EXPECT_EQ(store.Get("Edge"), "3");
    EXPECT_EQ(store.Get("NoiseReduction"), "0");
    EXPECT_EQ(store.Get("Sharpness"), "0");
    EXPECT_EQ(store.Get("Deblurring"), "2");
    EXPECT_EQ(store.Get("Smoothing"), "0");
    EXPECT_EQ(store.Get("Detail"), "0");
}

TEST(WindowProcTest, StoredValuesComeBackUnchanged) {
    // The size list holds a duplicate, an empty entry and 16x16, and it is out of order.
    const Settings stored{{"Scale", "1920x1080,640x480,640x480,,16x16"},
                          {"ScaleSel", "12x"},
                          {"Flat", "9"},
                          {"Edge", "1"},
                          {"NoiseReduction", "55"},
                          {"Sharpness", "-5"},
                          {"Deblurring", "7"},
                          {"Smoothing", "5"},
                          {"Detail", "150"}};
    ModuleHost module(Options(), stored);
    ASSERT_TRUE(module.ok()) << module.error();
    module.Exit();
    const standin::KeyStore& store = module.host().store();
    // Of the list only the two usable sizes return, each once and the smaller first. The selection
    // below returns as it was typed, although "12x" has no height.
    EXPECT_EQ(store.Get("Scale"), "640x480,1920x1080");
    EXPECT_EQ(store.Get("ScaleSel"), "12x");
    for (const auto& key : {"Flat", "Edge", "NoiseReduction", "Sharpness", "Deblurring", "Smoothing", "Detail"}) {
        EXPECT_EQ(store.Get(key), stored.at(key)) << key;
    }
}

TEST(WindowProcTest, HugeStoredTextsAreHandledAsInvalid) {
    // Both texts are digits without any separator, so they hold no width and height to read.
    ModuleHost module(Options(), {{"Scale", std::string(70000, '5')}, {"ScaleSel", std::string(70000, '7')}});
    ASSERT_TRUE(module.ok()) << module.error();
    module.Exit();
    // No size could be read, so neither size key is written.
    const std::vector<std::string>& saved = module.host().log().savedKeys;
    EXPECT_EQ(saved, std::vector<std::string>(kEveryKey.begin() + 2, kEveryKey.end()));
}

TEST(WindowProcTest, SecondInitSavesAndRebuilds) {
    ModuleHost module(Options(), {{"NoiseReduction", "55"}});
    ASSERT_TRUE(module.ok()) << module.error();
    // The constructor has already sent the first init message, since init is not turned off here.
    // This second one must save the open panel's settings before it builds the new panel, or
    // changes made since the first would be lost.
    module.host().SendInit();
    EXPECT_EQ(module.host().log().savedKeys, kEveryKey);
    EXPECT_EQ(module.host().store().Get("NoiseReduction"), "55");
    // The rebuilt panel answers commands as the first did.
    EXPECT_EQ(module.host().SendWindowMessage(kCommand, Command(40005, 0x300), 0), TRUE);
    // The exit saves once more, so the store now holds the value the command set in the rebuilt
    // panel and not the 55 written before.
    module.Exit();
    EXPECT_EQ(module.host().store().Get("NoiseReduction"), "40");
}

TEST(WindowProcTest, HandledCommandAsksForARedrawOnlyWhileActive) {
    ModuleHost module(Options(), {{"NoiseReduction", "55"}});
    ASSERT_TRUE(module.ok()) << module.error();
    standin::Host& host = module.host();
    EXPECT_EQ(host.SendWindowMessage(kCommand, Command(40005, 0x300), 0), TRUE);
    host.SetFilterActive(false);
    // The same kind of command gets FALSE while the filter is switched off, so the host is not
    // asked to redraw.
    EXPECT_EQ(host.SendWindowMessage(kCommand, Command(40006, 0x300), 0), FALSE);
    host.SetFilterActive(true);
    // Unhandled codes, ids and messages.
    EXPECT_EQ(host.SendWindowMessage(kCommand, Command(40003, 1), 0), FALSE);
    EXPECT_EQ(host.SendWindowMessage(kCommand, Command(40008, 1), 0), FALSE);
    EXPECT_EQ(host.SendWindowMessage(kCommand, Command(40007, 0), 0), FALSE);
    EXPECT_EQ(host.SendWindowMessage(kCommand, Command(41000, 0), 0), FALSE);
    // The wParam is one that was answered with TRUE above, so the refusal here depends on the
    // message number alone.
    EXPECT_EQ(host.SendWindowMessage(kCommand + 1, Command(40005, 0x300), 0), FALSE);
    module.Exit();
    // The noise command took the slider's position, which shows the stored 55 as 40.
    EXPECT_EQ(host.store().Get("NoiseReduction"), "40");
    EXPECT_EQ(host.store().Get("Sharpness"), "0");
    EXPECT_EQ(host.SendWindowMessage(kCommand, Command(40005, 0x300), 0), FALSE);  // no panel
}

TEST(WindowProcTest, StoredSizeSteersTheFrames) {
    // The size is written with a slash, which must be accepted like an x. Deblurring is set
    // explicitly because its default is 2.
    ModuleHost module(Options(), {{"ScaleSel", "400/300"}, {"Deblurring", "0"}});
    ASSERT_TRUE(module.ok()) << module.error();
    auto frame = module.host().NewFrame(200, 150);
    ASSERT_TRUE(frame);
    // The pitch of 2048 pixels is the host's maximum width. Rows of the frame lie that far apart
    // although only 200 pixels of each are in use.
    pipeline_testing::FillFrame(frame->edit->pixels(), 2048, 200, 150, 3);
    EXPECT_TRUE(module.host().Process(*frame));
    // Processing writes the new size into the same frame info, so 200 by 150 has become the stored
    // 400 by 300.
    EXPECT_EQ(frame->info.w, 400);
    EXPECT_EQ(frame->info.h, 300);
}

}  // namespace
