// The backends of the dialog application: the virtual controllers of the
// scenario in TARVFW_SIMULATE when that variable is set (empty: a simulator
// without controllers), otherwise the machine's own.
#pragma once

#include <memory>
#include <string>

#include "platform/backends.h"
#include "sim/process_backends.h"

namespace tarv::win32 {

inline constexpr const char* kSimulateVariable = "TARVFW_SIMULATE";

class AppBackends {
public:
    // An error when the scenario is bad ("Bad TARVFW_SIMULATE scenario: ...")
    // or the machine's backends cannot be had.
    static Result<std::unique_ptr<AppBackends>> open();

    const platform::Backends& backends() const { return chosen_->backends(); }
    bool simulated() const { return chosen_->simulation() != nullptr; }
    // See ProcessBackends::replayVerdict.
    std::string replayVerdict() const { return chosen_->replayVerdict(); }

private:
    explicit AppBackends(std::unique_ptr<sim::ProcessBackends> chosen) : chosen_(std::move(chosen)) {}
    std::unique_ptr<sim::ProcessBackends> chosen_;
};

} // namespace tarv::win32
