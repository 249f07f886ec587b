/*
 * Drives a CConfigPanel through in-memory controls and a fake host. Build reads the stored texts
 * and fills the controls, commands move control values into the settings, and SaveAndDestroy
 * writes the settings back. Tests set host_.store and the host limits before Build, since that is
 * when they are read. Two things are kept apart throughout: the settings, which hold stored
 * numbers as they are, and the controls, which show them clamped or with no selection. Likewise
 * panel.sizes holds the known sizes, while a freshly built combo offers those within the limits.
 */
#include "aviutl/ui/config_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "aviutl/ui/memory_controls.h"

namespace {

constexpr UINT kCommand = 0x0111;  // WM_COMMAND

// Packs wParam the way WM_COMMAND does, code in the high word and id in the low one: id 40000
// (0x9C40) with code 5 gives 0x59C40.
WPARAM Command(int id, int code) {
    return static_cast<WPARAM>((static_cast<unsigned>(code) << 16) | static_cast<unsigned>(id));
}

std::vector<std::string> Items(const CComboControl& combo) {
    std::vector<std::string> items;
    for (int i = 0; i < combo.ItemCount(); ++i) items.push_back(combo.ItemText(i));
    return items;
}

std::string SelectedText(const CComboControl& combo) { return combo.ItemText(combo.Selection()); }

// Gives access to what the in-memory combo adds, such as validBackground. If the panel holds
// another kind of combo, the reference cast throws std::bad_cast and the test fails.
const CMemoryCombo& Memory(const std::unique_ptr<CComboControl>& combo) {
    return dynamic_cast<const CMemoryCombo&>(*combo);
}

bool Enabled(const std::unique_ptr<CSliderControl>& slider) {
    return dynamic_cast<const CMemorySlider&>(*slider).enabled();
}

// host_ outlives the panels, so a second Build after Destroy reads what the first panel wrote.
// Destroy is the step that saves; a test that looks at what was written must call it first.
class ConfigPanelTest : public ::testing::Test {
protected:
    // Builds a panel on the host as a filter window's init message would.
    CConfigPanel& Build() {
        panel_ = std::make_unique<CConfigPanel>();
        EXPECT_TRUE(panel_->Build(host_.editp(), nullptr, host_.filter()));
        return *panel_;
    }
    void Destroy() {
        panel_->SaveAndDestroy();
        panel_.reset();
    }
    // Sets the text, then sends the edit-change command, since the panel takes a typed size when
    // that command arrives.
    void Type(const std::string& text) {
        panel_->sizeList->SetText(text);
        panel_->OnCommand(kCommand, Command(panel_ids::kSizeList, panel_ids::kEditChange));
    }

    FakeHost host_;
    std::unique_ptr<CConfigPanel> panel_;
};

TEST_F(ConfigPanelTest, ConstructedPanelHoldsZeros) {
    // Constructed without Build, so no defaults have been loaded yet.
    CConfigPanel panel;
    const FilterSettings s = panel.Settings();
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 0);
    EXPECT_EQ(s.edgeKernel, 0);
    EXPECT_EQ(s.flatKernel, 0);
    EXPECT_EQ(s.noiseReduction, 0);
    EXPECT_EQ(s.sharpness, 0);
    EXPECT_EQ(s.deblurring, 0);
    EXPECT_EQ(s.smoothing, 0);
    EXPECT_EQ(s.detail, 0);
    EXPECT_TRUE(panel.sizes.empty());
}

