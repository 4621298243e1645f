// tarvfw upload: an update as the update lifecycle (update/) plans it. Uploads
// a firmware file into the connected controller, printing the upload's log as it comes, a
// progress bar on a terminal, and the end: "Upload completed successfully."
// or the failure text.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/log_model.h"
#include "cli/cli_args.h"
#include "cli/cli_backends.h"
#include "cli/cli_backup_writer.h"
#include "cli/cli_confirm.h"
#include "cli/cli_output.h"
#include "cli/cli_prologue.h"
#include "cli/cli_run_output.h"
#include "cli/cli_several_output.h"
#include "cli/cli_upload_several.h"
#include "cli/cli_transcript.h"
#include "cli/cli_upload_flow.h"
#include "cli/command.h"
#include "cli/file_output.h"
#include "firmware/firmware_image.h"

namespace tarv::cli {
namespace {

// Each entry is looked up again by its long name through flagOf and valuedOf, both in the
// constexpr tables below and throughout uploadMain. A renamed entry must therefore be renamed at
// every one of those lookups as well.
constexpr OptionSpec kOptions[] = {
    kDevicesOption,
    kAllOption,
    {"tusb", nullptr, nullptr, "upload the TUSB3200 (naming neither chip uploads both)"},
    {"stm32", nullptr, nullptr, "upload the STM32 (naming neither chip uploads both)"},
    {"set-serial", " TEXT", nullptr, "write this serial number into the controller\n(default: keep the controller's own)"},
    {"set-wheel", " N", nullptr,
     "write this wheel touch sensitivity, 0 to 255\n(default: keep the controller's own, else 128)"},
    {"expert", nullptr, "v", "the detailed log: every pass of every chip and the failing addresses", "verbose"},
    {"no-verify", nullptr, nullptr, "write once without reading back"},
    {"backup", " OUT.bin", nullptr,
     "first read both chips whole into OUT.bin (as tarvfw backup does); nothing is\n"
     "written to the controller unless the whole backup was written. A file that\n"
     "exists is kept: when it holds the controller's firmware, or the controller holds\n"
     "no whole firmware (a stopped upload), the upload goes on without a new backup;\n"
     "otherwise it is refused (exit code 4)"},
    {"overwrite-backup", nullptr, nullptr,
     "let --backup write over a file that exists (never with chips that hold no whole firmware)"},
    {"restore-identity", nullptr, nullptr,
     "with a backup file: write the backup's serial number and wheel sensitivity\n"
     "(default: keep the controller's own)"},
    {"transcript", " OUT", nullptr, "write every report exchanged with the controller to OUT, as it happens"},
    {"allow-older", nullptr, nullptr, "write a version older than the controller runs (else refused, exit code 4)"},
    {"allow-reinstall", nullptr, nullptr, "write the version the controller runs again (else refused, exit code 4)"},
    {"dry-run", nullptr, nullptr, "print what the upload would do and stop before upload mode"},
    {"yes", nullptr, "y", "do not ask for confirmation on a terminal"},
    kSimulateOption,
    kJsonOption,
    kQuietOption,
};

// kChoiceOptions tells choiceOfWords which flags pick the chips and which values carry the serial
// number and wheel sensitivity. kSeveralOptions names what the several-controllers path needs: the
// serial, backup and transcript values, which checkSeveralWords screens, and the yes flag, which
// only uploadOnSeveral receives.
constexpr ChoiceOptions kChoiceOptions{flagOf(kOptions, "tusb"), flagOf(kOptions, "stm32"),
                                       valuedOf(kOptions, "set-serial"), valuedOf(kOptions, "set-wheel")};
constexpr SeveralOptions kSeveralOptions{valuedOf(kOptions, "set-serial"), valuedOf(kOptions, "backup"),
                                         valuedOf(kOptions, "transcript"), flagOf(kOptions, "yes")};

// The JSON fields listed for the command. The entries from file through milliseconds are the ones
// uploadJson adds; the rest come from output.json.
constexpr JsonField kJson[] = {
    {"ok"}, {"exitCode"}, {"message"}, {"controller"}, {"firmware"}, {"wheelSensitivity"}, {"warnings", true},
    {"file"}, {"newFirmware"}, {"chips"}, {"verify"}, {"uploadStarted"}, {"backup"}, {"transcript"},
    {"serialNumberWritten"}, {"wheelSensitivityWritten"}, {"bytes"}, {"milliseconds"}, {"log", true},
    {"result"}, {"summary"},
};

// Declared ahead of kUpload so the command record can name its entry point before the definition.
int uploadMain(std::span<char* const> args);

// kUpload carries the name, the argument word, the summary, the help, the option table, the notes
// on signals and exit codes, the JSON fields and the entry point. kRegistration at the end of the
// file hands it over.
const Command kUpload{"upload", "FILE", "upload a firmware file into the controller, with verification",
                      "Uploads a firmware file into the connected controller, reads it back and rewrites what differs.\n"
                      "Before upload mode it prints what it will do and, on a terminal, asks to go on.\n"
                      "With --all, or -d given more than once, it updates those controllers all at once.\n",
                      kOptions,
                      "Ctrl-C (or SIGTERM) stops the run at whatever step it is; exit code 130 (143).\n"
                      "With several controllers the exit code is 0 only when every one was updated or\n"
                      "already runs the file's firmware.\n",
                      kJson, uploadMain};

// The object of one controller's upload.
JsonObject uploadJson(const RunOutput& output, const UploadFlowResult& result, const FirmwareImage& image,
                      const std::string& file, const UploadChoice& choice, const BackupWriter* backup,
                      const JsonObject* transcript)
{
    // output.json builds the common fields and calls this lambda to add the upload's own fields to
    // the same root.
    return output.json(result, [&](JsonObject& root) {
        root.addString("file", file).addObject("newFirmware", firmwareJson(image.versionInfo()));
        root.addStringArray("chips", chipNames(choice.tusb, choice.stm32))
            .addBool("verify", choice.verify)
            .addBool("uploadStarted", result.uploadStarted);
        // Without --backup this is null. With it, the object holds the path and whether the backup
        // was written.
        if (backup) {
            JsonObject written;
            written.addString("path", backup->path()).addBool("written", backup->written());
            root.addObject("backup", written);
        } else {
            root.addNull("backup");
        }
        if (transcript)
            root.addObject("transcript", *transcript);
        else
            root.addNull("transcript");
        // The serial number is reported only once result.uploadStarted; before upload mode nothing
        // was written, so the field is null.
        if (result.uploadStarted)
            root.addString("serialNumberWritten", result.serialWritten);
        else
            root.addNull("serialNumberWritten");
        // result.wheelWritten is optional; an empty value gives null rather than a number.
        if (result.wheelWritten)
            root.addNumber("wheelSensitivityWritten", *result.wheelWritten);
        else
            root.addNull("wheelSensitivityWritten");
        // When output.counts returns false, bytes and milliseconds are both null and the lambda
        // returns early. Otherwise each unsigned count is cast to int64_t for addNumber, and
        // bytesWritten and bytesRead appear as sent and readBack.
        UploadCounts counts;
        int64_t milliseconds = 0;
        if (!output.counts(counts, milliseconds)) {
            root.addNull("bytes").addNull("milliseconds");
            return;
        }
        JsonObject bytes;
        bytes.addNumber("total", int64_t(counts.total))
            .addNumber("verified", int64_t(counts.verified))
            .addNumber("failed", int64_t(counts.failed))
            .addNumber("sent", int64_t(counts.bytesWritten))
            .addNumber("readBack", int64_t(counts.bytesRead));
        root.addObject("bytes", bytes).addNumber("milliseconds", milliseconds);
    });
}

// The upload's bar and lines; JSON with the upload's fields.
class UploadOutput final : public RunOutput {
public:
    // verify and Bar::Upload go to RunOutput. A copy of the new image's version info is kept
    // because describeRun and confirmUpload print it after construction.
    UploadOutput(OutputMode mode, bool verify, const FirmwareImage& image, bool confirmed)
        : RunOutput(mode, verify, Bar::Upload), verify_(verify), mode_(mode), newFirmware_(image.versionInfo()),
          confirmed_(confirmed)
    {
    }

