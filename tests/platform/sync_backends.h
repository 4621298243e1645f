// The sync backends that the conformance suite holds to the same rules: the
// posix backend everywhere, the win32 backend too in the Windows build. The
// build links sync_backends_posix.cpp or sync_backends_win32.cpp.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/sync.h"

namespace tarv::platform {

struct Backend {
    const char* name;
    Sync& (*get)();
    // How much earlier than asked a timed wait may return: the kernel's waits
    // run on its timer tick, the posix backend on the monotonic clock.
    int64_t earlyMs;
};

// Names the backend in failure messages.
inline void PrintTo(const Backend& backend, std::ostream* out)
{
    *out << backend.name;
}

std::vector<Backend> syncBackends();

} // namespace tarv::platform
