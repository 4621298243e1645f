// The exact protocol of the two queries, seen through a traced sync backend
// with a virtual clock: which control events they create and in which order,
// the hand-shakes of cancel, start and the destructor, the worker's wait list,
// the order of effects on each path (cancel, open failure, result, exit), and
// the time-out every wait gets from the deadline of its step. The virtual
// controller answers; its writes complete inside their start, so that every
// wake-up of the worker is its own and the traces come out the same on every
// run. The sim port resets a read's event as it starts the read (as ReadFile
// does) and signals a pending read's event inside cancelIo, on the worker's
// thread: those lines are the port's.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "operation_test_support.h"
#include "probed_controller.h"
#include "traced_sync.h"

namespace tarv {
namespace {

using sim::InputReport;
using sim::OutputReport;
using test::ProbedController;
using test::ProbedHidPort;
using test::TracedSync;
using Lines = std::vector<std::string>;

struct Outcome {
    std::string what;
    uint32_t tick = 0;
};

// Both observers at once; each callback goes into the calling thread's trace.
class TracingObserver final : public TarvFirmwareVersionQuery::ObserverIf,
                              public TarvConfigurationQuery::ObserverIf,
                              public test::Recorder<Outcome> {
public:
    explicit TracingObserver(TracedSync& sync) : sync_(sync) {}

    void onVersionQueryFailed(QueryFailure reason) override { say("version failed " + std::to_string(int(reason))); }
    void onVersionReceived(const FirmwareVersionInfo*) override { say("version received"); }
    void onConfigurationQueryFailed() override { say("configuration failed"); }
    void onConfigurationReceived(const uint8_t*) override { say("configuration received"); }

private:
    void say(const std::string& what)
    {
        sync_.note("observer: " + what);
        record({what, sync_.tickCount()});
    }
    TracedSync& sync_;
};

// One query of either kind, behind the calls a test makes.
struct Subject {
    std::unique_ptr<AsyncCommunication> operation;
    std::function<void()> cancel;
    std::function<void(const char*)> start;
};

struct QueryKind {
    const char* name;
    std::size_t ioEvents;
    std::vector<std::string> requests; // command codes in order, as the port traces them
    std::string failed;                // what the observer hears on a failure of any reason but an open failure
    std::string openFailed;
    std::string received;
    Subject (*make)(TracingObserver&, TracedSync&, ProbedHidPort&);
};

template <class Query>
Subject makeSubject(TracingObserver& observer, TracedSync& sync, ProbedHidPort& port)
{
    auto query = std::make_unique<Query>(&observer, sync, port);
    Query* raw = query.get();
    return {std::move(query), [raw] { raw->cancel(); }, [raw](const char* path) { raw->start(path); }};
}

const QueryKind kKinds[] = {
    {"version query", 6, {"0A", "0B", "0C"}, "version failed 2", "version failed 0", "version received",
     &makeSubject<TarvFirmwareVersionQuery>},
    {"configuration query", 2, {"1E"}, "configuration failed", "configuration failed", "configuration received",
     &makeSubject<TarvConfigurationQuery>},
};

// The control events are E0..E4 in member order (opened, cancelDone, exit,
// cancel, start); the worker's I/O events follow from E5.
const std::string kOpened = "E0", kCancelDone = "E1", kExit = "E2", kCancel = "E3", kStart = "E4";

std::string ioEvent(std::size_t index) { return "E" + std::to_string(5 + index); }

std::string waitList(const QueryKind& kind)
{
    std::string list = kCancel + " " + kExit + " " + kStart;
    for (std::size_t i = 0; i < kind.ioEvents; ++i)
        list += " " + ioEvent(i);
    return list;
}

std::string waitLine(const QueryKind& kind, const std::string& timeout, const std::string& result)
{
    return "wait " + waitList(kind) + " " + timeout + " -> " + result;
}

void add(Lines& lines, const Lines& more) { lines.insert(lines.end(), more.begin(), more.end()); }

Lines eachIoEvent(const QueryKind& kind, const std::string& verb)
{
    Lines lines;
    for (std::size_t i = 0; i < kind.ioEvents; ++i)
        lines.push_back(verb + " " + ioEvent(i));
    return lines;
}

// The worker's handling of a cancel; abortLines sit between the reset of the
// cancel event and the reset of the I/O events.
Lines cancelPath(const QueryKind& kind, const Lines& abortLines, const std::string& timeout = "INF")
{
    Lines lines = {waitLine(kind, timeout, "0"), "reset " + kCancel};
    add(lines, abortLines);
    add(lines, eachIoEvent(kind, "reset"));
    lines.push_back("set " + kCancelDone);
    return lines;
}

// A start whose open works, up to the wait for the first completion.
Lines startPath(const QueryKind& kind)
{
    return {waitLine(kind, "INF", "2"), "reset " + kStart, "open", "set " + kOpened, "reset " + ioEvent(0),
            "write " + kind.requests[0], "set " + ioEvent(0)};
}

// A read start: the worker resets the read's event, the sim port does too.
Lines readStart(std::size_t ioIndex)
{
    return {"reset " + ioEvent(ioIndex), "reset " + ioEvent(ioIndex), "read"};
}

// A controller whose writes complete at once, traced into sync.
std::unique_ptr<ProbedController> tracedController(TracedSync& sync, const std::string& options = "")
{
    auto controller = std::make_unique<ProbedController>(std::string(ProbedController::kDefault) + options);
    controller->port.writesCompleteAtOnce = true;
    controller->port.trace = [&sync](const std::string& line) { sync.note(line); };
    return controller;
}

// Waits (at most 5 s) until the worker has started its reads-th read, so that
// what the test does next meets a worker that waits for that read.
bool untilReading(const ProbedHidPort& port, int reads)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (port.readStarts() < reads) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(OperationProtocol, HandshakesControlEventsAndWaitListKeepTheirOrder)
{
    for (const QueryKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        // The clock stands still: every step gets its whole 1000 ms.
        TracedSync sync(5000, 0, 60000);
        const auto controller = tracedController(sync, ",silent");
        ProbedHidPort& port = controller->port;
        TracingObserver observer(sync);
        {
            Subject subject = kind.make(observer, sync, port);
            subject.cancel();             // idle: acknowledged only
            subject.start("missing");     // open fails
            subject.cancel();
            subject.start(controller->path());
            ASSERT_TRUE(untilReading(port, 1));
            subject.cancel();             // aborts the running exchange
            subject.cancel();
            subject.start(controller->path());
            ASSERT_TRUE(untilReading(port, 2));
        } // destroyed in the middle of an exchange

        const Lines cancelHandshake = {"reset " + kCancelDone, "signalAndWait " + kCancel + " " + kCancelDone};
        const Lines startHandshake = {"reset " + kOpened, "signalAndWait " + kStart + " " + kOpened};
        Lines owner = {"create E0", "create E1", "create E2", "create E3", "create E4", "start T0"};
        for (const Lines* handshake : {&cancelHandshake, &startHandshake, &cancelHandshake, &startHandshake,
                                       &cancelHandshake, &cancelHandshake, &startHandshake})
            add(owner, *handshake);
        add(owner, {"signalAndWait " + kExit + " T0", "end T0", "destroy E0", "destroy E1", "destroy E2",
                    "destroy E3", "destroy E4"});
        EXPECT_EQ(sync.ownerTrace(), owner);

        // Waits of a running step: the full step time, the clock being still.
        Lines firstCompletion = {waitLine(kind, "1000", "3"), "reset " + ioEvent(0)};
        add(firstCompletion, readStart(1));
        const std::string readCancelled = "set " + ioEvent(1);
        Lines worker = eachIoEvent(kind, "create");
        add(worker, cancelPath(kind, {}));
        add(worker, {waitLine(kind, "INF", "2"), "reset " + kStart, "open fails", "set " + kOpened,
                     "observer: " + kind.openFailed});
        add(worker, cancelPath(kind, {}));
        add(worker, startPath(kind));
        add(worker, firstCompletion);
        add(worker, cancelPath(kind, {"cancelIo", readCancelled, "close", "observer: " + kind.failed}, "1000"));
        add(worker, cancelPath(kind, {}));
        add(worker, startPath(kind));
        add(worker, firstCompletion);
        add(worker, {waitLine(kind, "1000", "1"), "reset " + kExit, "cancelIo", readCancelled, "close"});
        add(worker, eachIoEvent(kind, "destroy"));
        EXPECT_EQ(sync.workerTrace(0), worker);
    }
}

TEST(OperationProtocol, ResultIsReportedBeforeTheDeviceCloses)
{
    for (const QueryKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        TracedSync sync(5000, 0, 60000);
        const auto controller = tracedController(sync);
        TracingObserver observer(sync);
        Subject subject = kind.make(observer, sync, controller->port);
        subject.cancel();
        subject.start(controller->path());
        ASSERT_TRUE(observer.waitFor(1));
        subject.cancel(); // the worker is past the close once this returns

        Lines expected = eachIoEvent(kind, "create");
        add(expected, cancelPath(kind, {}));
        add(expected, startPath(kind));
        for (std::size_t pair = 0; pair < kind.requests.size(); ++pair) {
            const std::size_t write = 2 * pair, read = write + 1;
            // The answer is waiting already, so each read completes inside its start.
            add(expected, {waitLine(kind, "1000", std::to_string(3 + write)), "reset " + ioEvent(write)});
            add(expected, readStart(read));
            add(expected, {"set " + ioEvent(read), waitLine(kind, "1000", std::to_string(3 + read)),
                           "reset " + ioEvent(read)});
            if (pair + 1 < kind.requests.size())
                add(expected, {"reset " + ioEvent(read + 1), "write " + kind.requests[pair + 1],
                               "set " + ioEvent(read + 1)});
        }
        add(expected, {"observer: " + kind.received, "close"});
        add(expected, cancelPath(kind, {}));
        EXPECT_EQ(sync.workerTrace(0), expected);
    }
}

// A fatal error in a step only signals the cancel event; the ordinary cancel
// path then closes the device and reports the abort.
TEST(OperationProtocol, FatalErrorsGoThroughTheCancelPath)
{
    struct Case {
        const char* name;
        std::function<void(sim::VirtualController&)> arrange;
        Lines (*upToTheError)(const QueryKind&);
    };
    const Case cases[] = {
        {"short write", [](sim::VirtualController& c) { c.injectCompletionFault(sim::CompletionFault::ShortWrite); },
         [](const QueryKind& kind) {
             Lines lines = startPath(kind);
             add(lines, {waitLine(kind, "1000", "3"), "reset " + ioEvent(0)});
             return lines;
         }},
        {"answer of a wrong length",
         [](sim::VirtualController& c) {
             c.setAnswerHook([](const OutputReport&, std::vector<InputReport>& answers) {
                 for (InputReport& answer : answers)
                     answer[2] = 5;
             });
         },
         [](const QueryKind& kind) {
             Lines lines = startPath(kind);
             add(lines, {waitLine(kind, "1000", "3"), "reset " + ioEvent(0)});
             add(lines, readStart(1));
             add(lines, {"set " + ioEvent(1), waitLine(kind, "1000", "4"), "reset " + ioEvent(1)});
             return lines;
         }},
        {"a write that cannot be started in four tries",
         [](sim::VirtualController& c) { c.failTransferStarts(platform::TransferStart::OtherError, 4); },
         [](const QueryKind& kind) {
             Lines lines = {waitLine(kind, "INF", "2"), "reset " + kStart, "open", "set " + kOpened};
             add(lines, Lines(4, "reset " + ioEvent(0)));
             return lines;
         }},
    };
    for (const QueryKind& kind : kKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            TracedSync sync(5000, 0, 60000);
            const auto controller = tracedController(sync);
            c.arrange(controller->controller());
            TracingObserver observer(sync);
            Subject subject = kind.make(observer, sync, controller->port);
            subject.cancel();
            subject.start(controller->path());
            ASSERT_TRUE(observer.waitFor(1));
            subject.operation.reset(); // the worker ends once its cancel path is through

            Lines expected = eachIoEvent(kind, "create");
            add(expected, cancelPath(kind, {}));
            add(expected, c.upToTheError(kind));
            expected.push_back("set " + kCancel);
            add(expected, cancelPath(kind, {"cancelIo", "close", "observer: " + kind.failed}, "1000"));
            add(expected, {waitLine(kind, "INF", "1"), "reset " + kExit});
            add(expected, eachIoEvent(kind, "destroy"));
            EXPECT_EQ(sync.workerTrace(0), expected);
        }
    }
}

// The time-outs the worker's waits got, and what ended each wait, from a trace.
struct Waits {
    std::vector<std::string> timeouts;
    std::vector<std::string> results;
};

Waits waitsOf(const Lines& trace)
{
    Waits waits;
    for (const std::string& line : trace) {
        if (line.rfind("wait ", 0) != 0)
            continue;
        const std::size_t arrow = line.rfind(" -> ");
        const std::size_t space = line.rfind(' ', arrow - 1);
        waits.timeouts.push_back(line.substr(space + 1, arrow - space - 1));
        waits.results.push_back(line.substr(arrow + 4));
    }
    return waits;
}

Lines split(const std::string& words)
{
    Lines parts;
    std::size_t at = 0;
    while (at < words.size()) {
        const std::size_t end = std::min(words.find(' ', at), words.size());
        parts.push_back(words.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Each deadline is the tick read before the wait that delivered the step's
// start, plus 1000; a status report leaves it where it is; a passed deadline
// ends the exchange at the next wait.
TEST(OperationProtocol, EveryWaitGetsTheRestOfItsStepsTime)
{
    struct Case {
        const char* name;
        std::string options;
        uint32_t startTick;
        uint32_t stepPerWake;
        const char* timeouts;
        const char* results;
        std::string outcome;
        uint32_t outcomeAfter; // ticks from startTick
    };
    const std::string silent = ",silent", statusFlood = ",flood=status", threeStatusReports = ",status=3",
                      threeQuotaFailures = ",silent,quota=3";
    const Case cases[] = {
        {"silent: the read step times out", silent, 5000, 300, "INF INF 700 700", "0 2 3 timeout",
         "version failed 1", 1600},
        {"silent, across the wrap of the tick", silent, 0xFFFFFFFFu - 500, 100, "INF INF 900 900",
         "0 2 3 timeout", "version failed 1", 1200},
        {"only status reports: the deadline stays", statusFlood, 5000, 300, "INF INF 700 700 400 100 0",
         "0 2 3 4 4 4 4", "version failed 1", 2100},
        {"three status reports before each answer", threeStatusReports, 5000, 100,
         "INF INF 900 900 800 700 600 900 900 800 700 600 900 900 800 700 600",
         "0 2 3 4 4 4 4 5 6 6 6 6 7 8 8 8 8", "version received", 1700},
        {"three status reports each, across the wrap", threeStatusReports, 0xFFFFFFFFu - 900, 100,
         "INF INF 900 900 800 700 600 900 900 800 700 600 900 900 800 700 600",
         "0 2 3 4 4 4 4 5 6 6 6 6 7 8 8 8 8", "version received", 1700},
        {"back-offs count against the step", threeQuotaFailures, 5000, 100, "INF INF 750 900", "0 2 3 timeout",
         "version failed 1", 1350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TracedSync sync(c.startTick, c.stepPerWake, 20);
        const auto controller = tracedController(sync, c.options);
        TracingObserver observer(sync);
        TarvFirmwareVersionQuery query(&observer, sync, controller->port);
        query.cancel();
        query.start(controller->path());
        ASSERT_TRUE(observer.waitFor(1));
        query.cancel();
        const Outcome outcome = observer.outcomes()[0];
        EXPECT_EQ(outcome.what, c.outcome);
        EXPECT_EQ(outcome.tick, uint32_t(c.startTick + c.outcomeAfter));

        Lines trace = sync.workerTrace(0);
        // Up to the report; the closing cancel adds one more wait.
        trace.erase(std::find(trace.begin(), trace.end(), "observer: " + c.outcome), trace.end());
        const Waits waits = waitsOf(trace);
        EXPECT_EQ(waits.timeouts, split(c.timeouts));
        EXPECT_EQ(waits.results, split(c.results));
    }
}

} // namespace
} // namespace tarv
