// The worker loop of TarvFirmwareUpload and its state, which lives on the
// worker thread only. One object per run of the worker thread.
//
// Its states, the events they wait for and the steps between them are the
// rows of upload_states.h; docs/developer/ shows them as a diagram.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/bit_array.h"
#include "operations/tarv_firmware_upload.h"
#include "operations/upload_names.h"
#include "operations/upload_protocol.h"
#include "operations/upload_states.h"

namespace tarv::upload {

// The I/O event that a state waits for.
IoEvent eventOfState(uint32_t state);

// The steps the worker took that no row of kUploadTransitions lists, counted
// over the whole process (the tests require none), and the first of them.
struct UnlistedTransitions {
    uint32_t count = 0;
    uint32_t firstFrom = 0;
    uint32_t firstTo = 0;
};
UnlistedTransitions unlistedTransitions();

// STM32 geometry.
inline constexpr uint32_t kStm32PageSize = 1024;
inline constexpr uint32_t kStm32LastPage = 0xFC00;
inline constexpr uint32_t kStm32ChecksumWord = 0xFFFC;

// What the read passes of the two chips do differently. One routine
// (upload_read_pass.cpp) runs both: it reads the chip's unverified bytes,
// judges them against the image (or keeps them for a backup) and, at the end
// of a pass, goes on to the next chip, completes, or rewrites what differs.
struct ChipReading {
    Chip chip;                         // of byteVerified, byteMismatch
    Target target;                     // of the ReadMemory requests
    UploadStage readStage;             // progress stage of a read pass
    UploadStage backupStage;           // and of a backup's read
    State requesting;                  // the ReadMemory being written
    IoEvent readDone;
    IoEvent readAnswer;                // its answer; also the go signal of a read pass
    State writeGo;                     // the write pass that rewrites what differs
    IoEvent writeGoEvent;
    bool rewritesWholePages;           // pages below the last one are rewritten whole
    bool lengthInFirstBlock;           // a backup learns from the first block how far to read
    const char* passCompleted;         // the expert log lines
    const char* uploadedWithoutErrors;
    const char* expertFailureTotal;
};

inline constexpr ChipReading kTusbReading = {
    .chip = Chip::Tusb,
    .target = kTargetTusb,
    .readStage = UploadStage::TusbRead,
    .backupStage = UploadStage::TusbBackupRead,
    .requesting = kTusbReadRequesting,
    .readDone = kTusbReadDone,
    .readAnswer = kTusbReadAnswer,
    .writeGo = kTusbWriteGo,
    .writeGoEvent = kTusbWriteAnswer,
    .rewritesWholePages = false,
    .lengthInFirstBlock = true,
    .passCompleted = "TUSB3200 read pass %u completed.",
    .uploadedWithoutErrors = "TUSB3200 firmware uploaded without verify errors.",
    .expertFailureTotal = "Total of %u verify failures in TUSB3200 upload.",
};

inline constexpr ChipReading kStm32Reading = {
    .chip = Chip::Stm32,
    .target = kTargetStm32,
    .readStage = UploadStage::Stm32Read,
    .backupStage = UploadStage::Stm32BackupRead,
    .requesting = kStm32ReadRequesting,
    .readDone = kStm32ReadDone,
    .readAnswer = kStm32ReadAnswer,
    .writeGo = kStm32WriteGo,
    .writeGoEvent = kStm32WriteAnswer,
    .rewritesWholePages = true,
    .lengthInFirstBlock = false,
    .passCompleted = "STM32 read pass %u completed.",
    .uploadedWithoutErrors = "STM32 firmware uploaded without verify errors.",
    .expertFailureTotal = "Total of %u verify failures in STM32 upload.",
};

class UploadWorker {
public:
    // upload gives the start parameters, shell the session and the path.
    UploadWorker(TarvFirmwareUpload& upload, WorkerShell& shell);
    // The loop; returns on the exit event.
    void run();

private:
    using Session = AsyncCommunication::WorkerSession;

    void onStart();
    void onCancel();
    void onTimeout();
    void onIoEvent(std::size_t ioEvent);
    // Counts a step from `from` to the session's state that no row lists.
    void checkTransition(uint32_t from, uint32_t to);

    // Shared steps.
    void afterRequestWritten(uint32_t nextState, IoEvent answerEvent);
    void onModeAnswer();
    // After upload mode (and the backup): the first selected reading.
    void beginStages();
    // A chip's first pass (or the backup's first read) begins with the go
    // signal of goState on goEvent: pass 0, from offset 0, no stream.
    void beginPasses(State goState, IoEvent goEvent);
    void resetPasses();
    // The maps of the image's chips; false when they cannot be had.
    bool sizeMapsForImage();
    // A read block: kept for the backup, or compared with the image's bytes.
    void captureBlock(BitArray& map, uint8_t* kept, uint64_t p, const uint8_t* data, uint32_t n);
    void judgeBlock(Chip chip, BitArray& map, uint64_t p, const uint8_t* data, const uint8_t* expected,
                    uint32_t n);
    // Takes the completed answer and judges it. True when the step may go on;
    // false when it reads again (the verdict is logged) or failed.
    bool takeAcceptedAnswer(IoEvent answerEvent, const ExpectedAnswer& expected);
    // After a skipped status report or a discarded answer: reads again for
    // the same step, or takes the step's time-out when its deadline has passed.
    void readAgainBeforeDeadline(IoEvent answerEvent);
    void writeRequest(uint32_t state, const OutputReport& report, IoEvent doneEvent);
    // Logs a warning about a report that is no answer, at most
    // kWarningsPerRequest times for one request.
    static constexpr uint32_t kWarningsPerRequest = 4;
    void warnForThisRequest(const char* text);
    void fail(const char* failureText);
    void complete();
    void log(LogLevel level, const char* format, uint32_t argument = 0);
    // Logs the totals of a read pass with failures (after pass 0 only).
    void reportFailures(const BitArray& map, uint64_t failures, const char* expertTotal);

