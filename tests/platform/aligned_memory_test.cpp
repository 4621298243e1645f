/*
 * Checks that alignedRealloc keeps a block aligned and keeps its leading bytes as it allocates,
 * grows, shrinks and frees, for alignments from 8 to 4096 bytes. Each pass writes a byte pattern
 * into the first 100 bytes, grows the block to 100000 and shrinks it to 40, checking alignment and
 * the surviving pattern after every step; a new size of zero returns null.
 */
#include "platform/aligned_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarv::platform {
namespace {

// Byte i must hold i*31+7 cut to 8 bits, as the test wrote it: byte 9 holds 286 mod 256 = 30.
bool holdsPattern(const void* block, std::size_t bytes)
{
    auto* p = static_cast<const uint8_t*>(block);
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != uint8_t(i * 31 + 7))
            return false;
    return true;
}

// Both the plain path (alignments the heap gives anyway) and the path that
// must allocate aligned and copy.
TEST(AlignedRealloc, KeepsContentsAndAlignmentWhileGrowingAndShrinking)
{
    for (std::size_t alignment : {std::size_t(8), std::size_t(16), std::size_t(64), std::size_t(4096)}) {
        SCOPED_TRACE(alignment);
        void* block = alignedRealloc(nullptr, 0, 100, alignment);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
        auto* bytes = static_cast<uint8_t*>(block);
        for (std::size_t i = 0; i < 100; ++i)
            bytes[i] = uint8_t(i * 31 + 7);

        block = alignedRealloc(block, 100, 100000, alignment);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
        EXPECT_TRUE(holdsPattern(block, 100));
        static_cast<uint8_t*>(block)[99999] = 1; // the whole new size is usable

        block = alignedRealloc(block, 100000, 40, alignment);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
        EXPECT_TRUE(holdsPattern(block, 40));

        EXPECT_EQ(alignedRealloc(block, 40, 0, alignment), nullptr); // frees
        EXPECT_EQ(alignedRealloc(nullptr, 0, 0, alignment), nullptr);
    }
}

} // namespace
} // namespace tarv::platform
