// Named lock seam: a lock that one holder at a time takes under a name, for
// as long as the holder keeps it and never longer than its process lives (a
// killed process leaves nothing behind). Two holders in one process exclude
// each other as two processes do. Taking never waits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/result.h"

namespace tarv::platform {

class NamedLock {
public:
    virtual ~NamedLock() = default;   // releases the lock
};

// The system's name of a lock: prefix and the name's 64-bit FNV-1a hash in
// hexadecimal, of fixed length whatever the name's and free of characters
// that systems reserve in such names.
inline std::string hashedLockName(const char* prefix, const std::string& name)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : name) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return prefix + std::string(text);
}

// Busy when another holder has the name; Io when the system cannot make the
// lock. The name is any text; the backend derives its own object name from it.
Result<std::unique_ptr<NamedLock>> takeNamedLock(const std::string& name);

} // namespace tarv::platform
