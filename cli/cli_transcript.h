// A HID port that records every report that crosses it, for `--transcript
// OUT`: writes when they have gone out, reads when they have come in. One
// line per report: seconds since the recording began, '>' to the controller
// or '<' from it, the bytes in hex (report ID included). The same format as
// the virtual controller's transcript, so both can be compared line by line.
// Each line goes to the file as it happens, so that a run that is killed
// leaves every report up to its last.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/file_system.h"
#include "platform/hid_port.h"

namespace tarv::cli {

class TranscriptLog {
public:
    // Writes to file, which is named path in what it reports.
    TranscriptLog(std::unique_ptr<platform::WritableFile> file, std::string path)
        : start_(std::chrono::steady_clock::now()), file_(std::move(file)), path_(std::move(path))
    {
    }
    void record(bool toController, const uint8_t* bytes, size_t size);
    size_t reports() const;
    // Whether every line has reached the file; else why a line could not be
    // written ("cannot write OUT: ...", with the file's error kind). After a
    // failure no more lines are written, so the file holds the reports up to
    // the failure.
    Result<void> written() const;

private:
    const std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    const std::unique_ptr<platform::WritableFile> file_;
    const std::string path_;
    std::optional<Error> failure_;
    size_t reports_ = 0;
};

// Wraps inner; the devices it opens record into log. Both must outlive the
// devices opened through it.
class TranscriptHidPort final : public platform::HidPort {
public:
    TranscriptHidPort(platform::HidPort& inner, TranscriptLog& log) : inner_(inner), log_(log) {}
    platform::OpenedDevice open(const char* path) override;
    Result<platform::DeviceClaim> claim(const char* path) override { return inner_.claim(path); }

private:
    platform::HidPort& inner_;
    TranscriptLog& log_;
};

} // namespace tarv::cli
