// Pieces that `tarvfw list` and `tarvfw watch` share: how a controller
// record is shown, and a scan timer for a registry that scans only once.
#pragma once

#include <span>
#include <string>

#include "cli/cli_output.h"
#include "devices/device_registry.h"
#include "devices/scan_timer.h"

namespace tarv::cli {

// A timer that never ticks: the registry scans once, at its construction.
class NoTickScanTimer : public ScanTimer {
public:
    Id start(uint32_t, std::function<void()>) override { return 1; }
    void stop(Id) override {}
};

bool isPresent(const DeviceRegistry::DeviceInfo& info);

// The record as JSON fields: index, kind, serialNumber, present, devicePath,
// audioInterfacePath (null until a scan found the controller).
JsonObject recordJson(const DeviceRegistry::DeviceInfo& info);

// A usage error in the chosen form: a JSON object with the text in
// "message", or the text and the usage on standard error. Returns kExitUsage.
int usageError(bool json, const std::string& message, const char* usage);

} // namespace tarv::cli
