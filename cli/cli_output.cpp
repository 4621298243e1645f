/*
 * Builds the JSON objects and the terminal-safe text that the commands print. A JsonObject stores
 * each field as its key plus value text that is already valid JSON. Nested objects and arrays are
 * therefore rendered when they are added, and text() only joins the pieces. jsonQuoted escapes
 * both keys and string values. printJson reorders each object into the shape that setJsonShape
 * stored. That span is kept in file-level state, so the table it points at must outlive every
 * print. visibleText escapes text for human output rather than JSON.
 */
#include "cli/cli_output.h"

#include <algorithm>
#include <cstdio>

namespace tarv::cli {

OutputMode outputModeOf(const ParsedArgs& args)
{
    OutputMode mode;
    mode.json = args.has(Flag(kJsonOption));
    mode.quiet = args.has(Flag(kQuietOption));
    return mode;
}

// Scans the raw words because parsing failed. A "--" ends the options, so in {"x", "--", "--json"}
// the last word is an operand and the result is false. Only the exact word "--json" counts.
bool wordsAskForJson(std::span<char* const> args)
{
    for (const char* word : args) {
        const std::string_view w(word);
        if (w == "--")
            return false;
        if (w == "--json")
            return true;
    }
    return false;
}

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none.
size_t utf8SequenceLength(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t codePoint = 0;
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would
    // exceed U+10FFFF, so they return 0 here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    // Checks that the sequence fits in the text before any continuation byte is read, so a
    // sequence cut off at the end is escaped rather than read past the end.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u)
            return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3Fu);
    }
    // Two-byte overlong forms were already ruled out by the lead range. E0 80 80, for example,
    // decodes to 0, which is below 0x800, so it is rejected.
    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || surrogate || codePoint > 0x10FFFF)
        return 0;
    return length;
}

void appendEscapedByte(std::string& out, unsigned char byte)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(byte));
    out += escaped;
}

} // namespace

std::string jsonQuoted(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (size_t i = 0; i < value.size();) {
        const unsigned char byte = static_cast<unsigned char>(value[i]);
        if (byte >= 0x80) {
            const size_t length = utf8SequenceLength(value, i);
            if (length == 0) {
                appendEscapedByte(out, byte);
                ++i;
            } else {
                out.append(value.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Any other control byte, and DEL, is escaped so the output stays valid JSON on one
            // line.
            if (byte < 0x20 || byte == 0x7F)
                appendEscapedByte(out, byte);
            else
                out += static_cast<char>(byte);
        }
        ++i;
    }
    out += '"';
    return out;
}

// Keys are not checked for duplicates, so adding a key twice prints it twice. has() does a linear
// search.
JsonObject& JsonObject::add(std::string_view key, std::string value)
{
    fields_.emplace_back(std::string(key), std::move(value));
    return *this;
}

bool JsonObject::has(std::string_view key) const
{
    return std::any_of(fields_.begin(), fields_.end(), [&](const auto& field) { return field.first == key; });
}

JsonObject& JsonObject::addString(std::string_view key, std::string_view value)
{
    return add(key, jsonQuoted(value));
}

JsonObject& JsonObject::addNumber(std::string_view key, int64_t value)
{
    return add(key, std::to_string(value));
}

JsonObject& JsonObject::addBool(std::string_view key, bool value)
{
    return add(key, value ? "true" : "false");
}

JsonObject& JsonObject::addNull(std::string_view key)
{
    return add(key, "null");
}

JsonObject& JsonObject::addObject(std::string_view key, const JsonObject& value)
{
    return add(key, value.text());
}

// Each element is rendered through its own text(). An empty vector gives "[]".
JsonObject& JsonObject::addArray(std::string_view key, const std::vector<JsonObject>& values)
{
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? "," : "") + values[i].text();
    return add(key, text + "]");
}

JsonObject& JsonObject::addStringArray(std::string_view key, const std::vector<std::string>& values)
{
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? "," : "") + jsonQuoted(values[i]);
    return add(key, text + "]");
}

// Only the keys are quoted here; values are inserted as they are, since they are already JSON
// text.
std::string JsonObject::text() const
{
    std::string text = "{";
    for (size_t i = 0; i < fields_.size(); ++i)
        text += (i ? "," : "") + jsonQuoted(fields_[i].first) + ":" + fields_[i].second;
    return text + "}";
}

namespace {

// A view only, it does not own the table. While it is empty, printJson prints objects unchanged.
std::span<const JsonField> runningShape;

} // namespace

void setJsonShape(std::span<const JsonField> fields)
{
    runningShape = fields;
}

// Example: with shape {ok, exitCode, warnings(list)} and an object holding ok and message, the
// output is schemaVersion 1, ok, exitCode null, warnings [], then message. A schemaVersion field
// in the object itself is never printed a second time, because has() finds the one already added.
void printJson(const JsonObject& object)
{
    JsonObject shaped;
    if (!runningShape.empty()) {
        shaped.addNumber("schemaVersion", kJsonSchemaVersion);
        for (const JsonField& field : runningShape) {
            const auto found = std::find_if(object.fields_.begin(), object.fields_.end(),
                                            [&](const auto& given) { return given.first == field.name; });
            shaped.add(field.name, found != object.fields_.end() ? found->second : field.list ? "[]" : "null");
        }
        // A field the table lacks is still printed: nothing the run found is lost.
        for (const auto& [key, value] : object.fields_)
            if (!shaped.has(key))
                shaped.add(key, value);
    }
    const std::string line = (runningShape.empty() ? object : shaped).text() + "\n";
    // Writes the whole line in one call, then flushes, so a reader of a long-running command's
    // output gets each object as soon as it is printed.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Every byte outside printable ASCII is escaped, UTF-8 bytes included. For example, ESC "[2J"
// becomes "\x1B[2J". The 5-byte buffer fits "\xNN" and the NUL.
std::string visibleText(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
            shown += escaped;
        }
    }
    return shown;
}

std::string visibleField(const char (&field)[16])
{
    // Stops at the first NUL, or after all 16 bytes when there is none, so a field that is not
    // terminated is never read past its end.
    return visibleText(std::string_view(field, std::find(field, field + 16, '\0') - field));
}

} // namespace tarv::cli
