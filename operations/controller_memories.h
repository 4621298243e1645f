// A look at both chips of a connected controller without setting upload mode:
// the TUSB3200 section (as long as its header says) and the STM32 from
// kBackupStm32Address to 0xFFFF, read with the backup's read passes. Nothing
// is written and the controller is left as it was found; a front end uses it
// to tell a controller that holds a whole firmware from one that a stopped
// upload left half written before it decides anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/hid_port.h"
#include "platform/sync.h"

namespace tarv {

// Both chips, read whole.
struct ControllerMemoriesRead {
    std::vector<uint8_t> tusbSection;
    std::vector<uint8_t> stm32;       // kBackupStm32Size bytes from kBackupStm32Address
};

// Blocks until the reads have ended; each step has the upload's step time.
// Setting *cancelRequested stops it within a tenth of a second (Canceled).
// Invalid: the TUSB3200 section's header gives no length a section can have,
// so the chip holds no whole firmware (nothing more was read). Otherwise a
// failure is Io with the upload operation's text ("I/O operation timed out.").
Result<ControllerMemoriesRead> readControllerMemories(platform::Sync& sync, platform::HidPort& hidPort,
                                                      const char* devicePath,
                                                      const std::atomic<bool>* cancelRequested = nullptr);

} // namespace tarv
