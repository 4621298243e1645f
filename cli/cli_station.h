// The station: waits for controllers and updates each one plugged in (with
// alsoPresent, also each one there at the start), verified, by the rules of
// tarvfw upload (a controller that runs the file's firmware is left alone
// unless allowReinstall). Each controller gets a worker of its own; a
// controller is updated once while it stays plugged in, and again only
// after it was unplugged. One that leaves mid-update ends as failed, and the
// others go on. One that no scan can identify cannot be updated: it is told,
// as the others, once while it stays.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_multi_upload.h"
#include "cli/cli_station_record.h"
#include "cli/cli_upload_flow.h"
#include "devices/controller_identification.h"
#include "firmware/firmware_image.h"
#include "platform/backends.h"

namespace tarv::cli {

struct StationChoice {
    UploadChoice upload;        // upload and verify set; device set per controller
    bool alsoPresent = false;   // also the controllers there at the start
    size_t units = 0;           // stop after this many units ended; 0: until stopped
    double seconds = 0;         // stop after this long; 0: until stopped
};

// What the station tells; every call comes from the thread that runs it.
class StationEvents {
public:
    virtual ~StationEvents() = default;
    // At the start: the controllers already there and left alone (without alsoPresent).
    virtual void leftAlone(const std::string& serial) = 0;
    // A connected controller that no scan identifies, when it is first seen
    // (at the start or arriving) while the station takes controllers.
    virtual void passedOver(const UnidentifiedController& controller) = 0;
    virtual void started(const ControllerRun& run) = 0;
    // The unit's end: its record (also appended to the record file by the caller).
    virtual void ended(const ControllerRun& run, const StationUnitRecord& unit) = 0;
    // About ten times a second while the station runs.
    virtual void tick(const std::vector<ControllerRun*>&) {}
};

struct StationSummary {
    std::vector<StationUnitRecord> units;   // every unit, in the order they ended
    bool interrupted = false;               // stopped by the stop flag
};

// Runs until stop is set (the running updates are then stopped and waited
// for), or until choice.units or choice.seconds are reached (the running
// updates are waited for).
StationSummary runStation(const platform::Backends& backends, const FirmwareImage& image,
                          const StationChoice& choice, StationEvents& events, const std::atomic<bool>& stop);

} // namespace tarv::cli
