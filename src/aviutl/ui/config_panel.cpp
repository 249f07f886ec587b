/*
 * Builds the filter's settings panel, keeps its values in step with what the user does, and loads
 * and stores them through the host's ini services. Build creates the controls from top to bottom
 * and loads each value as its control appears; after that OnCommand routes notifications to
 * handlers that copy a control's state into the matching field. Settings reads those fields and no
 * control, which is how the frame procedure gets its values. SaveAndDestroy writes everything back
 * before it drops the controls. Controls that can't be created are replaced by in-memory ones, so
 * the same paths run with or without real windows.
 */
#include "aviutl/ui/config_panel.h"

#include <algorithm>
#include <new>

#include "aviutl/ui/memory_controls.h"

namespace {

// The host fills the text buffer without being told its size, and may leave out
// the terminator when the text is as long as the buffer it is promised.
constexpr std::size_t kTextServiceBytes = 65535;

// Labels in code page 932, as the ANSI window functions take them, written as
// bytes so that the compiler's own character set cannot change them.
constexpr const char* kSizeLabel = "Size";
constexpr const char* kFlatLabel = "\x95\xbd\x92\x52\x95\x94";                               // "平坦部" (flat areas)
constexpr const char* kEdgeLabel = "\x83\x47\x83\x62\x83\x57";                               // "エッジ" (edges)
constexpr const char* kNoiseLabel = "\x83\x6d\x83\x43\x83\x59\x92\xe1\x8c\xb8";              // "ノイズ低減" (noise reduction)
constexpr const char* kSharpnessLabel = "\x83\x56\x83\x83\x81\x5b\x83\x76\x83\x6c\x83\x58";  // "シャープネス" (sharpness)
constexpr const char* kDeblurLabel = "\x82\xda\x82\xaf\x92\xe1\x8c\xb8";                     // "ぼけ低減" (blur reduction)
constexpr const char* kSmoothingLabel = "\x83\x57\x83\x83\x83\x4d\x81\x5b\x92\xe1\x8c\xb8";  // "ジャギー低減" (jaggy reduction)
constexpr const char* kDetailLabel = "\x83\x66\x83\x42\x83\x65\x81\x5b\x83\x8b\x95\x9c\x8c\xb3";  // "ディテール復元" (detail restoration)

// The number travels as the item's data and is what gets stored and handed to the renderer; the
// position in the list is not.
struct KernelItem {
    const char* text;
    int number;
};
constexpr KernelItem kFlatKernels[] = {{"Linner", 0}, {"B-Spline", 1}, {"Lanczos2", 2}, {"Lanczos3", 3}};
// Number 1 has no entry here, so positions and numbers differ: Lanczos3 sits at index 2 but
// carries 3. Renumbering an entry would change the meaning of stored projects.
constexpr KernelItem kEdgeKernels[] = {{"Linner", 0},   {"Lanczos2", 2}, {"Lanczos3", 3},
                                       {"Lanczos4", 4}, {"Lanczos5", 5}, {"Lanczos6", 6}};

constexpr int kLeft = 8;
constexpr int kFirstRowY = 12;
constexpr int kButtonWidth = 30;
constexpr int kButtonHeight = 20;
constexpr int kCheckWidth = 236;
constexpr int kCheckRowWidth = 310;
constexpr int kCheckRowHeight = 20;

constexpr int kNoiseMaximum = 40;
constexpr int kSharpnessMaximum = 100;
constexpr int kDeblurMaximum = 3;
constexpr int kDetailMaximum = 100;

// N is deduced from the array, so both tables can be passed without a separate count.
template <std::size_t N>
void FillKernelList(CComboControl& list, const KernelItem (&items)[N]) {
    for (const KernelItem& item : items) list.AddItem(item.text, item.number);
}

// Selects the first item carrying kernel, or none.
void SelectKernel(CComboControl& list, int kernel) {
    // Searches by item data because index and number need not agree: kernel 3 is found at index 3
    // in the flat list but at index 2 in the edge list.
    for (int i = 0; i < list.ItemCount(); ++i) {
        if (list.ItemData(i) == kernel) {
            list.Select(i);
            return;
        }
    }
    // Reached when the list has no such number. Only the display is left without a selection; the
    // caller's kernel field keeps the number it loaded.
    list.Select(-1);
}

// A control that could not be created is replaced by one without a window, so
// the panel keeps its state either way.
template <typename StandIn, typename Control>
std::unique_ptr<Control> OrStandIn(std::unique_ptr<Control> control) {
    // StandIn has to be named by the caller, while Control is deduced from the argument. The
    // result is never null, so Build can use each control without checking it.
    if (control) return control;
    return std::unique_ptr<Control>(new StandIn);
}

// The caller owns the handle; ReleaseFont gives it back.
HFONT CreatePanelFont() {
#ifdef _WIN32
    // "ＭＳ Ｐゴシック" in code page 932.
    return CreateFontA(12, 0, 0, 0, FW_MEDIUM, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FF_MODERN,
                       "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e");
#else
    return nullptr;
#endif
}

}  // namespace

