/*
 * Reads a recorded transcript into exchanges, each a host request with the reports recorded after
 * it, and plays them back in order. load only fetches the file's text and hands it to parse;
 * answer then matches each host request against the exchange at next_ and returns its recorded
 * reports. The first mismatch sets divergence_, which ends the replay for good, and verdict
 * reports it or the requests the host never sent. recordedSerial works apart from the replay
 * state, rebuilding the serial-number descriptor from the memory reads and writes in the
 * recording.
 */
#include "sim/transcript_replay.h"

#include <cstdio>
#include <sstream>

#include "platform/file_reading.h"

namespace tarv::sim {
namespace {

// Command codes as they appear in byte 1 of requests and answers; recordedSerial looks only for
// these two.
constexpr uint8_t kReadMemory = 0x65;
constexpr uint8_t kWriteMemory = 0x66;
// Far more than the longest upload's reports; a bigger file is no recording.
constexpr int64_t kLongestTranscript = int64_t(1) << 30;

// Used only for the texts of divergence and verdict, so the seconds column is left out: direction
// '>' with bytes {0x00, 0x0A} gives "> 00 0A", in uppercase hex whatever case the file used.
std::string reportText(char direction, const uint8_t* bytes, size_t size)
{
    std::string text(1, direction);
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < size; ++i) {
        text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// One report line: "SECONDS DIRECTION HEX...". False when it is not one.
bool parseLine(const std::string& line, char& direction, std::vector<uint8_t>& bytes)
{
    // The leading seconds are read but dropped. bytes is cleared first so the caller can reuse one
    // vector across lines. A direction with no bytes after it passes here and is rejected later by
    // the size check.
    std::istringstream in(line);
    double seconds;
    std::string word;
    if (!(in >> seconds) || !(in >> word) || (word != ">" && word != "<"))
        return false;
    direction = word[0];
    bytes.clear();
    while (in >> word) {
        // Each byte must be exactly two hex digits, so "0A" gives 10, while "A" or "0AB" rejects
        // the whole line.
        if (word.size() != 2)
            return false;
        unsigned value = 0;
        for (char c : word) {
            // Either case is accepted; any other character maps to -1 and rejects the line.
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0)
                return false;
            value = value * 16 + unsigned(digit);
        }
        bytes.push_back(uint8_t(value));
    }
    return true;
}

} // namespace

Result<std::unique_ptr<TranscriptReplay>> TranscriptReplay::load(const std::string& path)
{
    // Through the seam that opens nothing but a regular file, and without
    // blocking: a FIFO named as the recording must not stall the run.
    platform::FileHandle file;
    const platform::OpenResult opened = platform::openRegularFileForReading(path.c_str(), file);
    if (opened == platform::OpenResult::NotRegularFile)
        return Error(ErrorKind::Invalid, "the transcript '" + path + "' is not a regular file");
    // A failed open also ends up here as size -1, so every OpenResult other than Opened and
    // NotRegularFile becomes an Io error.
    const int64_t size = opened == platform::OpenResult::Opened ? platform::sizeFromEnd(file.get()) : -1;
    // The size is checked before the buffer is allocated. Because it was taken from the end, the
    // file is rewound so the read starts at byte 0.
    if (size < 0 || size > kLongestTranscript || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return Error(ErrorKind::Io, "cannot read the transcript '" + path + "'");
    std::string text(size_t(size), '\0');
    // A short read, such as a file that shrank after its size was taken, is an Io error rather
    // than a truncated parse.
    if (std::fread(text.data(), 1, text.size(), file.get()) != text.size())
        return Error(ErrorKind::Io, "cannot read the transcript '" + path + "'");
    return parse(text, path);
}

Result<std::unique_ptr<TranscriptReplay>> TranscriptReplay::parse(const std::string& text, const std::string& name)
{
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<TranscriptReplay> replay(new TranscriptReplay());
    replay->name_ = name;
    std::istringstream lines(text);
    std::string line;
    std::vector<uint8_t> bytes;
    // number counts every line, skipped ones included, so error texts and Exchange::line match the
    // line numbers in the file.
    for (size_t number = 1; std::getline(lines, line); ++number) {
        // Dropping a trailing CR lets files with CRLF line ends parse.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A blank or whitespace-only line, or one whose first non-blank character is '#', is
        // skipped.
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        char direction = 0;
        const std::string where = name + " line " + std::to_string(number);
        if (!parseLine(line, direction, bytes))
            return Error(ErrorKind::Invalid, where + ": not a report (seconds, '>' or '<', bytes in hex)");
        if (direction == '>') {
            // A request must have exactly the size of OutputReport, and an input report exactly
            // that of InputReport; any other count rejects the whole transcript.
            if (bytes.size() != std::tuple_size_v<OutputReport>)
                return Error(ErrorKind::Invalid,
                             where + ": a request has 33 bytes, this one " + std::to_string(bytes.size()));
            Exchange exchange;
            exchange.line = number;
            std::copy(bytes.begin(), bytes.end(), exchange.request.begin());
            replay->exchanges_.push_back(std::move(exchange));
        } else {
            if (bytes.size() != std::tuple_size_v<InputReport>)
                return Error(ErrorKind::Invalid,
                             where + ": an input report has 65 bytes, this one " + std::to_string(bytes.size()));
            // Each '<' report belongs to the latest request before it. Reports recorded before any
            // request go to leading_ and are handed out with the first answer.
            InputReport report;
            std::copy(bytes.begin(), bytes.end(), report.begin());
            (replay->exchanges_.empty() ? replay->leading_ : replay->exchanges_.back().answers).push_back(report);
        }
    }
    // A text with no reports gives a replay with no exchanges: its first answer diverges at once,
    // and its verdict is empty only if the host sends nothing.
    return replay;
}

bool TranscriptReplay::answer(const OutputReport& request, std::vector<InputReport>& answers)
{
    // Once divergence_ is set, every later call fails without looking at the request.
    if (!divergence_.empty())
        return false;
    const std::string sent = reportText('>', request.data(), request.size());
    if (next_ >= exchanges_.size()) {
        divergence_ = name_ + ": the recording has no more requests, but the host sent \"" + sent + "\"";
        return false;
    }
    const Exchange& expected = exchanges_[next_];
    // The whole report must match byte for byte, report ID and trailing padding included.
    if (expected.request != request) {
        divergence_ = name_ + " line " + std::to_string(expected.line) + ": the recording has \"" +
                      reportText('>', expected.request.data(), expected.request.size()) +
                      "\", but the host sent \"" + sent + "\"";
        return false;
    }
    // answers is overwritten only for the first exchange, with leading_; later exchanges append to
    // whatever it already holds.
    if (next_ == 0)
        answers = leading_;
    answers.insert(answers.end(), expected.answers.begin(), expected.answers.end());
    // next_ advances only on a match, so after a divergence it still points at the exchange that
    // failed.
    ++next_;
    return true;
}

std::string TranscriptReplay::verdict() const
{
    // A divergence wins over unsent requests. The verdict is empty only when every recorded
    // request was matched.
    if (!divergence_.empty())
        return divergence_;
    if (next_ < exchanges_.size()) {
        const Exchange& expected = exchanges_[next_];
        return name_ + " line " + std::to_string(expected.line) + ": the host stopped, but the recording goes on with \"" +
               reportText('>', expected.request.data(), expected.request.size()) + "\"";
    }
    return {};
}

std::optional<std::string> TranscriptReplay::recordedSerial() const
{
    // The TUSB3200 memory as the recording shows it: what the controller
    // answered to reads first (its memory before any write), then what the
    // host wrote where nothing was read.
    std::vector<int> memory(kTusbMemorySize, -1);
    // learn fills only bytes still at -1, so the first source to show a byte wins; all answers are
    // scanned before any request, which is why reads win over writes. Bytes past kTusbMemorySize
    // are dropped.
    auto learn = [&](uint32_t address, const uint8_t* data, uint32_t count) {
        for (uint32_t i = 0; i < count && address + i < kTusbMemorySize; ++i)
            if (memory[address + i] < 0)
                memory[address + i] = data[i];
    };
    // A read answer carries the command in byte 1, target 0 (the TUSB memory) in byte 3, a
    // big-endian address in bytes 4 and 5, and the count in byte 6, with data from byte 8; the
    // count must fit inside the report. For example, bytes 4 and 5 of 0x01 and 0x20 give address
    // 0x0120.
    for (const Exchange& exchange : exchanges_)
        for (const InputReport& answer : exchange.answers)
            if (answer[1] == kReadMemory && answer[3] == 0 && answer[6] <= answer.size() - 8)
                learn(uint32_t(answer[4]) << 8 | answer[5], &answer[8], answer[6]);
    for (const Exchange& exchange : exchanges_) {
        const OutputReport& request = exchange.request;
        // Write requests have the same header, but their data starts at byte 7.
        if (request[1] == kWriteMemory && request[3] == 0 && request[6] <= request.size() - 7)
            learn(uint32_t(request[4]) << 8 | request[5], &request[7], request[6]);
    }
    // A USB string descriptor: byte 0 is its total length, byte 1 type 3, then two-byte units. An
    // even length from 2 to 22 allows at most 10 characters; length 18 gives 8, and length 2 gives
    // an empty serial rather than nothing.
    const int length = memory[kSerialDescriptorAddress];
    if (length < 2 || length > 22 || length % 2 != 0 || memory[kSerialDescriptorAddress + 1] != 3)
        return std::nullopt;
    std::string serial;
    for (int i = 2; i < length; i += 2) {
        // Only the low byte of each unit is kept, but both bytes must have been seen, or there is
        // no serial.
        const int low = memory[kSerialDescriptorAddress + i];
        if (low < 0 || memory[kSerialDescriptorAddress + i + 1] < 0)
            return std::nullopt;
        serial.push_back(char(low));
    }
    return serial;
}

} // namespace tarv::sim
