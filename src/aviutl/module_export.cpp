// The module's exports. Built into the plug-in module alone, so that the
// engine library that tests link carries no export of its own.
#include "aviutl/filter_table.h"

#ifdef _WIN32
// cdecl without arguments; the .def file gives it its plain, undecorated name.
extern "C" FILTER_DLL* GetFilterTable(void) { return FilterTable(); }
#else
#include "aviutl/frame_row_export.h"
#include "aviutl/module_state.h"

extern "C" __attribute__((visibility("default"))) FILTER_DLL* GetFilterTable(void) { return FilterTable(); }

namespace {

BOOL OutputSize(void*, int* width, int* height) {
    CConfigPanel* panel = configPanel;
    const FilterSettings settings = panel ? panel->Settings() : FilterSettings{};
    if (width) *width = settings.width;
    if (height) *height = settings.height;
    return panel ? TRUE : FALSE;
}

int ProcessFrameRows(void* fp, const amplexa::FrameRowSource* source, const amplexa::FrameRowSink* sink, int width,
                     int height) {
    CConfigPanel* panel = configPanel;
    if (!source || !sink) return FRAME_ROWS_FAILED;
    if (!panel) return FRAME_ROWS_UNSCALED;
    // One reading, as func_proc takes it, for the check and the frame.
    const FilterSettings settings = panel->Settings();
    if (settings.width < 32 || settings.height < 32) return FRAME_ROWS_UNSCALED;
    if (settings.width != width || settings.height != height) return FRAME_ROWS_OTHER_SIZE;
    return frameProcedure.ProcessRows(static_cast<FILTER*>(fp), *source, *sink, settings) ? FRAME_ROWS_DONE
                                                                                           : FRAME_ROWS_FAILED;
}

const FRAME_ROW_FUNCTIONS kFrameRowFunctions = {kFrameRowFunctionsVersion, sizeof(FRAME_ROW_FUNCTIONS), OutputSize,
                                                ProcessFrameRows};

}  // namespace

extern "C" __attribute__((visibility("default"))) const FRAME_ROW_FUNCTIONS* GetFrameRowFunctions(void) {
    return &kFrameRowFunctions;
}
#endif
