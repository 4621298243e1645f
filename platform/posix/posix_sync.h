// What the posix sync backend offers beyond the seam: a shift of its tick, so
// that tests can start it just before the 32-bit wrap.
#pragma once

#include <cstdint>

namespace tarv::platform {

// posixSync().tickCount() reports its milliseconds plus offset (mod 2^32).
void setPosixTickOffset(uint32_t offset);

} // namespace tarv::platform