// If the nothrow allocation fails, the factory is null. That is accepted here, and Build then uses
// a factory of its own.
CConfigPanel::CConfigPanel()
    : CConfigPanel(std::unique_ptr<CPanelControlFactory>(new (std::nothrow) CMemoryControlFactory)) {}

CConfigPanel::CConfigPanel(std::unique_ptr<CPanelControlFactory> factory)
    : font(CreatePanelFont()), factory_(std::move(factory)) {}

CConfigPanel::~CConfigPanel() { ReleaseFont(); }

// Clears the handle after deleting it, so SaveAndDestroy followed by the destructor deletes the
// font once.
void CConfigPanel::ReleaseFont() {
#ifdef _WIN32
    if (font) DeleteObject(font);
#endif
    font = nullptr;
}

// The filter record has to be stored first, since every Load call below goes through it. The
// result is true on every path, because a missing host service or control has a substitute.
bool CConfigPanel::Build(void* editp, HWND filterWindow, FILTER* filterRecord) {
    filter = filterRecord;
    SYS_INFO info{};
    if (filter && filter->exfunc && filter->exfunc->get_sys_info) filter->exfunc->get_sys_info(editp, &info);
    // A host that reports nothing (or nonsense) leaves no size valid.
    maxWidth = std::max(info.max_w, 0) - 8;
    // A reported maximum of 1280 gives a limit of 1272. With no report the zeroed info gives 0 - 8
    // = -8.
    maxHeight = std::max(info.max_h, 0) - 8;

#ifdef _WIN32
    // Attaches the panel's address to the window as a property; SaveAndDestroy has to remove it
    // again.
    if (filterWindow) SetPropA(filterWindow, "INSTANCE", reinterpret_cast<HANDLE>(this));
#endif
    window = filterWindow;
    const ControlParent parent{window, filter ? filter->dll_hinst : nullptr, font};
    CPanelControlFactory* controls = factory_.get();
    CMemoryControlFactory memoryControls;
    if (!controls) controls = &memoryControls;

    int y = kFirstRowY;
    sizeList = OrStandIn<CMemoryCombo>(controls->CreateCombo(parent, kSizeLabel, y, panel_ids::kSizeList, false));
    // Needs the limits computed above as well as the list: they decide which sizes are offered and
    // whether the stored selection takes effect.
    LoadSizes();

    const int addX = sizeList->RowWidth() + 16;
    addButton = OrStandIn<CMemoryButton>(
        controls->CreateButton(parent, "Add", addX, y, kButtonWidth, kButtonHeight, panel_ids::kAddButton));
    addWidth = kButtonWidth;
    addHeight = kButtonHeight;
    // Leaves 8 pixels between the buttons. With a row width of 200, Add covers 216 to 246 and Del
    // starts at 30 + 200 + 24 = 254.
    const int delX = addWidth + sizeList->RowWidth() + 24;
    delButton = OrStandIn<CMemoryButton>(
        controls->CreateButton(parent, "Del", delX, y, kButtonWidth, kButtonHeight, panel_ids::kDelButton));
    delWidth = kButtonWidth;
    delHeight = kButtonHeight;

    // Each row starts where the previous control's row height ends, so moving a block also moves
    // its row on the panel.
    y += sizeList->RowHeight();
    flatList = OrStandIn<CMemoryCombo>(controls->CreateCombo(parent, kFlatLabel, y, panel_ids::kFlatList, true));
    FillKernelList(*flatList, kFlatKernels);
    y += flatList->RowHeight();
    edgeList = OrStandIn<CMemoryCombo>(controls->CreateCombo(parent, kEdgeLabel, y, panel_ids::kEdgeList, true));
    FillKernelList(*edgeList, kEdgeKernels);
    // Both lists must be filled by now, since the stored kernels are selected by searching their
    // items.
    LoadKernels();

    y += edgeList->RowHeight();
    noiseSlider = OrStandIn<CMemorySlider>(controls->CreateSlider(parent, kNoiseLabel, y, panel_ids::kNoiseSlider));
    // The range comes before the value, so the position is set on the slider's final scale.
    noiseSlider->SetRange(kNoiseMaximum);
    noiseReduction = LoadInt("NoiseReduction", 0);
    noiseSlider->SetValue(noiseReduction);

    y += noiseSlider->RowHeight();
    sharpnessSlider =
        OrStandIn<CMemorySlider>(controls->CreateSlider(parent, kSharpnessLabel, y, panel_ids::kSharpnessSlider));
    sharpnessSlider->SetRange(kSharpnessMaximum);
    sharpness = LoadInt("Sharpness", 0);
    sharpnessSlider->SetValue(sharpness);

    y += sharpnessSlider->RowHeight();
    deblurSlider = OrStandIn<CMemorySlider>(controls->CreateSlider(parent, kDeblurLabel, y, panel_ids::kDeblurSlider));
    deblurSlider->SetRange(kDeblurMaximum);
    deblurring = LoadInt("Deblurring", 2);
    deblurSlider->SetValue(deblurring);

    // Beside deblurring, whose place it takes; a project saved before it
    // existed has no key and renders as it did.
    y += deblurSlider->RowHeight();
    detailSlider = OrStandIn<CMemorySlider>(controls->CreateSlider(parent, kDetailLabel, y, panel_ids::kDetailSlider));
    detailSlider->SetRange(kDetailMaximum);
    detail = LoadInt("Detail", 0);
    detailSlider->SetValue(detail);
    // Has to wait until detail is loaded and the deblurring slider exists, as it uses both.
    ShowDeblurAvailability();

    y += detailSlider->RowHeight();
    smoothingCheck = OrStandIn<CMemoryCheck>(controls->CreateCheck(parent, kSmoothingLabel, kLeft, y, kCheckWidth,
                                                                   kCheckRowHeight, panel_ids::kSmoothingCheck));
    smoothingWidth = kCheckRowWidth;
    smoothingHeight = kCheckRowHeight;
    smoothing = LoadInt("Smoothing", 0);
    // Any non-zero stored number shows as checked. The field keeps that number until a click turns
    // it into 0 or 1.
    smoothingCheck->SetChecked(smoothing != 0);
    return true;
}

