// The table of scenario options and the readers of their values.
#include "sim/scenario_keys.h"

#include <algorithm>

#include "sim/scenario_text.h"
#include "sim/virtual_controller.h"

#include <array>

namespace tarv::sim {
namespace {

// Unsigned number in the given base, all of the text, at most max.
bool parseUnsigned(std::string_view text, int base, uint64_t max, uint64_t& value)
{
    // An empty text is not a number. Because value is checked against max after every digit, value
    // * base stays far below 2^64 for every max this file passes.
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Decimal callers pass base 10, so 'a' to 'f' read as 10 to 15 and fail here; base 16
        // accepts both letter cases.
        if (digit >= base)
            return false;
        // Leading zeros are accepted: "007" in base 10 gives 7.
        value = value * base + digit;
        if (value > max)
            return false;
    }
    return true;
}

bool parseDecimal(std::string_view text, uint64_t max, uint32_t& value)
{
    uint64_t v;
    if (!parseUnsigned(text, 10, max, v))
        return false;
    // The cast loses nothing because every max passed here fits in 32 bits.
    value = static_cast<uint32_t>(v);
    return true;
}

// Non-negative seconds with an optional fraction: "2", "0.5".
bool parseSeconds(std::string_view text, double& seconds)
{
    // With no dot, substr(0, npos) takes the whole text and fraction stays empty.
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    uint64_t w = 0;
    // ".5" passes with an empty whole part, and whole parts above 1000000 are refused.
    if (!whole.empty() && !parseUnsigned(whole, 10, 1000000, w))
        return false;
    if (whole.empty() && fraction.empty())
        return false;
    // "2." is refused: a dot needs at least one fraction digit.
    if (dot != std::string_view::npos && fraction.empty())
        return false;
    double f = 0, scale = 0.1;
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return false;
        // Digits add scaled tenths: "0.25" gives 0.2 + 0.05. The fraction has no length limit;
        // each further digit adds a smaller amount.
        f += (c - '0') * scale;
        scale /= 10;
    }
    seconds = double(w) + f;
    return true;
}

