// The backends one process runs on, chosen once at start-up: the virtual
// controllers of a scenario when the front end was given one (an empty
// scenario is a simulator without controllers), this machine's otherwise.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "platform/backends.h"

namespace tarv::platform {
class SystemBackends;
}

namespace tarv::sim {

class SimBackends;

class ProcessBackends {
public:
    // scenario null: this machine's backends. An error when the scenario is
    // wrong (see Simulation::create) or the machine's backends can't be had;
    // the caller knows which by whether it gave a scenario.
    static Result<std::unique_ptr<ProcessBackends>> open(const char* scenario);
    ~ProcessBackends();

    const platform::Backends& backends() const;
    // The simulation behind the backends; null when they are real.
    SimBackends* simulation() const { return sim_.get(); }
    // Where the host left the recordings that replaying controllers answer
    // from; empty when there are none or every one was replayed to its end.
    std::string replayVerdict() const;
    // Writes what the virtual controllers keep in files (memory=) now; an
    // error when that failed. Nothing to do for this machine's backends.
    Result<void> keepMemories();

private:
    ProcessBackends() = default;
    std::unique_ptr<SimBackends> sim_;
    std::unique_ptr<platform::SystemBackends> system_;
};

} // namespace tarv::sim
