// A scripted stand-in for the controller's HID interface, for the faults the
// virtual controller cannot stage: failed transfer starts of each kind,
// short writes, failing transfers, instant status floods, corrupt answers,
// and counting of opens, closes and cancels.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid_port.h"

namespace tarv::test {

struct FakeReply {
    std::array<uint8_t, platform::kInputReportSize> report{};
    uint32_t bytes = platform::kInputReportSize;
    bool fails = false; // the transfer completes with an error
};

// What the fake controller does; change it only while no device is open.
struct FakeBehaviour {
    // Answers of a good controller.
    uint8_t major = 1, minor = 4;
    std::string buildDate = "Dec 13 26";
    std::string buildTime = "12:00:00";
    std::array<uint8_t, 16> configuration{0, 128};

    std::deque<platform::TransferStart> startResults; // consumed by the next transfer starts
    uint32_t writeBytes = platform::kOutputReportSize;
    bool writeFails = false;
    bool completeAtOnce = false;  // transfers that can complete do so inside the start
    uint32_t statusBefore = 0;    // status reports before each answer
    bool silent = false;          // requests are taken, never answered
    uint32_t statusStreamMs = 0;  // while no answer waits: a status report every this many ms (0: never)
    bool statusFlood = false;     // while no answer waits: every read gets a status report at once
    uint32_t replyDelayMs = 0;    // each answer arrives this long after its request
    uint32_t unplugAfterRequests = 0; // unplugged when this request arrives (0: never)
    // Runs on the worker inside each write start, before the write completes.
    std::function<void()> onRequest;
    // Last say over each answer (after it was built from the fields above).
    std::function<void(uint8_t command, FakeReply& answer)> corrupt;
};

class FakeHidPort final : public platform::HidPort {
public:
    static constexpr const char* kPath = "\\\\?\\hid#fake#1";

    FakeHidPort();
    ~FakeHidPort() override;

    std::unique_ptr<platform::HidDevice> open(const char* path) override;

    FakeBehaviour behaviour; // set before starting an exchange
    // When set (before the first open): told "open", "open fails", "write XX"
    // (the command code), "read", "cancelIo" and "close" on the calling thread.
    std::function<void(const std::string&)> trace;

    // Gone: pending transfers fail, further starts and opens fail.
    void unplug();

    // Figures, safe to read from any thread.
    int opens() const { return opens_; }
    int closes() const { return closes_; }
    int openNow() const { return opens_ - closes_; }
    int maxOpenAtOnce() const { return maxOpen_; }
    int cancels() const { return cancels_; }
    int readStarts() const { return reads_; }
    std::vector<uint8_t> requestCodes() const;

    class Device;

private:
    friend class Device;
    void pump();
    void traceLocked(const std::string& line) const
    {
        if (trace)
            trace(line);
    }
    void unplugLocked();
    std::vector<FakeReply> answerTo(const uint8_t (&request)[platform::kOutputReportSize]);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Device*> devices_;
    std::vector<uint8_t> requestCodes_;
    uint32_t requestCount_ = 0;
    bool unplugged_ = false;
    bool stop_ = false;
    std::atomic<int> opens_{0}, closes_{0}, cancels_{0}, maxOpen_{0}, reads_{0};
    std::thread pumpThread_;
};

} // namespace tarv::test
