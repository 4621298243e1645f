/*
 * Compares findClearBit and countSetBits with plain per-bit scans over BitArray storage, in which
 * bit i lives in byte i / 8 at shift i % 8. Coverage runs from every single byte value and start
 * position, through hand-picked cross-byte cases and counts with spare bits set past the bit
 * count, to the empty array, and ends with randomly filled maps searched from successive
 * positions. Throughout, a search that finds no clear bit below the bit count is expected to
 * return the bit count itself, and spare bits beyond it are never counted or reported.
 */
#include "core/bit_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tarv {
namespace {

// Plain bit-by-bit answers to compare the table searches with.
uint64_t naiveFindClear(const BitArray& array, uint64_t start)
{
    // Returns the bit count when no clear bit lies in [start, bitCount), which includes any start
    // at or past the count, since the loop then never runs.
    for (uint64_t i = start; i < array.bitCount; ++i)
        if (!(array.bits[i / 8] >> (i % 8) & 1))
            return i;
    return array.bitCount;
}

// Stops at bitCount, so set spare bits in the last word never add to the count.
uint64_t naiveCount(const BitArray& array)
{
    uint64_t count = 0;
    for (uint64_t i = 0; i < array.bitCount; ++i)
        count += array.bits[i / 8] >> (i % 8) & 1;
    return count;
}

// Resize zeroes the storage first, so bytes only overwrites the front of it; the vector must not
// be longer than the rounded storage, e.g. 9 bytes fit the 16 bytes of a 70-bit array.
BitArray makeArray(uint64_t bitCount, const std::vector<uint8_t>& bytes)
{
    BitArray array;
    EXPECT_TRUE(array.resize(bitCount));
    std::memcpy(array.bits, bytes.data(), bytes.size());
    return array;
}

// 256 values times starts 0 to 8; start 8 equals the bit count, so a search from there must return
// 8.
TEST(BitSearch, EveryByteValueFromEveryStartPosition)
{
    for (unsigned value = 0; value < 256; ++value) {
        const BitArray array = makeArray(8, {uint8_t(value)});
        EXPECT_EQ(countSetBits(array), naiveCount(array)) << value;
        for (uint64_t start = 0; start <= 8; ++start)
            EXPECT_EQ(findClearBit(array, start), naiveFindClear(array, start))
                << "byte " << value << " start " << start;
    }
}

TEST(BitSearch, FindsAcrossBytesAndStopsAtTheBitCount)
{
    const std::vector<uint8_t> allSet(16, 0xFF);
    struct Case {
        const char* what;
        uint64_t bitCount;
        std::vector<uint8_t> bytes;
        uint64_t start;
        uint64_t expected;
    };
    std::vector<uint8_t> lastClear = allSet;
    // 0xFE clears only the lowest bit of byte 8, which is bit 64, the last bit of a 65-bit array.
    lastClear[8] = 0xFE; // bit 64 clear
    std::vector<uint8_t> lowClear = allSet;
    lowClear[1] = 0x18;  // bits 8-10 and 13-15 clear, 11 and 12 set
    std::vector<uint8_t> spareClear = allSet;
    // 0x01 sets bit 64, and bits 65 to 127 are clear but past the count, so the search must answer
    // 65, the bit count, rather than 65 as a found clear bit being read from spare storage.
    spareClear[8] = 0x01; // bit 64 set, spare bits 65.. clear
    const Case cases[] = {
        {"first clear bit is the last bit", 65, lastClear, 0, 64},
        {"all bits set, clear spare bits are no answer", 65, spareClear, 0, 65},
        {"bits below the start count as set", 128, lowClear, 11, 13},
        {"start on a clear bit", 128, lowClear, 10, 10},
        {"start at the bit count", 65, lastClear, 65, 65},
        {"start past the bit count", 65, lastClear, 1000, 65},
        {"all clear", 100, std::vector<uint8_t>(16, 0), 37, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BitArray array = makeArray(c.bitCount, c.bytes);
        EXPECT_EQ(findClearBit(array, c.start), c.expected);
    }
}

// With 70 bits, byte 1's 0x01 is bit 8, byte 2's 0x80 is bit 23 and byte 8's 0xC0 is bits 70 and
// 71, past the count, so 2 are counted; with 13 bits, 0x0F gives bits 0 to 3 and 0xF0 gives 12 to
// 15, of which only bit 12 is below 13, so 5.
TEST(BitSearch, CountIgnoresSpareBitsPastTheBitCount)
{
    struct Case {
        uint64_t bitCount;
        std::vector<uint8_t> bytes;
        uint64_t expected;
    };
    const Case cases[] = {
        {9, std::vector<uint8_t>(8, 0xFF), 9},
        {64, std::vector<uint8_t>(8, 0xFF), 64},
        {65, std::vector<uint8_t>(16, 0xFF), 65},
        {70, {0x00, 0x01, 0x80, 0, 0, 0, 0, 0, 0xC0}, 2}, // bits 70, 71 are spare
        {13, {0x0F, 0xF0}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitCount);
        EXPECT_EQ(countSetBits(makeArray(c.bitCount, c.bytes)), c.expected);
    }
}

TEST(BitSearch, EmptyArrayHasNothingToFindOrCount)
{
    // A default-constructed array has a bit count of 0, so a search from 0 returns 0 and the count
    // is 0.
    const BitArray empty;
    EXPECT_EQ(findClearBit(empty, 0), 0u);
    EXPECT_EQ(countSetBits(empty), 0u);
}

// Verified maps as the upload sees them: long runs of set bits with scattered
// holes, searched from every position the way a pass walks the map.
TEST(BitSearch, AgreesWithABitByBitScanOnSparseMaps)
{
    // Fixed seed, so a failing map can be reproduced.
    std::mt19937 random(12345);
    for (uint64_t bitCount : {1u, 7u, 63u, 64u, 65u, 1000u, 8192u}) {
        for (int density : {0, 1, 50, 99, 100}) {
            SCOPED_TRACE(testing::Message() << bitCount << " bits, " << density << "% set");
            BitArray array;
            ASSERT_TRUE(array.resize(bitCount));
            const uint64_t bytes = bitArrayStorageBytes(bitCount);
            // Fills every storage bit, spare ones too, so the functions must ignore set bits past
            // the bit count.
            for (uint64_t i = 0; i < bytes * 8; ++i)
                if (int(random() % 100) < density)
                    array.bits[i / 8] |= uint8_t(1u << (i % 8));
            EXPECT_EQ(countSetBits(array), naiveCount(array));
            uint64_t position = 0;
            while (position < bitCount) {
                const uint64_t found = findClearBit(array, position);
                ASSERT_EQ(found, naiveFindClear(array, position)) << "from " << position;
                // Skips 1 to 3 positions past the found bit, so starts land on both set and clear
                // bits; a result equal to the bit count ends the loop.
                position = found + 1 + random() % 3;
            }
        }
    }
}

} // namespace
} // namespace tarv
