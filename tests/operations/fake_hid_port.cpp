#include "fake_hid_port.h"

#include <algorithm>
#include <cstring>

namespace tarv::test {
namespace {

using Clock = std::chrono::steady_clock;
using platform::TransferStart;

FakeReply statusReport()
{
    // Only byte 2 is set. Byte 1 stays 0, a code answerTo never answers, so this report carries no
    // request code.
    FakeReply reply;
    reply.report[2] = 0x35;
    return reply;
}

FakeReply textAnswer(uint8_t code, const std::string& text)
{
    // The length byte counts 2 plus the text, clipped to 16 characters. "Nov 1 26" gives 10, and a
    // 20-character text gives 18 with only its first 16 characters copied.
    FakeReply reply;
    const std::size_t length = std::min<std::size_t>(text.size(), 16);
    reply.report[1] = code;
    reply.report[2] = uint8_t(2 + length);
    std::memcpy(&reply.report[3], text.data(), length);
    return reply;
}

std::string hexByte(uint8_t value)
{
    // Two uppercase digits for the trace, for example 0x1E gives "1E".
    static const char digits[] = "0123456789ABCDEF";
    return {digits[value >> 4], digits[value & 15]};
}

} // namespace

class FakeHidPort::Device final : public platform::HidDevice {
public:
    explicit Device(FakeHidPort& port) : port_(port) {}

    ~Device() override
    {
        // Every Device comes from open, which registered it in devices_, so the find succeeds.
        // Removing it keeps the pump and unplug from touching a destroyed device.
        std::lock_guard lock(port_.mutex_);
        port_.devices_.erase(std::find(port_.devices_.begin(), port_.devices_.end(), this));
        ++port_.closes_;
        port_.traceLocked("close");
    }

    TransferStart startRead(uint8_t (&report)[platform::kInputReportSize], platform::Event& done) override
    {
        std::lock_guard lock(port_.mutex_);
        // The scripted start result is taken first, so a refused start is neither traced nor
        // counted as a read.
        if (auto refused = takeStartResult())
            return *refused;
        port_.traceLocked("read");
        ++port_.reads_;
        readBuffer_ = report;
        pendingEvent_ = &done;
        if (port_.unplugged_)
            return completeLocked(FakeReply{{}, 0, true}, false);
        // A reply still in flight is not taken here; the pump delivers it once its ready time
        // passes.
        const bool answerReady = !inbox_.empty() && inbox_.front().second <= Clock::now();
        if (answerReady) {
            FakeReply reply = inbox_.front().first;
            inbox_.pop_front();
            return completeLocked(reply, port_.behaviour.completeAtOnce);
        }
        if (inbox_.empty() && port_.behaviour.statusFlood)
            return completeLocked(statusReport(), port_.behaviour.completeAtOnce);
        if (port_.behaviour.statusStreamMs)
            nextStatusAt_ = Clock::now() + std::chrono::milliseconds(port_.behaviour.statusStreamMs);
        // The pump recomputes its next deadline now that this device has a read pending.
        port_.wake_.notify_all();
        return TransferStart::Pending;
    }

    TransferStart startWrite(const uint8_t (&report)[platform::kOutputReportSize],
                             platform::Event& done) override
    {
        std::lock_guard lock(port_.mutex_);
        if (auto refused = takeStartResult())
            return *refused;
        port_.traceLocked("write " + hexByte(report[1]));
        // A write has no buffer, so completeLocked copies nothing, and readPending stays false for
        // the pump.
        readBuffer_ = nullptr;
        const FakeBehaviour& behaviour = port_.behaviour;
        if (!port_.unplugged_) {
            port_.requestCodes_.push_back(report[1]);
            ++port_.requestCount_;
            // This request still goes out; its answer never comes.
            if (behaviour.unplugAfterRequests && port_.requestCount_ >= behaviour.unplugAfterRequests) {
                port_.unplugLocked();
            } else if (!behaviour.silent) {
                const auto readyAt = Clock::now() + std::chrono::milliseconds(behaviour.replyDelayMs);
                for (FakeReply& answer : port_.answerTo(report))
                    inbox_.emplace_back(answer, readyAt);
            }
        } else {
            // After an unplug, every write fails with 0 bytes.
            pendingEvent_ = &done;
            return completeLocked(FakeReply{{}, 0, true}, false);
        }
        pendingEvent_ = &done;
        if (behaviour.onRequest)
            behaviour.onRequest();
        // writeBytes and writeFails let a test stage a short or failed write.
        FakeReply written;
        written.bytes = behaviour.writeBytes;
        written.fails = behaviour.writeFails;
        return completeLocked(written, behaviour.completeAtOnce);
    }

