#include "operations/upload_worker.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/bit_search.h"
#include "firmware/backup_file.h"
#include "firmware/firmware_image.h"
#include "operations/upload_maps.h"
#include "operations/upload_texts.h"

namespace tarv::upload {

IoEvent eventOfState(uint32_t state)
{
    return state < kStateCount ? stateRow(State(state)).waitsFor : kIoEventCount;
}

namespace {

std::atomic<uint32_t> unlistedCount{0};
std::atomic<uint32_t> firstUnlisted{0};   // from << 16 | to

} // namespace

UnlistedTransitions unlistedTransitions()
{
    const uint32_t first = firstUnlisted.load();
    return {unlistedCount.load(), first >> 16, first & 0xFFFF};
}

void UploadWorker::checkTransition(uint32_t from, uint32_t to)
{
    if (from == to || isListedTransition(from, to))
        return;
    if (unlistedCount.fetch_add(1) == 0)
        firstUnlisted.store(from << 16 | to);
}

UploadWorker::UploadWorker(TarvFirmwareUpload& upload, WorkerShell& shell)
    : upload_(upload),
      shell_(shell),
      observer_(*upload.observer),
      session_(shell.sync(), shell.hidPort(), shell.controlEvents(), kIoEventCount, TarvFirmwareUpload::kStepTimeMs)
{
    buildSetUploadMode(modeRequest_);
}

void UploadWorker::run()
{
    for (;;) {
        const uint32_t index = session_.wait();
        const uint32_t before = session_.stepState;
        if (index == AsyncCommunication::kCancelIndex) {
            onCancel();
        } else if (index == AsyncCommunication::kExitIndex) {
            session_.handleExit();
            tusbMap_.release();
            stm32Map_.release();
            return;
        } else if (index == AsyncCommunication::kStartIndex) {
            onStart();
        } else if (index == platform::kWaitTimeout) {
            onTimeout();
        } else if (session_.isIoIndex(index)) {
            onIoEvent(Session::ioEventOf(index));
        }
        // A cancel, a failure or a time-out may end any state (and complete()
        // checks its own step to idle); every other step must be a row.
        if (session_.stepState != kIdle)
            checkTransition(before, session_.stepState);
    }
}

void UploadWorker::onStart()
{
    // The parameters were written by the caller before it signalled the start.
    image_ = upload_.image;
    uploadTusb_ = upload_.uploadTusb;
    uploadStm32_ = upload_.uploadStm32;
    skipVerification_ = upload_.skipVerification;
    backup_ = upload_.backup;
    verifyOnly_ = upload_.verifyOnly;
    const bool look = upload_.withoutUploadMode && backup_ && !uploadTusb_ && !uploadStm32_;
    capturing_ = false;
    captured_ = false;
    capturedTusbLength_ = 0;
    pendingFailure_ = nullptr;

    if (!session_.openDevice(shell_.pathToOpen())) {
        observer_.uploadFailed(kOpenFailedText);
        return;
    }
    // Without an image no map can be sized for it: the same end as a map
    // that cannot be allocated.
    const bool sized = (image_ || (!uploadTusb_ && !uploadStm32_)) && sizeMapsForImage() &&
                       (!backup_ || allocateCapture());
    if (!sized) {
        session_.finish();
        observer_.uploadFailed(kOutOfMemoryText);
        return;
    }
    pass_ = 0;
    position_ = 0;
    blockStart_ = 0;
    writeLength_ = 0;
    readLength_ = 0;
    streamPosition_ = kNoStream;

    if (look) {
        beginCapture();
        return;
    }
    if (skipVerification_)
        log(LogLevel::Success, "Starting firmware upload without verification.");
    writeRequest(kModeWriting, modeRequest_, kModeWriteDone);
}

void UploadWorker::onCancel()
{
    session_.handleCancel([&] { observer_.uploadFailed(pendingFailure_ ? pendingFailure_ : kCanceledText); });
    pendingFailure_ = nullptr;
}

void UploadWorker::onTimeout()
{
    if (session_.stepState == kDataAwaiting && onDataAnswerTimeout())
        return;
    session_.handleTimeout();
    pendingFailure_ = nullptr;
    observer_.uploadFailed(kTimedOutText);
}

void UploadWorker::onIoEvent(std::size_t ioEvent)
{
    const uint32_t state = session_.stepState;
    if (eventOfState(state) != ioEvent) {
        // Not what the current state waits for (a completion that a
        // cancellation left behind): nothing to do with it.
        session_.ioEvent(ioEvent).reset();
        return;
    }
    switch (state) {
    case kModeWriting:        afterRequestWritten(kModeAwaiting, kModeAnswer); break;
    case kModeAwaiting:       onModeAnswer(); break;
    case kTusbWriteGo:        session_.ioEvent(ioEvent).reset(); tusbWriteNext(); break;
    case kTusbWriting:        afterRequestWritten(kTusbWriteAwaiting, kTusbWriteAnswer); break;
    case kTusbWriteAwaiting:  onTusbWriteAnswer(); break;
    case kTusbReadGo:         session_.ioEvent(ioEvent).reset(); readNext(kTusbReading); break;
    case kTusbReadRequesting: afterRequestWritten(kTusbReadAwaiting, kTusbReadAnswer); break;
    case kTusbReadAwaiting:   onReadAnswer(kTusbReading); break;
    case kStm32Go:            session_.ioEvent(ioEvent).reset(); beginStm32Stage(); break;
    case kInvalidateWriting:  afterRequestWritten(kInvalidateAwaiting, kInvalidateAnswer); break;
    case kInvalidateAwaiting: onInvalidateAnswer(); break;
    case kStm32WriteGo:       session_.ioEvent(ioEvent).reset(); stm32WriteNext(); break;
    case kSetAddressWriting:  afterRequestWritten(kSetAddressAwaiting, kStm32WriteAnswer); break;
    case kSetAddressAwaiting: onSetAddressAnswer(); break;
    case kDataWriting:        afterRequestWritten(kDataAwaiting, kStm32WriteAnswer); break;
    case kDataAwaiting:       onDataAnswer(); break;
    case kStm32ReadGo:        session_.ioEvent(ioEvent).reset(); readNext(kStm32Reading); break;
    case kStm32ReadRequesting: afterRequestWritten(kStm32ReadAwaiting, kStm32ReadAnswer); break;
    case kStm32ReadAwaiting:  onReadAnswer(kStm32Reading); break;
    default: break;
    }
}

void UploadWorker::afterRequestWritten(uint32_t nextState, IoEvent answerEvent)
{
    uint32_t bytes = 0;
    const bool transferred = session_.takeCompletion(eventOfState(session_.stepState), bytes);
    if (!AsyncCommunication::isWholeWrite(transferred, bytes)) {
        fail(kIoErrorText);
        return;
    }
    if (!session_.readStep(nextState, answerEvent))
        pendingFailure_ = kIoErrorText;   // the session has cancelled itself
}

void UploadWorker::onModeAnswer()
{
    uint32_t bytes = 0;
    const bool transferred = session_.takeCompletion(kModeAnswer, bytes);
    if (!transferred) {
        fail(kIoErrorText);
        return;
    }
    const ModeAnswer verdict = judgeModeAnswer(transferred, bytes, session_.input());
    // A status report is never the answer, with verification or without.
    if (verdict == ModeAnswer::StatusReport) {
        readAgainBeforeDeadline(kModeAnswer);
        return;
    }
    // With verification or without, nothing is written before the
    // controller has said that upload mode is set: a controller that
    // refuses it, or answers anything else, would take no byte.
    switch (verdict) {
    case ModeAnswer::StatusReport:
    case ModeAnswer::Set:
        break;
    case ModeAnswer::Refused:
        fail(kModeRefusedText);
        return;
    case ModeAnswer::TransferFailed:
    case ModeAnswer::Unexpected:
        fail(kUnexpectedResponseText);
        return;
    }
    if (upload_.expertMode)
        log(LogLevel::Success, "Firmware upload mode set.");
    if (backup_)
        beginCapture();
    else
        beginStages();
}

bool UploadWorker::sizeMapsForImage()
{
    tusbBase_ = image_ ? uint32_t(image_->tusbAddress) : 0;
    stm32Base_ = image_ ? uint32_t(image_->stm32Address) : 0;
    if (!tusbMap_.resize(uploadTusb_ ? uint64_t(image_->tusbLength) : 0) ||
        !stm32Map_.resize(uploadStm32_ ? uint64_t(image_->stm32ImageSize()) : 0))
        return false;
    clearAllBits(tusbMap_);
    clearAllBits(stm32Map_);
    return true;
}

void UploadWorker::beginStages()
{
    if (uploadTusb_) {
        if (!verifyOnly_)
            log(LogLevel::Success, upload_.expertMode ? "Writing TUSB3200 firmware." : kWritingFirmwareText);
        if (skipVerification_ && !verifyOnly_)
            beginPasses(kTusbWriteGo, kTusbWriteAnswer);
        else
            beginFirstReading(kTusbReading);
    } else if (uploadStm32_) {
        // Comparing only: the checksum on the chip is left as it is.
        if (verifyOnly_)
            beginStm32Reading();
        else
            session_.go(kStm32Go, kInvalidateAnswer);
    } else {
        // Nothing selected: nothing to write and nothing that failed.
        complete();
    }
}

void UploadWorker::beginFirstReading(const ChipReading& reading)
{
    resetPasses();
    if (judgeFromCapture(reading))
        endReadPass(reading);
    else
        session_.go(reading.chip == Chip::Tusb ? kTusbReadGo : kStm32ReadGo, reading.readAnswer);
}

void UploadWorker::beginPasses(State goState, IoEvent goEvent)
{
    resetPasses();
    session_.go(goState, goEvent);
}

void UploadWorker::resetPasses()
{
    pass_ = 0;
    position_ = 0;
    streamPosition_ = kNoStream;
    dataTimeouts_ = 0;
    lostAnswerAt_ = 0;
}

bool UploadWorker::takeAcceptedAnswer(IoEvent answerEvent, const ExpectedAnswer& expected)
{
    uint32_t bytes = 0;
    const bool transferred = session_.takeCompletion(answerEvent, bytes);
    if (!transferred) {
        fail(kIoErrorText);
        return false;
    }
    const AnswerVerdict verdict = judgeAnswer(transferred, bytes, session_.input(), expected);
    // Without verification the fields beyond command and length are not
    // examined; an answer to another request (or garbage) is still no
    // answer, or a controller that did nothing would count as written. The
    // backup's reads keep the data: it must be the answer asked for.
    if (skipVerification_ && !capturing_ && verdict == AnswerVerdict::Invalid)
        return true;
    switch (verdict) {
    case AnswerVerdict::Accepted:
        return true;
    case AnswerVerdict::StatusReport:
        break;
    case AnswerVerdict::Invalid:
        warnForThisRequest(kInvalidResponseText);
        break;
    case AnswerVerdict::Unexpected:
        warnForThisRequest(kUnexpectedResponseText);
        break;
    case AnswerVerdict::TransferFailed:
        fail(kIoErrorText);
        return false;
    }
    readAgainBeforeDeadline(answerEvent);
    return false;
}

void UploadWorker::readAgainBeforeDeadline(IoEvent answerEvent)
{
    // The deadline stays. A read that completes at once (a report was
    // already waiting) never lets the wait time out, so a controller that
    // floods with reports that are no answer must meet the deadline here.
    if (session_.deadlinePassed()) {
        onTimeout();
        return;
    }
    if (!session_.readAgain(answerEvent))
        pendingFailure_ = kIoErrorText;   // the session has cancelled itself
}

void UploadWorker::captureBlock(BitArray& map, uint8_t* kept, uint64_t p, const uint8_t* data, uint32_t n)
{
    std::memcpy(kept + p, data, n);
    for (uint32_t i = 0; i < n; ++i)
        setBit(map, p + i);
}

void UploadWorker::judgeBlock(Chip chip, BitArray& map, uint64_t p, const uint8_t* data, const uint8_t* expected,
                              uint32_t n)
{
    // Every byte of the block is judged again, verified before or not.
    for (uint32_t i = 0; i < n; ++i) {
        if (data[i] == expected[i]) {
            setBit(map, p + i);
            observer_.byteVerified(numberOf(chip), p + i);
        } else {
            clearBit(map, p + i);
            observer_.byteMismatch(numberOf(chip), p + i, pass_);
        }
    }
}

// A controller that floods with reports that are no answer would otherwise
// put a line into the log for every report until the deadline passes: a few
// warnings are logged for each request, the rest only read past.
void UploadWorker::warnForThisRequest(const char* text)
{
    if (warningsForThisRequest_ >= kWarningsPerRequest)
        return;
    ++warningsForThisRequest_;
    log(LogLevel::Warning, text);
}

void UploadWorker::writeRequest(uint32_t state, const OutputReport& report, IoEvent doneEvent)
{
    warningsForThisRequest_ = 0;
    if (!session_.writeStep(state, report, doneEvent))
        pendingFailure_ = kIoErrorText;   // the session has cancelled itself
}

void UploadWorker::fail(const char* failureText)
{
    pendingFailure_ = failureText;
    session_.selfCancel();
}

void UploadWorker::complete()
{
    checkTransition(session_.stepState, kIdle);
    observer_.uploadCompleted();
    session_.finish();
}

void UploadWorker::log(LogLevel level, const char* format, uint32_t argument)
{
    observer_.logMessage(numberOf(level), format, argument);
}

void UploadWorker::reportFailures(const BitArray& map, uint64_t failures, const char* expertTotal)
{
    if (!upload_.expertMode) {
        log(LogLevel::Warning, "Total of %u verify failures.", uint32_t(failures));
        return;
    }
    log(LogLevel::Warning, expertTotal, uint32_t(failures));
    uint64_t offset = 0;
    for (int listed = 0; listed < kListedFailures; ++listed) {
        offset = findClearBit(map, offset);
        if (offset >= map.bitCount)
            break;
        log(LogLevel::Detail, "Verify failure at address %04x.", uint32_t(offset));
        ++offset;
    }
}

} // namespace tarv::upload
