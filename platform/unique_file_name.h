// Names for files created beside another: short (whatever the other's
// length) and unlikely to be taken, so that creating one exclusively
// succeeds at once, also while other processes create theirs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace tarv::platform {

inline constexpr int kUniqueNameAttempts = 100;

// ".tarvfw-" and 16 random hexadecimal digits, ".tmp".
inline std::string uniqueFileName()
{
    thread_local std::mt19937_64 generator{(uint64_t(std::random_device{}()) << 32) ^ std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, ".tarvfw-%016llx.tmp", static_cast<unsigned long long>(generator()));
    return name;
}

} // namespace tarv::platform
