/*
 * Reads whole bytes through the 256-entry tables, then drops anything past bitCount, because the
 * storage's spare bits may hold any value.
 */
#include "core/bit_search.h"

namespace tarv {

uint64_t findClearBit(const BitArray& array, uint64_t start)
{
    const uint64_t count = array.bitCount;
    if (start >= count)
        return count;
    // The scan stops at the last byte that holds any of the count bits, not at the end of the
    // padded storage.
    const uint64_t usedBytes = count / 8 + (count % 8 != 0);
    uint64_t byteIndex = start / 8;
    // OR-ing in the bits below start marks them as set; for start 11 that is byte 1 with mask
    // 0b111.
    unsigned byte = array.bits[byteIndex] | ((1u << (start % 8)) - 1u);
    while (byte == 0xFF) {
        if (++byteIndex == usedBytes)
            return count;
        byte = array.bits[byteIndex];
    }
    const uint64_t found = byteIndex * 8 + bit_tables::lowestClearBit[byte];
    // A clear spare bit past the end of the last byte is no answer.
    return found < count ? found : count;
}

uint64_t countSetBits(const BitArray& array)
{
    const uint64_t fullBytes = array.bitCount / 8;
    uint64_t total = 0;
    for (uint64_t i = 0; i < fullBytes; ++i)
        total += bit_tables::setBitCount[array.bits[i]];
    // Example: with 13 bits, fullBytes is 1 and rest is 5, so only the low five bits of byte 1 are
    // counted (mask 0x1F).
    if (const unsigned rest = unsigned(array.bitCount % 8))
        total += bit_tables::setBitCount[array.bits[fullBytes] & ((1u << rest) - 1u)];
    return total;
}

} // namespace tarv
