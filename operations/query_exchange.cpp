#include "operations/query_exchange.h"

namespace tarv {
namespace {

using Session = AsyncCommunication::WorkerSession;
using InputCheck = AsyncCommunication::InputCheck;

// A completed transfer of the running exchange.
void handleCompletion(Session& session, QueryExchange& exchange, std::size_t ioEvent)
{
    uint32_t bytes = 0;
    const bool transferred = session.takeCompletion(ioEvent, bytes);
    const uint32_t step = session.stepState;
    // Only the transfer of the current step is outstanding; a late signal of
    // an earlier one (after a cancel raced with it) carries nothing.
    if (step == 0 || step != ioEvent + 1)
        return;

    const std::size_t pair = (step - 1) / 2;
    if (step % 2 == 1) {
        if (!AsyncCommunication::isWholeWrite(transferred, bytes)) {
            session.selfCancel();
            return;
        }
        session.readStep(step + 1, ioEvent + 1);
        return;
    }

    switch (AsyncCommunication::checkInputReport(transferred, bytes, session.input())) {
    case InputCheck::StatusReport:
        // Not an answer. A controller that sends nothing else must still run
        // into the deadline, even when every read completes at once.
        if (session.deadlinePassed()) {
            session.handleTimeout();
            exchange.reportFailure(QueryFailure::TimedOut);
            return;
        }
        session.readAgain(ioEvent);
        return;
    case InputCheck::Answer:
        break;
    default:
        session.selfCancel();
        return;
    }

    if (!exchange.takeAnswer(pair, session.input())) {
        session.selfCancel();
        return;
    }
    if (pair + 1 == exchange.pairCount()) {
        // The result goes out while the device is still open.
        exchange.reportResult(session.input());
        session.finish();
        return;
    }
    session.writeStep(step + 1, exchange.request(pair + 1), ioEvent + 1);
}

} // namespace

void runQueryExchange(WorkerShell& shell, QueryExchange& exchange)
{
    Session session(shell.sync(), shell.hidPort(), shell.controlEvents(), 2 * exchange.pairCount(),
                    kQueryStepTimeMs);
    for (;;) {
        const uint32_t index = session.wait();
        if (index == AsyncCommunication::kCancelIndex) {
            session.handleCancel([&] { exchange.reportFailure(QueryFailure::Aborted); });
        } else if (index == AsyncCommunication::kExitIndex) {
            session.handleExit();
            return;
        } else if (index == AsyncCommunication::kStartIndex) {
            if (!session.openDevice(shell.pathToOpen())) {
                exchange.reportFailure(QueryFailure::OpenFailed);
                continue;
            }
            exchange.beginExchange();
            session.writeStep(1, exchange.request(0), 0);
        } else if (index == platform::kWaitTimeout) {
            if (session.stepState == 0)
                continue;
            session.handleTimeout();
            exchange.reportFailure(QueryFailure::TimedOut);
        } else if (session.isIoIndex(index)) {
            handleCompletion(session, exchange, Session::ioEventOf(index));
        }
    }
}

} // namespace tarv
