// Size texts and the panel's stored settings. One size text goes through the
// panel's parser and the command-line host's (which must agree) and back
// through its text form; a list text goes through the list reader and back.
// Then a panel is built on a host whose maximum frame, stored "Scale" and
// "ScaleSel" texts and stored integers come from the input, takes a run of
// commands from the input (typed texts, picks, Add, Del, sliders), and is
// saved. Throughout, its output size must be 0 x 0 or a size the host's
// buffers hold.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fake_host.h"
#include "cli/settings.h"
#include "aviutl/ui/config_panel.h"
#include "aviutl/ui/output_size.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckSizeText(const std::string& text) {
    const OutputSize size = ParseSize(text);
    const amplexa_cli::OutputSize toolSize = amplexa_cli::ParseSize(text);
    Require(size.width == toolSize.width && size.height == toolSize.height);
    // Heights below 10 (from texts such as 640x08) format to one digit after
    // the separator, too short a text to be a size.
    if (size.height >= 10) Require(ParseSize(FormatSize(size)) == size);
}

void CheckListText(const std::string& text) {
    OutputSizeSet sizes;
    InsertSizeList(text, sizes);
    for (const OutputSize& size : sizes) Require(size.width >= 32 && size.height >= 32);
    OutputSizeSet again;
    InsertSizeList(JoinSizeList(sizes), again);
    Require(again == sizes);
}

void CheckPanelSize(const CConfigPanel& panel) {
    const FilterSettings s = panel.Settings();
    if (s.width == 0 && s.height == 0) return;
    Require(s.width >= 32 && s.width <= panel.maxWidth && s.height >= 32 && s.height <= panel.maxHeight);
}

int StoredInt(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return input.ConsumeIntegralInRange(-2, 8);
    case 1:
        return input.ConsumeIntegralInRange(-1, 120);
    default:
        return input.ConsumeIntegral<int>();
    }
}

void RunPanel(FuzzedDataProvider& input) {
    const int maxW = input.ConsumeBool() ? input.ConsumeIntegralInRange(-8, 2100) : input.ConsumeIntegral<int>();
    const int maxH = input.ConsumeBool() ? input.ConsumeIntegralInRange(-8, 2100) : input.ConsumeIntegral<int>();
    FakeHost host(maxW, maxH);
    if (input.ConsumeBool()) host.textServiceBytes = input.ConsumeIntegralInRange<std::size_t>(1, 300);
    if (input.ConsumeBool()) host.store["Scale"] = input.ConsumeRandomLengthString(400);
    if (input.ConsumeBool()) host.store["ScaleSel"] = input.ConsumeRandomLengthString(300);
    for (const char* key : {"Flat", "Edge", "NoiseReduction", "Sharpness", "Deblurring", "Smoothing"})
        if (input.ConsumeBool()) host.store[key] = std::to_string(StoredInt(input));

    CConfigPanel panel;
    panel.Build(host.editp(), nullptr, host.filter());
    CheckPanelSize(panel);

    static const int kIds[] = {panel_ids::kSizeList,    panel_ids::kFlatList,       panel_ids::kEdgeList,
                               panel_ids::kAddButton,   panel_ids::kDelButton,      panel_ids::kNoiseSlider,
                               panel_ids::kSharpnessSlider, panel_ids::kDeblurSlider, panel_ids::kSmoothingCheck};
    static const int kCodes[] = {panel_ids::kButtonClicked, panel_ids::kSelectionChange, panel_ids::kEditChange,
                                 panel_ids::kEditUpdate, panel_ids::kSliderChange, 2, 0xFFFF};
    for (int step = 0; step < 24 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange(0, 4)) {
        case 0:  // typing into the size field
            panel.sizeList->SetText(input.ConsumeRandomLengthString(300));
            break;
        case 1:  // picking an item of one of the lists, or none
            (input.ConsumeBool() ? panel.sizeList : input.ConsumeBool() ? panel.flatList : panel.edgeList)
                ->Select(input.ConsumeIntegralInRange(-2, 10));
            break;
        case 2:
            (input.ConsumeBool() ? panel.noiseSlider : input.ConsumeBool() ? panel.sharpnessSlider
                                                                           : panel.deblurSlider)
                ->SetValue(StoredInt(input));
            break;
        case 3:
            panel.smoothingCheck->SetChecked(input.ConsumeBool());
            break;
        default:
            break;
        }
        const int id = input.PickValueInArray(kIds);
        const int code = input.PickValueInArray(kCodes);
        panel.OnCommand(WM_COMMAND, static_cast<WPARAM>(id) | (static_cast<WPARAM>(code) << 16));
        CheckPanelSize(panel);
    }

    const OutputSizeSet known = panel.sizes;
    panel.SaveAndDestroy();
    if (host.Has("Scale") && !known.empty()) {
        OutputSizeSet stored;
        InsertSizeList(host.store["Scale"], stored);
        Require(stored == known);
        Require(host.Has("ScaleSel") && host.store["ScaleSel"].size() <= CComboControl::kMaxTextChars);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    CheckSizeText(input.ConsumeRandomLengthString(64));
    CheckListText(input.ConsumeRandomLengthString(256));
    RunPanel(input);
    return 0;
}
