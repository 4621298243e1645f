// tarvfw upload (and backup, verify) on several controllers at once: --all
// (every connected controller that can be updated) or -d SERIAL given more
// than once. The choice of the words (chips, --allow-older,
// --allow-reinstall, --dry-run, --yes, --no-verify, --expert) holds for each
// controller; each gets the image with its own serial number (or
// --set-serial's, refused with several) and its own wheel sensitivity.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_multi_upload.h"
#include "cli/cli_output.h"
#include "cli/cli_several_output.h"
#include "cli/cli_run_output.h"
#include "cli/cli_upload_flow.h"
#include "cli/file_output.h"
#include "firmware/firmware_image.h"

namespace tarv::cli {

// The options of tarvfw upload that a run on several controllers reads,
// made from its table.
struct SeveralOptions {
    Valued serial;       // --set-serial, --backup and --transcript name one
    Valued backup;       // controller's value or file
    Valued transcript;
    Flag yes;
};

// Whether the words ask for several controllers (--all, or --device more than once).
bool wantsSeveral(const ParsedArgs& parsed);

// Whether the words can run when they ask for several controllers; when
// not, an Invalid error (a usage error) that says why: --all with --device,
// or one of singles, the command's options that name one file or one serial
// number for all (--set-serial, --backup, --transcript).
Result<void> checkSeveralWords(const ParsedArgs& parsed, std::initializer_list<Valued> singles);

// Opens the backends and runs on the controllers the words name, all at
// once, told to output (which follows each run); prepare as runOnSeveral's.
// The exit code (see exitCodeOf in cli_several_output.h); command names
// the command in a failure before any run.
int runOnNamedControllers(const char* command, const ParsedArgs& parsed, OutputMode mode, const InputFiles& inputs,
                          const FirmwareImage* image, const UploadChoice& choice, RunOutput::Bar bar,
                          SeveralOutput& output, const PrepareRun& prepare = nullptr);

using ControllerJson = std::function<JsonObject(const RunOutput& output, const UploadFlowResult& result)>;

// Runs the upload on the controllers the words name; the exit code (see
// exitCodeOf in cli_several_output.h).
int uploadOnSeveral(const ParsedArgs& parsed, const SeveralOptions& options, OutputMode mode,
                    const FirmwareImage& image, const UploadChoice& choice, const InputFiles& inputs,
                    const ControllerJson& controllerJson);

} // namespace tarv::cli