TEST_F(ConfigPanelTest, FirstUseLoadsTheDefaults) {
    // The panel's limits come out 8 below the host's on each side, so these values let the largest
    // default size, 1920x1080, just fit.
    host_.max_w = 1928;
    host_.max_h = 1088;
    CConfigPanel& panel = Build();
    EXPECT_EQ(panel.maxWidth, 1920);
    EXPECT_EQ(panel.maxHeight, 1080);
    EXPECT_EQ(Items(*panel.sizeList),
              (std::vector<std::string>{"640x480", "720x480", "1280x720", "1280x960", "1440x1080", "1920x1080"}));
    EXPECT_EQ(SelectedText(*panel.sizeList), "640x480");
    EXPECT_EQ(panel.sizeList->Text(), "640x480");
    EXPECT_TRUE(panel.sizeTextValid());
    EXPECT_TRUE(Memory(panel.sizeList).validBackground());
    const FilterSettings s = panel.Settings();
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
    EXPECT_EQ(s.flatKernel, 0);
    EXPECT_EQ(SelectedText(*panel.flatList), "Linner");
    EXPECT_EQ(s.edgeKernel, 3);
    EXPECT_EQ(SelectedText(*panel.edgeList), "Lanczos3");
    EXPECT_EQ(s.noiseReduction, 0);
    EXPECT_EQ(s.sharpness, 0);
    EXPECT_EQ(s.deblurring, 2);
    EXPECT_EQ(panel.deblurSlider->Position(), 2);
    EXPECT_EQ(s.smoothing, 0);
    EXPECT_FALSE(panel.smoothingCheck->Checked());
    EXPECT_EQ(s.detail, 0);
    EXPECT_EQ(panel.detailSlider->Position(), 0);
    EXPECT_TRUE(Enabled(panel.deblurSlider));
}

TEST_F(ConfigPanelTest, KernelListsCarryTheirKernelNumbers) {
    CConfigPanel& panel = Build();
    EXPECT_EQ(Items(*panel.flatList), (std::vector<std::string>{"Linner", "B-Spline", "Lanczos2", "Lanczos3"}));
    EXPECT_EQ(Items(*panel.edgeList),
              (std::vector<std::string>{"Linner", "Lanczos2", "Lanczos3", "Lanczos4", "Lanczos5", "Lanczos6"}));
    // The edge list has no kernel 1, so from its second item on the number is one more than the
    // index. In the flat list the two agree.
    const std::vector<int> edgeNumbers{0, 2, 3, 4, 5, 6};
    for (int i = 0; i < panel.edgeList->ItemCount(); ++i) EXPECT_EQ(panel.edgeList->ItemData(i), edgeNumbers[i]);
    for (int i = 0; i < panel.flatList->ItemCount(); ++i) EXPECT_EQ(panel.flatList->ItemData(i), i);
}

TEST_F(ConfigPanelTest, ExitWritesEveryKeyInOrder) {
    Build();
    Destroy();
    EXPECT_EQ(host_.savedKeys, (std::vector<std::string>{"Scale", "ScaleSel", "Flat", "Edge", "NoiseReduction",
                                                         "Sharpness", "Deblurring", "Smoothing", "Detail"}));
    EXPECT_EQ(host_.store["Scale"], CConfigPanel::kDefaultSizeList);
    EXPECT_EQ(host_.store["ScaleSel"], "640x480");
    EXPECT_EQ(host_.store["Flat"], "0");
    EXPECT_EQ(host_.store["Edge"], "3");
    EXPECT_EQ(host_.store["NoiseReduction"], "0");
    EXPECT_EQ(host_.store["Sharpness"], "0");
    EXPECT_EQ(host_.store["Deblurring"], "2");
    EXPECT_EQ(host_.store["Smoothing"], "0");
    EXPECT_EQ(host_.store["Detail"], "0");
}

TEST_F(ConfigPanelTest, SizesBeyondTheMaximumAreHiddenButWrittenBack) {
    // With limits 8 lower, 1272x712, the default 1280x720 is just too large. It and the sizes
    // after it stay in panel.sizes, and that set is what gets written, not the combo's items.
    host_.max_w = 1280;
    host_.max_h = 720;
    CConfigPanel& panel = Build();
    EXPECT_EQ(Items(*panel.sizeList), (std::vector<std::string>{"640x480", "720x480"}));
    EXPECT_EQ(panel.sizes.size(), 6u);
    Destroy();
    EXPECT_EQ(host_.store["Scale"], CConfigPanel::kDefaultSizeList);
}

