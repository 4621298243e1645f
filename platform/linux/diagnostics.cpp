#include "platform/linux/diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

namespace tarv::platform {

DiagnosticSink stderrOncePerMessage()
{
    struct Seen {
        std::mutex mutex;
        std::set<std::string> messages;
    };
    auto seen = std::make_shared<Seen>();
    return [seen](const std::string& message) {
        std::lock_guard lock(seen->mutex);
        if (seen->messages.insert(message).second)
            std::fprintf(stderr, "%s\n", message.c_str());
    };
}

std::string permissionDeniedMessage(const std::string& node)
{
    return "permission denied on " + node + ": install the udev rule 70-tarv.rules (packaging/udev/), or run as root";
}

bool isPermissionError(int error)
{
    return error == EACCES || error == EPERM;
}

} // namespace tarv::platform
