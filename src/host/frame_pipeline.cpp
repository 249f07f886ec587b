/*
 * Accepts every call with TRUE, reading and changing neither argument.
 */
#include "host/filter_table.h"

BOOL func_proc(void*, FILTER_PROC_INFO*) { return TRUE; }
