// The filter window as a user of the editor meets it: the real module's panel
// of Win32 controls in the stand-in host's window, driven with the messages a
// keyboard and a mouse produce, and read back from the controls themselves,
// from the frames the module then scales and from what it stores at exit.
#ifdef _WIN32

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pipeline_reference.h"

namespace {

using pipeline_testing::ModuleHost;
using pipeline_testing::Settings;

// The background the size field is expected to have while its text is not a usable size.
constexpr COLORREF kInvalidColour = RGB(232, 160, 160);

// Labels in code page 932, the code page the tests run in.
const std::string kFlatLabel = "\x95\xbd\x92\x52\x95\x94";                               // "平坦部"
// The labels are spelled as bytes so that they match what the ANSI window calls return, whatever
// encoding the source is read in.
const std::string kEdgeLabel = "\x83\x47\x83\x62\x83\x57";                               // "エッジ"
const std::string kNoiseLabel = "\x83\x6d\x83\x43\x83\x59\x92\xe1\x8c\xb8";              // "ノイズ低減"
const std::string kSharpnessLabel = "\x83\x56\x83\x83\x81\x5b\x83\x76\x83\x6c\x83\x58";  // "シャープネス"
const std::string kDeblurLabel = "\x82\xda\x82\xaf\x92\xe1\x8c\xb8";                     // "ぼけ低減"
const std::string kSmoothingLabel = "\x83\x57\x83\x83\x83\x4d\x81\x5b\x92\xe1\x8c\xb8";  // "ジャギー低減"
const std::string kDetailLabel = "\x83\x66\x83\x42\x83\x65\x81\x5b\x83\x8b\x95\x9c\x8c\xb3";  // "ディテール復元"
const std::string kFontFace = "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";  // "ＭＳ Ｐゴシック"

// In the order the list shows them, by width and then by height: 1280x720 stands before 1280x960.
const std::vector<std::string> kDefaultSizes{"640x480",  "720x480",   "1280x720",
                                             "1280x960", "1440x1080", "1920x1080"};

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    return name;
}

// Holds up to 511 characters. The long pasted text is therefore checked by its length through
// WM_GETTEXTLENGTH and not with this function.
std::string TextOf(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

// Gives direct children only, in sibling order. Controls inside a slider group, and the edit field
// inside a combo box, need a second call on their own parent.
std::vector<HWND> ChildrenOf(HWND parent) {
    std::vector<HWND> children;
    for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) children.push_back(w);
    return children;
}

// Class and id are both needed: labels, groups and up-down controls share the id 1, and a slider's
// trackbar and number field share theirs. The class is compared without case, since controls are
// created as STATIC and asked for as Static. The first match wins, so Static with id 1 in the
// filter window finds the Size label.
HWND ChildOf(HWND parent, const char* className, int id) {
    for (HWND w : ChildrenOf(parent)) {
        if (lstrcmpiA(ClassOf(w).c_str(), className) == 0 && GetDlgCtrlID(w) == id) return w;
    }
    return nullptr;
}

// A window's rectangle in its parent's client coordinates.
RECT PlaceOf(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    // A RECT is passed as its two corner points, which is why the count is 2.
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

struct SliderWindows {
    HWND group = nullptr;
    HWND label = nullptr;
    HWND trackbar = nullptr;
    HWND upDown = nullptr;
    HWND number = nullptr;
};

// The panel's windows, found as the host sees them: by class and control id.
struct PanelWindows {
    HWND sizeCombo = nullptr;
    // The edit field belongs to the combo box and is no child of the filter window, so it comes
    // from GetComboBoxInfo. It stays null when the combo is missing, which Open checks for.
    HWND sizeEdit = nullptr;
    HWND flatCombo = nullptr;
    HWND edgeCombo = nullptr;
    HWND addButton = nullptr;
    HWND delButton = nullptr;
    HWND check = nullptr;
    SliderWindows noise, sharpness, deblur, detail;

    explicit PanelWindows(HWND filterWindow) {
        sizeCombo = ChildOf(filterWindow, "ComboBox", 40000);
        flatCombo = ChildOf(filterWindow, "ComboBox", 40001);
        edgeCombo = ChildOf(filterWindow, "ComboBox", 40002);
        addButton = ChildOf(filterWindow, "Button", 40003);
        delButton = ChildOf(filterWindow, "Button", 40004);
        check = ChildOf(filterWindow, "Button", 40008);
        COMBOBOXINFO info{};
        // GetComboBoxInfo fails unless the structure's size is filled in first.
        info.cbSize = sizeof(info);
        if (sizeCombo && GetComboBoxInfo(sizeCombo, &info)) sizeEdit = info.hwndItem;
        noise = Slider(filterWindow, 40005);
        sharpness = Slider(filterWindow, 40006);
        deblur = Slider(filterWindow, 40007);
        detail = Slider(filterWindow, 40009);
    }

    // A slider is found by its trackbar's id: the first child window that holds such a trackbar is
    // the group, and the other parts are looked up inside it. That settles the up-down control,
    // whose id of 1 is the same in each group. If no group matches, all the handles stay null.
    static SliderWindows Slider(HWND filterWindow, int id) {
        SliderWindows s;
        for (HWND group : ChildrenOf(filterWindow)) {
            HWND trackbar = ChildOf(group, TRACKBAR_CLASSA, id);
            if (!trackbar) continue;
            s.group = group;
            s.trackbar = trackbar;
            s.label = ChildOf(group, "Static", 1);
            s.upDown = ChildOf(group, UPDOWN_CLASSA, 1);
            s.number = ChildOf(group, "Edit", id);
        }
        return s;
    }
};

std::vector<std::string> ItemsOf(HWND combo) {
    std::vector<std::string> items;
    // An error gives -1, for which the loop does not run and the list comes back empty.
    const int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char text[256] = {};
        SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.push_back(text);
    }
    return items;
}

// Gives CB_ERR, which is -1, when no list item is selected, as with a typed size that was not
// picked from the list.
int SelectionOf(HWND combo) { return static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0)); }

std::string SelectedTextOf(HWND combo) {
    const int index = SelectionOf(combo);
    // Without this check a selection of -1 would become a huge index.
    if (index < 0) return std::string();
    return ItemsOf(combo)[static_cast<std::size_t>(index)];
}

// The item's data is the kernel number, which is not always its place in the list: Lanczos2 is
// second in the edge combo, at index 1, and carries 2.
int SelectedDataOf(HWND combo) {
    return static_cast<int>(SendMessageA(combo, CB_GETITEMDATA, SelectionOf(combo), 0));
}

int PositionOf(HWND trackbar) { return static_cast<int>(SendMessageA(trackbar, TBM_GETPOS, 0, 0)); }