    // With confirmed_ set, this returns true without asking. Otherwise the question names the new
    // version and the controller serial from soFar, and the answer comes back unchanged.
    bool confirmUpload(const UploadFlowResult& soFar) override
    {
        if (confirmed_)
            return true;
        // The plan went to standard output in the text form; the other
        // forms keep standard output for their own and ask on standard error.
        std::string question = "Write firmware " + versionText(newFirmware_.major, newFirmware_.minor) +
                               " into the controller " + visibleText(soFar.controllerSerial) + "?";
        const bool yes = confirmOnTerminal(question, mode_.human() ? stdout : stderr);
        restartClock();
        return yes;
    }

    // Both the single-controller path and the several-controller lambda build their JSON through
    // uploadJson; this member only supplies *this as the RunOutput.
    JsonObject json(const UploadFlowResult& result, const FirmwareImage& image, const std::string& file,
                    const UploadChoice& choice, const BackupWriter* backup, const JsonObject* transcript) const
    {
        return uploadJson(*this, result, image, file, choice, backup, transcript);
    }

private:
    // chipsText is given whether each byte count is nonzero. For example, tusbBytes 0 with
    // stm32Bytes nonzero names only the STM32. The verify flag and the settings taken from soFar
    // complete the line.
    void describeRun(const UploadFlowResult& soFar, uint64_t tusbBytes, uint64_t stm32Bytes) override
    {
        const std::string chips = chipsText(tusbBytes != 0, stm32Bytes != 0);
        std::printf("Uploading firmware %s (%s %s) into %s, %s, %s\n",
                    versionText(newFirmware_.major, newFirmware_.minor).c_str(),
                    visibleField(newFirmware_.buildDate).c_str(), visibleField(newFirmware_.buildTime).c_str(),
                    chips.c_str(), verify_ ? "with verification" : "without verification", settingsText(soFar).c_str());
    }

