#include "aviutl/ui/win32/slider.h"

#include <commctrl.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kInitialMaximum = 100;

void SetFont(HWND window, HFONT font) { SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE); }

HMENU ControlId(int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

void ShowNumber(HWND edit, int value) { SetWindowTextA(edit, std::to_string(value).c_str()); }

}  // namespace

CSlider::~CSlider() { Destroy(); }

void CSlider::Create(HWND parent, int y, HINSTANCE instance, int id, HFONT font, const char* labelText) {
    // The controls send their scroll and notify messages to their parent, so this group receives
    // them and is the window to subclass. Child coordinates are relative to it.
    group = CreateWindowExA(0, "STATIC", nullptr, WS_CHILD | WS_VISIBLE, 8, y, 310, 24, parent, ControlId(1), instance,
                            nullptr);
    label = CreateWindowExA(0, "STATIC", labelText, WS_CHILD | WS_VISIBLE, 0, 4, 70, 16, group, ControlId(1),
                            instance, nullptr);
    SetFont(label, font);
    trackbar = CreateWindowExA(0, TRACKBAR_CLASSA, nullptr, WS_CHILD | WS_VISIBLE, 70, 0, 164, 24, group,
                               ControlId(id), instance, nullptr);
    upDown = CreateWindowExA(0, UPDOWN_CLASSA, nullptr,
                             WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ALIGNLEFT | UDS_ARROWKEYS | UDS_HORZ |
                                 UDS_NOTHOUSANDS,
                             238, 4, 32, 16, group, ControlId(1), instance, nullptr);
    // Shares its id with the trackbar, and Report sends that id to the filter window.
    edit = CreateWindowExA(0, "EDIT", nullptr, WS_CHILD | WS_VISIBLE | ES_READONLY, 274, 4, 32, 16, group,
                           ControlId(id), instance, nullptr);
    SetFont(edit, font);
    // The handles are filled in before Attach, so the subclass can recognise its controls from its
    // first message on.
    numSubclass.edit = edit;
    numSubclass.upDown = upDown;
    numSubclass.trackbar = trackbar;
    numSubclass.Attach(group);
    width = 310;
    height = 24;
    // The range comes first, because the controls limit a position to their current range.
    SetRange(kInitialMaximum);
    SetValue(0);
}

void CSlider::Destroy() {
    // The group goes last: destroying it first would destroy its children and leave their handles
    // stale.
    for (HWND* window : {&label, &trackbar, &upDown, &edit, &group}) {
        if (*window) DestroyWindow(*window);
        *window = nullptr;
    }
    numSubclass.edit = numSubclass.upDown = numSubclass.trackbar = nullptr;
}

void CSlider::SetRange(int maximum) {
    SendMessageA(trackbar, TBM_SETRANGEMIN, FALSE, 0);
    SendMessageA(trackbar, TBM_SETRANGEMAX, TRUE, maximum);
    const int span = std::abs(maximum);
    // Below 5 the division would give 0, so the span itself is used: 100 gives 20, 3 gives 3.
    SendMessageA(trackbar, TBM_SETTICFREQ, static_cast<WPARAM>(span < 5 ? span : span / 5), 0);
    SendMessageA(trackbar, TBM_SETLINESIZE, 0, 1);
    SendMessageA(trackbar, TBM_SETPAGESIZE, 0, 1);
    SendMessageA(upDown, UDM_SETRANGE32, 0, maximum);
}

void CSlider::SetValue(int value) {
    SendMessageA(upDown, UDM_SETPOS32, 0, value);
    SendMessageA(trackbar, TBM_SETPOS, TRUE, value);
    // Reads the position back, so the number shows what the trackbar accepted: 150 with a maximum
    // of 100 shows 100.
    ShowNumber(edit, Position());
}

void CSlider::SetEnabled(bool enabled) {
    for (HWND window : {label, trackbar, upDown, edit}) {
        if (window) EnableWindow(window, enabled ? TRUE : FALSE);
    }
}

int CSlider::Position() const { return static_cast<int>(SendMessageA(trackbar, TBM_GETPOS, 0, 0)); }

LRESULT CSlider::CNumSubclass::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY && upDown && wParam == static_cast<WPARAM>(GetDlgCtrlID(upDown))) {
        NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && header->code == UDN_DELTAPOS) {
            // One click moves by one line, whatever acceleration the control proposes.
            NMUPDOWN* change = reinterpret_cast<NMUPDOWN*>(lParam);
            const int line = static_cast<int>(SendMessageA(trackbar, TBM_GETLINESIZE, 0, 0));
            // Keeps only the direction: with the line size of 1 from SetRange, a proposed 5
            // becomes 1 and -5 becomes -1.
            change->iDelta = change->iDelta > 0 ? line : -line;
        }
        // Zero lets the up-down go on with the changed step; a nonzero result would cancel it.
        return 0;
    }
    // lParam is null when the message comes from a window's own scroll bar rather than from a
    // control.
    if (message == WM_HSCROLL && lParam) {
        const HWND from = reinterpret_cast<HWND>(lParam);
        if (from == trackbar) {
            // Asked from the control, because the scroll message carries a position only for thumb
            // moves.
            const int position = static_cast<int>(SendMessageA(trackbar, TBM_GETPOS, 0, 0));
            SendMessageA(upDown, UDM_SETPOS32, 0, position);
            return Report(position);
        }
        if (from == upDown) {
            const int position = static_cast<int>(SendMessageA(upDown, UDM_GETPOS32, 0, 0));
            SendMessageA(trackbar, TBM_SETPOS, TRUE, position);
            return Report(position);
        }
    }
    return DefaultProc(window, message, wParam, lParam);
}

// Reached only from the scroll handling, so SetValue changes the number without sending this
// command.
LRESULT CSlider::CNumSubclass::Report(int position) {
    ShowNumber(edit, position);
    // The edit's parent is the group, and the group's parent is the filter window. The edit's own
    // notifications stop at the group, so the command is sent on from here.
    const HWND filterWindow = GetParent(GetParent(edit));
    const WPARAM command = MAKEWPARAM(GetDlgCtrlID(edit), EN_CHANGE);
    return SendMessageA(filterWindow, WM_COMMAND, command, reinterpret_cast<LPARAM>(edit));
}
