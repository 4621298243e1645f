// The backends one tarvfw run talks to: a simulation of the controllers a
// scenario describes when --simulate=SCENARIO is given, this machine's own
// devices otherwise.
#pragma once

#include <memory>
#include <string>

#include "cli/cli_args.h"
#include "platform/backends.h"

namespace tarv::platform {
class SystemBackends;
}
namespace tarv::sim {
class SimBackends;
}

namespace tarv::cli {

class RunBackends {
public:
    enum class OpenFailure { None, BadScenario, SystemUnavailable };

    // Null with error and failure set: BadScenario when the scenario text is
    // wrong (a usage error), SystemUnavailable when this machine's backends
    // cannot be had.
    static std::unique_ptr<RunBackends> open(const ParsedArgs& args, std::string& error,
                                             OpenFailure& failure);
    ~RunBackends();

    const platform::Backends& backends() const;
    // The simulation behind the backends; null when they are real.
    sim::SimBackends* simulation() const { return sim_.get(); }

private:
    RunBackends() = default;
    std::unique_ptr<sim::SimBackends> sim_;
    std::unique_ptr<platform::SystemBackends> system_;
};

} // namespace tarv::cli