TEST_F(ConfigPanelTest, SelectionBeyondTheMaximumIsShownInvalid) {
    // The limit becomes 592, narrower than the narrowest default of 640, so the combo has no
    // items. The default selection stays as text but counts as invalid, and with no earlier valid
    // size the settings stay 0x0.
    host_.max_w = 600;
    CConfigPanel& panel = Build();
    EXPECT_EQ(panel.sizeList->ItemCount(), 0);
    EXPECT_EQ(panel.sizeList->Text(), "640x480");
    EXPECT_FALSE(panel.sizeTextValid());
    EXPECT_FALSE(Memory(panel.sizeList).validBackground());
    EXPECT_EQ(panel.Settings().width, 0);
    EXPECT_EQ(panel.Settings().height, 0);
}

TEST_F(ConfigPanelTest, StoredListIsReadOnceEachInOrder) {
    // The repeated size and the empty piece are dropped, and so is 16x16, whose sides are under
    // the minimum of 32. 1920x1080 is too wide to offer but is kept, and comes back sorted after
    // 640x480.
    host_.store["Scale"] = "1920x1080,640x480,640x480,,16x16";
    host_.max_w = 1280;
    CConfigPanel& panel = Build();
    EXPECT_EQ(Items(*panel.sizeList), (std::vector<std::string>{"640x480"}));
    Destroy();
    EXPECT_EQ(host_.store["Scale"], "640x480,1920x1080");
}

TEST_F(ConfigPanelTest, ListPieceWithASpaceIsDropped) {
    host_.store["Scale"] = "640x480, 720x480";
    CConfigPanel& panel = Build();
    EXPECT_EQ(Items(*panel.sizeList), (std::vector<std::string>{"640x480"}));
}

TEST_F(ConfigPanelTest, StoredSelectionPicksTheFirstItemItBegins) {
    // The match ignores case and goes by the beginning of the item, so 1280x720 is picked ahead of
    // 1280x960.
    host_.store["ScaleSel"] = "1280X";
    CConfigPanel& panel = Build();
    // The combo shows 1280x720, but the loaded text itself is no size.
    EXPECT_EQ(SelectedText(*panel.sizeList), "1280x720");
    EXPECT_FALSE(panel.sizeTextValid());
    EXPECT_EQ(panel.Settings().width, 0);
}

TEST_F(ConfigPanelTest, StoredSelectionNotInTheListIsPutInTheEditField) {
    // A slash separates the sides as well as an x does. The text is kept as typed, so it is saved
    // with its slash.
    host_.store["ScaleSel"] = "800/600";
    CConfigPanel& panel = Build();
    EXPECT_EQ(panel.sizeList->Selection(), -1);
    EXPECT_EQ(panel.sizeList->Text(), "800/600");
    EXPECT_TRUE(panel.sizeTextValid());
    EXPECT_EQ(panel.Settings().width, 800);
    EXPECT_EQ(panel.Settings().height, 600);
    Destroy();
    EXPECT_EQ(host_.store["ScaleSel"], "800/600");
}

TEST_F(ConfigPanelTest, InvalidTextIsWrittenAndComesBackInvalid) {
    Build();
    Type("12x");
    EXPECT_FALSE(panel_->sizeTextValid());
    EXPECT_EQ(panel_->Settings().width, 640);  // the last valid size stays in use
    Destroy();
    EXPECT_EQ(host_.store["ScaleSel"], "12x");
    // The first panel could fall back on the 640x480 it had loaded. The new one has loaded nothing
    // but 12x, so its size is 0x0.
    CConfigPanel& again = Build();
    EXPECT_EQ(again.Settings().width, 0);
    EXPECT_EQ(again.Settings().height, 0);
    EXPECT_FALSE(again.sizeTextValid());
}

