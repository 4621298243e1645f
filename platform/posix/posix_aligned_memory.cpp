#include "platform/aligned_memory.h"

#include <cstdlib>
#include <cstring>

namespace tarv::platform {

void* alignedRealloc(void* block, std::size_t oldBytes, std::size_t newBytes, std::size_t alignment)
{
    if (newBytes == 0) {
        alignedFree(block);
        return nullptr;
    }
    // The heap already aligns every block for any fundamental type; only
    // stricter alignments need a fresh block and a copy.
    if (alignment <= alignof(std::max_align_t))
        return std::realloc(block, newBytes);
    void* fresh = nullptr;
    if (posix_memalign(&fresh, alignment, newBytes) != 0)
        return nullptr;
    if (block) {
        std::memcpy(fresh, block, oldBytes < newBytes ? oldBytes : newBytes);
        std::free(block);
    }
    return fresh;
}

void alignedFree(void* block)
{
    std::free(block);
}

} // namespace tarv::platform
