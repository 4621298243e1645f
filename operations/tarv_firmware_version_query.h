// The device operation that asks the controller which firmware it runs:
// version, build date and build time, in three request/answer pairs.
#pragma once

#include <cstdint>

#include "firmware/firmware_version_info.h"
#include "operations/async_communication.h"
#include "operations/query_exchange.h"

namespace tarv {

class TarvFirmwareVersionQuery final : public AsyncCommunication {
public:
    using QueryFailure = tarv::QueryFailure;

    // Called on the query's worker thread, exactly once per started exchange.
    class ObserverIf {
    public:
        virtual ~ObserverIf() {}
        virtual void onVersionQueryFailed(QueryFailure reason) = 0;
        // info is valid only during the call; the device is still open.
        virtual void onVersionReceived(const FirmwareVersionInfo* info) = 0;
    };

    // Creates the control events and starts the worker, which waits idle.
    TarvFirmwareVersionQuery(ObserverIf* observer, platform::Sync& sync, platform::HidPort& hidPort);
    // Ends the worker: a running exchange is dropped without any callback.
    ~TarvFirmwareVersionQuery() override = default;

    // Aborts a running exchange (reported as Aborted before this returns) and
    // leaves the worker idle. Not from this query's own callbacks.
    void cancel() { workerShell.cancel(); }
    // Only after cancel(): sets devicePath (borrowed until the next start)
    // and returns once the worker has tried to open it.
    void start(const char* path) { workerShell.start(path); }

private:
    ObserverIf* observer;
    // Last: destroyed first, so the worker ends before the observer goes.
    WorkerShell workerShell;
};

} // namespace tarv
