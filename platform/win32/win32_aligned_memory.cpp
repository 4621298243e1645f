/*
 * Reallocates and frees blocks on the C runtime's aligned heap; asking for zero bytes frees the
 * block and yields null.
 */
#include "platform/aligned_memory.h"

#include <malloc.h>

namespace tarv::platform {

void* alignedRealloc(void* block, std::size_t /*oldBytes*/, std::size_t newBytes, std::size_t alignment)
{
    if (newBytes == 0) {
        alignedFree(block);
        return nullptr;
    }
    return _aligned_realloc(block, newBytes, alignment);
}

void alignedFree(void* block)
{
    _aligned_free(block);
}

} // namespace tarv::platform
