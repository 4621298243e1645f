// The backends one tarvfw run talks to: a simulation of the controllers a
// scenario describes when --simulate=SCENARIO is given, this machine's own
// devices otherwise.
#pragma once

#include <memory>
#include <string>

#include "cli/cli_args.h"
#include "platform/backends.h"
#include "sim/process_backends.h"

namespace tarv::cli {

class RunBackends {
public:
    using OpenFailure = sim::ProcessBackends::OpenFailure;

    // Null with error and failure set: BadScenario when the scenario text is
    // wrong (a usage error), SystemUnavailable when this machine's backends
    // cannot be had.
    static std::unique_ptr<RunBackends> open(const ParsedArgs& args, std::string& error,
                                             OpenFailure& failure);

    const platform::Backends& backends() const { return chosen_->backends(); }
    // The simulation behind the backends; null when they are real.
    sim::SimBackends* simulation() const { return chosen_->simulation(); }

private:
    explicit RunBackends(std::unique_ptr<sim::ProcessBackends> chosen) : chosen_(std::move(chosen)) {}
    std::unique_ptr<sim::ProcessBackends> chosen_;
};

} // namespace tarv::cli
