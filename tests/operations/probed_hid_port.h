// A HID port that wraps another (the virtual controller's) and lets the
// operation tests look at and steer the transfers without answering for the
// controller: it counts opens, closes, cancels and reads, names each call in
// a trace, runs a hook inside each write start, and can make writes complete
// inside their start (as WriteFile may). What the controller answers, and
// every fault of its own, stays with the controller behind the inner port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid_port.h"

namespace tarv::test {

class ProbedHidPort final : public platform::HidPort {
public:
    // inner must outlive this port and the devices it opens.
    explicit ProbedHidPort(platform::HidPort& inner) : inner_(inner) {}

    platform::OpenedDevice open(const char* path) override;

    // Set these before the first open.
    // Told "open", "open fails", "write XX" (the command code), "read",
    // "cancelIo" and "close" on the calling thread; a transfer start that
    // the inner port refuses is not told.
    std::function<void(const std::string&)> trace;
    // Runs on the writing thread inside each write start, before the request
    // goes to the inner port.
    std::function<void()> onWrite;
    // Each write start waits for its write and returns CompletedAtOnce.
    bool writesCompleteAtOnce = false;

    // Figures, safe to read from any thread.
    int opens() const { return opens_; }
    int closes() const { return closes_; }
    int openNow() const { return opens_ - closes_; }
    int maxOpenAtOnce() const { return maxOpen_; }
    int cancels() const { return cancels_; }
    int readStarts() const { return reads_; }
    // The command codes of the writes started, in order.
    std::vector<uint8_t> requestCodes() const;

private:
    class Device;
    void note(const std::string& line) const
    {
        if (trace)
            trace(line);
    }

    platform::HidPort& inner_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> requestCodes_;
    std::atomic<int> opens_{0}, closes_{0}, cancels_{0}, maxOpen_{0}, reads_{0};
};

} // namespace tarv::test
