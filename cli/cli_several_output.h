// What a run on several controllers shows: the plan (every controller with
// its firmware and the file's, or why it is left alone) and the one question;
// while it runs, one status line per controller on a terminal, or
// "[progress] SERIAL ..." lines in a log; at the end one result line per
// controller, what to do next where there is something, and the summary.
// With --json: one object per controller as it ends, then the summary's.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_multi_upload.h"
#include "cli/cli_output.h"

namespace tarv::cli {

class SeveralOutput final : public SeveralEvents {
public:
    // question: what the run does to each controller ("Write firmware 1.04
    // into"), the count follows; newFirmware: the file's version ("1.04"),
    // or empty when the run writes nothing;
    // confirmed: no question (--yes, --dry-run); controllerJson: one
    // controller's object, without "result", which is added here;
    // readDoneName: for a run that only reads (backup, verify), the name of
    // a controller's good end ("saved", "identical"), after which the one
    // thing left is to reconnect it; none for an upload.
    SeveralOutput(OutputMode mode, bool expert, std::string question, std::string newFirmware, bool confirmed,
                  std::function<JsonObject(const ControllerRun&)> controllerJson, const char* readDoneName = nullptr);

    // Prints the live log lines of the runs (off a terminal; warnings, or
    // every line with expert), and names their good end; set on each run
    // before the workers start.
    void follow(ControllerRun& run);

    bool plan(const std::vector<ControllerRun*>& runs, bool asking) override;
    void ended(const ControllerRun& run) override;
    void tick(const std::vector<ControllerRun*>& runs) override;

    // The result lines and the summary (human), or the summary object
    // (JSON). The exit code of the whole run: 0 only when every controller
    // ended well (see exitCodeOf).
    int finish(const std::vector<std::unique_ptr<ControllerRun>>& runs);

private:
    void drawBlockLocked(const std::vector<ControllerRun*>& runs);

    const OutputMode mode_;
    const bool expert_;
    const std::string question_;
    const std::string newFirmware_;
    const bool confirmed_;
    const std::function<JsonObject(const ControllerRun&)> controllerJson_;
    const char* const readDoneName_;
    const bool terminal_;
    const bool colour_;
    std::mutex mutex_;
    size_t blockLines_ = 0;           // status lines on screen
    std::vector<int> widthsShown_;
    bool planShown_ = false;
    std::string heldLines_;           // log lines that came before the plan was shown
    std::chrono::steady_clock::time_point lastProgressLines_ = std::chrono::steady_clock::now();
};

// 0 when every controller ended well (updated, already current, dry run);
// else 128 + the signal when one was stopped by it, 1 when one failed or
// the plan was declined, 3 when a serial number was not found, 4 when a
// controller runs newer firmware (refused), in that order.
int exitCodeOf(const std::vector<std::unique_ptr<ControllerRun>>& runs);

// "8 controllers: 5 updated, 1 already current, 2 failed (TV000125: Giving up.)".
std::string summaryText(const std::vector<std::unique_ptr<ControllerRun>>& runs);

// What to do after one controller's run: reconnect after a success, retry
// after a failure; after a stop part-way, that the chips may be half written
// and how to finish; after a backup file that could not be written, no retry.
std::vector<std::string> nextStepsAfter(const UploadFlowResult& result, bool backupFailed = false);

} // namespace tarv::cli
