// The upload's requests byte for byte, and how its answers are judged.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "operations/upload_protocol.h"

namespace tarv::upload {
namespace {

// Copies the whole fixed-size report, not just its used head, so any filler a builder leaves
// behind makes the comparison fail.
std::vector<uint8_t> bytesOf(const OutputReport& report)
{
    return {report, report + platform::kOutputReportSize};
}

// Extends an expected request head with zeros to the full report size, matching what bytesOf
// returns.
std::vector<uint8_t> padded(std::vector<uint8_t> head)
{
    head.resize(platform::kOutputReportSize, 0);
    return head;
}

// Every request starts with report ID 0, then the command byte and a length byte. The length
// counts the bytes after the report ID. For a memory read that is 0x65, 0x06, the target, two
// address bytes and the count: 6 bytes.
TEST(UploadRequests, AreFramedWithBigEndianAddressesAndZeroFill)
{
    OutputReport report;
    std::memset(report, 0xAA, sizeof report);   // every builder must clear what it does not set
    buildSetUploadMode(report);
    EXPECT_EQ(bytesOf(report), padded({0x00, 0x64, 0x05, 0x42, 0x4C, 0x01}));

    std::memset(report, 0xAA, sizeof report);
    // kTargetStm32 goes out as target byte 0x01, and address 0x1234 as 0x12 then 0x34, high byte
    // first.
    buildReadMemory(report, kTargetStm32, 0x1234, 57);
    EXPECT_EQ(bytesOf(report), padded({0x00, 0x65, 0x06, 0x01, 0x12, 0x34, 57}));

    const std::array<uint8_t, 4> zeros{};
    std::memset(report, 0xAA, sizeof report);
    // Write length 0x0A counts the command, the length byte, the target, two address bytes, the
    // data count and the 4 data bytes.
    buildWriteMemory(report, kTargetStm32, 0xFFFC, zeros);
    EXPECT_EQ(bytesOf(report), padded({0x00, 0x66, 0x0A, 0x01, 0xFF, 0xFC, 0x04, 0, 0, 0, 0}));

    std::memset(report, 0xAA, sizeof report);
    // Takes no target argument, yet the request carries target byte 0x01.
    buildSetWriteAddress(report, 0x1000);
    EXPECT_EQ(bytesOf(report), padded({0x00, 0x6E, 0x05, 0x01, 0x10, 0x00}));

    std::vector<uint8_t> data(26);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(0xC0 + i);
    std::memset(report, 0xAA, sizeof report);
    buildWriteNext(report, data);
    // Always target 0x01 and address 0x0000. Length 32 is 6 header bytes plus the 26 data bytes.
    std::vector<uint8_t> expected{0x00, 0x70, 32, 0x01, 0x00, 0x00, 26};
    for (const uint8_t byte : data)  // (GCC 12 warns falsely of bounds on a range insert here)
        expected.push_back(byte);
    EXPECT_EQ(bytesOf(report), expected);   // 7 + 26 bytes fill the report exactly

    std::memset(report, 0xAA, sizeof report);
    // kTargetTusb goes out as target byte 0x00. Only the first two data bytes (0xC0, 0xC1) are
    // sent, so the length byte is 6 + 2 = 8.
    buildWriteMemory(report, kTargetTusb, 0x1FFE, std::span<const uint8_t>(data).first(2));
    EXPECT_EQ(bytesOf(report), padded({0x00, 0x66, 0x08, 0x00, 0x1F, 0xFE, 0x02, 0xC0, 0xC1}));
}

// One answer to judge: its leading bytes, the byte count the transfer reported, and the request it
// should echo.
struct AnswerCase {
    const char* name;
    std::vector<uint8_t> head;   // bytes 0.. of the answer, the rest zero
    uint32_t bytes;
    ExpectedAnswer expected;
    AnswerVerdict verdict;
};

// A wrong report ID, a short transfer, or a command or length byte the request does not expect
// makes an answer Unexpected. A correctly framed answer whose target, address or count differs
// from the request is Invalid. Command 0 with length 0x35 is a status report. Read answers carry
// length 64, and write and set-address answers carry 7. A write-next answer may carry length 6 or
// 7, and its address bytes are not compared.
TEST(UploadAnswers, AreAcceptedInvalidUnexpectedOrStatus)
{
    const ExpectedAnswer read = readMemoryAnswer(kTargetStm32, 0xFC39, 57);
    const ExpectedAnswer write = writeMemoryAnswer(kTargetTusb, 0x0104, 26);
    const ExpectedAnswer address = setWriteAddressAnswer(0x1400);
    const ExpectedAnswer next = writeNextAnswer(10);
    const std::vector<AnswerCase> cases = {
        {"read accepted", {0, 0x65, 64, 1, 0xFC, 0x39, 57}, 65, read, AnswerVerdict::Accepted},
        {"read, byte 7 not examined", {0, 0x65, 64, 1, 0xFC, 0x39, 57, 0xEE}, 65, read, AnswerVerdict::Accepted},
        {"read, other address", {0, 0x65, 64, 1, 0xFC, 0x3A, 57}, 65, read, AnswerVerdict::Invalid},
        {"read, other address high byte", {0, 0x65, 64, 1, 0xFD, 0x39, 57}, 65, read, AnswerVerdict::Invalid},
        {"read, other target", {0, 0x65, 64, 0, 0xFC, 0x39, 57}, 65, read, AnswerVerdict::Invalid},
        {"read, other count", {0, 0x65, 64, 1, 0xFC, 0x39, 56}, 65, read, AnswerVerdict::Invalid},
        {"read, other length", {0, 0x65, 63, 1, 0xFC, 0x39, 57}, 65, read, AnswerVerdict::Unexpected},
        {"read, other command", {0, 0x66, 64, 1, 0xFC, 0x39, 57}, 65, read, AnswerVerdict::Unexpected},
        {"short read", {0, 0x65, 64, 1, 0xFC, 0x39, 57}, 64, read, AnswerVerdict::Unexpected},
        {"report ID 1", {1, 0x65, 64, 1, 0xFC, 0x39, 57}, 65, read, AnswerVerdict::Unexpected},
        {"status report", {0, 0x00, 0x35}, 65, read, AnswerVerdict::StatusReport},
        {"command 0 with another length", {0, 0x00, 0x34}, 65, read, AnswerVerdict::Unexpected},
        {"write accepted", {0, 0x66, 7, 0, 0x01, 0x04, 26}, 65, write, AnswerVerdict::Accepted},
        {"write, other address", {0, 0x66, 7, 0, 0x01, 0x05, 26}, 65, write, AnswerVerdict::Invalid},
        {"write, other count", {0, 0x66, 7, 0, 0x01, 0x04, 25}, 65, write, AnswerVerdict::Invalid},
        {"write, length 6", {0, 0x66, 6, 0, 0x01, 0x04, 26}, 65, write, AnswerVerdict::Unexpected},
        {"address accepted, byte 6 free", {0, 0x6E, 7, 1, 0x14, 0x00, 0x99}, 65, address, AnswerVerdict::Accepted},
        {"address, other address", {0, 0x6E, 7, 1, 0x18, 0x00}, 65, address, AnswerVerdict::Invalid},
        {"address, target 0", {0, 0x6E, 7, 0, 0x14, 0x00}, 65, address, AnswerVerdict::Invalid},
        {"next, length 7", {0, 0x70, 7, 1, 0x55, 0x66, 10}, 65, next, AnswerVerdict::Accepted},
        {"next, length 6", {0, 0x70, 6, 1, 0x00, 0x00, 10}, 65, next, AnswerVerdict::Accepted},
        {"next, length 8", {0, 0x70, 8, 1, 0x00, 0x00, 10}, 65, next, AnswerVerdict::Unexpected},
        {"next, other count", {0, 0x70, 7, 1, 0x00, 0x00, 9}, 65, next, AnswerVerdict::Invalid},
        {"next, target 0", {0, 0x70, 7, 0, 0x00, 0x00, 10}, 65, next, AnswerVerdict::Invalid},
    };
    for (const AnswerCase& c : cases) {
        // Zeroed first, so every byte past the copied head is 0.
        InputReport report = {};
        std::copy(c.head.begin(), c.head.end(), report);
        EXPECT_EQ(judgeAnswer(true, c.bytes, report, c.expected), c.verdict) << c.name;
    }
    InputReport any = {};
    // A failed transfer wins over any report contents.
    EXPECT_EQ(judgeAnswer(false, 65, any, read), AnswerVerdict::TransferFailed);
}

// The status byte after length 3 decides the verdict: 1 means Set, and 0 or 2 mean Refused.
// Framing faults give Unexpected, as they do for other answers.
TEST(UploadAnswers, OfSetUploadModeAreSetRefusedOrUnexpected)
{
    struct Case {
        std::vector<uint8_t> head;
        uint32_t bytes;
        ModeAnswer verdict;
    };
    const std::vector<Case> cases = {
        {{0, 0x64, 3, 1}, 65, ModeAnswer::Set},
        {{0, 0x64, 3, 0}, 65, ModeAnswer::Refused},
        {{0, 0x64, 3, 2}, 65, ModeAnswer::Refused},
        {{0, 0x64, 4, 1}, 65, ModeAnswer::Unexpected},
        {{0, 0x65, 3, 1}, 65, ModeAnswer::Unexpected},
        {{0, 0x00, 0x35}, 65, ModeAnswer::StatusReport},
        {{0, 0x64, 3, 1}, 64, ModeAnswer::Unexpected},
        {{1, 0x64, 3, 1}, 65, ModeAnswer::Unexpected},
    };
    for (const Case& c : cases) {
        InputReport report = {};
        std::copy(c.head.begin(), c.head.end(), report);
        // The command and length bytes identify the failing case, since these cases have no names.
        EXPECT_EQ(judgeModeAnswer(true, c.bytes, report), c.verdict) << int(c.head[1]) << "/" << int(c.head[2]);
    }
    InputReport any = {};
    // Fails even with a byte count of 0, so the count is not consulted once the transfer has
    // failed.
    EXPECT_EQ(judgeModeAnswer(false, 0, any), ModeAnswer::TransferFailed);
}

} // namespace
} // namespace tarv::upload
