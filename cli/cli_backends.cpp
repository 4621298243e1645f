#include "cli/cli_backends.h"

#include "cli/cli_output.h"

namespace tarv::cli {

std::unique_ptr<RunBackends> RunBackends::open(const ParsedArgs& args, std::string& error,
                                               OpenFailure& failure)
{
    const std::optional<std::string> scenario = args.value(kSimulateOption.name);
    std::unique_ptr<sim::ProcessBackends> chosen =
        sim::ProcessBackends::open(scenario ? scenario->c_str() : nullptr, error, failure);
    if (!chosen) {
        if (failure == OpenFailure::BadScenario)
            error = "bad scenario: " + error;
        return nullptr;
    }
    return std::unique_ptr<RunBackends>(new RunBackends(std::move(chosen)));
}

} // namespace tarv::cli
