// Stand-ins for the containers' reallocation functions: a heap that refuses,
// one that records what it was asked, and one that always moves the block.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "platform/aligned_memory.h"
#include "core/heap_hooks.h"

namespace tarv::test {

// Installs a hook for the life of the object.
template <typename Function>
class ScopedHook {
public:
    ScopedHook(Function& hook, Function replacement) : hook_(hook), saved_(hook) { hook_ = replacement; }
    ~ScopedHook() { hook_ = saved_; }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

private:
    Function& hook_;
    Function saved_;
};

// Vector's heap: every call is recorded; failing makes growth fail; moving
// hands out a fresh block each time and scribbles over the old one before
// freeing it, so a read through a stale pointer shows.
struct VectorHeap {
    static inline std::vector<std::size_t> requests;
    static inline bool failing = false;
    static inline std::map<void*, std::size_t> blockSizes;

    static void* reallocate(void* block, std::size_t bytes)
    {
        requests.push_back(bytes);
        if (failing)
            return nullptr;
        return std::realloc(block, bytes);
    }
    static void* move(void* block, std::size_t bytes)
    {
        requests.push_back(bytes);
        void* fresh = std::malloc(bytes);
        if (block) {
            const std::size_t old = blockSizes[block];
            std::memcpy(fresh, block, old < bytes ? old : bytes);
            std::memset(block, 0xDD, old);
            blockSizes.erase(block);
            std::free(block);
        }
        blockSizes[fresh] = bytes;
        return fresh;
    }
    static void clear()
    {
        requests.clear();
        failing = false;
        blockSizes.clear();
    }
};

// BitArray's heap: records (newBytes, alignment) of each call; failing
// refuses every request for storage (freeing still works).
struct BitArrayHeap {
    static inline std::vector<std::pair<std::size_t, std::size_t>> requests;
    static inline bool failing = false;

    static void* reallocate(void* block, std::size_t oldBytes, std::size_t newBytes, std::size_t alignment)
    {
        requests.emplace_back(newBytes, alignment);
        if (failing && newBytes != 0)
            return nullptr;
        return platform::alignedRealloc(block, oldBytes, newBytes, alignment);
    }
    static void clear()
    {
        requests.clear();
        failing = false;
    }
};

} // namespace tarv::test
