/*
 * Wraps a HID port so that each device it opens records its finished transfers into one shared
 * TranscriptLog. TranscriptHidPort::open opens the inner device and puts a TranscriptDevice around
 * it. startRead and startWrite note which buffer a transfer uses, and transferResult asks the
 * inner device for the outcome and records a successful transfer. record formats the line without
 * the lock, then counts and writes it under the mutex. After the first failed write it keeps that
 * error and writes nothing more.
 */
#include "cli/cli_transcript.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarv::cli {
namespace {

// The completed transfer is recorded when its outcome is fetched: a write
// that moved the whole report, a read that brought one.
class TranscriptDevice final : public platform::HidDevice {
public:
    TranscriptDevice(std::unique_ptr<platform::HidDevice> inner, TranscriptLog& log)
        : inner_(std::move(inner)), log_(log)
    {
    }

    platform::TransferStart startRead(uint8_t (&report)[platform::kInputReportSize], platform::Event& done) override
    {
        // Only the caller's pointer is kept, and it is read when transferResult runs, so the array
        // must still hold the report then.
        readBuffer_ = report;
        writing_ = false;
        return inner_->startRead(report, done);
    }

    platform::TransferStart startWrite(const uint8_t (&report)[platform::kOutputReportSize],
                                       platform::Event& done) override
    {
        // The copy lets record use the sent bytes even if the caller's array changes before
        // transferResult is called.
        std::memcpy(written_, report, sizeof written_);
        readBuffer_ = nullptr;
        writing_ = true;
        return inner_->startWrite(report, done);
    }

    bool transferResult(uint32_t& bytes) override
    {
        const bool ok = inner_->transferResult(bytes);
        // Only a write that moved the whole report is recorded. A read is recorded when it brought
        // at least one byte, with at most kInputReportSize bytes shown.
        if (ok && writing_ && bytes == platform::kOutputReportSize)
            log_.record(true, written_, sizeof written_);
        else if (ok && !writing_ && readBuffer_ && bytes > 0)
            log_.record(false, readBuffer_, std::min<size_t>(bytes, platform::kInputReportSize));
        return ok;
    }

    void cancelIo() override { inner_->cancelIo(); }

private:
    std::unique_ptr<platform::HidDevice> inner_;
    TranscriptLog& log_;
    // Only the operation's worker thread uses one device.
    uint8_t written_[platform::kOutputReportSize] = {};
    const uint8_t* readBuffer_ = nullptr;
    bool writing_ = false;
};

} // namespace

void TranscriptLog::record(bool toController, const uint8_t* bytes, size_t size)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char line[16 + 3 * platform::kInputReportSize + 2];
    int length = std::snprintf(line, sizeof line, "%12.6f %c", seconds, toController ? '>' : '<');
    // The loop stops once fewer than five characters remain, which keeps room for " XX", the
    // newline and the terminator.
    for (size_t i = 0; i < size && length + 5 < int(sizeof line); ++i)
        length += std::snprintf(line + length, sizeof line - size_t(length), " %02X", bytes[i]);
    line[length++] = '\n';
    // A report is counted even when its line is no longer written.
    std::lock_guard lock(mutex_);
    ++reports_;
    if (failure_)
        return;
    if (Result<void> written = file_->write(line, size_t(length)); !written)
        failure_ = std::move(written).error().withContext("cannot write " + path_ + ": ");
}

Result<void> TranscriptLog::written() const
{
    std::lock_guard lock(mutex_);
    if (failure_)
        return *failure_;
    return {};
}

size_t TranscriptLog::reports() const
{
    std::lock_guard lock(mutex_);
    return reports_;
}

platform::OpenedDevice TranscriptHidPort::open(const char* path)
{
    platform::OpenedDevice device = inner_.open(path);
    if (!device)
        return device;
    // A failed open is passed back unchanged, so no wrapper exists for it.
    return std::make_unique<TranscriptDevice>(std::move(device).value(), log_);
}

} // namespace tarv::cli