TEST_F(ConfigPanelTest, StoredValuesAreKeptOutOfRange) {
    // Each number lies outside what its control offers. The settings keep it, a slider goes to its
    // nearest end (55 shows as 40, -5 as 0, 7 as 3) and a list shows no selection.
    host_.store["Flat"] = "9";
    host_.store["Edge"] = "1";
    host_.store["NoiseReduction"] = "55";
    host_.store["Sharpness"] = "-5";
    host_.store["Deblurring"] = "7";
    host_.store["Smoothing"] = "5";
    CConfigPanel& panel = Build();
    const FilterSettings s = panel.Settings();
    EXPECT_EQ(s.flatKernel, 9);
    EXPECT_EQ(panel.flatList->Selection(), -1);
    EXPECT_EQ(s.edgeKernel, 1);  // B-Spline: the edge list offers none
    EXPECT_EQ(panel.edgeList->Selection(), -1);
    EXPECT_EQ(s.noiseReduction, 55);
    EXPECT_EQ(panel.noiseSlider->Position(), 40);
    EXPECT_EQ(s.sharpness, -5);
    EXPECT_EQ(panel.sharpnessSlider->Position(), 0);
    EXPECT_EQ(s.deblurring, 7);
    EXPECT_EQ(panel.deblurSlider->Position(), 3);
    EXPECT_EQ(s.smoothing, 5);
    EXPECT_TRUE(panel.smoothingCheck->Checked());
    Destroy();
    // Saving takes the settings rather than the controls, so opening and closing the panel leaves
    // these stored values unchanged.
    EXPECT_EQ(host_.store["Flat"], "9");
    EXPECT_EQ(host_.store["Edge"], "1");
    EXPECT_EQ(host_.store["NoiseReduction"], "55");
    EXPECT_EQ(host_.store["Sharpness"], "-5");
    EXPECT_EQ(host_.store["Deblurring"], "7");
    EXPECT_EQ(host_.store["Smoothing"], "5");
}

TEST_F(ConfigPanelTest, EmptySizeSetWritesNeitherSizeKey) {
    host_.store["Scale"] = "640x480,720x480";
    host_.store["ScaleSel"] = "720x480";
    CConfigPanel& panel = Build();
    // Each pass removes one item, so the loop ends when the combo is empty. No size is hidden
    // here, so the set is then empty as well.
    while (panel.sizeList->ItemCount() > 0) {
        panel.sizeList->Select(0);
        panel.OnCommand(kCommand, Command(panel_ids::kDelButton, panel_ids::kButtonClicked));
    }
    EXPECT_TRUE(panel.sizes.empty());
    Destroy();
    EXPECT_EQ(host_.store["Scale"], "640x480,720x480");
    EXPECT_EQ(host_.store["ScaleSel"], "720x480");
    // With no sizes left both size keys are skipped, so Flat is the first one written and the old
    // texts survive.
    EXPECT_EQ(host_.savedKeys.front(), "Flat");
}

TEST_F(ConfigPanelTest, DeletingTheLastOfferedSizeKeepsHiddenOnes) {
    // 1920x1080 is over the limit, so the combo is empty after one deletion while the set still
    // holds a size. The set decides whether the size keys are written, so ScaleSel still follows
    // Scale.
    host_.max_w = 1280;
    host_.store["Scale"] = "640x480,1920x1080";
    CConfigPanel& panel = Build();
    ASSERT_EQ(panel.sizeList->ItemCount(), 1);
    panel.OnDel();
    Destroy();
    EXPECT_EQ(host_.store["Scale"], "1920x1080");
    EXPECT_EQ(host_.savedKeys[1], "ScaleSel");
}

// Stored text of any length or content: no overrun, and it is not a size.
struct StoredTextCase {
    const char* name;
    std::string text;
};

class StoredSelectionTextTest : public ConfigPanelTest, public ::testing::WithParamInterface<StoredTextCase> {};

TEST_P(StoredSelectionTextTest, IsInvalidInput) {
    host_.store["ScaleSel"] = GetParam().text;
    CConfigPanel& panel = Build();
    EXPECT_EQ(panel.Settings().width, 0);
    EXPECT_EQ(panel.Settings().height, 0);
    EXPECT_FALSE(panel.sizeTextValid());
    Destroy();
    // Written back as the combo shows it: at most 254 characters.
    EXPECT_LE(host_.store["ScaleSel"].size(), 254u);
}

