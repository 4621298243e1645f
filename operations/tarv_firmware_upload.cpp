#include "operations/tarv_firmware_upload.h"

#include "operations/upload_texts.h"
#include "operations/upload_worker.h"

namespace tarv {

TarvFirmwareUpload::TarvFirmwareUpload(ObserverIf* observer, platform::Sync& sync, platform::HidPort& hidPort,
                                       bool expertMode)
    : observer(observer), expertMode(expertMode), sync(sync), hidPort(hidPort)
{
    createControlEvents(sync, controlEvents());
    startWorker(sync, workerThread, controlEvents(), &TarvFirmwareUpload::threadProc, this);
}

TarvFirmwareUpload::~TarvFirmwareUpload()
{
    endWorker(sync, workerThread, controlEvents());
}

void TarvFirmwareUpload::cancel()
{
    cancelHandshake(sync, workerThread.get(), controlEvents());
}

void TarvFirmwareUpload::start()
{
    // Without a worker nothing can open the device; the upload still gets
    // its one end callback, as an open that failed.
    if (!startHandshake(sync, workerThread.get(), controlEvents()) && observer)
        observer->uploadFailed(upload::kOpenFailedText);
}

uint32_t TarvFirmwareUpload::threadProc(void* operation)
{
    static_cast<TarvFirmwareUpload*>(operation)->run();
    return 0;
}

void TarvFirmwareUpload::run()
{
    upload::UploadWorker worker(*this);
    worker.run();
}

} // namespace tarv
