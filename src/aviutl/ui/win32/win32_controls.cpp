/*
 * Creates the panel's controls as Win32 child windows and hands them out as owned objects behind
 * the abstract control types. CreateFilterWindowControls makes the factory, whose constructor
 * registers the common control classes before a slider can be asked for. Each Create method
 * allocates without throwing, lets the object make its windows, then checks the handles. A failure
 * at either step gives null, and the half-made object is deleted on return.
 */
#include "aviutl/ui/win32/win32_controls.h"

#include <commctrl.h>

#include <new>

#include "aviutl/ui/win32/combo_list.h"
#include "aviutl/ui/win32/slider.h"

namespace {

// The id travels in the menu parameter, which for a child window is its control identifier. Null
// when the window cannot be created.
HWND CreateButtonWindow(const ControlParent& parent, const char* text, DWORD style, int x, int y, int width,
                        int height, int id) {
    const HWND window = CreateWindowExA(0, "BUTTON", text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                                        parent.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                        parent.instance, nullptr);
    if (window) SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(parent.font), FALSE);
    return window;
}

}  // namespace

CPushButton::CPushButton(const ControlParent& parent, const char* text, int x, int y, int width, int height, int id)
    : window_(CreateButtonWindow(parent, text, BS_PUSHBUTTON, x, y, width, height, id)) {}

CPushButton::~CPushButton() {
    // Null when creation failed and the factory is discarding the object.
    if (window_) DestroyWindow(window_);
}

// BS_AUTOCHECKBOX flips its own mark on a click, so the state lives in the window and Checked asks
// for it there.
CCheckBox::CCheckBox(const ControlParent& parent, const char* text, int x, int y, int width, int height, int id)
    : window_(CreateButtonWindow(parent, text, BS_AUTOCHECKBOX, x, y, width, height, id)) {}

CCheckBox::~CCheckBox() {
    if (window_) DestroyWindow(window_);
}

void CCheckBox::SetChecked(bool checked) {
    SendMessageA(window_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool CCheckBox::Checked() const { return SendMessageA(window_, BM_GETCHECK, 0, 0) == BST_CHECKED; }

CWin32ControlFactory::CWin32ControlFactory() {
    INITCOMMONCONTROLSEX classes{};
    classes.dwSize = sizeof(classes);
    // Trackbars come with the bar classes, while the up-down control has a flag of its own; a
    // slider uses both.
    classes.dwICC = ICC_BAR_CLASSES | ICC_UPDOWN_CLASS;
    InitCommonControlsEx(&classes);
}

std::unique_ptr<CComboControl> CWin32ControlFactory::CreateCombo(const ControlParent& parent, const char* label,
                                                                 int y, int id, bool dropDownList) {
    std::unique_ptr<CComboList> list(new (std::nothrow) CComboList);
    if (!list) return nullptr;
    list->Create(label, y, parent.window, parent.instance, id, parent.font, dropDownList);
    // The result of Create is not used here; the combo handle tells whether it worked.
    if (!list->combo) return nullptr;
    return list;
}

std::unique_ptr<CButtonControl> CWin32ControlFactory::CreateButton(const ControlParent& parent, const char* text,
                                                                   int x, int y, int width, int height, int id) {
    std::unique_ptr<CPushButton> button(new (std::nothrow) CPushButton(parent, text, x, y, width, height, id));
    // The allocation is tested first, since window() needs an object.
    if (!button || !button->window()) return nullptr;
    return button;
}

// Only the group and the trackbar are required: a slider lacking its label, number field or
// up-down control is still returned.
std::unique_ptr<CSliderControl> CWin32ControlFactory::CreateSlider(const ControlParent& parent, const char* label,
                                                                   int y, int id) {
    std::unique_ptr<CSlider> slider(new (std::nothrow) CSlider);
    if (!slider) return nullptr;
    slider->Create(parent.window, y, parent.instance, id, parent.font, label);
    // Without its trackbar a slider has no value to show or report.
    if (!slider->group || !slider->trackbar) return nullptr;
    return slider;
}

std::unique_ptr<CCheckControl> CWin32ControlFactory::CreateCheck(const ControlParent& parent, const char* text, int x,
                                                                 int y, int width, int height, int id) {
    std::unique_ptr<CCheckBox> check(new (std::nothrow) CCheckBox(parent, text, x, y, width, height, id));
    if (!check || !check->window()) return nullptr;
    return check;
}

// Null when memory runs out, in which case the constructor has not run and no classes were
// registered.
std::unique_ptr<CPanelControlFactory> CreateFilterWindowControls() {
    return std::unique_ptr<CPanelControlFactory>(new (std::nothrow) CWin32ControlFactory);
}