// 65535 characters fill the host's text limit exactly and 70000 go past it. LongSize puts a real
// size behind 70000 zeros, where it must not be found. Garbage uses bytes that are negative where
// char is signed.
INSTANTIATE_TEST_SUITE_P(Texts, StoredSelectionTextTest,
                         ::testing::Values(StoredTextCase{"Unterminated", std::string(65535, '7')},
                                           StoredTextCase{"Longer", std::string(70000, '7')},
                                           StoredTextCase{"LongSize", std::string(70000, '0') + "640x480"},
                                           StoredTextCase{"Garbage", std::string(300, '\xff') + "x480"},
                                           StoredTextCase{"Empty", ""}),
                         [](const ::testing::TestParamInfo<StoredTextCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ConfigPanelTest, UnterminatedListIsReadUpToTheBufferEnd) {
    // 8191 pieces of 8 bytes, then a piece that ends exactly at the host's
    // 65535-byte limit; whatever lies beyond must not be read.
    std::string list;
    // 8191 x 8 = 65528 bytes, and the 7 of 800x600 bring it to 65535. The repeats make a single
    // entry in the set.
    for (int i = 0; i < 8191; ++i) list += "640x480,";
    list += "800x600";
    ASSERT_EQ(list.size(), 65535u);
    // The text runs on with a 0, so reading one byte too many would turn 800x600 into 800x6000.
    // The 1920x1080 and 720x480 pieces would likewise show up in the joined list.
    list += "0,1920x1080,";
    while (list.size() < 70000) list += "720x480,";
    host_.store["Scale"] = list;
    CConfigPanel& panel = Build();
    EXPECT_EQ(JoinSizeList(panel.sizes), "640x480,800x600");
}

TEST_F(ConfigPanelTest, HostThatFillsEveryByteWithoutTerminator) {
    // The text service hands back 65535 bytes with no terminator among them, so the panel must
    // stop by length.
    host_.textServiceBytes = 65535;
    host_.store["Scale"] = std::string(65535, '9');
    host_.store["ScaleSel"] = std::string(65535, 'x');
    CConfigPanel& panel = Build();
    // A run of nines has no second side, so nothing enters the set and, as in the empty-set case,
    // saving leaves the size keys alone.
    EXPECT_TRUE(panel.sizes.empty());
    EXPECT_EQ(panel.Settings().width, 0);
    Destroy();
    // No size known: the stored texts stay.
    EXPECT_EQ(host_.store["Scale"].size(), 65535u);
}

TEST_F(ConfigPanelTest, PanelWithoutHostServicesUsesTheDefaults) {
    // With no service table and a null edit handle, loading falls back on the defaults. The six
    // sizes still enter the set, since being known does not depend on the limits.
    FILTER bare{};
    CConfigPanel panel;
    EXPECT_TRUE(panel.Build(nullptr, nullptr, &bare));
    // No maximum is known, so no size is valid.
    EXPECT_EQ(panel.Settings().width, 0);
    EXPECT_EQ(panel.Settings().deblurring, 2);
    EXPECT_EQ(panel.sizes.size(), 6u);
    panel.SaveAndDestroy();
}

// --- commands -------------------------------------------------------------------

struct CommandCase {
    const char* name;
    int id;
    int code;
    int result;
};

class CommandResultTest : public ConfigPanelTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandResultTest, HandledCodesOnly) {
    CConfigPanel& panel = Build();
    EXPECT_EQ(panel.OnCommand(kCommand, Command(GetParam().id, GetParam().code)), GetParam().result);
}

