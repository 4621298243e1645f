/*
 * Tests the scenario parser, which turns semicolon-separated controller entries such as
 * "0300:TV000123,fw=1.03" into a Scenario of controller specs, and checks that the parser's key
 * table matches the user guide. Every parse goes through parseInto, which also checks that each
 * refusal is of kind Invalid. The key tests read the guide's option table with
 * documentedOptionWords. They compare its key names against scenarioKeys() and parse each example
 * in it that has no placeholder. Per-key limits come from the table itself, so a key added there
 * is tested without a new case here.
 */
#include <gtest/gtest.h>

#include "sim/scenario.h"
#include "sim/scenario_keys.h"

#include <fstream>
#include <set>
#include <algorithm>

namespace tarv::sim {
namespace {

// Parses text into scenario; on failure error receives the message, which
// is always of bad input.
bool parseInto(std::string_view text, Scenario& scenario, std::string& error)
{
    Result<Scenario> parsed = parseScenario(text);
    if (!parsed) {
        // This check runs inside every calling test, so a refusal of any other kind fails the
        // caller even where the text was meant to be refused.
        EXPECT_EQ(parsed.error().kind(), ErrorKind::Invalid) << text;
        error = parsed.error().text();
        return false;
    }
    // The scenario is replaced only on success; on failure the caller's scenario is left as it
    // was.
    scenario = std::move(parsed).value();
    return true;
}

TEST(ScenarioParser, EmptyTextIsASimulationWithoutControllers)
{
    for (const char* text : {"", "   "}) {
        Scenario scenario;
        // The stale controller added here shows that a successful parse replaces the whole
        // scenario rather than adding to it.
        scenario.controllers.resize(1);
        std::string error;
        ASSERT_TRUE(parseInto(text, scenario, error)) << error;
        EXPECT_TRUE(scenario.controllers.empty());
    }
}

TEST(ScenarioParser, ReadsEveryOption)
{
    Scenario scenario;
    std::string error;
    // One entry carries every option and is followed by two bare entries. The spaces around the
    // first ';' are accepted, and "1.0A" gives major 1 and minor 0x0A, so the minor part is read
    // in hex.
    ASSERT_TRUE(parseInto("0300:TV000123,fw=1.0A,date=Jan 02 25,time=08:15:00,wheel=40,drop=3,status=2,"
                              "stuck=tusb@0x1F00,flaky=stm32@0x12:3,refuse-mode,silent,no-serial-string,unplug-after=7,quota=2,"
                              "latency=15,link=usb,plug=1.5,unplug=4,registry=2,image=/tmp/a.bin,transcript=/tmp/t.txt ; "
                              "0202:AB12345;2702:ZX99999",
                              scenario, error))
        << error;
    ASSERT_EQ(scenario.controllers.size(), 3u);
    const ControllerSpec& a = scenario.controllers[0];
    EXPECT_EQ(a.kind, ControllerKind::Pid0300);
    EXPECT_EQ(a.serial, "TV000123");
    EXPECT_EQ(a.versionMajor, 1);
    EXPECT_EQ(a.versionMinor, 0x0A);
    EXPECT_EQ(a.buildDate, "Jan 02 25");
    EXPECT_EQ(a.buildTime, "08:15:00");
    EXPECT_EQ(a.wheel, 40);
    EXPECT_EQ(a.dropEvery, 3u);
    EXPECT_EQ(a.statusBefore, 2u);
    // Stuck and flaky bytes share one list in the order given. Stuck, with no count, fails forever
    // (kForever); flaky's ":3" fails three writes.
    ASSERT_EQ(a.faultyBytes.size(), 2u);
    EXPECT_EQ(a.faultyBytes[0].chip, Chip::Tusb);
    EXPECT_EQ(a.faultyBytes[0].offset, 0x1F00u);
    EXPECT_EQ(a.faultyBytes[0].failingWrites, kForever);
    EXPECT_EQ(a.faultyBytes[1].chip, Chip::Stm32);
    EXPECT_EQ(a.faultyBytes[1].offset, 0x12u);
    EXPECT_EQ(a.faultyBytes[1].failingWrites, 3u);
    EXPECT_TRUE(a.refuseMode);
    EXPECT_TRUE(a.silent);
    EXPECT_TRUE(a.noSerialString);
    EXPECT_EQ(a.unplugAfter, 7u);
    EXPECT_EQ(a.quota, 2u);
    EXPECT_EQ(a.latencyMs, 15u);
    EXPECT_EQ(a.link, LinkModel::Usb);
    ASSERT_TRUE(a.plugAtSeconds && a.unplugAtSeconds && a.registryIndex);
    EXPECT_DOUBLE_EQ(*a.plugAtSeconds, 1.5);
    EXPECT_DOUBLE_EQ(*a.unplugAtSeconds, 4.0);
    EXPECT_EQ(*a.registryIndex, 2u);
    EXPECT_EQ(a.imagePath, "/tmp/a.bin");
    EXPECT_EQ(a.transcriptPath, "/tmp/t.txt");

    const ControllerSpec& b = scenario.controllers[1];
    EXPECT_EQ(b.kind, ControllerKind::Pid0202);
    EXPECT_EQ(b.serial, "AB12345");
    // Defaults of a controller without options.
    EXPECT_EQ(b.versionMajor, 1);
    EXPECT_EQ(b.versionMinor, 4);
    EXPECT_EQ(b.dropEvery, 0u);
    EXPECT_FALSE(b.silent || b.noSerialString || b.refuseMode || b.plugAtSeconds || b.registryIndex);
    EXPECT_EQ(b.flood, Flood::None);
    EXPECT_EQ(b.erase, EraseModel::Address);
    EXPECT_EQ(b.link, LinkModel::Immediate);
    EXPECT_EQ(scenario.controllers[2].kind, ControllerKind::Pid2702);
}

TEST(ScenarioParser, ReadsFloodAndEraseModel)
{
    struct Case {
        const char* options;
        Flood flood;
        uint32_t floodAfter;
        EraseModel erase;
    } cases[] = {
        {"flood=status", Flood::Status, 0, EraseModel::Address},
        {"flood=bad:12,erase=once", Flood::Bad, 12, EraseModel::Once},
        {"erase=address,flood=status:0", Flood::Status, 0, EraseModel::Address},
    };
    // Without ":N", flood's count is 0, and the order of flood and erase in the entry does not
    // matter.
    for (const Case& c : cases) {
        Scenario scenario;
        std::string error;
        ASSERT_TRUE(parseInto(std::string("0300:TV000123,") + c.options, scenario, error)) << error;
        const ControllerSpec& controller = scenario.controllers.at(0);
        EXPECT_EQ(controller.flood, c.flood) << c.options;
        EXPECT_EQ(controller.floodAfter, c.floodAfter) << c.options;
        EXPECT_EQ(controller.erase, c.erase) << c.options;
    }
}

TEST(ScenarioParser, ErrorsNameTheOffendingWord)
{
    struct Case {
        const char* text;
        const char* word;   // must appear in the message
    } cases[] = {
        {"0400:TV000123", "'0400'"},
        {"TV000123", "'TV000123'"},
        {"0300:TV1", "'TV1'"},                        // too short a serial
        {"0300:TV00012345678", "'TV00012345678'"},    // too long
        {"0300:TV,00001", "'TV'"},
        {"0300:TV000123,dorp=3", "'dorp'"},
        {"0300:TV000123,fw=1", "'1'"},
        {"0300:TV000123,fw=1.0G", "'1.0G'"},
        {"0300:TV000123,fw=1.100", "'1.100'"},
        {"0300:TV000123,wheel=256", "'256'"},
        {"0300:TV000123,wheel=-1", "'-1'"},
        {"0300:TV000123,drop=0", "'0'"},
        {"0300:TV000123,drop=x", "'x'"},
        {"0300:TV000123,latency=5ms", "'5ms'"},
        {"0300:TV000123,link=usb2", "'usb2'"},
        {"0300:TV000123,link", "'link'"},
        {"0300:TV000123,stuck=flash@0x10", "'flash@0x10'"},
        {"0300:TV000123,stuck=tusb@100", "'tusb@100'"},
        {"0300:TV000123,stuck=tusb@0x10000", "'tusb@0x10000'"},
        {"0300:TV000123,stuck=tusb@0x2000", "'tusb@0x2000'"},   // past the TUSB3200 memory
        {"0300:TV000123,flaky=tusb@0x10", "'tusb@0x10'"},
        {"0300:TV000123,date=12345678901234567", "'12345678901234567'"},
        {"0300:TV000123,plug=soon", "'soon'"},
        {"0300:TV000123,silent=1", "'silent'"},
        {"0300:TV000123,quota", "'quota'"},
        {"0300:TV000123;0300:TV000123", "'TV000123'"},         // duplicate serial
        {"0300:TV000123,registry=1;0300:TV000124,registry=1", "'1'"},
        {"0300:TV000123;;0300:TV000124", "empty"},
        {"0300:TV000123,flood=answers", "'answers'"},
        {"0300:TV000123,flood=status:x", "'status:x'"},
        {"0300:TV000123,flood", "'flood'"},
        {"0300:TV000123,erase=page", "'page'"},
        // A key given twice is refused, not silently taken at its last value.
        {"0300:TV000123,memory=a.bin,memory=b.bin", "'memory' is given more than once"},
        {"0300:TV000123,fw=1.03,wheel=4,fw=1.05", "'fw' is given more than once"},
        {"0300:TV000123,silent,silent", "'silent' is given more than once"},
        {"0300:TV000124;0300:TV000123,drop=3,drop=3", "'drop' is given more than once"},
        // The serial number's rule as the message states it: no space, nor the scenario's separators.
        {"0300:TV 00123", "(4 to 10 printable characters other than space and ! , ; : =)"},
        {"0300:TV!00123", "(4 to 10 printable characters other than space and ! , ; : =)"},
    };
    // Each refused entry must name its offending part in quotes; a duplicate serial names the
    // serial, and an empty entry between two ';' is reported as empty.
    for (const Case& c : cases) {
        Scenario scenario;
        std::string error;
        EXPECT_FALSE(parseInto(c.text, scenario, error)) << c.text;
        EXPECT_NE(error.find(c.word), std::string::npos) << c.text << " -> " << error;
        // The scenario is fresh and parseInto does not assign on failure, so this holds as long as
        // the failed parse is reported as a failure.
        EXPECT_TRUE(scenario.controllers.empty()) << c.text;
    }
}

// Keys that add to a list may be given again, and each adds; the same key on
// two controllers is no repeat.
TEST(ScenarioParser, ListKeysMayBeRepeated)
{
    Scenario scenario;
    std::string error;
    // Four faulty bytes come from two stuck and two flaky words on one entry, and memory given
    // once on each of two controllers is no repeat.
    ASSERT_TRUE(parseInto("0300:TV000123,stuck=tusb@0x10,stuck=stm32@0x20,flaky=tusb@0x30:2,flaky=tusb@0x40:1;"
                          "0300:TV000124,stuck=tusb@0x10,memory=m.bin;0300:TV000125,memory=n.bin",
                          scenario, error))
        << error;
    ASSERT_EQ(scenario.controllers.size(), 3u);
    EXPECT_EQ(scenario.controllers[0].faultyBytes.size(), 4u);
    EXPECT_EQ(scenario.controllers[1].faultyBytes.size(), 1u);
}

// The first cells of the user guide's table of scenario options: each is one
// or more `key=EXAMPLE` or `switch` words.
std::vector<std::string> documentedOptionWords()
{
    std::ifstream guide(TARV_USER_GUIDE);
    EXPECT_TRUE(guide) << TARV_USER_GUIDE;
    std::vector<std::string> words;
    std::string line;
    bool inTable = false;
    while (std::getline(guide, line)) {
        // The table starts after its header row; before that, every line is skipped.
        if (line.starts_with("| option | effect |")) {
            inTable = true;
            continue;
        }
        if (!inTable || line.starts_with("|---"))
            continue;
        // The first line after the header that is not a table row ends the read, so only the first
        // such table is read.
        if (!line.starts_with("| "))
            break;
        // The first cell runs from index 2 to the first " |". For "| `drop=N` | ... |" that gives
        // "`drop=N`".
        const std::string cell = line.substr(2, line.find(" |", 1) - 2);
        // Each pair of backticks yields one word. open jumps to the closing backtick, so the next
        // search starts past that pair; "`drop=N`" gives "drop=N".
        for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open + 1)) {
            const size_t close = cell.find('`', open + 1);
            words.push_back(cell.substr(open + 1, close - open - 1));
            open = close;
        }
    }
    return words;
}