// The colour the combo's subclass paints the edit field with.
COLORREF EditBackground(HWND combo, HWND edit) {
    // Sends the combo box the request an edit field makes of its parent before it paints, and
    // reads the colour from the brush in the answer. The brush is not deleted here, as it belongs
    // to whoever answered.
    HDC dc = GetDC(edit);
    const HBRUSH brush = reinterpret_cast<HBRUSH>(
        SendMessageA(combo, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(edit)));
    ReleaseDC(edit, dc);
    LOGBRUSH info{};
    if (!brush || !GetObjectA(brush, sizeof(info), &info)) return CLR_INVALID;
    return info.lbColor;
}

// Characters as the keyboard delivers them to the focused edit field.
void Type(HWND edit, const std::string& characters) {
    // The cast through unsigned char keeps bytes from 0x80 up from becoming negative numbers in
    // the message.
    for (char c : characters) SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
}

// Selects everything and deletes it with a backspace, so the panel sees the same edits and
// notifications as when a user clears the field.
void ClearAndType(HWND edit, const std::string& characters) {
    SendMessageA(edit, EM_SETSEL, 0, -1);
    Type(edit, "\b");
    Type(edit, characters);
}

void PressKey(HWND window, UINT key) {
    SendMessageA(window, WM_KEYDOWN, key, 1);
    // The two top bits mark a key that was down and is now released; the low bit is a repeat count
    // of one.
    SendMessageA(window, WM_KEYUP, key, 0xC0000001);
}

// BM_CLICK presses and releases the button, and the button then notifies its parent as it does
// after a real click.
void Click(HWND button) { SendMessageA(button, BM_CLICK, 0, 0); }

// A mouse click on the left (decrease) or right (increase) half of an up-down control.
void ClickArrow(HWND upDown, bool increase) {
    RECT r{};
    GetClientRect(upDown, &r);
    // For the control's width of 32 the click lands at x = 24 to increase and at x = 8 to
    // decrease.
    const int x = increase ? r.right * 3 / 4 : r.right / 4;
    const LPARAM at = MAKELPARAM(x, r.bottom / 2);
    SendMessageA(upDown, WM_LBUTTONDOWN, MK_LBUTTON, at);
    // The button is released at once, so the arrow does not start repeating as it does when held.
    SendMessageA(upDown, WM_LBUTTONUP, 0, at);
}

// The default limit of 2048 lies above all the default sizes, so the full list is offered unless a
// test asks for a smaller host.
standin::HostOptions Options(int max_w = 2048, int max_h = 2048) {
    standin::HostOptions options;
    options.max_w = max_w;
    options.max_h = max_h;
    options.threads = 2;
    return options;
}

// The output size the module gives the next frame of 200 x 150.
std::pair<int, int> NextFrameSize(ModuleHost& module) {
    auto frame = module.host().NewFrame(200, 150);
    // A frame that could not be made gives a size no test expects, so the comparison fails instead
    // of a null frame being used.
    if (!frame) return {-1, -1};
    pipeline_testing::FillFrame(frame->edit->pixels(), module.host().options().max_w, 200, 150, 7);
    module.host().Process(*frame);
    // If the module leaves the frame alone, this is still 200 x 150, which is how the tests
    // recognise that nothing was scaled.
    return {frame->info.w, frame->info.h};
}

int CommandsFrom(standin::Host& host, int id, int code) {
    const std::vector<WPARAM>& commands = host.log().windowCommands;
    // A WM_COMMAND carries the control id in its low word and the notification code in its high
    // word; the log is searched for exactly that pair.
    return static_cast<int>(std::count(commands.begin(), commands.end(), MAKEWPARAM(id, code)));
}

class FilterWindowTest : public ::testing::Test {
protected:
    // stored is what the module finds in its settings at start, and an empty list means first use.
    // The handles are looked up once here, so they go stale when the panel is built again.
    void Open(const Settings& stored = {}, const standin::HostOptions& options = Options()) {
        module_ = std::make_unique<ModuleHost>(options, stored);
        ASSERT_TRUE(module_->ok()) << module_->error();
        window_ = module_->host().filter()->hwnd;
        panel_ = std::make_unique<PanelWindows>(window_);
        // These few stand for the rest: sizeEdit is found only through its combo, and the number
        // field only inside a group that has the trackbar.
        ASSERT_TRUE(panel_->sizeCombo && panel_->sizeEdit && panel_->check && panel_->deblur.number);
    }
    // Settings are read from the store after this call, because the module writes them at exit.
    // The store belongs to the host inside module_, so the reference is good until the next Open
    // replaces that host.
    standin::KeyStore& Exit() {
        module_->Exit();
        return module_->host().store();
    }
    standin::Host& host() { return module_->host(); }
    const PanelWindows& panel() const { return *panel_; }

    std::unique_ptr<ModuleHost> module_;
    HWND window_ = nullptr;
    std::unique_ptr<PanelWindows> panel_;
};

// --- layout ----------------------------------------------------------------------------

// What CreateWindowEx is asked for, seen by a hook on the creating thread.
struct Creation {
    // Class and text are copied, since the strings the hook is shown need not outlast the creation
    // call.
    std::string className;
    std::string text;
    HWND parent;
    HINSTANCE instance;
    DWORD style;
    DWORD exStyle;
    int x, y, width, height, id;
};
// A hook procedure gets no pointer of its own, so the list it fills is reached through this
// global. While it is null, nothing is recorded.
std::vector<Creation>* creations = nullptr;

