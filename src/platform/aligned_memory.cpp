#include "platform/aligned_memory.h"

#include <cstdlib>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace amplexa {

void* AlignedAlloc(std::size_t bytes, std::size_t alignment) {
    if (bytes == 0) return nullptr;
#ifdef _WIN32
    return _aligned_malloc(bytes, alignment);
#else
    void* block = nullptr;
    if (posix_memalign(&block, alignment, bytes) != 0) return nullptr;
    return block;
#endif
}

void AlignedFree(void* block) {
#ifdef _WIN32
    _aligned_free(block);
#else
    std::free(block);
#endif
}

}  // namespace amplexa
