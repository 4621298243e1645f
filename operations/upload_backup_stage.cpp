// The backup: right after upload mode is set, before anything is written,
// both chips are read whole by the read passes of the two stages, which keep
// what they read instead of comparing it. The TUSB3200 is read from address
// 0 as far as its section's own header says, the STM32 from
// kBackupStm32Address to 0xFFFF. The memories then go to the backup; only
// when it keeps them does the upload go on.
#include <algorithm>
#include <cstring>
#include <new>

#include "firmware/backup_file.h"
#include "operations/upload_maps.h"
#include "operations/upload_texts.h"
#include "operations/upload_worker.h"

namespace tarv::upload {

bool UploadWorker::allocateCapture()
{
    if (!tusbCapture_)
        tusbCapture_.reset(new (std::nothrow) uint8_t[kTusbLengthMax]);
    if (!stm32Capture_)
        stm32Capture_.reset(new (std::nothrow) uint8_t[kBackupStm32Size]);
    return tusbCapture_ && stm32Capture_;
}

void UploadWorker::beginCapture()
{
    log(LogLevel::Success, "Reading the controller's firmware for the backup.");
    // Until the section's header is read, as much as the section may hold.
    if (!tusbMap_.resize(kTusbLengthMax) || !stm32Map_.resize(kBackupStm32Size)) {
        fail(kOutOfMemoryText);
        return;
    }
    clearAllBits(tusbMap_);
    clearAllBits(stm32Map_);
    capturing_ = true;
    tusbBase_ = 0;
    stm32Base_ = kBackupStm32Address;
    beginPasses(kTusbReadGo, kTusbReadAnswer);
}

// The first block holds the section's header: from here on only the
// section is read.
bool UploadWorker::takeCapturedTusbLength()
{
    const int32_t length = tusbLengthFromSectionHeader(tusbCapture_.get());
    if (length == 0) {
        backup_->sectionHeaderInvalid();
        fail(kBackupHeaderText);
        return false;
    }
    if (!tusbMap_.resize(uint64_t(length))) {
        fail(kOutOfMemoryText);
        return false;
    }
    return true;
}

void UploadWorker::endCapture()
{
    capturing_ = false;
    capturedTusbLength_ = tusbMap_.bitCount;
    const TarvFirmwareUpload::ControllerMemories memories{
        {tusbCapture_.get(), size_t(tusbMap_.bitCount)},
        {stm32Capture_.get(), size_t(kBackupStm32Size)},
    };
    if (Result<void> kept = backup_->backupRead(memories); !kept) {
        backupRefusal_ = std::move(kept).error().text();
        fail(backupRefusal_.c_str());
        return;
    }
    if (!sizeMapsForImage()) {
        fail(kOutOfMemoryText);
        return;
    }
    captured_ = true;
    beginStages();
}

bool UploadWorker::judgeFromCapture(const ChipReading& reading)
{
    if (!captured_ || capturing_)
        return false;
    BitArray& map = mapOf(reading);
    const uint64_t total = map.bitCount;
    // Where image offset 0 lies in the capture; the capture must hold the whole image.
    uint64_t first = 0;
    if (reading.chip == Chip::Tusb) {
        if (tusbBase_ != 0 || total > capturedTusbLength_)
            return false;
    } else {
        if (stm32Base_ < kBackupStm32Address)
            return false;
        first = stm32Base_ - kBackupStm32Address;
    }
    const uint8_t* captured = captureOf(reading) + first;
    observer_.progress(numberOf(reading.readStage), 0, total, total);
    for (uint64_t p = 0; p < total; p += kMaxReadBlock) {
        const uint32_t n = uint32_t(std::min<uint64_t>(total - p, kMaxReadBlock));
        uint8_t held[kMaxReadBlock];
        std::memcpy(held, captured + p, n);
        // The checksum word was invalidated after the backup read it: the chip holds zeros there.
        for (uint32_t i = 0; i < n && reading.chip == Chip::Stm32; ++i)
            if (stm32Base_ + p + i >= kStm32ChecksumWord)
                held[i] = 0;
        judgeBlock(reading.chip, map, p, held, expectedBytes(reading, p, n), n);
    }
    return true;
}

} // namespace tarv::upload
