// What a front end without a dialog needs to know about a connected
// controller, read the way the dialog reads it: the version query, and for
// firmware 1.2 or later the configuration query, started from inside the
// version result while the version query still holds the device.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "firmware/firmware_version_info.h"
#include "operations/query_exchange.h"
#include "operations/tarv_configuration_query.h"
#include "platform/hid_port.h"
#include "platform/sync.h"

namespace tarv {

// Firmware before this version has no configuration block to read.
inline constexpr uint8_t kConfigurationSinceMajor = 1;
inline constexpr uint8_t kConfigurationSinceMinor = 2;

struct ControllerReadout {
    bool canceled = false;              // the caller asked to stop before both steps had ended
    bool versionReceived = false;
    QueryFailure versionFailure = QueryFailure::OpenFailed; // when the version was not received
    FirmwareVersionInfo version{};                          // when it was

    bool configurationAsked = false;    // the firmware has a configuration block
    bool configurationReceived = false;
    std::array<uint8_t, kConfigurationBlockSize> configuration{};

    // The wheel touch sensitivity, byte 1 of the configuration block.
    uint8_t wheelSensitivity() const { return configuration[1]; }
};

// Runs both exchanges on devicePath and returns once each started exchange
// has reported. Blocks the calling thread; the operations' own deadlines
// bound the wait (about one second per step at most). Setting
// *cancelRequested stops the readout within a tenth of a second: the running
// query is cancelled, no further one starts, and canceled is set.
ControllerReadout readControllerInfo(platform::Sync& sync, platform::HidPort& hidPort, const char* devicePath,
                                     const std::atomic<bool>* cancelRequested = nullptr);

} // namespace tarv