    bool transferResult(uint32_t& bytes) override
    {
        // Reports the outcome of the latest completion on this device.
        std::lock_guard lock(port_.mutex_);
        bytes = resultBytes_;
        return resultOk_;
    }

    void cancelIo() override
    {
        std::lock_guard lock(port_.mutex_);
        // Dropping the event and buffer stops the pump from signalling a cancelled read. Queued
        // replies stay in the inbox for the next read.
        pendingEvent_ = nullptr;
        readBuffer_ = nullptr;
        ++port_.cancels_;
        port_.traceLocked("cancelIo");
    }

    // Pump side, under the port's mutex.
    bool readPending() const { return pendingEvent_ && readBuffer_; }
    // The inbox front's time is returned even when it lies ahead. The status stream counts only
    // while the inbox is empty.
    std::optional<Clock::time_point> nextDelivery() const
    {
        if (!readPending())
            return std::nullopt;
        if (!inbox_.empty())
            return inbox_.front().second;
        if (port_.behaviour.statusStreamMs)
            return nextStatusAt_;
        return std::nullopt;
    }
    void deliverDueLocked(Clock::time_point now)
    {
        // At most one delivery per call, since completing clears the pending read until the next
        // startRead.
        if (!readPending())
            return;
        if (!inbox_.empty()) {
            if (inbox_.front().second > now)
                return;
            FakeReply reply = inbox_.front().first;
            inbox_.pop_front();
            completeLocked(reply, false);
        } else if (port_.behaviour.statusStreamMs && nextStatusAt_ <= now) {
            completeLocked(statusReport(), false);
        }
    }
    void failPendingLocked()
    {
        // Fails whichever transfer is pending, read or write.
        if (pendingEvent_)
            completeLocked(FakeReply{{}, 0, true}, false);
    }

private:
    std::optional<TransferStart> takeStartResult()
    {
        // Entries are consumed one per start. The two success values only use up their turn.
        auto& results = port_.behaviour.startResults;
        if (results.empty())
            return std::nullopt;
        const TransferStart result = results.front();
        results.pop_front();
        if (result == TransferStart::CompletedAtOnce || result == TransferStart::Pending)
            return std::nullopt; // scripted success: carry on as usual
        return result;
    }

    // Completes the started transfer: at once (the caller signals) or by
    // signalling its event.
    TransferStart completeLocked(const FakeReply& reply, bool atOnce)
    {
        // Only a read that succeeds gets the report copied.
        if (readBuffer_ && !reply.fails)
            std::memcpy(readBuffer_, reply.report.data(), platform::kInputReportSize);
        resultOk_ = !reply.fails;
        resultBytes_ = reply.fails ? 0 : reply.bytes;
        platform::Event* event = pendingEvent_;
        pendingEvent_ = nullptr;
        readBuffer_ = nullptr;
        // At once, the caller signals completion itself. Otherwise the event is set, which needs a
        // pending event.
        if (atOnce)
            return TransferStart::CompletedAtOnce;
        event->set();
        return TransferStart::Pending;
    }

