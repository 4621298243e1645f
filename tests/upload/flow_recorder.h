// Records what the command-line upload flow tells as it goes, and asks it to
// stop once the upload has made a given number of progress calls.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_upload_flow.h"
#include "upload/upload_test_support.h"

namespace tarv::test {

class FlowRecorder final : public cli::UploadFlowEvents {
public:
    void uploadStarting(const cli::UploadFlowResult&, uint64_t tusb, uint64_t stm32) override
    {
        std::lock_guard lock(mutex_);
        startedBytes = tusb + stm32;
    }
    // Kept with the level's number, as the upload's own lines are.
    void logLine(LogLevel level, const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        lines.push_back({numberOf(level), text});
    }
    void progress(UploadStage, uint64_t, uint64_t, uint64_t) override
    {
        std::unique_lock lock(mutex_);
        ++progressCalls;
        // As a signal comes at this very block: the request is made, and the
        // upload's thread waits here until the flow (which looks every tenth
        // of a second) has surely seen it, so the stop falls within a block
        // or two of this one.
        if (cancelAtProgress && progressCalls == *cancelAtProgress) {
            cancel = true;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    void byteVerified(Chip, uint64_t) override {}
    void byteMismatch(Chip, uint64_t, uint64_t) override {}
    void tick() override
    {
        std::lock_guard lock(mutex_);
        if (cancelAfterProgress && progressCalls >= *cancelAfterProgress)
            cancel = true;
    }

    std::mutex mutex_;
    uint64_t startedBytes = 0;
    std::vector<LogLine> lines;
    size_t progressCalls = 0;
    std::optional<size_t> cancelAfterProgress;   // looked at on the flow's ticks
    std::optional<size_t> cancelAtProgress;      // looked at on every progress call
    std::atomic<bool> cancel{false};
};

} // namespace tarv::test
