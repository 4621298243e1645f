/*
 * Bulk operations on verified maps (one bit per image byte), built over the single-bit helpers.
 */
#include "operations/upload_maps.h"

#include <algorithm>
#include <cstring>

#include "core/bit_search.h"

namespace tarv::upload {

void clearAllBits(BitArray& map)
{
    if (map.bits)
        std::memset(map.bits, 0, bitArrayStorageBytes(map.bitCount));
}

void clearBitRange(BitArray& map, uint64_t first, uint64_t count)
{
    const uint64_t end = std::min(map.bitCount, first + count);
    uint64_t index = first;
    for (; index < end && index % 8 != 0; ++index)
        clearBit(map, index);
    // Bits up to a byte boundary are cleared singly, whole bytes by memset, and the rest singly.
    // For example, first 5 and count 20 clear bits 5 to 7, then bytes 1 and 2, then bit 24.
    // min(end, index) keeps the subtraction from wrapping when first lies past the end.
    if (const uint64_t wholeBytes = (end - std::min(end, index)) / 8) {
        std::memset(map.bits + index / 8, 0, wholeBytes);
        index += wholeBytes * 8;
    }
    for (; index < end; ++index)
        clearBit(map, index);
}

void widenClearBitsToPages(BitArray& map, uint64_t pageSize, uint64_t limit)
{
    for (uint64_t index = findClearBit(map, 0); index < map.bitCount && index < limit;) {
        const uint64_t pageStart = index - index % pageSize;
        // With pageSize 64, a clear bit 70 clears bits 64 to 127, and scanning resumes at 128.
        clearBitRange(map, pageStart, pageSize);
        index = findClearBit(map, pageStart + pageSize);
    }
}

uint64_t countClearBits(const BitArray& map)
{
    return map.bitCount - countSetBits(map);
}

} // namespace tarv::upload
