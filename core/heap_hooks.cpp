/*
 * Sets both reallocation hooks to their real defaults: std::realloc and the platform's aligned
 * reallocation.
 */
#include "core/heap_hooks.h"

#include <cstdlib>

#include "platform/aligned_memory.h"

namespace tarv {

ReallocFunction vectorRealloc = [](void* block, std::size_t bytes) { return std::realloc(block, bytes); };
AlignedReallocFunction bitArrayRealloc = platform::alignedRealloc;

} // namespace tarv
