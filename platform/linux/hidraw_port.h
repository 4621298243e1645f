// HID report port on Linux hidraw nodes.
//
// A hidraw node of a device without numbered reports takes output reports
// with the report ID in front (as the seam's 33-byte reports carry it) and
// returns input reports without it; the port puts the ID 0x00 back in front,
// so the logic sees the 65-byte reports of the seam.
//
// Each open device has one I/O thread that sleeps in poll() on the node and
// on an eventfd that start, cancel and close use to wake it. Reads are tried
// at once on the caller's thread (a report already queued completes at once)
// and otherwise finish on the I/O thread; writes always run on the I/O thread,
// because a hidraw write blocks until the controller took the report and the
// device operations must stay free to handle a cancel meanwhile.
//
// A port is one user of its nodes: its first open (or claim) of a node takes
// an advisory exclusive lock on it (flock), which every later open of the
// same port shares and which goes with the last of them. Another port, in
// this process or another, then finds the node locked and is refused (Busy).
// The lock binds only programs that ask for it: both front ends do.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/device_claims.h"
#include "platform/hid_port.h"
#include "platform/linux/diagnostics.h"
#include "platform/linux/unique_fd.h"

namespace tarv::platform {

// Opens a node for the port: a descriptor, or -1 with errno set.
using OpenNodeFunction = std::function<int(const char* node)>;
// Maps the path the device logic opens to the node to open; empty when the
// path names no present device.
using NodeResolver = std::function<std::string(const char* path)>;

// open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC).
int openHidrawNode(const char* node);

struct HidrawPortOptions {
    OpenNodeFunction openNode;   // default: openHidrawNode
    NodeResolver resolveNode;    // default: the path is the node
};

class HidrawPort final : public HidPort {
public:
    explicit HidrawPort(HidrawPortOptions options = {});

    // NotFound when the path names no present device; a refused permission
    // is NoPermission with permissionDeniedMessage(node) as its text; Busy
    // when another user holds the node's lock.
    OpenedDevice open(const char* path) override;
    Result<DeviceClaim> claim(const char* path) override;

private:
    HidrawPortOptions options_;
    DeviceClaims claims_;
};

// Why opening node failed with errno error, as the port's Error.
Error hidrawOpenError(const std::string& node, int error);

// A device over a descriptor that is already open (non-blocking, one report
// per read and write), keeping hold (the port's lock) until it is closed.
// Null when the I/O thread cannot be set up.
std::unique_ptr<HidDevice> makeHidrawDevice(UniqueFd fd, DeviceClaim hold = {});

// The text of a node that another user holds.
std::string nodeInUseText(const std::string& node);

// How an errno of starting a transfer maps onto the seam's start results
// (EAGAIN: under way; ENOMEM, EFAULT, ENOBUFS: the three resource errors
// that the retry policy backs off on; anything else, ENODEV after an unplug
// among them: other).
TransferStart transferStartForErrno(int error);

} // namespace tarv::platform
