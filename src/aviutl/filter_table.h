// The filter table handed to the host, and the module's two entry points.
#pragma once

#include "platform/filter_abi.h"

// The one table of the module; GetFilterTable returns its address.
FILTER_DLL* FilterTable();

BOOL func_proc(void* fp, FILTER_PROC_INFO* fpip);
BOOL func_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp, void* fp);
