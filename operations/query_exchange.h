// The worker loop the two queries share: a fixed series of request/answer
// pairs, each request written and its answer read as two steps of their own,
// every failed check fatal. The queries differ only in their requests, the
// answers they accept and how they report; QueryExchange names those parts,
// and makeQueryShell gives a query its WorkerShell.
#pragma once

#include <cstddef>
#include <cstdint>

#include "operations/async_communication.h"
#include "operations/worker_shell.h"

namespace tarv {

// Why a query ended without a result.
enum class QueryFailure : uint32_t {
    OpenFailed = 0, // the device path could not be opened
    TimedOut = 1,   // a step did not complete within its deadline
    Aborted = 2,    // cancelled, or a transfer or an answer failed a check
};

// Each step of a query has this long, counted from the tick taken before the
// wait that delivered the event that started it.
inline constexpr uint32_t kQueryStepTimeMs = 1000;

class QueryExchange {
public:
    virtual ~QueryExchange() = default;

    // Number of request/answer pairs; pair p is written in step 2p+1 on I/O
    // event 2p and answered in step 2p+2 on I/O event 2p+1.
    virtual std::size_t pairCount() const = 0;
    virtual const OutputReport& request(std::size_t pair) const = 0;

    // An exchange begins (the device is open): forget the last one.
    virtual void beginExchange() = 0;
    // An answer that passed the framing checks (byte 1 is not 0x00): checks
    // bytes 1 and 2 for this pair and keeps what it carries. False: abort.
    virtual bool takeAnswer(std::size_t pair, const InputReport& report) = 0;

    // The last answer was taken; runs while the device is still open.
    virtual void reportResult(const InputReport& lastAnswer) = 0;
    virtual void reportFailure(QueryFailure reason) = 0;
};

// The worker loop of a query (on the worker thread until the exit event).
void runQueryExchange(WorkerShell& shell, QueryExchange& exchange);

// The worker shell of a query whose Exchange is made from its observer: the
// worker loop runs one Exchange; a start without a worker is reported as an
// open failure. observer is the query's member, which outlives its shell.
template <class Exchange, class Observer>
WorkerShell makeQueryShell(platform::Sync& sync, platform::HidPort& hidPort, Observer* const& observer)
{
    return WorkerShell(
        sync, hidPort,
        [&observer](WorkerShell& shell) {
            Exchange exchange(observer);
            runQueryExchange(shell, exchange);
        },
        [&observer] { Exchange(observer).reportFailure(QueryFailure::OpenFailed); });
}

} // namespace tarv
