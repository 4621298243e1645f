#include "operations/worker_shell.h"

#include <utility>

namespace tarv {

WorkerShell::WorkerShell(platform::Sync& sync, platform::HidPort& hidPort, Run run, StartFailed startFailed)
    : sync_(sync), hidPort_(hidPort), run_(std::move(run)), startFailed_(std::move(startFailed))
{
    // Manual-reset and non-signalled, in member order.
    openedEvent = sync.createEvent();
    cancelDoneEvent = sync.createEvent();
    exitEvent = sync.createEvent();
    cancelEvent = sync.createEvent();
    startEvent = sync.createEvent();
    // A worker without its events could neither be told to stop nor answer;
    // without a worker the hand-shakes return at once.
    if (openedEvent && cancelDoneEvent && exitEvent && cancelEvent && startEvent)
        workerThread = sync.startThread(&threadProc, this);
}

WorkerShell::~WorkerShell()
{
    if (workerThread) {
        handshakeSignalAndWait(sync_, *exitEvent, *workerThread);
        workerThread.reset();
    }
    openedEvent.reset();
    cancelDoneEvent.reset();
    exitEvent.reset();
    cancelEvent.reset();
    startEvent.reset();
}

void WorkerShell::cancel()
{
    if (!workerThread)
        return;
    cancelDoneEvent->reset();
    handshakeSignalAndWait(sync_, *cancelEvent, *cancelDoneEvent);
}

void WorkerShell::start(const char* path)
{
    devicePath = path;
    if (!workerThread) {
        startFailed_();
        return;
    }
    openedEvent->reset();
    handshakeSignalAndWait(sync_, *startEvent, *openedEvent);
}

uint32_t WorkerShell::threadProc(void* shell)
{
    auto& self = *static_cast<WorkerShell*>(shell);
    self.run_(self);
    return 0;
}

} // namespace tarv
