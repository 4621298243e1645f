// The STM32 stage: the STM32 image (section, zero fill, checksum word at
// 0xFFFC) goes to the STM32 from stm32Address. The checksum on the chip is
// invalidated first. Below the last page the stage writes in a stream (one
// SetWriteAddress, then WriteNext blocks that continue where the previous one
// ended, never crossing a page boundary) and rewrites whole 1024-byte pages;
// the last page, which holds the checksum, is written block by block with
// WriteMemory.
#include <algorithm>

#include "core/bit_search.h"
#include "firmware/firmware_image.h"
#include "operations/upload_maps.h"
#include "operations/upload_texts.h"
#include "operations/upload_worker.h"

namespace tarv::upload {

uint32_t UploadWorker::stm32AddressOf(uint64_t offset) const
{
    return stm32Base_ + uint32_t(offset);
}

void UploadWorker::beginStm32Stage()
{
    if (upload_.expertMode)
        log(LogLevel::Success, "Invalidating STM32 checksum.");
    static constexpr uint8_t zeros[4] = {};
    buildWriteMemory(stm32WriteRequest_, kTargetStm32, kStm32ChecksumWord, zeros);
    writeRequest(kInvalidateWriting, stm32WriteRequest_, kInvalidateDone);
}

void UploadWorker::onInvalidateAnswer()
{
    if (!takeAcceptedAnswer(kInvalidateAnswer, writeMemoryAnswer(kTargetStm32, kStm32ChecksumWord, 4)))
        return;
    if (upload_.expertMode) {
        log(LogLevel::Success, "STM32 checksum invalidated successfully.");
        log(LogLevel::Success, "Writing STM32 firmware.");
    } else if (!uploadTusb_) {
        log(LogLevel::Success, kWritingFirmwareText);
    }
    if (skipVerification_)
        beginPasses(kStm32WriteGo, kStm32WriteAnswer);
    else
        beginStm32Reading();
}

// Read pass 0: what the chip holds is compared with the image (or, for the
// backup, kept).
void UploadWorker::beginStm32Reading()
{
    beginFirstReading(kStm32Reading);
}

void UploadWorker::stm32WriteNext()
{
    const uint64_t size = stm32Size();
    const uint64_t p = findClearBit(stm32Map_, position_);
    if (p >= size) {
        endStm32WritePass();
        return;
    }
    const uint32_t a = stm32AddressOf(p);
    const uint32_t toPageEnd = kStm32PageSize - a % kStm32PageSize;
    blockStart_ = p;
    if (a < kStm32LastPage && p != streamPosition_) {
        // A gap (or a new pass): the stream must be pointed here first. Its
        // accepted answer sets streamPosition to p, and this block follows.
        writeLength_ = 0;
        buildSetWriteAddress(stm32WriteRequest_, a);
        writeRequest(kSetAddressWriting, stm32WriteRequest_, kStm32WriteDone);
        return;
    }
    uint32_t n = uint32_t(std::min<uint64_t>(size - p, kMaxWriteBlock));
    if (a < kStm32LastPage && a + n > kStm32LastPage)
        n = kStm32LastPage - a;   // the stream never enters the last page
    n = std::min(n, toPageEnd);   // nor does any block cross a page boundary
    observer_.progress(numberOf(UploadStage::Stm32Write), p, n, size);
    clearBitRange(stm32Map_, p, n);
    writeLength_ = n;
    uint8_t data[kMaxWriteBlock];
    readStm32Image(image_, data, uint32_t(p), n);
    if (a >= kStm32LastPage)
        buildWriteMemory(stm32WriteRequest_, kTargetStm32, a, {data, n});
    else
        buildWriteNext(stm32WriteRequest_, {data, n});
    writeRequest(kDataWriting, stm32WriteRequest_, kStm32WriteDone);
}

void UploadWorker::onSetAddressAnswer()
{
    if (!takeAcceptedAnswer(kStm32WriteAnswer, setWriteAddressAnswer(stm32AddressOf(blockStart_))))
        return;
    streamPosition_ = blockStart_;
    stm32WriteNext();
}

void UploadWorker::onDataAnswer()
{
    const uint32_t a = stm32AddressOf(blockStart_);
    const ExpectedAnswer expected = a >= kStm32LastPage ? writeMemoryAnswer(kTargetStm32, a, writeLength_)
                                                        : writeNextAnswer(writeLength_);
    if (!takeAcceptedAnswer(kStm32WriteAnswer, expected))
        return;
    position_ = blockStart_ + writeLength_;
    streamPosition_ = position_;
    // Past the block whose answer was lost: the link carries data again.
    if (position_ > lostAnswerAt_)
        dataTimeouts_ = 0;
    stm32WriteNext();
}

// Returns false when answers were lost too often without the stream getting
// past them: the caller then fails the upload as any other step's time-out
// does.
bool UploadWorker::onDataAnswerTimeout()
{
    if (++dataTimeouts_ >= kMaxDataTimeouts)
        return false;
    const uint64_t p = blockStart_;
    const uint32_t a = stm32AddressOf(p);
    if (upload_.expertMode)
        log(LogLevel::Warning, "No answer to the write at address %04x; writing again.", a);
    lostAnswerAt_ = p;
    // The data may or may not have arrived. Below the last page the stream
    // restarts at the start of the block's page: the fresh SetWriteAddress
    // may make the controller erase that page on the next write into it, so
    // the bytes written into it before are no longer known to be there. In
    // the last page only the block itself is sent again. The device stays
    // open.
    if (a < kStm32LastPage) {
        const uint64_t pageStart = p - a % kStm32PageSize;
        clearBitRange(stm32Map_, pageStart, p - pageStart);
        position_ = pageStart;
    }
    if (platform::HidDevice* device = session_.device())
        device->cancelIo();
    writeLength_ = 0;
    readLength_ = 0;
    streamPosition_ = kNoStream;
    session_.go(kStm32WriteGo, kStm32WriteAnswer);
    return true;
}

void UploadWorker::endStm32WritePass()
{
    const uint64_t size = stm32Size();
    position_ = 0;
    streamPosition_ = kNoStream;
    observer_.progress(numberOf(UploadStage::Stm32Write), size, 0, size);
    if (upload_.expertMode)
        log(LogLevel::Success, "STM32 write pass %u completed.", pass_);
    // Every page written to (the last one included) is read back whole.
    widenClearBitsToPages(stm32Map_, kStm32PageSize, size);
    if (!skipVerification_) {
        session_.go(kStm32ReadGo, kStm32ReadAnswer);
        return;
    }
    log(LogLevel::Success, upload_.expertMode ? "STM32 firmware uploaded." : "Firmware uploaded.");
    complete();
}

} // namespace tarv::upload
