// The host's plug-in records, declared member for member as the host reads them.
// The host locates every member by byte offset, so member order and types are
// part of the contract; the 32-bit layout is pinned by the asserts at the end.
#pragma once

#include <cstddef>

#include "platform/win32.h"

// These plain records carry calls and data between the host and the module. FILTER ties them
// together: it holds the module's callbacks and, through exfunc, a pointer to the host's service
// table. A frame reaches func_proc as a FILTER_PROC_INFO, whose ycp pointers address PIXEL_YC
// pixels, while get_sys_info takes a SYS_INFO. The window message and flag constants follow, then
// compile-time checks that stop the build if the layout drifts.
struct PIXEL_YC {
    short y;   // 0 .. 4096 nominal
    short cb;  // -2048 .. 2048 nominal
    short cr;
};

// In the 32-bit layout every member is one or more 4-byte units, so there is no padding: flag and
// ycp_edit fill bytes 0 to 7 and ycp_temp starts at 8. Members sharing a declaration are laid out
// in the order written, w at 12 and h at 16.
struct FILTER_PROC_INFO {
    int flag;
    PIXEL_YC* ycp_edit;
    PIXEL_YC* ycp_temp;
    int w, h;
    int max_w, max_h;
    int frame;
    int frame_n;
    int org_w, org_h;
    short* audiop;
    int audio_n;
    int audio_ch;
    void* pixelp;
    void* editp;
    int yc_size;
    int line_size;
    // Eight ints carry the 32-bit record from offset 72 to its full 104 bytes; a member carved out
    // of them must shrink the array by the same amount.
    int reserve[8];
};

// The caller passes this record's address to get_sys_info. The text members are pointers, so
// copying the record copies addresses and not the strings.
struct SYS_INFO {
    int flag;
    char* info;
    int filter_n;
    int min_w, min_h;
    int max_w, max_h;
    int max_frame;
    char* edit_name;
    char* project_name;
    char* output_name;
    int vram_w, vram_h;
    int vram_yc_size;
    int vram_line_size;
    HFONT hfont;
    int build;
    int reserve[2];
};

struct FILTER;

using MultiThreadFunc = void (*)(int thread_id, int thread_num, void* param1, void* param2);

// The host's service table. Only the seven services with a signature are called
// by the module; the rest keep their slots as untyped pointers.
struct EXFUNC {
    // A slot's position is its whole identity: its byte offset is its index times the pointer
    // size. Removing or inserting an entry, even an untyped one, would shift every later service
    // onto its neighbour's slot. To give a slot a signature, change its type in place.
    void* get_ycp_ofs;
    void* get_ycp;
    void* get_pixelp;
    void* get_audio;
    void* is_editing;
    void* is_saving;
    void* get_frame;
    void* get_frame_n;
    void* get_frame_size;
    void* set_frame;
    void* set_frame_n;
    void* copy_frame;
    void* copy_video;
    void* copy_audio;
    void* copy_clip;
    void* paste_clip;
    void* get_frame_status;
    void* set_frame_status;
    void* is_saveframe;
    void* is_keyframe;
    void* is_recompress;
    void* filter_window_update;
    void* is_filter_window_disp;
    void* get_file_info;
    void* get_config_name;
    BOOL (*is_filter_active)(void* fp);
    void* get_pixel_filtered;
    void* get_audio_filtered;
    void* get_select_frame;
    void* set_select_frame;
    void* rgb2yc;
    void* yc2rgb;
    void* dlg_get_load_name;
    void* dlg_get_save_name;
    int (*ini_load_int)(void* fp, char* key, int def);
    int (*ini_save_int)(void* fp, char* key, int value);
    BOOL (*ini_load_str)(void* fp, char* key, char* buffer, char* def);
    BOOL (*ini_save_str)(void* fp, char* key, char* text);
    void* get_source_file_info;
    void* get_source_video_number;
    BOOL (*get_sys_info)(void* editp, SYS_INFO* sip);
    void* get_filterp;
    void* get_ycp_filtering;
    void* get_audio_filtering;
    void* set_ycp_filtering_cache_size;
    void* get_ycp_filtering_cache;
    void* get_ycp_source_cache;
    void* get_disp_pixelp;
    void* get_pixel_source;
    void* get_pixel_filtered_ex;
    void* get_ycp_filtering_cache_ex;
    // A plain function pointer carries no captured state, so whatever func needs must travel
    // through param1 and param2. Its thread_id and thread_num are the kind of pair ShareOfRows
    // takes as t and team: 10 rows over 4 threads give the ranges 0-3, 3-6, 6-8 and 8-10, ends
    // excluded.
    BOOL (*exec_multi_thread_func)(MultiThreadFunc func, void* param1, void* param2);
    void* create_yc;
    void* delete_yc;
    void* load_image;
    void* resize_yc;
    void* copy_yc;
    void* draw_text;
    void* avi_file_open;
    void* avi_file_close;
    void* avi_file_read_video;
    void* avi_file_read_audio;
    void* avi_file_get_video_pixelp;
    void* get_avi_file_filter;
    void* avi_file_read_audio_sample;
    void* avi_file_set_audio_sample_rate;
    void* get_frame_status_table;
    void* set_undo;
    void* add_menu_item;
    void* edit_open;
    void* edit_close;
    void* edit_output;
    void* set_config;
    int reserve[7];
};