// Unlike validSerial, this counts space as printable, so a date with inner spaces passes the Text
// check.
bool printable(std::string_view text)
{
    for (char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// CHIP@0xOFFSET
bool parseByteLocation(std::string_view text, FaultyByte& fault)
{
    size_t at = text.find('@');
    if (at == std::string_view::npos)
        return false;
    std::string_view chip = text.substr(0, at), offset = text.substr(at + 1);
    if (chip == "tusb")
        fault.chip = Chip::Tusb;
    else if (chip == "stm32")
        fault.chip = Chip::Stm32;
    else
        return false;
    // The offset must be hex with a 0x or 0X prefix and at least one digit; "0x" alone is too
    // short.
    if (offset.size() < 3 || offset[0] != '0' || (offset[1] != 'x' && offset[1] != 'X'))
        return false;
    uint64_t value;
    // 0xFFFF bounds both chips; "tusb@0x100" gives chip Tusb and offset 256.
    if (!parseUnsigned(offset.substr(2), 16, 0xFFFF, value))
        return false;
    // A TUSB3200 offset is an address of its memory; whether an STM32 offset
    // lies inside the image is known only once the image is (the controller
    // checks it).
    if (fault.chip == Chip::Tusb && value >= kTusbMemorySize)
        return false;
    fault.offset = static_cast<uint32_t>(value);
    return true;
}

// fw=MAJOR.MINOR in hex digits.
bool applyVersion(const ScenarioValueRead& value, ControllerSpec& controller)
{
    // Both parts are hex, so fw=1.0A is major 1, minor 10; "1." and ".04" fail because
    // parseUnsigned refuses empty text.
    size_t dot = value.text.find('.');
    uint64_t major, minor;
    if (dot == std::string_view::npos || !parseUnsigned(value.text.substr(0, dot), 16, 0xFF, major) ||
        !parseUnsigned(value.text.substr(dot + 1), 16, 0xFF, minor))
        return false;
    controller.versionMajor = uint8_t(major);
    controller.versionMinor = uint8_t(minor);
    return true;
}

bool applyStuck(const ScenarioValueRead& value, ControllerSpec& controller)
{
    FaultyByte fault;
    if (!parseByteLocation(value.text, fault))
        return false;
    // Set explicitly, so stuck= always means every write to the byte is lost.
    fault.failingWrites = kForever;
    controller.faultyBytes.push_back(fault);
    return true;
}

// flaky=CHIP@0xOFFSET:K
bool applyFlaky(const ScenarioValueRead& value, ControllerSpec& controller)
{
    // The last colon splits off K, so tusb@0x100:2 becomes location tusb@0x100, whose first two
    // writes are lost.
    size_t colon = value.text.rfind(':');
    FaultyByte fault;
    if (colon == std::string_view::npos || !parseByteLocation(value.text.substr(0, colon), fault) ||
        !parseDecimal(value.text.substr(colon + 1), 1000000, fault.failingWrites))
        return false;
    controller.faultyBytes.push_back(fault);
    return true;
}

// flood=status|bad[:N]
bool applyFlood(const ScenarioValueRead& value, ControllerSpec& controller)
{
    const size_t colon = value.text.find(':');
    const std::string_view kind = value.text.substr(0, colon);
    // An unknown kind leaves flood at None, and the false return makes applyScenarioOption report
    // a bad value.
    controller.flood = kind == "status" ? Flood::Status : kind == "bad" ? Flood::Bad : Flood::None;
    // Without ":N", flooding starts before the first request; status:5 answers five requests
    // first.
    controller.floodAfter = 0;
    return controller.flood != Flood::None &&
           (colon == std::string_view::npos ||
            parseDecimal(value.text.substr(colon + 1), 100000000, controller.floodAfter));
}

bool applyErase(const ScenarioValueRead& value, ControllerSpec& controller)
{
    if (value.text != "address" && value.text != "once")
        return false;
    // erase=address is accepted as well and sets the default explicitly.
    controller.erase = value.text == "once" ? EraseModel::Once : EraseModel::Address;
    return true;
}

bool applyLink(const ScenarioValueRead& value, ControllerSpec& controller)
{
    // "usb" is the only link value; the immediate default has no written form.
    if (value.text != "usb")
        return false;
    controller.link = LinkModel::Usb;
    return true;
}

using V = ScenarioValueRead;
using C = ControllerSpec;

// A row's min and max matter only for Number (the value range) and Text (the length); other rows
// leave them 0. The Number lambdas store v.number without checks because readValue has already
// enforced the range, so wheel=300 is refused before uint8_t(v.number) could truncate it.
const std::array kKeys = {
    ScenarioKey{"fw", ScenarioValue::Pattern, 0, 0, "MAJOR.MINOR in hex digits, e.g. 1.04", applyVersion},
    ScenarioKey{"date", ScenarioValue::Text, 1, 16, "1 to 16 printable characters",
                [](const V& v, C& c) { c.buildDate = std::string(v.text); return true; }},
    ScenarioKey{"time", ScenarioValue::Text, 1, 16, "1 to 16 printable characters",
                [](const V& v, C& c) { c.buildTime = std::string(v.text); return true; }},
    ScenarioKey{"wheel", ScenarioValue::Number, 0, 255, "0 to 255",
                [](const V& v, C& c) { c.wheel = uint8_t(v.number); return true; }},
    ScenarioKey{"image", ScenarioValue::Path, 0, 0, "a file path",
                [](const V& v, C& c) { c.imagePath = std::string(v.text); return true; }},
    ScenarioKey{"transcript", ScenarioValue::Path, 0, 0, "a file path",
                [](const V& v, C& c) { c.transcriptPath = std::string(v.text); return true; }},
    ScenarioKey{"memory", ScenarioValue::Path, 0, 0, "a file path",
                [](const V& v, C& c) { c.memoryPath = std::string(v.text); return true; }},
    ScenarioKey{"replay", ScenarioValue::Path, 0, 0, "a transcript file path",
                [](const V& v, C& c) { c.replayPath = std::string(v.text); return true; }},
    ScenarioKey{"drop", ScenarioValue::Number, 1, 1000000, "a number from 1",
                [](const V& v, C& c) { c.dropEvery = v.number; return true; }},
    ScenarioKey{"status", ScenarioValue::Number, 0, 1000, "0 to 1000",
                [](const V& v, C& c) { c.statusBefore = v.number; return true; }},
    ScenarioKey{"stuck", ScenarioValue::Pattern, 0, 0, "tusb@0xOFFSET or stm32@0xOFFSET", applyStuck, true},
    ScenarioKey{"flaky", ScenarioValue::Pattern, 0, 0, "CHIP@0xOFFSET:K, e.g. tusb@0x100:2", applyFlaky, true},
    ScenarioKey{"refuse-mode", ScenarioValue::None, 0, 0, "",
                [](const V&, C& c) { c.refuseMode = true; return true; }},
    ScenarioKey{"silent", ScenarioValue::None, 0, 0, "",
                [](const V&, C& c) { c.silent = true; return true; }},
    ScenarioKey{"garbage", ScenarioValue::None, 0, 0, "",
                [](const V&, C& c) { c.garbage = true; return true; }},
    ScenarioKey{"no-serial-string", ScenarioValue::None, 0, 0, "",
                [](const V&, C& c) { c.noSerialString = true; return true; }},
    ScenarioKey{"unplug-after", ScenarioValue::Number, 1, 100000000, "a number from 1",
                [](const V& v, C& c) { c.unplugAfter = v.number; return true; }},
    ScenarioKey{"quota", ScenarioValue::Number, 0, 1000000, "a number",
                [](const V& v, C& c) { c.quota = v.number; return true; }},
    ScenarioKey{"latency", ScenarioValue::Number, 0, 60000, "0 to 60000 milliseconds",
                [](const V& v, C& c) { c.latencyMs = v.number; return true; }},
    ScenarioKey{"link", ScenarioValue::Pattern, 0, 0, "usb", applyLink},
    ScenarioKey{"flood", ScenarioValue::Pattern, 0, 0,
                "status or bad, then optionally :N requests answered first, e.g. status:5", applyFlood},
    ScenarioKey{"erase", ScenarioValue::Pattern, 0, 0, "address or once", applyErase},
    ScenarioKey{"plug", ScenarioValue::Seconds, 0, 0, "seconds, e.g. 2 or 0.5",
                [](const V& v, C& c) { c.plugAtSeconds = v.seconds; return true; }},
    ScenarioKey{"unplug", ScenarioValue::Seconds, 0, 0, "seconds, e.g. 2 or 0.5",
                [](const V& v, C& c) { c.unplugAtSeconds = v.seconds; return true; }},
    ScenarioKey{"replug-after-upload", ScenarioValue::Number, 0, 600000, "0 to 600000 milliseconds",
                [](const V& v, C& c) { c.replugAfterUploadMs = v.number; return true; }},
    ScenarioKey{"registry", ScenarioValue::Number, 0, 9999, "0 to 9999",
                [](const V& v, C& c) { c.registryIndex = v.number; return true; }},
};

// Reads the value for the key's kind; false when it is not one.
bool readValue(const ScenarioKey& key, std::string_view text, ScenarioValueRead& value)
{
    // text is set for every kind, so Pattern applies and the bad-value message can use it.
    value.text = text;
    switch (key.kind) {
    case ScenarioValue::None:
    // A switch has no text to check, and a Pattern leaves all checking to the key's apply
    // function.
    case ScenarioValue::Pattern:
        return true;
    case ScenarioValue::Number:
        // max bounds the digits inside parseDecimal and min is checked afterwards, so drop=0 fails
        // its minimum of 1.
        return parseDecimal(text, key.max, value.number) && value.number >= key.min;
    case ScenarioValue::Seconds:
        return parseSeconds(text, value.seconds);
    case ScenarioValue::Text:
        // Lengths count bytes of the trimmed value; date=12/13/2026 has 10 and fits 1 to 16.
        return text.size() >= key.min && text.size() <= key.max && printable(text);
    case ScenarioValue::Path:
        return !text.empty();
    }
    // Reached only for a kind outside the enumerators.
    return false;
}

} // namespace

std::span<const ScenarioKey> scenarioKeys()
{
    return kKeys;
}

const ScenarioKey* findScenarioKey(std::string_view name)
{
    // Names compare exactly and case-sensitively, so "Silent" is an unknown option.
    for (const ScenarioKey& key : kKeys)
        if (key.name == name)
            return &key;
    return nullptr;
}

std::string scenarioKeyList()
{
    std::string list;
    for (const ScenarioKey& key : kKeys)
        list.append(list.empty() ? "" : ", ").append(key.name);
    return list;
}

Result<void> applyScenarioOption(std::string_view option, ControllerSpec& controller,
                                 std::vector<std::string_view>& given)
{
    // Only the first '=' splits, so a path value may itself contain '='.
    const size_t equals = option.find('=');
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view name = trimScenarioText(option.substr(0, equals));
    const std::string_view text = hasValue ? trimScenarioText(option.substr(equals + 1)) : std::string_view();
    const ScenarioKey* key = findScenarioKey(name);
    // When the name is empty, as in "=3", the whole option is quoted so the message still shows
    // what was written.
    if (!key)
        return Error(ErrorKind::Invalid, "unknown option " + quotedWord(name.empty() ? option : name) +
                                             " (options: " + scenarioKeyList() + ")");
    // given stores the table's own name view, which lives as long as kKeys, so it stays valid
    // after the option text is gone.
    if (!key->repeatable && std::find(given.begin(), given.end(), key->name) != given.end())
        return Error(ErrorKind::Invalid, "option " + quotedWord(name) + " is given more than once");
    given.push_back(key->name);
    // A switch written with a value (silent=1) or a valued key written bare (drop) is refused;
    // "drop=" counts as having a value, an empty one, which readValue then refuses.
    if (hasValue != (key->kind != ScenarioValue::None))
        return Error(ErrorKind::Invalid, "option " + quotedWord(name) + (hasValue ? " takes no value" : " needs a value"));
    ScenarioValueRead value;
    // Apply functions other than the Pattern ones always return true, so for those keys a failure
    // here comes from readValue alone.
    if (!readValue(*key, text, value) || !key->apply(value, controller))
        return Error(ErrorKind::Invalid,
                     "bad value " + quotedWord(text) + " for " + std::string(name) + " (" + key->expected + ")");
    return {};
}

} // namespace tarv::sim
