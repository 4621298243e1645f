// Aligned heap blocks that can grow and shrink. MinGW-w64 has
// _aligned_realloc; POSIX has no aligned realloc at all, so its backend
// allocates aligned and copies. posix/ and win32/ each hold one backend; the
// build picks the target's.
#pragma once

#include <cstddef>

namespace tarv::platform {

// Resizes block (null: a new one) to newBytes with the given alignment (a
// power of two). oldBytes is the block's current size; only the first
// min(oldBytes, newBytes) bytes are kept. newBytes 0 frees the block and
// returns null. On failure returns null and leaves the block as it was.
// Blocks from here go back through here or alignedFree, never plain free.
void* alignedRealloc(void* block, std::size_t oldBytes, std::size_t newBytes, std::size_t alignment);

void alignedFree(void* block);

} // namespace tarv::platform
