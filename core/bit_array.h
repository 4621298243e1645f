// A growable array of bits on 8-byte aligned storage: the upload's verified
// maps and the progress bar's unit states. Users read, set and clear bits
// directly on `bits`: bit i is bit i % 8 (least significant first) of byte
// i / 8.
#pragma once

#include <cstdint>

namespace tarv {

class BitArray {
public:
    BitArray() = default;
    ~BitArray() { release(); }
    BitArray(const BitArray&) = delete;
    BitArray& operator=(const BitArray&) = delete;
    BitArray(BitArray&& other) noexcept;
    BitArray& operator=(BitArray&& other) noexcept;

    // Makes room for newBitCount bits: the storage becomes
    // ((newBitCount + 7) / 8) bytes rounded up to a multiple of 8 (none for 0
    // bits, and then `bits` is null). Bytes added beyond the old storage are
    // zero; bits past the old bitCount inside the old storage keep their
    // values. Returns false, changing nothing, when the storage cannot grow.
    bool resize(uint64_t newBitCount);

    // Frees the storage; the array is then empty (0 bits, `bits` null).
    void release();

    uint64_t bitCount = 0;
    uint8_t* bits = nullptr;
};

// Bytes of storage that bitCount bits occupy (a multiple of 8).
uint64_t bitArrayStorageBytes(uint64_t bitCount);

} // namespace tarv
