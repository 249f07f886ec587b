#include "platform/aligned_memory.h"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>
#if defined(_WIN32) || defined(__GLIBC__)
#include <malloc.h>
#endif
#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace amplexa {

namespace {

// What the kept blocks may add up to: a 4K frame's working set fits, and a
// 32-bit process keeps most of its address space for the host.
constexpr std::size_t kRecycledLimitBytes = sizeof(void*) == 4 ? (std::size_t(320) << 20) : (std::size_t(1) << 30);

struct BlockShape {
    std::size_t bytes;
    std::size_t alignment;
};

struct KeptBlock {
    void* block;
    BlockShape shape;
};

struct Recycler {
    std::mutex mutex;
    std::unordered_map<void*, BlockShape> live;  // large blocks handed out
    std::deque<KeptBlock> kept;                  // oldest first
    std::size_t keptBytes = 0;
};

Recycler& TheRecycler() {
    // Never destroyed: blocks may be freed by static destructors after it would be.
    static Recycler* recycler = new Recycler;
    return *recycler;
}

void* SystemAlloc(std::size_t bytes, std::size_t alignment) {
#ifdef _WIN32
    return _aligned_malloc(bytes, alignment);
#else
    void* block = nullptr;
    if (posix_memalign(&block, alignment, bytes) != 0) return nullptr;
    return block;
#endif
}

void SystemFree(void* block) {
#ifdef _WIN32
    _aligned_free(block);
#else
    std::free(block);
#endif
}

// Large blocks are mappings of their own where the system has them: freed,
// they go back to it whole. (The C library would serve them from a thread's
// heap once a large block has been freed, and the free end of such a heap is
// never given back: objects filtered on many threads at once left tens of MB
// behind for good.) AddressSanitizer watches only the C library's blocks.
#if defined(__SANITIZE_ADDRESS__)
#define AMPLEXA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AMPLEXA_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(_WIN32) || defined(AMPLEXA_ADDRESS_SANITIZER)
void* LargeAlloc(std::size_t bytes, std::size_t alignment) { return SystemAlloc(bytes, alignment); }
void LargeFree(void* block, const BlockShape&) { SystemFree(block); }
#else
bool MapsFor(std::size_t alignment) { return alignment <= static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
void* LargeAlloc(std::size_t bytes, std::size_t alignment) {
    if (!MapsFor(alignment)) return SystemAlloc(bytes, alignment);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}
void LargeFree(void* block, const BlockShape& shape) {
    if (MapsFor(shape.alignment)) {
        munmap(block, shape.bytes);
    } else {
        SystemFree(block);
    }
}
#endif

// Frees kept blocks, oldest first, until at most `limit` bytes are kept.
void TrimKept(Recycler& r, std::size_t limit) {
    while (r.keptBytes > limit && !r.kept.empty()) {
        LargeFree(r.kept.front().block, r.kept.front().shape);
        r.keptBytes -= r.kept.front().shape.bytes;
        r.kept.pop_front();
    }
}

}  // namespace

void* AlignedAlloc(std::size_t bytes, std::size_t alignment) {
    if (bytes == 0) return nullptr;
    if (bytes < kRecycledBlockBytes) return SystemAlloc(bytes, alignment);

    Recycler& r = TheRecycler();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.kept.rbegin(); it != r.kept.rend(); ++it) {
        if (it->shape.bytes == bytes && it->shape.alignment == alignment) {
            void* block = it->block;
            r.keptBytes -= bytes;
            r.kept.erase(std::next(it).base());
            r.live[block] = BlockShape{bytes, alignment};
            return block;
        }
    }
    void* block = LargeAlloc(bytes, alignment);
    if (!block && !r.kept.empty()) {
        TrimKept(r, 0);
        block = LargeAlloc(bytes, alignment);
    }
    if (!block) return nullptr;
    try {
        r.live[block] = BlockShape{bytes, alignment};
    } catch (...) {
        LargeFree(block, BlockShape{bytes, alignment});
        return nullptr;
    }
    return block;
}

void AlignedFree(void* block) {
    if (!block) return;
    Recycler& r = TheRecycler();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.live.find(block);
    if (it == r.live.end()) {
        SystemFree(block);
        return;
    }
    const BlockShape shape = it->second;
    r.live.erase(it);
    if (shape.bytes > kRecycledLimitBytes) {
        LargeFree(block, shape);
        return;
    }
    try {
        r.kept.push_back(KeptBlock{block, shape});
    } catch (...) {
        LargeFree(block, shape);
        return;
    }
    r.keptBytes += shape.bytes;
    TrimKept(r, kRecycledLimitBytes);
}

void ReleaseRecycledBlocks() {
    Recycler& r = TheRecycler();
    std::lock_guard<std::mutex> lock(r.mutex);
    TrimKept(r, 0);
#if defined(__GLIBC__) && !defined(AMPLEXA_ADDRESS_SANITIZER)
    // glibc keeps freed blocks below its mapping threshold (which large blocks
    // raise to 32 MB) in its arenas, one per thread that allocated: give back
    // their free pages too. (Under AddressSanitizer glibc's allocator serves
    // nothing, and may never have been set up: two first calls at once on
    // two threads, one still setting it up, crashed the other.)
    malloc_trim(0);
#endif
}

void TrimRecycledBlocks(std::size_t largestBlock, std::size_t mostBytes) {
    Recycler& r = TheRecycler();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.kept.begin(); it != r.kept.end();) {
        if (it->shape.bytes > largestBlock) {
            LargeFree(it->block, it->shape);
            r.keptBytes -= it->shape.bytes;
            it = r.kept.erase(it);
        } else {
            ++it;
        }
    }
    TrimKept(r, mostBytes);
}

std::size_t RecycledBytes() {
    Recycler& r = TheRecycler();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.keptBytes;
}

}  // namespace amplexa
