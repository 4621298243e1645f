// The controller's composite USB device made through the kernel's configfs
// gadget framework and bound to a USB device controller (UDC): an audio
// function with a playback stream first (interfaces 0 and 1, so that the host
// makes a sound card) and the HID function as interface 2, with 64-byte input
// and 32-byte output reports without a report ID, as on the controller.
//
// The object owns the gadget's configfs tree: destroying it unbinds the
// gadget from its UDC (the host sees an unplug) and removes the tree.
#pragma once

#include "core/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarv::sim {

struct GadgetIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;
    std::string serial;
};

class ConfigfsGadget {
public:
    // Makes the gadget named name under configfsRoot (usually
    // /sys/kernel/config/usb_gadget) and binds it to udc. An error names the
    // step and the file that failed; nothing is left behind then.
    static Result<std::unique_ptr<ConfigfsGadget>> create(const std::string& configfsRoot, const std::string& name,
                                                          const GadgetIdentity& identity, const std::string& udc);
    ~ConfigfsGadget();
    ConfigfsGadget(const ConfigfsGadget&) = delete;
    ConfigfsGadget& operator=(const ConfigfsGadget&) = delete;

    // The device-side node of the HID function (/dev/hidgN), found through
    // the function's dev attribute, so that whatever number it got is right.
    Result<std::string> hidNode(const std::string& devRoot = "/dev") const;

private:
    explicit ConfigfsGadget(std::string directory) : directory_(std::move(directory)) {}
    Result<void> build(const GadgetIdentity& identity, const std::string& udc);
    Result<void> makeDirectory(const std::string& relative);
    Result<void> write(const std::string& relative, const std::string& text);
    Result<void> writeBytes(const std::string& relative, const std::vector<uint8_t>& bytes);
    Result<void> link(const std::string& function, const std::string& config);

    const std::string directory_;
    // What was made, in order, so that teardown undoes exactly that, backwards.
    std::vector<std::string> made_;   // directories and links (relative)
    bool bound_ = false;
};

// The names under /sys/class/udc (the UDCs this machine has).
std::vector<std::string> availableUdcs(const std::string& sysfsRoot = "/sys");

} // namespace tarv::sim
