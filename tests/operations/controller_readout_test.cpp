// Both queries against the virtual controller, found the way the front ends
// find it and read the way the dialog reads it: the version, then for
// firmware 1.2 or later the configuration, with the controller's faults.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/find_single_controller.h"
#include "operation_test_support.h"
#include "operations/controller_readout.h"
#include "sim/sim_backends.h"
#include "sim/sim_link.h"
#include "result_value.h"

namespace tarv {
namespace {

using sim::AnswerFault;
using sim::CompletionFault;
using sim::VirtualController;

// Rewrites the length byte of the answer to one command; a length above 2
// also sets that many characters of text after it.
VirtualController::AnswerHook answerLength(uint8_t command, uint8_t length)
{
    return [=](const sim::OutputReport& request, std::vector<sim::InputReport>& answers) {
        if (request[1] != command)
            return;
        for (sim::InputReport& answer : answers) {
            if (answer[1] != command)
                continue;
            answer[2] = length;
            for (std::size_t i = 3; i < std::size_t(length) + 1 && i < answer.size(); ++i)
                answer[i] = uint8_t('A' + (i - 3) % 26);
        }
    };
}

// The controller of every case: build date and time of 8 characters, which
// the controller's version block holds whole.
const std::string kController = "0300:TV000123,date=Nov 1 26,time=08:15:00";

struct ReadoutCase {
    const char* name;
    std::string options; // after kController
    std::function<void(VirtualController&)> arrange;
    std::optional<QueryFailure> versionFailure; // nothing: the version is received
    std::string version = "1.04";
    std::string date = "Nov 1 26";
    std::string time = "08:15:00";
    bool configurationAsked = true;
    bool configurationReceived = true;
    int wheel = 128;
};

std::string versionText(const FirmwareVersionInfo& info)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X.%02X", unsigned(info.major), unsigned(info.minor));
    return text;
}

const auto none = [](VirtualController&) {};
const std::optional<QueryFailure> received;

// What the controller answers, whatever link carries it.
std::vector<ReadoutCase> answerCases()
{
    return {
        {"defaults", "", none, received},
        {"stated firmware and wheel", ",fw=1.03,wheel=40", none, received, "1.03", "Nov 1 26", "08:15:00", true,
         true, 40},
        {"three status reports before each answer", ",status=3,wheel=7", none, received, "1.04",
         "Nov 1 26", "08:15:00", true, true, 7},
        {"firmware 1.01 has no configuration", ",fw=1.01", none, received, "1.01", "Nov 1 26",
         "08:15:00", false, false},
        {"firmware 1.02, wheel 0", ",fw=1.02,wheel=0", none, received, "1.02", "Nov 1 26",
         "08:15:00", true, true, 0},
        {"firmware 2.00, wheel 255", ",fw=2.00,wheel=255", none, received, "2.00", "Nov 1 26",
         "08:15:00", true, true, 255},
        {"slow link", ",latency=40", none, received},
        {"silent", ",silent", none, QueryFailure::TimedOut},
        {"every answer lost", ",drop=1", none, QueryFailure::TimedOut},
        {"the build time lost", ",drop=3", none, QueryFailure::TimedOut},
        {"the configuration lost", ",drop=4", none, received, "1.04", "Nov 1 26", "08:15:00", true,
         false},
        {"unplugged at the second request", ",unplug-after=2", none, QueryFailure::Aborted},
        {"version length 5",
         "",
         [](VirtualController& c) { c.injectAnswerFault(AnswerFault::WrongLength, 0x0A); },
         QueryFailure::Aborted},
        {"report id 1", "",
         [](VirtualController& c) { c.injectAnswerFault(AnswerFault::BadReportId, 0x0B); }, QueryFailure::Aborted},
        {"a stray answer first", "",
         [](VirtualController& c) { c.injectAnswerFault(AnswerFault::Stray, 0x0C); }, QueryFailure::Aborted},
        {"build date of 4 characters (length 6)", "",
         [](VirtualController& c) { c.setAnswerHook(answerLength(0x0B, 6)); }, QueryFailure::Aborted},
        {"build date of 5 characters (length 7)", "",
         [](VirtualController& c) { c.setAnswerHook(answerLength(0x0B, 7)); }, received, "1.04", "ABCDE"},
        {"build time of 16 characters (length 18)", "",
         [](VirtualController& c) { c.setAnswerHook(answerLength(0x0C, 18)); }, received, "1.04", "Nov 1 26",
         "ABCDEFGHIJKLMNOP"},
        {"build time of 17 characters (length 19)", "",
         [](VirtualController& c) { c.setAnswerHook(answerLength(0x0C, 19)); }, QueryFailure::Aborted},
        {"configuration length 0x13", "",
         [](VirtualController& c) { c.injectAnswerFault(AnswerFault::WrongLength, 0x1E); }, received, "1.04",
         "Nov 1 26", "08:15:00", true, false},
        {"configuration length 0x11", "",
         [](VirtualController& c) { c.setAnswerHook(answerLength(0x1E, 0x11)); }, received, "1.04", "Nov 1 26",
         "08:15:00", true, false},
        {"a stray version answer to the configuration request", "",
         [](VirtualController& c) { c.injectAnswerFault(AnswerFault::Stray, 0x1E); }, received, "1.04",
         "Nov 1 26", "08:15:00", true, false},
    };
}

// Faults of the transfers themselves, which only the in-process sim port stages.
std::vector<ReadoutCase> transferFaultCases()
{
    return {
        {"three quota failures", ",quota=3", none, received},
        {"short write", "",
         [](VirtualController& c) { c.injectCompletionFault(CompletionFault::ShortWrite); }, QueryFailure::Aborted},
        {"short read", "",
         [](VirtualController& c) { c.injectCompletionFault(CompletionFault::ShortRead); }, QueryFailure::Aborted},
        {"read error", "",
         [](VirtualController& c) { c.injectCompletionFault(CompletionFault::ReadIoError); },
         QueryFailure::Aborted},
    };
}

// Finds the controller as the front ends do and reads it over the port that
// makePort builds for the simulation (null: the sim backends' own port).
void checkReadouts(const std::vector<ReadoutCase>& cases,
                   std::unique_ptr<platform::HidPort> (*makePort)(sim::Simulation&))
{
    for (const ReadoutCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + kController + c.options);
        std::string error;
        auto backends = valueOrError(sim::SimBackends::create(kController + c.options), error);
        ASSERT_TRUE(backends) << error;
        const platform::Backends& b = backends->backends();
        const SingleController found = findSingleController(*b.discovery, *b.settings);
        ASSERT_EQ(found.result, ControllerLookup::Found);
        c.arrange(*backends->simulation().controllers().at(0));

        test::ScaledSync sync;
        const auto began = std::chrono::steady_clock::now();
        std::unique_ptr<platform::HidPort> ownPort = makePort ? makePort(backends->simulation()) : nullptr;
        platform::HidPort& port = ownPort ? *ownPort : *b.hidPort;
        const ControllerReadout readout = readControllerInfo(sync, port, found.devicePath.c_str());
        const auto took = std::chrono::steady_clock::now() - began;

        EXPECT_EQ(readout.versionReceived, !c.versionFailure);
        if (c.versionFailure) {
            EXPECT_EQ(readout.versionFailure, *c.versionFailure);
            EXPECT_FALSE(readout.configurationAsked);
            if (*c.versionFailure == QueryFailure::TimedOut) {
                // Never before the step's deadline, give or take one period of
                // the millisecond tick the deadline is counted in (up to 16 ms
                // on Windows; the tick read at a step's start may lag).
                EXPECT_GE(took, std::chrono::milliseconds(1000 - 16));
            }
            continue;
        }
        EXPECT_EQ(versionText(readout.version), c.version);
        EXPECT_EQ(test::text16(readout.version.buildDate), c.date);
        EXPECT_EQ(test::text16(readout.version.buildTime), c.time);
        EXPECT_EQ(readout.configurationAsked, c.configurationAsked);
        EXPECT_EQ(readout.configurationReceived, c.configurationReceived);
        if (c.configurationReceived) {
            EXPECT_EQ(readout.wheelSensitivity(), c.wheel);
        }
    }
}

