/*
 * Window procedure that handles no message and returns FALSE for each.
 */
#include "host/filter_table.h"

BOOL func_WndProc(HWND, UINT, WPARAM, LPARAM, void*, void*) { return FALSE; }
