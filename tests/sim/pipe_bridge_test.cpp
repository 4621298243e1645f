// Windows build: the win32 HID port against the virtual controller behind the
// named-pipe bridge. The protocol and fault tests run through the same link;
// these cover what is the port's own: start results, byte counts, one
// transfer at a time, cancel (from any thread), opens that fail, and several
// handles on one controller.
#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "platform/win32/win32_hid_port.h"
#include "platform/win32/win32_sync.h"
#include "sim/win32/pipe_bridge.h"
#include "sim_link.h"

namespace tarv::sim::test {
namespace {

using platform::TransferStart;

TEST(Win32HidPort, StartErrorsMapOntoTheRetryClasses)
{
    const struct {
        DWORD error;
        TransferStart start;
    } cases[] = {
        {ERROR_IO_PENDING, TransferStart::Pending},
        {ERROR_NOT_ENOUGH_MEMORY, TransferStart::NotEnoughMemory},
        {ERROR_INVALID_USER_BUFFER, TransferStart::InvalidUserBuffer},
        {ERROR_NOT_ENOUGH_QUOTA, TransferStart::NotEnoughQuota},
        {ERROR_DEVICE_NOT_CONNECTED, TransferStart::OtherError},
        {ERROR_PIPE_NOT_CONNECTED, TransferStart::OtherError},
        {ERROR_INVALID_PARAMETER, TransferStart::OtherError},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::transferStartForError(c.error), c.start) << c.error;
}

TEST(Win32HidPort, OpenFailsAsNotFoundForPathsThatNameNoDevice)
{
    platform::Win32HidPort port;
    for (const char* path : {static_cast<const char*>(nullptr), "\\\\.\\pipe\\tarv-sim-no-such-pipe",
                             "\\\\?\\HID#VID_3F5D&PID_0300&MI_02#0&00000000&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}"}) {
        SCOPED_TRACE(path ? path : "null");
        const platform::OpenedDevice device = port.open(path);
        ASSERT_FALSE(device);
        EXPECT_EQ(device.error().kind(), ErrorKind::NotFound) << device.error().text();
    }
}

TEST(Win32HidPort, OpenErrorsTellNotFoundRefusedAndBusyApart)
{
    const struct {
        DWORD error;
        ErrorKind kind;
        const char* text;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound, "P: error 2 (not found)"},
        {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound, "P: error 3 (not found)"},
        {ERROR_ACCESS_DENIED, ErrorKind::NoPermission, "P: error 5 (access denied)"},
        {ERROR_SHARING_VIOLATION, ErrorKind::Busy, "P: error 32 (in use)"},
        {ERROR_PIPE_BUSY, ErrorKind::Busy, "P: error 231 (in use)"},
        {ERROR_GEN_FAILURE, ErrorKind::Io, "P: error 31"},
    };
    for (const auto& c : cases) {
        const Error error = platform::win32OpenError("P", c.error);
        EXPECT_EQ(error.kind(), c.kind) << c.error;
        EXPECT_EQ(error.text(), c.text);
    }
}

struct Bridged {
    std::shared_ptr<VirtualController> controller;
    std::unique_ptr<PipeBridge> bridge;
    platform::Win32HidPort port;

