/*
 * Writes and reads back the station's record file. Each unit becomes one CSV line, with quoted
 * text fields and an ISO UTC time computed here without the C time library, or one JSON object.
 * open checks the path's type and the first line of an existing file before opening it for
 * appending, and writes the CSV header into an empty file. Every later line passes through
 * writeLine, which writes it and then syncs it.
 */
#include "cli/cli_station_record.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/cli_output.h"
#include "cli/cli_run_output.h"
#include "cli/file_output.h"

namespace tarv::cli {
namespace {

std::string versionOrEmpty(const std::optional<FirmwareVersionInfo>& version)
{
    return version ? versionText(version->major, version->minor) : std::string();
}

// "2026-12-13T20:41:05Z": the civil date of the day count (days from
// 1970-01-01 in the proleptic Gregorian calendar), then the time of day.
} // namespace

// The divisions round toward negative infinity, so negative times also work: for -1, days is -1
// and secondOfDay is 86399, which gives 1969-12-31T23:59:59Z. The shift makes years begin on 1
// March, so a leap day ends its year, and an era is the 146097 days of 400 Gregorian years. For 0,
// shifted is 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and monthShifted 10,
// which give month 1, day 1 and year 369 + 1600 + 1 = 1970.
std::string recordTimeText(int64_t unixSeconds)
{
    const int64_t days = (unixSeconds >= 0 ? unixSeconds : unixSeconds - 86399) / 86400;
    const int64_t secondOfDay = unixSeconds - days * 86400;
    const int64_t shifted = days + 719468;
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthShifted = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthShifted + 2) / 5 + 1;
    const int64_t month = monthShifted < 10 ? monthShifted + 3 : monthShifted - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", (long long)year, (long long)month,
                  (long long)day, (long long)(secondOfDay / 3600), (long long)(secondOfDay / 60 % 60),
                  (long long)(secondOfDay % 60));
    return text;
}

namespace {

// A CSV field: quoted, quotes doubled; what came from a controller shown as
// visible text, so that no byte of it breaks a line.
std::string csvField(const std::string& text)
{
    // The text is first made visible, then each quote is doubled. For example, a"b becomes "a""b".
    std::string field = "\"";
    for (char c : visibleText(text)) {
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + "\"";
}

} // namespace

std::optional<RecordFormat> recordFormatNamed(const std::string& word)
{
    if (word == "csv")
        return RecordFormat::Csv;
    if (word == "json")
        return RecordFormat::JsonLines;
    return std::nullopt;
}

RecordFormat recordFormatFor(const std::string& path)
{
    // The comparison is case-sensitive, so "log.JSON" gets CSV.
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension == ".json" || extension == ".jsonl" ? RecordFormat::JsonLines : RecordFormat::Csv;
}

std::string recordLine(const StationUnitRecord& unit, RecordFormat format)
{
    char seconds[32];
    // Tenths of a second, rounded by printf: 1234 ms gives "1.2".
    std::snprintf(seconds, sizeof seconds, "%.1f", double(unit.milliseconds) / 1000.0);
    const std::string message = withLineBreaks(unit.message);
    if (format == RecordFormat::Csv)
        return recordTimeText(unit.unixSeconds) + "," + csvField(unit.serialNumber) + "," + versionOrEmpty(unit.before) +
               "," + versionOrEmpty(unit.after) + "," + unit.result + "," + seconds + "," + csvField(message) + "\n";
    JsonObject object;
    object.addString("time", recordTimeText(unit.unixSeconds)).addString("serialNumber", unit.serialNumber);
    unit.before ? object.addString("firmwareBefore", versionOrEmpty(unit.before)) : object.addNull("firmwareBefore");
    unit.after ? object.addString("firmwareAfter", versionOrEmpty(unit.after)) : object.addNull("firmwareAfter");
    object.addString("result", unit.result)
        .addNumber("milliseconds", unit.milliseconds)
        .addString("message", message);
    return object.text() + "\n";
}

Result<std::unique_ptr<StationRecord>> StationRecord::open(const std::string& path, RecordFormat format,
                                                           const InputFiles& inputs)
{
    const std::string context = "cannot write " + path + ": ";
    std::error_code error;
    // symlink_status looks at the link itself, not its target, so a link is refused even when it
    // points to a regular file. A failed status gives none, which is let through to the open that
    // follows.
    const std::filesystem::file_type type = std::filesystem::symlink_status(path, error).type();
    // Checked before the open, which would wait for a reader on a pipe.
    if (type == std::filesystem::file_type::symlink)
        return Error(ErrorKind::Invalid, context + platform::kSymbolicLinkText);
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none &&
        type != std::filesystem::file_type::regular)
        return Error(ErrorKind::Invalid, context + kNotRegularFileWords);
    // A record already there must be of the same format: lines of two
    // formats in one file would be read as neither.
    uintmax_t size = 0;
    if (type == std::filesystem::file_type::regular) {
        size = std::filesystem::file_size(path, error);
        std::ifstream existing(path, std::ios::binary);
        std::string first;
        std::getline(existing, first);
        // A file written with CRLF line ends still matches the header.
        if (!first.empty() && first.back() == '\r')
            first.pop_back();
        // An empty first line fits either format, so an empty file may take lines of either. A
        // JSON record is recognised only by its first character.
        const bool fits = first.empty() || (format == RecordFormat::Csv ? first == kRecordCsvHeader : first[0] == '{');
        if (!fits)
            return Error(ErrorKind::Invalid, context + "it holds something other than a station record in " +
                                                 (format == RecordFormat::Csv ? "CSV" : "JSON lines") +
                                                 ": name another file");
    }
    Result<std::unique_ptr<platform::WritableFile>> file = openLiveOutput(path, LiveStart::Append, inputs);
    if (!file)
        return std::move(file).error();
    std::unique_ptr<StationRecord> record(new StationRecord(std::move(file).value(), path, format));
    // Only an empty or new CSV file gets the header, so appending to an existing record never
    // repeats it.
    if (format == RecordFormat::Csv && size == 0) {
        if (Result<void> header = record->writeLine(std::string(kRecordCsvHeader) + "\n"); !header)
            return std::move(header).error().withContext(context);
    }
    return record;
}

StationRecord::StationRecord(std::unique_ptr<platform::WritableFile> file, std::string path, RecordFormat format)
    : file_(std::move(file)), path_(std::move(path)), format_(format)
{
}

Result<void> StationRecord::writeLine(const std::string& line)
{
    // The sync runs only after a complete write, and the first failure is returned as it is.
    if (Result<void> written = file_->write(line.data(), line.size()); !written)
        return written;
    return file_->sync();
}

Result<void> StationRecord::append(const StationUnitRecord& unit)
{
    return writeLine(recordLine(unit, format_));
}

} // namespace tarv::cli
