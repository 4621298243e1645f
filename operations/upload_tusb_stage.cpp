// The TUSB3200 stage: the whole TUSB3200 section (header included) goes to
// TUSB3200 memory from tusbAddress. Read pass 0 finds what differs; write
// passes 1 to 5 rewrite the unverified bytes in 26-byte blocks, each followed
// by a read pass in 57-byte blocks (upload_read_pass.cpp).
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
    observer_.progress(numberOf(UploadStage::TusbWrite), p, n, total);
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
    observer_.progress(numberOf(UploadStage::TusbWrite), total, 0, total);
    if (upload_.expertMode)
        log(LogLevel::Success, "TUSB3200 write pass %u completed.", pass_);
    if (!skipVerification_) {
        session_.go(kTusbReadGo, kTusbReadAnswer);
    } else if (uploadStm32_) {
        if (upload_.expertMode)
            log(LogLevel::Success, "TUSB3200 firmware uploaded.");
        session_.go(kStm32Go, kInvalidateAnswer);
    } else {
        complete();
    }
}

} // namespace tarv::upload
