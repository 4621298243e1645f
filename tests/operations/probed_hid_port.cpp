/*
 * Wraps another port's devices to count opens, closes, reads and cancels, record each accepted
 * write's command byte and trace every step by name. Only starts that were accepted, pending or
 * completed at once, are counted or traced. With writesCompleteAtOnce, a pending write is finished
 * inside its start by waiting on a private event, so the caller gets CompletedAtOnce and its own
 * event is never signalled.
 */
#include "probed_hid_port.h"

#include <cstdio>

#include "platform/sync.h"

namespace tarv::test {
namespace {

bool accepted(platform::TransferStart start)
{
    return start == platform::TransferStart::CompletedAtOnce || start == platform::TransferStart::Pending;
}

std::string hexByte(uint8_t value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", unsigned(value));
    return text;
}

} // namespace

class ProbedHidPort::Device final : public platform::HidDevice {
public:
    Device(ProbedHidPort& port, std::unique_ptr<platform::HidDevice> inner)
        : port_(port), inner_(std::move(inner)), writeDone_(platform::defaultSync().createEvent())
    {
    }

    ~Device() override
    {
        // The inner device goes first, so a close is counted and traced only once the wrapped
        // device is gone.
        inner_.reset();
        ++port_.closes_;
        port_.note("close");
    }

    platform::TransferStart startRead(uint8_t (&report)[platform::kInputReportSize], platform::Event& done) override
    {
        const platform::TransferStart start = inner_->startRead(report, done);
        if (accepted(start)) {
            ++port_.reads_;
            port_.note("read");
        }
        return start;
    }

    platform::TransferStart startWrite(const uint8_t (&report)[platform::kOutputReportSize],
                                       platform::Event& done) override
    {
        if (port_.onWrite)
            port_.onWrite();
        // A write that completes at once runs on an event of its own (one the
        // caller's sync backend does not know), waited for here.
        const bool atOnce = port_.writesCompleteAtOnce;
        platform::TransferStart start = inner_->startWrite(report, atOnce ? *writeDone_ : done);
        if (!accepted(start))
            return start;
        {
            std::lock_guard lock(port_.mutex_);
            port_.requestCodes_.push_back(report[1]);
        }
        port_.note("write " + hexByte(report[1]));
        // Blocks the calling thread until the inner write ends, then reports the write as finished
        // within its start.
        if (atOnce && start == platform::TransferStart::Pending) {
            platform::Waitable* const objects[] = {writeDone_.get()};
            platform::defaultSync().waitForAny(objects, platform::kInfinite);
            start = platform::TransferStart::CompletedAtOnce;
        }
        return start;
    }

    bool transferResult(uint32_t& bytes) override { return inner_->transferResult(bytes); }

    void cancelIo() override
    {
        ++port_.cancels_;
        port_.note("cancelIo");
        inner_->cancelIo();
    }

private:
    ProbedHidPort& port_;
    std::unique_ptr<platform::HidDevice> inner_;
    std::unique_ptr<platform::Event> writeDone_;
};

platform::OpenedDevice ProbedHidPort::open(const char* path)
{
    platform::OpenedDevice inner = inner_.open(path);
    if (!inner) {
        note("open fails");
        return inner;
    }
    note("open");
    // The loop raises maxOpen_ only while the new count is higher, retrying when another thread
    // changed it: with maxOpen_ at 1 and open at 2 it stores 2, but if the failed exchange reloads
    // seen as 3 it stops.
    const int open = ++opens_ - closes_;
    int seen = maxOpen_;
    while (open > seen && !maxOpen_.compare_exchange_weak(seen, open)) {
    }
    return std::make_unique<Device>(*this, std::move(inner).value());
}

std::vector<uint8_t> ProbedHidPort::requestCodes() const
{
    std::lock_guard lock(mutex_);
    return requestCodes_;
}

} // namespace tarv::test
