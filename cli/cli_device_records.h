// Pieces that the commands about controllers share (list, watch, info): how
// a controller record and a query's failure are shown, and a scan timer for
// a registry that scans only once.
#pragma once

#include <span>
#include <string>

#include "cli/cli_output.h"
#include "devices/device_registry.h"
#include "devices/scan_timer.h"
#include "operations/controller_readout.h"

namespace tarv::cli {

// A timer that never ticks: the registry scans once, at its construction.
class NoTickScanTimer : public ScanTimer {
public:
    Id start(uint32_t, std::function<void()>) override { return 1; }
    void stop(Id) override {}
};

bool isPresent(const DeviceRegistry::DeviceInfo& info);

// "OpenFailed", "TimedOut" or "Aborted", as the JSON objects name a failed query.
const char* queryFailureName(QueryFailure reason);

// A text field of up to 16 bytes that need not be terminated.
std::string fieldText(const char (&field)[16]);

// The record as JSON fields: index, kind, serialNumber, present, devicePath,
// audioInterfacePath (null until a scan found the controller).
JsonObject recordJson(const DeviceRegistry::DeviceInfo& info);

} // namespace tarv::cli
