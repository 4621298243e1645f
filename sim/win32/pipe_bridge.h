// Windows build only: a virtual controller served on a message-mode named
// pipe, so that the real win32 HID port can be driven against it. Overlapped
// pipe I/O behaves as a HID handle does: each write of the client is one
// output report, each read one input report, cancelling works and the byte
// counts are those of the reports.
//
// Every client that opens the pipe gets its own connection to the controller
// (its own queue of input reports, as each HID handle has); up to four
// clients may open it in quick succession. When the
// controller goes (unplugged, unplug-after), each connected client's pipe is
// broken: its outstanding read fails and later transfers fail to start.
// Link latency and link=usb apply as on the sim port; faults of the transfers themselves
// (start errors, short or failing completions) exist only on the sim port.
#pragma once

#include <memory>
#include <string>

#include "platform/hid_port.h"
#include "sim/virtual_controller.h"

namespace tarv::sim {

class PipeBridge {
public:
    // Serves the controller on a new pipe of a unique name; null when the
    // pipe cannot be created.
    static std::unique_ptr<PipeBridge> start(std::shared_ptr<VirtualController> controller);
    // Breaks every client's pipe and ends the bridge's threads.
    ~PipeBridge();
    PipeBridge(const PipeBridge&) = delete;
    PipeBridge& operator=(const PipeBridge&) = delete;

    // The path a client opens: \\.\pipe\tarv-sim-<process>-<number>.
    const std::string& pipePath() const;

    // Opens pipePath() with the port and returns once the bridge has
    // connected the new client to the controller, so that every answer from
    // then on reaches it (as a HID handle gets every report that arrives
    // after its open). The port's error when it cannot open the pipe.
    platform::OpenedDevice open(platform::HidPort& port);

    struct Impl;

private:
    explicit PipeBridge(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tarv::sim
