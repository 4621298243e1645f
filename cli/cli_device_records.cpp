/*
 * Shared helpers for controller records: presence read from a flag bit, a record turned into a
 * JSON object, a query failure's name, and a fixed 16-byte field read as text.
 */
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
    // A missing path becomes JSON null, not an absent key, so every object carries both path keys.
    info.devicePath ? object.addString("devicePath", info.devicePath) : object.addNull("devicePath");
    info.audioInterfacePath ? object.addString("audioInterfacePath", info.audioInterfacePath)
                            : object.addNull("audioInterfacePath");
    return object;
}

const char* queryFailureName(QueryFailure reason)
{
    switch (reason) {
    case QueryFailure::OpenFailed: return "OpenFailed";
    case QueryFailure::TimedOut: return "TimedOut";
    case QueryFailure::Aborted: return "Aborted";
    }
    // Fallback for a value outside the enum.
    return "Unknown";
}

std::string fieldText(const char (&field)[16])
{
    std::size_t length = 0;
    // Stops at the first NUL or after 16 bytes, so a field that fills all 16 bytes is read whole
    // without going past the array.
    while (length < sizeof field && field[length] != '\0')
        ++length;
    return std::string(field, length);
}

} // namespace tarv::cli
