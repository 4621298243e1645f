// The TUSB3200 stage: the whole TUSB3200 section (header included) goes to
// TUSB3200 memory from tusbAddress. Read pass 0 finds what differs; write
// passes 1 to 5 rewrite the unverified bytes in 26-byte blocks, each followed
// by a read pass in 57-byte blocks.
#include <algorithm>

#include "core/bit_search.h"
#include "firmware/firmware_image.h"
#include "operations/upload_maps.h"
#include "operations/upload_texts.h"
#include "operations/upload_worker.h"

namespace tarv::upload {

void UploadWorker::tusbWriteNext()
{
    const uint64_t total = tusbMap_.bitCount;
    const uint64_t p = findClearBit(tusbMap_, position_);
    if (p >= total) {
        endTusbWritePass();
        return;
    }
    const uint32_t n = uint32_t(std::min<uint64_t>(total - p, kMaxWriteBlock));
    // Bytes verified before but inside the block must be verified again.
    clearBitRange(tusbMap_, p, n);
    observer_.progress(0, p, n, total);
    blockStart_ = p;
    writeLength_ = n;
    buildWriteMemory(tusbWriteRequest_, kTargetTusb, tusbBase_ + uint32_t(p),
                     {image_->tusbSection() + p, n});
    writeRequest(kTusbWriting, tusbWriteRequest_, kTusbWriteDone);
}

void UploadWorker::onTusbWriteAnswer()
{
    const uint32_t address = tusbBase_ + uint32_t(blockStart_);
    if (!takeAcceptedAnswer(kTusbWriteAnswer, writeMemoryAnswer(kTargetTusb, address, writeLength_)))
        return;
    position_ = blockStart_ + writeLength_;
    tusbWriteNext();
}

void UploadWorker::endTusbWritePass()
{
    const uint64_t total = tusbMap_.bitCount;
    position_ = 0;
    observer_.progress(0, total, 0, total);
    if (upload_.expertMode)
        log(1, "TUSB3200 write pass %u completed.", pass_);
    if (!skipVerification_) {
        session_.go(kTusbReadGo, kTusbReadAnswer);
    } else if (uploadStm32_) {
        if (upload_.expertMode)
            log(1, "TUSB3200 firmware uploaded.");
        session_.go(kStm32Go, kInvalidateAnswer);
    } else {
        complete();
    }
}

void UploadWorker::tusbReadNext()
{
    const uint64_t total = tusbMap_.bitCount;
    const uint64_t p = findClearBit(tusbMap_, position_);
    if (p >= total) {
        endTusbReadPass();
        return;
    }
    const uint32_t n = uint32_t(std::min<uint64_t>(total - p, kMaxReadBlock));
    observer_.progress(capturing_ ? 4 : 1, p, n, total);
    blockStart_ = p;
    readLength_ = n;
    buildReadMemory(tusbReadRequest_, kTargetTusb, tusbBase_ + uint32_t(p), n);
    writeRequest(kTusbReadRequesting, tusbReadRequest_, kTusbReadDone);
}

void UploadWorker::onTusbReadAnswer()
{
    const uint64_t p = blockStart_;
    const uint32_t n = readLength_;
    if (!takeAcceptedAnswer(kTusbReadAnswer, readMemoryAnswer(kTargetTusb, tusbBase_ + uint32_t(p), n)))
        return;
    const uint8_t* data = session_.input() + kAnswerDataOffset;
    if (!capturing_) {
        judgeBlock(0, tusbMap_, p, data, image_->tusbSection() + p, n);
    } else {
        captureBlock(tusbMap_, tusbCapture_.get(), p, data, n);
        if (p == 0 && !takeCapturedTusbLength())
            return;
    }
    position_ = p + n;
    tusbReadNext();
}

void UploadWorker::endTusbReadPass()
{
    const uint64_t total = tusbMap_.bitCount;
    position_ = 0;
    observer_.progress(capturing_ ? 4 : 1, total, 0, total);
    if (capturing_) {
        beginStm32Reading();
        return;
    }
    if (upload_.expertMode)
        log(1, "TUSB3200 read pass %u completed.", pass_);
    if (verifyOnly_) {
        if (uploadStm32_)
            beginStm32Reading();
        else
            complete();
        return;
    }
    const uint64_t failures = countClearBits(tusbMap_);
    if (failures == 0) {
        if (upload_.expertMode)
            log(1, "TUSB3200 firmware uploaded without verify errors.");
        else if (!uploadStm32_)
            log(1, "Firmware uploaded without verify errors.");
        if (uploadStm32_)
            session_.go(kStm32Go, kInvalidateAnswer);
        else
            complete();
        return;
    }
    // Read pass 0 only finds out what to write: nothing is reported for it.
    if (pass_ > 0)
        reportFailures(tusbMap_, failures, "Total of %u verify failures in TUSB3200 upload.");
    if (pass_ == 5) {
        fail(kGivingUpText);
        return;
    }
    if (pass_ != 0)
        log(1, "Retrying...");
    ++pass_;
    session_.go(kTusbWriteGo, kTusbWriteAnswer);
}

} // namespace tarv::upload
