#include "aviutl/filter_table.h"

namespace {

char kFilterName[] = "Amplexa";
// "Amplexaフィルタ version 1.0" in code page 932, as the host reads it.
char kFilterInformation[] = "Amplexa\x83\x74\x83\x42\x83\x8b\x83\x5e version 1.0";

FILTER_DLL MakeTable() {
    FILTER_DLL table{};
    table.flag = FILTER_FLAG_WINDOW_SIZE | FILTER_FLAG_EX_INFORMATION;
    table.x = 320;
    // The editor's window size includes its frame and title; the panel's
    // last row (the check box) ends at 194.
    table.y = 224;
    table.name = kFilterName;
    table.func_proc = func_proc;
    table.func_WndProc = func_WndProc;
    table.information = kFilterInformation;
    return table;
}

FILTER_DLL filterTable = MakeTable();

}  // namespace

FILTER_DLL* FilterTable() { return &filterTable; }
