// Carries the protocol between the USB host and a virtual controller over the
// device side of the gadget's HID function (/dev/hidgN): each 32-byte output
// report the host sends becomes a request to the controller (with the report
// ID 0 in front, as the controller's link carries it), each answer of the
// controller goes out as a 64-byte input report (without it). The answers
// come from the same controller model that answers in the simulator.
//
// The host's unplug is not seen on the HID node (reads just stop), so the
// link follows the UDC's state (/sys/class/udc/<udc>/state): leaving
// "configured" unplugs the controller, coming back plugs it in again (a new
// session: upload mode off).
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "platform/linux/unique_fd.h"
#include "sim/virtual_controller.h"

namespace tarv::sim {

class HidgLink {
public:
    // hidNode: the gadget's /dev/hidgN; udcStatePath: the UDC's state attribute.
    static Result<std::unique_ptr<HidgLink>> open(std::shared_ptr<VirtualController> controller,
                                                  const std::string& hidNode, const std::string& udcStatePath);

    // Runs until stopFd becomes readable (a signalfd, a pipe); an error when
    // the HID node fails for another reason than a host that went away.
    Result<void> run(int stopFd);

private:
    HidgLink(std::shared_ptr<VirtualController> controller, platform::UniqueFd hid, platform::UniqueFd state,
             std::string hidNode, std::string statePath);
    // Reads the UDC's state and plugs or unplugs the controller on a change.
    void followUdcState();
    // A request from the host: handed to the controller now.
    void receive(const uint8_t* bytes, std::size_t size);

    const std::shared_ptr<VirtualController> controller_;
    platform::UniqueFd hid_;
    platform::UniqueFd state_;
    const std::string hidNode_;
    const std::string statePath_;
    std::shared_ptr<VirtualController::Connection> connection_;
    bool configured_ = false;
};

} // namespace tarv::sim
