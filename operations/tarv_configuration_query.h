// The device operation that reads the controller's 16-byte configuration
// block (byte 1: the wheel touch sensitivity) in one request/answer pair.
#pragma once

#include <cstddef>
#include <cstdint>

#include "operations/async_communication.h"
#include "operations/query_exchange.h"

namespace tarv {

inline constexpr std::size_t kConfigurationBlockSize = 16;

class TarvConfigurationQuery final : public AsyncCommunication {
public:
    // Called on the query's worker thread, exactly once per started exchange.
    class ObserverIf {
    public:
        virtual ~ObserverIf() {}
        // The open failed, a deadline passed, or the exchange was cancelled
        // or failed a check.
        virtual void onConfigurationQueryFailed() = 0;
        // The 16-byte block, valid only during the call.
        virtual void onConfigurationReceived(const uint8_t* configuration) = 0;
    };

    TarvConfigurationQuery(ObserverIf* observer, platform::Sync& sync, platform::HidPort& hidPort);
    ~TarvConfigurationQuery() override = default;

    // As TarvFirmwareVersionQuery::cancel / start.
    void cancel() { workerShell.cancel(); }
    void start(const char* path) { workerShell.start(path); }

private:
    ObserverIf* observer;
    // Last: destroyed first, so the worker ends before the observer goes.
    WorkerShell workerShell;
};

} // namespace tarv
