// The options a controller of a scenario takes, as one table: each key's
// name, the kind of value it takes, the limits of that value and how it
// applies to the controller. The parser reads options through it, its
// "unknown option" message lists its names, and a test holds the user
// guide's table of options to it. A new option is one row in
// scenario_keys.cpp.
#pragma once

#include "core/result.h"
#include "sim/scenario.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::sim {

enum class ScenarioValue : uint8_t {
    None,      // a switch: "silent"
    Number,    // a decimal number from min to max
    Seconds,   // seconds with an optional fraction: "2", "0.5"
    Text,      // min to max printable characters
    Path,      // a file path, not empty
    Pattern,   // a value of the key's own form ("fw=1.04", "stuck=tusb@0x100"), read by apply
};

// A value as read for its kind (only the field of the key's kind is set).
struct ScenarioValueRead {
    std::string_view text;     // every kind: the value as written
    uint32_t number = 0;       // Number
    double seconds = 0;        // Seconds
};

struct ScenarioKey {
    std::string_view name;
    ScenarioValue kind;
    uint32_t min;              // Number: the range; Text: the length in characters
    uint32_t max;
    const char* expected;      // how a good value looks, for the "bad value" message
    // Sets the controller's field. Only Pattern keys can refuse (false: the
    // value does not have the key's form).
    bool (*apply)(const ScenarioValueRead& value, ControllerSpec& controller);
    // A key that adds to a list (each stuck= is one more faulty byte) may
    // be given again; any other one only once, rather than the last value
    // silently replacing the first.
    bool repeatable = false;
};

// Every key, in the order the user guide lists them.
std::span<const ScenarioKey> scenarioKeys();

// The row of a key; null when there is none.
const ScenarioKey* findScenarioKey(std::string_view name);

// "fw, date, time, ...": the names of every key, for messages.
std::string scenarioKeyList();

// Reads one option of a controller ("key=value", or "key" alone for a
// switch) into it. A bad option is an Invalid error whose text names the
// offending word. given holds the keys this controller was given so far:
// a key that is not repeatable and is given again is refused.
Result<void> applyScenarioOption(std::string_view option, ControllerSpec& controller,
                                 std::vector<std::string_view>& given);

} // namespace tarv::sim