    // The read passes of both chips.
    void readNext(const ChipReading& reading);
    void onReadAnswer(const ChipReading& reading);
    void endReadPass(const ChipReading& reading);
    // After the chip's last read: the next chip, the backup, or the end.
    void afterChipRead(const ChipReading& reading);
    bool isLastChip(const ChipReading& reading) const { return reading.chip == Chip::Stm32 || !uploadStm32_; }
    BitArray& mapOf(const ChipReading& reading) { return reading.chip == Chip::Tusb ? tusbMap_ : stm32Map_; }
    uint32_t baseOf(const ChipReading& reading) const { return reading.chip == Chip::Tusb ? tusbBase_ : stm32Base_; }
    OutputReport& readRequestOf(const ChipReading& reading)
    {
        return reading.chip == Chip::Tusb ? tusbReadRequest_ : stm32ReadRequest_;
    }
    uint8_t* captureOf(const ChipReading& reading)
    {
        return (reading.chip == Chip::Tusb ? tusbCapture_ : stm32Capture_).get();
    }
    // The image bytes a read block at p of n bytes is compared with.
    const uint8_t* expectedBytes(const ChipReading& reading, uint64_t p, uint32_t n);

    // TUSB3200 stage (its write passes).
    void tusbWriteNext();
    void onTusbWriteAnswer();
    void endTusbWritePass();

    // The backup: both chips read whole before anything is written.
    bool allocateCapture();
    void beginCapture();
    bool takeCapturedTusbLength();
    void endCapture();

    // STM32 stage.
    void beginStm32Stage();
    void beginStm32Reading();
    // Read pass 0 of a chip: from the backup's memories when this session
    // read them and they cover the chip's image (the chips are read once),
    // else from the chip.
    void beginFirstReading(const ChipReading& reading);
    bool judgeFromCapture(const ChipReading& reading);
    void onInvalidateAnswer();
    void stm32WriteNext();
    void onSetAddressAnswer();
    void onDataAnswer();
    void endStm32WritePass();
    bool onDataAnswerTimeout();
    uint64_t stm32Size() const { return stm32Map_.bitCount; }
    uint32_t stm32AddressOf(uint64_t offset) const;

    TarvFirmwareUpload& upload_;
    WorkerShell& shell_;
    TarvFirmwareUpload::ObserverIf& observer_;
    Session session_;

    const char* pendingFailure_ = nullptr;
    std::string backupRefusal_;   // the backup's refusal text, kept for uploadFailed
    uint32_t warningsForThisRequest_ = 0;
    const FirmwareImage* image_ = nullptr;   // taken from the operation at each start
    bool uploadTusb_ = false;
    bool uploadStm32_ = false;
    bool skipVerification_ = false;
    TarvFirmwareUpload::BackupIf* backup_ = nullptr;
    bool verifyOnly_ = false;
    bool capturing_ = false;      // the read passes keep what they read for the backup
    bool captured_ = false;       // the backup's memories of this session are in the captures
    uint64_t capturedTusbLength_ = 0;
    uint32_t tusbBase_ = 0;       // chip addresses of map offset 0
    uint32_t stm32Base_ = 0;
    std::unique_ptr<uint8_t[]> tusbCapture_;    // kTusbLengthMax bytes, once a backup asked for them
    std::unique_ptr<uint8_t[]> stm32Capture_;   // kBackupStm32Size bytes
    uint32_t pass_ = 0;
    uint64_t position_ = 0;       // where the search for the next block starts
    uint64_t blockStart_ = 0;     // image offset of the block in flight
    uint32_t writeLength_ = 0;    // bytes of the block being written
    uint32_t readLength_ = 0;     // bytes of the block being read
    static constexpr uint64_t kNoStream = ~uint64_t(0);
    uint64_t streamPosition_ = kNoStream;   // where the next WriteNext lands
    // Data answers lost since the stream last got past a lost one. After a
    // lost answer the block (below the last page: its whole page) is sent
    // again; a link that loses an answer this often before the stream gets
    // past the last loss is dead, and the upload ends instead of retrying
    // for ever.
    static constexpr uint32_t kMaxDataTimeouts = 5;
    uint32_t dataTimeouts_ = 0;
    uint64_t lostAnswerAt_ = 0;   // image offset of the block whose answer was lost last
    BitArray tusbMap_;
    BitArray stm32Map_;

    OutputReport modeRequest_ = {};
    OutputReport tusbWriteRequest_ = {};
    OutputReport tusbReadRequest_ = {};
    OutputReport stm32WriteRequest_ = {};
    OutputReport stm32ReadRequest_ = {};
    uint8_t expected_[kMaxReadBlock] = {};   // image bytes a read block is compared with
};

} // namespace tarv::upload
