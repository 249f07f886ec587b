// The module's only export. Built into the plug-in module alone, so that the
// engine library that tests link carries no export of its own.
#include "aviutl/filter_table.h"

#ifdef _WIN32
// cdecl without arguments; the .def file gives it its plain, undecorated name.
extern "C" FILTER_DLL* GetFilterTable(void) { return FilterTable(); }
#else
extern "C" __attribute__((visibility("default"))) FILTER_DLL* GetFilterTable(void) { return FilterTable(); }
#endif
