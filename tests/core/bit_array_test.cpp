/*
 * Exercises BitArray sizing, resizing, release and moves against BitArrayHeap, which records each
 * (newBytes, alignment) request and can be told to refuse storage. The fixture routes
 * bitArrayRealloc to that heap for each test's lifetime and clears its record and failure flag on
 * both sides of the test, so every assertion on requests sees only that test's calls. The tests
 * read the requests to check how many bytes each resize asked for, and set failing to check that a
 * refused growth leaves the array as it was. The storage-size test needs no heap and runs without
 * the fixture.
 */
#include "core/bit_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "heap_stand_ins.h"

namespace tarv {
namespace {

using test::BitArrayHeap;
using test::ScopedHook;

// Each TEST_F gets a fresh ScopedHook that puts the recording heap in place when the fixture is
// built and restores the previous function when it is destroyed, so a test never leaves the hook
// pointing at test code.
class BitArrayTest : public ::testing::Test {
protected:
    void SetUp() override { BitArrayHeap::clear(); }
    void TearDown() override { BitArrayHeap::clear(); }
    ScopedHook<AlignedReallocFunction> hook_{bitArrayRealloc, &BitArrayHeap::reallocate};
};

// True for a count of zero, since the loop never runs.
bool allZero(const uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Storage is the bit count rounded up to whole 64-bit words, in bytes: 65 bits need 2 words, so 16
// bytes. The top case expects 2^61 bytes, the exact ceiling of (2^64 - 1) / 64 words times 8, so
// adding 63 before dividing would wrap here.
TEST(BitArrayStorage, RoundsTheByteCountUpToWholeEightByteWords)
{
    const std::pair<uint64_t, uint64_t> cases[] = {
        {0, 0}, {1, 8}, {9, 8}, {64, 8}, {65, 16}, {128, 16}, {129, 24},
        {UINT64_MAX, uint64_t(1) << 61}, // no overflow at the top
    };
    for (const auto& [bits, bytes] : cases)
        EXPECT_EQ(bitArrayStorageBytes(bits), bytes) << bits << " bits";
}

// Each size must cost exactly one heap call asking for the rounded byte count with alignment 8,
// and must hand back storage that is zero throughout, spare bits included: 8192 bits ask for 1024
// bytes.
TEST_F(BitArrayTest, ResizeFromEmptyGivesZeroedAlignedStorage)
{
    const std::pair<uint64_t, std::size_t> cases[] = {{1, 8}, {9, 8}, {64, 8}, {65, 16}, {8192, 1024}};
    for (const auto& [bitCount, bytes] : cases) {
        SCOPED_TRACE(bitCount);
        // Cleared per case so that the single-request check below counts only this resize.
        BitArrayHeap::clear();
        BitArray array;
        ASSERT_TRUE(array.resize(bitCount));
        EXPECT_EQ(array.bitCount, bitCount);
        ASSERT_NE(array.bits, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(array.bits) % 8, 0u);
        ASSERT_EQ(BitArrayHeap::requests.size(), 1u);
        EXPECT_EQ(BitArrayHeap::requests[0], std::make_pair(bytes, std::size_t(8)));
        EXPECT_TRUE(allZero(array.bits, bytes));
    }
}

TEST_F(BitArrayTest, GrowingZeroesOnlyTheAddedBytes)
{
    BitArray array;
    ASSERT_TRUE(array.resize(9));
    // Sets all 64 bits of the only word, including the 55 spare bits past the 9-bit count.
    std::memset(array.bits, 0xFF, 8);
    ASSERT_TRUE(array.resize(65));
    EXPECT_EQ(array.bitCount, 65u);
    // Bits past the old count inside the old storage keep their values.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(array.bits[i], 0xFF) << i;
    // Only the second word, new with the step from 8 to 16 bytes, has to come back zeroed.
    EXPECT_TRUE(allZero(array.bits + 8, 8));

    // Growing within the same storage touches nothing.
    array.bits[8] = 0xA5;
    // 100 bits still fit the 16 bytes that 65 bits took, so byte 8 must keep the value written
    // into it.
    ASSERT_TRUE(array.resize(100));
    EXPECT_EQ(array.bits[8], 0xA5);
    EXPECT_EQ(array.bitCount, 100u);
}

// Shrinking gives storage back (the heap is asked for 8 bytes), so a later regrowth to 32 bytes
// must zero bytes 8 to 31 even though they once held 0xFF, while byte 7, never returned, keeps its
// value.
TEST_F(BitArrayTest, ShrinkingThenGrowingZeroesTheStorageThatWasGivenBack)
{
    BitArray array;
    ASSERT_TRUE(array.resize(200)); // 32 bytes
    std::memset(array.bits, 0xFF, 32);
    ASSERT_TRUE(array.resize(9)); // 8 bytes
    EXPECT_EQ(array.bitCount, 9u);
    EXPECT_EQ(BitArrayHeap::requests.back().first, 8u);
    ASSERT_TRUE(array.resize(200));
    EXPECT_EQ(array.bits[7], 0xFF);
    EXPECT_TRUE(allZero(array.bits + 8, 24));
}

// Resizing to zero still goes through the heap with a request of 0 bytes and leaves a null pointer
// and zero count.
TEST_F(BitArrayTest, ResizeToZeroFreesTheStorage)
{
    BitArray array;
    ASSERT_TRUE(array.resize(65));
    ASSERT_TRUE(array.resize(0));
    EXPECT_EQ(array.bits, nullptr);
    EXPECT_EQ(array.bitCount, 0u);
    EXPECT_EQ(BitArrayHeap::requests.back().first, 0u);
    // And again on the empty array: still fine, still empty.
    ASSERT_TRUE(array.resize(0));
    EXPECT_EQ(array.bits, nullptr);
}

// With failing set the heap returns null for any non-zero request; resize must report false and
// leave pointer, count and contents as they were, both for an empty array and for one that already
// owns storage.
TEST_F(BitArrayTest, FailedGrowthLeavesTheArrayUnchanged)
{
    BitArray empty;
    BitArray small;
    ASSERT_TRUE(small.resize(9));
    small.bits[0] = 0x5A;
    uint8_t* const smallBits = small.bits;

    BitArrayHeap::failing = true;
    EXPECT_FALSE(empty.resize(65));
    EXPECT_EQ(empty.bits, nullptr);
    EXPECT_EQ(empty.bitCount, 0u);

    EXPECT_FALSE(small.resize(65));
    EXPECT_EQ(small.bits, smallBits);
    EXPECT_EQ(small.bitCount, 9u);
    EXPECT_EQ(small.bits[0], 0x5A);

    // A count whose storage cannot exist at all is refused the same way.
    EXPECT_FALSE(small.resize(UINT64_MAX));
    // The top count's storage of 2^61 bytes is not granted either, and the array keeps its 9 bits
    // and its block.
    EXPECT_EQ(small.bitCount, 9u);
    EXPECT_EQ(small.bits, smallBits);
}

// release must zero the count as well as free the block: otherwise the next resize would take the
// first 16 bytes as already zeroed and skip clearing them.
TEST_F(BitArrayTest, ReleaseEmptiesTheArraySoThatItGrowsCleanAgain)
{
    BitArray array;
    ASSERT_TRUE(array.resize(65));
    std::memset(array.bits, 0xFF, 16);
    array.release();
    EXPECT_EQ(array.bits, nullptr);
    EXPECT_EQ(array.bitCount, 0u);
    array.release(); // twice is harmless

    // Had release kept the count, this resize would have believed the first
    // bytes zeroed already.
    ASSERT_TRUE(array.resize(65));
    EXPECT_TRUE(allZero(array.bits, 16));
}

// Move construction and move assignment pass the block pointer across unchanged and leave the
// source empty with a null pointer and zero count.
TEST_F(BitArrayTest, MovingHandsTheStorageOver)
{
    BitArray source;
    ASSERT_TRUE(source.resize(30));
    uint8_t* const storage = source.bits;

    BitArray target(std::move(source));
    EXPECT_EQ(target.bits, storage);
    EXPECT_EQ(target.bitCount, 30u);
    EXPECT_EQ(source.bits, nullptr);
    EXPECT_EQ(source.bitCount, 0u);

    BitArray other;
    ASSERT_TRUE(other.resize(100));
    other = std::move(target); // frees other's own storage first (leak check)
    EXPECT_EQ(other.bits, storage);
    EXPECT_EQ(other.bitCount, 30u);
    EXPECT_EQ(target.bits, nullptr);
}

} // namespace
} // namespace tarv
