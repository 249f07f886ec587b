/*
 * Reserves a frame buffer's whole page range with no access, then opens only the middle pages, so
 * one page at each end stays closed. A failed construction leaves the pixel pointer null, which
 * ok() tests; the destructor releases the whole region.
 */
#include <cstdint>

#include "module_host/module_host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace module_host {

namespace {

std::size_t PageSize() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace

GuardedFrame::GuardedFrame(int max_w, int max_h, GuardPlacement placement) : max_w_(max_w), max_h_(max_h) {
    if (max_w <= 0 || max_h <= 0) return;
    // Widened to 64 bits before multiplying, since the product of two large ints would overflow
    // int.
    const std::uint64_t bytes = static_cast<std::uint64_t>(max_w) * max_h * sizeof(PIXEL_YC);
    const std::size_t page = PageSize();
    const std::uint64_t bodyPages = (bytes + page - 1) / page;
    const std::uint64_t total = (bodyPages + 2) * page;
    if (total > SIZE_MAX / 2) return;
    regionBytes_ = static_cast<std::size_t>(total);
#ifdef _WIN32
    char* region = static_cast<char*>(VirtualAlloc(nullptr, regionBytes_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    if (!region) return;
    DWORD old;
    if (!VirtualProtect(region + page, static_cast<std::size_t>(bodyPages * page), PAGE_READWRITE, &old)) {
        VirtualFree(region, 0, MEM_RELEASE);
        return;
    }
#else
    void* mapped = mmap(nullptr, regionBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    char* region = static_cast<char*>(mapped);
    if (mprotect(region + page, static_cast<std::size_t>(bodyPages * page), PROT_READ | PROT_WRITE) != 0) {
        munmap(region, regionBytes_);
        return;
    }
#endif
    region_ = region;
    char* body = region + page;
    // With 4096-byte pages, 10000 bytes take 3 pages (12288), so the pixels start 2288 bytes in
    // and end right at the closing guard page.
    if (placement == GuardPlacement::FlushEnd) body += bodyPages * page - bytes;
    pixels_ = reinterpret_cast<PIXEL_YC*>(body);
}

GuardedFrame::~GuardedFrame() {
    // Still null after a failed construction, as region_ is set only once both mapping steps have
    // succeeded.
    if (!region_) return;
#ifdef _WIN32
    VirtualFree(region_, 0, MEM_RELEASE);
#else
    munmap(region_, regionBytes_);
#endif
}

}  // namespace module_host