// Ids and codes are written as numbers, so a changed constant in panel_ids makes a row fail. The
// combos answer to 1 (selection), the size combo also to 5 and 6 (text), buttons and the check box
// to 0 and sliders to 0x300. Each control has a row it must answer and one it must ignore, such as
// code 5 on the flat list.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandResultTest,
    ::testing::Values(CommandCase{"SizeSelChange", 40000, 1, 1}, CommandCase{"SizeEditChange", 40000, 5, 1},
                      CommandCase{"SizeEditUpdate", 40000, 6, 1}, CommandCase{"SizeOther", 40000, 0, 0},
                      CommandCase{"FlatSelChange", 40001, 1, 1}, CommandCase{"FlatOther", 40001, 5, 0},
                      CommandCase{"EdgeSelChange", 40002, 1, 1}, CommandCase{"EdgeOther", 40002, 0, 0},
                      CommandCase{"AddClicked", 40003, 0, 1}, CommandCase{"AddOther", 40003, 1, 0},
                      CommandCase{"DelClicked", 40004, 0, 1}, CommandCase{"DelOther", 40004, 5, 0},
                      CommandCase{"NoiseChange", 40005, 0x300, 1}, CommandCase{"NoiseOther", 40005, 0, 0},
                      CommandCase{"SharpnessChange", 40006, 0x300, 1}, CommandCase{"SharpnessOther", 40006, 1, 0},
                      CommandCase{"DeblurChange", 40007, 0x300, 1}, CommandCase{"DeblurOther", 40007, 0x400, 0},
                      CommandCase{"CheckClicked", 40008, 0, 1}, CommandCase{"CheckOther", 40008, 1, 0},
                      CommandCase{"DetailChange", 40009, 0x300, 1}, CommandCase{"DetailOther", 40009, 0, 0},
                      CommandCase{"UnknownId", 40010, 0, 0}, CommandCase{"StaticLabel", 1, 0, 0}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigPanelTest, OtherMessagesAreNotCommands) {
    CConfigPanel& panel = Build();
    // The same wParam under WM_COMMAND would be a click on Add and return 1; the message number
    // alone makes the difference.
    EXPECT_EQ(panel.OnCommand(kCommand + 1, Command(panel_ids::kAddButton, 0)), 0);
    EXPECT_EQ(panel.sizes.size(), 6u);
}

TEST_F(ConfigPanelTest, SliderCommandTakesTheSliderPosition) {
    // 55 leaves the slider at its end, 40, while the setting stays 55. Moving the slider changes
    // the control alone; the command then copies the position.
    host_.store["NoiseReduction"] = "55";
    CConfigPanel& panel = Build();
    panel.noiseSlider->SetValue(12);
    EXPECT_EQ(panel.Settings().noiseReduction, 55);  // not before the slider reports
    panel.OnCommand(kCommand, Command(panel_ids::kNoiseSlider, panel_ids::kSliderChange));
    EXPECT_EQ(panel.Settings().noiseReduction, 12);
    panel.sharpnessSlider->SetValue(100);
    panel.OnCommand(kCommand, Command(panel_ids::kSharpnessSlider, panel_ids::kSliderChange));
    EXPECT_EQ(panel.Settings().sharpness, 100);
    panel.deblurSlider->SetValue(0);
    panel.OnCommand(kCommand, Command(panel_ids::kDeblurSlider, panel_ids::kSliderChange));
    EXPECT_EQ(panel.Settings().deblurring, 0);
}

TEST_F(ConfigPanelTest, DetailSliderGreysDeblurringWhileAboveZero) {
    CConfigPanel& panel = Build();
    panel.detailSlider->SetValue(30);
    EXPECT_EQ(panel.OnCommand(kCommand, Command(panel_ids::kDetailSlider, panel_ids::kSliderChange)), 1);
    EXPECT_EQ(panel.Settings().detail, 30);
    EXPECT_FALSE(Enabled(panel.deblurSlider));
    EXPECT_EQ(panel.Settings().deblurring, 2);  // kept, for when the detail stage goes off again
    // 1 is the smallest position above zero, so the switch to grey lies between 0 and 1.
    panel.detailSlider->SetValue(1);
    panel.OnCommand(kCommand, Command(panel_ids::kDetailSlider, panel_ids::kSliderChange));
    EXPECT_FALSE(Enabled(panel.deblurSlider));
    panel.detailSlider->SetValue(0);
    panel.OnCommand(kCommand, Command(panel_ids::kDetailSlider, panel_ids::kSliderChange));
    EXPECT_EQ(panel.Settings().detail, 0);
    EXPECT_TRUE(Enabled(panel.deblurSlider));
    Destroy();
    EXPECT_EQ(host_.store["Detail"], "0");
    EXPECT_EQ(host_.store["Deblurring"], "2");
}