    const bool verify_;
    const OutputMode mode_;
    const FirmwareVersionInfo newFirmware_;
    const bool confirmed_;   // --yes or --dry-run: no question
};

int uploadMain(std::span<char* const> args)
{
    // exitCode starts as kExitUsage. startCommand, loadImageForRun and openCommandBackends
    // overwrite it when they fail and return nothing, and the caller then returns it as is.
    int exitCode = kExitUsage;
    const std::optional<ParsedArgs> parsed = startCommand(args, kUpload, exitCode);
    if (!parsed)
        return exitCode;
    const OutputMode mode = outputModeOf(*parsed);
    const std::string& path = parsed->positional()[0];
    // From here on a signal asks the run to stop; every step looks at it.
    InterruptCatcher catcher;
    // No output of the run may be a file it reads.
    InputFiles inputs;
    // The firmware file and any scenario inputs are registered first, so that later checks on the
    // backup and transcript paths can refuse a path the run also reads.
    inputs.add(path);
    addScenarioInputs(*parsed, inputs);
    const std::optional<std::string> backupPath = parsed->value(valuedOf(kOptions, "backup"));
    // --overwrite-backup has no meaning without --backup, so it is rejected as a usage error.
    if (parsed->has(flagOf(kOptions, "overwrite-backup")) && !backupPath)
        return reportFailure(mode, kExitUsage, "tarvfw upload: --overwrite-backup needs --backup");
    // A backup path that is also an input is a usage error. A path that cannot be written whole is
    // a run failure, with a different exit code.
    if (backupPath) {
        if (const Result<void> notInput = inputs.checkNotInput(*backupPath); !notInput)
            return reportFailure(mode, kExitUsage, "tarvfw upload: --backup: " + notInput.error().text());
        // Found out now, not after the chips were read in upload mode.
        if (const Result<void> writable = canWriteWholeFile(*backupPath, inputs); !writable)
            return reportFailure(mode, kExitFailed, "tarvfw upload: --backup: " + writable.error().text());
    }

    // The chip words and identity values come first; each flag then sets one field. upload = true
    // marks a writing run, where verify sets verifyOnly instead.
    UploadChoice choice = choiceOfWords(*parsed, kChoiceOptions);
    choice.verify = !parsed->has(flagOf(kOptions, "no-verify"));
    choice.expert = parsed->has(flagOf(kOptions, "expert"));
    choice.upload = true;
    choice.allowOlder = parsed->has(flagOf(kOptions, "allow-older"));
    choice.allowReinstall = parsed->has(flagOf(kOptions, "allow-reinstall"));
    choice.dryRun = parsed->has(flagOf(kOptions, "dry-run"));
    // The image is loaded with the finished choice. On failure, loadImageForRun has already
    // reported the error and set exitCode.
    const FirmwareImagePtr image = loadImageForRun("upload", path, choice, mode, exitCode);
    if (!image)
        return exitCode;

    // Several controllers at once: the same choice for each (see cli_upload_several.h).
    if (const Result<void> several = checkSeveralWords(
            *parsed, {kSeveralOptions.serial, kSeveralOptions.backup, kSeveralOptions.transcript});
        !several)
        return reportUsageFailure(mode, "tarvfw upload: " + several.error().text());
    // The several-controllers path returns its own exit code. Its JSON has null backup and
    // transcript, because the lambda passes nullptr for both.
    if (wantsSeveral(*parsed))
        return uploadOnSeveral(*parsed, kSeveralOptions, mode, *image, choice, inputs,
                               [&](const RunOutput& output, const UploadFlowResult& result) {
                                   return uploadJson(output, result, *image, path, choice, nullptr, nullptr);
                               });

    // The transcript sees every report of the run, queries included, and is
    // written as they pass; it starts empty.
    const std::optional<std::string> transcriptPath = parsed->value(valuedOf(kOptions, "transcript"));
    // The transcript is opened before any backend, starting empty. An ErrorKind::Invalid error
    // exits as a usage error; any other error exits as a run failure.
    std::optional<TranscriptLog> transcript;
    if (transcriptPath) {
        Result<std::unique_ptr<platform::WritableFile>> file = openLiveOutput(*transcriptPath, LiveStart::Empty, inputs);
        if (!file)
            return reportFailure(mode, file.error().kind() == ErrorKind::Invalid ? kExitUsage : kExitFailed,
                                 "tarvfw upload: " + file.error().text());
        transcript.emplace(std::move(file).value(), *transcriptPath);
    }

    std::unique_ptr<RunBackends> run = openCommandBackends(kUpload.name, *parsed, inputs, mode, exitCode);
    if (!run)
        return exitCode;

    // The backends are copied and their hidPort is swapped for a recording port that wraps the
    // original and writes into the transcript. The transcript therefore sees every report, and
    // recordingPort must outlive runUploadFlow, which it does as a local here.
    platform::Backends backends = run->backends();
    std::optional<TranscriptHidPort> recordingPort;
    if (transcript) {
        recordingPort.emplace(*backends.hidPort, *transcript);
        backends.hidPort = &*recordingPort;
    }

    // Either --dry-run or --yes makes confirmUpload return true without asking.
    UploadOutput output(mode, choice.verify, *image, choice.dryRun || parsed->has(flagOf(kOptions, "yes")));
    std::optional<BackupWriter> backup;
    if (backupPath) {
        // choice.backup and choice.backupFile both point into the optional backup. Both pointers
        // stay valid because backup lives until uploadMain returns. The BackupWriter is given
        // output and inputs, and the overwrite flag comes from --overwrite-backup.
        choice.backup = choice.backupFile = &backup.emplace(
            *backupPath, output, inputs,
            BackupWriter::Options{parsed->has(flagOf(kOptions, "overwrite-backup")), true});
    }
    choice.restoreIdentity = parsed->has(flagOf(kOptions, "restore-identity"));
    // interrupted is what the InterruptCatcher created above reports to the flow. settle then
    // adjusts the result after a signal.
    UploadFlowResult result = runUploadFlow(backends, image.get(), choice, output, interrupted);
    InterruptCatcher::settle(result);
    // The suggested next steps depend on the result and on whether a backup existed and failed.
    // They are marked as failure advice whenever the exit code is not kExitSuccess.
    const std::vector<std::string> steps = nextStepsAfter(result, backup && backup->failed());
    output.nextSteps(steps, result.exitCode != kExitSuccess);

    // A transcript that could not be written fails the run, and the result
    // says what failed: the upload's own outcome stays as it was.
    std::optional<JsonObject> transcriptJson;
    // When the transcript failed, the upload's result changes only if it would otherwise succeed.
    // A successful upload becomes kExitFailed with the transcript text appended to its message; an
    // upload that already failed keeps its own code and message.
    if (transcript) {
        const Result<void> written = transcript->written();
        transcriptJson.emplace();
        transcriptJson->addString("path", *transcriptPath).addBool("written", written.ok());
        if (!written) {
            transcriptJson->addString("error", written.error().text());
            const std::string text = "The transcript was not written: " + written.error().text();
            output.logLine(LogLevel::Error, text);
            if (result.exitCode == kExitSuccess) {
                result.exitCode = kExitFailed;
                result.message += " " + text;
            }
        } else {
            transcriptJson->addNull("error");
        }
    }
    // finishRun runs before the JSON is printed, so the printed object is built after it has acted
    // on the result.
    finishRun(*run, result, output);
    // JSON goes out last, with the backup pointer and the transcript object, or nullptr where the
    // option was not given.
    if (mode.json)
        printJson(output.json(result, *image, path, choice, backup ? &*backup : nullptr,
                              transcriptJson ? &*transcriptJson : nullptr));
    return result.exitCode;
}

// A namespace-scope object, so kUpload is registered during static initialisation, before main
// runs.
const CommandRegistration kRegistration(kUpload);

} // namespace
} // namespace tarv::cli
