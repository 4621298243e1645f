// Parser of the scenario language. Every error names the word it stopped at.
#include "sim/scenario.h"

#include "sim/scenario_keys.h"
#include "sim/scenario_text.h"

#include <set>

namespace tarv::sim {
namespace {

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
    std::string_view head = trimScenarioText(fields[0]);
    size_t colon = head.find(':');
    if (colon == std::string_view::npos) {
        error = "expected KIND:SERIAL, got " + quotedWord(head);
        return false;
    }
    std::string_view kind = trimScenarioText(head.substr(0, colon)), serial = trimScenarioText(head.substr(colon + 1));
    if (kind == "0300")
        controllerSpec.kind = ControllerKind::Pid0300;
    else if (kind == "0202")
        controllerSpec.kind = ControllerKind::Pid0202;
    else if (kind == "2702")
        controllerSpec.kind = ControllerKind::Pid2702;
    else {
        error = "unknown controller kind " + quotedWord(kind) + " (expected 0300, 0202 or 2702)";
        return false;
    }
    if (!validSerial(serial)) {
        error = "bad serial number " + quotedWord(serial) + " (4 to 10 printable characters)";
        return false;
    }
    controllerSpec.serial = std::string(serial);

    for (size_t i = 1; i < fields.size(); ++i)
        if (!applyScenarioOption(trimScenarioText(fields[i]), controllerSpec, error))
            return false;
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
    if (trimScenarioText(text).empty()) {
        scenario = std::move(result);
        return true;
    }
    constexpr std::string_view kReplayPrefix = "replay:";
    if (trimScenarioText(text).starts_with(kReplayPrefix)) {
        ControllerSpec replayed;
        replayed.replayPath = std::string(trimScenarioText(trimScenarioText(text).substr(kReplayPrefix.size())));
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
        std::string_view controllerText = trimScenarioText(part);
        if (controllerText.empty()) {
            error = "empty controller entry in scenario " + quotedWord(text);
            return false;
        }
        ControllerSpec controllerSpec;
        std::string detail;
        if (!parseController(controllerText, controllerSpec, detail)) {
            error = detail + " in " + quotedWord(controllerText);
            return false;
        }
        if (!serials.insert(controllerSpec.serial).second) {
            error = "duplicate serial number " + quotedWord(controllerSpec.serial);
            return false;
        }
        if (controllerSpec.registryIndex && !registryIndices.insert(*controllerSpec.registryIndex).second) {
            error = "duplicate registry index " + quotedWord(std::to_string(*controllerSpec.registryIndex)) + " in " +
                    quotedWord(controllerText);
            return false;
        }
        result.controllers.push_back(std::move(controllerSpec));
    }
    scenario = std::move(result);
    return true;
}

} // namespace tarv::sim
