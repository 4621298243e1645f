// Base of the device operations: objects that talk to the controller's HID
// interface on a worker thread of their own, so that the dialog never blocks on
// device I/O.
//
// Each operation class (TarvFirmwareVersionQuery, TarvConfigurationQuery,
// TarvFirmwareUpload) derives from AsyncCommunication and holds, as its last
// member, a WorkerShell (worker_shell.h): the worker thread, the five control
// events, the device path, the two seams and the cancel / start hand-shakes.
// The operation itself keeps its observer and its exchange, and gives the
// shell its worker loop and what to report when start() finds no worker.
//
// The worker thread owns a WorkerSession for the whole life of its loop: the
// device, the step state, the deadline, the I/O events and the input buffer.
// It runs the loop:
//
//     WorkerSession session(shell.sync(), shell.hidPort(), shell.controlEvents(), ioEventCount, stepTimeMs);
//     for (;;) {
//         const uint32_t index = session.wait();
//         if (index == kCancelIndex)  session.handleCancel([&] { report abort; });
//         else if (index == kExitIndex) { session.handleExit(); return; }
//         else if (index == kStartIndex) { if (!session.openDevice(shell.pathToOpen())) report open failure;
//                                          else session.writeStep(1, firstRequest, 0); }
//         else if (index == platform::kWaitTimeout) { session.handleTimeout(); report time-out; }
//         else if (session.isIoIndex(index)) { handle the step's completion }
//     }
//
// Every helper here keeps the order of effects that the operations rely on;
// the comments say which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/hid_port.h"
#include "platform/sync.h"

namespace tarv {

using OutputReport = uint8_t[platform::kOutputReportSize];
using InputReport = uint8_t[platform::kInputReportSize];

// How a thread waits in a hand-shake (cancel, start) or for a worker thread to
// end (destructor). A UI thread that must keep running queued UI calls while it
// waits installs one for itself; without one, the thread waits with
// Sync::signalAndWait and runs nothing meanwhile.
//
// An implementation must signal toSignal and return only once toWaitFor is
// signalled, e.g.:
//
//     toSignal.set();
//     while (sync.waitForAny({&toWaitFor, &uiQueueEvent}, kInfinite) != 0)
//         runQueuedUiCalls();
class HandshakeWaiter {
public:
    virtual ~HandshakeWaiter() = default;
    virtual void signalAndWait(platform::Sync& sync, platform::Event& toSignal,
                               platform::Waitable& toWaitFor) = 0;
};

// Installs waiter for the calling thread only (nullptr: the plain wait) and
// returns the waiter it replaces. The waiter must outlive its installation.
HandshakeWaiter* installHandshakeWaiter(HandshakeWaiter* waiter);

// Installs a waiter for the calling thread for the life of this object.
class ScopedHandshakeWaiter {
public:
    explicit ScopedHandshakeWaiter(HandshakeWaiter& waiter) : previous_(installHandshakeWaiter(&waiter)) {}
    ~ScopedHandshakeWaiter() { installHandshakeWaiter(previous_); }
    ScopedHandshakeWaiter(const ScopedHandshakeWaiter&) = delete;
    ScopedHandshakeWaiter& operator=(const ScopedHandshakeWaiter&) = delete;

private:
    HandshakeWaiter* previous_;
};

// Signals toSignal and waits for toWaitFor through the calling thread's
// HandshakeWaiter, or Sync::signalAndWait when none is installed.
void handshakeSignalAndWait(platform::Sync& sync, platform::Event& toSignal, platform::Waitable& toWaitFor);

class AsyncCommunication {
public:
    virtual ~AsyncCommunication() = default;
    AsyncCommunication(const AsyncCommunication&) = delete;
    AsyncCommunication& operator=(const AsyncCommunication&) = delete;

    // ---- Report transfer -------------------------------------------------
    //
    // Start one transfer of a whole report, completing on event. Up to
    // kTransferTries tries, each: reset the event, start the transfer;
    // completed at once -> set the event (so the worker loop handles it like
    // any completion) and return true; pending -> return true; not enough
    // memory, invalid user buffer, not enough quota -> sleep kBackOffMs, next
    // try; any other error -> next try at once. False after the last failed
    // try. buffer / report must stay valid until the transfer has completed or
    // was cancelled.
    static bool beginReadReport(platform::HidDevice& device, InputReport& buffer, platform::Event& event,
                                platform::Sync& sync);
    static bool beginWriteReport(platform::HidDevice& device, const OutputReport& report,
                                 platform::Event& event, platform::Sync& sync);

    static constexpr int kTransferTries = 4;
    static constexpr uint32_t kBackOffMs = 50;

    // ---- Framing checks --------------------------------------------------

    // Command code 0x00 with this length byte marks a status report.
    static constexpr uint8_t kStatusReportLength = 0x35;

    // Outcome of the checks every completed read goes through, in this order.
    enum class InputCheck {
        TransferFailed,  // the transfer itself failed (no byte count)
        WrongByteCount,  // not exactly 65 bytes
        WrongReportId,   // byte 0 not 0x00
        StatusReport,    // 00 35: no answer; read again, deadline unchanged
        BadStatus,       // byte 1 = 0x00 with another length
        Answer,          // bytes 1 and 2 are for the step to check
    };
    static InputCheck checkInputReport(bool transferred, uint32_t bytes, const InputReport& report);

    // A completed write is good only when it moved the whole 33-byte report.
    static bool isWholeWrite(bool transferred, uint32_t bytes)
    {
        return transferred && bytes == platform::kOutputReportSize;
    }