// Saving comes first because SaveSizes reads the size set and the text in the size box, and both
// are gone further down. The numeric fields are not reset, so Settings still returns the last
// values afterwards.
void CConfigPanel::SaveAndDestroy() {
    SaveSizes();
    SaveInt("Flat", flatKernel);
    SaveInt("Edge", edgeKernel);
    SaveInt("NoiseReduction", noiseReduction);
    SaveInt("Sharpness", sharpness);
    SaveInt("Deblurring", deblurring);
    SaveInt("Smoothing", smoothing);
    SaveInt("Detail", detail);

#ifdef _WIN32
    if (window) RemovePropA(window, "INSTANCE");
#endif
    ReleaseFont();
    // InsertSizeList adds to what is already in the set, so clearing it keeps old sizes out of a
    // later Build.
    sizes.clear();
    smoothingCheck.reset();
    detailSlider.reset();
    deblurSlider.reset();
    sharpnessSlider.reset();
    noiseSlider.reset();
    delButton.reset();
    addButton.reset();
    edgeList.reset();
    flatList.reset();
    sizeList.reset();
}

// Fills the set even when there is no list control, so the sizes can still be saved.
void CConfigPanel::ReadSizeList(std::string_view listText) {
    InsertSizeList(listText, sizes);
    if (!sizeList) return;
    // Sizes beyond the host's maximum stay known (and are written back) but are not offered.
    for (const OutputSize& size : sizes) {
        const std::string text = FormatSize(size);
        // A size that FormatSize turns into empty text has nothing to show and is skipped as well.
        if (!text.empty() && IsValidSize(size)) sizeList->AddItem(text, 0);
    }
}

// Reads two keys: the list of known sizes, then the text that was in the box. The list must be
// filled first, so that the selection can be matched against its items.
void CConfigPanel::LoadSizes() {
    const std::string listText = LoadText("Scale", kDefaultSizeList);
    if (sizeList) sizeList->ResetContent();
    ReadSizeList(listText);

    const std::string selection = LoadText("ScaleSel", kDefaultSizeSelection);
    // A stored selection that matches no item is put into the box as plain text.
    if (sizeList && !sizeList->SelectPrefix(selection)) sizeList->SetText(selection);
    // The loaded text decides, not the item it happened to select.
    const OutputSize size = ParseSize(selection);
    const bool valid = IsValidSize(size);
    // An invalid selection leaves width and height untouched and only shows in the background.
    if (valid) {
        width = static_cast<std::int32_t>(size.width);
        height = static_cast<std::int32_t>(size.height);
    }
    ShowSizeValidity(valid);
}

