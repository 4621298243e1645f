/*
 * Builds the upload's output reports and judges the input reports that answer them. Each builder
 * starts from a zeroed report holding command and length, then places target, a two-byte address
 * and a count or data. judgeAnswer first lets AsyncCommunication::checkInputReport classify the
 * transfer, and only then compares an answer's bytes with an ExpectedAnswer from the *Answer
 * functions.
 */
#include "operations/upload_protocol.h"

#include <algorithm>
#include <cstring>

namespace tarv::upload {
namespace {

void startReport(OutputReport& report, uint8_t command, uint8_t length)
{
    // Zeroing first gives report ID 0 and zero fill, whatever the reused buffer held.
    std::memset(report, 0, sizeof report);
    report[1] = command;
    report[2] = length;
}

void putAddress(uint8_t* at, uint32_t address)
{
    // Only the low 16 bits travel, high byte first: 0x12345 goes as 0x23, 0x45.
    at[0] = uint8_t(address >> 8);
    at[1] = uint8_t(address);
}

void putData(OutputReport& report, std::span<const uint8_t> data)
{
    const size_t n = std::min<size_t>(data.size(), kMaxWriteBlock);
    // Byte 6 holds the data count; at most 26 bytes are copied, ending at byte 32 of the 33.
    report[6] = uint8_t(n);
    std::memcpy(report + kRequestDataOffset, data.data(), n);
}

} // namespace

void buildSetUploadMode(OutputReport& report)
{
    startReport(report, kSetUploadMode, 5);
    report[3] = 0x42;
    report[4] = 0x4C;
    report[5] = 0x01;
}

void buildReadMemory(OutputReport& report, uint8_t target, uint32_t address, uint32_t count)
{
    startReport(report, kReadMemory, 6);
    report[3] = target;
    putAddress(report + 4, address);
    report[6] = uint8_t(std::min(count, kMaxReadBlock));
}

void buildWriteMemory(OutputReport& report, uint8_t target, uint32_t address, std::span<const uint8_t> data)
{
    const size_t n = std::min<size_t>(data.size(), kMaxWriteBlock);
    // The length counts code, length, target, two address bytes, count and data, so 26 data bytes
    // give 32.
    startReport(report, kWriteMemory, uint8_t(n + 6));
    report[3] = target;
    putAddress(report + 4, address);
    putData(report, data);
}

void buildSetWriteAddress(OutputReport& report, uint32_t address)
{
    startReport(report, kSetWriteAddress, 5);
    report[3] = kTargetStm32;
    putAddress(report + 4, address);
}

void buildWriteNext(OutputReport& report, std::span<const uint8_t> data)
{
    const size_t n = std::min<size_t>(data.size(), kMaxWriteBlock);
    // Same layout as WriteMemory, but bytes 4 and 5 stay zero because no address is sent.
    startReport(report, kWriteNext, uint8_t(n + 6));
    report[3] = kTargetStm32;
    putData(report, data);
}

AnswerVerdict judgeAnswer(bool transferred, uint32_t bytes, const InputReport& report,
                          const ExpectedAnswer& expected)
{
    switch (AsyncCommunication::checkInputReport(transferred, bytes, report)) {
    case AsyncCommunication::InputCheck::TransferFailed:
        return AnswerVerdict::TransferFailed;
    case AsyncCommunication::InputCheck::StatusReport:
        return AnswerVerdict::StatusReport;
    case AsyncCommunication::InputCheck::WrongByteCount:
    case AsyncCommunication::InputCheck::WrongReportId:
    case AsyncCommunication::InputCheck::BadStatus:
        return AnswerVerdict::Unexpected;
    case AsyncCommunication::InputCheck::Answer:
        break;
    }
    // Code and length decide whether the answer belongs to the step. A mismatch there is
    // Unexpected, while a mismatch in target, address or count below is Invalid.
    const bool lengthFits = report[2] == expected.length || (expected.otherLength && report[2] == *expected.otherLength);
    if (report[1] != expected.command || !lengthFits)
        return AnswerVerdict::Unexpected;
    if (expected.target && report[3] != *expected.target)
        return AnswerVerdict::Invalid;
    // The address is compared as it was sent: high byte at 4, low at 5.
    if (expected.address && (report[4] != uint8_t(*expected.address >> 8) || report[5] != uint8_t(*expected.address)))
        return AnswerVerdict::Invalid;
    if (expected.count && report[6] != *expected.count)
        return AnswerVerdict::Invalid;
    return AnswerVerdict::Accepted;
}

ExpectedAnswer writeMemoryAnswer(uint8_t target, uint32_t address, uint32_t count)
{
    return {kWriteMemory, 7, std::nullopt, target, uint16_t(address), uint8_t(count)};
}

ExpectedAnswer readMemoryAnswer(uint8_t target, uint32_t address, uint32_t count)
{
    // The length covers bytes 1 to 7 plus the data, so a 57-byte read is answered with length 64
    // and data at bytes 8 to 64.
    return {kReadMemory, uint8_t(count + 7), std::nullopt, target, uint16_t(address), uint8_t(count)};
}

ExpectedAnswer setWriteAddressAnswer(uint32_t address)
{
    return {kSetWriteAddress, 7, std::nullopt, kTargetStm32, uint16_t(address), std::nullopt};
}

ExpectedAnswer writeNextAnswer(uint32_t count)
{
    // Answers of length 6 and 7 are both accepted; bytes 4 and 5 are not
    // examined.
    return {kWriteNext, 7, uint8_t(6), kTargetStm32, std::nullopt, uint8_t(count)};
}

ModeAnswer judgeModeAnswer(bool transferred, uint32_t bytes, const InputReport& report)
{
    switch (AsyncCommunication::checkInputReport(transferred, bytes, report)) {
    case AsyncCommunication::InputCheck::TransferFailed:
        return ModeAnswer::TransferFailed;
    case AsyncCommunication::InputCheck::StatusReport:
        return ModeAnswer::StatusReport;
    case AsyncCommunication::InputCheck::Answer:
        // Length 3 leaves one result byte: 1 means set, any other value a refusal. Other answers,
        // including a wrong byte count or report ID, are Unexpected.
        if (report[1] == kSetUploadMode && report[2] == 3)
            return report[3] == 1 ? ModeAnswer::Set : ModeAnswer::Refused;
        return ModeAnswer::Unexpected;
    default:
        return ModeAnswer::Unexpected;
    }
}

} // namespace tarv::upload
