/*
 * Makes the posix backend the one this target's product uses.
 */
#include "platform/sync.h"

namespace tarv::platform {

Sync& defaultSync()
{
    return posixSync();
}

} // namespace tarv::platform
