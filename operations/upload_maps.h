// Operations on the upload's verified maps (one bit per image byte; set =
// read back equal to the image by the latest read that covered it).
#pragma once

#include <cstdint>

#include "core/bit_array.h"

namespace tarv::upload {

inline bool isBitSet(const BitArray& map, uint64_t index)
{
    return (map.bits[index / 8] >> (index % 8)) & 1u;
}
inline void setBit(BitArray& map, uint64_t index)
{
    map.bits[index / 8] = uint8_t(map.bits[index / 8] | (1u << (index % 8)));
}
inline void clearBit(BitArray& map, uint64_t index)
{
    map.bits[index / 8] = uint8_t(map.bits[index / 8] & ~(1u << (index % 8)));
}

// Clears every bit of the storage.
void clearAllBits(BitArray& map);

// Clears the bits first to first + count - 1 (cut at the map's end).
void clearBitRange(BitArray& map, uint64_t first, uint64_t count);

// Widens to pages: scans the clear bits in ascending order; for each, clears
// every bit of its page (pages are pageSize bits from index 0) and goes on
// after that page. Stops at the first clear bit at or beyond limit.
void widenClearBitsToPages(BitArray& map, uint64_t pageSize, uint64_t limit);

// Bits not set: the verify failures after a read pass.
uint64_t countClearBits(const BitArray& map);

} // namespace tarv::upload
