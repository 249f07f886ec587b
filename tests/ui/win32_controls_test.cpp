// The Win32 controls on their own, in a window of the test's: the subclass
// life cycle, reading item texts of any length, sliders clamping, and
// controls whose windows never appeared.
#ifdef _WIN32

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_host.h"
#include "aviutl/ui/config_panel.h"
#include "aviutl/ui/memory_controls.h"
#include "aviutl/ui/win32/combo_list.h"
#include "aviutl/ui/win32/slider.h"
#include "aviutl/ui/win32/subclass_wnd.h"

namespace {

// With a null name this gives the handle of the running executable.
HINSTANCE ThisProgram() { return GetModuleHandleA(nullptr); }

// A top-level window to build controls in.
class ParentWindow {
public:
    // Uses the system's STATIC class, which needs no registration. Without WS_VISIBLE the window
    // stays hidden during the tests.
    ParentWindow() {
        window_ = CreateWindowExA(0, "STATIC", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                  ThisProgram(), nullptr);
    }
    // Destroying a window destroys its children too. Tests declare the parent first, so control
    // objects are destroyed while their windows can still exist.
    ~ParentWindow() {
        if (window_) DestroyWindow(window_);
    }
    HWND get() const { return window_; }

private:
    HWND window_;
};

// Counts what arrives and passes each message on, so the window goes on behaving as its own class
// does while it is watched.
class CountingSubclass final : public CSubclassWnd {
public:
    int messages = 0;
    UINT last = 0;

protected:
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        ++messages;
        last = message;
        return DefaultProc(window, message, wParam, lParam);
    }
};

// A hidden child; it goes with its parent unless the test destroys it earlier.
HWND NewStatic(HWND parent) {
    return CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, parent, nullptr, ThisProgram(), nullptr);
}

TEST(SubclassWnd, AttachRoutesMessagesAndDetachPutsTheWindowBack) {
    ParentWindow parent;
    const HWND window = NewStatic(parent.get());
    ASSERT_TRUE(window);
    // Read before Attach, as the reference for both the saved procedure and the state after
    // Detach.
    const LONG_PTR ownProc = GetWindowLongPtrA(window, GWLP_WNDPROC);
    CountingSubclass subclass;
    ASSERT_EQ(subclass.Attach(window), 1);
    EXPECT_EQ(subclass.hwnd, window);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(subclass.prevProc), ownProc);
    // The object's address is kept as a window property, so the property has to be gone after
    // Detach or it would outlive the object.
    EXPECT_EQ(GetPropA(window, "_subclasswnd_class_"), static_cast<HANDLE>(&subclass));
    // Messages from WM_USER on are private to a window class, so seeing this one in the subclass
    // shows that the routing works.
    SendMessageA(window, WM_USER + 7, 0, 0);
    EXPECT_EQ(subclass.last, static_cast<UINT>(WM_USER + 7));

    ASSERT_EQ(subclass.Detach(), 1);
    EXPECT_EQ(subclass.hwnd, nullptr);
    EXPECT_EQ(subclass.prevProc, nullptr);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), ownProc);
    EXPECT_EQ(GetPropA(window, "_subclasswnd_class_"), nullptr);
    // A snapshot of the counter: the message sent next must reach the window without raising it.
    const int counted = subclass.messages;
    SendMessageA(window, WM_USER + 8, 0, 0);
    EXPECT_EQ(subclass.messages, counted);
    EXPECT_EQ(subclass.Detach(), 0);  // nothing to put back
    DestroyWindow(window);
}

TEST(SubclassWnd, DetachesItselfWhenTheWindowIsDestroyed) {
    ParentWindow parent;
    const HWND window = NewStatic(parent.get());
    CountingSubclass subclass;
    ASSERT_EQ(subclass.Attach(window), 1);
    // Windows sends WM_NCDESTROY after WM_DESTROY. Had the subclass still been attached, that
    // would have been the last message, so the check below shows it came off during WM_DESTROY.
    DestroyWindow(window);
    // WM_DESTROY was the last message it saw: the window ended unsubclassed.
    EXPECT_EQ(subclass.last, static_cast<UINT>(WM_DESTROY));
    EXPECT_EQ(subclass.hwnd, nullptr);
    EXPECT_EQ(subclass.prevProc, nullptr);
}

