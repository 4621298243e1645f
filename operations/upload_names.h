// Names for the numbers the upload's observer callbacks carry: the level of a
// log line, the stage of a progress report and the chip of a verified byte.
// The callbacks' signatures are fixed and take plain numbers; the upload
// makes them from these names, and each observer turns them back into names
// once, with the *Of functions below, where the callback arrives.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>

namespace tarv {

// The level of a log line. The upload reports Detail (single verify
// failures), Success (progress and success) and Warning (discarded answers,
// failure totals); the front ends add Error and Faint for lines of their own.
enum class LogLevel : uint32_t {
    Detail = 0,
    Success = 1,
    Warning = 2,
    Error = 3,
    Faint = 4,
};

// What a progress report's block is: the write or the read of one chip, or
// a backup's read (offsets from the start of what the backup reads).
enum class UploadStage : uint32_t {
    TusbWrite = 0,
    TusbRead = 1,
    Stm32Write = 2,
    Stm32Read = 3,
    TusbBackupRead = 4,
    Stm32BackupRead = 5,
};

enum class Chip : uint32_t {
    Tusb = 0,
    Stm32 = 1,
};

// Both chips, in the order of their numbers.
inline constexpr Chip kChips[] = {Chip::Tusb, Chip::Stm32};

// The chip's name as its user reads it.
constexpr const char* chipName(Chip chip)
{
    return chip == Chip::Tusb ? "TUSB3200" : "STM32";
}

// What each stage is, in the order of UploadStage.
struct UploadStageFacts {
    UploadStage stage;
    Chip chip;
    bool read;     // a read (of a pass or of a backup), else a write
    bool backup;   // a backup's read
};

inline constexpr UploadStageFacts kUploadStages[] = {
    {UploadStage::TusbWrite, Chip::Tusb, false, false},
    {UploadStage::TusbRead, Chip::Tusb, true, false},
    {UploadStage::Stm32Write, Chip::Stm32, false, false},
    {UploadStage::Stm32Read, Chip::Stm32, true, false},
    {UploadStage::TusbBackupRead, Chip::Tusb, true, true},
    {UploadStage::Stm32BackupRead, Chip::Stm32, true, true},
};

constexpr bool stagesInOrder()
{
    for (uint32_t i = 0; i < std::size(kUploadStages); ++i)
        if (uint32_t(kUploadStages[i].stage) != i)
            return false;
    return true;
}
static_assert(stagesInOrder(), "kUploadStages is indexed by the stage's number");

constexpr const UploadStageFacts& factsOf(UploadStage stage)
{
    return kUploadStages[uint32_t(stage)];
}

// The number as the callbacks carry it.
constexpr uint32_t numberOf(LogLevel level) { return uint32_t(level); }
constexpr uint32_t numberOf(UploadStage stage) { return uint32_t(stage); }
constexpr uint32_t numberOf(Chip chip) { return uint32_t(chip); }

// The name of a callback's number; none for a number that names nothing
// (which the observer then ignores or shows plainly, never guesses at).
constexpr std::optional<LogLevel> logLevelOf(uint32_t number)
{
    if (number > uint32_t(LogLevel::Faint))
        return std::nullopt;
    return LogLevel(number);
}

constexpr std::optional<UploadStage> uploadStageOf(uint32_t number)
{
    if (number >= std::size(kUploadStages))
        return std::nullopt;
    return kUploadStages[number].stage;
}

constexpr std::optional<Chip> chipOf(uint32_t number)
{
    if (number > uint32_t(Chip::Stm32))
        return std::nullopt;
    return Chip(number);
}

} // namespace tarv
