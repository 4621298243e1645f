#include "sim/process_backends.h"

#include "platform/system_backends.h"
#include "sim/sim_backends.h"

namespace tarv::sim {

ProcessBackends::~ProcessBackends() = default;

std::unique_ptr<ProcessBackends> ProcessBackends::open(const char* scenario, std::string& error,
                                                       OpenFailure& failure, platform::SystemMessageSink report)
{
    failure = OpenFailure::None;
    std::unique_ptr<ProcessBackends> chosen(new ProcessBackends());
    if (scenario) {
        chosen->sim_ = SimBackends::create(scenario, error);
        if (!chosen->sim_) {
            failure = OpenFailure::BadScenario;
            return nullptr;
        }
        return chosen;
    }
    chosen->system_ = platform::createSystemBackends(error, std::move(report));
    if (!chosen->system_) {
        failure = OpenFailure::SystemUnavailable;
        return nullptr;
    }
    return chosen;
}

std::string ProcessBackends::replayVerdict() const
{
    return sim_ ? sim_->simulation().replayVerdict() : std::string();
}

const platform::Backends& ProcessBackends::backends() const
{
    return sim_ ? sim_->backends() : system_->backends();
}

} // namespace tarv::sim
