// The read passes of both chips, one routine with the chip's differences in a
// ChipReading. A read pass reads the bytes its map has not verified in
// 57-byte blocks and judges every byte against the image; pass 0 only finds
// out what to write. With failures left after a pass, the chip's write pass
// rewrites them (the STM32 below its last page in whole pages), up to pass 5.
// A backup's reads run through the same blocks and keep what they read.
#include <algorithm>

#include "core/bit_search.h"
#include "firmware/firmware_image.h"
#include "operations/upload_maps.h"
#include "operations/upload_texts.h"
#include "operations/upload_worker.h"

namespace tarv::upload {

void UploadWorker::readNext(const ChipReading& reading)
{
    BitArray& map = mapOf(reading);
    const uint64_t total = map.bitCount;
    const uint64_t p = findClearBit(map, position_);
    if (p >= total) {
        endReadPass(reading);
        return;
    }
    const uint32_t n = uint32_t(std::min<uint64_t>(total - p, kMaxReadBlock));
    observer_.progress(numberOf(capturing_ ? reading.backupStage : reading.readStage), p, n, total);
    blockStart_ = p;
    readLength_ = n;
    buildReadMemory(readRequestOf(reading), reading.target, baseOf(reading) + uint32_t(p), n);
    writeRequest(reading.requesting, readRequestOf(reading), reading.readDone);
}

const uint8_t* UploadWorker::expectedBytes(const ChipReading& reading, uint64_t p, uint32_t n)
{
    if (reading.chip == Chip::Tusb)
        return image_->tusbSection() + p;
    // The STM32 image as written: section, zero fill and checksum.
    readStm32Image(image_, expected_, uint32_t(p), n);
    return expected_;
}

void UploadWorker::onReadAnswer(const ChipReading& reading)
{
    const uint64_t p = blockStart_;
    const uint32_t n = readLength_;
    if (!takeAcceptedAnswer(reading.readAnswer, readMemoryAnswer(reading.target, baseOf(reading) + uint32_t(p), n)))
        return;
    const uint8_t* data = session_.input() + kAnswerDataOffset;
    if (!capturing_) {
        judgeBlock(reading.chip, mapOf(reading), p, data, expectedBytes(reading, p, n), n);
    } else {
        captureBlock(mapOf(reading), captureOf(reading), p, data, n);
        if (reading.lengthInFirstBlock && p == 0 && !takeCapturedTusbLength())
            return;
    }
    position_ = p + n;
    readNext(reading);
}

void UploadWorker::endReadPass(const ChipReading& reading)
{
    BitArray& map = mapOf(reading);
    const uint64_t total = map.bitCount;
    position_ = 0;
    observer_.progress(numberOf(capturing_ ? reading.backupStage : reading.readStage), total, 0, total);
    if (capturing_) {
        afterChipRead(reading);
        return;
    }
    if (upload_.expertMode)
        log(LogLevel::Success, reading.passCompleted, pass_);
    if (verifyOnly_) {
        afterChipRead(reading);
        return;
    }
    const uint64_t failures = countClearBits(map);
    if (failures == 0) {
        if (upload_.expertMode)
            log(LogLevel::Success, reading.uploadedWithoutErrors);
        else if (isLastChip(reading))
            log(LogLevel::Success, "Firmware uploaded without verify errors.");
        afterChipRead(reading);
        return;
    }
    // Read pass 0 only finds out what to write: nothing is reported for it.
    if (pass_ > 0)
        reportFailures(map, failures, reading.expertFailureTotal);
    if (pass_ == 5) {
        fail(kGivingUpText);
        return;
    }
    if (pass_ != 0)
        log(LogLevel::Success, "Retrying...");
    // A page below the last one is rewritten whole (the stream erases it); in
    // the last page only the blocks that start at unverified bytes are.
    if (reading.rewritesWholePages)
        widenClearBitsToPages(map, kStm32PageSize, kStm32LastPage - stm32Base_);
    ++pass_;
    streamPosition_ = kNoStream;
    session_.go(reading.writeGo, reading.writeGoEvent);
}

void UploadWorker::afterChipRead(const ChipReading& reading)
{
    if (capturing_) {
        // The backup reads the TUSB3200, then the STM32, then hands them over.
        if (reading.chip == Chip::Tusb)
            beginStm32Reading();
        else
            endCapture();
        return;
    }
    if (isLastChip(reading))
        complete();
    else if (verifyOnly_)
        beginStm32Reading();
    else
        session_.go(kStm32Go, kInvalidateAnswer);
}

} // namespace tarv::upload
