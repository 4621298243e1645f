/*
 * Starts HID report transfers with a shared retry policy and runs one worker thread's session over
 * a device. The session waits on its control events and its per-transfer I/O events, bounded by a
 * step deadline only while stepState is nonzero. writeStep and readStep set the step and start a
 * transfer, go runs a step without one, and takeCompletion collects the outcome. closeDevice
 * clears the step and deadline, and a transfer that cannot start raises the cancel event rather
 * than leaving the worker waiting.
 */
#include "operations/async_communication.h"

namespace tarv {
namespace {

// The waiter is per thread; null means the platform's own signalAndWait.
thread_local HandshakeWaiter* threadWaiter = nullptr;

using platform::TransferStart;

// The retry policy shared by both directions; startOnce starts the transfer.
template <class StartOnce>
bool beginReport(platform::Event& event, platform::Sync& sync, StartOnce&& startOnce)
{
    for (int attempt = 0; attempt < AsyncCommunication::kTransferTries; ++attempt) {
        // Reset on every try so a set left over from an earlier try cannot pass for this one's
        // completion.
        event.reset();
        switch (startOnce()) {
        case TransferStart::CompletedAtOnce:
            // A transfer that finished at once raises the event itself, so the waiter sees it like
            // a pending one's completion.
            event.set();
            return true;
        case TransferStart::Pending:
            return true;
        case TransferStart::NotEnoughMemory:
        case TransferStart::InvalidUserBuffer:
        case TransferStart::NotEnoughQuota:
            // Resource shortages pause kBackOffMs before the next try, while OtherError retries at
            // once; after kTransferTries failures the result is false.
            sync.sleep(AsyncCommunication::kBackOffMs);
            break;
        case TransferStart::OtherError:
            break;
        }
    }
    return false;
}

} // namespace

HandshakeWaiter* installHandshakeWaiter(HandshakeWaiter* waiter)
{
    // The previous waiter is returned so the caller can put it back.
    HandshakeWaiter* previous = threadWaiter;
    threadWaiter = waiter;
    return previous;
}

void handshakeSignalAndWait(platform::Sync& sync, platform::Event& toSignal, platform::Waitable& toWaitFor)
{
    if (threadWaiter)
        threadWaiter->signalAndWait(sync, toSignal, toWaitFor);
    else
        sync.signalAndWait(toSignal, toWaitFor);
}

bool AsyncCommunication::beginReadReport(platform::HidDevice& device, InputReport& buffer,
                                         platform::Event& event, platform::Sync& sync)
{
    return beginReport(event, sync, [&] { return device.startRead(buffer, event); });
}

bool AsyncCommunication::beginWriteReport(platform::HidDevice& device, const OutputReport& report,
                                          platform::Event& event, platform::Sync& sync)
{
    return beginReport(event, sync, [&] { return device.startWrite(report, event); });
}

AsyncCommunication::InputCheck AsyncCommunication::checkInputReport(bool transferred, uint32_t bytes,
                                                                    const InputReport& report)
{
    if (!transferred)
        return InputCheck::TransferFailed;
    if (bytes != platform::kInputReportSize)
        return InputCheck::WrongByteCount;
    if (report[0] != 0x00)
        return InputCheck::WrongReportId;
    // A zero byte 1 marks a status report, accepted only when byte 2 equals kStatusReportLength;
    // any other value in byte 1 is an answer.
    if (report[1] == 0x00)
        return report[2] == kStatusReportLength ? InputCheck::StatusReport : InputCheck::BadStatus;
    return InputCheck::Answer;
}

// ---- WorkerSession ---------------------------------------------------------

AsyncCommunication::WorkerSession::WorkerSession(platform::Sync& sync, platform::HidPort& hidPort,
                                                 const ControlEvents& events, std::size_t ioEventCount,
                                                 uint32_t stepTimeMs)
    : sync_(sync), hidPort_(hidPort), events_(events), stepTimeMs_(stepTimeMs)
{
    ioEvents_.reserve(ioEventCount);
    for (std::size_t i = 0; i < ioEventCount; ++i)
        ioEvents_.push_back(sync.createEvent());
    // The three control events sit ahead of the I/O events, so I/O event i is entry i + 3 of the
    // list.
    waitList_ = {events.cancelEvent.get(), events.exitEvent.get(), events.startEvent.get()};
    for (auto& event : ioEvents_)
        waitList_.push_back(event.get());
}

AsyncCommunication::WorkerSession::~WorkerSession()
{
    if (device_)
        closeDevice(true);
}

uint32_t AsyncCommunication::WorkerSession::wait()
{
    now_ = sync_.tickCount();
    uint32_t timeout = platform::kInfinite;
    // With a step running the wait lasts until the deadline: deadline 1000 and now 940 give 60; a
    // passed deadline gives 0.
    if (stepState != 0)
        timeout = deadlinePassed() ? 0 : deadline - now_;
    return sync_.waitForAny(waitList_, timeout);
}

bool AsyncCommunication::WorkerSession::deadlinePassed() const
{
    // Compared as a signed distance, so a deadline beyond the 32-bit wrap of
    // the tick still lies in the future.
    return int32_t(deadline - now_) <= 0;
}

void AsyncCommunication::WorkerSession::handleExit()
{
    events_.exitEvent->reset();
    if (device_)
        closeDevice(true);
}

bool AsyncCommunication::WorkerSession::openDevice(const char* path)
{
    events_.startEvent->reset();
    // Why an open failed is not the operation's to tell: its observer hears
    // the fixed failure of its start, and a front end that wants the reason
    // watches the port itself.
    device_ = nullptr;
    if (path) {
        platform::OpenedDevice opened = hidPort_.open(path);
        if (opened)
            device_ = std::move(opened).value();
    }
    // Raised whether or not the open worked, so whoever waits for it is released in both cases.
    events_.openedEvent->set();
    return device_ != nullptr;
}

void AsyncCommunication::WorkerSession::handleTimeout()
{
    closeDevice(true);
    // After the cancel, the I/O events are reset so a cancelled transfer's completion is not taken
    // for a later step's.
    resetIoEvents();
}

void AsyncCommunication::WorkerSession::finish()
{
    // Closes without cancelling I/O first, unlike a timeout or an exit.
    closeDevice(false);
}

void AsyncCommunication::WorkerSession::selfCancel()
{
    events_.cancelEvent->set();
}

bool AsyncCommunication::WorkerSession::writeStep(uint32_t step, const OutputReport& report,
                                                  std::size_t ioEvent)
{
    stepState = step;
    restartDeadline();
    if (beginWriteReport(*device_, report, *ioEvents_[ioEvent], sync_))
        return true;
    // A transfer that cannot start sets the cancel event, so the next wait wakes on it instead of
    // on a completion that will not come.
    selfCancel();
    return false;
}

bool AsyncCommunication::WorkerSession::readStep(uint32_t step, std::size_t ioEvent)
{
    stepState = step;
    restartDeadline();
    return readAgain(ioEvent);
}

bool AsyncCommunication::WorkerSession::readAgain(std::size_t ioEvent)
{
    if (beginReadReport(*device_, input_, *ioEvents_[ioEvent], sync_))
        return true;
    selfCancel();
    return false;
}

void AsyncCommunication::WorkerSession::go(uint32_t step, std::size_t ioEvent)
{
    stepState = step;
    // Raising the I/O event by hand makes the next wait handle the step as if a transfer had
    // completed.
    ioEvents_[ioEvent]->set();
}

bool AsyncCommunication::WorkerSession::takeCompletion(std::size_t ioEvent, uint32_t& bytes)
{
    ioEvents_[ioEvent]->reset();
    bytes = 0;
    // bytes stays 0 without a device or when transferResult does not fill it.
    return device_ && device_->transferResult(bytes);
}

void AsyncCommunication::WorkerSession::resetIoEvents()
{
    for (auto& event : ioEvents_)
        event->reset();
}

void AsyncCommunication::WorkerSession::closeDevice(bool cancelFirst)
{
    if (device_ && cancelFirst)
        device_->cancelIo();
    device_.reset();
    // With stepState 0 the next wait has no timeout.
    stepState = 0;
    deadline = 0;
}

} // namespace tarv
