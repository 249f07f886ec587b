/*
 * Checks the store behind AlignedAlloc and AlignedFree that keeps large freed blocks for later
 * requests. The tests free blocks, read the bytes held through RecycledBytes, and then request,
 * trim or release to see which blocks stay. The store outlives a single test, so a fixture empties
 * it on both sides of each one; the exact byte counts depend on that.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/aligned_memory.h"

namespace {

using amplexa::AlignedAlloc;
using amplexa::AlignedFree;

class RecycledBlocks : public ::testing::Test {
protected:
    void SetUp() override { amplexa::ReleaseRecycledBlocks(); }
    void TearDown() override { amplexa::ReleaseRecycledBlocks(); }
};

TEST_F(RecycledBlocks, AFreedLargeBlockServesTheNextRequestOfItsShape) {
    const std::size_t bytes = 3 * amplexa::kRecycledBlockBytes + 48;
    void* first = AlignedAlloc(bytes, 16);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 16, 0u);
    std::memset(first, 0x5a, bytes);
    AlignedFree(first);
    EXPECT_EQ(amplexa::RecycledBytes(), bytes);

    // Size alone is not a match: the 128-byte alignment must bring a new block while the first one
    // waits in the store.
    void* otherShape = AlignedAlloc(bytes, 128);
    ASSERT_NE(otherShape, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(otherShape) % 128, 0u);
    EXPECT_NE(otherShape, first);
    void* again = AlignedAlloc(bytes, 16);
    EXPECT_EQ(again, first);
    EXPECT_EQ(amplexa::RecycledBytes(), 0u);
    AlignedFree(again);
    AlignedFree(otherShape);
}

TEST_F(RecycledBlocks, SmallBlocksAreNotKeptAndReleaseEmptiesTheStore) {
    void* small = AlignedAlloc(4096, 16);
    ASSERT_NE(small, nullptr);
    AlignedFree(small);
    EXPECT_EQ(amplexa::RecycledBytes(), 0u);

    // A block of exactly the threshold size is already kept.
    void* large = AlignedAlloc(amplexa::kRecycledBlockBytes, 16);
    ASSERT_NE(large, nullptr);
    AlignedFree(large);
    EXPECT_GT(amplexa::RecycledBytes(), 0u);
    amplexa::ReleaseRecycledBlocks();
    EXPECT_EQ(amplexa::RecycledBytes(), 0u);
}

TEST_F(RecycledBlocks, TrimmingDropsLargerBlocksThenTheOldest) {
    const std::size_t mb = amplexa::kRecycledBlockBytes;
    void* blocks[4] = {AlignedAlloc(2 * mb, 16), AlignedAlloc(8 * mb, 16), AlignedAlloc(3 * mb, 16),
                       AlignedAlloc(2 * mb + 16, 16)};
    for (void* block : blocks) ASSERT_NE(block, nullptr);
    for (void* block : blocks) AlignedFree(block);  // oldest first
    EXPECT_EQ(amplexa::RecycledBytes(), 15 * mb + 16);

    amplexa::TrimRecycledBlocks(4 * mb, 16 * mb);  // the 8 MB block goes
    EXPECT_EQ(amplexa::RecycledBytes(), 7 * mb + 16);
    // 7 MB + 16 is over the limit, and dropping 2 MB lands exactly on it, so a total equal to the
    // limit is allowed.
    amplexa::TrimRecycledBlocks(4 * mb, 5 * mb + 16);  // then the oldest, the first 2 MB block
    EXPECT_EQ(amplexa::RecycledBytes(), 5 * mb + 16);
    void* again = AlignedAlloc(2 * mb + 16, 16);  // the newest is still there
    EXPECT_EQ(again, blocks[3]);
    AlignedFree(again);
    amplexa::TrimRecycledBlocks(4 * mb, 0);
    EXPECT_EQ(amplexa::RecycledBytes(), 0u);
}

TEST_F(RecycledBlocks, AnImpossibleRequestFailsWithoutThrowing) {
    EXPECT_EQ(AlignedAlloc(0, 16), nullptr);
    // Half the address range cannot be had, so the allocator must report it as null.
    EXPECT_EQ(AlignedAlloc(static_cast<std::size_t>(-1) / 2, 16), nullptr);
    AlignedFree(nullptr);
}

}  // namespace
