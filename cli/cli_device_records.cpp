#include "cli/cli_device_records.h"

#include <cstdio>
#include <string_view>

#include "cli/command.h"

namespace tarv::cli {

bool isPresent(const DeviceRegistry::DeviceInfo& info)
{
    return (info.flags & DeviceRegistry::Present) != 0;
}

JsonObject recordJson(const DeviceRegistry::DeviceInfo& info)
{
    JsonObject object;
    object.addNumber("index", int64_t(info.index))
        .addString("kind", deviceKindName(info.kind))
        .addString("serialNumber", info.serialNumber)
        .addBool("present", isPresent(info));
    info.devicePath ? object.addString("devicePath", info.devicePath) : object.addNull("devicePath");
    info.audioInterfacePath ? object.addString("audioInterfacePath", info.audioInterfacePath)
                            : object.addNull("audioInterfacePath");
    return object;
}

int usageError(bool json, const std::string& message, const char* usage)
{
    if (json) {
        JsonObject object;
        object.addBool("ok", false).addNumber("exitCode", kExitUsage).addString("message", message);
        printJson(object);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fputs(usage, stderr);
    }
    return kExitUsage;
}

} // namespace tarv::cli
