// A labelled Win32 trackbar with a horizontal up-down control and a read-only
// number field, all inside a group window. Moving either control moves the
// other and the number with it, and tells the filter window with a WM_COMMAND
// of the slider's id and EN_CHANGE.
#pragma once

#include "platform/win32.h"
#include "aviutl/ui/panel_controls.h"
#include "aviutl/ui/win32/subclass_wnd.h"

class CSlider final : public CSliderControl {
public:
    CSlider() = default;
    ~CSlider() override;

    // The group at (8, y) in parent; the trackbar and the number field carry
    // id. Range 0 to 100 and value 0 until told otherwise.
    void Create(HWND parent, int y, HINSTANCE instance, int id, HFONT font, const char* labelText);
    // Destroys the windows; harmless when they never appeared, and when repeated.
    void Destroy();

    void SetRange(int maximum) override;
    // Shows value clamped into the range; tells nobody.
    void SetValue(int value) override;
    int Position() const override;
    int RowHeight() const override { return height; }
    // Greys the label, the trackbar, the arrows and the number together.
    void SetEnabled(bool enabled) override;

    // On the group window, which receives the notifications of the trackbar
    // and the up-down control.
    class CNumSubclass final : public CSubclassWnd {
    public:
        HWND edit = nullptr;
        HWND upDown = nullptr;
        HWND trackbar = nullptr;

    protected:
        LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    private:
        // Shows position in the number field and reports it to the filter window.
        LRESULT Report(int position);
    };

    HWND label = nullptr;
    HWND trackbar = nullptr;
    HWND upDown = nullptr;
    HWND edit = nullptr;
    HWND group = nullptr;
    int width = 0;
    int height = 0;
    CNumSubclass numSubclass;
};
