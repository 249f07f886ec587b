// The few Win32 names the portable engine uses. On Windows this is <windows.h>;
// on Linux a small stand-in of our own provides the same names with the
// behaviour the engine relies on (see platform/posix/win32_standin.cpp).
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else  // stand-in

#include <cstdint>

typedef int BOOL;
typedef unsigned int UINT;
typedef std::uint32_t DWORD;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef void* HANDLE;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef struct HFONT__* HFONT;
typedef struct HBRUSH__* HBRUSH;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr UINT WM_COMMAND = 0x0111;

struct SYSTEM_INFO {
    DWORD dwNumberOfProcessors;
};

// Processor count as GetSystemInfo reports it.
void GetSystemInfo(SYSTEM_INFO* info);

// Event objects: manual- or auto-reset, as CreateEventA makes them.
// The name and security attributes are accepted and ignored.
HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL CloseHandle(HANDLE event);
// Waits for all (waitAll) or any of the events; only INFINITE is supported as a timeout.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* events, BOOL waitAll, DWORD milliseconds);

inline unsigned LOWORD(WPARAM v) { return static_cast<unsigned>(v & 0xFFFF); }
inline unsigned HIWORD(WPARAM v) { return static_cast<unsigned>((v >> 16) & 0xFFFF); }

#endif
