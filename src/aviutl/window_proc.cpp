#include <new>

#include "aviutl/filter_table.h"
#include "aviutl/module_state.h"
#include "platform/aligned_memory.h"

namespace {

void DestroyPanel() {
    CConfigPanel* panel = configPanel.exchange(nullptr);
    if (!panel) return;
    panel->SaveAndDestroy();
    delete panel;
}

BOOL HandleMessage(HWND hwnd, UINT message, WPARAM wparam, void* editp, void* fp) {
    FILTER* filter = static_cast<FILTER*>(fp);
    switch (message) {
    case WM_FILTER_INIT: {
        // A second init while a panel lives: the old panel's settings are saved
        // first, so the new one starts from them in the window it is given now.
        DestroyPanel();
        CConfigPanel* panel = new (std::nothrow) CConfigPanel(CreateFilterWindowControls());
        if (!panel) return FALSE;
        configPanel = panel;
        panel->Build(editp, hwnd, filter);
        return FALSE;
    }
    case WM_FILTER_EXIT:
        DestroyPanel();
        // No frame follows until the next init: the recycled frame blocks go back.
        amplexa::ReleaseRecycledBlocks();
        return FALSE;
    default: {
        CConfigPanel* panel = configPanel;
        if (!panel || !panel->OnCommand(message, wparam)) return FALSE;
        // A changed setting asks the host to render the frame again, but only
        // while the filter is on.
        if (!filter || !filter->exfunc || !filter->exfunc->is_filter_active) return FALSE;
        return filter->exfunc->is_filter_active(fp);
    }
    }
}

}  // namespace

BOOL func_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM, void* editp, void* fp) {
    // Nothing may be thrown into the host; a panel that runs out of memory on
    // the way just leaves the message unhandled.
    try {
        return HandleMessage(hwnd, message, wparam, editp, fp);
    } catch (...) {
        return FALSE;
    }
}
