/*
 * Opens process backends for the scenario named in the environment variable (null when it is
 * unset) and wraps them in an AppBackends.
 */
#include "app/win32/app_backends.h"

#include <cstdlib>

namespace tarv::win32 {

Result<std::unique_ptr<AppBackends>> AppBackends::open()
{
    const char* scenario = std::getenv(kSimulateVariable);
    Result<std::unique_ptr<sim::ProcessBackends>> chosen = sim::ProcessBackends::open(scenario);
    // The "Bad ... scenario: " context is added only when the variable was set.
    if (!chosen)
        return std::move(chosen).error().withContext(scenario ? std::string("Bad ") + kSimulateVariable + " scenario: "
                                                              : std::string());
    return std::unique_ptr<AppBackends>(new AppBackends(std::move(chosen).value()));
}

} // namespace tarv::win32
