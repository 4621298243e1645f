/*
 * Supplies the conformance suite with the posix backend alone, allowing its timed waits no early
 * return.
 */
#include "sync_backends.h"

namespace tarv::platform {

std::vector<Backend> syncBackends()
{
    return {{"posix", &posixSync, 0}};
}

} // namespace tarv::platform
