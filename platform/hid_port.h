// HID report port seam: the controller's HID interface as a device that moves
// one fixed-size report per transfer. Byte 0 of every report is the report ID
// 0x00 in both directions, whatever the backend does to make it so.
#pragma once

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "platform/sync.h"

namespace tarv::platform {

inline constexpr std::size_t kOutputReportSize = 33;
inline constexpr std::size_t kInputReportSize = 65;

// How starting a transfer went. The retry policy of the device operations
// tells these apart (back off on the three resource errors, retry at once on
// the others).
enum class TransferStart {
    CompletedAtOnce,     // done already; the caller signals the event itself
    Pending,             // under way; the event is signalled on completion
    NotEnoughMemory,     // ERROR_NOT_ENOUGH_MEMORY (8)
    InvalidUserBuffer,   // ERROR_INVALID_USER_BUFFER (1784)
    NotEnoughQuota,      // ERROR_NOT_ENOUGH_QUOTA (1816)
    OtherError,
};

// An open HID interface. At most one transfer is outstanding at a time. The
// buffer passed to a transfer must stay valid until the transfer completed
// or was cancelled. Destroying the device cancels nothing by itself: callers
// cancelIo() first where a transfer may be outstanding (the device operations
// do), then destroy it to close the handle.
class HidDevice {
public:
    virtual ~HidDevice() = default;

    virtual TransferStart startRead(uint8_t (&report)[kInputReportSize], Event& done) = 0;
    virtual TransferStart startWrite(const uint8_t (&report)[kOutputReportSize], Event& done) = 0;

    // Outcome of the transfer that completed (its event fired): false when it
    // failed; otherwise bytes receives the number of bytes moved.
    virtual bool transferResult(uint32_t& bytes) = 0;

    // Aborts the outstanding transfer; its event is signalled or never fires.
    virtual void cancelIo() = 0;
};

using OpenedDevice = Result<std::unique_ptr<HidDevice>>;

// A device held for the user of one port: see HidPort::claim.
using DeviceClaim = std::shared_ptr<const void>;

// Said after a device's path when another user holds it (Busy).
inline constexpr const char* kHeldByAnotherUserWords = "in use by another program";

// One port is one user of the devices it opens (a run of tarvfw, the
// dialog): its own opens of a device share it, also several at once, while
// another user (another port, another process) is refused with Busy for as
// long as any device of the port is open or claimed. So two programs never
// talk to one controller at the same time and read each other's answers.
class HidPort {
public:
    virtual ~HidPort() = default;
    // Opens the path for shared read and write access. A failure's kind says
    // why: NotFound (no such device, or no path), NoPermission (the system
    // refused this user), Busy (another user holds it), Io otherwise; its
    // text is for a person. The port prints nothing: its caller decides what
    // a failure is worth telling.
    virtual OpenedDevice open(const char* path) = 0;
    // Holds the device at path for this port's user until the claim is
    // dropped, also while none of its devices is open: a run that opens the
    // device once per exchange takes it first, so that no other user gets in
    // between. Fails as open does (Busy when another user holds it). A port
    // whose devices no other user can reach keeps this default, which
    // holds nothing.
    virtual Result<DeviceClaim> claim(const char* path)
    {
        (void)path;
        return DeviceClaim();
    }
};

} // namespace tarv::platform