// Attach and Detach report success as 1 and failure as 0; after a failed Attach there is nothing
// for Detach to undo.
TEST(SubclassWnd, AttachingToNoWindowFailsAndChangesNothing) {
    CountingSubclass subclass;
    EXPECT_EQ(subclass.Attach(nullptr), 0);
    EXPECT_EQ(subclass.hwnd, nullptr);
    EXPECT_EQ(subclass.prevProc, nullptr);
    EXPECT_EQ(subclass.Detach(), 0);
}

TEST(SubclassWnd, DestructorPutsTheWindowBack) {
    ParentWindow parent;
    const HWND window = NewStatic(parent.get());
    const LONG_PTR ownProc = GetWindowLongPtrA(window, GWLP_WNDPROC);
    {
        // The inner block ends the subclass object while the window is still alive, so the
        // restored procedure can be read afterwards.
        CountingSubclass subclass;
        ASSERT_EQ(subclass.Attach(window), 1);
    }
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), ownProc);
    EXPECT_EQ(GetPropA(window, "_subclasswnd_class_"), nullptr);
    DestroyWindow(window);
}

TEST(ComboList, EditableComboSubclassesItsEditFieldAndDestroyTakesBothOff) {
    ParentWindow parent;
    CComboList list;
    list.Create("Size", 12, parent.get(), ThisProgram(), 40000, nullptr, false);
    ASSERT_TRUE(list.combo);
    COMBOBOXINFO info{};
    // GetComboBoxInfo fails unless the structure's size is filled in first. Its hwndItem is the
    // edit field inside the combo.
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetComboBoxInfo(list.combo, &info));
    EXPECT_EQ(list.editSubclass.hwnd, info.hwndItem);
    EXPECT_EQ(list.comboSubclass.hwnd, list.combo);
    EXPECT_EQ(GetPropA(list.combo, "CComboListBkBrush"), static_cast<HANDLE>(list.normalBrush));
    EXPECT_EQ(list.RowWidth(), 200);
    EXPECT_EQ(list.RowHeight(), 22);
    // Copied so that the window can still be asked about, whatever Destroy does to the member.
    const HWND combo = list.combo;
    list.Destroy();
    EXPECT_FALSE(IsWindow(combo));
    EXPECT_EQ(list.editSubclass.hwnd, nullptr);
    EXPECT_EQ(list.comboSubclass.hwnd, nullptr);
    list.Destroy();  // again: nothing left to do
}

// The last flag of Create chooses the kind: true gives a plain drop-down list, which has no edit
// field to subclass.
TEST(ComboList, DropDownListHasNoEditSubclass) {
    ParentWindow parent;
    CComboList list;
    list.Create("Flat", 34, parent.get(), ThisProgram(), 40001, nullptr, true);
    ASSERT_TRUE(list.combo);
    EXPECT_EQ(list.editSubclass.hwnd, nullptr);
    EXPECT_EQ(list.comboSubclass.hwnd, list.combo);
}

