// The backends one tarvfw run talks to: a simulation of the controllers a
// scenario describes when --simulate=SCENARIO is given, this machine's own
// devices otherwise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/cli_args.h"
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

    // A simulation that replayed a recording tells here, on stderr, where
    // the run left it (see replayFailed).
    ~RunBackends();

    // The chosen backends; their HID port tells the messages below why the
    // system refused to open a device.
    const platform::Backends& backends() const { return backends_; }
    // What the system refused the real backends so far (a device node the
    // user may not open), each message once; each was also shown on
    // standard error as it came.
    std::vector<std::string> systemMessages() const;
    // The simulation behind the backends; null when they are real.
    sim::SimBackends* simulation() const { return chosen_->simulation(); }

private:
    struct Messages;
    class ReportingPort;
    RunBackends(std::unique_ptr<sim::ProcessBackends> chosen, std::shared_ptr<Messages> messages);
    std::unique_ptr<sim::ProcessBackends> chosen_;
    std::shared_ptr<Messages> messages_;
    std::unique_ptr<ReportingPort> port_;
    platform::Backends backends_;
};

// True once a run of this process has left a replayed recording: its exit
// code must not say success.
bool replayFailed();

} // namespace tarv::cli