TEST(ControllerReadout, ReadsTheVirtualControllerAsTheDialogDoes)
{
    checkReadouts(answerCases(), nullptr);
    checkReadouts(transferFaultCases(), nullptr);
}

// The same exchanges over this target's link: in the Windows build the win32
// HID port, each controller behind a pipe bridge.
TEST(ControllerReadout, ReadsItOverTheTargetLinkToo)
{
    if (sim::test::targetLinkIsSimPort())
        GTEST_SKIP() << "this target's link is the sim port, which the test above reads over";
    checkReadouts(answerCases(), &sim::test::makeTargetPort);
}

TEST(ControllerReadout, BacksOffFiftyMillisecondsPerQuotaFailure)
{
    std::string error;
    auto backends = valueOrError(sim::SimBackends::create(kController + ",quota=3"), error);
    ASSERT_TRUE(backends) << error;
    const auto controller = backends->simulation().controllers().at(0);
    test::ScaledSync sync;
    const ControllerReadout readout =
        readControllerInfo(sync, *backends->backends().hidPort, controller->devicePath().c_str());
    EXPECT_TRUE(readout.configurationReceived);
    EXPECT_EQ(sync.sleeps(), (std::vector<uint32_t>{50, 50, 50}));
}

TEST(ControllerReadout, PathThatCannotBeOpened)
{
    std::string error;
    auto backends = valueOrError(sim::SimBackends::create(""), error);
    ASSERT_TRUE(backends) << error;
    test::ScaledSync sync;
    const ControllerReadout readout =
        readControllerInfo(sync, *backends->backends().hidPort, "\\\\?\\HID#VID_3F5D&PID_0300&MI_02#gone");
    EXPECT_FALSE(readout.versionReceived);
    EXPECT_EQ(readout.versionFailure, QueryFailure::OpenFailed);
    EXPECT_FALSE(readout.configurationAsked);
}

} // namespace
} // namespace tarv
