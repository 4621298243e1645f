#include "platform/sync.h"

namespace tarv::platform {

Sync& defaultSync()
{
    return win32Sync();
}

} // namespace tarv::platform
