// Simulation: identities, lookup by path, presence over time, preloaded
// images, and the sim backends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <thread>

#include "devices/controller_identification.h"
#include "firmware/firmware_builder.h"
#include "platform/sync.h"
#include "sim/sim_backends.h"
#include "sim_link.h"
#include "result_value.h"

namespace tarv::sim::test {
namespace {

// Builds a simulation from scenario text; a failure is a non-fatal expectation naming the text and
// the error, so the caller still gets nullptr and must assert on it.
std::unique_ptr<Simulation> simulate(const std::string& text)
{
    std::string error;
    auto simulation = valueOrError(Simulation::create(text), error);
    EXPECT_TRUE(simulation) << text << ": " << error;
    return simulation;
}

TEST(SimulationIdentity, PathsFollowTheKind)
{
    // Three controllers in kind:serial form separated by ';'; only the first two have HID
    // children, so the 2702 one is checked apart below.
    auto simulation = simulate("0300:TV000123;0202:AB1234567;2702:ZX99999");
    ASSERT_TRUE(simulation);
    struct Case {
        const char* serial;
        const char* hidId;     // the HID child's identifier up to its instance part
        const char* hidName;   // the interface path's device part
        const char* usbId;
    } cases[] = {
        {"TV000123", "HID\\VID_3F5D&PID_0300&MI_02\\", "HID#VID_3F5D&PID_0300&MI_02",
         "USB\\VID_3F5D&PID_0300\\TV000123"},
        {"AB1234567", "HID\\VID_3F5D&PID_0202&MI_02\\", "HID#VID_3F5D&PID_0202&MI_02",
         "USB\\VID_3F5D&PID_0202\\AB1234567"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        auto controller = simulation->controller(c.serial);
        ASSERT_TRUE(controller);
        std::string id = controller->hidInstanceId(), path = controller->hidInterfacePath();
        // rfind with position 0 is a starts-with test: the identifier must begin with the expected
        // HID prefix.
        ASSERT_EQ(id.rfind(c.hidId, 0), 0u) << id;
        // The path carries the instance part of the identifier between single
        // '#' separators, as the identification logic derives it.
        std::string instance = id.substr(std::string(c.hidId).size());
        // No backslash left means the prefix covered every separator, so the instance is the
        // identifier's last segment.
        EXPECT_EQ(instance.find('\\'), std::string::npos) << instance;
        EXPECT_EQ(path, std::string("\\\\?\\") + c.hidName + "#" + instance +
                            "#{4D1E55B2-F16F-11CF-88CB-001111000030}");
        EXPECT_EQ(controller->devicePath(), path);
        EXPECT_EQ(controller->usbInstanceId(), c.usbId);
        EXPECT_EQ(controller->serialNumber(), c.serial);
    }
    auto a = simulation->controller("TV000123"), b = simulation->controller("AB1234567");
    // The instance parts after the last backslash must differ between the two controllers.
    EXPECT_NE(a->hidInstanceId().substr(a->hidInstanceId().rfind('\\')),
              b->hidInstanceId().substr(b->hidInstanceId().rfind('\\')));

    auto old = simulation->controller("ZX99999");
    ASSERT_TRUE(old);
    // The 2702 kind has no HID child: its device path is the companion USB identifier, built from
    // PID_0100 and the serial with _1 appended.
    EXPECT_TRUE(old->hidInstanceId().empty());
    EXPECT_EQ(old->companionInstanceId(), "USB\\VID_3F5D&PID_0100\\ZX99999_1");
    EXPECT_EQ(old->devicePath(), old->companionInstanceId());
    EXPECT_EQ(old->usbInstanceId().rfind("USB\\VID_08BB&PID_2702\\", 0), 0u);
}

// What the identification logic finds in the simulated device tree is what the
// simulated HID port opens: kind, serial number and device path of each.
TEST(SimulationIdentity, TheIdentificationLogicFindsEachControllersDevicePath)
{
    std::string error;
    auto sim = valueOrError(SimBackends::create("0300:TV000123;0202:AB1234567;2702:ZX99999"), error);
    ASSERT_TRUE(sim) << error;
    std::map<std::string, ControllerIdentity> found;
    // Keyed by serial so each case finds its identity directly; a repeated serial would overwrite
    // an entry and show as a size mismatch.
    for (const ControllerIdentity& identity : identifyPresentControllers(sim->discovery()))
        found[identity.serialNumber] = identity;
    struct Case {
        const char* serial;   // as identified (0202: the first 9 characters)
        DeviceKind kind;
    } cases[] = {{"TV000123", DeviceKind::Pid0300}, {"AB1234567", DeviceKind::Pid0202}, {"ZX99999", DeviceKind::Pid2702}};
    // Exactly one identity per controller, none extra.
    ASSERT_EQ(found.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        ASSERT_EQ(found.count(c.serial), 1u);
        const ControllerIdentity& identity = found[c.serial];
        EXPECT_EQ(identity.kind, c.kind);
        auto controller = sim->simulation().controller(c.serial);
        ASSERT_TRUE(controller);
        EXPECT_EQ(identity.devicePath, controller->devicePath());
        // Opening the identified path through the backends' HID port shows that identification and
        // the port agree.
        EXPECT_TRUE(sim->backends().hidPort->open(identity.devicePath.c_str()));
    }
}

TEST(SimulationLookup, FindsPresentControllersByPathIgnoringCase)
{
    auto simulation = simulate("0300:TV000123;0300:TV000124");
    ASSERT_TRUE(simulation);
    auto controller = simulation->controller("TV000124");
    ASSERT_TRUE(controller);
    std::string path = controller->devicePath(), lower = path;
    // A lowercased copy checks that path lookup ignores case.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(simulation->findByPath(path), controller);
    EXPECT_EQ(simulation->findByPath(lower), controller);
    // A path with an extra character matches nothing; a known prefix is not enough.
    EXPECT_FALSE(simulation->findByPath(path + "x"));
    EXPECT_FALSE(simulation->controller("TV999999"));

    SimHidPort port(*simulation);
    EXPECT_TRUE(port.open(lower.c_str()));
    // An unknown path and a null path both fail to open.
    EXPECT_FALSE(port.open("\\\\?\\nothing"));
    EXPECT_FALSE(port.open(nullptr));

    // Unplugging hides the controller from lookup and makes open fail with NotFound; it stays in
    // controllers() but leaves presentControllers().
    ASSERT_TRUE(simulation->unplug("TV000124"));
    EXPECT_FALSE(simulation->findByPath(path));
    const platform::OpenedDevice unplugged = port.open(path.c_str());
    ASSERT_FALSE(unplugged);
    EXPECT_EQ(unplugged.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(simulation->presentControllers().size(), 1u);
    EXPECT_EQ(simulation->controllers().size(), 2u);
    // Plugging back in makes the same path open again; unplugging an unknown serial is refused.
    ASSERT_TRUE(simulation->plug("TV000124"));
    EXPECT_TRUE(port.open(path.c_str()));
    EXPECT_FALSE(simulation->unplug("TV999999"));

    ControllerSpec duplicate;
    duplicate.serial = "TV000123";
    // A second controller with an existing serial is refused, and the error quotes that serial.
    const Result<void> refused = simulation->addController(duplicate);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("'TV000123'"), std::string::npos) << refused.error().text();
    ControllerSpec added;
    added.serial = "TV000125";
    const Result<void> taken = simulation->addController(added);
    EXPECT_TRUE(taken) << taken.error().text();
    // A newly added controller is found by its path at once, so it starts out present.
    EXPECT_TRUE(simulation->findByPath(simulation->controller("TV000125")->devicePath()));
}

// plug= and unplug= times count from the simulation's start; a controller
// that goes fails the read that waits on it.
TEST(SimulationPresence, FollowsThePlugSchedule)
{
    // Plug at 0.3 s and unplug at 0.8 s after the simulation starts.
    auto simulation = simulate("0300:TV000123,plug=0.3,unplug=0.8");
    ASSERT_TRUE(simulation);
    auto controller = simulation->controller("TV000123");
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->isPresent());
    // Before plug time the controller is absent and cannot be opened.
    EXPECT_FALSE(openSimDevice(controller));

    // Polls every 10 ms for up to 5 s, so a slow machine does not fail where only timing differs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!controller->isPresent() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(controller->isPresent());
    EXPECT_GE(simulation->elapsedSeconds(), 0.3);

    SimHidPort port(*simulation);
    Link link(port.open(controller->devicePath().c_str()));
    ASSERT_TRUE(link.isOpen());
    // The version request 0x0A is answered in full, so the read below has nothing pending.
    ASSERT_TRUE(link.ask(request(0x0A)));
    // Nothing to read: the read ends with an error when the controller goes.
    EXPECT_FALSE(link.read(5000));
    // The read failed because the controller went at 0.8 s, not through its own 5000 ms timeout.
    EXPECT_FALSE(link.lastTimedOut);
    EXPECT_GE(simulation->elapsedSeconds(), 0.8);
    EXPECT_FALSE(controller->isPresent());
}

// unplug= before plug=: there at the start, away between the two times,
// then back (a cable pulled and plugged in again).
TEST(SimulationPresence, UnplugBeforePlugLeavesAndComesBack)
{
    // Unplug at 1 s, plug at 1.5 s: present from the start, since unplug comes first.
    auto simulation = simulate("0300:TV000123,unplug=1,plug=1.5");
    ASSERT_TRUE(simulation);
    auto controller = simulation->controller("TV000123");
    ASSERT_TRUE(controller);
    // A second is plenty to look once (a machine that stalls longer sees it gone).
    EXPECT_TRUE(controller->isPresent() || simulation->elapsedSeconds() >= 1.0);

    // Waits up to 5 s, in 10 ms steps, for presence to equal the wanted state, and reports whether
    // it did.
    const auto waitFor = [&](bool present) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (controller->isPresent() != present && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return controller->isPresent() == present;
    };
    ASSERT_TRUE(waitFor(false));
    EXPECT_GE(simulation->elapsedSeconds(), 1.0);
    ASSERT_TRUE(waitFor(true));
    EXPECT_GE(simulation->elapsedSeconds(), 1.5);
    // Once back, the controller opens again.
    EXPECT_TRUE(openSimDevice(controller));
}

TEST(SimulationImages, PreloadsAFirmwareFileAndKeepsTheScenarioSerial)
{
    // Version 2.0x10, serial FILE0001 and a 0x100-byte STM32 image at 0x2000 go into the file
    // preloaded below.
    FirmwareBuildParameters parameters;
    parameters.major = 2;
    parameters.minor = 0x10;
    parameters.serial = "FILE0001";
    parameters.stm32Address = 0x2000;
    parameters.stm32Length = 0x100;
    const std::vector<uint8_t> file = buildFirmwareFile(parameters).value();
    std::string path = ::testing::TempDir() + "sim_preload.bin";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
    std::fclose(out);

    auto simulation = simulate("0300:TV000777,image=" + path);
    ASSERT_TRUE(simulation);
    auto controller = simulation->controller("TV000777");
    ASSERT_TRUE(controller);
    // The scenario's serial wins over the FILE0001 stored in the file.
    EXPECT_EQ(controller->serialNumber(), "TV000777");
    EXPECT_EQ(controller->stm32BaseAddress(), 0x2000u);
    auto tusb = controller->tusbMemory();
    // The version block holds the major, then the minor.
    EXPECT_EQ(tusb[kVersionBlockAddress], 2);
    EXPECT_EQ(tusb[kVersionBlockAddress + 1], 0x10);
    auto flash = controller->stm32Flash();
    // The STM32 image bytes, taken here as starting 9 + 8192 bytes into the file, land from 0x2000
    // up to 0x2100 in flash.
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x2000, flash.begin() + 0x2100),
              std::vector<uint8_t>(file.begin() + 9 + 8192, file.begin() + 9 + 8192 + 0x100));
    EXPECT_EQ(flash[0x1FFF], 0xFF);   // below the image: erased flash
    EXPECT_EQ(flash[0x2100], 0x00);   // zero fill up to the checksum

