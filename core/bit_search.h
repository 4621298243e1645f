// Searches of a BitArray a byte at a time through two 256-entry tables. The
// upload finds its next unverified byte and counts its failures with them.
#pragma once

#include <array>
#include <cstdint>

#include "core/bit_array.h"

namespace tarv {

namespace bit_tables {

// Position of the lowest clear bit of a byte; 8 for 0xFF, which has none.
inline constexpr std::array<uint8_t, 256> lowestClearBit = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint8_t position = 0;
        while (position < 8 && (byte >> position & 1u))
            ++position;
        table[byte] = position;
    }
    return table;
}();

// Number of set bits of a byte.
inline constexpr std::array<uint8_t, 256> setBitCount = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned value = byte; value; value >>= 1)
            table[byte] = uint8_t(table[byte] + (value & 1u));
    return table;
}();

} // namespace bit_tables

// Index of the lowest clear bit at or after start among the array's bitCount
// bits, or bitCount when there is none. Bits below start, also those in
// start's own byte, count as set.
uint64_t findClearBit(const BitArray& array, uint64_t start);

// Number of set bits among the array's bitCount bits. The storage's spare bits
// past bitCount are not counted, whatever they hold.
uint64_t countSetBits(const BitArray& array);

} // namespace tarv
