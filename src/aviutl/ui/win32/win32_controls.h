// The filter window's controls on Windows: the panel's combo boxes, sliders,
// buttons and check box as real Win32 controls in the host's filter window,
// created in the module's instance.
#pragma once

#include <memory>

#include "platform/win32.h"
#include "aviutl/ui/panel_controls.h"

class CPushButton final : public CButtonControl {
public:
    CPushButton(const ControlParent& parent, const char* text, int x, int y, int width, int height, int id);
    ~CPushButton() override;
    HWND window() const { return window_; }

private:
    HWND window_;
};

class CCheckBox final : public CCheckControl {
public:
    CCheckBox(const ControlParent& parent, const char* text, int x, int y, int width, int height, int id);
    ~CCheckBox() override;
    void SetChecked(bool checked) override;
    bool Checked() const override;
    HWND window() const { return window_; }

private:
    HWND window_;
};

// Gives null for a control whose window did not appear, so that the panel
// keeps that control's state without a window and the rest keeps working.
class CWin32ControlFactory final : public CPanelControlFactory {
public:
    // Registers the common control classes (trackbar, up-down) in this process.
    CWin32ControlFactory();
    std::unique_ptr<CComboControl> CreateCombo(const ControlParent& parent, const char* label, int y, int id,
                                               bool dropDownList) override;
    std::unique_ptr<CButtonControl> CreateButton(const ControlParent& parent, const char* text, int x, int y,
                                                 int width, int height, int id) override;
    std::unique_ptr<CSliderControl> CreateSlider(const ControlParent& parent, const char* label, int y,
                                                 int id) override;
    std::unique_ptr<CCheckControl> CreateCheck(const ControlParent& parent, const char* text, int x, int y, int width,
                                               int height, int id) override;
};