    std::string error;
    // A faulty STM32 byte must lie inside the image: below 0x10000 - 0x2000 here.
    EXPECT_TRUE(valueOrError(Simulation::create("0300:TV000777,image=" + path + ",stuck=stm32@0xDFFF"), error)) << error;
    // 0xE000 is the first offset out of range, since 0x2000 + 0xE000 = 0x10000; the refusal names
    // the option.
    EXPECT_FALSE(valueOrError(Simulation::create("0300:TV000777,image=" + path + ",stuck=stm32@0xE000"), error));
    EXPECT_NE(error.find("stm32@0xE000"), std::string::npos) << error;
    // A missing image file is refused with its path and an open failure in the error.
    EXPECT_FALSE(valueOrError(Simulation::create("0300:TV000777,image=" + path + ".missing"), error));
    EXPECT_NE(error.find(path + ".missing"), std::string::npos) << error;
    EXPECT_NE(error.find("Failed to open file"), std::string::npos) << error;
    // Removes the temporary file written above.
    std::remove(path.c_str());
}

TEST(SimBackends, ProvideSyncAndTheSimPort)
{
    std::string error;
    // An unknown option is refused and quoted in the error.
    EXPECT_FALSE(valueOrError(SimBackends::create("0300:TV000123,bogus"), error));
    EXPECT_NE(error.find("'bogus'"), std::string::npos) << error;

    // fw=1.07 sets the firmware version; the answer to 0x0A carries the minor 0x07 at byte 4.
    auto sim = valueOrError(SimBackends::create("0300:TV000123,fw=1.07"), error);
    ASSERT_TRUE(sim) << error;
    const platform::Backends& backends = sim->backends();
    // The backends' sync is the one defaultSync() returns, compared by address.
    EXPECT_EQ(backends.sync, &platform::defaultSync());
    ASSERT_TRUE(backends.hidPort);
    auto controller = sim->simulation().controller("TV000123");
    ASSERT_TRUE(controller);
    Link link(backends.hidPort->open(controller->devicePath().c_str()));
    ASSERT_TRUE(link.isOpen());
    auto version = link.ask(request(0x0A));
    ASSERT_TRUE(version);
    EXPECT_EQ((*version)[4], 0x07);

    // An empty scenario is valid and holds no controllers.
    auto empty = valueOrError(SimBackends::create(""), error);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->simulation().controllers().empty());
}

} // namespace
} // namespace tarv::sim::test
