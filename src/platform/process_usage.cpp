/*
 * Answers two questions about the running process, its private memory in bytes and its processor
 * time in seconds, from the system's own counters. One branch asks the Win32 process functions,
 * the other reads /proc/self/statm and getrusage, and each converts the system's units itself.
 * Nothing is kept between calls, and a failed query gives 0.
 */
#include "platform/process_usage.h"

#ifdef _WIN32
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2  // K32GetProcessMemoryInfo, in KERNEL32
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace amplexa {

#ifdef _WIN32

std::size_t ProcessPrivateBytes() {
    // PagefileUsage is the commit charge, as PrivateUsage is (which wine leaves 0).
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.PagefileUsage;
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME& t) {
        // FILETIME counts 100-nanosecond units in two 32-bit halves: a combined value of
        // 10,000,000 is one second.
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

#else

std::size_t ProcessPrivateBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    unsigned long size = 0, resident = 0, shared = 0;
    const int read = std::fscanf(file, "%lu %lu %lu", &size, &resident, &shared);
    std::fclose(file);
    // The subtraction is unsigned, so shared > resident would wrap to a huge size.
    if (read != 3 || shared > resident) return 0;
    // statm counts pages: 5000 resident less 1000 shared, at 4096 bytes each, is 16,384,000.
    return static_cast<std::size_t>(resident - shared) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

double ProcessCpuSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

#endif

}  // namespace amplexa
