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
    return parsed.has(kAllOption.name) || parsed.values(kDevicesOption.name).size() > 1;
}

std::optional<std::string> severalRefusal(const ParsedArgs& parsed)
{
    if (parsed.has(kAllOption.name) && parsed.has(kDevicesOption.name))
        return std::string("--all and --device exclude each other: --all takes every connected controller");
    if (!wantsSeveral(parsed))
        return std::nullopt;
    for (const char* single : {"set-serial", "backup", "transcript"})
        if (parsed.has(single))
            return "--" + std::string(single) + " names one controller's value or file: it cannot go with several "
                   "controllers";
    return std::nullopt;
}

int uploadOnSeveral(const ParsedArgs& parsed, OutputMode mode, const FirmwareImage& image, const UploadChoice& choice,
                    const InputFiles& inputs, const ControllerJson& controllerJson)
{
    Result<std::unique_ptr<RunBackends>> opened = RunBackends::open(parsed, inputs);
    if (!opened)
        return reportFailure(mode, opened.error().kind() == ErrorKind::Invalid ? kExitUsage : kExitFailed,
                             "tarvfw upload: " + opened.error().text());
    const std::unique_ptr<RunBackends> run = std::move(opened).value();
    const platform::Backends& backends = run->backends();

    const std::vector<std::string> serials =
        parsed.has(kAllOption.name) ? updatableControllers(backends) : parsed.values(kDevicesOption.name);
    if (serials.empty()) {
        // What a single upload would say: none there, or why those there cannot be updated.
        const SingleController found = findSingleController(*backends.discovery, *backends.settings);
        return reportFailure(mode, kExitNoController, controllerChoiceFailure(found, std::nullopt));
    }

    const std::string newFirmware = versionText(image.versionMajor, image.versionMinor);
    SeveralOutput output(mode, choice.expert, "Write firmware " + newFirmware + " into", newFirmware,
                         choice.dryRun || parsed.has("yes"),
                         [&](const ControllerRun& one) { return controllerJson(one, one.result()); });
    const std::vector<std::unique_ptr<ControllerRun>> runs =
        runOnSeveral(backends, &image, choice, serials, RunOutput::Bar::Upload, output, interrupted,
                     [&](ControllerRun& one, UploadChoice&) { output.follow(one); });
    return output.finish(runs);
}

} // namespace tarv::cli
