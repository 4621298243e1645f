// Sim HID devices: a read started while an input report is ready completes at
// once. Otherwise each open device has one I/O thread that completes its
// transfer when the link allows (the request's latency passed or, on
// link=usb, its frame came; an answer is ready for a read; the controller
// went). It sleeps on the controller's condition
// variable until then, never polling.
#include "sim/sim_hid_port.h"

#include <string>
#include <thread>

#include "platform/precise_sleep.h"

namespace tarv::sim {
namespace {

using platform::TransferStart;
using Clock = VirtualController::Clock;

class SimHidDevice final : public platform::HidDevice {
public:
    SimHidDevice(std::shared_ptr<VirtualController> controller,
                 std::shared_ptr<VirtualController::Connection> connection)
        : controller_(std::move(controller)), connection_(std::move(connection))
    {
        thread_ = std::thread([this] { run(); });
    }

    ~SimHidDevice() override
    {
        {
            std::lock_guard lock(controller_->mutex());
            stop_ = true;
            pending_ = Pending::None;   // nobody waits for it any more
            controller_->changed().notify_all();
        }
        thread_.join();
        controller_->disconnect(connection_);
    }

    TransferStart startRead(uint8_t (&report)[platform::kInputReportSize], platform::Event& done) override
    {
        done.reset();
        std::lock_guard lock(controller_->mutex());
        TransferStart refused = startLocked();
        if (refused != TransferStart::Pending)
            return refused;
        pending_ = Pending::Read;
        readBuffer_ = report;
        event_ = &done;
        // A report already waiting completes the read at once, as a HID
        // handle's buffered input report does.
        if (completeReadLocked(Clock::now(), false))
            return TransferStart::CompletedAtOnce;
        controller_->changed().notify_all();
        return TransferStart::Pending;
    }

    TransferStart startWrite(const uint8_t (&report)[platform::kOutputReportSize], platform::Event& done) override
    {
        done.reset();
        std::lock_guard lock(controller_->mutex());
        TransferStart refused = startLocked();
        if (refused != TransferStart::Pending)
            return refused;
        pending_ = Pending::Write;
        std::copy(std::begin(report), std::end(report), writeReport_.begin());
        writeDoneAt_ = controller_->requestCrossingLocked(Clock::now());
        event_ = &done;
        controller_->changed().notify_all();
        return TransferStart::Pending;
    }

    bool transferResult(uint32_t& bytes) override
    {
        std::lock_guard lock(controller_->mutex());
        bytes = resultBytes_;
        return resultOk_;
    }

    void cancelIo() override
    {
        // The event fires (with a failed result) before cancelIo returns, so
        // the I/O thread never touches the caller's buffer or event afterwards.
        std::lock_guard lock(controller_->mutex());
        if (pending_ != Pending::None)
            completeLocked(false, 0);
    }

private:
    enum class Pending { None, Read, Write };

    // Pending when the transfer may start; otherwise why it cannot.
    TransferStart startLocked()
    {
        if (pending_ != Pending::None)
            return TransferStart::OtherError;   // one outstanding transfer per device
        TransferStart fault = controller_->takeStartFaultLocked();
        if (fault != TransferStart::CompletedAtOnce)
            return fault;
        controller_->updatePresenceLocked(Clock::now());
        if (connection_->dead)
            return TransferStart::OtherError;   // the device is gone
        return TransferStart::Pending;
    }

    // signal: set the transfer's event (not for a start that completes at
    // once: the caller's transfer function sets it).
    void completeLocked(bool ok, uint32_t bytes, bool signal = true)
    {
        resultOk_ = ok;
        resultBytes_ = bytes;
        pending_ = Pending::None;
        platform::Event* event = event_;
        event_ = nullptr;
        readBuffer_ = nullptr;
        if (signal)
            event->set();   // under the lock: once pending is cleared the event may go
    }

    // Completes the pending read with the next input report ready at now;
    // false when none is.
    bool completeReadLocked(Clock::time_point now, bool signal)
    {
        InputReport report;
        if (!controller_->takeInputLocked(*connection_, now, report))
            return false;
        if (controller_->takeCompletionFaultLocked(CompletionFault::ReadIoError)) {
            // The failed read leaves its report for the next one.
            connection_->inbox.push_front({report, now});
            completeLocked(false, 0, signal);
            return true;
        }
        std::copy(report.begin(), report.end(), readBuffer_);
        const bool shortRead = controller_->takeCompletionFaultLocked(CompletionFault::ShortRead);
        completeLocked(true, platform::kInputReportSize - (shortRead ? 1 : 0), signal);
        return true;
    }

