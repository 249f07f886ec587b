#include "aviutl/filter_table.h"
#include "aviutl/module_state.h"

BOOL func_proc(void* fp, FILTER_PROC_INFO* fpip) {
    // No panel (before the filter window's init or after its exit): no settings,
    // and the frame passes as it came.
    CConfigPanel* panel = configPanel;
    if (!fpip || !panel) return TRUE;
    // A frame that is not scaled is handed back as it came.
    frameProcedure.Process(static_cast<FILTER*>(fp), *fpip, panel->Settings());
    return TRUE;
}
