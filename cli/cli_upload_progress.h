// The terminal's view of a running upload: the unit states of the dialog's
// progress bar (one unit per byte to be written, TUSB3200 bytes first, then
// the STM32 image) and the traffic so far, drawn as one status line.
//
// Threads: the on*() calls come from the upload's worker thread and only
// change atomic state; counts() and columnPens() may run on another thread
// at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/progress_model.h"

namespace tarv::cli {

struct UploadCounts {
    uint64_t total = 0;          // bytes of the selected chips' images
    uint64_t writtenUnits = 0;   // bytes written and not read back since
    uint64_t verified = 0;       // bytes read back equal
    uint64_t failed = 0;         // bytes read back different
    uint64_t bytesWritten = 0;   // data bytes sent, rewrites included
    uint64_t bytesRead = 0;      // data bytes read back
};

class UploadProgressTracker final : private ProgressSurface {
public:
    UploadProgressTracker(uint64_t tusbBytes, uint64_t stm32Bytes, bool verify);

    // The upload observer's reports, mapped as the dialog maps them.
    void onProgress(uint32_t stage, uint64_t offset, uint64_t count, uint64_t total);
    void onByteVerified(uint32_t chip, uint64_t offset);
    void onByteMismatch(uint32_t chip, uint64_t offset);

    UploadCounts counts() const;
    // One pen (ProgressPen) per column of a bar that is columns wide.
    std::vector<uint8_t> columnPens(int columns) const { return model_.columnPens(0, columns - 1); }
    bool verify() const { return verify_; }

private:
    bool progressClientSpan(int&, int&) override { return false; }   // redrawn on a clock instead
    void invalidateProgressColumns(int, int) override {}
    uint64_t unitOf(uint32_t chip, uint64_t offset) const;

    ProgressModel model_;
    const uint64_t tusbBytes_;
    const bool verify_;
    std::atomic<uint64_t> bytesWritten_{0};
    std::atomic<uint64_t> bytesRead_{0};
};

// "[####====....]  42% 12.0 KiB sent, 3072/73728 verified, 40.1 KiB/s, 0:07 left":
// the bar from the pens ('#' verified, '=' written, '!' a failure, '.' not
// yet written; in colour when asked), then the counts, the data rate and an
// estimate of the time left from the rate and the work still to do.
std::string formatProgressLine(const std::vector<uint8_t>& pens, const UploadCounts& counts, bool verify,
                               double seconds, bool colour);

// "[#####.....]  42% 30.0 KiB of 72.0 KiB read, 40.1 KiB/s, 0:01 left": a
// bar of columns marks for a run that only reads.
std::string formatReadProgressLine(int columns, uint64_t done, uint64_t total, double seconds, bool colour);

// Bytes of traffic an upload still needs by the states of its units: a byte
// not written yet is written and, with verification, read back; a written
// byte is read back; a failed one written and read again.
uint64_t remainingTraffic(const UploadCounts& counts, bool verify);

} // namespace tarv::cli
