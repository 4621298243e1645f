#include "cli/cli_backends.h"

#include "cli/cli_output.h"
#include "platform/system_backends.h"
#include "sim/sim_backends.h"

namespace tarv::cli {

RunBackends::~RunBackends() = default;

std::unique_ptr<RunBackends> RunBackends::open(const ParsedArgs& args, std::string& error,
                                               OpenFailure& failure)
{
    failure = OpenFailure::None;
    std::unique_ptr<RunBackends> run(new RunBackends());
    if (const std::optional<std::string> scenario = args.value(kSimulateOption.name)) {
        std::string scenarioError;
        run->sim_ = sim::SimBackends::create(*scenario, scenarioError);
        if (!run->sim_) {
            error = "bad scenario: " + scenarioError;
            failure = OpenFailure::BadScenario;
            return nullptr;
        }
        return run;
    }
    run->system_ = platform::createSystemBackends(error);
    if (!run->system_) {
        failure = OpenFailure::SystemUnavailable;
        return nullptr;
    }
    return run;
}

const platform::Backends& RunBackends::backends() const
{
    return sim_ ? sim_->backends() : system_->backends();
}

} // namespace tarv::cli
