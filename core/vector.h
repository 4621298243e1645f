// Vector<T>: a small growable array of trivially copyable elements on a raw
// block of the C heap. It grows by 16 elements at a time through
// reallocation, moves elements as bytes and never constructs or destroys
// them: an owner whose elements hold resources releases them itself.
// Growth may move the block, so pointers and iterators into a vector are
// invalid after a pushBack that grows it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/heap_hooks.h"

namespace tarv {

// Forward iterator over a Vector: a value holding an element pointer,
// compared by that pointer.
template <typename T>
class VectorIterator {
public:
    explicit VectorIterator(T* position = nullptr) : position(position) {}
    virtual ~VectorIterator() = default;
    VectorIterator(const VectorIterator&) = default;
    VectorIterator& operator=(const VectorIterator&) = default;

    T& operator*() const { return *position; }
    T* operator->() const { return position; }
    VectorIterator& operator++()
    {
        ++position;
        return *this;
    }
    // A copy advanced by one element: where an inner loop over the elements
    // after this one starts.
    VectorIterator next() const { return VectorIterator(position + 1); }

    friend bool operator==(const VectorIterator& a, const VectorIterator& b) { return a.position == b.position; }
    friend bool operator!=(const VectorIterator& a, const VectorIterator& b) { return a.position != b.position; }

    T* position;
};

template <typename T>
class Vector {
    static_assert(std::is_trivially_copyable_v<T>, "Vector moves its elements as raw bytes");

public:
    static constexpr std::size_t GrowthStep = 16;

    Vector() = default;
    virtual ~Vector()
    {
        std::free(data);
        data = nullptr;
        size = 0;
        capacity = 0;
    }
    // One owner per block.
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;

    VectorIterator<T> begin() { return VectorIterator<T>(data); }
    VectorIterator<T> end() { return VectorIterator<T>(data + size); }
    VectorIterator<const T> begin() const { return VectorIterator<const T>(data); }
    VectorIterator<const T> end() const { return VectorIterator<const T>(data + size); }

    // Appends value, first growing a full block by GrowthStep elements.
    // Returns false, with the vector unchanged, when the block cannot grow.
    bool pushBack(const T& value)
    {
        // value may live in the block that the growth below moves.
        alignas(T) unsigned char copy[sizeof(T)];
        std::memcpy(copy, static_cast<const void*>(&value), sizeof(T));
        if (size == capacity) {
            if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(T) - GrowthStep)
                return false;
            const std::size_t newCapacity = capacity + GrowthStep;
            void* block = vectorRealloc(data, newCapacity * sizeof(T));
            if (!block)
                return false;
            data = static_cast<T*>(block);
            capacity = newCapacity;
        }
        std::memcpy(static_cast<void*>(data + size), copy, sizeof(T));
        ++size;
        return true;
    }

    // Removes element index by moving the ones behind it one place forward.
    // The block keeps its capacity. An index past the end changes nothing.
    void removeAt(std::size_t index)
    {
        if (index >= size)
            return;
        std::memmove(static_cast<void*>(data + index), static_cast<const void*>(data + index + 1),
                     (size - index - 1) * sizeof(T));
        --size;
    }

    T* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

} // namespace tarv