struct FILTER {
    int flag;
    int x, y;
    char* name;
    int track_n;
    char** track_name;
    int* track_default;
    // Two separate pointers, each needing its own star; without the second, track_e would be an
    // int, and in a 64-bit build its size would differ.
    int *track_s, *track_e;
    int check_n;
    char** check_name;
    int* check_default;
    // These callbacks take the filter as void*, so an implementation must cast fp before it can
    // reach members such as exfunc or track.
    BOOL (*func_proc)(void* fp, FILTER_PROC_INFO* fpip);
    BOOL (*func_init)(void* fp);
    BOOL (*func_exit)(void* fp);
    BOOL (*func_update)(void* fp, int status);
    // Declared without CALLBACK, so this pointer uses the default calling convention; an ordinary
    // Win32 window procedure, which is stdcall in 32-bit builds, does not match it.
    BOOL (*func_WndProc)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp, void* fp);
    int* track;
    int* check;
    void* ex_data_ptr;
    int ex_data_size;
    char* information;
    BOOL (*func_save_start)(void* fp, int s, int e, void* editp);
    BOOL (*func_save_end)(void* fp, void* editp);
    EXFUNC* exfunc;
    HWND hwnd;
    HINSTANCE dll_hinst;
    void* ex_data_def;
    BOOL (*func_is_saveframe)(void* fp, void* editp, int saveno, int frame, int fps, int edit_flag, int inter);
    BOOL (*func_project_load)(void* fp, void* editp, void* data, int size);
    BOOL (*func_project_save)(void* fp, void* editp, void* data, int* size);
    BOOL (*func_modify_title)(void* fp, void* editp, int frame, char* title, int max_title);
    char* dll_path;
    int reserve[2];
};

// The table the module hands out has the host's FILTER layout.
using FILTER_DLL = FILTER;

constexpr UINT WM_FILTER_INIT = 0x467;  // WM_USER + 103
constexpr UINT WM_FILTER_EXIT = 0x468;  // WM_USER + 104
// Each flag is a single bit, 14 here and 18 below, so they combine with a bitwise or.
constexpr int FILTER_FLAG_WINDOW_SIZE = 0x4000;
constexpr int FILTER_FLAG_EX_INFORMATION = 0x40000;

