// The station's record: one line per unit (controller plugged in and
// handled), appended to a file the user names, as CSV with a header line or
// as JSON lines. Each line goes to the file in one write and is synced to
// the disk before the next, and the file is opened for appending only: a
// station killed at any moment leaves every line it finished whole, and
// nothing earlier is ever rewritten. A link, a directory, a device, a pipe or
// a socket is refused, as is a file that already holds lines of the other
// format.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/file_output.h"
#include "core/result.h"
#include "firmware/firmware_version_info.h"
#include "platform/file_system.h"

namespace tarv::cli {

enum class RecordFormat { Csv, JsonLines };

// "csv" or "json"; none for another word.
std::optional<RecordFormat> recordFormatNamed(const std::string& word);
// By the file's name: JSON lines for a name ending in ".json" or ".jsonl", else CSV.
RecordFormat recordFormatFor(const std::string& path);

// One unit as the record keeps it.
struct StationUnitRecord {
    int64_t unixSeconds = 0;                      // when it was plugged in (UTC)
    std::string serialNumber;
    std::optional<FirmwareVersionInfo> before;    // none: could not be read
    std::optional<FirmwareVersionInfo> after;     // none: not known (failed or stopped part-way)
    std::string result;                           // "updated", "current", "failed", ...
    int64_t milliseconds = 0;
    std::string message;
};

// The CSV header line, without its line break.
inline constexpr const char* kRecordCsvHeader =
    "time,serialNumber,firmwareBefore,firmwareAfter,result,seconds,message";

// "2026-12-13T20:41:05Z" (UTC), as the record writes times.
std::string recordTimeText(int64_t unixSeconds);

// The line for one unit, with its line break.
std::string recordLine(const StationUnitRecord& unit, RecordFormat format);

class StationRecord {
public:
    // Opens (or creates) path for appending; an Invalid error (a usage
    // error, nothing changed) for a path that is an input or no regular file,
    // or that holds lines of the other format; another error when it cannot
    // be opened. A new CSV file gets its header line.
    static Result<std::unique_ptr<StationRecord>> open(const std::string& path, RecordFormat format,
                                                       const InputFiles& inputs);

    // Appends the unit's line and syncs it; the system's reason when it could not.
    Result<void> append(const StationUnitRecord& unit);

    const std::string& path() const { return path_; }

private:
    StationRecord(std::unique_ptr<platform::WritableFile> file, std::string path, RecordFormat format);
    Result<void> writeLine(const std::string& line);

    std::unique_ptr<platform::WritableFile> file_;
    const std::string path_;
    const RecordFormat format_;
};

} // namespace tarv::cli
