// The shipped udev rule, read as udev reads it: which devices it tags for
// access by the logged-in user. A small evaluator of the match keys the rule
// may use (SUBSYSTEM, KERNEL, ACTION, ATTRS{...}; == and != with shell
// patterns and '|' alternatives) and of its TAG, MODE, GROUP and OWNER
// assignments. A key it does not know fails the test rather than guessing.
#include <fnmatch.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Key {
    std::string name;       // SUBSYSTEM, ATTRS{idVendor}, TAG, ...
    std::string op;         // ==, !=, =, +=, -=, :=
    std::string value;
};

using Rule = std::vector<Key>;

std::vector<Rule> readRules(const std::string& file, std::string& error)
{
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file;
        return {};
    }
    static const std::regex keyPattern(R"(^\s*([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*\"([^\"]*)\"\s*(,|$))");
    std::vector<Rule> rules;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        Rule rule;
        std::string rest = line.substr(start);
        std::smatch match;
        while (!rest.empty() && std::regex_search(rest, match, keyPattern)) {
            rule.push_back({match[1], match[2], match[3]});
            rest = match.suffix();
        }
        if (!rest.empty() && rest.find_first_not_of(" \t") != std::string::npos) {
            error = "line " + std::to_string(number) + " does not parse: " + line;
            return {};
        }
        rules.push_back(rule);
    }
    return rules;
}

// A device as udev sees it while handling its event: its own properties and
// the attributes of it and its parents (ATTRS looks up the chain).
struct Device {
    std::string subsystem;
    std::string kernel;
    std::map<std::string, std::string> attrs;
};

struct Outcome {
    std::set<std::string> tags;
    std::string mode, group, owner;
};

bool matchesPattern(const std::string& value, const std::string& patterns)
{
    std::stringstream alternatives(patterns);
    std::string pattern;
    while (std::getline(alternatives, pattern, '|'))
        if (::fnmatch(pattern.c_str(), value.c_str(), 0) == 0)
            return true;
    return false;
}

Outcome apply(const std::vector<Rule>& rules, const Device& device)
{
    Outcome outcome;
    for (const Rule& rule : rules) {
        bool matches = true;
        for (const Key& key : rule) {
            if (key.op != "==" && key.op != "!=")
                continue;
            std::string actual;
            bool known = true;
            if (key.name == "SUBSYSTEM")
                actual = device.subsystem;
            else if (key.name == "KERNEL")
                actual = device.kernel;
            else if (key.name == "ACTION")
                actual = "add";
            else if (key.name.rfind("ATTRS{", 0) == 0) {
                const auto found = device.attrs.find(key.name.substr(6, key.name.size() - 7));
                if (found == device.attrs.end()) {
                    matches = false;
                    break;
                }
                actual = found->second;
            } else {
                known = false;
            }
            if (!known) {
                ADD_FAILURE() << "the evaluator does not know the match key " << key.name;
                matches = false;
                break;
            }
            if (matchesPattern(actual, key.value) != (key.op == "==")) {
                matches = false;
                break;
            }
        }
        if (!matches)
            continue;
        for (const Key& key : rule) {
            if (key.op == "==" || key.op == "!=")
                continue;
            if (key.name == "TAG" && key.op == "+=")
                outcome.tags.insert(key.value);
            else if (key.name == "TAG" && key.op == "-=")
                outcome.tags.erase(key.value);
            else if (key.name == "MODE")
                outcome.mode = key.value;
            else if (key.name == "GROUP")
                outcome.group = key.value;
            else if (key.name == "OWNER")
                outcome.owner = key.value;
            else
                ADD_FAILURE() << "the evaluator does not know the assignment " << key.name << key.op;
        }
    }
    return outcome;
}

TEST(UdevRule, TheLoggedInUserAndGroupPlugdevGetTheControllersHidrawNodesAndNothingElse)
{
    std::string error;
    const std::vector<Rule> rules = readRules(TARV_SOURCE_DIR "/packaging/udev/70-tarv.rules", error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(rules.empty());

    struct Case {
        const char* name;
        Device device;
        bool userAccess;
    };
    const Case cases[] = {
        {"0300 hidraw", {"hidraw", "hidraw3", {{"idVendor", "3f5d"}, {"idProduct", "0300"}}}, true},
        {"0202 hidraw", {"hidraw", "hidraw4", {{"idVendor", "3f5d"}, {"idProduct", "0202"}}}, true},
        {"0100 companion hidraw", {"hidraw", "hidraw5", {{"idVendor", "3f5d"}, {"idProduct", "0100"}}}, true},
        {"2702 boot identity hidraw", {"hidraw", "hidraw6", {{"idVendor", "08bb"}, {"idProduct", "2702"}}}, true},
        {"other product of 08BB", {"hidraw", "hidraw7", {{"idVendor", "08bb"}, {"idProduct", "2704"}}}, false},
        {"another vendor's HID", {"hidraw", "hidraw0", {{"idVendor", "046d"}, {"idProduct", "c52b"}}}, false},
        {"a HID node without USB parents", {"hidraw", "hidraw1", {}}, false},
        {"the controller's USB device", {"usb", "1-1.2", {{"idVendor", "3f5d"}, {"idProduct", "0300"}}}, false},
        {"the controller's sound card", {"sound", "card1", {{"idVendor", "3f5d"}, {"idProduct", "0300"}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = apply(rules, c.device);
        EXPECT_EQ(outcome.tags.count("uaccess") == 1, c.userAccess);
        // Besides the seat's user, group plugdev (SSH sessions and services,
        // where uaccess does not apply) may read and write the controller's
        // nodes; nobody else, and no other node changes.
        EXPECT_EQ(outcome.mode, c.userAccess ? "0660" : "");
        EXPECT_EQ(outcome.group, c.userAccess ? "plugdev" : "");
        EXPECT_EQ(outcome.owner, "");
    }
}

} // namespace