void CConfigPanel::SaveSizes() {
    const std::string listText = JoinSizeList(sizes);
    // With every size deleted, the stored list and selection stay as they were.
    if (listText.empty()) return;
    SaveText("Scale", listText);
    // Stores the text as it stands in the box, valid or not; LoadSizes judges it again on the next
    // load.
    SaveText("ScaleSel", sizeList ? sizeList->Text() : std::string());
}

void CConfigPanel::LoadKernels() {
    // The defaults are kernel numbers, not list positions: 0 is "Linner" for flat areas and 3 is
    // "Lanczos3" for edges.
    flatKernel = LoadInt("Flat", 0);
    if (flatList) SelectKernel(*flatList, flatKernel);
    edgeKernel = LoadInt("Edge", 3);
    if (edgeList) SelectKernel(*edgeList, edgeKernel);
}

void CConfigPanel::ShowDeblurAvailability() {
    // Any detail above 0 disables the deblurring slider. The deblurring value itself is kept,
    // still saved and still part of Settings, so it is back in the slider when detail returns to
    // 0.
    if (deblurSlider) deblurSlider->SetEnabled(detail <= 0);
}

void CConfigPanel::ShowSizeValidity(bool valid) {
    sizeTextValid_ = valid;
    if (sizeList) sizeList->SetValidBackground(valid);
}

// Returns 1 for a notification the panel handled and 0 for anything else.
int CConfigPanel::OnCommand(UINT message, WPARAM wParam) {
    if (message != WM_COMMAND) return 0;
    // The low word holds the control's id and the high word the notification code: 0x00010005
    // means code 1 from control 5.
    const int id = static_cast<int>(wParam & 0xFFFF);
    const int code = static_cast<int>((wParam >> 16) & 0xFFFF);
    switch (id) {
    case panel_ids::kSizeList:
        return OnSizeNotify(code);
    case panel_ids::kFlatList:
        return OnFlatNotify(code);
    case panel_ids::kEdgeList:
        return OnEdgeNotify(code);
    case panel_ids::kAddButton:
        return code == panel_ids::kButtonClicked ? OnAdd() : 0;
    case panel_ids::kDelButton:
        return code == panel_ids::kButtonClicked ? OnDel() : 0;
    case panel_ids::kNoiseSlider:
        if (code != panel_ids::kSliderChange || !noiseSlider) return 0;
        noiseReduction = noiseSlider->Position();
        return 1;
    case panel_ids::kSharpnessSlider:
        if (code != panel_ids::kSliderChange || !sharpnessSlider) return 0;
        sharpness = sharpnessSlider->Position();
        return 1;
    case panel_ids::kDeblurSlider:
        if (code != panel_ids::kSliderChange || !deblurSlider) return 0;
        deblurring = deblurSlider->Position();
        return 1;
    case panel_ids::kSmoothingCheck:
        if (code != panel_ids::kButtonClicked || !smoothingCheck) return 0;
        smoothing = smoothingCheck->Checked() ? 1 : 0;
        return 1;
    case panel_ids::kDetailSlider:
        if (code != panel_ids::kSliderChange || !detailSlider) return 0;
        detail = detailSlider->Position();
        // Detail is the only slider whose change affects another control.
        ShowDeblurAvailability();
        return 1;
    default:
        return 0;
    }
}

int CConfigPanel::OnSizeNotify(int code) {
    if (!sizeList) return 0;
    std::string text;
    if (code == panel_ids::kSelectionChange) {
        // A Win32 combo box reports a new selection before its edit field shows it, so the chosen
        // item's text is read instead of the box.
        text = sizeList->ItemText(sizeList->Selection());
    } else if (code == panel_ids::kEditChange || code == panel_ids::kEditUpdate) {
        text = sizeList->Text();
    } else {
        return 0;
    }
    const OutputSize size = ParseSize(text);
    const bool valid = IsValidSize(size);
    // While a size is half typed and not valid, the last valid one stays in use.
    if (valid) {
        width = static_cast<std::int32_t>(size.width);
        height = static_cast<std::int32_t>(size.height);
    }
    ShowSizeValidity(valid);
    return 1;
}