    FakeHidPort& port_;
    std::deque<std::pair<FakeReply, Clock::time_point>> inbox_;
    uint8_t* readBuffer_ = nullptr;
    platform::Event* pendingEvent_ = nullptr;
    Clock::time_point nextStatusAt_{};
    bool resultOk_ = false;
    uint32_t resultBytes_ = 0;
};

FakeHidPort::FakeHidPort() : pumpThread_([this] { pump(); }) {}

FakeHidPort::~FakeHidPort()
{
    {
        std::lock_guard lock(mutex_);
        // Setting stop_ under the lock before notifying keeps the pump from missing the wakeup
        // between its check and its wait.
        stop_ = true;
    }
    wake_.notify_all();
    pumpThread_.join();
}

std::unique_ptr<platform::HidDevice> FakeHidPort::open(const char* path)
{
    std::lock_guard lock(mutex_);
    if (unplugged_ || !path || std::strcmp(path, kPath) != 0) {
        traceLocked("open fails");
        return nullptr;
    }
    traceLocked("open");
    auto device = std::make_unique<Device>(*this);
    devices_.push_back(device.get());
    // opens_ - closes_ is the number open now. The compare-exchange loop raises maxOpen_ to that
    // peak and leaves it alone when it is lower.
    const int open = ++opens_ - closes_;
    int seen = maxOpen_;
    while (open > seen && !maxOpen_.compare_exchange_weak(seen, open)) {
    }
    return device;
}

void FakeHidPort::unplug()
{
    std::lock_guard lock(mutex_);
    unplugLocked();
}

void FakeHidPort::unplugLocked()
{
    // The caller holds mutex_. Setting the flag first makes every later start fail too.
    unplugged_ = true;
    for (Device* device : devices_)
        device->failPendingLocked();
}

std::vector<uint8_t> FakeHidPort::requestCodes() const
{
    std::lock_guard lock(mutex_);
    return requestCodes_;
}

std::vector<FakeReply> FakeHidPort::answerTo(const uint8_t (&request)[platform::kOutputReportSize])
{
    const uint8_t code = request[1];
    FakeReply answer;
    // 0x0A answers length 4 with major and minor, 0x0B and 0x0C answer text, and 0x1E answers
    // length 0x12 with 16 configuration bytes. Any other code gets no reply.
    switch (code) {
    case 0x0A:
        answer.report[1] = code;
        answer.report[2] = 4;
        answer.report[3] = behaviour.major;
        answer.report[4] = behaviour.minor;
        break;
    case 0x0B:
        answer = textAnswer(code, behaviour.buildDate);
        break;
    case 0x0C:
        answer = textAnswer(code, behaviour.buildTime);
        break;
    case 0x1E:
        answer.report[1] = code;
        answer.report[2] = 0x12;
        std::memcpy(&answer.report[3], behaviour.configuration.data(), 16);
        break;
    default:
        return {};
    }
    // The corrupt hook sees the finished answer, so a test can rewrite any byte of it.
    if (behaviour.corrupt)
        behaviour.corrupt(code, answer);
    // statusBefore status reports come first. For example, 3 gives four replies, all with the same
    // ready time.
    std::vector<FakeReply> replies(behaviour.statusBefore, statusReport());
    replies.push_back(answer);
    return replies;
}

void FakeHidPort::pump()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        std::optional<Clock::time_point> next;
        for (Device* device : devices_)
            if (auto due = device->nextDelivery(); due && (!next || *due < *next))
                next = due;
        if (!next) {
            wake_.wait(lock);
            continue;
        }
        if (*next > Clock::now()) {
            // After any wakeup the loop starts over, because devices may have opened, closed or
            // started reads meanwhile.
            wake_.wait_until(lock, *next);
            continue;
        }
        // One timestamp for all devices, so each sees the same deadline in this pass.
        const auto now = Clock::now();
        for (Device* device : devices_)
            device->deliverDueLocked(now);
    }
}

} // namespace tarv::test