LRESULT CALLBACK RecordCreation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && creations) {
        const CREATESTRUCTA& cs = *reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
        // A class may be given as an atom instead of a string. The high word is then zero and the
        // value must not be read as text.
        const bool named = HIWORD(reinterpret_cast<UINT_PTR>(cs.lpszClass)) != 0;
        // For a child window the menu handle holds the control id.
        creations->push_back({named ? cs.lpszClass : "", cs.lpszName ? cs.lpszName : "", cs.hwndParent,
                              cs.hInstance, static_cast<DWORD>(cs.style), cs.dwExStyle, cs.x, cs.y, cs.cx, cs.cy,
                              static_cast<int>(reinterpret_cast<INT_PTR>(cs.hMenu))});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(FilterWindowLayout, ControlsAreCreatedAsTheTableSays) {
    // Started without the init message, so that the hook is in place before the panel creates its
    // first control.
    ModuleHost module(Options(), {}, /*init=*/false);
    ASSERT_TRUE(module.ok()) << module.error();
    const HWND window = module.host().filter()->hwnd;
    std::vector<Creation> created;
    creations = &created;
    // The hook sees this thread only, which is enough as long as the host creates the panel on the
    // thread that calls SendInit.
    HHOOK hook = SetWindowsHookExA(WH_CBT, RecordCreation, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);
    module.host().SendInit();
    UnhookWindowsHookEx(hook);
    // created is a local variable, so the global pointer is cleared before it can dangle.
    creations = nullptr;

    // The panel's own windows: children of the filter window or of a slider group.
    std::vector<HWND> groups;
    for (HWND w : ChildrenOf(window)) {
        // A Static that has children of its own is a slider group; plain labels have none.
        if (ClassOf(w) == "Static" && !ChildrenOf(w).empty()) groups.push_back(w);
    }
    ASSERT_EQ(groups.size(), 4u);
    std::vector<Creation> panel;
    // Counts the groups met so far in the record. The nth Static without text is paired with the
    // nth group window, which relies on siblings standing in the order they were created.
    int group = -1;
    for (const Creation& c : created) {
        if (c.parent == window) {
            panel.push_back(c);
            if (c.className == "STATIC" && c.text.empty()) ++group;
        } else if (group >= 0 && c.parent == groups[static_cast<std::size_t>(group)]) {
            // Windows with any other parent, such as the parts a combo box creates inside itself,
            // are left out of the comparison.
            panel.push_back(c);
        }
    }

    constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
    constexpr DWORD kCombo = kChild | WS_BORDER | WS_TABSTOP | CBS_AUTOHSCROLL;
    const DWORD kUpDown = 0x500000EA;
    // x and y count from the parent's corner, so a control with inGroup set is placed within its
    // group and repeats the same numbers in each slider.
    struct Row {
        const char* className;
        std::string text;
        bool inGroup;
        int x, y, width, height, id;
        DWORD style;
        DWORD exStyle;
    };
    // The rows stand in the order of creation. The four groups are 24 pixels apart, at 78, 102,
    // 126 and 150, and the check box follows at 174.
    const std::vector<Row> expected{
        {"STATIC", "Size", false, 8, 12, 70, 22, 1, kChild, 0},
        {"COMBOBOX", "", false, 82, 12, 126, 110, 40000, kCombo | CBS_DROPDOWN, WS_EX_CLIENTEDGE},
        {"BUTTON", "Add", false, 216, 12, 30, 20, 40003, kChild, 0},
        {"BUTTON", "Del", false, 254, 12, 30, 20, 40004, kChild, 0},
        {"STATIC", kFlatLabel, false, 8, 34, 70, 22, 1, kChild, 0},
        {"COMBOBOX", "", false, 82, 34, 126, 110, 40001, kCombo | CBS_DROPDOWNLIST, WS_EX_CLIENTEDGE},
        {"STATIC", kEdgeLabel, false, 8, 56, 70, 22, 1, kChild, 0},
        {"COMBOBOX", "", false, 82, 56, 126, 110, 40002, kCombo | CBS_DROPDOWNLIST, WS_EX_CLIENTEDGE},
        {"STATIC", "", false, 8, 78, 310, 24, 1, kChild, 0},
        {"STATIC", kNoiseLabel, true, 0, 4, 70, 16, 1, kChild, 0},
        {"msctls_trackbar32", "", true, 70, 0, 164, 24, 40005, kChild, 0},
        {"msctls_updown32", "", true, 238, 4, 32, 16, 1, kUpDown, 0},
        {"EDIT", "", true, 274, 4, 32, 16, 40005, kChild | ES_READONLY, 0},
        {"STATIC", "", false, 8, 102, 310, 24, 1, kChild, 0},
        {"STATIC", kSharpnessLabel, true, 0, 4, 70, 16, 1, kChild, 0},
        {"msctls_trackbar32", "", true, 70, 0, 164, 24, 40006, kChild, 0},
        {"msctls_updown32", "", true, 238, 4, 32, 16, 1, kUpDown, 0},
        {"EDIT", "", true, 274, 4, 32, 16, 40006, kChild | ES_READONLY, 0},
        {"STATIC", "", false, 8, 126, 310, 24, 1, kChild, 0},
        {"STATIC", kDeblurLabel, true, 0, 4, 70, 16, 1, kChild, 0},
        {"msctls_trackbar32", "", true, 70, 0, 164, 24, 40007, kChild, 0},
        {"msctls_updown32", "", true, 238, 4, 32, 16, 1, kUpDown, 0},
        {"EDIT", "", true, 274, 4, 32, 16, 40007, kChild | ES_READONLY, 0},
        {"STATIC", "", false, 8, 150, 310, 24, 1, kChild, 0},
        {"STATIC", kDetailLabel, true, 0, 4, 70, 16, 1, kChild, 0},
        {"msctls_trackbar32", "", true, 70, 0, 164, 24, 40009, kChild, 0},
        {"msctls_updown32", "", true, 238, 4, 32, 16, 1, kUpDown, 0},
        {"EDIT", "", true, 274, 4, 32, 16, 40009, kChild | ES_READONLY, 0},
        {"BUTTON", kSmoothingLabel, false, 8, 174, 236, 20, 40008, kChild | BS_AUTOCHECKBOX, 0},
    };
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(panel.size(), expected.size());
    // The controls have to be created under the module's instance, not that of the program that
    // loads it.
    const HINSTANCE moduleInstance = module.host().filter()->dll_hinst;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row& e = expected[i];
        const Creation& c = panel[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " (" << e.className << " " << e.id << ")");
        EXPECT_EQ(c.className, e.className);
        EXPECT_EQ(c.text, e.text);
        EXPECT_EQ(c.parent == window, !e.inGroup);
        EXPECT_EQ(c.instance, moduleInstance);
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.style, e.style);
        EXPECT_EQ(c.exStyle, e.exStyle);
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.width, e.width);
        EXPECT_EQ(c.height, e.height);
    }
    module.Exit();
}

