// The report transfer functions' retry policy and the framing checks of
// every completed read.
#include <gtest/gtest.h>

#include <vector>

#include "operation_test_support.h"
#include "operations/async_communication.h"

namespace tarv {
namespace {

using platform::TransferStart;
using test::ScaledSync;

// A device whose transfer starts answer from a script, one entry per try.
class ScriptedDevice final : public platform::HidDevice {
public:
    // Entry n answers try n; both directions share the script, so every case runs once as a read
    // and once as a write.
    explicit ScriptedDevice(std::vector<TransferStart> script) : script_(std::move(script)) {}

    TransferStart startRead(uint8_t (&)[platform::kInputReportSize], platform::Event& done) override
    {
        return next(done);
    }
    TransferStart startWrite(const uint8_t (&)[platform::kOutputReportSize], platform::Event& done) override
    {
        return next(done);
    }
    bool transferResult(uint32_t&) override { return false; }
    void cancelIo() override {}

    int starts = 0;
    bool eventWasResetBeforeEachTry = true;

private:
    // Done was set before the call, so if it is still signalled when a try begins, the function
    // did not reset it first.
    TransferStart next(platform::Event& done)
    {
        // A stale signal must have been cleared before the transfer starts.
        platform::Waitable* const objects[] = {&done};
        if (platform::defaultSync().waitForAny(objects, 0) == 0)
            eventWasResetBeforeEachTry = false;
        // After the script runs out, each try answers Pending; "no fifth try" therefore passes
        // only if the function stops after four tries when a fifth would have succeeded.
        const TransferStart result = starts < int(script_.size()) ? script_[starts] : TransferStart::Pending;
        // Counted past the script's end too, so a fifth try shows up as starts 5.
        ++starts;
        return result;
    }
    std::vector<TransferStart> script_;
};

struct TransferCase {
    const char* name;
    std::vector<TransferStart> script;
    bool started;
    int tries;
    int backOffs;
    bool eventSignalled; // when the function returns
};

TEST(ReportTransfer, RetryPolicyTellsResourceErrorsFromOthers)
{
    using T = TransferStart;
    // Only NotEnoughMemory, InvalidUserBuffer and NotEnoughQuota are followed by a 50 ms sleep.
    // Example: quota, other, quota, other gives four tries and two sleeps, then gives up.
    const TransferCase cases[] = {
        {"pending at once", {T::Pending}, true, 1, 0, false},
        {"completed at once signals the event", {T::CompletedAtOnce}, true, 1, 0, true},
        {"three quota failures then success", {T::NotEnoughQuota, T::NotEnoughQuota, T::NotEnoughQuota, T::Pending},
         true, 4, 3, false},
        {"each resource error backs off",
         {T::NotEnoughMemory, T::InvalidUserBuffer, T::NotEnoughQuota, T::CompletedAtOnce}, true, 4, 3, true},
        {"other errors retry at once", {T::OtherError, T::OtherError, T::OtherError, T::Pending}, true, 4, 0, false},
        {"four failures give up", {T::NotEnoughQuota, T::OtherError, T::NotEnoughQuota, T::OtherError}, false, 4, 2,
         false},
        {"no fifth try", {T::OtherError, T::OtherError, T::OtherError, T::OtherError, T::Pending}, false, 4, 0, false},
    };
    for (const TransferCase& c : cases) {
        for (const bool write : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (write ? " (write)" : " (read)"));
            // A fresh sync for each case and direction keeps sleeps() from carrying over from the
            // last one.
            ScaledSync sync;
            ScriptedDevice device(c.script);
            auto event = sync.createEvent();
            // Stale, so an event still set afterwards must have been set again by a
            // CompletedAtOnce start.
            event->set(); // a stale completion of an earlier transfer
            uint8_t input[platform::kInputReportSize] = {};
            const uint8_t output[platform::kOutputReportSize] = {};
            const bool started = write ? AsyncCommunication::beginWriteReport(device, output, *event, sync)
                                       : AsyncCommunication::beginReadReport(device, input, *event, sync);
            EXPECT_EQ(started, c.started);
            EXPECT_EQ(device.starts, c.tries);
            EXPECT_TRUE(device.eventWasResetBeforeEachTry);
            // Expects exactly backOffs sleeps, each of 50 ms.
            EXPECT_EQ(sync.sleeps(), std::vector<uint32_t>(c.backOffs, 50));
            platform::Waitable* const objects[] = {event.get()};
            EXPECT_EQ(sync.waitForAny(objects, 0) == 0, c.eventSignalled);
        }
    }
}

TEST(ReportTransfer, FramingChecksRunInOrder)
{
    using C = AsyncCommunication::InputCheck;
    struct Case {
        const char* name;
        bool transferred;
        uint32_t bytes;
        uint8_t id, code, length;
        C expected;
    };
    // The cases fix the order: a failed transfer is reported first, then a byte count other than
    // 65, then a report id other than 0, and only then code 0 is a status report when its length
    // is 0x35 and a bad status otherwise.
    const Case cases[] = {
        {"answer", true, 65, 0x00, 0x0A, 0x04, C::Answer},
        {"status report", true, 65, 0x00, 0x00, 0x35, C::StatusReport},
        {"code 0 with another length", true, 65, 0x00, 0x00, 0x34, C::BadStatus},
        {"code 0 with length 0", true, 65, 0x00, 0x00, 0x00, C::BadStatus},
        {"report id not 0", true, 65, 0x01, 0x0A, 0x04, C::WrongReportId},
        {"report id checked before status", true, 65, 0x02, 0x00, 0x35, C::WrongReportId},
        {"short read", true, 64, 0x00, 0x0A, 0x04, C::WrongByteCount},
        {"long read", true, 66, 0x00, 0x0A, 0x04, C::WrongByteCount},
        {"count checked before the bytes", true, 33, 0x05, 0x00, 0x35, C::WrongByteCount},
        {"failed transfer", false, 65, 0x00, 0x0A, 0x04, C::TransferFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes past the first three are zero, so only id, code and length vary.
        InputReport report = {c.id, c.code, c.length};
        EXPECT_EQ(AsyncCommunication::checkInputReport(c.transferred, c.bytes, report), c.expected);
    }
    // A write counts as whole only when it transferred and moved exactly 33 bytes.
    EXPECT_TRUE(AsyncCommunication::isWholeWrite(true, 33));
    EXPECT_FALSE(AsyncCommunication::isWholeWrite(true, 32));
    EXPECT_FALSE(AsyncCommunication::isWholeWrite(false, 33));
}

} // namespace
} // namespace tarv