    explicit Bridged(const std::string& entry) : controller(makeController(entry))
    {
        if (controller)
            bridge = PipeBridge::start(controller);
        EXPECT_TRUE(bridge) << entry;
    }
    std::unique_ptr<platform::HidDevice> open()
    {
        if (!bridge)
            return nullptr;
        platform::OpenedDevice device = bridge->open(port);
        return device ? std::move(device).value() : nullptr;
    }
};

TEST(Win32HidPort, TransfersMoveWholeReportsWithTheirByteCounts)
{
    Bridged b("0300:TV000123,fw=1.03");
    Link link(b.open());
    ASSERT_TRUE(link.isOpen());
    ASSERT_TRUE(link.write(request(0x0A)));
    EXPECT_EQ(link.lastBytes, 33u);
    auto answer = link.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(link.lastBytes, 65u);
    EXPECT_EQ((std::vector<uint8_t>(answer->begin(), answer->begin() + 5)), (std::vector<uint8_t>{0, 0x0A, 4, 1, 3}));
    // The controller saw exactly the 33 bytes written.
    auto transcript = b.controller->transcript();
    ASSERT_EQ(transcript.size(), 2u);
    OutputReport sent = request(0x0A);
    EXPECT_EQ(transcript[0].bytes, std::vector<uint8_t>(sent.begin(), sent.end()));
}

TEST(Win32HidPort, OneTransferAtATimeAndEventsOfThisBackendOnly)
{
    Bridged b("0300:TV000123");
    Link link(b.open());
    ASSERT_TRUE(link.isOpen());
    uint8_t buffer[65] = {};
    auto other = platform::win32Sync().createEvent();
    auto foreign = platform::posixSync().createEvent();
    EXPECT_EQ(link.device().startRead(buffer, *foreign), TransferStart::OtherError);
    ASSERT_EQ(link.device().startRead(buffer, link.event()), TransferStart::Pending);
    uint8_t report[33] = {0, 0x0A, 2};
    EXPECT_EQ(link.device().startWrite(report, *other), TransferStart::OtherError);
    link.device().cancelIo();
    // The refused start left the pending read alone; after the cancel the
    // link works as before.
    auto answer = link.ask(request(0x0A));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[1], 0x0A);
}

// A cancelled read has ended when cancelIo returns: its event is signalled,
// its result is a failure, and an answer that comes later is there for the
// next read. The cancel may come from another thread than the start.
TEST(Win32HidPort, CancelEndsTheOutstandingReadFromAnyThread)
{
    for (bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "cancel from another thread" : "cancel from the starting thread");
        Bridged b("0300:TV000123");
        Link link(b.open());
        ASSERT_TRUE(link.isOpen());
        uint8_t buffer[65] = {};
        ASSERT_EQ(link.device().startRead(buffer, link.event()), TransferStart::Pending);
        if (otherThread)
            std::thread([&] { link.device().cancelIo(); }).join();
        else
            link.device().cancelIo();
        platform::Waitable* objects[] = {&link.event()};
        EXPECT_EQ(platform::win32Sync().waitForAny(objects, 0), 0u);
        uint32_t bytes = 99;
        EXPECT_FALSE(link.device().transferResult(bytes));
        EXPECT_EQ(bytes, 0u);
        auto answer = link.ask(request(0x0B));
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)[1], 0x0B);
    }
}

// Destroying a device with a read outstanding cancels it first; the bridge
// keeps serving new handles.
TEST(Win32HidPort, ClosingWithAReadOutstandingAndOpeningAgain)
{
    Bridged b("0300:TV000123");
    auto event = platform::win32Sync().createEvent();
    {
        auto device = b.open();
        ASSERT_TRUE(device);
        uint8_t buffer[65] = {};
        ASSERT_EQ(device->startRead(buffer, *event), TransferStart::Pending);
    }
    platform::Waitable* objects[] = {event.get()};
    EXPECT_EQ(platform::win32Sync().waitForAny(objects, 0), 0u);
    Link again(b.open());
    ASSERT_TRUE(again.isOpen());
    EXPECT_TRUE(again.ask(request(0x0A)));
}

// Shared access: several handles on one controller at once, each of which
// receives every answer (as every HID handle buffers the input reports).
TEST(Win32HidPort, SeveralHandlesOnOneControllerEachReceiveEveryAnswer)
{
    Bridged b("0300:TV000123");
    Link first(b.open()), second(b.open()), third(b.open());
    ASSERT_TRUE(first.isOpen() && second.isOpen() && third.isOpen());
    ASSERT_TRUE(second.write(request(0x0C)));
    auto a = first.read(), c = second.read(), d = third.read();
    ASSERT_TRUE(a && c && d);
    EXPECT_EQ((*a)[1], 0x0C);
    EXPECT_EQ(*a, *c);
    EXPECT_EQ(*a, *d);
}

