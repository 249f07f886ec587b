// Aligned allocation that reports failure by a null result, never by throwing.
#pragma once

#include <cstddef>

namespace amplexa {

// alignment must be a power of two of at least sizeof(void*). Returns null on
// failure or for a size of 0.
void* AlignedAlloc(std::size_t bytes, std::size_t alignment);
void AlignedFree(void* block);

}  // namespace amplexa
