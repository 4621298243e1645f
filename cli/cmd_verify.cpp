// tarvfw verify: reads the selected chips of the connected controller and
// compares them with a firmware file as an upload would write it (serial
// number and wheel sensitivity applied as tarvfw upload applies them),
// writing nothing. Prints the differing address ranges of each chip.
#include <cstdio>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_backends.h"
#include "cli/cli_prologue.h"
#include "cli/cli_read_several.h"
#include "cli/cli_upload_several.h"
#include "cli/cli_run_output.h"
#include "core/joined_text.h"
#include "cli/cli_upload_flow.h"
#include "cli/command.h"
#include "cli/cli_verify_findings.h"
#include "firmware/firmware_image.h"

namespace tarv::cli {
namespace {

// Unlike upload's table, this one has no backup, transcript, verify or confirmation options:
// verify writes nothing.
constexpr OptionSpec kOptions[] = {
    kDevicesOption,
    kAllOption,
    {"tusb", nullptr, nullptr, "compare the TUSB3200 (naming neither chip compares both)"},
    {"stm32", nullptr, nullptr, "compare the STM32 (naming neither chip compares both)"},
    {"set-serial", " TEXT", nullptr, "the serial number the upload would write (default: as tarvfw upload)"},
    {"set-wheel", " N", nullptr, "the wheel touch sensitivity the upload would write (default: as tarvfw upload)"},
    kSimulateOption,
    kJsonOption,
    kQuietOption,
};

constexpr ChoiceOptions kChoiceOptions{flagOf(kOptions, "tusb"), flagOf(kOptions, "stm32"),
                                       valuedOf(kOptions, "set-serial"), valuedOf(kOptions, "set-wheel")};

// identical and differences are not set here; findings.addJson adds them together with file,
// fileFirmware and chips.
constexpr JsonField kJson[] = {
    {"ok"}, {"exitCode"}, {"message"}, {"controller"}, {"firmware"}, {"wheelSensitivity"}, {"warnings", true},
    {"file"}, {"fileFirmware"}, {"chips"}, {"identical"}, {"differences"}, {"log", true},
    {"result"}, {"summary"},
};

int verifyMain(std::span<char* const> args);

// The help is joined from three parts, with the shared kStaysInUploadModeHelp placed between this
// command's own lines.
constexpr JoinedText kVerifyHelp{
    "Compares the chips of the connected controller with a firmware file as 'tarvfw upload FILE' would write\n"
    "it, and prints the address ranges that differ. Nothing is written.\n"
    "Exit code 0 when the controller holds the file, 1 when it differs (or the comparison failed).\n",
    kStaysInUploadModeHelp,
    "With --all, or -d given more than once, it compares those controllers all at once.\n"};

const Command kVerify{"verify", "FILE", "compare the controller's chips with a firmware file, writing nothing",
                      kVerifyHelp.c_str(), kOptions,
                      "Ctrl-C cancels a running comparison; with several controllers it stops them all.\n"
                      "With several controllers the exit code is 0 only when every one holds the file.\n",
                      kJson, verifyMain};

// The run's output; the differing bytes go to the findings.
class VerifyOutput final : public RunOutput {
public:
    // RunOutput is told verify is true and given the read bar. The file path is kept for
    // describeRun's line.
    VerifyOutput(OutputMode mode, const std::string& file, VerifyFindings& findings)
        : RunOutput(mode, true, Bar::Read), file_(file), findings_(findings)
    {
    }

    // Each mismatch goes to the base class first and then to findings. Only chip and offset are
    // passed on; pass is not kept.
    void byteMismatch(Chip chip, uint64_t offset, uint64_t pass) override
    {
        RunOutput::byteMismatch(chip, offset, pass);
        findings_.byteMismatch(chip, offset);
    }

private:
    void describeRun(const UploadFlowResult& soFar, uint64_t tusbBytes, uint64_t stm32Bytes) override
    {
        const std::string chips = chipsText(tusbBytes != 0, stm32Bytes != 0);
        std::printf("Comparing %s with %s, %s\n", chips.c_str(), file_.c_str(), settingsText(soFar).c_str());
    }

    const std::string file_;
    VerifyFindings& findings_;
};

int verifyMain(std::span<char* const> args)
{
    int exitCode = kExitUsage;
    const std::optional<ParsedArgs> parsed = startCommand(args, kVerify, exitCode);
    if (!parsed)
        return exitCode;
    const OutputMode mode = outputModeOf(*parsed);
    std::string error;
    const std::string& path = parsed->positional()[0];

    // verifyOnly turns runUploadFlow into a comparison. completedText is null, and the cancel
    // texts are swapped for the verify wording.
    UploadChoice choice = choiceOfWords(*parsed, kChoiceOptions);
    choice.verifyOnly = true;
    choice.completedText = nullptr;
    choice.canceledBeforeText = kVerifyCanceledBeforeText;
    choice.canceledText = kVerifyCanceledText;
    const FirmwareImagePtr image = loadImageForRun("verify", path, choice, mode, exitCode);
    if (!image)
        return exitCode;
    // Only the serial option is screened here, because verify has no backup or transcript options.
    if (const Result<void> several = checkSeveralWords(*parsed, {kChoiceOptions.serial}); !several)
        return reportUsageFailure(mode, "tarvfw verify: " + several.error().text());
    if (wantsSeveral(*parsed))
        return verifyOnSeveral(*parsed, mode, *image, path, choice);

    // An empty InputFiles is passed, since this run writes no output file that could clash with an
    // input.
    std::unique_ptr<RunBackends> run = openCommandBackends(kVerify.name, *parsed, InputFiles(), mode, exitCode);
    if (!run)
        return exitCode;

    // output holds a reference to findings, so findings is declared first and outlives it.
    VerifyFindings findings(*image);
    VerifyOutput output(mode, path, findings);
    UploadFlowResult result;
    {
        InterruptCatcher catcher;
        result = runUploadFlow(run->backends(), image.get(), choice, output, interrupted);
        InterruptCatcher::settle(result);
    }
    // conclude reports whether a comparison was actually made, and the JSON uses that flag. If the
    // flow entered upload mode, the reconnect text follows.
    const bool compared = findings.conclude(result, choice, path, output);
    if (result.uploadStarted)
        output.logLine(LogLevel::Success, kReconnectText);
    finishRun(*run, result, output);
    if (mode.json)
        printJson(output.json(result, [&](JsonObject& root) { findings.addJson(root, path, *image, choice, compared); }));
    return result.exitCode;
}

const CommandRegistration kRegistration(kVerify);

} // namespace
} // namespace tarv::cli
