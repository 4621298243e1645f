/*
 * Makes the win32 backend the one this target's product uses.
 */
#include "platform/win32/win32_sync.h"

namespace tarv::platform {

Sync& defaultSync()
{
    return win32Sync();
}

} // namespace tarv::platform
