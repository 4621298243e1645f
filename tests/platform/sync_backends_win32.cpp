/*
 * Supplies both backends to the conformance suite; win32 timed waits may return up to 16 ms early,
 * posix ones not at all.
 */
#include "sync_backends.h"

#include "platform/win32/win32_sync.h"

namespace tarv::platform {

std::vector<Backend> syncBackends()
{
    return {{"posix", &posixSync, 0}, {"win32", &win32Sync, 16}};
}

} // namespace tarv::platform
