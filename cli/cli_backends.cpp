#include "cli/cli_backends.h"

#include "cli/cli_output.h"
#include "sim/scenario.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace tarv::cli {
namespace {

std::atomic<bool> replayLeft{false};

} // namespace

bool replayFailed()
{
    return replayLeft;
}

struct RunBackends::Messages {
    std::mutex mutex;
    std::vector<std::string> seen;
};

RunBackends::RunBackends(std::unique_ptr<sim::ProcessBackends> chosen, std::shared_ptr<Messages> messages)
    : chosen_(std::move(chosen)), messages_(std::move(messages))
{
}

std::vector<std::string> RunBackends::systemMessages() const
{
    std::lock_guard lock(messages_->mutex);
    return messages_->seen;
}

RunBackends::~RunBackends()
{
    const std::string verdict = chosen_->replayVerdict();
    if (verdict.empty())
        return;
    std::fprintf(stderr, "tarvfw: replay: %s\n", verdict.c_str());
    replayLeft = true;
}

namespace {

// The scenario of a run; none without one, or when it does not parse (the
// simulation reports that).
std::optional<sim::Scenario> scenarioOf(const ParsedArgs& args)
{
    const std::optional<std::string> text = args.value(kSimulateOption.name);
    if (!text)
        return std::nullopt;
    Result<sim::Scenario> scenario = sim::parseScenario(*text);
    if (!scenario)
        return std::nullopt;
    return std::move(scenario).value();
}

void addInputsOf(const sim::Scenario& scenario, InputFiles& inputs)
{
    for (const sim::ControllerSpec& controller : scenario.controllers) {
        for (const std::string* path : {&controller.imagePath, &controller.memoryPath})
            if (!path->empty())
                inputs.add(*path);
    }
}

// The refusal when a transcript= of the scenario would be written into a
// file that the run reads.
std::optional<std::string> transcriptIntoInput(const ParsedArgs& args, InputFiles inputs)
{
    const std::optional<sim::Scenario> scenario = scenarioOf(args);
    if (!scenario)
        return std::nullopt;
    addInputsOf(*scenario, inputs);
    for (const sim::ControllerSpec& controller : scenario->controllers) {
        if (controller.transcriptPath.empty())
            continue;
        if (std::optional<std::string> refusal = inputs.refusalFor(controller.transcriptPath))
            return "transcript=" + controller.transcriptPath + ": " + *refusal;
    }
    return std::nullopt;
}

} // namespace

void addScenarioInputs(const ParsedArgs& args, InputFiles& inputs)
{
    if (const std::optional<sim::Scenario> scenario = scenarioOf(args))
        addInputsOf(*scenario, inputs);
}

Result<std::unique_ptr<RunBackends>> RunBackends::open(const ParsedArgs& args, const InputFiles& inputs)
{
    if (std::optional<std::string> refusal = transcriptIntoInput(args, inputs))
        return Error(ErrorKind::Invalid, "bad scenario: " + *refusal);
    const std::optional<std::string> scenario = args.value(kSimulateOption.name);
    auto messages = std::make_shared<Messages>();
    Result<std::unique_ptr<sim::ProcessBackends>> chosen = sim::ProcessBackends::open(
        scenario ? scenario->c_str() : nullptr, [messages](const std::string& message) {
            // A scan repeated every few seconds repeats its refusals: each is kept and shown once.
            std::lock_guard lock(messages->mutex);
            if (std::find(messages->seen.begin(), messages->seen.end(), message) != messages->seen.end())
                return;
            messages->seen.push_back(message);
            std::fprintf(stderr, "%s\n", message.c_str());
        });
    if (!chosen) {
        // Whatever went wrong with a scenario is the user's to fix; its words
        // are shown as typed, control characters escaped.
        if (scenario)
            return Error(ErrorKind::Invalid, "bad scenario: " + visibleText(chosen.error().text()));
        return std::move(chosen).error();
    }
    return std::unique_ptr<RunBackends>(new RunBackends(std::move(chosen).value(), std::move(messages)));
}

} // namespace tarv::cli
