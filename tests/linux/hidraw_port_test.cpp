// The hidraw report port against a stand-in node: report framing in both
// directions, completion on events, cancel, unplug, wrong-sized reports, the
// open errors and the start error classes.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/hidraw_port.h"
#include "platform/sync.h"
#include "stand_in_node.h"

namespace tarv::platform {
namespace {

using test::StandInNode;

// Bound on waits that should succeed, so a broken port fails the test instead of hanging it.
constexpr uint32_t kHangGuardMs = 5000;

// waitForAny returns the index of the signalled object; with a single event, only 0 counts, and a
// timeout or error counts as not signalled.
bool signalledWithin(Event& event, uint32_t timeoutMs)
{
    Waitable* objects[] = {&event};
    return posixSync().waitForAny(objects, timeoutMs) == 0;
}

// The body of an input report without its report ID, kInputReportSize - 1 bytes long: the command
// first, 0x05 second, the fill after.
std::vector<uint8_t> answerBody(uint8_t command, uint8_t fill)
{
    std::vector<uint8_t> body(kInputReportSize - 1, fill);
    body[0] = command;
    body[1] = 0x05;
    return body;
}

// Member order matters: node is built before device, which takes the node's port end, and device
// is destroyed before node.
struct Fixture {
    StandInNode node;
    std::unique_ptr<HidDevice> device = makeHidrawDevice(node.takePortEnd());
    std::unique_ptr<Event> done = posixSync().createEvent();
};

// Waits for a read that started as pending or completed at once, as the
// device operations do.
bool finishRead(Fixture& f, TransferStart start)
{
    // Any start other than CompletedAtOnce or Pending is an error, so it yields false without
    // waiting.
    if (start == TransferStart::CompletedAtOnce)
        return true;
    return start == TransferStart::Pending && signalledWithin(*f.done, kHangGuardMs);
}

TEST(HidrawPort, ExchangesRequestsAndAnswersWithTheReportIdInFront)
{
    Fixture f;
    ASSERT_NE(f.device, nullptr);

    // Answers that are queued before the read starts complete at once; those
    // that arrive later complete on the event from the I/O thread.
    for (const bool answerQueuedFirst : {true, false, true, false}) {
        SCOPED_TRACE(answerQueuedFirst ? "answer queued first" : "answer arrives later");
        // The report ID 0x00 leads; aggregate initialisation zeroes every byte not listed.
        uint8_t request[kOutputReportSize] = {0x00, 0x0A, 0x02};
        request[kOutputReportSize - 1] = 0x7E;  // last byte must travel too
        f.done->reset();
        // A write starts as Pending even when the node has room; completion arrives only through
        // the event.
        ASSERT_EQ(f.device->startWrite(request, *f.done), TransferStart::Pending);
        ASSERT_TRUE(signalledWithin(*f.done, kHangGuardMs));
        uint32_t bytes = 0;
        ASSERT_TRUE(f.device->transferResult(bytes));
        EXPECT_EQ(bytes, kOutputReportSize);
        // The node receives the whole output report, including the leading report ID.
        const std::vector<uint8_t> written = f.node.receiveReport(kHangGuardMs);
        EXPECT_EQ(written, std::vector<uint8_t>(request, request + kOutputReportSize));

        // A different fill per mode means an answer left over from an earlier round would not
        // match.
        const std::vector<uint8_t> answer = answerBody(0x0A, answerQueuedFirst ? 0x11 : 0x22);
        uint8_t report[kInputReportSize];
        // Since the node sends only the body, the 0xEE fill shows that the port writes the 0x00 in
        // report[0] itself.
        std::memset(report, 0xEE, sizeof report);
        f.done->reset();
        if (answerQueuedFirst)
            f.node.sendReport(answer);
        const TransferStart start = f.device->startRead(report, *f.done);
        EXPECT_EQ(start, answerQueuedFirst ? TransferStart::CompletedAtOnce : TransferStart::Pending);
        if (!answerQueuedFirst)
            f.node.sendReport(answer);
        ASSERT_TRUE(finishRead(f, start));
        ASSERT_TRUE(f.device->transferResult(bytes));
        EXPECT_EQ(bytes, kInputReportSize);
        EXPECT_EQ(report[0], 0x00);
        EXPECT_EQ(std::vector<uint8_t>(report + 1, report + kInputReportSize), answer);
    }
}

TEST(HidrawPort, ReportsOfTheWrongSizeShowInTheByteCountAndStayInTheBuffer)
{
    struct Case {
        std::size_t bodySize;
        uint32_t expectedBytes;
    };
    // expectedBytes is bodySize + 1 in every case: the count covers the report ID plus the whole
    // body as sent, even where that exceeds the buffer, while the copy stops at the buffer's end.
    for (const Case c : {Case{10, 11}, Case{63, 64}, Case{64, 65}, Case{65, 66}, Case{200, 201}}) {
        SCOPED_TRACE(c.bodySize);
        Fixture f;
        ASSERT_NE(f.device, nullptr);
        std::vector<uint8_t> body(c.bodySize);
        // Counting up from 1 makes every byte distinct and non-zero, so a shifted or partial copy
        // would not compare equal.
        std::iota(body.begin(), body.end(), uint8_t(1));
        f.node.sendReport(body);

        // The guard bytes follow the report in one object, so any write past kInputReportSize
        // lands in them and changes their 0xA5 fill.
        struct {
            uint8_t report[kInputReportSize];
            uint8_t guard[32];
        } target;
        std::memset(&target, 0xA5, sizeof target);
        ASSERT_TRUE(finishRead(f, f.device->startRead(target.report, *f.done)));
        uint32_t bytes = 0;
        ASSERT_TRUE(f.device->transferResult(bytes));
        EXPECT_EQ(bytes, c.expectedBytes);
        EXPECT_EQ(target.report[0], 0x00);
        // Only the bytes that fit after the report ID are compared: a 200-byte body checks
        // kInputReportSize - 1 of them.
        const std::size_t copied = std::min<std::size_t>(c.bodySize, kInputReportSize - 1);
        EXPECT_EQ(0, std::memcmp(target.report + 1, body.data(), copied));
        for (uint8_t guard : target.guard)
            ASSERT_EQ(guard, 0xA5) << "wrote past the report";
    }
}

TEST(HidrawPort, AWriteThatFindsTheNodeFullWaitsForRoom)
{
    // Fill the stand-in's queue through a second descriptor of the port's
    // end, so that the port's write meets EAGAIN.
    StandInNode node;
    UniqueFd portEnd = node.takePortEnd();
    // The duplicate refers to the same socket, so sends through it fill the same queue that the
    // port writes into.
    UniqueFd filler(::dup(portEnd.get()));
    ASSERT_TRUE(filler.valid());
    auto device = makeHidrawDevice(std::move(portEnd));
    ASSERT_NE(device, nullptr);
    // Only the first byte is 0xFF; the rest are zero.
    const uint8_t fill[kOutputReportSize] = {0xFF};
    std::size_t queued = 0;
    // MSG_DONTWAIT keeps sending until the socket refuses; the 100000 cap stops the loop if it
    // never does, and the errno check then catches that.
    while (queued < 100000 && ::send(filler.get(), fill, sizeof fill, MSG_DONTWAIT) == ssize_t(sizeof fill))
        ++queued;
    ASSERT_EQ(errno, EAGAIN) << "the stand-in never filled up";

    auto done = posixSync().createEvent();
    const uint8_t request[kOutputReportSize] = {0x00, 0x64, 0x05, 0x42};
    // The write meets a full queue and must stay Pending until room appears, not fail.
    ASSERT_EQ(device->startWrite(request, *done), TransferStart::Pending);
    // The controller takes the queued reports, then the request arrives whole.
    for (std::size_t i = 0; i < queued; ++i)
        ASSERT_EQ(node.receiveReport(kHangGuardMs), std::vector<uint8_t>(fill, fill + sizeof fill)) << i;
    EXPECT_EQ(node.receiveReport(kHangGuardMs), std::vector<uint8_t>(request, request + sizeof request));
    ASSERT_TRUE(signalledWithin(*done, kHangGuardMs));
    uint32_t bytes = 0;
    ASSERT_TRUE(device->transferResult(bytes));
    EXPECT_EQ(bytes, kOutputReportSize);
}

TEST(HidrawPort, CancelledReadLeavesBufferAndEventAloneAndLosesNoReport)
{
    Fixture f;
    ASSERT_NE(f.device, nullptr);
    uint8_t report[kInputReportSize];
    std::memset(report, 0xEE, sizeof report);
    ASSERT_EQ(f.device->startRead(report, *f.done), TransferStart::Pending);
    // The cancel comes while the read is still pending, before any report exists.
    f.device->cancelIo();

    const std::vector<uint8_t> answer = answerBody(0x0B, 0x33);
    f.node.sendReport(answer);
    // The 300 ms window gives a completion that should not happen time to show itself.
    EXPECT_FALSE(signalledWithin(*f.done, 300)) << "a cancelled read completed";
    // Every byte must keep its 0xEE fill: the cancelled read touched nothing.
    for (uint8_t b : report)
        ASSERT_EQ(b, 0xEE) << "a cancelled read wrote the buffer";

    // The report that arrived after the cancel is there for the next read.
    uint8_t next[kInputReportSize] = {};
    // The report sent after the cancel was not consumed, so this read finds it.
    ASSERT_TRUE(finishRead(f, f.device->startRead(next, *f.done)));
    uint32_t bytes = 0;
    ASSERT_TRUE(f.device->transferResult(bytes));
    EXPECT_EQ(bytes, kInputReportSize);
    EXPECT_EQ(std::vector<uint8_t>(next + 1, next + kInputReportSize), answer);
}

TEST(HidrawPort, OneTransferAtATime)
{
    Fixture f;
    ASSERT_NE(f.device, nullptr);
    uint8_t report[kInputReportSize];
    const uint8_t request[kOutputReportSize] = {0x00, 0x0A, 0x02};
    auto other = posixSync().createEvent();
    // While the read is pending, a second start of either kind is refused with OtherError, and the
    // read stays outstanding until the cancel.
    ASSERT_EQ(f.device->startRead(report, *f.done), TransferStart::Pending);
    EXPECT_EQ(f.device->startWrite(request, *other), TransferStart::OtherError);
    EXPECT_EQ(f.device->startRead(report, *other), TransferStart::OtherError);
    // After a cancel the device takes the next transfer.
    f.device->cancelIo();
    EXPECT_EQ(f.device->startWrite(request, *other), TransferStart::Pending);
    EXPECT_TRUE(signalledWithin(*other, kHangGuardMs));
    // The write after the cancel reaches the node whole.
    EXPECT_EQ(f.node.receiveReport(kHangGuardMs).size(), kOutputReportSize);
}

TEST(HidrawPort, UnplugFailsTheOutstandingReadAndLaterStarts)
{
    Fixture f;
    ASSERT_NE(f.device, nullptr);
    uint8_t report[kInputReportSize];
    ASSERT_EQ(f.device->startRead(report, *f.done), TransferStart::Pending);
    f.node.unplug();
    ASSERT_TRUE(signalledWithin(*f.done, kHangGuardMs)) << "the outstanding read never finished";
    uint32_t bytes = 12345;
    // transferResult reports the failure; the test makes no claim about bytes.
    EXPECT_FALSE(f.device->transferResult(bytes));

    const uint8_t request[kOutputReportSize] = {0x00, 0x0A, 0x02};
    // Once unplugged, every later start is refused at once.
    EXPECT_EQ(f.device->startRead(report, *f.done), TransferStart::OtherError);
    EXPECT_EQ(f.device->startWrite(request, *f.done), TransferStart::OtherError);
}

TEST(HidrawPort, DestroyingWithATransferOutstandingClosesTheNodeAndSignalsNothing)
{
    StandInNode node;
    auto device = makeHidrawDevice(node.takePortEnd());
    ASSERT_NE(device, nullptr);
    auto done = posixSync().createEvent();
    uint8_t report[kInputReportSize];
    ASSERT_EQ(device->startRead(report, *done), TransferStart::Pending);
    device.reset();  // stops and joins the I/O thread, closes the node
    // The port end must be closed within the guard time after destruction.
    EXPECT_TRUE(node.portClosed(kHangGuardMs));
    // The pending read's event stays unsignalled even after the node closes.
    EXPECT_FALSE(signalledWithin(*done, 50));
}

TEST(HidrawPort, OpenMapsThePathAndSaysWhyItFailed)
{
    struct Case {
        const char* name;
        std::string resolvedNode;  // empty: the path names no device
        int openError;             // 0: the open works
        bool expectDevice;
        ErrorKind expectKind;
        std::string expectText;
    };
    // An empty resolvedNode means the path names no device, so openNode is never called and the
    // error names the path as given. Open errors map to kinds: EACCES and EPERM to NoPermission
    // with the udev rule text, ENOENT and ENODEV to NotFound, EBUSY to Busy, EIO to Io, and the
    // rest of the text is the node path and strerror.
    const Case cases[] = {
        {"opens", "/dev/hidraw3", 0, true, ErrorKind::Other, ""},
        {"EACCES", "/dev/hidraw7", EACCES, false, ErrorKind::NoPermission,
         "permission denied on /dev/hidraw7: install the udev rule 70-tarv.rules (packaging/udev/), or run as root"},
        {"EPERM", "/dev/hidraw2", EPERM, false, ErrorKind::NoPermission,
         "permission denied on /dev/hidraw2: install the udev rule 70-tarv.rules (packaging/udev/), or run as root"},
        {"ENOENT", "/dev/hidraw9", ENOENT, false, ErrorKind::NotFound, "/dev/hidraw9: No such file or directory"},
        {"ENODEV", "/dev/hidraw9", ENODEV, false, ErrorKind::NotFound, "/dev/hidraw9: No such device"},
        {"EBUSY", "/dev/hidraw4", EBUSY, false, ErrorKind::Busy, "/dev/hidraw4: Device or resource busy"},
        {"EIO", "/dev/hidraw5", EIO, false, ErrorKind::Io, "/dev/hidraw5: Input/output error"},
        {"no such device", "", 0, false, ErrorKind::NotFound,
         "\\\\?\\HID#VID_3F5D&PID_0300&MI_02#1-1:1.2#{4D1E55B2-F16F-11CF-88CB-001111000030}: no such device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInNode node;
        std::vector<std::string> opened;
        HidrawPortOptions options;
        options.resolveNode = [&](const char* path) {
            EXPECT_STREQ(path, "\\\\?\\HID#VID_3F5D&PID_0300&MI_02#1-1:1.2#{4D1E55B2-F16F-11CF-88CB-001111000030}");
            return c.resolvedNode;
        };
        options.openNode = [&](const char* path) {
            opened.push_back(path);
            // A failing open is simulated as the system call reports one: errno set, -1 returned.
            if (c.openError != 0) {
                errno = c.openError;
                return -1;
            }
            // release hands the raw descriptor to the port, which then owns it.
            return node.takePortEnd().release();
        };
        HidrawPort port(options);

        const OpenedDevice device =
            port.open("\\\\?\\HID#VID_3F5D&PID_0300&MI_02#1-1:1.2#{4D1E55B2-F16F-11CF-88CB-001111000030}");
        // Exactly one open happens, of the resolved node, or none when the path resolves to
        // nothing.
        EXPECT_EQ(opened, c.resolvedNode.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{c.resolvedNode});
        ASSERT_EQ(device.ok(), c.expectDevice);
        if (c.expectDevice) {
            EXPECT_NE(*device, nullptr);
            continue;
        }
        EXPECT_EQ(device.error().kind(), c.expectKind);
        EXPECT_EQ(device.error().text(), c.expectText);
    }
    // A null or empty path fails on a default-constructed port.
    EXPECT_FALSE(HidrawPort().open(nullptr));
    EXPECT_FALSE(HidrawPort().open(""));
}

// A port is one user of a node: its own opens share it, also several at
// once and across a claim, while another port (in this process or in
// another one, or any program that takes the same advisory lock) is
// refused with Busy until the last of them is gone.
TEST(HidrawPort, ASecondUserOfANodeIsRefusedUntilTheFirstLetsGo)
{
    // A regular file takes the same lock as a hidraw node.
    const std::filesystem::path node = std::filesystem::path(::testing::TempDir()) / "hidraw_lock_node";
    // A one-byte regular file stands in for the node, so the test needs no hidraw device.
    std::ofstream(node).put('x');
    const std::string path = node.string();
    // What another process gets: 0 opened, 3 refused as in use, 1 else.
    auto otherProcessOpens = [&] {
        // The child opens with its own port; _exit ends it without running the test framework's
        // exit handlers, and its status carries the outcome.
        const pid_t child = ::fork();
        if (child == 0) {
            HidrawPort other;
            const OpenedDevice device = other.open(path.c_str());
            ::_exit(device ? 0 : device.error().kind() == ErrorKind::Busy ? 3 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that did not exit normally gives -1, which matches no expected value.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // flock -n exits 0 only if it takes the lock without waiting, so success means the node was
    // free.
    auto flockToolGetsIn = [&] { return std::system(("flock -n '" + path + "' true").c_str()) == 0; };

    HidrawPort first, second;
    {
        OpenedDevice a = first.open(path.c_str());
        ASSERT_TRUE(a) << a.error().text();
        // A second open by the same port shares the lock instead of being refused.
        OpenedDevice alongside = first.open(path.c_str());
        EXPECT_TRUE(alongside) << "the port's own opens share the node";
        const OpenedDevice refused = second.open(path.c_str());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::Busy);
        // Busy from another port carries the path and "in use by another program".
        EXPECT_EQ(refused.error().text(), path + ": in use by another program");
        // A claim by the other port is refused as an open is.
        EXPECT_FALSE(second.claim(path.c_str()));
        EXPECT_EQ(otherProcessOpens(), 3);
        EXPECT_FALSE(flockToolGetsIn()) << "an advisory lock that other programs see";
        // The first device goes; the one opened alongside still holds the node.
        a = Error(ErrorKind::Other, "closed");
        // The device opened alongside still holds the lock, so the second port is still refused.
        EXPECT_FALSE(second.open(path.c_str()));
    }
    // Both devices were destroyed at the end of the block, so the node is free again.
    EXPECT_EQ(otherProcessOpens(), 0) << "free once the port's last device is closed";
    {
        // A claim holds the node between opens: a run's exchanges one after the other.
        Result<DeviceClaim> claim = first.claim(path.c_str());
        ASSERT_TRUE(claim) << claim.error().text();
        // The claiming port can still open, while every other user stays refused.
        EXPECT_TRUE(first.open(path.c_str()));
        EXPECT_FALSE(second.open(path.c_str()));
        EXPECT_EQ(otherProcessOpens(), 3);
    }
    // This result is a temporary that is destroyed at the end of the statement, so flock finds the
    // node free on the next line.
    EXPECT_TRUE(second.open(path.c_str()));
    EXPECT_TRUE(flockToolGetsIn());
    std::filesystem::remove(node);
}

TEST(HidrawPort, StartErrorsKeepTheDifferencesTheRetryPolicyNeeds)
{
    struct Case {
        int error;
        TransferStart expected;
    };
    // EAGAIN means the transfer waits for the node and is Pending; the three resource errors keep
    // distinct values; every other error collapses into OtherError.
    for (const Case c : {Case{EAGAIN, TransferStart::Pending},
                         Case{ENOMEM, TransferStart::NotEnoughMemory},
                         Case{EFAULT, TransferStart::InvalidUserBuffer},
                         Case{ENOBUFS, TransferStart::NotEnoughQuota},
                         Case{ENODEV, TransferStart::OtherError},
                         Case{EIO, TransferStart::OtherError},
                         Case{EPIPE, TransferStart::OtherError}}) {
        // The trace names the error by its strerror text so a failing case is readable.
        SCOPED_TRACE(std::strerror(c.error));
        EXPECT_EQ(transferStartForErrno(c.error), c.expected);
    }
}

} // namespace
} // namespace tarv::platform
