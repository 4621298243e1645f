#include <gtest/gtest.h>

#include "sim/scenario.h"

namespace tarv::sim {
namespace {

TEST(ScenarioParser, EmptyTextIsASimulationWithoutControllers)
{
    for (const char* text : {"", "   "}) {
        Scenario scenario;
        scenario.controllers.resize(1);
        std::string error;
        ASSERT_TRUE(parseScenario(text, scenario, error)) << error;
        EXPECT_TRUE(scenario.controllers.empty());
    }
}

TEST(ScenarioParser, ReadsEveryOption)
{
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(parseScenario("0300:TV000123,fw=1.0A,date=Jan 02 25,time=08:15:00,wheel=40,drop=3,status=2,"
                              "stuck=tusb@0x1F00,flaky=stm32@0x12:3,refuse-mode,silent,unplug-after=7,quota=2,"
                              "latency=15,plug=1.5,unplug=4,registry=2,image=/tmp/a.fw,transcript=/tmp/t.txt ; "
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
    ASSERT_EQ(a.faultyBytes.size(), 2u);
    EXPECT_EQ(a.faultyBytes[0].chip, Chip::Tusb);
    EXPECT_EQ(a.faultyBytes[0].offset, 0x1F00u);
    EXPECT_EQ(a.faultyBytes[0].failingWrites, kForever);
    EXPECT_EQ(a.faultyBytes[1].chip, Chip::Stm32);
    EXPECT_EQ(a.faultyBytes[1].offset, 0x12u);
    EXPECT_EQ(a.faultyBytes[1].failingWrites, 3u);
    EXPECT_TRUE(a.refuseMode);
    EXPECT_TRUE(a.silent);
    EXPECT_EQ(a.unplugAfter, 7u);
    EXPECT_EQ(a.quota, 2u);
    EXPECT_EQ(a.latencyMs, 15u);
    ASSERT_TRUE(a.plugAtSeconds && a.unplugAtSeconds && a.registryIndex);
    EXPECT_DOUBLE_EQ(*a.plugAtSeconds, 1.5);
    EXPECT_DOUBLE_EQ(*a.unplugAtSeconds, 4.0);
    EXPECT_EQ(*a.registryIndex, 2u);
    EXPECT_EQ(a.imagePath, "/tmp/a.fw");
    EXPECT_EQ(a.transcriptPath, "/tmp/t.txt");

    const ControllerSpec& b = scenario.controllers[1];
    EXPECT_EQ(b.kind, ControllerKind::Pid0202);
    EXPECT_EQ(b.serial, "AB12345");
    // Defaults of a controller without options.
    EXPECT_EQ(b.versionMajor, 1);
    EXPECT_EQ(b.versionMinor, 4);
    EXPECT_EQ(b.dropEvery, 0u);
    EXPECT_FALSE(b.silent || b.refuseMode || b.plugAtSeconds || b.registryIndex);
    EXPECT_EQ(b.flood, Flood::None);
    EXPECT_EQ(b.erase, EraseModel::Address);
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
    for (const Case& c : cases) {
        Scenario scenario;
        std::string error;
        ASSERT_TRUE(parseScenario(std::string("0300:TV000123,") + c.options, scenario, error)) << error;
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
    };
    for (const Case& c : cases) {
        Scenario scenario;
        std::string error;
        EXPECT_FALSE(parseScenario(c.text, scenario, error)) << c.text;
        EXPECT_NE(error.find(c.word), std::string::npos) << c.text << " -> " << error;
        EXPECT_TRUE(scenario.controllers.empty()) << c.text;
    }
}

} // namespace
} // namespace tarv::sim
