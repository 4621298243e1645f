// After an upload that brings firmware 1.4 or later onto a controller that
// ran older firmware, or whose firmware could not be read, the controller's
// audio device node is removed, so that the system installs its driver
// afresh when the controller is reconnected. The dialog and tarvfw do it
// alike, with the same log lines.
#pragma once

#include <string>

#include "app/log_model.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_version_info.h"

namespace tarv::platform {
class DeviceRemoval;
}

namespace tarv {

inline constexpr const char* kPreparingReinstallationText = "Preparing audio device for reinstallation.";
inline constexpr const char* kReadyForReinstallationText = "Audio device is now ready for reinstallation.";
inline constexpr const char* kRemovalFailedText =
    "Failed to uninstall the audio device.\r\nThe device should be reinstalled manually.";

// Whether the upload of image needs a fresh driver: the controller's
// firmware (current) is unknown (a recovery), or image is 1.4 or later and
// current older.
bool uploadNeedsFreshDriver(const FirmwareImage* image, bool currentKnown, const FirmwareVersionInfo& current);

// The audio device's instance identifier derived from the path of its audio
// interface: \\?\USB#device#instance#{class}\reference becomes
// USB\device\instance. Empty for a null path.
std::string audioDeviceInstanceId(const char* audioInterfacePath);

struct ReinstallationOutcome {
    LogLevel level;     // Success, or Warning when the device could not be removed
    const char* text;   // kReadyForReinstallationText or kRemovalFailedText
};

// Removes the audio device (setup class "MEDIA") found under
// audioInterfacePath. A device that is not there any more counts as
// removed; without a path or a removal backend nothing can be removed.
ReinstallationOutcome removeAudioDeviceOf(platform::DeviceRemoval* removal, const char* audioInterfacePath);

} // namespace tarv