TEST(ComboList, ItemTextsOfAnyLengthStayInsideTheBuffer) {
    ParentWindow parent;
    CComboList list;
    list.Create("Size", 12, parent.get(), ThisProgram(), 40000, nullptr, false);
    // The lengths run from empty to far too long, with neighbours such as 254, 255 and 256 to
    // catch a terminator that is one byte off.
    for (std::size_t length : {0u, 21u, 254u, 255u, 256u, 1000u}) {
        SCOPED_TRACE(testing::Message() << "item of " << length << " characters");
        list.ResetContent();
        const std::string item(length, 'a');
        list.AddItem(item, 0);
        // The 64 extra bytes are a guard area filled with 'G'; any write past kItemTextBytes
        // changes one of them and fails the loop below.
        std::vector<char> buffer(CComboList::kItemTextBytes + 64, 'G');
        EXPECT_NE(list.GetItemText(0, buffer.data()), CB_ERR);
        // One byte of the buffer belongs to the terminator, so a longer item is cut to
        // kItemTextBytes - 1 characters.
        const std::size_t kept = std::min<std::size_t>(length, CComboList::kItemTextBytes - 1);
        EXPECT_EQ(std::string(buffer.data()), item.substr(0, kept));
        for (std::size_t i = CComboList::kItemTextBytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'G') << i;
        EXPECT_EQ(list.ItemText(0), item.substr(0, kept));
    }
    // An index with no item must report CB_ERR and leave the caller's buffer as it was.
    char untouched[CComboList::kItemTextBytes] = "kept";
    EXPECT_EQ(list.GetItemText(5, untouched), CB_ERR);
    EXPECT_STREQ(untouched, "kept");
    EXPECT_EQ(list.ItemText(5), "");
}

TEST(ComboList, WithoutWindowsDestroyIsHarmless) {
    CComboList list;
    list.Destroy();
    list.Destroy();
    EXPECT_EQ(list.comboSubclass.hwnd, nullptr);
    EXPECT_EQ(list.editSubclass.hwnd, nullptr);
    CComboList inNoWindow;
    inNoWindow.Create("Size", 12, nullptr, ThisProgram(), 40000, nullptr, false);  // a child needs a parent
    EXPECT_EQ(inNoWindow.combo, nullptr);
    EXPECT_EQ(inNoWindow.comboSubclass.hwnd, nullptr);
}

TEST(Slider, ValuesAreClampedIntoTheRangeAndShown) {
    ParentWindow parent;
    CSlider slider;
    slider.Create(parent.get(), 78, ThisProgram(), 40007, nullptr, "Deblur");
    ASSERT_TRUE(slider.trackbar);
    EXPECT_EQ(SendMessageA(slider.trackbar, TBM_GETRANGEMAX, 0, 0), 100);  // until told otherwise
    // From here the range is 0 to 3, so 5 is shown as 3 and -2 as 0. Position and the number field
    // must agree each time.
    slider.SetRange(3);
    struct Case {
        int value, shown;
    };
    for (const Case& c : {Case{5, 3}, Case{-2, 0}, Case{2, 2}, Case{3, 3}}) {
        slider.SetValue(c.value);
        EXPECT_EQ(slider.Position(), c.shown) << c.value;
        char text[16] = {};
        GetWindowTextA(slider.edit, text, sizeof(text));
        EXPECT_EQ(std::string(text), std::to_string(c.shown)) << c.value;
    }
    const HWND group = slider.group;
    slider.Destroy();
    EXPECT_FALSE(IsWindow(group));
    EXPECT_EQ(slider.numSubclass.hwnd, nullptr);
    slider.Destroy();
}

