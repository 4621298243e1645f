// Test helpers: requests in the controller's framing, and a synchronous link
// that moves one report at a time through a HID port device.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid_port.h"
#include "platform/sync.h"
#include "sim/simulation.h"
#include "sim/virtual_controller.h"

namespace tarv::sim::test {

inline OutputReport request(uint8_t command, std::vector<uint8_t> payload = {})
{
    OutputReport report{};
    report[1] = command;
    report[2] = uint8_t(2 + payload.size());
    for (size_t i = 0; i < payload.size() && 3 + i < report.size(); ++i)
        report[3 + i] = payload[i];
    return report;
}

inline OutputReport setUploadMode() { return request(0x64, {0x42, 0x4C, 0x01}); }

inline OutputReport readMemory(uint8_t target, uint16_t address, uint8_t count)
{
    return request(0x65, {target, uint8_t(address >> 8), uint8_t(address), count});
}

inline OutputReport writeMemory(uint8_t target, uint16_t address, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> payload{target, uint8_t(address >> 8), uint8_t(address), uint8_t(data.size())};
    payload.insert(payload.end(), data.begin(), data.end());
    return request(0x66, payload);
}

inline OutputReport setWriteAddress(uint16_t address)
{
    return request(0x6E, {1, uint8_t(address >> 8), uint8_t(address)});
}

inline OutputReport writeNext(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> payload{1, 0, 0, uint8_t(data.size())};
    payload.insert(payload.end(), data.begin(), data.end());
    return request(0x70, payload);
}

inline bool isStatusReport(const InputReport& report) { return report[1] == 0x00 && report[2] == 0x35; }

// One open device and one event; every call waits for its transfer (at most
// timeoutMs, then cancels).
class Link {
public:
    explicit Link(std::unique_ptr<platform::HidDevice> device)
        : sync_(platform::defaultSync()), device_(std::move(device)), event_(sync_.createEvent())
    {
    }
    // A port's open; not open when it failed.
    explicit Link(platform::OpenedDevice opened) : Link(opened ? std::move(opened).value() : nullptr) {}
    ~Link()
    {
        if (device_)
            device_->cancelIo();
    }

    bool isOpen() const { return device_ != nullptr; }
    platform::HidDevice& device() { return *device_; }
    platform::Event& event() { return *event_; }

    // The outcome of the last transfer.
    platform::TransferStart lastStart = platform::TransferStart::OtherError;
    bool lastOk = false;
    uint32_t lastBytes = 0;
    bool lastTimedOut = false;

    // True when the write started, completed and moved 33 bytes.
    bool write(const OutputReport& report, uint32_t timeoutMs = 5000)
    {
        uint8_t buffer[platform::kOutputReportSize];
        std::copy(report.begin(), report.end(), buffer);
        lastStart = device_->startWrite(buffer, *event_);
        return finish(timeoutMs) && lastBytes == platform::kOutputReportSize;
    }

    // The next input report as read (whatever its length), or nothing when
    // the read failed to start, failed, or timed out (then it is cancelled).
    std::optional<InputReport> read(uint32_t timeoutMs = 5000)
    {
        uint8_t buffer[platform::kInputReportSize] = {};
        lastStart = device_->startRead(buffer, *event_);
        if (!finish(timeoutMs))
            return std::nullopt;
        InputReport report{};
        std::copy(std::begin(buffer), std::end(buffer), report.begin());
        return report;
    }

    // The next report that is not a status report.
    std::optional<InputReport> readAnswer(uint32_t timeoutMs = 5000)
    {
        for (;;) {
            auto report = read(timeoutMs);
            if (!report || !isStatusReport(*report))
                return report;
        }
    }

    std::optional<InputReport> ask(const OutputReport& report, uint32_t timeoutMs = 5000)
    {
        if (!write(report, timeoutMs))
            return std::nullopt;
        return readAnswer(timeoutMs);
    }

private:
    bool finish(uint32_t timeoutMs)
    {
        lastOk = false;
        lastBytes = 0;
        lastTimedOut = false;
        if (lastStart == platform::TransferStart::CompletedAtOnce)
            event_->set();
        else if (lastStart != platform::TransferStart::Pending)
            return false;
        platform::Waitable* objects[] = {event_.get()};
        if (sync_.waitForAny(objects, timeoutMs) == platform::kWaitTimeout) {
            lastTimedOut = true;
            device_->cancelIo();
            sync_.waitForAny(objects, 5000);   // the cancelled transfer's completion, if any
            return false;
        }
        lastOk = device_->transferResult(lastBytes);
        return lastOk;
    }

    platform::Sync& sync_;
    std::unique_ptr<platform::HidDevice> device_;
    std::unique_ptr<platform::Event> event_;
};

// A device on the controller through this target's link: natively the sim
// port; in the Windows build the win32 HID port over the named-pipe bridge
// (the build links sim_link_posix.cpp or sim_link_win32.cpp).
std::unique_ptr<platform::HidDevice> openTargetDevice(const std::shared_ptr<VirtualController>& controller);
// Name of the link openTargetDevice uses, for messages.
const char* targetLinkName();
// Whether that link is the sim port itself (natively), so that a test over it
// would repeat one over the sim port.
bool targetLinkIsSimPort();

// The same link as a HID port over a whole simulation, for the device
// operations: natively the sim port; in the Windows build the win32 port
// over one pipe bridge per controller.
std::unique_ptr<platform::HidPort> makeTargetPort(Simulation& simulation);

// A controller for one test, built from a scenario entry such as "0300:TV000123,fw=1.03".
std::shared_ptr<VirtualController> makeController(const std::string& scenarioEntry);

} // namespace tarv::sim::test
