// The backends of the dialog application: the virtual controllers of the
// scenario in TARVFW_SIMULATE when that variable is set (empty: a simulator
// without controllers), otherwise the machine's own.
#pragma once

#include <memory>
#include <string>

#include "platform/backends.h"

namespace tarv::sim {
class SimBackends;
}
namespace tarv::platform {
class SystemBackends;
}

namespace tarv::win32 {

inline constexpr const char* kSimulateVariable = "TARVFW_SIMULATE";

class AppBackends {
public:
    // Null with error set when the scenario is bad or the machine's backends
    // cannot be had.
    static std::unique_ptr<AppBackends> open(std::string& error);
    ~AppBackends();

    const platform::Backends& backends() const;
    bool simulated() const { return sim_ != nullptr; }

private:
    AppBackends() = default;
    std::unique_ptr<sim::SimBackends> sim_;
    std::unique_ptr<platform::SystemBackends> system_;
};

} // namespace tarv::win32
