// Parser of the scenario language. Every error names the word it stopped at.
#include "sim/scenario.h"

#include "sim/virtual_controller.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

namespace tarv::sim {
namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t begin = 0;
    for (;;) {
        size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos)
            return parts;
        begin = end + 1;
    }
}

std::string quoted(std::string_view word)
{
    std::string text;
    text.reserve(word.size() + 2);
    text.append(1, '\'').append(word).append(1, '\'');
    return text;
}

// Unsigned number in the given base, all of the text, at most max.
bool parseUnsigned(std::string_view text, int base, uint64_t max, uint64_t& value)
{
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
        if (digit >= base)
            return false;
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
    value = static_cast<uint32_t>(v);
    return true;
}

// Non-negative seconds with an optional fraction: "2", "0.5".
bool parseSeconds(std::string_view text, double& seconds)
{
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    uint64_t w = 0;
    if (!whole.empty() && !parseUnsigned(whole, 10, 1000000, w))
        return false;
    if (whole.empty() && fraction.empty())
        return false;
    if (dot != std::string_view::npos && fraction.empty())
        return false;
    double f = 0, scale = 0.1;
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return false;
        f += (c - '0') * scale;
        scale /= 10;
    }
    seconds = double(w) + f;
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
    if (offset.size() < 3 || offset[0] != '0' || (offset[1] != 'x' && offset[1] != 'X'))
        return false;
    uint64_t value;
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

// What fits the serial-number descriptor of the TUSB3200 memory: 4 to 10
// printable characters. Lower case is allowed (the identification logic must
// cope with it); the scenario's own separators and '!' are not.
bool validSerial(std::string_view serial)
{
    if (serial.size() < 4 || serial.size() > 10)
        return false;
    for (char c : serial)
        if (c <= 0x20 || c >= 0x7F || c == '!' || c == ',' || c == ';' || c == ':' || c == '=')
            return false;
    return true;
}

