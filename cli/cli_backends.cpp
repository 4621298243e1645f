/*
 * Wraps the process's chosen backends, a simulation or this machine's devices, in a RunBackends.
 * open checks the scenario's transcript paths against the run's input files and then opens the
 * backends. The constructor swaps the HID port for a ReportingPort, which prints permission
 * refusals once each through the shared Messages. finish collects the replay verdict and any
 * failure to keep the memories, and sets the process-wide flag that replayFailed reads; the
 * destructor calls finish when the caller did not. openCommandBackends turns a failure to open
 * into an exit code through a CommandFailure.
 */
#include "cli/cli_backends.h"

#include "cli/cli_output.h"
#include "cli/cli_prologue.h"
#include "cli/command.h"
#include "platform/hid_port.h"
#include "sim/scenario.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace tarv::cli {
namespace {

// Only finish sets this, and nothing clears it, so one failed run marks the whole process.
std::atomic<bool> replayLeft{false};

} // namespace

bool replayFailed()
{
    return replayLeft;
}

struct RunBackends::Messages {
    std::mutex mutex;
    std::vector<std::string> seen;

    // Operations repeated every few seconds repeat their refusals: each is shown once.
    void add(const std::string& message)
    {
        // The lock covers both the duplicate search and the print, so two concurrent adds of the
        // same text print it once.
        std::lock_guard lock(mutex);
        if (std::find(seen.begin(), seen.end(), message) != seen.end())
            return;
        seen.push_back(message);
        std::fprintf(stderr, "%s\n", message.c_str());
    }
};

// The chosen HID port, telling the messages when the system refused this
// user a device (a missing udev rule): the one open failure the user can fix
// and the device operations cannot name.
class RunBackends::ReportingPort final : public platform::HidPort {
public:
    // Keeps references only: the inner port comes from chosen_ and messages from messages_, both
    // owned by the RunBackends that owns this port.
    ReportingPort(platform::HidPort& inner, Messages& messages) : inner_(inner), messages_(messages) {}

    platform::OpenedDevice open(const char* path) override
    {
        platform::OpenedDevice device = inner_.open(path);
        // Only NoPermission is reported here; any other open failure goes back to the caller
        // unreported.
        if (!device && device.error().kind() == ErrorKind::NoPermission)
            messages_.add(device.error().text());
        return device;
    }

    Result<platform::DeviceClaim> claim(const char* path) override
    {
        Result<platform::DeviceClaim> claim = inner_.claim(path);
        if (!claim && claim.error().kind() == ErrorKind::NoPermission)
            messages_.add(claim.error().text());
        return claim;
    }

private:
    platform::HidPort& inner_;
    Messages& messages_;
};

// The order in which the members are declared makes chosen_ hold the backends before backends_
// copies them. port_ starts null and is set in the body; without a HID port nothing is wrapped.
RunBackends::RunBackends(std::unique_ptr<sim::ProcessBackends> chosen)
    : chosen_(std::move(chosen)), messages_(std::make_unique<Messages>()), backends_(chosen_->backends())
{
    if (backends_.hidPort) {
        port_ = std::make_unique<ReportingPort>(*backends_.hidPort, *messages_);
        backends_.hidPort = port_.get();
    }
}

RunBackends::~RunBackends()
{
    // A finish() the caller already made has returned its failure, so it is not printed again.
    if (finished_)
        return;
    if (const Result<void> finished = finish(); !finished)
        std::fprintf(stderr, "tarvfw: %s\n", finished.error().text().c_str());
}

Result<void> RunBackends::finish()
{
    // The work runs once: later calls return the same stored failure.
    if (!finished_) {
        finished_ = true;
        if (const std::string verdict = chosen_->replayVerdict(); !verdict.empty())
            finishFailure_ = Error(ErrorKind::Invalid, "replay: " + verdict);
        if (Result<void> kept = chosen_->keepMemories(); !kept) {
            // Worked example: a replay verdict "X" and a failed memory write "Y" give an Invalid
            // error "replay: X; Y". The replay text comes first, and its kind is kept.
            finishFailure_ = finishFailure_
                                 ? Error(finishFailure_->kind(), finishFailure_->text() + "; " + kept.error().text())
                                 : std::move(kept).error();
        }
        if (finishFailure_)
            replayLeft = true;
    }
    if (finishFailure_)
        return *finishFailure_;
    return {};
}

namespace {

// The scenario of a run; none without one, or when it does not parse (the
// simulation reports that).
std::optional<sim::Scenario> scenarioOf(const ParsedArgs& args)
{
    const std::optional<std::string> text = args.value(Valued(kSimulateOption));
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
    // inputs is a copy, so the scenario's image= and memory= files are added for this check only;
    // a transcript= naming one of them is refused.
    addInputsOf(*scenario, inputs);
    for (const sim::ControllerSpec& controller : scenario->controllers) {
        if (controller.transcriptPath.empty())
            continue;
        if (const Result<void> notInput = inputs.checkNotInput(controller.transcriptPath); !notInput)
            return "transcript=" + controller.transcriptPath + ": " + notInput.error().text();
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
    // Checked before the backends are opened, so a refused transcript path ends the run without
    // opening anything.
    if (std::optional<std::string> refusal = transcriptIntoInput(args, inputs))
        return Error(ErrorKind::Invalid, "bad scenario: " + *refusal);
    const std::optional<std::string> scenario = args.value(Valued(kSimulateOption));
    Result<std::unique_ptr<sim::ProcessBackends>> chosen =
        sim::ProcessBackends::open(scenario ? scenario->c_str() : nullptr);
    if (!chosen) {
        // Whatever went wrong with a scenario is the user's to fix; its words
        // are shown as typed, control characters escaped.
        if (scenario)
            return Error(ErrorKind::Invalid, "bad scenario: " + visibleText(chosen.error().text()));
        // A failure of this machine's backends keeps its own kind, which openCommandBackends maps
        // to kExitFailed.
        return std::move(chosen).error();
    }
    // Built with new because the constructor is private and std::make_unique cannot reach it.
    return std::unique_ptr<RunBackends>(new RunBackends(std::move(chosen).value()));
}

std::unique_ptr<RunBackends> openCommandBackends(std::string_view command, const ParsedArgs& args,
                                                 const InputFiles& inputs, const CommandFailure& fail, int& exitCode)
{
    Result<std::unique_ptr<RunBackends>> opened = RunBackends::open(args, inputs);
    if (opened)
        return std::move(opened).value();
    // An Invalid error ends the command with kExitUsage; any other kind ends it with kExitFailed.
    exitCode = fail(opened.error().kind() == ErrorKind::Invalid ? kExitUsage : kExitFailed,
                    "tarvfw " + std::string(command) + ": " + opened.error().text());
    return nullptr;
}

std::unique_ptr<RunBackends> openCommandBackends(std::string_view command, const ParsedArgs& args,
                                                 const InputFiles& inputs, OutputMode mode, int& exitCode)
{
    return openCommandBackends(
        command, args, inputs,
        [mode](int code, const std::string& message) { return reportFailure(mode, code, message); }, exitCode);
}

} // namespace tarv::cli
