/*
 * Wraps a labelled system combo box, with two window subclasses that control its colours and its
 * typing. Create makes the windows, stores the current brush on the combo as a window property and
 * attaches the subclasses; the list and text methods then work by sending messages to the combo.
 * The property links SetValidBackground, which replaces it, to the painting subclass, which reads
 * it. Typed characters reach the edit subclass first, which lets AcceptsSizeCharacter decide.
 */
#include "aviutl/ui/win32/combo_list.h"

#include <cstring>
#include <vector>

#include "aviutl/ui/output_size.h"

namespace {

// The edit field reports at most this many characters to the character test:
// more than any number that fits in 32 bits.
constexpr int kTestedTextChars = 15;

HWND EditFieldOf(HWND combo) {
    COMBOBOXINFO info{};
    // GetComboBoxInfo fails unless the structure's size is filled in first.
    info.cbSize = sizeof(info);
    if (!GetComboBoxInfo(combo, &info)) return nullptr;
    return info.hwndItem;
}

void SetFont(HWND window, HFONT font) { SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE); }

}  // namespace

bool AcceptsSizeCharacter(unsigned character, const char* currentText) {
    // Backspace and tab arrive as characters too, so they must be let through for editing and
    // keyboard navigation.
    if (character == '\b' || character == '\t' || character == '.' || (character >= '0' && character <= '9')) {
        return true;
    }
    if (character != ',' && character != 'x' && character != 'X') return false;
    std::uint32_t number = 0;
    // The whole text must still be a plain number, which allows one separator: after "640" an "x"
    // is taken, after "640x" another is not, and after "31" the number is too small. A null text
    // counts as empty and refuses the separator.
    return ParseUnsigned32(currentText ? currentText : "", &number) && number >= 32;
}

LRESULT CComboList::CComboSubclass::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // An edit control asks its parent for its colours, and here that parent is the combo, which is
    // why the combo itself is subclassed.
    if (message == WM_CTLCOLOREDIT) {
        const HWND edit = EditFieldOf(window);
        if (edit && reinterpret_cast<HWND>(lParam) == edit) {
            const HDC dc = reinterpret_cast<HDC>(wParam);
            // Without this the text would be drawn on its own background colour instead of on the
            // returned brush.
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0, 0, 0));
            return reinterpret_cast<LRESULT>(GetPropA(window, kBrushProperty));
        }
    }
    return DefaultProc(window, message, wParam, lParam);
}

LRESULT CComboList::CComboEditSubclass::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CHAR) {
        char text[kTestedTextChars + 1] = {};
        GetWindowTextA(window, text, sizeof(text));
        // Returning without DefaultProc swallows the character, so the edit field never sees it.
        if (!AcceptsSizeCharacter(static_cast<unsigned>(wParam), text)) return 0;
    }
    return DefaultProc(window, message, wParam, lParam);
}

CComboList::CComboList()
    : invalidBrush(CreateSolidBrush(kInvalidColour)), normalBrush(CreateSolidBrush(GetSysColor(COLOR_WINDOW))) {
    // Borrows one of the two brushes and owns nothing, so Destroy deletes only the other two
    // handles.
    currentBrush = normalBrush;
}

CComboList::~CComboList() { Destroy(); }

void CComboList::Create(const char* labelText, int y, HWND parent, HINSTANCE instance, int id, HFONT font,
                        bool dropDownList) {
    label = CreateWindowExA(0, "STATIC", labelText, WS_CHILD | WS_VISIBLE, 8, y, 70, 22, parent,
                            reinterpret_cast<HMENU>(1), instance, nullptr);
    SetFont(label, font);
    const DWORD kind = dropDownList ? CBS_DROPDOWNLIST : CBS_DROPDOWN;
    // The height of 110 covers the dropped-down list as well as the field.
    combo = CreateWindowExA(WS_EX_CLIENTEDGE, "COMBOBOX", nullptr,
                            WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | CBS_AUTOHSCROLL | kind, 82, y, 126, 110,
                            parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SetFont(combo, font);
    // Set before the subclass is attached, so its first colour request already finds a brush.
    SetPropA(combo, kBrushProperty, currentBrush);
    comboSubclass.Attach(combo);
    // A fixed list offers no typing, so there is nothing to filter.
    if (!dropDownList) {
        if (const HWND edit = EditFieldOf(combo)) editSubclass.Attach(edit);
    }
    // From the label's left edge at 8 to the combo's right edge at 82 + 126 = 208.
    width = 200;
    height = 22;
}

void CComboList::Destroy() {
    // Taken off before the brushes are deleted, so painting cannot fetch a deleted handle.
    if (combo) RemovePropA(combo, kBrushProperty);
    if (invalidBrush) DeleteObject(invalidBrush);
    if (normalBrush) DeleteObject(normalBrush);
    // Cleared handles let the destructor call Destroy again after an explicit call.
    invalidBrush = normalBrush = currentBrush = nullptr;
    // Both subclasses take themselves off as their windows receive WM_DESTROY.
    if (combo) DestroyWindow(combo);
    if (label) DestroyWindow(label);
    combo = label = nullptr;
}

LRESULT CComboList::GetItemText(int index, char* buffer) const {
    const LRESULT length = SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // CB_GETLBTEXT copies the whole text without knowing the buffer's size, so the length is asked
    // first. 254 characters and the terminator just fill the 255 bytes. CB_ERR is negative and
    // takes this path too, where the read reports the error.
    if (length < kItemTextBytes) return SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                                     reinterpret_cast<LPARAM>(buffer));
    std::vector<char> whole(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT result =
        SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(whole.data()));
    if (result == CB_ERR) return result;
    std::memcpy(buffer, whole.data(), kItemTextBytes - 1);
    buffer[kItemTextBytes - 1] = '\0';
    // The length of the uncut text: 300 for a text of 300 characters, although buffer holds only
    // 254.
    return result;
}

void CComboList::ResetContent() { SendMessageA(combo, CB_RESETCONTENT, 0, 0); }

int CComboList::AddItem(const std::string& text, int data) {
    const LRESULT index = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // A negative result is an error code, not an item; it gets no data and goes back to the
    // caller.
    if (index >= 0) SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
    return static_cast<int>(index);
}

int CComboList::ItemCount() const { return static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0)); }

std::string CComboList::ItemText(int index) const {
    char buffer[kItemTextBytes] = {};
    if (GetItemText(index, buffer) == CB_ERR) return std::string();
    return buffer;
}

int CComboList::ItemData(int index) const {
    return static_cast<int>(SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

void CComboList::DeleteItem(int index) { SendMessageA(combo, CB_DELETESTRING, static_cast<WPARAM>(index), 0); }

int CComboList::Selection() const { return static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0)); }

void CComboList::Select(int index) { SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

bool CComboList::SelectPrefix(const std::string& text) {
    // A start index of -1 makes the search begin at the top of the list.
    return SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str())) !=
           CB_ERR;
}

std::string CComboList::Text() const {
    char buffer[kMaxTextChars + 1] = {};
    GetWindowTextA(combo, buffer, sizeof(buffer));
    return buffer;
}

void CComboList::SetText(const std::string& text) { SetWindowTextA(combo, text.c_str()); }

void CComboList::SetValidBackground(bool valid) {
    currentBrush = valid ? normalBrush : invalidBrush;
    // The painting subclass picks the new brush up when the edit field next asks for its colours.
    SetPropA(combo, kBrushProperty, currentBrush);
}
