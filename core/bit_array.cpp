/*
 * Sizes every BitArray block with bitArrayStorageBytes and passes it through the bitArrayRealloc
 * hook at 8-byte alignment, so resize and release always give the hook the block's true old size.
 * Moves hand over the pointer and count and leave the source empty, so only one object ever frees
 * a block.
 */
#include "core/bit_array.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "core/heap_hooks.h"

namespace tarv {
namespace {

constexpr std::size_t kStorageAlignment = 8;

} // namespace

uint64_t bitArrayStorageBytes(uint64_t bitCount)
{
    // Written so that no bit count overflows (the plain (n + 7) / 8 would).
    const uint64_t bytes = bitCount / 8 + (bitCount % 8 != 0);
    // Example: 9 bits need 2 bytes, rounded up to 8; 65 bits need 9 bytes, rounded up to 16.
    return (bytes + 7) / 8 * 8;
}

BitArray::BitArray(BitArray&& other) noexcept
    : bitCount(std::exchange(other.bitCount, 0)), bits(std::exchange(other.bits, nullptr))
{
}

BitArray& BitArray::operator=(BitArray&& other) noexcept
{
    // Without this check, a self-move would free the block before taking it over.
    if (this != &other) {
        release();
        bitCount = std::exchange(other.bitCount, 0);
        bits = std::exchange(other.bits, nullptr);
    }
    return *this;
}

bool BitArray::resize(uint64_t newBitCount)
{
    // With no storage the old size is 0, so the hook makes a new block.
    const uint64_t oldBytes = bits ? bitArrayStorageBytes(bitCount) : 0;
    const uint64_t newBytes = bitArrayStorageBytes(newBitCount);
    if (newBytes > std::numeric_limits<std::size_t>::max())
        return false;

    void* storage = bitArrayRealloc(bits, std::size_t(oldBytes), std::size_t(newBytes), kStorageAlignment);
    // A null result with newBytes 0 is the freed block, not a failure.
    if (!storage && newBytes != 0)
        return false;
    bits = static_cast<uint8_t*>(storage);
    // Example: growing from 10 to 100 bits keeps bytes 0 to 7 and zeroes the new bytes 8 to 15.
    if (newBitCount > bitCount && oldBytes < newBytes)
        std::memset(bits + oldBytes, 0, std::size_t(newBytes - oldBytes));
    bitCount = newBitCount;
    return true;
}

void BitArray::release()
{
    if (bits) {
        bitArrayRealloc(bits, std::size_t(bitArrayStorageBytes(bitCount)), 0, kStorageAlignment);
        bits = nullptr;
    }
    // A count without storage would let a later resize skip zeroing bytes it
    // believes it already had.
    bitCount = 0;
}

} // namespace tarv
