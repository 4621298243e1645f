// A HID port that records every report that crosses it, for `--transcript
// OUT`: writes when they have gone out, reads when they have come in. One
// line per report: seconds since the recording began, '>' to the controller
// or '<' from it, the bytes in hex (report ID included). The same format as
// the virtual controller's transcript, so both can be compared line by line.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hid_port.h"

namespace tarv::cli {

class TranscriptLog {
public:
    TranscriptLog() : start_(std::chrono::steady_clock::now()) {}
    void record(bool toController, const uint8_t* bytes, size_t size);
    // Everything recorded so far, one line per report.
    std::string text() const;
    size_t reports() const;

private:
    const std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    std::string text_;
    size_t reports_ = 0;
};

// Wraps inner; the devices it opens record into log. Both must outlive the
// devices opened through it.
class TranscriptHidPort final : public platform::HidPort {
public:
    TranscriptHidPort(platform::HidPort& inner, TranscriptLog& log) : inner_(inner), log_(log) {}
    std::unique_ptr<platform::HidDevice> open(const char* path) override;

private:
    platform::HidPort& inner_;
    TranscriptLog& log_;
};

} // namespace tarv::cli
