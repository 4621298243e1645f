// tarvfw backup and tarvfw verify on several controllers at once (--all, or
// -d SERIAL given more than once), on the machinery of the several-
// controller upload: one worker per controller, one result line each and
// the summary, or one JSON object each and the summary's.
#pragma once

#include <string>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/cli_upload_flow.h"
#include "firmware/firmware_image.h"

namespace tarv::cli {

// Each controller's backup goes to FOLDER/SERIAL.bin (folder: one that
// exists, not a link). A controller is left alone, failed, when its serial
// number cannot name a file, when its file exists (unless
// --overwrite-backup) or cannot be written there. The exit code.
int backupOnSeveral(const ParsedArgs& parsed, OutputMode mode, const std::string& folder, Flag overwriteOption);

// Each controller compared with the file as tarvfw verify compares one:
// "identical", or failed when it differs. The exit code.
int verifyOnSeveral(const ParsedArgs& parsed, OutputMode mode, const FirmwareImage& image, const std::string& path,
                    const UploadChoice& choice);

} // namespace tarv::cli
