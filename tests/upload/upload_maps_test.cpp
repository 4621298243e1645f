// The verified-map operations the passes rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "operations/upload_maps.h"

namespace tarv::upload {
namespace {

// A map of bits.size() bits, '1' set.
BitArray mapOf(const std::string& bits)
{
    BitArray map;
    EXPECT_TRUE(map.resize(bits.size()));
    clearAllBits(map);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            setBit(map, i);
    return map;
}

std::string bitsOf(const BitArray& map)
{
    std::string bits;
    for (uint64_t i = 0; i < map.bitCount; ++i)
        bits += isBitSet(map, i) ? '1' : '0';
    return bits;
}

TEST(VerifiedMap, ClearBitRangeClearsExactlyTheRangeCutAtTheEnd)
{
    struct Case {
        uint64_t first, count;
        std::string after;
    };
    const std::string all(40, '1');
    const std::vector<Case> cases = {
        {0, 0, all},
        {3, 2, "1110011111111111111111111111111111111111"},
        {5, 14, "1111100000000000000111111111111111111111"},   // across two byte edges
        {8, 16, "1111111100000000000000001111111111111111"},   // whole bytes only
        {30, 26, "1111111111111111111111111111110000000000"},  // cut at the map's end
        {40, 5, all},
    };
    for (const Case& c : cases) {
        BitArray map = mapOf(all);
        clearBitRange(map, c.first, c.count);
        EXPECT_EQ(bitsOf(map), c.after) << c.first << "+" << c.count;
    }
}

TEST(VerifiedMap, WideningClearsWholePagesUpToTheLimit)
{
    // Pages of 4 bits; clear bits in pages 1 and 3; page 5 lies at the limit.
    const std::string before = "1111" "1011" "1111" "1110" "1111" "0111";
    struct Case {
        uint64_t limit;
        std::string after;
    };
    const std::vector<Case> cases = {
        {24, "1111" "0000" "1111" "0000" "1111" "0000"},
        {20, "1111" "0000" "1111" "0000" "1111" "0111"},
        {16, "1111" "0000" "1111" "0000" "1111" "0111"},   // page 3's clear bit 15 lies below the limit
        {15, "1111" "0000" "1111" "1110" "1111" "0111"},   // ... and here at it: the scan stops
        {6, "1111" "0000" "1111" "1110" "1111" "0111"},
        {5, "1111" "1011" "1111" "1110" "1111" "0111"},    // the first clear bit is at the limit
    };
    for (const Case& c : cases) {
        BitArray map = mapOf(before);
        widenClearBitsToPages(map, 4, c.limit);
        EXPECT_EQ(bitsOf(map), c.after) << "limit " << c.limit;
        EXPECT_EQ(countClearBits(map), uint64_t(std::count(c.after.begin(), c.after.end(), '0')));
    }
}

} // namespace
} // namespace tarv::upload