// "Detail" as stored: a project saved before the slider existed has no key
// and renders as before; a value out of range is used as stored (the engine
// takes anything up to 0 as off) and shown clamped, as the other sliders do.
struct StoredDetailCase {
    const char* name;
    const char* stored;  // null: no key
    int detail;
    int shown;
    bool deblurEnabled;
    const char* written;
};

class StoredDetailTest : public ConfigPanelTest, public ::testing::WithParamInterface<StoredDetailCase> {};

TEST_P(StoredDetailTest, IsLoadedShownAndWrittenBack) {
    const StoredDetailCase& c = GetParam();
    // 3 instead of the default 2, so that the check proves the stored value was loaded.
    host_.store["Deblurring"] = "3";
    if (c.stored) host_.store["Detail"] = c.stored;
    CConfigPanel& panel = Build();
    EXPECT_EQ(panel.Settings().detail, c.detail);
    EXPECT_EQ(panel.detailSlider->Position(), c.shown);
    EXPECT_EQ(Enabled(panel.deblurSlider), c.deblurEnabled);
    EXPECT_EQ(panel.Settings().deblurring, 3);
    Destroy();
    EXPECT_EQ(host_.store["Detail"], c.written);
    EXPECT_EQ(host_.store["Deblurring"], "3");
}