bool parseController(std::string_view text, ControllerSpec& controllerSpec, std::string& error)
{
    std::vector<std::string_view> fields = split(text, ',');
    std::string_view head = trim(fields[0]);
    size_t colon = head.find(':');
    if (colon == std::string_view::npos) {
        error = "expected KIND:SERIAL, got " + quoted(head);
        return false;
    }
    std::string_view kind = trim(head.substr(0, colon)), serial = trim(head.substr(colon + 1));
    if (kind == "0300")
        controllerSpec.kind = ControllerKind::Pid0300;
    else if (kind == "0202")
        controllerSpec.kind = ControllerKind::Pid0202;
    else if (kind == "2702")
        controllerSpec.kind = ControllerKind::Pid2702;
    else {
        error = "unknown controller kind " + quoted(kind) + " (expected 0300, 0202 or 2702)";
        return false;
    }
    if (!validSerial(serial)) {
        error = "bad serial number " + quoted(serial) + " (4 to 10 printable characters)";
        return false;
    }
    controllerSpec.serial = std::string(serial);

    for (size_t i = 1; i < fields.size(); ++i) {
        std::string_view option = trim(fields[i]);
        size_t equals = option.find('=');
        std::string_view key = trim(option.substr(0, equals));
        std::string_view value = equals == std::string_view::npos ? std::string_view() : trim(option.substr(equals + 1));
        bool hasValue = equals != std::string_view::npos;
        auto bad = [&](const char* what) {
            error = "bad value " + quoted(value) + " for " + std::string(key) + " (" + what + ")";
            return false;
        };
        auto flag = [&](bool& target) {
            if (hasValue) {
                error = "option " + quoted(key) + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        if (!hasValue && key != "refuse-mode" && key != "silent") {
            if (key == "fw" || key == "date" || key == "time" || key == "wheel" || key == "image" ||
                key == "drop" || key == "status" || key == "stuck" || key == "flaky" || key == "unplug-after" ||
                key == "quota" || key == "latency" || key == "plug" || key == "unplug" || key == "registry" ||
                key == "transcript" || key == "flood" || key == "erase" || key == "memory" || key == "replay" ||
                key == "replug-after-upload") {
                error = "option " + quoted(key) + " needs a value";
                return false;
            }
        }
        if (key == "fw") {
            size_t dot = value.find('.');
            uint64_t major, minor;
            if (dot == std::string_view::npos || !parseUnsigned(value.substr(0, dot), 16, 0xFF, major) ||
                !parseUnsigned(value.substr(dot + 1), 16, 0xFF, minor))
                return bad("MAJOR.MINOR in hex digits, e.g. 1.04");
            controllerSpec.versionMajor = uint8_t(major);
            controllerSpec.versionMinor = uint8_t(minor);
        } else if (key == "date" || key == "time") {
            // The version block holds 8 characters; longer texts are cut there.
            if (value.empty() || value.size() > 16)
                return bad("1 to 16 characters");
            for (char c : value)
                if (c < 0x20 || c > 0x7E)
                    return bad("printable characters");
            (key == "date" ? controllerSpec.buildDate : controllerSpec.buildTime) = std::string(value);
        } else if (key == "wheel") {
            uint32_t wheel;
            if (!parseDecimal(value, 255, wheel))
                return bad("0 to 255");
            controllerSpec.wheel = uint8_t(wheel);
        } else if (key == "image") {
            if (value.empty())
                return bad("a file path");
            controllerSpec.imagePath = std::string(value);
        } else if (key == "transcript") {
            if (value.empty())
                return bad("a file path");
            controllerSpec.transcriptPath = std::string(value);
        } else if (key == "memory") {
            if (value.empty())
                return bad("a file path");
            controllerSpec.memoryPath = std::string(value);
        } else if (key == "replug-after-upload") {
            uint32_t ms;
            if (!parseDecimal(value, 600000, ms))
                return bad("0 to 600000 milliseconds");
            controllerSpec.replugAfterUploadMs = ms;
        } else if (key == "replay") {
            if (value.empty())
                return bad("a transcript file path");
            controllerSpec.replayPath = std::string(value);
        } else if (key == "drop") {
            if (!parseDecimal(value, 1000000, controllerSpec.dropEvery) || controllerSpec.dropEvery == 0)
                return bad("a number from 1");
        } else if (key == "status") {
            if (!parseDecimal(value, 1000, controllerSpec.statusBefore))
                return bad("0 to 1000");
        } else if (key == "stuck") {
            FaultyByte fault;
            if (!parseByteLocation(value, fault))
                return bad("tusb@0xOFFSET or stm32@0xOFFSET");
            fault.failingWrites = kForever;
            controllerSpec.faultyBytes.push_back(fault);
        } else if (key == "flaky") {
            size_t colon2 = value.rfind(':');
            FaultyByte fault;
            if (colon2 == std::string_view::npos || !parseByteLocation(value.substr(0, colon2), fault) ||
                !parseDecimal(value.substr(colon2 + 1), 1000000, fault.failingWrites))
                return bad("CHIP@0xOFFSET:K, e.g. tusb@0x100:2");
            controllerSpec.faultyBytes.push_back(fault);
        } else if (key == "refuse-mode") {
            if (!flag(controllerSpec.refuseMode))
                return false;
        } else if (key == "silent") {
            if (!flag(controllerSpec.silent))
                return false;
        } else if (key == "unplug-after") {
            if (!parseDecimal(value, 100000000, controllerSpec.unplugAfter) || controllerSpec.unplugAfter == 0)
                return bad("a number from 1");
        } else if (key == "quota") {
            if (!parseDecimal(value, 1000000, controllerSpec.quota))
                return bad("a number");
        } else if (key == "latency") {
            if (!parseDecimal(value, 60000, controllerSpec.latencyMs))
                return bad("0 to 60000 milliseconds");
        } else if (key == "flood") {
            const size_t colon2 = value.find(':');
            const std::string_view kind = value.substr(0, colon2);
            controllerSpec.flood = kind == "status" ? Flood::Status : kind == "bad" ? Flood::Bad : Flood::None;
            controllerSpec.floodAfter = 0;
            if (controllerSpec.flood == Flood::None ||
                (colon2 != std::string_view::npos &&
                 !parseDecimal(value.substr(colon2 + 1), 100000000, controllerSpec.floodAfter)))
                return bad("status or bad, then optionally :N requests answered first, e.g. status:5");
        } else if (key == "erase") {
            if (value != "address" && value != "once")
                return bad("address or once");
            controllerSpec.erase = value == "once" ? EraseModel::Once : EraseModel::Address;
        } else if (key == "plug" || key == "unplug") {
            double seconds;
            if (!parseSeconds(value, seconds))
                return bad("seconds, e.g. 2 or 0.5");
            (key == "plug" ? controllerSpec.plugAtSeconds : controllerSpec.unplugAtSeconds) = seconds;
        } else if (key == "registry") {
            uint32_t index;
            if (!parseDecimal(value, 9999, index))
                return bad("0 to 9999");
            controllerSpec.registryIndex = index;
        } else {
            error = "unknown option " + quoted(key.empty() ? option : key);
            return false;
        }
    }
    return true;
}

} // namespace

const char* kindName(ControllerKind kind)
{
    switch (kind) {
    case ControllerKind::Pid0300: return "0300";
    case ControllerKind::Pid0202: return "0202";
    case ControllerKind::Pid2702: return "2702";
    }
    return "?";
}

bool parseScenario(std::string_view text, Scenario& scenario, std::string& error)
{
    Scenario result;
    if (trim(text).empty()) {
        scenario = std::move(result);
        return true;
    }
    constexpr std::string_view kReplayPrefix = "replay:";
    if (trim(text).starts_with(kReplayPrefix)) {
        ControllerSpec replayed;
        replayed.replayPath = std::string(trim(trim(text).substr(kReplayPrefix.size())));
        if (replayed.replayPath.empty()) {
            error = "replay: needs the path of a recorded transcript";
            return false;
        }
        result.controllers.push_back(std::move(replayed));
        scenario = std::move(result);
        return true;
    }
    std::set<std::string> serials;
    std::set<uint32_t> registryIndices;
    for (std::string_view part : split(text, ';')) {
        std::string_view controllerText = trim(part);
        if (controllerText.empty()) {
            error = "empty controller entry in scenario " + quoted(text);
            return false;
        }
        ControllerSpec controllerSpec;
        std::string detail;
        if (!parseController(controllerText, controllerSpec, detail)) {
            error = detail + " in " + quoted(controllerText);
            return false;
        }
        if (!serials.insert(controllerSpec.serial).second) {
            error = "duplicate serial number " + quoted(controllerSpec.serial);
            return false;
        }
        if (controllerSpec.registryIndex && !registryIndices.insert(*controllerSpec.registryIndex).second) {
            error = "duplicate registry index " + quoted(std::to_string(*controllerSpec.registryIndex)) + " in " +
                    quoted(controllerText);
            return false;
        }
        result.controllers.push_back(std::move(controllerSpec));
    }
    scenario = std::move(result);
    return true;
}

} // namespace tarv::sim
