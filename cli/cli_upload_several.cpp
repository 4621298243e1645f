/*
 * Runs one command on several controllers at once. wantsSeveral and checkSeveralWords decide from
 * the parsed words whether a run is for several controllers and whether its options allow that.
 * runOnNamedControllers opens the backends, takes the serials from --all or the repeated --device
 * values and hands them to runOnSeveral, attaching each run to the output before the caller's
 * prepare step. uploadOnSeveral builds the upload's SeveralOutput and passes it through, and the
 * output's finish turns all the runs into one exit code.
 */
#include "cli/cli_upload_several.h"

#include "cli/cli_backends.h"
#include "cli/cli_controller_choice.h"
#include "cli/cli_multi_upload.h"
#include "cli/cli_prologue.h"
#include "cli/cli_several_output.h"
#include "cli/command.h"

namespace tarv::cli {

bool wantsSeveral(const ParsedArgs& parsed)
{
    // A single --device value is not several, so -d SERIAL given once still takes the
    // single-controller path.
    return parsed.has(Flag(kAllOption)) || parsed.values(Valued(kDevicesOption)).size() > 1;
}

Result<void> checkSeveralWords(const ParsedArgs& parsed, std::initializer_list<Valued> singles)
{
    // Checked before anything else, so this error wins over any single-value option that is also
    // given.
    if (parsed.has(Flag(kAllOption)) && parsed.has(Valued(kDevicesOption)))
        return Error(ErrorKind::Invalid,
                     "--all and --device exclude each other: --all takes every connected controller");
    // With one controller the single-value options are allowed, so the loop below is skipped.
    if (!wantsSeveral(parsed))
        return {};
    for (const Valued single : singles)
        if (parsed.has(single))
            return Error(ErrorKind::Invalid, "--" + std::string(single.name) +
                                                 " names one controller's value or file: it cannot go with several "
                                                 "controllers");
    return {};
}

int runOnNamedControllers(const char* command, const ParsedArgs& parsed, OutputMode mode, const InputFiles& inputs,
                          const FirmwareImage* image, const UploadChoice& choice, RunOutput::Bar bar,
                          SeveralOutput& output, const PrepareRun& prepare)
{
    int exitCode = kExitFailed;
    const std::unique_ptr<RunBackends> run = openCommandBackends(command, parsed, inputs, mode, exitCode);
    if (!run)
        return exitCode;
    const platform::Backends& backends = run->backends();

    const std::vector<std::string> serials =
        parsed.has(Flag(kAllOption)) ? updatableControllers(backends) : parsed.values(Valued(kDevicesOption));
    // The single run's discovery and choice check run again here only to word the failure the same
    // way; if the check passes, the generic no-controller text is used.
    if (serials.empty()) {
        // What a single run would say: none there, or why those there cannot be used.
        const SingleController found = findSingleController(*backends.discovery, *backends.settings);
        const Result<void> chosen = checkControllerChoice(found, std::nullopt);
        return reportFailure(mode, kExitNoController, chosen ? kNoControllerText : chosen.error().text());
    }
    const std::vector<std::unique_ptr<ControllerRun>> runs =
        runOnSeveral(backends, image, choice, serials, bar, output, interrupted,
                     [&](ControllerRun& one, UploadChoice& own) -> Result<void> {
                         // Each run is followed before the caller's prepare runs, so the output
                         // tracks it whatever prepare returns.
                         output.follow(one);
                         return prepare ? prepare(one, own) : Result<void>();
                     });
    return output.finish(runs);
}

int uploadOnSeveral(const ParsedArgs& parsed, const SeveralOptions& options, OutputMode mode,
                    const FirmwareImage& image, const UploadChoice& choice, const InputFiles& inputs,
                    const ControllerJson& controllerJson)
{
    // One version text serves both the confirmation phrase and the new-firmware column of the
    // output.
    const std::string newFirmware = versionText(image.versionMajor, image.versionMinor);
    SeveralOutput output(mode, choice.expert, "Write firmware " + newFirmware + " into", newFirmware,
                         choice.dryRun || parsed.has(options.yes),
                         [&](const ControllerRun& one) { return controllerJson(one, one.result()); });
    // No prepare is passed, so each controller's run is only followed by the output.
    return runOnNamedControllers("upload", parsed, mode, inputs, &image, choice, RunOutput::Bar::Upload, output);
}

} // namespace tarv::cli
