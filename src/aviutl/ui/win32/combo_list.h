// A labelled Win32 combo box. Its edit field is painted with the brush its
// owner chose (the normal one, or the one of an invalid entry), and the edit
// field of an editable combo takes only the characters of an output size.
#pragma once

#include <string>

#include "platform/win32.h"
#include "aviutl/ui/panel_controls.h"
#include "aviutl/ui/win32/subclass_wnd.h"

class CComboList final : public CComboControl {
public:
    // Only the brushes; the windows come with Create.
    CComboList();
    ~CComboList() override;

    // The label at (8, y) and the combo box at (82, y) in parent, with the
    // given control id: a fixed list with dropDownList, else editable.
    void Create(const char* labelText, int y, HWND parent, HINSTANCE instance, int id, HFONT font,
                bool dropDownList);
    // Removes the brush property, deletes both brushes and destroys both
    // windows. Harmless when the windows never appeared, and when repeated.
    void Destroy();
    // Reads the text of item index into a buffer of kItemTextBytes, cut to
    // kItemTextBytes - 1 characters; the combo box's result for the read
    // (CB_ERR for an index that names no item, which leaves buffer as it was).
    LRESULT GetItemText(int index, char* buffer) const;

    void ResetContent() override;
    int AddItem(const std::string& text, int data) override;
    int ItemCount() const override;
    std::string ItemText(int index) const override;
    int ItemData(int index) const override;
    void DeleteItem(int index) override;
    int Selection() const override;
    void Select(int index) override;
    bool SelectPrefix(const std::string& text) override;
    std::string Text() const override;
    void SetText(const std::string& text) override;
    void SetValidBackground(bool valid) override;
    int RowWidth() const override { return width; }
    int RowHeight() const override { return height; }

    static constexpr int kItemTextBytes = 255;
    static constexpr const char* kBrushProperty = "CComboListBkBrush";
    static constexpr COLORREF kInvalidColour = RGB(232, 160, 160);

    // Paints the combo's own edit field with the brush of kBrushProperty.
    class CComboSubclass final : public CSubclassWnd {
    protected:
        LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    };
    // Drops every typed character that cannot belong to an output size.
    class CComboEditSubclass final : public CSubclassWnd {
    protected:
        LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    };

    HWND combo = nullptr;
    HWND label = nullptr;
    int width = 0;
    int height = 0;
    HBRUSH invalidBrush = nullptr;
    HBRUSH normalBrush = nullptr;
    HBRUSH currentBrush = nullptr;
    CComboSubclass comboSubclass;
    CComboEditSubclass editSubclass;
};

// Whether a typed character may go into the size field whose whole text is
// currentText: digits, backspace, tab and "." always; ",", "x" and "X" only
// after a plain number of at least 32; nothing else.
bool AcceptsSizeCharacter(unsigned character, const char* currentText);
