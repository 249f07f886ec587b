// Shows the module's filter window as the editor would: the stand-in host
// loads grandel2.auf from this program's directory, stores the settings
// given as key=value arguments, sends the init message and shows the window
// at the top left of the screen. Once the window has painted, the rectangle
// of its client area on the screen is written to the ready file as
// "x y width height";
// the window stays up until that file is removed (or a minute has passed),
// then the exit message closes the panel.
//
//   filter_window.exe <ready-file> [key=value ...]
#include <windows.h>

#include <cstdio>
#include <string>

#include "module_host/module_host.h"

namespace {

std::string ModuleBesideThisProgram() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory(path, length);
    const std::size_t slash = directory.find_last_of("\\/");
    directory = slash == std::string::npos ? std::string() : directory.substr(0, slash + 1);
    return directory + "grandel2.auf";
}

void PumpMessages(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(20);
    } while (GetTickCount() - start < milliseconds);
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: filter_window <ready-file> [key=value ...]\n");
        return 2;
    }
    const std::string readyFile = argv[1];
    module_host::HostOptions options;
    options.threads = 1;
    module_host::Host host(options);
    std::string error;
    if (!host.Load(ModuleBesideThisProgram(), &error)) {
        std::fprintf(stderr, "filter_window: %s\n", error.c_str());
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string setting = argv[i];
        const std::size_t equals = setting.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "filter_window: %s: not key=value\n", argv[i]);
            return 2;
        }
        host.store().Set(setting.substr(0, equals), setting.substr(equals + 1));
    }
    host.SendInit();
    const HWND window = host.filter()->hwnd;
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    PumpMessages(1500);

    // The client area: this display has no window manager to draw a frame.
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    FILE* ready = std::fopen(readyFile.c_str(), "w");
    if (!ready) {
        std::fprintf(stderr, "filter_window: %s cannot be written\n", readyFile.c_str());
        host.SendExit();
        return 1;
    }
    std::fprintf(ready, "%ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
    std::fclose(ready);

    const DWORD start = GetTickCount();
    while (FileExists(readyFile) && GetTickCount() - start < 60000) PumpMessages(100);
    host.SendExit();
    return 0;
}