    void run()
    {
        std::unique_lock lock(controller_->mutex());
        while (!stop_) {
            Clock::time_point now = Clock::now();
            Clock::time_point wakeAt = controller_->updatePresenceLocked(now);
            if (pending_ == Pending::Write) {
                if (connection_->dead) {
                    completeLocked(false, 0);
                    continue;
                }
                if (now >= writeDoneAt_) {
                    if (controller_->takeCompletionFaultLocked(CompletionFault::WriteIoError))
                        completeLocked(false, 0);
                    else if (controller_->takeCompletionFaultLocked(CompletionFault::ShortWrite))
                        completeLocked(true, platform::kOutputReportSize - 1);
                    else {
                        controller_->receiveLocked(writeReport_, controller_->pacedByFrames() ? writeDoneAt_ : now);
                        completeLocked(true, platform::kOutputReportSize);
                    }
                    continue;
                }
                wakeAt = std::min(wakeAt, writeDoneAt_);
            } else if (pending_ == Pending::Read) {
                if (completeReadLocked(now, true))
                    continue;
                if (connection_->dead) {
                    completeLocked(false, 0);
                    continue;
                }
                wakeAt = std::min(wakeAt, controller_->nextInputAtLocked(*connection_));
            }
            if (wakeAt == Clock::time_point::max()) {
                controller_->changed().wait(lock);
            } else if (pending_ == Pending::None || wakeAt - now > VirtualController::kPreciseWaitSpan) {
                controller_->changed().wait_until(lock, pending_ == Pending::None
                                                            ? wakeAt
                                                            : wakeAt - VirtualController::kPreciseWaitSpan);
            } else {
                // The transfer's time is near: slept to it precisely. A
                // cancel meanwhile completes the transfer without this thread.
                lock.unlock();
                platform::sleepUntil(wakeAt);
                lock.lock();
            }
        }
    }

    const std::shared_ptr<VirtualController> controller_;
    const std::shared_ptr<VirtualController::Connection> connection_;
    std::thread thread_;

    // Guarded by the controller's mutex.
    bool stop_ = false;
    Pending pending_ = Pending::None;
    uint8_t* readBuffer_ = nullptr;
    OutputReport writeReport_{};
    Clock::time_point writeDoneAt_{};
    platform::Event* event_ = nullptr;
    bool resultOk_ = false;
    uint32_t resultBytes_ = 0;
};

} // namespace

std::unique_ptr<platform::HidDevice> openSimDevice(std::shared_ptr<VirtualController> controller)
{
    if (!controller)
        return nullptr;
    auto connection = controller->connect();
    if (!connection)
        return nullptr;
    return std::make_unique<SimHidDevice>(std::move(controller), std::move(connection));
}

Result<std::shared_ptr<VirtualController>> usableController(Simulation& simulation, const char* path)
{
    if (!path)
        return Error(ErrorKind::NotFound, "no device path");
    std::shared_ptr<VirtualController> controller = simulation.findByPath(path);
    if (!controller)
        return Error(ErrorKind::NotFound, std::string(path) + ": no such controller");
    if (controller->memoryUsedElsewhere())
        return Error(ErrorKind::Busy, controller->memoryInUseText());
    return controller;
}

platform::OpenedDevice SimHidPort::open(const char* path)
{
    Result<std::shared_ptr<VirtualController>> controller = usableController(simulation_, path);
    if (!controller)
        return std::move(controller).error();
    if (std::unique_ptr<platform::HidDevice> device = openSimDevice(std::move(*controller)))
        return device;
    return Error(ErrorKind::NotFound, std::string(path) + ": no such controller");
}

Result<platform::DeviceClaim> SimHidPort::claim(const char* path)
{
    // A controller's user is this process (its memory file's lock): holding
    // the controller object is all a claim needs.
    Result<std::shared_ptr<VirtualController>> controller = usableController(simulation_, path);
    if (!controller)
        return std::move(controller).error();
    return platform::DeviceClaim(std::move(*controller));
}

} // namespace tarv::sim
