// tarvfw backup: reads both chips of the connected controller in upload mode
// and writes them to a file in the firmware file format, which tarvfw upload
// puts back ("restore").
#include <cstdio>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_backends.h"
#include "cli/cli_backup_writer.h"
#include "cli/cli_prologue.h"
#include "cli/cli_read_several.h"
#include "cli/cli_upload_several.h"
#include "cli/cli_run_output.h"
#include "core/joined_text.h"
#include "cli/cli_upload_flow.h"
#include "cli/command.h"
#include "cli/file_output.h"
#include "firmware/backup_file.h"

namespace tarv::cli {
namespace {

// --overwrite-backup is read only when the words ask for several controllers; a single backup
// never looks at it.
constexpr OptionSpec kOptions[] = {
    kDevicesOption,
    kAllOption,
    {"overwrite-backup", nullptr, nullptr,
     "with several controllers: write over a backup that exists in FOLDER (else that\n"
     "controller is left alone); never with chips that hold no whole firmware"},
    kSimulateOption,
    kJsonOption,
    kQuietOption,
};

constexpr JsonField kJson[] = {
    {"ok"}, {"exitCode"}, {"message"}, {"controller"}, {"firmware"}, {"wheelSensitivity"}, {"warnings", true},
    {"file"}, {"written"}, {"fileBytes"}, {"storedChecksumMatches"}, {"log", true},
    {"result"}, {"summary"},
};

int backupMain(std::span<char* const> args);

constexpr JoinedText kBackupHelp{
    "Reads both chips of the connected controller and writes them to OUT.bin as a firmware file;\n"
    "'tarvfw upload OUT.bin' puts them back (--restore-identity also takes the backup's serial number\n"
    "and wheel sensitivity; without it the controller keeps its own).\n"
    "OUT.bin is written whole or not at all. ",
    kStaysInUploadModeHelp,
    "With --all, or -d given more than once, it reads those controllers all at once and OUT.bin\n"
    "names a folder that exists: each backup goes to FOLDER/SERIAL.bin, named by the controller's\n"
    "serial number; one that exists there is kept (that controller fails) unless --overwrite-backup.\n"};

const Command kBackup{"backup", "OUT.bin", "save both chips of the controller to a firmware file", kBackupHelp.c_str(),
                      kOptions,
                      "Ctrl-C cancels a running backup; with several controllers it stops them all.\n"
                      "With several controllers the exit code is 0 only when every backup was written.\n",
                      kJson, backupMain};

// The read bar is sized from kTusbLengthMax and kBackupStm32Size, not from any file, since a
// backup has no input image.
class BackupOutput final : public RunOutput {
public:
    explicit BackupOutput(OutputMode mode)
        : RunOutput(mode, true, Bar::Read, uint64_t(kTusbLengthMax), uint64_t(kBackupStm32Size))
    {
    }

private:
    // The result and sizes are ignored: the line always names both chips.
    void describeRun(const UploadFlowResult&, uint64_t, uint64_t) override
    {
        std::printf("Reading %s for the backup\n", chipsText(true, true).c_str());
    }
};

int backupMain(std::span<char* const> args)
{
    int exitCode = kExitUsage;
    const std::optional<ParsedArgs> parsed = startCommand(args, kBackup, exitCode);
    if (!parsed)
        return exitCode;
    const OutputMode mode = outputModeOf(*parsed);
    const std::string& out = parsed->positional()[0];
    // No single-value options are listed, so only --all combined with --device can fail here.
    if (const Result<void> several = checkSeveralWords(*parsed, {}); !several)
        return reportUsageFailure(mode, "tarvfw backup: " + several.error().text());
    if (wantsSeveral(*parsed))
        return backupOnSeveral(*parsed, mode, out, flagOf(kOptions, "overwrite-backup"));

    // Opened with empty inputs; the scenario files are gathered only afterwards, for the checks on
    // OUT.bin.
    std::unique_ptr<RunBackends> run = openCommandBackends(kBackup.name, *parsed, InputFiles(), mode, exitCode);
    if (!run)
        return exitCode;

    // OUT.bin may be no file the run reads (memory= or image= of a scenario).
    InputFiles inputs;
    addScenarioInputs(*parsed, inputs);
    if (const Result<void> notInput = inputs.checkNotInput(out); !notInput)
        return reportFailure(mode, kExitUsage, "tarvfw backup: " + notInput.error().text());
    // Found out now, not after the chips were read in upload mode.
    if (const Result<void> writable = canWriteWholeFile(out, inputs); !writable)
        return reportFailure(mode, kExitFailed, "tarvfw backup: " + writable.error().text());

    BackupOutput output(mode);
    BackupWriter writer(out, output, inputs);
    // The message is passed on as a C string, so this string stays in scope for the whole run.
    const std::string written = kBackupWrittenText + out + ".";
    UploadChoice choice = backupChoice(writer, written.c_str(), deviceOfWords(*parsed));
    UploadFlowResult result;
    {
        // The catcher exists only around the flow, so Ctrl-C cancels the read through interrupted;
        // settle gets the result while the catcher still exists.
        InterruptCatcher catcher;
        result = runUploadFlow(run->backends(), nullptr, choice, output, interrupted);
        InterruptCatcher::settle(result);
    }
    // The controller is only told to reconnect once the flow actually put it into upload mode.
    if (result.uploadStarted)
        output.logLine(LogLevel::Success, kReconnectText);
    finishRun(*run, result, output);
    if (mode.json)
        printJson(output.json(result, [&](JsonObject& root) { writer.addJson(root); }));
    return result.exitCode;
}

const CommandRegistration kRegistration(kBackup);

} // namespace
} // namespace tarv::cli
