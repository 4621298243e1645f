// Runs the upload a plan decided: the one place where the upload operation
// is told what to write and whether to verify it.
#pragma once

#include "firmware/firmware_image.h"
#include "operations/tarv_firmware_upload.h"
#include "update/update_plan.h"

namespace tarv::update {

// Ends whatever the operation ran before, then starts it on devicePath for
// the plan. backup: both chips read whole in the same upload-mode session
// before the first write; verifyOnly: the planned chips compared, nothing
// written.
void startUpload(TarvFirmwareUpload& upload, const UpdatePlan& plan, FirmwareImage* image, const char* devicePath,
                 TarvFirmwareUpload::BackupIf* backup = nullptr, bool verifyOnly = false);

} // namespace tarv::update
