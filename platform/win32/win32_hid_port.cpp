#include "platform/win32/win32_hid_port.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/named_lock.h"
#include "platform/win32/win32_sync.h"

namespace tarv::platform {
namespace {

class Win32HidDevice final : public HidDevice {
public:
    Win32HidDevice(HANDLE handle, DeviceClaim hold) : hold_(std::move(hold)), handle_(handle) {}

    // The kernel writes into overlapped_ (and the caller's buffer) until the
    // transfer has ended, so a transfer still under way is cancelled and
    // awaited before the block goes away with this object.
    ~Win32HidDevice() override
    {
        cancelIo();
        CloseHandle(handle_);
    }
    Win32HidDevice(const Win32HidDevice&) = delete;
    Win32HidDevice& operator=(const Win32HidDevice&) = delete;

    TransferStart startRead(uint8_t (&report)[kInputReportSize], Event& done) override
    {
        if (!prepare(done))
            return TransferStart::OtherError;
        if (ReadFile(handle_, report, DWORD(kInputReportSize), nullptr, &overlapped_))
            return TransferStart::CompletedAtOnce;
        return started(GetLastError());
    }

    TransferStart startWrite(const uint8_t (&report)[kOutputReportSize], Event& done) override
    {
        if (!prepare(done))
            return TransferStart::OtherError;
        if (WriteFile(handle_, report, DWORD(kOutputReportSize), nullptr, &overlapped_))
            return TransferStart::CompletedAtOnce;
        return started(GetLastError());
    }

    bool transferResult(uint32_t& bytes) override
    {
        DWORD transferred = 0;
        const BOOL ok = GetOverlappedResult(handle_, &overlapped_, &transferred, FALSE);
        bytes = transferred;
        return ok != FALSE;
    }

    void cancelIo() override
    {
        if (!outstanding_ || HasOverlappedIoCompleted(&overlapped_)) {
            outstanding_ = false;
            return;
        }
        // CancelIoEx rather than CancelIo: CancelIo reaches only transfers the
        // calling thread started, and the wait below would then never end
        // for a cancel from another thread.
        CancelIoEx(handle_, &overlapped_);
        // Wait for the cancelled transfer to end: afterwards the caller may
        // reuse its buffer and event, and a late completion can no longer
        // signal an event that already stands for the next transfer.
        DWORD transferred = 0;
        GetOverlappedResult(handle_, &overlapped_, &transferred, TRUE);
        outstanding_ = false;
    }

private:
    // One transfer at a time: a new one may start only when the last one has
    // ended, since both would share the OVERLAPPED block.
    bool prepare(Event& done)
    {
        const HANDLE event = nativeHandle(done);
        if (!event || (outstanding_ && !HasOverlappedIoCompleted(&overlapped_)))
            return false;
        ZeroMemory(&overlapped_, sizeof overlapped_);
        overlapped_.hEvent = event;
        ResetEvent(event);
        outstanding_ = true;
        return true;
    }

    TransferStart started(DWORD error)
    {
        const TransferStart result = transferStartForError(error);
        outstanding_ = result == TransferStart::Pending;
        return result;
    }

    const DeviceClaim hold_;   // first member: let go after the handle is closed
    const HANDLE handle_;
    OVERLAPPED overlapped_{};
    bool outstanding_ = false;   // a transfer was started and may not have ended yet
};

} // namespace

TransferStart transferStartForError(DWORD error)
{
    switch (error) {
    case ERROR_IO_PENDING: return TransferStart::Pending;
    case ERROR_NOT_ENOUGH_MEMORY: return TransferStart::NotEnoughMemory;
    case ERROR_INVALID_USER_BUFFER: return TransferStart::InvalidUserBuffer;
    case ERROR_NOT_ENOUGH_QUOTA: return TransferStart::NotEnoughQuota;
    default: return TransferStart::OtherError;
    }
}

Error win32OpenError(const char* path, DWORD error)
{
    const std::string text = std::string(path) + ": error " + std::to_string(error);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_NETPATH:
        return Error(ErrorKind::NotFound, text + " (not found)");
    case ERROR_ACCESS_DENIED: return Error(ErrorKind::NoPermission, text + " (access denied)");
    case ERROR_SHARING_VIOLATION:
    case ERROR_PIPE_BUSY: return Error(ErrorKind::Busy, text + " (in use)");
    default: return Error(ErrorKind::Io, text);
    }
}

Result<DeviceClaim> Win32HidPort::hold(const char* path)
{
    // Device paths are case-insensitive: one lock for every spelling.
    std::string key = path;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return claims_.hold(key, [&]() -> Result<DeviceClaim> {
        Result<std::unique_ptr<NamedLock>> lock = takeNamedLock("tarv-hid:" + key);
        if (!lock) {
            if (lock.error().kind() == ErrorKind::Busy)
                return Error(ErrorKind::Busy, std::string(path) + ": " + kHeldByAnotherUserWords);
            return Error(lock.error().kind(), std::string(path) + ": " + lock.error().text());
        }
        return DeviceClaim(std::shared_ptr<const NamedLock>(std::move(*lock)));
    });
}

Result<DeviceClaim> Win32HidPort::claim(const char* path)
{
    if (!path)
        return Error(ErrorKind::NotFound, "no device path");
    return hold(path);
}

OpenedDevice Win32HidPort::open(const char* path)
{
    if (!path)
        return Error(ErrorKind::NotFound, "no device path");
    Result<DeviceClaim> held = hold(path);
    if (!held)
        return std::move(held).error();
    const HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return win32OpenError(path, GetLastError());
    return std::make_unique<Win32HidDevice>(handle, std::move(*held));
}

} // namespace tarv::platform
