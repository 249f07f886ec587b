/*
 * Routes a window's messages to a C++ object by swapping the window procedure and storing the
 * object's pointer as a window property. SubclassWndProc reads that property for each message and
 * calls the object's WindowProc, which can hand messages on through DefaultProc. While attached,
 * hwnd and prevProc hold what is needed to undo the swap.
 */
#include "aviutl/ui/win32/subclass_wnd.h"

namespace {

CSubclassWnd* AttachedObject(HWND window) {
    return static_cast<CSubclassWnd*>(GetPropA(window, CSubclassWnd::kObjectProperty));
}

}  // namespace

CSubclassWnd::~CSubclassWnd() {
    // A saved procedure of null would leave the window without one; IsBadCodePtr
    // cannot tell a good one and may itself fault, so null is the only test.
    if (!hwnd || !IsWindow(hwnd) || !prevProc) return;
    if (!SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prevProc))) return;
    RemovePropA(hwnd, kObjectProperty);
    hwnd = nullptr;
    prevProc = nullptr;
}

// The property goes on before the procedure is swapped, so SubclassWndProc finds its object from
// the first message.
int CSubclassWnd::Attach(HWND window) {
    if (!SetPropA(window, kObjectProperty, static_cast<HANDLE>(this))) return 0;
    const LONG_PTR previous =
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassWndProc));
    if (!previous) {
        RemovePropA(window, kObjectProperty);
        return 0;
    }
    hwnd = window;
    prevProc = reinterpret_cast<WNDPROC>(previous);
    return 1;
}

int CSubclassWnd::Detach() {
    if (!prevProc) return 0;
    // If this fails, the property stays, because SubclassWndProc still needs it.
    if (!SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prevProc))) return 0;
    RemovePropA(hwnd, kObjectProperty);
    hwnd = nullptr;
    prevProc = nullptr;
    return 1;
}

LRESULT CSubclassWnd::DefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Copied first because Detach clears prevProc, and WM_DESTROY must still reach the previous
    // procedure.
    const WNDPROC previous = prevProc;
    if (message == WM_DESTROY) Detach();
    if (!previous) return DefWindowProcA(window, message, wParam, lParam);
    return CallWindowProcA(previous, window, message, wParam, lParam);
}

LRESULT CALLBACK SubclassWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CSubclassWnd* object = AttachedObject(window);
    if (!object) return DefWindowProcA(window, message, wParam, lParam);
    return object->WindowProc(window, message, wParam, lParam);
}
