// Subclassing of one existing window: its messages go to the virtual
// WindowProc of the object attached to it, which the one window procedure
// SubclassWndProc finds through the window property "_subclasswnd_class_".
#pragma once

#include "platform/win32.h"

class CSubclassWnd {
public:
    CSubclassWnd() = default;
    // Puts the window's own procedure back if the window still exists.
    virtual ~CSubclassWnd();
    CSubclassWnd(const CSubclassWnd&) = delete;
    CSubclassWnd& operator=(const CSubclassWnd&) = delete;

    // 1 when window now routes its messages here; 0 leaves it as it was.
    virtual int Attach(HWND window);
    // 1 when the window's own procedure is back; 0 leaves the subclass attached.
    virtual int Detach();

    HWND hwnd = nullptr;
    WNDPROC prevProc = nullptr;

    static constexpr const char* kObjectProperty = "_subclasswnd_class_";

protected:
    virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // What the window would have done: the previous procedure handles the
    // message. On WM_DESTROY the subclass first takes itself off, so the
    // window's own procedure sees its end unsubclassed.
    LRESULT DefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    friend LRESULT CALLBACK SubclassWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

LRESULT CALLBACK SubclassWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