TEST_F(FilterWindowTest, WindowsSitWhereTheLayoutPutsThemAndShowTheirTexts) {
    Open();
    struct Placed {
        HWND window;
        int x, y, width, height;
        std::string text;
    };
    const PanelWindows& p = panel();
    // The sharpness and deblurring sliders are checked in part only; the creation test above
    // covers each of their controls.
    const std::vector<Placed> expected{
        {ChildOf(window_, "Static", 1), 8, 12, 70, 22, "Size"},
        {p.addButton, 216, 12, 30, 20, "Add"},
        {p.delButton, 254, 12, 30, 20, "Del"},
        {p.noise.group, 8, 78, 310, 24, ""},
        {p.noise.label, 0, 4, 70, 16, kNoiseLabel},
        {p.noise.trackbar, 70, 0, 164, 24, ""},
        {p.noise.upDown, 238, 4, 32, 16, ""},
        {p.noise.number, 274, 4, 32, 16, "0"},
        {p.sharpness.group, 8, 102, 310, 24, ""},
        {p.sharpness.label, 0, 4, 70, 16, kSharpnessLabel},
        {p.deblur.group, 8, 126, 310, 24, ""},
        {p.deblur.label, 0, 4, 70, 16, kDeblurLabel},
        {p.deblur.number, 274, 4, 32, 16, "2"},
        {p.detail.group, 8, 150, 310, 24, ""},
        {p.detail.label, 0, 4, 70, 16, kDetailLabel},
        {p.detail.trackbar, 70, 0, 164, 24, ""},
        {p.detail.number, 274, 4, 32, 16, "0"},
        {p.check, 8, 174, 236, 20, kSmoothingLabel},
    };
    for (const Placed& e : expected) {
        SCOPED_TRACE(testing::Message() << "control " << GetDlgCtrlID(e.window) << " '" << e.text << "'");
        ASSERT_TRUE(e.window);
        const RECT r = PlaceOf(e.window);
        EXPECT_EQ(r.left, e.x);
        EXPECT_EQ(r.top, e.y);
        EXPECT_EQ(r.right - r.left, e.width);
        EXPECT_EQ(r.bottom - r.top, e.height);
        EXPECT_EQ(TextOf(e.window), e.text);
    }
    // The combos show one row of their height; the list drops below it.
    for (HWND combo : {p.sizeCombo, p.flatCombo, p.edgeCombo}) {
        const RECT r = PlaceOf(combo);
        EXPECT_EQ(r.left, 82);
        EXPECT_EQ(r.right - r.left, 126);
        // The combos are created 110 pixels high to make room for the dropped list, but closed
        // they must fit the 22 pixels between one row and the next (12, 34, 56).
        EXPECT_LE(r.bottom - r.top, 22);
    }
    EXPECT_EQ(PlaceOf(p.flatCombo).top, 34);
    EXPECT_EQ(PlaceOf(p.edgeCombo).top, 56);
    // Every control lies inside the filter window's client area.
    RECT client{};
    // A client rectangle starts at 0, 0, so its right and bottom are its width and height, and
    // these are the two edges compared.
    GetClientRect(window_, &client);
    for (HWND w : ChildrenOf(window_)) {
        const RECT r = PlaceOf(w);
        EXPECT_LE(r.right, client.right) << ClassOf(w) << " " << GetDlgCtrlID(w);
        EXPECT_LE(r.bottom, client.bottom) << ClassOf(w) << " " << GetDlgCtrlID(w);
    }
}

// A label wider than its field would wrap, and its end would not show.
TEST_F(FilterWindowTest, SliderLabelsFitTheirFields) {
    Open();
    const PanelWindows& p = panel();
    for (const SliderWindows* s : {&p.noise, &p.sharpness, &p.deblur, &p.detail}) {
        const std::string text = TextOf(s->label);
        HDC dc = GetDC(s->label);
        // A fresh device context has the system font selected, so the label's own font must go in
        // first or the width would be that of another font.
        const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(s->label, WM_GETFONT, 0, 0)));
        SIZE extent{};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        // The old font goes back before the context is released, since the label's font is only
        // borrowed.
        SelectObject(dc, old);
        ReleaseDC(s->label, dc);
        RECT field{};
        GetClientRect(s->label, &field);
        EXPECT_LE(extent.cx, field.right) << GetDlgCtrlID(s->trackbar);
    }
}

TEST_F(FilterWindowTest, TextControlsUseThePanelFont) {
    Open();
    const PanelWindows& p = panel();
    const HFONT font = reinterpret_cast<HFONT>(SendMessageA(p.addButton, WM_GETFONT, 0, 0));
    ASSERT_TRUE(font);
    // The handles themselves are compared, so the controls must share one font object and not
    // merely look alike.
    for (HWND w : {ChildOf(window_, "Static", 1), p.sizeCombo, p.flatCombo, p.edgeCombo, p.delButton, p.check,
                   p.noise.label, p.noise.number, p.deblur.label, p.deblur.number, p.detail.label,
                   p.detail.number}) {
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(w, WM_GETFONT, 0, 0)), font) << ClassOf(w);
    }
    LOGFONTA logFont{};
    ASSERT_TRUE(GetObjectA(font, sizeof(logFont), &logFont));
    // A positive height is that of the character cell, and a width of 0 lets Windows choose the
    // width that suits it.
    EXPECT_EQ(logFont.lfHeight, 12);
    EXPECT_EQ(logFont.lfWidth, 0);
    EXPECT_EQ(logFont.lfWeight, FW_MEDIUM);
    EXPECT_FALSE(logFont.lfItalic || logFont.lfUnderline || logFont.lfStrikeOut);
    EXPECT_EQ(logFont.lfCharSet, SHIFTJIS_CHARSET);
    EXPECT_EQ(logFont.lfQuality, PROOF_QUALITY);
    EXPECT_EQ(logFont.lfPitchAndFamily, FF_MODERN);
    EXPECT_EQ(std::string(logFont.lfFaceName), kFontFace);
}

// --- loading ------------------------------------------------------------------------------

