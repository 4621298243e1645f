#include "operations/tarv_firmware_upload.h"

#include "operations/upload_texts.h"
#include "operations/upload_worker.h"

namespace tarv {

TarvFirmwareUpload::TarvFirmwareUpload(ObserverIf* observer, platform::Sync& sync, platform::HidPort& hidPort,
                                       bool expertMode)
    : observer(observer),
      expertMode(expertMode),
      workerShell(
          sync, hidPort, [this](WorkerShell& shell) { upload::UploadWorker(*this, shell).run(); },
          // Without a worker nothing can open the device; the upload still
          // gets its one end callback, as an open that failed.
          [this] {
              if (this->observer)
                  this->observer->uploadFailed(upload::kOpenFailedText);
          })
{
}

} // namespace tarv
