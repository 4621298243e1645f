/*
 * Builds the backends for one process from an optional scenario text and routes every query to
 * whichever of the two owned sets was made. After open succeeds exactly one of sim_ and system_ is
 * set, so backends() can dereference system_ whenever sim_ is null.
 */
#include "sim/process_backends.h"

#include "platform/system_backends.h"
#include "sim/sim_backends.h"

namespace tarv::sim {

ProcessBackends::~ProcessBackends() = default;

Result<std::unique_ptr<ProcessBackends>> ProcessBackends::open(const char* scenario)
{
    std::unique_ptr<ProcessBackends> chosen(new ProcessBackends());
    // A non-null scenario, even an empty string, selects the simulator; only null reaches this
    // machine's backends.
    if (scenario) {
        Result<std::unique_ptr<SimBackends>> simulated = SimBackends::create(scenario);
        if (!simulated)
            return std::move(simulated).error();
        chosen->sim_ = std::move(simulated).value();
        return chosen;
    }
    Result<std::unique_ptr<platform::SystemBackends>> system = platform::createSystemBackends();
    if (!system)
        return std::move(system).error();
    chosen->system_ = std::move(system).value();
    return chosen;
}

std::string ProcessBackends::replayVerdict() const
{
    return sim_ ? sim_->simulation().replayVerdict() : std::string();
}

Result<void> ProcessBackends::keepMemories()
{
    return sim_ ? sim_->simulation().keepMemories() : Result<void>();
}

const platform::Backends& ProcessBackends::backends() const
{
    return sim_ ? sim_->backends() : system_->backends();
}

} // namespace tarv::sim
