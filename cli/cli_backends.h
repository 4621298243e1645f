// The backends one tarvfw run talks to: a simulation of the controllers a
// scenario describes when --simulate=SCENARIO is given, this machine's own
// devices otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/file_output.h"
#include "platform/backends.h"
#include "sim/process_backends.h"

namespace tarv::cli {

// Adds the files that the scenario of --simulate reads (image=, memory=) to inputs.
void addScenarioInputs(const ParsedArgs& args, InputFiles& inputs);

class RunBackends {
public:
    // An Invalid error ("bad scenario: ...", a usage error) when the scenario
    // of --simulate is wrong, also when a transcript= of it is one of the
    // files the run reads (inputs, or an image= or memory= of the scenario);
    // another kind when this machine's backends cannot be had.
    static Result<std::unique_ptr<RunBackends>> open(const ParsedArgs& args, const InputFiles& inputs = InputFiles());

    // Unless finish() was called: what finish() finds goes to stderr.
    ~RunBackends();

    // Ends the run on these backends, before its result is written: the
    // virtual controllers' memories are written to their memory= files, and
    // a replayed recording tells where the run left it. The texts of what
    // failed ("replay: ...", "cannot write the memory file ..."), joined,
    // in an error of the first one's kind (Invalid: the run left the
    // recording). A run with such a failure has failed.
    Result<void> finish();

    // The chosen backends. Their HID port shows on standard error, once
    // each, why the system refused this user a device it was asked to open
    // (the device operations' failures cannot say so).
    const platform::Backends& backends() const { return backends_; }
    // The simulation behind the backends; null when they are real.
    sim::SimBackends* simulation() const { return chosen_->simulation(); }

private:
    struct Messages;
    class ReportingPort;
    explicit RunBackends(std::unique_ptr<sim::ProcessBackends> chosen);
    std::unique_ptr<sim::ProcessBackends> chosen_;
    std::unique_ptr<Messages> messages_;
    std::unique_ptr<ReportingPort> port_;
    platform::Backends backends_;
    bool finished_ = false;
    std::optional<Error> finishFailure_;
};

// Ends a command with a failure: reports message with exitCode and returns exitCode.
using CommandFailure = std::function<int(int exitCode, const std::string& message)>;

// The backends of a run of tarvfw COMMAND. Null when they cannot be had,
// with exitCode set and the failure reported through fail as "tarvfw
// COMMAND: ...": a usage error when the scenario of --simulate is wrong, a
// failure otherwise.
std::unique_ptr<RunBackends> openCommandBackends(std::string_view command, const ParsedArgs& args,
                                                 const InputFiles& inputs, const CommandFailure& fail, int& exitCode);
// The same, the failure reported by reportFailure (cli_prologue.h) in mode.
std::unique_ptr<RunBackends> openCommandBackends(std::string_view command, const ParsedArgs& args,
                                                 const InputFiles& inputs, OutputMode mode, int& exitCode);

// The failure of a command that looks for controllers on backends that
// cannot find any ("tarvfw watch: " and this).
inline constexpr const char* kNoDiscoveryText = "this system offers no way to find controllers";

// True once a run of this process has left a replayed recording or lost the
// memories of its virtual controllers: its exit code must not say success.
bool replayFailed();

} // namespace tarv::cli