// 150 is used as 150 but shown as 100, and being above zero it greys deblurring. -5 is shown as 0
// and leaves deblurring enabled. Both are written back unchanged, and a missing key is written as
// 0.
INSTANTIATE_TEST_SUITE_P(Values, StoredDetailTest,
                         ::testing::Values(StoredDetailCase{"Missing", nullptr, 0, 0, true, "0"},
                                           StoredDetailCase{"Zero", "0", 0, 0, true, "0"},
                                           StoredDetailCase{"InRange", "75", 75, 75, false, "75"},
                                           StoredDetailCase{"Full", "100", 100, 100, false, "100"},
                                           StoredDetailCase{"Above", "150", 150, 100, false, "150"},
                                           StoredDetailCase{"Below", "-5", -5, 0, true, "-5"}),
                         [](const ::testing::TestParamInfo<StoredDetailCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ConfigPanelTest, CheckBoxTogglesSmoothingBetweenOneAndZero) {
    // Unchecking gives 0 and checking again gives 1, so the stored 5 is lost once the box is used.
    host_.store["Smoothing"] = "5";
    CConfigPanel& panel = Build();
    panel.smoothingCheck->SetChecked(false);
    panel.OnCommand(kCommand, Command(panel_ids::kSmoothingCheck, panel_ids::kButtonClicked));
    EXPECT_EQ(panel.Settings().smoothing, 0);
    panel.smoothingCheck->SetChecked(true);
    panel.OnCommand(kCommand, Command(panel_ids::kSmoothingCheck, panel_ids::kButtonClicked));
    EXPECT_EQ(panel.Settings().smoothing, 1);
}

TEST_F(ConfigPanelTest, KernelCommandTakesTheSelectedItemsNumber) {
    CConfigPanel& panel = Build();
    panel.flatList->Select(1);
    panel.OnCommand(kCommand, Command(panel_ids::kFlatList, panel_ids::kSelectionChange));
    EXPECT_EQ(panel.Settings().flatKernel, 1);  // B-Spline
    // Item 5 carries number 6, so the setting must come from the item's data and not from its
    // index. Item 1 of the flat list cannot show this, as both are 1.
    panel.edgeList->Select(5);
    panel.OnCommand(kCommand, Command(panel_ids::kEdgeList, panel_ids::kSelectionChange));
    EXPECT_EQ(panel.Settings().edgeKernel, 6);  // Lanczos6
}

TEST_F(ConfigPanelTest, TypedSizeTakesEffectOnlyWhenValid) {
    CConfigPanel& panel = Build();
    Type("1280x720");
    EXPECT_EQ(panel.Settings().width, 1280);
    EXPECT_EQ(panel.Settings().height, 720);
    EXPECT_TRUE(panel.sizeTextValid());
    Type("1280x72");  // valid as far as the sides go (72 >= 32)
    EXPECT_EQ(panel.Settings().height, 72);
    // 7 is under the minimum side of 32, so the text is marked invalid while 1280x72 stays in use.
    Type("1280x7");
    EXPECT_FALSE(panel.sizeTextValid());
    EXPECT_EQ(panel.Settings().width, 1280);
    EXPECT_EQ(panel.Settings().height, 72);
    // A comma is accepted between the sides too, like the x and the slash.
    Type("640,480");
    EXPECT_EQ(panel.Settings().width, 640);
    EXPECT_EQ(panel.Settings().height, 480);
}

TEST_F(ConfigPanelTest, SelectingAnItemTakesItsSize) {
    CConfigPanel& panel = Build();
    panel.sizeList->Select(5);
    EXPECT_EQ(panel.OnCommand(kCommand, Command(panel_ids::kSizeList, panel_ids::kSelectionChange)), 1);
    EXPECT_EQ(panel.Settings().width, 1920);
    EXPECT_EQ(panel.Settings().height, 1080);
}

TEST_F(ConfigPanelTest, AddInsertsAValidTypedSizeOnceAndSelectsIt) {
    CConfigPanel& panel = Build();
    // OnAdd reads the edit field itself, so no edit-change command is needed first.
    panel.sizeList->SetText("800x600");
    EXPECT_EQ(panel.OnAdd(), 1);
    EXPECT_EQ(SelectedText(*panel.sizeList), "800x600");
    EXPECT_EQ(panel.sizeList->ItemCount(), 7);
    // The second add finds the size already in the set: the count stays 7 and the existing item is
    // selected.
    panel.sizeList->SetText("800x600");
    panel.OnAdd();
    EXPECT_EQ(panel.sizeList->ItemCount(), 7);
    EXPECT_EQ(SelectedText(*panel.sizeList), "800x600");
}

TEST_F(ConfigPanelTest, AddWithAnInvalidTextLeavesNoSelection) {
    CConfigPanel& panel = Build();
    // An add with bad text still resets the combo, which leaves the edit field empty and nothing
    // selected. The size in use stays 640x480.
    panel.sizeList->SetText("12x");
    panel.OnAdd();
    EXPECT_EQ(panel.sizeList->Selection(), -1);
    EXPECT_EQ(panel.sizeList->Text(), "");
    EXPECT_EQ(panel.sizes.size(), 6u);
    EXPECT_EQ(panel.Settings().width, 640);
}

TEST_F(ConfigPanelTest, AddOffersHiddenSizesToo) {
    // The limits, 1272x712, leave two sizes on offer. Adding fills the combo from the whole set,
    // so all six appear even though 640x480 was there already.
    host_.max_w = 1280;
    host_.max_h = 720;
    CConfigPanel& panel = Build();
    panel.sizeList->SetText("640x480");
    panel.OnAdd();
    EXPECT_EQ(panel.sizeList->ItemCount(), 6);
}

TEST_F(ConfigPanelTest, DelWithNothingSelectedSelectsTheFirstItem) {
    CConfigPanel& panel = Build();
    // With no selection there is nothing to delete, so the click moves the selection to item 0 and
    // the set stays at six.
    panel.sizeList->Select(-1);
    EXPECT_EQ(panel.OnDel(), 1);
    EXPECT_EQ(panel.sizeList->Selection(), 0);
    EXPECT_EQ(panel.sizes.size(), 6u);
}

TEST_F(ConfigPanelTest, DelRemovesTheSelectedSizeAndSelectsTheOneBefore) {
    CConfigPanel& panel = Build();
    panel.sizeList->Select(2);  // 1280x720
    panel.OnDel();
    EXPECT_EQ(panel.sizes.count(OutputSize{1280, 720}), 0u);
    EXPECT_EQ(SelectedText(*panel.sizeList), "720x480");
    EXPECT_EQ(panel.Settings().width, 640);  // the size in use stays until another is picked
    // Item 0 has none before it, so the item that moves up into its place, 720x480, is selected.
    // Two deletions take the set from six to four.
    panel.sizeList->Select(0);
    panel.OnDel();
    EXPECT_EQ(SelectedText(*panel.sizeList), "720x480");
    EXPECT_EQ(panel.sizes.size(), 4u);
}

}  // namespace
