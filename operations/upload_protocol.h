// The requests of the firmware upload and the judgement of its answers.
//
// Requests are 33-byte output reports: 00, command, length (2 + payload),
// payload, zero fill. Addresses travel high byte first. Data starts at byte 7
// of a request and at byte 8 of an answer. The target byte selects the chip
// (0 TUSB3200, 1 STM32).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "operations/async_communication.h"

namespace tarv::upload {

enum Command : uint8_t {
    kSetUploadMode = 0x64,
    kReadMemory = 0x65,
    kWriteMemory = 0x66,
    kSetWriteAddress = 0x6E,
    kWriteNext = 0x70,
};

enum Target : uint8_t { kTargetTusb = 0, kTargetStm32 = 1 };

// Most data bytes one request carries (7 header bytes + 26 = 33) and one
// answer carries (8 header bytes + 57 = 65).
inline constexpr uint32_t kMaxWriteBlock = 26;
inline constexpr uint32_t kMaxReadBlock = 57;
inline constexpr uint32_t kRequestDataOffset = 7;
inline constexpr uint32_t kAnswerDataOffset = 8;

// Each builder fills the whole report (zero fill included). data.size() must
// be 1 to kMaxWriteBlock, count 1 to kMaxReadBlock; only the low 16 bits of an
// address travel.
void buildSetUploadMode(OutputReport& report);
void buildReadMemory(OutputReport& report, uint8_t target, uint32_t address, uint32_t count);
void buildWriteMemory(OutputReport& report, uint8_t target, uint32_t address, std::span<const uint8_t> data);
void buildSetWriteAddress(OutputReport& report, uint32_t address);
void buildWriteNext(OutputReport& report, std::span<const uint8_t> data);

// What a step accepts as its answer: bytes 1 and 2 decide whether the answer
// belongs to the step at all; the other fields, when given, must match too.
struct ExpectedAnswer {
    uint8_t command = 0;
    uint8_t length = 0;
    std::optional<uint8_t> otherLength;   // a second accepted length byte
    std::optional<uint8_t> target;        // byte 3
    std::optional<uint16_t> address;      // bytes 4 (high) and 5 (low)
    std::optional<uint8_t> count;         // byte 6
};

enum class AnswerVerdict {
    TransferFailed,  // the read itself failed: fatal
    StatusReport,    // 00 35: no answer; read again silently
    Accepted,
    Invalid,         // bytes 1 and 2 fit the step, another examined byte does not
    Unexpected,      // anything else (wrong byte count or report ID included)
};

AnswerVerdict judgeAnswer(bool transferred, uint32_t bytes, const InputReport& report,
                          const ExpectedAnswer& expected);

// The accepted answers of each request.
ExpectedAnswer writeMemoryAnswer(uint8_t target, uint32_t address, uint32_t count);
ExpectedAnswer readMemoryAnswer(uint8_t target, uint32_t address, uint32_t count);
ExpectedAnswer setWriteAddressAnswer(uint32_t address);
ExpectedAnswer writeNextAnswer(uint32_t count);

// The SetUploadMode answer, whose step treats everything but a status report
// and its own answer as fatal.
enum class ModeAnswer { TransferFailed, StatusReport, Set, Refused, Unexpected };
ModeAnswer judgeModeAnswer(bool transferred, uint32_t bytes, const InputReport& report);

} // namespace tarv::upload
