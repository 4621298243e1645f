/*
 * Derives a device instance identifier from an audio interface path and removes that device
 * through the removal backend. It then maps the removal result to a log level and one of the
 * header's two texts.
 */
#include "app/audio_device_reinstallation.h"

#include "devices/remove_device.h"

namespace tarv {

std::string audioDeviceInstanceId(const char* audioInterfacePath)
{
    if (!audioInterfacePath)
        return {};
    const std::string path(audioInterfacePath);
    // The first backslash from the third character on ends the "\\?\" prefix.
    std::string copy = path;
    // With no backslash from the third character on, the whole path is kept.
    if (path.size() > 2) {
        const std::size_t slash = path.find('\\', 2);
        if (slash != std::string::npos)
            copy = path.substr(slash + 1);
    }
    // The last '#' starts the interface class and reference.
    const std::size_t lastHash = copy.rfind('#');
    // Without a '#', nothing is cut. Only the remaining '#' separators are then turned into
    // backslashes.
    if (lastHash != std::string::npos)
        copy.resize(lastHash);
    for (char& c : copy)
        if (c == '#')
            c = '\\';
    return copy;
}

ReinstallationOutcome removeAudioDeviceOf(platform::DeviceRemoval* removal, const char* audioInterfacePath)
{
    const std::string instanceId = audioDeviceInstanceId(audioInterfacePath);
    // An identifier can also be empty when the path holds nothing before its last '#'. Without an
    // identifier or a backend, removeDevice is never called.
    if (instanceId.empty() || !removal)
        return {LogLevel::Warning, kRemovalFailedText};
    const RemoveResult result = removeDevice(*removal, "MEDIA", instanceId.c_str());
    // Any other result, including one not listed here, is reported as a warning.
    if (result == RemoveResult::Removed || result == RemoveResult::NotFound)
        return {LogLevel::Success, kReadyForReinstallationText};
    return {LogLevel::Warning, kRemovalFailedText};
}

} // namespace tarv
