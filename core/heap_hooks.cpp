#include "core/heap_hooks.h"

#include <cstdlib>

#include "core/aligned_realloc.h"

namespace tarv {

ReallocFunction vectorRealloc = [](void* block, std::size_t bytes) { return std::realloc(block, bytes); };
AlignedReallocFunction bitArrayRealloc = alignedRealloc;

} // namespace tarv