// A port is one user: its own opens share the device, also across a claim;
// another port is refused as in use, before it opens the pipe, until the
// first one's last device and claim are gone. The device's sharing flags
// stay those of every open (several handles at once).
TEST(Win32HidPort, ASecondUserIsRefusedUntilTheFirstLetsGo)
{
    Bridged b("0300:TV000123");
    platform::Win32HidPort other;
    const std::string path = b.bridge->pipePath();
    {
        Link first(b.open()), alongside(b.open());
        ASSERT_TRUE(first.isOpen() && alongside.isOpen());
        const platform::OpenedDevice refused = other.open(path.c_str());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::Busy);
        EXPECT_EQ(refused.error().text(), path + ": in use by another program");
        EXPECT_FALSE(other.claim(path.c_str()));
        EXPECT_TRUE(alongside.ask(request(0x0A))) << "the first user's devices work on";
    }
    {
        Result<platform::DeviceClaim> claim = b.port.claim(path.c_str());
        ASSERT_TRUE(claim) << claim.error().text();
        EXPECT_FALSE(other.open(path.c_str())) << "a claim holds the device between opens";
        Link again(b.open());
        EXPECT_TRUE(again.ask(request(0x0A)));
    }
    // Another spelling of the same path is the same device.
    std::string upper = path;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    Result<platform::DeviceClaim> held = other.claim(upper.c_str());
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_FALSE(b.port.open(path.c_str()));
}

// The device operations start the bridge from their worker threads, which
// end while the bridge serves on (the system cancels a thread's I/O when it
// ends): opens after that still connect and work.
TEST(PipeBridge, OutlivesTheThreadThatStartedIt)
{
    auto controller = makeController("0300:TV000123");
    ASSERT_TRUE(controller);
    std::unique_ptr<PipeBridge> bridge;
    std::thread([&] { bridge = PipeBridge::start(controller); }).join();
    ASSERT_TRUE(bridge);
    platform::Win32HidPort port;
    for (uint8_t command : {0x0A, 0x0B, 0x0C}) {
        std::unique_ptr<platform::HidDevice> device;
        std::thread([&] {
            if (platform::OpenedDevice opened = bridge->open(port))
                device = std::move(opened).value();
        }).join();
        Link link(std::move(device));
        ASSERT_TRUE(link.isOpen());
        auto answer = link.ask(request(command), 2000);
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)[1], command);
    }
}

// Unplugged, every open handle fails: the outstanding read with an error (not
// silence), later transfers at once.
TEST(Win32HidPort, UnpluggingFailsEveryHandle)
{
    Bridged b("0300:TV000123");
    Link first(b.open()), second(b.open());
    ASSERT_TRUE(first.isOpen() && second.isOpen());
    uint8_t buffer[65] = {};
    ASSERT_EQ(first.device().startRead(buffer, first.event()), TransferStart::Pending);
    b.controller->unplug();
    platform::Waitable* objects[] = {&first.event()};
    ASSERT_EQ(platform::win32Sync().waitForAny(objects, 5000), 0u);
    uint32_t bytes = 0;
    EXPECT_FALSE(first.device().transferResult(bytes));
    EXPECT_FALSE(second.ask(request(0x0A), 2000));
    EXPECT_FALSE(second.lastTimedOut);

    // A pipe opens while the controller is away (a HID path would not), but
    // its first transfer fails; plugged in again, a new handle works.
    Link whileAway(b.open());
    ASSERT_TRUE(whileAway.isOpen());
    EXPECT_FALSE(whileAway.ask(request(0x0A), 2000));
    EXPECT_FALSE(whileAway.lastTimedOut);
    b.controller->plug();
    Link again(b.open());
    ASSERT_TRUE(again.isOpen());
    auto answer = again.ask(request(0x0A));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[1], 0x0A);
}

} // namespace
} // namespace tarv::sim::test
