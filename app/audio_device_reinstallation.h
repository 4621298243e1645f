// After an upload that needs the audio driver started afresh (the update's
// plan says when: update/update_plan.h), the controller's audio device node
// is removed, so that the system installs its driver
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
