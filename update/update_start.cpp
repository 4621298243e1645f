/*
 * Copies an update plan's choices into the upload operation and starts it.
 */
#include "update/update_start.h"

namespace tarv::update {

void startUpload(TarvFirmwareUpload& upload, const UpdatePlan& plan, FirmwareImage* image, const char* devicePath,
                 TarvFirmwareUpload::BackupIf* backup, bool verifyOnly)
{
    // Ends the previous run before its fields are set anew.
    upload.cancel();
    upload.devicePath = devicePath;
    upload.uploadTusb = plan.tusb;
    upload.uploadStm32 = plan.stm32;
    upload.image = image;
    // The plan's verify flag becomes the upload's skip flag, inverted.
    upload.skipVerification = !plan.verify;
    upload.backup = backup;
    upload.verifyOnly = verifyOnly;
    upload.start();
}

} // namespace tarv::update
