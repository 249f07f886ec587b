// What the settings panel asks of its controls. The panel's logic (loading,
// saving, the command handlers) is written against these interfaces only; a
// factory supplies the controls. The Win32 controls of the filter window
// implement them on Windows; the in-memory controls of memory_controls.h stand
// in wherever there is no window, and behave the way the Win32 controls do.
#pragma once

#include <memory>
#include <string>

#include "platform/win32.h"

// A combo box: a list of texts, each with an integer of item data, an optional
// selection and, for an editable combo, an edit field.
class CComboControl {
public:
    virtual ~CComboControl() = default;

    // Removes every item; clears the selection and the edit field.
    virtual void ResetContent() = 0;
    // Appends an item; returns its index.
    virtual int AddItem(const std::string& text, int data) = 0;
    virtual int ItemCount() const = 0;
    // Empty text and -1 for an index that names no item.
    virtual std::string ItemText(int index) const = 0;
    virtual int ItemData(int index) const = 0;
    // Removes one item; an index that names no item changes nothing.
    virtual void DeleteItem(int index) = 0;
    // Index of the selected item, -1 when none.
    virtual int Selection() const = 0;
    // Selects an item and shows its text; -1 or an index that names no item
    // clears the selection and the edit field. Sends no notification.
    virtual void Select(int index) = 0;
    // Selects the first item whose text begins with text, ignoring case;
    // false (nothing changed) when none does.
    virtual bool SelectPrefix(const std::string& text) = 0;
    // The edit field's text as the user sees it, at most kMaxTextChars characters.
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string& text) = 0;
    // Background of the edit field: normal, or the colour of an invalid entry.
    virtual void SetValidBackground(bool valid) = 0;

    // Recorded extent of the row, for the layout.
    virtual int RowWidth() const = 0;
    virtual int RowHeight() const = 0;

    static constexpr int kMaxTextChars = 254;
};

// A slider of range 0 .. maximum; its position is the value.
class CSliderControl {
public:
    virtual ~CSliderControl() = default;
    virtual void SetRange(int maximum) = 0;
    // Shows value clamped into the range.
    virtual void SetValue(int value) = 0;
    virtual int Position() const = 0;
    virtual int RowHeight() const = 0;
    // A disabled slider is shown greyed and takes no input; it keeps its value.
    virtual void SetEnabled(bool enabled) = 0;
};

class CCheckControl {
public:
    virtual ~CCheckControl() = default;
    virtual void SetChecked(bool checked) = 0;
    virtual bool Checked() const = 0;
};

// A push button holds no state the panel reads; it only has to exist and go away.
class CButtonControl {
public:
    virtual ~CButtonControl() = default;
};

// Where the controls are created: the host's filter window and the module.
struct ControlParent {
    HWND window = nullptr;
    HINSTANCE instance = nullptr;
    HFONT font = nullptr;
};

// Creates the panel's controls. A result may be null when a control cannot be
// created; the panel then keeps that control's state in an in-memory stand-in.
class CPanelControlFactory {
public:
    virtual ~CPanelControlFactory() = default;
    virtual std::unique_ptr<CComboControl> CreateCombo(const ControlParent& parent, const char* label, int y, int id,
                                                       bool dropDownList) = 0;
    virtual std::unique_ptr<CButtonControl> CreateButton(const ControlParent& parent, const char* text, int x, int y,
                                                         int width, int height, int id) = 0;
    virtual std::unique_ptr<CSliderControl> CreateSlider(const ControlParent& parent, const char* label, int y,
                                                         int id) = 0;
    virtual std::unique_ptr<CCheckControl> CreateCheck(const ControlParent& parent, const char* text, int x, int y,
                                                       int width, int height, int id) = 0;
};

// The controls of the host's filter window on this platform: Win32 controls
// on Windows (ui/win32), controls without a window elsewhere (ui/posix).
std::unique_ptr<CPanelControlFactory> CreateFilterWindowControls();
