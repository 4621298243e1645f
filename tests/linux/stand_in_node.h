// A stand-in for a hidraw node: a SOCK_SEQPACKET socket pair keeps report
// boundaries as the node does. The port gets one end; the test plays the
// controller on the other, which sees output reports as written (report ID
// first) and sends input reports without the ID, as a device without
// numbered reports does.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace tarv::test {

class StandInNode {
public:
    StandInNode();

    // The port's end (taken once).
    platform::UniqueFd takePortEnd();

    // Controller side.
    void sendReport(std::span<const uint8_t> body);
    // One report written by the port; empty when none arrives within timeoutMs.
    std::vector<uint8_t> receiveReport(int timeoutMs);
    // True once the port closed its end (within timeoutMs).
    bool portClosed(int timeoutMs);
    // Unplugs the controller: the port's end sees the other side gone.
    void unplug();

private:
    platform::UniqueFd port_;
    platform::UniqueFd controller_;
};

} // namespace tarv::test
