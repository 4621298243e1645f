// Reallocation of aligned heap blocks. MinGW-w64 has _aligned_realloc, POSIX
// has no aligned realloc at all; this pair hides the difference.
#pragma once

#include <cstddef>

namespace tarv {

// Resizes block (null: a new one) to newBytes with the given alignment (a
// power of two). oldBytes is the block's current size; only the first
// min(oldBytes, newBytes) bytes are kept. newBytes 0 frees the block and
// returns null. On failure returns null and leaves the block as it was.
// Blocks from here go back through here or alignedFree, never plain free.
void* alignedRealloc(void* block, std::size_t oldBytes, std::size_t newBytes, std::size_t alignment);

void alignedFree(void* block);

} // namespace tarv