// A window that records the commands it receives, as the filter window would get them.
std::vector<WPARAM> receivedCommands;
// The answer 5 differs from the usual 0, so the slider test can tell that it travelled back from
// here. The log is a global because a plain window procedure has no object to keep it in.
LRESULT CALLBACK RecordCommands(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        receivedCommands.push_back(wParam);
        return 5;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(Slider, UpDownStepsByOneLineAndEveryScrollIsReported) {
    // The static makes registration happen once per process; registering the same class name again
    // would fail, for example when the test is repeated.
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordCommands;
        wc.hInstance = ThisProgram();
        wc.lpszClassName = "AmplexaCommandRecorder";
        return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    const HWND parent = CreateWindowExA(0, "AmplexaCommandRecorder", "", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                                        nullptr, ThisProgram(), nullptr);
    ASSERT_TRUE(parent);
    CSlider slider;
    slider.Create(parent, 78, ThisProgram(), 40006, nullptr, "Sharpness");
    // Building the slider may already have sent commands; only those from here on count.
    receivedCommands.clear();

    // Whatever change the up-down proposes, the step is one line.
    const int upDownId = GetDlgCtrlID(slider.upDown);
    for (int proposed : {5, 1, -1, -7}) {
        NMUPDOWN change{};
        change.hdr.hwndFrom = slider.upDown;
        change.hdr.idFrom = static_cast<UINT_PTR>(upDownId);
        change.hdr.code = UDN_DELTAPOS;
        change.iDelta = proposed;
        // The handler rewrites iDelta in place, so 5 becomes 1 and -7 becomes -1. Returning 0 lets
        // the up-down go ahead with the change.
        EXPECT_EQ(SendMessageA(slider.group, WM_NOTIFY, upDownId, reinterpret_cast<LPARAM>(&change)), 0);
        EXPECT_EQ(change.iDelta, proposed > 0 ? 1 : -1) << proposed;
    }
    // A proposed step is not yet a scroll, so nothing has been reported to the parent.
    EXPECT_TRUE(receivedCommands.empty());

    // A scroll from either control brings the other and the number along and
    // returns what the filter window answered.
    SendMessageA(slider.trackbar, TBM_SETPOS, TRUE, 30);
    EXPECT_EQ(SendMessageA(slider.group, WM_HSCROLL, TB_THUMBTRACK, reinterpret_cast<LPARAM>(slider.trackbar)), 5);
    EXPECT_EQ(SendMessageA(slider.upDown, UDM_GETPOS32, 0, 0), 30);
    SendMessageA(slider.upDown, UDM_SETPOS32, 0, 12);
    EXPECT_EQ(SendMessageA(slider.group, WM_HSCROLL, SB_ENDSCROLL, reinterpret_cast<LPARAM>(slider.upDown)), 5);
    EXPECT_EQ(slider.Position(), 12);
    char text[16] = {};
    GetWindowTextA(slider.edit, text, sizeof(text));
    EXPECT_STREQ(text, "12");
    // The slider's id is in the low word and the notification in the high word. Two scrolls give
    // two equal commands.
    const WPARAM command = MAKEWPARAM(40006, EN_CHANGE);
    EXPECT_EQ(receivedCommands, (std::vector<WPARAM>{command, command}));

    // A scroll from anywhere else is not the slider's.
    receivedCommands.clear();
    // The lParam names the control that scrolled; here it is the parent window, which is neither
    // of the slider's two.
    SendMessageA(slider.group, WM_HSCROLL, SB_ENDSCROLL, reinterpret_cast<LPARAM>(parent));
    EXPECT_TRUE(receivedCommands.empty());
    slider.Destroy();
    DestroyWindow(parent);
}

TEST(Slider, WithoutWindowsDestroyIsHarmless) {
    CSlider slider;
    slider.Destroy();
    CSlider inNoWindow;
    inNoWindow.Create(nullptr, 78, ThisProgram(), 40005, nullptr, "Noise");
    EXPECT_EQ(inNoWindow.group, nullptr);
    EXPECT_EQ(inNoWindow.numSubclass.hwnd, nullptr);
    inNoWindow.Destroy();
}

// The Win32 factory is given no parent window, so the panel falls back to controls held in memory.
// It must still take a size, react to a command and save.
TEST(Win32Panel, ControlsThatCannotAppearLeaveAWorkingPanel) {
    FakeHost host;
    CConfigPanel panel(CreateFilterWindowControls());
    // No filter window: no child control can be created.
    ASSERT_TRUE(panel.Build(host.editp(), nullptr, host.filter()));
    ASSERT_NE(dynamic_cast<CMemoryCombo*>(panel.sizeList.get()), nullptr);
    EXPECT_EQ(panel.width, 640);
    panel.sizeList->SetText("800x600");
    // The test passes in the change command that a real combo would have sent to the filter
    // window.
    EXPECT_EQ(panel.OnCommand(WM_COMMAND, MAKEWPARAM(40000, CBN_EDITCHANGE)), 1);
    EXPECT_EQ(panel.width, 800);
    panel.SaveAndDestroy();
    EXPECT_EQ(host.store["ScaleSel"], "800x600");
}

}  // namespace

#endif  // _WIN32
