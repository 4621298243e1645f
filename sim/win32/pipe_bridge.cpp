// The bridge: a listener thread keeps four pipe instances waiting for clients
// (so that opens in quick succession each find one while the listener is
// still setting up the connections of the earlier ones); each connected instance becomes a session with two threads, one that
// reads the client's output reports and hands them to the controller, one
// that writes the controller's input reports for this connection to the
// client, one report per message, each as soon as it is ready (the pipe
// buffers them for the client until its buffer is full).
#include "sim/win32/pipe_bridge.h"
#include "platform/precise_sleep.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace tarv::sim {
namespace {

using Clock = VirtualController::Clock;

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset()
    {
        if (handle_)
            CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

UniqueHandle manualResetEvent() { return UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }

// Runs one overlapped call on file to its end. False when it failed, or when
// stop or end was signalled first (the call is then cancelled and awaited,
// since overlapped lives on this stack).
template <class Call>
bool runOverlapped(HANDLE file, HANDLE stop, HANDLE end, HANDLE event, Call call, DWORD& bytes)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    bytes = 0;
    if (!call(&overlapped) && GetLastError() != ERROR_IO_PENDING)
        return false;
    HANDLE handles[] = {stop, end, event};
    if (WaitForMultipleObjects(3, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 2) {
        CancelIoEx(file, &overlapped);
        GetOverlappedResult(file, &overlapped, &bytes, TRUE);
        return false;
    }
    return GetOverlappedResult(file, &overlapped, &bytes, FALSE) != FALSE;
}

// What every session shares with the bridge.
struct Shared {
    std::shared_ptr<VirtualController> controller;
    UniqueHandle stopEvent;          // set when the bridge ends
    bool stopping = false;           // the same, guarded by the controller's mutex
};

// One connected client.
class Session {
public:
    Session(Shared& shared, UniqueHandle pipe)
        : shared_(shared), pipe_(std::move(pipe)), endEvent_(manualResetEvent()), readEvent_(manualResetEvent()),
          writeEvent_(manualResetEvent()), connection_(shared.controller->connect())
    {
        if (!connection_ || !endEvent_ || !readEvent_ || !writeEvent_) {
            // Nothing to talk to (the controller is not present): the
            // client's first transfer fails.
            DisconnectNamedPipe(pipe_.get());
            if (connection_)
                controller().disconnect(connection_);
            return;
        }
        reader_ = std::thread([this] { readRequests(); });
        writer_ = std::thread([this] { writeAnswers(); });
    }

    ~Session()
    {
        if (reader_.joinable())
            reader_.join();
        if (writer_.joinable())
            writer_.join();
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    VirtualController& controller() { return *shared_.controller; }

    void readRequests()
    {
        uint8_t buffer[256];
        for (;;) {
            DWORD bytes = 0;
            const bool ok = runOverlapped(
                pipe_.get(), shared_.stopEvent.get(), endEvent_.get(), readEvent_.get(),
                [&](OVERLAPPED* overlapped) { return ReadFile(pipe_.get(), buffer, sizeof buffer, nullptr, overlapped); },
                bytes);
            if (!ok) {
                if (GetLastError() == ERROR_MORE_DATA)
                    continue;   // not a report: dropped as the HID driver refuses it
                break;
            }
            if (bytes != platform::kOutputReportSize)
                continue;
            OutputReport report;
            std::copy(buffer, buffer + report.size(), report.begin());

            // The request crosses after the link's latency, or on link=usb
            // in its frame; the client's write has completed already (the
            // pipe took it), the controller sees the request only then.
            std::unique_lock lock(controller().mutex());
            const Clock::time_point crossesAt = controller().requestCrossingLocked(Clock::now());
            Clock::time_point now = Clock::now();
            while (now < crossesAt && !ending_ && !shared_.stopping) {
                if (crossesAt - now > VirtualController::kPreciseWaitSpan) {
                    controller().changed().wait_until(lock, crossesAt - VirtualController::kPreciseWaitSpan);
                } else {
                    lock.unlock();
                    platform::sleepUntil(crossesAt);
                    lock.lock();
                }
                now = Clock::now();
            }
            controller().updatePresenceLocked(now);
            if (connection_->dead || ending_ || shared_.stopping)
                break;
            controller().receiveLocked(report, controller().pacedByFrames() ? crossesAt : now);
        }
        end();
    }

    void writeAnswers()
    {
        std::unique_lock lock(controller().mutex());
        while (!ending_ && !shared_.stopping) {
            const Clock::time_point now = Clock::now();
            Clock::time_point wakeAt = controller().updatePresenceLocked(now);
            if (connection_->dead)
                break;
            InputReport report;
            if (controller().takeInputLocked(*connection_, now, report)) {
                lock.unlock();
                DWORD bytes = 0;
                const bool ok = runOverlapped(
                    pipe_.get(), shared_.stopEvent.get(), endEvent_.get(), writeEvent_.get(),
                    [&](OVERLAPPED* overlapped) {
                        return WriteFile(pipe_.get(), report.data(), DWORD(report.size()), nullptr, overlapped);
                    },
                    bytes);
                lock.lock();
                if (!ok)
                    break;
                continue;
            }
            const Clock::time_point inputAt = controller().nextInputAtLocked(*connection_);
            if (inputAt != Clock::time_point::max() && inputAt - now <= VirtualController::kPreciseWaitSpan) {
                // The next report's time is near: slept to it precisely.
                lock.unlock();
                platform::sleepUntil(inputAt);
                lock.lock();
                continue;
            }
            if (inputAt != Clock::time_point::max())
                wakeAt = std::min(wakeAt, inputAt - VirtualController::kPreciseWaitSpan);
            if (wakeAt == Clock::time_point::max())
                controller().changed().wait(lock);
            else
                controller().changed().wait_until(lock, wakeAt);
        }
        lock.unlock();
        end();
    }

    // Ends the session from either thread: the other one stops too, and the
    // client's pipe breaks, as a HID handle fails when its device has gone.
    void end()
    {
        {
            std::lock_guard lock(controller().mutex());
            if (ending_)
                return;
            ending_ = true;
            controller().changed().notify_all();
        }
        SetEvent(endEvent_.get());
        DisconnectNamedPipe(pipe_.get());
        controller().disconnect(connection_);
    }

    Shared& shared_;
    UniqueHandle pipe_;
    UniqueHandle endEvent_, readEvent_, writeEvent_;
    const std::shared_ptr<VirtualController::Connection> connection_;
    bool ending_ = false;   // guarded by the controller's mutex
    std::thread reader_, writer_;
};

// Input reports the pipe holds for its client, as a HID driver's buffer of 32.
constexpr DWORD kInputBufferBytes = 32 * platform::kInputReportSize;

// A pipe instance waiting for a client.
constexpr int kListening = 4;
struct Listening {
    UniqueHandle pipe;
    UniqueHandle connected = manualResetEvent();
    OVERLAPPED overlapped{};
    bool connectedAtOnce = false;   // the client came before ConnectNamedPipe: overlapped unused
};

} // namespace

struct PipeBridge::Impl {
    std::string path;
    Shared shared;
    Listening slots[kListening];
    std::list<Session> sessions;   // only the listener thread touches it while it runs
    std::thread listener;
    bool firstInstance = true;

    std::mutex openMutex;          // one open() at a time, so each waits for its own session
    std::mutex countMutex;
    std::condition_variable sessionStarted;
    uint64_t sessionCount = 0;     // guarded by countMutex

    bool listen(Listening& slot)
    {
        DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
        if (firstInstance)
            openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;   // the name is ours alone
        // The client's side of the pipe buffers input reports as a HID
        // handle does: a report is written into the pipe as soon as it is
        // ready, so that a read started while one is waiting completes at
        // once. Each message stays one report, one read.
        slot.pipe = UniqueHandle(CreateNamedPipeA(path.c_str(), openMode,
                                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT |
                                                      PIPE_REJECT_REMOTE_CLIENTS,
                                                  PIPE_UNLIMITED_INSTANCES, kInputBufferBytes, 0, 0, nullptr));
        if (!slot.pipe || !slot.connected)
            return false;
        firstInstance = false;
        slot.overlapped = OVERLAPPED{};
        slot.overlapped.hEvent = slot.connected.get();
        slot.connectedAtOnce = false;
        ResetEvent(slot.connected.get());
        const bool connected = ConnectNamedPipe(slot.pipe.get(), &slot.overlapped);
        const DWORD error = connected ? ERROR_PIPE_CONNECTED : GetLastError();
        switch (error) {
        case ERROR_IO_PENDING:
            return true;
        case ERROR_PIPE_CONNECTED:
            // The client came between creation and ConnectNamedPipe.
            slot.connectedAtOnce = true;
            SetEvent(slot.connected.get());
            return true;
        default:
            slot.pipe.reset();
            return false;
        }
    }

    // The connects are issued on this thread, which lives as long as the
    // bridge: the system cancels the I/O of a thread that ends, and the
    // thread that starts a bridge may be a short-lived worker.
    void listenForClients(std::promise<bool>& ready)
    {
        bool listening = true;
        for (Listening& slot : slots)
            listening = listening && listen(slot);
        ready.set_value(listening);
        if (!listening) {
            closeSlots();
            return;
        }
        for (;;) {
            HANDLE handles[1 + kListening] = {shared.stopEvent.get()};
            for (int i = 0; i < kListening; ++i)
                handles[1 + i] = slots[i].connected.get();
            const DWORD which = WaitForMultipleObjects(1 + kListening, handles, FALSE, INFINITE);
            if (which <= WAIT_OBJECT_0 || which > WAIT_OBJECT_0 + kListening)
                break;
            Listening& slot = slots[which - WAIT_OBJECT_0 - 1];
            DWORD bytes = 0;
            if (slot.connectedAtOnce || GetOverlappedResult(slot.pipe.get(), &slot.overlapped, &bytes, FALSE)) {
                sessions.emplace_back(shared, std::move(slot.pipe));
                {
                    std::lock_guard lock(countMutex);
                    ++sessionCount;
                }
                sessionStarted.notify_all();
            }
            slot.pipe.reset();   // a connect that failed leaves an instance no client can use
            if (!listen(slot))
                ResetEvent(slot.connected.get());   // this slot serves no one any more
        }
        closeSlots();
    }

    // The kernel completes a pending connect into the slot's OVERLAPPED, so
    // it is cancelled and awaited before the instance closes.
    void closeSlots()
    {
        for (Listening& slot : slots) {
            if (!slot.pipe)
                continue;
            DWORD bytes = 0;
            if (CancelIoEx(slot.pipe.get(), &slot.overlapped))
                GetOverlappedResult(slot.pipe.get(), &slot.overlapped, &bytes, TRUE);
            slot.pipe.reset();
        }
    }

    ~Impl() { closeSlots(); }
};

std::unique_ptr<PipeBridge> PipeBridge::start(std::shared_ptr<VirtualController> controller)
{
    static std::atomic<unsigned> bridges{0};
    if (!controller)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->path = "\\\\.\\pipe\\tarv-sim-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++bridges);
    impl->shared.controller = std::move(controller);
    impl->shared.stopEvent = manualResetEvent();
    if (!impl->shared.stopEvent)
        return nullptr;
    std::promise<bool> ready;
    std::future<bool> listening = ready.get_future();
    Impl* raw = impl.get();
    impl->listener = std::thread([raw, ready = std::move(ready)]() mutable { raw->listenForClients(ready); });
    if (!listening.get()) {
        impl->listener.join();
        return nullptr;
    }
    return std::unique_ptr<PipeBridge>(new PipeBridge(std::move(impl)));
}

PipeBridge::PipeBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeBridge::~PipeBridge()
{
    SetEvent(impl_->shared.stopEvent.get());
    {
        VirtualController& controller = *impl_->shared.controller;
        std::lock_guard lock(controller.mutex());
        impl_->shared.stopping = true;
        controller.changed().notify_all();
    }
    impl_->listener.join();
    impl_->sessions.clear();   // joins every session's threads
}

const std::string& PipeBridge::pipePath() const { return impl_->path; }

platform::OpenedDevice PipeBridge::open(platform::HidPort& port)
{
    std::lock_guard serial(impl_->openMutex);
    uint64_t before;
    {
        std::lock_guard lock(impl_->countMutex);
        before = impl_->sessionCount;
    }
    platform::OpenedDevice device = port.open(impl_->path.c_str());
    if (device) {
        // The client is connected once its open returned; the listener sets
        // up its session right after. The bound only guards against a
        // listener that has died.
        std::unique_lock lock(impl_->countMutex);
        impl_->sessionStarted.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return impl_->sessionCount > before; });
    }
    return device;
}

} // namespace tarv::sim
