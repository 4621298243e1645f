// Parser of the scenario language. Every error names the word it stopped at.
#include "sim/scenario.h"

#include "sim/scenario_keys.h"
#include "sim/scenario_text.h"

#include <set>

namespace tarv::sim {
namespace {

Error invalid(std::string text)
{
    return Error(ErrorKind::Invalid, std::move(text));
}

// Empty pieces are kept, so "a;;b" gives three parts and a text without the separator gives one
// part, the whole text; parseController can therefore always read fields[0].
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
// printable characters other than space. Lower case is allowed (the identification logic must
// cope with it); the scenario's own separators and '!' are not.
bool validSerial(std::string_view serial)
{
    if (serial.size() < 4 || serial.size() > 10)
        return false;
    // 0x20 is space, so c <= 0x20 refuses space and control characters; bytes above 0x7E are
    // refused by c >= 0x7F when char is unsigned, and by c <= 0x20 when it is signed, because they
    // are then negative.
    for (char c : serial)
        if (c <= 0x20 || c >= 0x7F || c == '!' || c == ',' || c == ';' || c == ':' || c == '=')
            return false;
    return true;
}

Result<ControllerSpec> parseController(std::string_view text)
{
    ControllerSpec controllerSpec;
    std::vector<std::string_view> fields = split(text, ',');
    std::string_view head = trimScenarioText(fields[0]);
    // The kind ends at the first colon, so "0300:TV:1" leaves serial "TV:1", which validSerial
    // then refuses for its colon.
    size_t colon = head.find(':');
    if (colon == std::string_view::npos)
        return invalid("expected KIND:SERIAL, got " + quotedWord(head));
    std::string_view kind = trimScenarioText(head.substr(0, colon)), serial = trimScenarioText(head.substr(colon + 1));
    if (kind == "0300")
        controllerSpec.kind = ControllerKind::Pid0300;
    else if (kind == "0202")
        controllerSpec.kind = ControllerKind::Pid0202;
    else if (kind == "2702")
        controllerSpec.kind = ControllerKind::Pid2702;
    else
        return invalid("unknown controller kind " + quotedWord(kind) + " (expected 0300, 0202 or 2702)");
    if (!validSerial(serial))
        return invalid("bad serial number " + quotedWord(serial) +
                       " (4 to 10 printable characters other than space and ! , ; : =)");
    controllerSpec.serial = std::string(serial);

    // given collects option names for this controller only, so the once-only rule of
    // applyScenarioOption applies per controller, not across the scenario.
    std::vector<std::string_view> given;
    for (size_t i = 1; i < fields.size(); ++i)
        if (Result<void> applied = applyScenarioOption(trimScenarioText(fields[i]), controllerSpec, given); !applied)
            return std::move(applied).error();
    return controllerSpec;
}

} // namespace

const char* kindName(ControllerKind kind)
{
    switch (kind) {
    case ControllerKind::Pid0300: return "0300";
    case ControllerKind::Pid0202: return "0202";
    case ControllerKind::Pid2702: return "2702";
    }
    // Reached only for a value outside the three enumerators, such as one cast from a byte.
    return "?";
}

Result<Scenario> parseScenario(std::string_view text)
{
    Scenario result;
    // Blank text yields a Scenario with no controllers, not an error.
    if (trimScenarioText(text).empty())
        return result;
    constexpr std::string_view kReplayPrefix = "replay:";
    // A replay scenario is the whole text: everything after the prefix, including any ';', becomes
    // the path, and the spec keeps its default kind and an empty serial.
    if (trimScenarioText(text).starts_with(kReplayPrefix)) {
        ControllerSpec replayed;
        replayed.replayPath = std::string(trimScenarioText(trimScenarioText(text).substr(kReplayPrefix.size())));
        if (replayed.replayPath.empty())
            return invalid("replay: needs the path of a recorded transcript");
        result.controllers.push_back(std::move(replayed));
        return result;
    }
    std::set<std::string> serials;
    std::set<uint32_t> registryIndices;
    // Serial numbers compare exactly, so TV0001 and tv0001 count as two controllers; registry
    // indices can only clash between controllers that both give registry=.
    for (std::string_view part : split(text, ';')) {
        std::string_view controllerText = trimScenarioText(part);
        // A trailing ';' leaves an empty last part, so "0300:TV0001;" is refused here.
        if (controllerText.empty())
            return invalid("empty controller entry in scenario " + quotedWord(text));
        Result<ControllerSpec> parsed = parseController(controllerText);
        // The entry's own text is appended so the message shows which controller failed, e.g. "bad
        // serial number 'ab' (...) in '0300:ab'".
        if (!parsed)
            return invalid(parsed.error().text() + " in " + quotedWord(controllerText));
        if (!serials.insert(parsed->serial).second)
            return invalid("duplicate serial number " + quotedWord(parsed->serial));
        if (parsed->registryIndex && !registryIndices.insert(*parsed->registryIndex).second)
            return invalid("duplicate registry index " + quotedWord(std::to_string(*parsed->registryIndex)) + " in " +
                           quotedWord(controllerText));
        result.controllers.push_back(std::move(parsed).value());
    }
    return result;
}

} // namespace tarv::sim
