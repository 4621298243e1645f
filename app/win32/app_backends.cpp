#include "app/win32/app_backends.h"

#include <cstdlib>

namespace tarv::win32 {

std::unique_ptr<AppBackends> AppBackends::open(std::string& error)
{
    sim::ProcessBackends::OpenFailure failure;
    std::unique_ptr<sim::ProcessBackends> chosen =
        sim::ProcessBackends::open(std::getenv(kSimulateVariable), error, failure);
    if (!chosen) {
        if (failure == sim::ProcessBackends::OpenFailure::BadScenario)
            error = std::string("Bad ") + kSimulateVariable + " scenario: " + error;
        return nullptr;
    }
    return std::unique_ptr<AppBackends>(new AppBackends(std::move(chosen)));
}

} // namespace tarv::win32
