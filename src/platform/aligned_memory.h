// Aligned allocation that reports failure by a null result, never by throwing.
//
// Large blocks are recycled: a frame's working images have the same sizes frame
// after frame, and touching freshly mapped pages costs more than the work done
// on them (a third of a 1080p frame's time). A freed block of at least
// kRecycledBlockBytes is kept and handed out again for a request of the same
// size and alignment, up to a bounded total; an allocation that fails releases
// the kept blocks and tries once more.
#pragma once

#include <cstddef>

namespace amplexa {

constexpr std::size_t kRecycledBlockBytes = std::size_t(1) << 20;

// alignment must be a power of two of at least sizeof(void*). Returns null on
// failure or for a size of 0. The memory is not initialised.
void* AlignedAlloc(std::size_t bytes, std::size_t alignment);
void AlignedFree(void* block);

// Returns every kept block to the system (when the filter window closes, say),
// and the C library's free pages with them.
void ReleaseRecycledBlocks();
// Returns the kept blocks larger than largestBlock to the system, then the
// oldest until at most mostBytes are kept (a host that bounds what it holds
// between frames).
void TrimRecycledBlocks(std::size_t largestBlock, std::size_t mostBytes);
// Bytes currently kept for reuse.
std::size_t RecycledBytes();

}  // namespace amplexa