int CConfigPanel::OnFlatNotify(int code) {
    if (code != panel_ids::kSelectionChange || !flatList) return 0;
    const int selected = flatList->Selection();
    // A negative index means nothing is selected; the kernel in use then stays.
    if (selected >= 0) flatKernel = flatList->ItemData(selected);
    return 1;
}

int CConfigPanel::OnEdgeNotify(int code) {
    if (code != panel_ids::kSelectionChange || !edgeList) return 0;
    const int selected = edgeList->Selection();
    if (selected >= 0) edgeKernel = edgeList->ItemData(selected);
    return 1;
}

// Adds the typed size and rebuilds the whole list from the set, which puts the new entry in the
// set's order. An invalid text adds nothing, but the list is still rebuilt.
int CConfigPanel::OnAdd() {
    if (!sizeList) return 1;
    const OutputSize typed = ParseSize(sizeList->Text());
    if (IsValidSize(typed)) sizes.insert(typed);
    sizeList->ResetContent();
    // Unlike loading, the refill offers every known size, hidden ones too.
    for (const OutputSize& size : sizes) {
        const std::string text = FormatSize(size);
        if (text.empty()) continue;
        const int index = sizeList->AddItem(text, 0);
        // Also selects the existing entry when the typed size was already known.
        if (size == typed) sizeList->Select(index);
    }
    return 1;
}

int CConfigPanel::OnDel() {
    if (!sizeList) return 1;
    const int selected = sizeList->Selection();
    // With nothing selected, the first press only selects the top entry; it takes a second press
    // to delete it.
    if (selected < 0) {
        sizeList->Select(0);
        return 1;
    }
    // The item's text is the link between the row and the set, so it must be read before the row
    // is deleted.
    sizes.erase(ParseSize(sizeList->ItemText(selected)));
    sizeList->DeleteItem(selected);
    // The size in use stays until the user picks or types another one.
    sizeList->Select(selected > 0 ? selected - 1 : 0);
    return 1;
}

// Each field is an atomic loaded on its own, so the rendering thread can call this without a lock
// while the window's thread changes values. The relaxed loads promise no order between fields; a
// caller that needs consistent values should call once per frame and reuse the result.
FilterSettings CConfigPanel::Settings() const {
    FilterSettings settings;
    settings.width = width.load(std::memory_order_relaxed);
    settings.height = height.load(std::memory_order_relaxed);
    settings.edgeKernel = edgeKernel.load(std::memory_order_relaxed);
    settings.flatKernel = flatKernel.load(std::memory_order_relaxed);
    settings.noiseReduction = noiseReduction.load(std::memory_order_relaxed);
    settings.sharpness = sharpness.load(std::memory_order_relaxed);
    settings.deblurring = deblurring.load(std::memory_order_relaxed);
    settings.smoothing = smoothing.load(std::memory_order_relaxed);
    settings.detail = detail.load(std::memory_order_relaxed);
    return settings;
}

// Falls back to the default when the host record, its function table or this one service is
// absent.
int CConfigPanel::LoadInt(const char* key, int defaultValue) const {
    if (!filter || !filter->exfunc || !filter->exfunc->ini_load_int) return defaultValue;
    return filter->exfunc->ini_load_int(filter, const_cast<char*>(key), defaultValue);
}

// The cast is there because the host's function takes a non-const key. Without the service the
// value is silently not stored.
void CConfigPanel::SaveInt(const char* key, int value) const {
    if (!filter || !filter->exfunc || !filter->exfunc->ini_save_int) return;
    filter->exfunc->ini_save_int(filter, const_cast<char*>(key), value);
}

// Without the service the result is the default text, but if the buffer can't be allocated it is
// empty.
std::string CConfigPanel::LoadText(const char* key, const char* defaultText) const {
    if (!filter || !filter->exfunc || !filter->exfunc->ini_load_str) return defaultText;
    // One byte more than the host may fill, so the text always ends inside the buffer.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kTextServiceBytes + 1]());
    if (!buffer) return std::string();
    filter->exfunc->ini_load_str(filter, const_cast<char*>(key), buffer.get(), const_cast<char*>(defaultText));
    // The buffer has 65536 bytes, so index 65535 is the extra one. This ends the text even if the
    // host filled all 65535 bytes without a terminator.
    buffer[kTextServiceBytes] = '\0';
    return std::string(buffer.get());
}

void CConfigPanel::SaveText(const char* key, const std::string& text) const {
    if (!filter || !filter->exfunc || !filter->exfunc->ini_save_str) return;
    filter->exfunc->ini_save_str(filter, const_cast<char*>(key), const_cast<char*>(text.c_str()));
}