    // ---- Control events and hand-shakes ----------------------------------

    // Indices of the worker's wait list; the I/O events follow from
    // kFirstIoIndex in step order.
    static constexpr uint32_t kCancelIndex = 0;
    static constexpr uint32_t kExitIndex = 1;
    static constexpr uint32_t kStartIndex = 2;
    static constexpr uint32_t kFirstIoIndex = 3;

    // Names the five control events of one operation (its WorkerShell's,
    // in member order) so that the worker's session can work on them.
    struct ControlEvents {
        std::unique_ptr<platform::Event>& openedEvent;
        std::unique_ptr<platform::Event>& cancelDoneEvent;
        std::unique_ptr<platform::Event>& exitEvent;
        std::unique_ptr<platform::Event>& cancelEvent;
        std::unique_ptr<platform::Event>& startEvent;
    };

    // The hand-shakes themselves are WorkerShell::cancel and
    // WorkerShell::start: reset the acknowledging event (cancelDoneEvent,
    // openedEvent), then signal the request (cancelEvent, startEvent) and
    // wait for the acknowledgement as one step. The destructor signals
    // exitEvent and waits for the thread the same way.

    // ---- Worker side -----------------------------------------------------

    // The state of one worker loop: lives on the worker thread from the top
    // of run() to its return. Nothing here is touched by another thread.
    class WorkerSession {
    public:
        // Creates ioEventCount I/O events (manual-reset, non-signalled) and
        // the wait list: cancel, exit, start, then the I/O events.
        WorkerSession(platform::Sync& sync, platform::HidPort& hidPort, const ControlEvents& events,
                      std::size_t ioEventCount, uint32_t stepTimeMs);
        // Cancels and closes a device still open (normally handleExit did).
        ~WorkerSession();
        WorkerSession(const WorkerSession&) = delete;
        WorkerSession& operator=(const WorkerSession&) = delete;

        // Takes now from the tick, waits for the lowest signalled object of
        // the wait list with the time-out of the step (none while idle) and
        // returns its index, or platform::kWaitTimeout.
        uint32_t wait();

        // Index 0. Resets cancelEvent; if an exchange runs: cancels the
        // transfer, closes the device, idles, then calls reportAbort; in
        // every case resets all I/O events and then sets cancelDoneEvent
        // (so the abort is reported before a waiting cancel() returns).
        template <class ReportAbort>
        void handleCancel(ReportAbort&& reportAbort)
        {
            events_.cancelEvent->reset();
            if (stepState != 0) {
                closeDevice(true);
                reportAbort();
            }
            resetIoEvents();
            events_.cancelDoneEvent->set();
        }

        // Index 1. Resets exitEvent, cancels and closes the device if one is
        // open. Nothing is reported; the caller returns from run().
        void handleExit();

        // Index 2. Resets startEvent, opens path, sets openedEvent whether the
        // open worked or not. True when the device is open; the caller then
        // starts its first step (or reports the failure and stays idle).
        bool openDevice(const char* path);

        // Time-out. Cancels the transfer, closes the device, idles, resets
        // all I/O events; the caller reports the time-out.
        void handleTimeout();

        // After the result has been reported: closes the device (no cancel),
        // idles.
        void finish();

        // Turns a fatal error into an abort: the next wait returns the
        // cancel index and the cancel path reports it.
        void selfCancel();

        // A new step: stepState = step, deadline = now + step time, and the
        // transfer started on I/O event ioEvent (0-based). On a failed start:
        // self-cancel and false.
        bool writeStep(uint32_t step, const OutputReport& report, std::size_t ioEvent);
        bool readStep(uint32_t step, std::size_t ioEvent);
        // Reads again into the input buffer for the current step, deadline
        // unchanged (a skipped status report or a discarded answer).
        bool readAgain(std::size_t ioEvent);
        // Enters a step by signalling its own I/O event ("go"), deadline unchanged.
        void go(uint32_t step, std::size_t ioEvent);

        // For an index at or above kFirstIoIndex: whether it names an I/O
        // event, and which (0-based).
        bool isIoIndex(uint32_t index) const
        {
            return index >= kFirstIoIndex && index - kFirstIoIndex < ioEvents_.size();
        }
        static std::size_t ioEventOf(uint32_t index) { return index - kFirstIoIndex; }

        // A completion: resets its I/O event and fetches the transfer's
        // outcome (false when it failed or no device is open).
        bool takeCompletion(std::size_t ioEvent, uint32_t& bytes);

        // True when the deadline of the running step is not after now.
        bool deadlinePassed() const;
        // deadline = now + step time.
        void restartDeadline() { deadline = now_ + stepTimeMs_; }

        platform::Event& ioEvent(std::size_t index) { return *ioEvents_[index]; }
        void resetIoEvents();
        platform::HidDevice* device() { return device_.get(); }
        platform::Sync& sync() { return sync_; }
        InputReport& input() { return input_; }
        uint32_t now() const { return now_; }

        // 0 = idle; otherwise the number of the completion awaited.
        uint32_t stepState = 0;
        uint32_t deadline = 0;

    private:
        void closeDevice(bool cancelFirst);

        platform::Sync& sync_;
        platform::HidPort& hidPort_;
        ControlEvents events_;
        uint32_t stepTimeMs_;
        uint32_t now_ = 0;
        std::unique_ptr<platform::HidDevice> device_;
        std::vector<std::unique_ptr<platform::Event>> ioEvents_;
        std::vector<platform::Waitable*> waitList_;
        InputReport input_ = {};
    };

protected:
    AsyncCommunication() = default;
};

} // namespace tarv