// The vector rows rely on this: they read 8 pixels as 24 consecutive samples, 48 bytes or exactly
// three 16-byte vectors, which padding would break.
static_assert(sizeof(PIXEL_YC) == 6, "PIXEL_YC is three packed int16");
// Written in pointer sizes, so it holds for any build: 292 bytes with 4-byte pointers, 584 with
// 8-byte ones.
static_assert(offsetof(EXFUNC, reserve) == 73 * sizeof(void*), "EXFUNC has 73 service slots before its reserve");

#if defined(_WIN32) && !defined(_WIN64)
// The literal offsets below assume 4-byte pointers, hence the guard. Size alone would miss two
// swapped members of equal size, so selected offsets are checked too.
static_assert(sizeof(FILTER_PROC_INFO) == 104, "FILTER_PROC_INFO layout");
static_assert(offsetof(FILTER_PROC_INFO, ycp_temp) == 8, "FILTER_PROC_INFO layout");
static_assert(offsetof(FILTER_PROC_INFO, max_w) == 20, "FILTER_PROC_INFO layout");
static_assert(offsetof(FILTER_PROC_INFO, org_w) == 36, "FILTER_PROC_INFO layout");
static_assert(offsetof(FILTER_PROC_INFO, editp) == 60, "FILTER_PROC_INFO layout");
static_assert(offsetof(FILTER_PROC_INFO, yc_size) == 64, "FILTER_PROC_INFO layout");
static_assert(offsetof(FILTER_PROC_INFO, line_size) == 68, "FILTER_PROC_INFO layout");
static_assert(offsetof(FILTER_PROC_INFO, reserve) == 72, "FILTER_PROC_INFO layout");

static_assert(sizeof(SYS_INFO) == 76, "SYS_INFO layout");
static_assert(offsetof(SYS_INFO, max_w) == 20, "SYS_INFO layout");
static_assert(offsetof(SYS_INFO, max_h) == 24, "SYS_INFO layout");
static_assert(offsetof(SYS_INFO, edit_name) == 32, "SYS_INFO layout");
static_assert(offsetof(SYS_INFO, hfont) == 60, "SYS_INFO layout");
static_assert(offsetof(SYS_INFO, build) == 64, "SYS_INFO layout");

// 35 units of 4 bytes, the last two being reserve. The offset checks split the record into
// stretches, so a failing one shows roughly where a member was added, lost or moved.
static_assert(sizeof(FILTER) == 140, "FILTER layout");
static_assert(offsetof(FILTER, name) == 12, "FILTER layout");
static_assert(offsetof(FILTER, check_default) == 44, "FILTER layout");
static_assert(offsetof(FILTER, func_proc) == 48, "FILTER layout");
static_assert(offsetof(FILTER, func_WndProc) == 64, "FILTER layout");
static_assert(offsetof(FILTER, information) == 84, "FILTER layout");
static_assert(offsetof(FILTER, exfunc) == 96, "FILTER layout");
static_assert(offsetof(FILTER, hwnd) == 100, "FILTER layout");
static_assert(offsetof(FILTER, dll_hinst) == 104, "FILTER layout");
static_assert(offsetof(FILTER, dll_path) == 128, "FILTER layout");

static_assert(sizeof(EXFUNC) == 320, "EXFUNC layout");
static_assert(offsetof(EXFUNC, is_filter_active) == 25 * 4, "EXFUNC layout");
static_assert(offsetof(EXFUNC, ini_load_int) == 34 * 4, "EXFUNC layout");
static_assert(offsetof(EXFUNC, ini_save_str) == 37 * 4, "EXFUNC layout");
static_assert(offsetof(EXFUNC, get_sys_info) == 40 * 4, "EXFUNC layout");
// Slot 51 counting from 0, so 51 * 4 = 204.
static_assert(offsetof(EXFUNC, exec_multi_thread_func) == 204, "EXFUNC layout");
static_assert(offsetof(EXFUNC, set_config) == 72 * 4, "EXFUNC layout");
static_assert(offsetof(EXFUNC, reserve) == 73 * 4, "EXFUNC layout");
#endif
