#include "app/win32/app_backends.h"

#include <cstdlib>

#include "platform/system_backends.h"
#include "sim/sim_backends.h"

namespace tarv::win32 {

AppBackends::~AppBackends() = default;

std::unique_ptr<AppBackends> AppBackends::open(std::string& error)
{
    std::unique_ptr<AppBackends> run(new AppBackends());
    if (const char* scenario = std::getenv(kSimulateVariable)) {
        std::string scenarioError;
        run->sim_ = sim::SimBackends::create(scenario, scenarioError);
        if (!run->sim_) {
            error = std::string("Bad ") + kSimulateVariable + " scenario: " + scenarioError;
            return nullptr;
        }
        return run;
    }
    run->system_ = platform::createSystemBackends(error);
    if (!run->system_)
        return nullptr;
    return run;
}

const platform::Backends& AppBackends::backends() const
{
    return sim_ ? sim_->backends() : system_->backends();
}

} // namespace tarv::win32
