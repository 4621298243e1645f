// The reallocation functions behind Vector and BitArray. The program never
// changes them; tests swap in a stand-in that fails or always moves the block,
// to reach the paths where a growth fails or the storage moves.
#pragma once

#include <cstddef>

namespace tarv {

// Like std::realloc for a bytes > 0; the block it returns is released with
// std::free.
using ReallocFunction = void* (*)(void* block, std::size_t bytes);

// Like alignedRealloc (platform/aligned_memory.h), including newBytes 0 freeing.
using AlignedReallocFunction = void* (*)(void* block, std::size_t oldBytes, std::size_t newBytes,
                                         std::size_t alignment);

extern ReallocFunction vectorRealloc;          // std::realloc
extern AlignedReallocFunction bitArrayRealloc; // alignedRealloc

} // namespace tarv