TEST(ScenarioKeys, TheUserGuideDocumentsEveryKeyAndNoOther)
{
    std::set<std::string> documented;
    for (const std::string& word : documentedOptionWords())
        documented.insert(word.substr(0, word.find('=')));
    std::set<std::string> parsed;
    for (const ScenarioKey& key : scenarioKeys())
        EXPECT_TRUE(parsed.insert(std::string(key.name)).second) << "two rows for " << key.name;
    // If the guide could not be read, both sets might be empty and compare equal; this keeps that
    // case from passing.
    EXPECT_FALSE(documented.empty());
    EXPECT_EQ(documented, parsed);
}

// An example the guide writes without placeholders (upper-case words such as
// N or PATH) is one the parser takes.
TEST(ScenarioKeys, TheUserGuidesExamplesParse)
{
    int examples = 0;
    for (const std::string& word : documentedOptionWords()) {
        // An upper-case letter marks a placeholder such as N or PATH, so that word is skipped;
        // each remaining word is added as an option to a valid entry.
        if (std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            continue;
        Scenario scenario;
        std::string error;
        EXPECT_TRUE(parseInto("0300:TV000123," + word, scenario, error)) << word << ": " << error;
        ++examples;
    }
    // The lower bound keeps a guide that lost its literal examples from passing with nothing
    // tested.
    EXPECT_GE(examples, 10);
}

TEST(ScenarioKeys, UnknownOptionListsEveryKey)
{
    Scenario scenario;
    std::string error;
    ASSERT_FALSE(parseInto("0300:TV000123,dorp=3", scenario, error));
    // The message lists the valid keys after the unknown one, starting with fw; each key in the
    // table must appear in it.
    EXPECT_TRUE(error.starts_with("unknown option 'dorp' (options: fw, ")) << error;
    for (const ScenarioKey& key : scenarioKeys())
        EXPECT_NE(error.find(std::string(key.name)), std::string::npos) << key.name << " missing in " << error;
}

// Every key by its kind: a switch takes no value, every other key needs one;
// a number key takes its limits and refuses what lies outside them.
TEST(ScenarioKeys, EachKindHoldsItsLimits)
{
    auto parses = [](const std::string& option, std::string& error) {
        Scenario scenario;
        return parseInto("0300:TV000123," + option, scenario, error);
    };
    for (const ScenarioKey& key : scenarioKeys()) {
        const std::string name(key.name);
        std::string error;
        // A switch must parse bare and be refused with any value, with "takes no value" in the
        // message.
        if (key.kind == ScenarioValue::None) {
            EXPECT_TRUE(parses(name, error)) << error;
            EXPECT_FALSE(parses(name + "=1", error)) << name;
            EXPECT_NE(error.find("takes no value"), std::string::npos) << error;
            continue;
        }
        // Every other key is refused both bare, with "needs a value", and with an empty value
        // after '='.
        EXPECT_FALSE(parses(name, error)) << name;
        EXPECT_NE(error.find("needs a value"), std::string::npos) << error;
        EXPECT_FALSE(parses(name + "=", error)) << name;
        if (key.kind != ScenarioValue::Number)
            continue;
        // Both ends of a number key's range must parse.
        EXPECT_TRUE(parses(name + "=" + std::to_string(key.min), error)) << error;
        EXPECT_TRUE(parses(name + "=" + std::to_string(key.max), error)) << error;
        // The cast to uint64_t keeps max + 1 from wrapping when max is the top of its type. The
        // refusal must quote the key's expected text in parentheses.
        EXPECT_FALSE(parses(name + "=" + std::to_string(uint64_t(key.max) + 1), error)) << name;
        EXPECT_NE(error.find(std::string("(") + key.expected + ")"), std::string::npos) << error;
        // A value below min is tried only when min is above zero, since there is no smaller
        // unsigned value to try.
        if (key.min > 0) {
            EXPECT_FALSE(parses(name + "=" + std::to_string(key.min - 1), error)) << name;
        }
    }
}

} // namespace
} // namespace tarv::sim
