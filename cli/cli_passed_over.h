// Connected controllers that identification passes over (their serial
// number cannot be read or used, or the system refuses this user their HID
// device): how tarvfw names them, and how the commands that run a device
// registry for a while (watch, station) learn of each one as it comes
// without a discovery of their own.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/cli_output.h"
#include "devices/controller_identification.h"
#include "platform/controller_discovery.h"

namespace tarv::cli {

// What is wrong with its serial number, as the JSON objects name it:
// "unreadable", "unusable" or "inaccessible".
const char* serialNumberProblemName(const UnidentifiedController& controller);

// The controller in the fields of a registry record (recordJson): index and
// serial number null, present, its HID device, no audio interface.
JsonObject passedOverRecordJson(const UnidentifiedController& controller);

// Adds serialNumberProblem and advice (unidentifiedControllerText).
void addPassedOverFields(JsonObject& object, const UnidentifiedController& controller);

// The discovery a device registry scans through: hands on what the system's
// discovery finds, and keeps from each scan the controllers passed over, so
// that telling them costs no scan of their own and sees what the registry
// saw. Used on the registry's thread only.
class PassedOverDiscovery final : public platform::ControllerDiscovery {
public:
    explicit PassedOverDiscovery(platform::ControllerDiscovery& system) : system_(system) {}

    std::vector<platform::FoundController> presentControllers(
        std::span<const platform::SoughtIdentity> sought) override;
    std::string systemNodeName(const char* hidDevice) override { return system_.systemNodeName(hidDevice); }

    // The controllers passed over that a scan since the last call found and
    // the scan before it did not (by HID device), in the order found: each
    // one once while it stays, again after a scan missed it.
    std::vector<UnidentifiedController> takeNewlyPassedOver();

private:
    platform::ControllerDiscovery& system_;
    std::vector<std::string> lastScan_;              // HID devices the last scan passed over
    std::vector<UnidentifiedController> newlySeen_;  // not taken yet
};

} // namespace tarv::cli