TEST_F(FilterWindowTest, FirstUseShowsTheDefaults) {
    Open();
    const PanelWindows& p = panel();
    // With nothing stored, the list holds the built-in sizes and the first of them is selected.
    EXPECT_EQ(ItemsOf(p.sizeCombo), kDefaultSizes);
    EXPECT_EQ(SelectionOf(p.sizeCombo), 0);
    EXPECT_EQ(TextOf(p.sizeEdit), "640x480");
    EXPECT_EQ(EditBackground(p.sizeCombo, p.sizeEdit), GetSysColor(COLOR_WINDOW));

    EXPECT_EQ(ItemsOf(p.flatCombo), (std::vector<std::string>{"Linner", "B-Spline", "Lanczos2", "Lanczos3"}));
    EXPECT_EQ(ItemsOf(p.edgeCombo),
              (std::vector<std::string>{"Linner", "Lanczos2", "Lanczos3", "Lanczos4", "Lanczos5", "Lanczos6"}));
    // The edge data jumps from 0 to 2 because B-Spline, number 1, is offered for flat areas only.
    const std::vector<int> flatData{0, 1, 2, 3}, edgeData{0, 2, 3, 4, 5, 6};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(SendMessageA(p.flatCombo, CB_GETITEMDATA, i, 0), flatData[i]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(SendMessageA(p.edgeCombo, CB_GETITEMDATA, i, 0), edgeData[i]);
    EXPECT_EQ(SelectedTextOf(p.flatCombo), "Linner");
    EXPECT_EQ(SelectedTextOf(p.edgeCombo), "Lanczos3");

    struct Expected {
        const SliderWindows& slider;
        int maximum, position;
    };
    for (const Expected& e : {Expected{p.noise, 40, 0}, Expected{p.sharpness, 100, 0}, Expected{p.deblur, 3, 2},
                              Expected{p.detail, 100, 0}}) {
        SCOPED_TRACE(testing::Message() << "slider " << GetDlgCtrlID(e.slider.trackbar));
        EXPECT_EQ(SendMessageA(e.slider.trackbar, TBM_GETRANGEMIN, 0, 0), 0);
        EXPECT_EQ(SendMessageA(e.slider.trackbar, TBM_GETRANGEMAX, 0, 0), e.maximum);
        EXPECT_EQ(SendMessageA(e.slider.trackbar, TBM_GETLINESIZE, 0, 0), 1);
        EXPECT_EQ(SendMessageA(e.slider.trackbar, TBM_GETPAGESIZE, 0, 0), 1);
        // The range comes back through these two pointers. Starting at -1, they show up as wrong
        // if the control does not answer.
        int low = -1, high = -1;
        SendMessageA(e.slider.upDown, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, e.maximum);
        EXPECT_EQ(PositionOf(e.slider.trackbar), e.position);
        // Trackbar, up-down control and number field each hold a copy of the value, so all three
        // are checked against the same position.
        EXPECT_EQ(SendMessageA(e.slider.upDown, UDM_GETPOS32, 0, 0), e.position);
        EXPECT_EQ(TextOf(e.slider.number), std::to_string(e.position));
    }
    EXPECT_EQ(SendMessageA(p.check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(IsWindowEnabled(p.deblur.trackbar));
    EXPECT_EQ(NextFrameSize(*module_), std::make_pair(640, 480));
}

TEST_F(FilterWindowTest, SmallHostOffersTheSizesThatFitAndKeepsTheOthers) {
    Open({}, Options(1280, 720));
    // 1280x720 equals the host's maximum and is left out too, so a size that reaches the limit in
    // both directions already counts as too large.
    EXPECT_EQ(ItemsOf(panel().sizeCombo), (std::vector<std::string>{"640x480", "720x480"}));
    Exit();
    // The sizes that were not offered must still be stored, or one visit to a small host would
    // lose them.
    EXPECT_EQ(host().store().Get("Scale"), "640x480,720x480,1280x720,1280x960,1440x1080,1920x1080");
}

TEST_F(FilterWindowTest, SelectionBeyondTheHostShowsInvalidAndScalesNothing) {
    Open({}, Options(600, 600));
    // All the default sizes are at least 640 wide, so a limit of 600 leaves the list empty while
    // the field still shows the selection.
    EXPECT_EQ(ItemsOf(panel().sizeCombo), std::vector<std::string>{});
    EXPECT_EQ(TextOf(panel().sizeEdit), "640x480");
    EXPECT_EQ(EditBackground(panel().sizeCombo, panel().sizeEdit), kInvalidColour);
    // With an unusable selection the frame passes through at its own size.
    EXPECT_EQ(NextFrameSize(*module_), std::make_pair(200, 150));
}

TEST_F(FilterWindowTest, OutOfRangeStoredValuesAreShownClampedAndWrittenBackAsStored) {
    Open({{"Flat", "9"},
          {"Edge", "1"},
          {"NoiseReduction", "55"},
          {"Sharpness", "-5"},
          {"Deblurring", "7"},
          {"Smoothing", "5"},
          {"Detail", "150"},
          {"ScaleSel", "12x"}});
    const PanelWindows& p = panel();
    // There is no flat kernel 9, so nothing is selected, where a slider would show its nearest
    // limit.
    EXPECT_EQ(SelectionOf(p.flatCombo), CB_ERR);
    EXPECT_EQ(SelectionOf(p.edgeCombo), CB_ERR);  // B-Spline is not offered for edges
    // 55 is above the slider's maximum of 40 and is shown as 40; -5 below is shown as 0.
    EXPECT_EQ(PositionOf(p.noise.trackbar), 40);
    EXPECT_EQ(TextOf(p.noise.number), "40");
    EXPECT_EQ(PositionOf(p.sharpness.trackbar), 0);
    EXPECT_EQ(TextOf(p.sharpness.number), "0");
    EXPECT_EQ(PositionOf(p.deblur.trackbar), 3);
    EXPECT_EQ(TextOf(p.deblur.number), "3");
    EXPECT_EQ(PositionOf(p.detail.trackbar), 100);
    EXPECT_EQ(TextOf(p.detail.number), "100");
    // Any stored value but 0 could tick the box; here it is 5, and the 5 is kept.
    EXPECT_EQ(SendMessageA(p.check, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(TextOf(p.sizeEdit), "12x");
    EXPECT_EQ(EditBackground(p.sizeCombo, p.sizeEdit), kInvalidColour);
    // No control was touched, so exit must write the original values and not the clamped ones on
    // display.
    const standin::KeyStore& store = Exit();
    EXPECT_EQ(store.Get("Flat"), "9");
    EXPECT_EQ(store.Get("Edge"), "1");
    EXPECT_EQ(store.Get("NoiseReduction"), "55");
    EXPECT_EQ(store.Get("Sharpness"), "-5");
    EXPECT_EQ(store.Get("Deblurring"), "7");
    EXPECT_EQ(store.Get("Smoothing"), "5");
    EXPECT_EQ(store.Get("Detail"), "150");
    EXPECT_EQ(store.Get("ScaleSel"), "12x");
}

TEST_F(FilterWindowTest, LongStoredSelectionIsShownCutAndWrittenBackCut) {
    const std::string stored(5000, '7');
    Open({{"ScaleSel", stored}});
    EXPECT_EQ(EditBackground(panel().sizeCombo, panel().sizeEdit), kInvalidColour);
    Exit();
    // Of the 5000 characters the first 254 remain, and it is this cut text that is written back.
    EXPECT_EQ(host().store().Get("ScaleSel"), stored.substr(0, 254));
}

// --- the size field ---------------------------------------------------------------------

struct TypedCase {
    const char* typed;
    const char* shown;  // what the field holds afterwards
};

// Takes the panel helpers from the one base and the typed text from the other, so each case opens
// a panel of its own.
class SizeFieldTyping : public FilterWindowTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(SizeFieldTyping, KeepsOnlyTheCharactersOfASize) {
    Open();
    // The characters go in one at a time, and whether an x is accepted depends on what the field
    // already holds.
    ClearAndType(panel().sizeEdit, GetParam().typed);
    EXPECT_EQ(TextOf(panel().sizeEdit), GetParam().shown);
}

// An x is kept only after a plain whole number of at least 32 that fits in 32 bits: 31x loses it
// and 32x keeps it, 4294967295x keeps it and 99999999999x does not. A second x or one after 1.5 is
// dropped. Digits, comma and point stay; letters, spaces, slash and minus go.
INSTANTIATE_TEST_SUITE_P(Characters, SizeFieldTyping,
                         ::testing::Values(TypedCase{"x", ""}, TypedCase{"31x", "31"}, TypedCase{"32x", "32x"},
                                           TypedCase{"32X", "32X"}, TypedCase{"640,480", "640,480"},
                                           TypedCase{"640x480x", "640x480"}, TypedCase{"640/480", "640480"},
                                           TypedCase{"6a4 0-", "640"}, TypedCase{"1.5", "1.5"},
                                           TypedCase{"1.5x", "1.5"}, TypedCase{"99999999999x", "99999999999"},
                                           TypedCase{"4294967295x", "4294967295x"}));

TEST_F(FilterWindowTest, TypedSizeSteersTheNextFrameAndTheBackground) {
    Open();
    const PanelWindows& p = panel();
    ClearAndType(p.sizeEdit, "800x600");
    EXPECT_EQ(EditBackground(p.sizeCombo, p.sizeEdit), GetSysColor(COLOR_WINDOW));
    // No button is needed: a valid size takes effect as soon as it has been typed.
    EXPECT_EQ(NextFrameSize(*module_), std::make_pair(800, 600));
    EXPECT_GT(CommandsFrom(host(), 40000, CBN_EDITUPDATE), 0);
    EXPECT_GT(CommandsFrom(host(), 40000, CBN_EDITCHANGE), 0);

    // Every keystroke counts: on the way back to half a size the field was
    // 800x60 for a moment, the last valid size, which the frames keep.
    Type(p.sizeEdit, "\b\b\b");
    EXPECT_EQ(TextOf(p.sizeEdit), "800x");
    EXPECT_EQ(EditBackground(p.sizeCombo, p.sizeEdit), kInvalidColour);
    // The backspaces leave 800x60, 800x6 and 800x in turn. 60 is still accepted as a height and 6
    // is not, so 800x60 remains in force.
    EXPECT_EQ(NextFrameSize(*module_), std::make_pair(800, 60));
    Exit();
    // What is stored is the text in the field, not the last valid size that the frames use.
    EXPECT_EQ(host().store().Get("ScaleSel"), "800x");
}

TEST_F(FilterWindowTest, PastedTextIsNotFilteredAndCannotOverrunAnything) {
    Open();
    const PanelWindows& p = panel();
    const std::string pasted = std::string(3000, '9') + "x-? ";
    // Setting the text as a whole sends no WM_CHAR, so the filter on typed characters does not see
    // it.
    SendMessageA(p.sizeEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pasted.c_str()));
    // The change is announced by hand, so that the panel reads the new text at this point.
    SendMessageA(window_, WM_COMMAND, MAKEWPARAM(40000, CBN_EDITCHANGE), reinterpret_cast<LPARAM>(p.sizeCombo));
    EXPECT_EQ(EditBackground(p.sizeCombo, p.sizeEdit), kInvalidColour);
    Type(p.sizeEdit, "x");  // the whole text is no plain number
    // An unchanged length of 3004 shows that the typed x was refused and that the long text was
    // not cut.
    EXPECT_EQ(SendMessageA(p.sizeEdit, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(pasted.size()));
    Click(p.addButton);
    EXPECT_EQ(ItemsOf(p.sizeCombo), kDefaultSizes);
    Exit();
    EXPECT_EQ(host().store().Get("ScaleSel"), "");  // Add cleared the field
}

TEST_F(FilterWindowTest, BrushOnlyAnswersItsOwnEditField) {
    Open({{"ScaleSel", "12x"}});
    const PanelWindows& p = panel();
    // Checks that the marking is on, as the next expectation would mean nothing with a valid text.
    ASSERT_EQ(EditBackground(p.sizeCombo, p.sizeEdit), kInvalidColour);
    // A colour request naming another window is the combo box's own business.
    EXPECT_NE(EditBackground(p.sizeCombo, p.addButton), kInvalidColour);
    // The property is present on the combo box while the panel lives.
    EXPECT_NE(GetPropA(p.sizeCombo, "CComboListBkBrush"), nullptr);
}

TEST_F(FilterWindowTest, PickingItemsWithTheKeyboardChangesSizeAndKernels) {
    Open();
    const PanelWindows& p = panel();
    // The key goes to the edit field, where the focus is when a user types, and the combo box
    // moves its selection from there.
    PressKey(p.sizeEdit, VK_DOWN);
    EXPECT_EQ(SelectedTextOf(p.sizeCombo), "720x480");
    EXPECT_EQ(NextFrameSize(*module_), std::make_pair(720, 480));

    // The kernel combos are pure drop-down lists without an edit field, so the key goes to the
    // combo itself.
    PressKey(p.flatCombo, VK_DOWN);
    EXPECT_EQ(SelectedTextOf(p.flatCombo), "B-Spline");
    EXPECT_EQ(SelectedDataOf(p.flatCombo), 1);
    PressKey(p.edgeCombo, VK_END);
    EXPECT_EQ(SelectedTextOf(p.edgeCombo), "Lanczos6");
    EXPECT_GT(CommandsFrom(host(), 40001, CBN_SELCHANGE), 0);
    const standin::KeyStore& store = Exit();
    EXPECT_EQ(store.Get("Flat"), "1");
    // The kernel number is stored, not the list position: Lanczos6 is the sixth item, at index 5,
    // and is stored as 6.
    EXPECT_EQ(store.Get("Edge"), "6");
    EXPECT_EQ(store.Get("ScaleSel"), "720x480");
}

// --- Add and Del ------------------------------------------------------------------------

TEST_F(FilterWindowTest, AddInsertsTheTypedSizeInOrderOnce) {
    Open();
    const PanelWindows& p = panel();
    ClearAndType(p.sizeEdit, "800x600");
    Click(p.addButton);
    std::vector<std::string> expected = kDefaultSizes;
    // 800 lies between the widths 720 and 1280, so the new size belongs at index 2 and not at the
    // end.
    expected.insert(expected.begin() + 2, "800x600");
    EXPECT_EQ(ItemsOf(p.sizeCombo), expected);
    EXPECT_EQ(SelectedTextOf(p.sizeCombo), "800x600");
    // Adding the same size again must leave one entry and keep it selected.
    Click(p.addButton);  // already there
    EXPECT_EQ(ItemsOf(p.sizeCombo), expected);
    EXPECT_EQ(SelectedTextOf(p.sizeCombo), "800x600");
    Exit();
    EXPECT_EQ(host().store().Get("Scale"), "640x480,720x480,800x600,1280x720,1280x960,1440x1080,1920x1080");
}

TEST_F(FilterWindowTest, AddWithAnInvalidTextClearsTheFieldAndKeepsTheList) {
    Open();
    const PanelWindows& p = panel();
    ClearAndType(p.sizeEdit, "12");
    Click(p.addButton);
    EXPECT_EQ(ItemsOf(p.sizeCombo), kDefaultSizes);
    EXPECT_EQ(SelectionOf(p.sizeCombo), CB_ERR);
    EXPECT_EQ(TextOf(p.sizeEdit), "");
    // Clearing the field does not reset the size in use, so frames still come out at 640x480.
    EXPECT_EQ(NextFrameSize(*module_), std::make_pair(640, 480));
}

TEST_F(FilterWindowTest, AddOnASmallHostOffersTheHiddenSizesToo) {
    Open({}, Options(1280, 720));
    // The field holds 640x480, which is listed already. Even so, Add fills the list again, this
    // time with the sizes that are too large for this host.
    Click(panel().addButton);
    EXPECT_EQ(ItemsOf(panel().sizeCombo), kDefaultSizes);
}

TEST_F(FilterWindowTest, DelRemovesTheSelectedSizeAndSelectsTheOneBefore) {
    Open({{"ScaleSel", "1280x720"}});
    const PanelWindows& p = panel();
    ASSERT_EQ(SelectedTextOf(p.sizeCombo), "1280x720");
    // Index 2 is removed and the selection goes to index 1, so another click on Del would remove
    // 720x480.
    Click(p.delButton);
    EXPECT_EQ(ItemsOf(p.sizeCombo),
              (std::vector<std::string>{"640x480", "720x480", "1280x960", "1440x1080", "1920x1080"}));
    EXPECT_EQ(SelectedTextOf(p.sizeCombo), "720x480");
    // The size in use stays until another is picked or typed.
    EXPECT_EQ(NextFrameSize(*module_), std::make_pair(1280, 720));
    Exit();
    EXPECT_EQ(host().store().Get("Scale"), "640x480,720x480,1280x960,1440x1080,1920x1080");
}

TEST_F(FilterWindowTest, DelWithNothingSelectedSelectsTheFirstItem) {
    Open({{"ScaleSel", "800x600"}});
    const PanelWindows& p = panel();
    // A stored size that is not in the list is shown in the field without a selection, which is
    // the state this test needs.
    ASSERT_EQ(SelectionOf(p.sizeCombo), CB_ERR);
    Click(p.delButton);
    // The first click only selects. It deletes nothing, so a second click would be needed to
    // remove 640x480.
    EXPECT_EQ(ItemsOf(p.sizeCombo), kDefaultSizes);
    EXPECT_EQ(SelectedTextOf(p.sizeCombo), "640x480");
}

TEST_F(FilterWindowTest, DeletingEverySizeStoresNeitherSizeKey) {
    Open({{"Scale", "640x480,720x480"}, {"ScaleSel", "720x480"}});
    const PanelWindows& p = panel();
    for (int i = 0; i < 4; ++i) Click(p.delButton);  // two more clicks on the empty list
    EXPECT_EQ(ItemsOf(p.sizeCombo), std::vector<std::string>{});
    EXPECT_EQ(SelectionOf(p.sizeCombo), CB_ERR);
    const standin::KeyStore& store = Exit();
    // With no sizes left, exit leaves both keys as they were, so the next start finds the old list
    // and not an empty one.
    EXPECT_EQ(store.Get("Scale"), "640x480,720x480");
    EXPECT_EQ(store.Get("ScaleSel"), "720x480");
}

// --- sliders and the check box ------------------------------------------------------------

TEST_F(FilterWindowTest, TrackbarKeysMoveTheValueWithinTheRange) {
    Open();
    const SliderWindows& s = panel().deblur;
    // Deblurring starts at its default of 2, so one step to the right already reaches the maximum
    // of 3.
    PressKey(s.trackbar, VK_RIGHT);
    EXPECT_EQ(PositionOf(s.trackbar), 3);
    EXPECT_EQ(SendMessageA(s.upDown, UDM_GETPOS32, 0, 0), 3);
    EXPECT_EQ(TextOf(s.number), "3");
    PressKey(s.trackbar, VK_RIGHT);  // at the end
    EXPECT_EQ(PositionOf(s.trackbar), 3);
    PressKey(s.trackbar, VK_HOME);
    EXPECT_EQ(PositionOf(s.trackbar), 0);
    EXPECT_EQ(TextOf(s.number), "0");
    // The slider reports a scroll to the host as EN_CHANGE under its trackbar's id; three key
    // presses give at least three reports.
    EXPECT_GE(CommandsFrom(host(), 40007, EN_CHANGE), 3);
    Exit();
    EXPECT_EQ(host().store().Get("Deblurring"), "0");
}

// While the detail stage is on, deblurring (whose place it takes) is greyed
// as a whole and takes no input; at 0 it comes back with its value.
TEST_F(FilterWindowTest, DetailAboveZeroGreysTheDeblurringSlider) {
    Open({{"Deblurring", "1"}});
    const PanelWindows& p = panel();
    // The group is not in the list, as only the four controls inside it are checked for being
    // greyed.
    const HWND deblurWindows[] = {p.deblur.label, p.deblur.trackbar, p.deblur.upDown, p.deblur.number};
    for (HWND w : deblurWindows) EXPECT_TRUE(IsWindowEnabled(w)) << ClassOf(w);
    PressKey(p.detail.trackbar, VK_RIGHT);
    EXPECT_EQ(PositionOf(p.detail.trackbar), 1);
    EXPECT_GE(CommandsFrom(host(), 40009, EN_CHANGE), 1);
    for (HWND w : deblurWindows) EXPECT_FALSE(IsWindowEnabled(w)) << ClassOf(w);
    for (HWND w : {p.detail.label, p.detail.trackbar, p.noise.trackbar}) EXPECT_TRUE(IsWindowEnabled(w));
    // Greying must not touch the value, or it could not come back when detail returns to 0.
    EXPECT_EQ(PositionOf(p.deblur.trackbar), 1);
    ClickArrow(p.detail.upDown, /*increase=*/true);
    EXPECT_EQ(PositionOf(p.detail.trackbar), 2);
    EXPECT_FALSE(IsWindowEnabled(p.deblur.trackbar));
    PressKey(p.detail.trackbar, VK_HOME);
    EXPECT_EQ(PositionOf(p.detail.trackbar), 0);
    for (HWND w : deblurWindows) EXPECT_TRUE(IsWindowEnabled(w)) << ClassOf(w);
    // Leaves detail at 100 on exit, to show that the greyed slider's value of 1 is still stored.
    PressKey(p.detail.trackbar, VK_END);
    const standin::KeyStore& store = Exit();
    EXPECT_EQ(store.Get("Detail"), "100");
    EXPECT_EQ(store.Get("Deblurring"), "1");
}

TEST_F(FilterWindowTest, StoredDetailOpensWithDeblurringGreyed) {
    Open({{"Detail", "40"}});
    EXPECT_EQ(PositionOf(panel().detail.trackbar), 40);
    EXPECT_EQ(TextOf(panel().detail.number), "40");
    // The greying has to happen while the settings are loaded, as no slider has been moved yet.
    EXPECT_FALSE(IsWindowEnabled(panel().deblur.trackbar));
    EXPECT_EQ(PositionOf(panel().deblur.trackbar), 2);
}

TEST_F(FilterWindowTest, UpDownArrowsMoveByOneAndReportEachScroll) {
    Open();
    const SliderWindows& s = panel().sharpness;
    // Opening the panel may have logged commands already, so the count starts from an empty log.
    host().log().windowCommands.clear();
    const int redraws = host().log().redrawRequests;
    ClickArrow(s.upDown, /*increase=*/true);
    EXPECT_EQ(PositionOf(s.trackbar), 1);
    EXPECT_EQ(TextOf(s.number), "1");
    // One click may cause more than one report, so the number is measured here and serves as the
    // unit for the checks that follow.
    const int perClick = CommandsFrom(host(), 40006, EN_CHANGE);
    EXPECT_GE(perClick, 1);
    // Each report asks for exactly one redraw while the filter is active.
    EXPECT_EQ(host().log().redrawRequests - redraws, perClick);
    ClickArrow(s.upDown, true);
    ClickArrow(s.upDown, true);
    EXPECT_EQ(PositionOf(s.trackbar), 3);
    EXPECT_EQ(CommandsFrom(host(), 40006, EN_CHANGE), 3 * perClick);
    // Five clicks down from 3 are two more than needed, so the last ones push against the lower
    // end.
    for (int i = 0; i < 5; ++i) ClickArrow(s.upDown, /*increase=*/false);
    EXPECT_EQ(PositionOf(s.trackbar), 0);  // stays at the end
    EXPECT_EQ(TextOf(s.number), "0");
    ClickArrow(s.upDown, true);
    // Leaves the slider at 1, so the stored value shows that the arrow still works after the
    // clicks at the end.
    Exit();
    EXPECT_EQ(host().store().Get("Sharpness"), "1");
}

TEST_F(FilterWindowTest, UpDownAtTheTopOfTheRangeStaysThere) {
    Open({{"NoiseReduction", "40"}});
    const SliderWindows& s = panel().noise;
    ClickArrow(s.upDown, true);
    EXPECT_EQ(PositionOf(s.trackbar), 40);
    EXPECT_EQ(TextOf(s.number), "40");
    // After the click that had no effect, one step down must give 39 at once; a position that had
    // crept past 40 would show here.
    ClickArrow(s.upDown, false);
    EXPECT_EQ(PositionOf(s.trackbar), 39);
    Exit();
    EXPECT_EQ(host().store().Get("NoiseReduction"), "39");
}

TEST_F(FilterWindowTest, CommandsAskForARedrawOnlyWhileTheFilterIsActive) {
    Open();
    const SliderWindows& s = panel().noise;
    host().SetFilterActive(false);
    const int redraws = host().log().redrawRequests;
    PressKey(s.trackbar, VK_RIGHT);
    Click(panel().check);
    // Neither the slider nor the check box may ask for a redraw while the filter is off.
    EXPECT_EQ(host().log().redrawRequests, redraws);
    host().SetFilterActive(true);
    PressKey(s.trackbar, VK_RIGHT);
    EXPECT_GT(host().log().redrawRequests, redraws);
    const standin::KeyStore& store = Exit();
    // One step was made with the filter off and one with it on, so 2 shows that both counted.
    EXPECT_EQ(store.Get("NoiseReduction"), "2");  // the setting changed either way
    EXPECT_EQ(store.Get("Smoothing"), "1");
}

TEST_F(FilterWindowTest, NumberFieldNotificationsStayInTheGroup) {
    Open();
    host().log().windowCommands.clear();
    // A changed edit field notifies its parent, which here is the group. The group must keep that
    // to itself, since its EN_CHANGE to the filter window stands for a scroll.
    SendMessageA(panel().noise.number, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("17"));
    EXPECT_TRUE(host().log().windowCommands.empty());
    Exit();
    // The number field only displays the value, so a text put into it does not change the setting.
    EXPECT_EQ(host().store().Get("NoiseReduction"), "0");
}

TEST_F(FilterWindowTest, CheckBoxClicksToggleSmoothing) {
    Open();
    Click(panel().check);
    EXPECT_EQ(SendMessageA(panel().check, BM_GETCHECK, 0, 0), BST_CHECKED);
    Exit();
    EXPECT_EQ(host().store().Get("Smoothing"), "1");

    // The second Open replaces the module and its host, so this half starts from its own stored
    // value of 1.
    Open({{"Smoothing", "1"}});
    Click(panel().check);
    EXPECT_EQ(SendMessageA(panel().check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    Exit();
    EXPECT_EQ(host().store().Get("Smoothing"), "0");
}

// --- the panel's life --------------------------------------------------------------------

TEST_F(FilterWindowTest, ExitTakesEveryControlAndPropertyAway) {
    Open();
    Exit();
    // The window itself belongs to the host and is still there to be asked; only the panel's
    // controls are gone.
    EXPECT_TRUE(ChildrenOf(window_).empty());
    EXPECT_EQ(GetPropA(window_, "INSTANCE"), nullptr);
    // Commands after exit find no panel.
    host().log().windowCommands.clear();
    // FALSE shows that the module took no action on the command, now that its window property is
    // gone.
    EXPECT_EQ(host().SendWindowMessage(WM_COMMAND, MAKEWPARAM(40008, BN_CLICKED), 0), FALSE);
}

TEST_F(FilterWindowTest, SecondInitRebuildsOnePanelFromTheFirstOnesSettings) {
    Open();
    // Moves noise reduction to its maximum of 40, a value that differs from the default and can be
    // recognised after the rebuild.
    PressKey(panel().noise.trackbar, VK_END);
    const std::size_t controls = ChildrenOf(window_).size();
    host().SendInit();
    // The same number of children means that the first panel was removed and not left beneath the
    // second.
    EXPECT_EQ(ChildrenOf(window_).size(), controls);
    // The handles in panel_ belong to the first panel, so the new controls have to be looked up
    // again.
    const PanelWindows rebuilt(window_);
    EXPECT_EQ(PositionOf(rebuilt.noise.trackbar), 40);
    EXPECT_NE(GetPropA(window_, "INSTANCE"), nullptr);
    // A step down to 39 shows that the new controls steer the settings that are stored, not just
    // that they show them.
    PressKey(rebuilt.noise.trackbar, VK_LEFT);
    Exit();
    EXPECT_EQ(host().store().Get("NoiseReduction"), "39");
}

TEST(FilterWindowExit, WithoutInitDoesNothing) {
    ModuleHost module(Options(), {}, /*init=*/false);
    ASSERT_TRUE(module.ok()) << module.error();
    // Without an init there is no panel to take down, so exit reports FALSE and saves nothing.
    EXPECT_EQ(module.host().SendExit(), FALSE);
    EXPECT_TRUE(ChildrenOf(module.host().filter()->hwnd).empty());
    EXPECT_EQ(module.host().log().iniSaves, 0);
}

}  // namespace

#endif  // _WIN32
