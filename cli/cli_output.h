// Output conventions shared by the tarvfw sub-commands. Every command
// accepts --json (one JSON object on standard output instead of the human
// text; failures carry the same text in a "message" field) and --quiet
// (nothing on standard output; errors still go to standard error and the
// exit code tells the result; the JSON is printed all the same).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli_args.h"

namespace tarv::cli {

inline constexpr OptionSpec kJsonOption{"json", nullptr, nullptr, "print one JSON object instead of the text"};
// --json of the commands that go on until stopped (watch, station).
inline constexpr OptionSpec kJsonLinesOption{"json", nullptr, nullptr,
                                             "one JSON object per line instead of the text lines"};
inline constexpr OptionSpec kQuietOption{"quiet", nullptr, "q", "print nothing but errors"};
inline constexpr OptionSpec kSimulateOption{"simulate", "=SCENARIO", nullptr,
                                            "talk to virtual controllers instead (see the user guide)"};

struct OutputMode {
    bool json = false;
    bool quiet = false;
    // Human text goes to standard output only in this mode.
    bool human() const { return !json && !quiet; }
};

OutputMode outputModeOf(const ParsedArgs& args);

// Whether the words ask for JSON (a "--json" before any "--"), for a usage
// error that kept the options from being parsed.
bool wordsAskForJson(std::span<char* const> args);

// A JSON object built field by field, in the order the fields are added.
// Texts are escaped; bytes that are not valid UTF-8 are written as \u00XX
// (read as Latin-1) so the output is always valid JSON.
class JsonObject {
public:
    bool has(std::string_view key) const;
    JsonObject& addString(std::string_view key, std::string_view value);
    JsonObject& addNumber(std::string_view key, int64_t value);
    JsonObject& addBool(std::string_view key, bool value);
    JsonObject& addNull(std::string_view key);
    JsonObject& addObject(std::string_view key, const JsonObject& value);
    JsonObject& addArray(std::string_view key, const std::vector<JsonObject>& values);
    JsonObject& addStringArray(std::string_view key, const std::vector<std::string>& values);

    // "{...}" on one line.
    std::string text() const;

private:
    friend void printJson(const JsonObject& object);
    JsonObject& add(std::string_view key, std::string value);
    // Keys and their values as JSON text, in the order they were added.
    std::vector<std::pair<std::string, std::string>> fields_;
};

// One field of a command's JSON object. Every object a command prints has
// its table's fields, in the table's order, whether the run succeeded or
// failed: a field the run did not reach is null, or an empty array for a
// list (warnings, log lines) that collects along the way.
struct JsonField {
    const char* name;
    bool list = false;
};

// The version of the JSON objects' layout, their first field "schemaVersion".
inline constexpr int kJsonSchemaVersion = 1;

// The fields of the running command's objects (main sets them when it
// dispatches); printJson gives every object this shape.
void setJsonShape(std::span<const JsonField> fields);

// A text from outside (a file, a controller, the system) made safe for a
// terminal: every byte that is not printable ASCII is shown as \xNN, so
// that escape sequences and line breaks are seen, never obeyed.
std::string visibleText(std::string_view text);
// The same for a fixed text field: up to its first NUL, at most 16 bytes.
std::string visibleField(const char (&field)[16]);

// value as a JSON string literal, quotes included.
std::string jsonQuoted(std::string_view value);

// Writes the object and a newline to standard output and flushes it. With a
// shape set: schemaVersion first, then the shape's fields in its order (null
// or [] where the object has none), then any field the shape lacks.
void printJson(const JsonObject& object);

} // namespace tarv::cli
