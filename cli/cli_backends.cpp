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
    sim::Scenario scenario;
    std::string ignored;
    if (!text || !sim::parseScenario(*text, scenario, ignored))
        return std::nullopt;
    return scenario;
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

std::unique_ptr<RunBackends> RunBackends::open(const ParsedArgs& args, std::string& error, OpenFailure& failure,
                                               const InputFiles& inputs)
{
    if (std::optional<std::string> refusal = transcriptIntoInput(args, inputs)) {
        failure = OpenFailure::BadScenario;
        error = "bad scenario: " + *refusal;
        return nullptr;
    }
    const std::optional<std::string> scenario = args.value(kSimulateOption.name);
    auto messages = std::make_shared<Messages>();
    std::unique_ptr<sim::ProcessBackends> chosen = sim::ProcessBackends::open(
        scenario ? scenario->c_str() : nullptr, error, failure, [messages](const std::string& message) {
            // A scan repeated every few seconds repeats its refusals: each is kept and shown once.
            std::lock_guard lock(messages->mutex);
            if (std::find(messages->seen.begin(), messages->seen.end(), message) != messages->seen.end())
                return;
            messages->seen.push_back(message);
            std::fprintf(stderr, "%s\n", message.c_str());
        });
    if (!chosen) {
        // The scenario's words are shown as typed, control characters escaped.
        if (failure == OpenFailure::BadScenario)
            error = "bad scenario: " + visibleText(error);
        return nullptr;
    }
    return std::unique_ptr<RunBackends>(new RunBackends(std::move(chosen), std::move(messages)));
}

} // namespace tarv::cli
