// One suite that every sync backend must pass: the posix backend everywhere,
// and the win32 backend (the kernel's own objects) in the Windows build.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_sync.h"
#include "sync_backends.h"

namespace tarv::platform {
namespace {

using Clock = std::chrono::steady_clock;

int64_t millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Turns a hang into a named failure: aborts the test program when the test
// has not finished within the limit. Runs on a standard-library thread, so it
// does not depend on the backend under test.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit, name = currentTestName()] {
              std::unique_lock lock(mutex_);
              if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "%s did not finish within %lld s: a wake-up was lost\n", name.c_str(),
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_one();
        thread_.join();
    }

private:
    static std::string currentTestName()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info ? std::string(info->test_suite_name()) + "." + info->name() : "a test";
    }
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

class SyncConformance : public ::testing::TestWithParam<Backend> {
protected:
    Sync& sync() { return GetParam().get(); }

    std::vector<std::unique_ptr<Event>> makeEvents(std::size_t count)
    {
        std::vector<std::unique_ptr<Event>> events;
        for (std::size_t i = 0; i < count; ++i) {
            events.push_back(sync().createEvent());
            EXPECT_NE(events.back(), nullptr);
        }
        return events;
    }

    static std::vector<Waitable*> pointers(const std::vector<std::unique_ptr<Event>>& events)
    {
        std::vector<Waitable*> list;
        for (const auto& event : events)
            list.push_back(event.get());
        return list;
    }

    // A thread that runs a lambda (the seam's threads take a plain function).
    template <typename Body>
    std::unique_ptr<Thread> startLambda(Body& body)
    {
        return sync().startThread([](void* argument) -> uint32_t { return (*static_cast<Body*>(argument))(); },
                                  &body);
    }

    Watchdog watchdog_{std::chrono::seconds(120)};
};

TEST_P(SyncConformance, LowestSignalledIndexWins)
{
    struct Case {
        std::vector<int> signalled;
        std::size_t count;
        uint32_t expected;
    };
    const Case cases[] = {
        {{0}, 1, 0},
        {{2, 5}, 8, 2},
        {{5, 2}, 8, 2},
        {{15}, 16, 15},
        {{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 16, 3},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 16, 0},
        {{}, 4, kWaitTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.signalled.size() << " of " << c.count << " set, expect " << c.expected);
        auto events = makeEvents(c.count);
        for (int index : c.signalled)
            events[index]->set();
        const auto list = pointers(events);
        const auto start = Clock::now();
        EXPECT_EQ(sync().waitForAny(list, 0), c.expected);
        if (c.expected != kWaitTimeout) {
            EXPECT_EQ(sync().waitForAny(list, 5000), c.expected);
            EXPECT_EQ(sync().waitForAny(list, kInfinite), c.expected);
            EXPECT_EQ(sync().waitForAny(list, 0), c.expected); // manual reset: still set
        }
        EXPECT_LT(millisecondsSince(start), 5000); // loose: only catches a wait that blocks
    }
}

TEST_P(SyncConformance, WaitReturnsTheObjectSignalledWhileWaiting)
{
    for (uint32_t timeout : {uint32_t(5000), kInfinite}) {
        SCOPED_TRACE(timeout);
        auto events = makeEvents(4);
        auto setter = [&]() -> uint32_t {
            sync().sleep(30);
            events[2]->set();
            return 0;
        };
        auto thread = startLambda(setter);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(sync().waitForAny(pointers(events), timeout), 2u);
        thread->join();
    }
}

TEST_P(SyncConformance, TimeOutReturnsAfterAboutTheTimeAsked)
{
    auto events = makeEvents(3);
    const auto list = pointers(events);
    for (uint32_t timeout : {1u, 20u, 100u, 250u}) {
        SCOPED_TRACE(timeout);
        const auto start = Clock::now();
        EXPECT_EQ(sync().waitForAny(list, timeout), kWaitTimeout);
        const int64_t elapsed = millisecondsSince(start);
        EXPECT_GE(elapsed, int64_t(timeout) - GetParam().earlyMs);
        EXPECT_LT(elapsed, int64_t(timeout) + 3000); // loose: only catches a wait that hangs on
    }
}

TEST_P(SyncConformance, SetThenResetIsNotSignalled)
{
    auto events = makeEvents(2);
    const auto list = pointers(events);

    events[0]->set();
    events[0]->reset();
    const auto start = Clock::now();
    EXPECT_EQ(sync().waitForAny(list, 50), kWaitTimeout);
    EXPECT_GE(millisecondsSince(start), 50 - GetParam().earlyMs);

    // Events do not count: two sets are undone by one reset.
    events[0]->set();
    events[0]->set();
    events[0]->reset();
    EXPECT_EQ(sync().waitForAny(list, 0), kWaitTimeout);

    // A reset event does not hide a later one that is set.
    events[0]->set();
    events[0]->reset();
    events[1]->set();
    EXPECT_EQ(sync().waitForAny(list, 5000), 1u);
}

// Several threads wait for one event; it is set and reset at once, round
// after round. Every thread that waited when it was set must come back, and
// none may come back without a set.
TEST_P(SyncConformance, SetReleasesEveryWaitingThreadEvenWhenResetAtOnce)
{
    constexpr int kWaiters = 3;
    constexpr int kRounds = 300;
    auto shared = makeEvents(2);
    Event& pulse = *shared[0];
    Event& next = *shared[1];
    std::atomic<bool> stop{false};

    struct Waiter {
        std::unique_ptr<Event> ready;    // set in the same step as the wait for pulse begins
        std::unique_ptr<Event> returned; // set when pulse has released it
        std::atomic<int> releases{0};
        std::unique_ptr<Thread> thread;
    };
    Waiter waiters[kWaiters];
    for (Waiter& w : waiters) {
        w.ready = sync().createEvent();
        w.returned = sync().createEvent();
        ASSERT_TRUE(w.ready && w.returned);
    }
    auto run = [&](Waiter& w) -> uint32_t {
        for (;;) {
            // Once ready is seen, this thread is certainly waiting for pulse.
            sync().signalAndWait(*w.ready, pulse);
            ++w.releases;
            // Held here until the round is over, so that pulse has been
            // reset before the next wait for it begins.
            sync().signalAndWait(*w.returned, next);
            if (stop)
                return 0;
        }
    };
    struct Start {
        decltype(run)* body;
        Waiter* waiter;
    } starts[kWaiters];
    for (int i = 0; i < kWaiters; ++i) {
        starts[i] = {&run, &waiters[i]};
        waiters[i].thread = sync().startThread(
            [](void* argument) -> uint32_t {
                auto* start = static_cast<Start*>(argument);
                return (*start->body)(*start->waiter);
            },
            &starts[i]);
        ASSERT_NE(waiters[i].thread, nullptr);
    }

    auto waitEach = [&](std::unique_ptr<Event> Waiter::*event) {
        for (Waiter& w : waiters) {
            Waitable* const list[] = {(w.*event).get()};
            if (sync().waitForAny(list, 10000) != 0)
                return false;
            (w.*event)->reset();
        }
        return true;
    };
    int round = 0;
    for (; round < kRounds; ++round) {
        if (!waitEach(&Waiter::ready)) {
            ADD_FAILURE() << "a thread did not start waiting, round " << round;
            break;
        }
        next.reset();
        pulse.set();
        pulse.reset();
        if (!waitEach(&Waiter::returned)) {
            ADD_FAILURE() << "a waiting thread missed a set followed by a reset, round " << round;
            break;
        }
        if (round + 1 == kRounds)
            stop = true;
        next.set();
    }
    if (round < kRounds) { // let every thread run to its end
        stop = true;
        next.set();
        pulse.set();
    }
    for (Waiter& w : waiters) {
        w.thread->join();
        if (round == kRounds) {
            EXPECT_EQ(w.releases.load(), kRounds); // never released without a set
        }
    }
}

TEST_P(SyncConformance, SignalAndWaitSeesAnAnswerThatComesAtOnce)
{
    auto events = makeEvents(3);
    Event& request = *events[0];
    Event& answer = *events[1];
    Event& quit = *events[2];
    std::atomic<int> answered{0};
    auto responder = [&]() -> uint32_t {
        Waitable* const list[] = {&quit, &request};
        while (sync().waitForAny(list, kInfinite) == 1) {
            request.reset();
            ++answered;
            answer.set();
        }
        return 0;
    };
    auto thread = startLambda(responder);
    ASSERT_NE(thread, nullptr);
    const int rounds = 2000;
    for (int round = 0; round < rounds; ++round) {
        answer.reset();
        sync().signalAndWait(request, answer);
        ASSERT_EQ(answered.load(), round + 1);
    }
    quit.set();
    thread->join();
}

// The device operations' pattern: a worker waits on its control events and a
// transfer's completion event; a caller runs the cancel and start hand-shakes
// round after round. Each start must reach an idle worker and be reported
// exactly once (as a result or an abort), and no acknowledgement may be lost.
TEST_P(SyncConformance, CancelAndStartHandShakesLoseNothingOverManyRounds)
{
    auto events = makeEvents(6);
    Event& opened = *events[0];
    Event& cancelDone = *events[1];
    Event& exit = *events[2];
    Event& cancel = *events[3];
    Event& start = *events[4];
    Event& io = *events[5];
    struct Counts {
        int starts = 0, results = 0, aborts = 0, timeouts = 0, startsWhileRunning = 0, failedWaits = 0;
    } counts; // written by the worker, read after it has ended
    auto worker = [&]() -> uint32_t {
        bool running = false;
        int completions = 0;
        for (;;) {
            Waitable* const list[] = {&cancel, &exit, &start, &io};
            switch (sync().waitForAny(list, running ? 5000 : kInfinite)) {
            case 0:
                cancel.reset();
                if (running) {
                    running = false;
                    ++counts.aborts;
                }
                io.reset();
                cancelDone.set();
                break;
            case 1:
                exit.reset();
                return 0;
            case 2:
                start.reset();
                ++counts.starts;
                counts.startsWhileRunning += running;
                opened.set();
                running = true;
                io.set(); // the first transfer completed at once
                break;
            case 3:
                io.reset();
                switch (++completions % 3) {
                case 0: // last answer: report the result
                    ++counts.results;
                    running = false;
                    break;
                case 1: // a fatal error: self-cancel
                    cancel.set();
                    break;
                default: // the next transfer, completed at once
                    io.set();
                    break;
                }
                break;
            case kWaitTimeout:
                ++counts.timeouts;
                running = false;
                io.reset();
                break;
            default:
                ++counts.failedWaits;
                return 1;
            }
        }
    };
    auto thread = startLambda(worker);
    ASSERT_NE(thread, nullptr);

    const int rounds = 3000;
    for (int round = 0; round < rounds; ++round) {
        cancelDone.reset();
        sync().signalAndWait(cancel, cancelDone);
        opened.reset();
        sync().signalAndWait(start, opened);
    }
    cancelDone.reset();
    sync().signalAndWait(cancel, cancelDone);
    sync().signalAndWait(exit, *thread);
    thread->join();

    EXPECT_EQ(counts.failedWaits, 0);
    EXPECT_EQ(counts.starts, rounds);
    EXPECT_EQ(counts.startsWhileRunning, 0);
    EXPECT_EQ(counts.timeouts, 0);
    EXPECT_EQ(counts.results + counts.aborts, counts.starts);
    EXPECT_GT(counts.results, 0);
    EXPECT_GT(counts.aborts, 0);
}

TEST_P(SyncConformance, ThreadStartsAtOnceAndIsSignalledWhenItsFunctionReturns)
{
    auto events = makeEvents(3);
    struct Arguments {
        Sync* sync;
        Event* started;
        Event* go;
        std::atomic<int> value{0};
    } arguments{&sync(), events[0].get(), events[1].get()};
    Event& never = *events[2];

    auto thread = sync().startThread(
        [](void* argument) -> uint32_t {
            auto* a = static_cast<Arguments*>(argument);
            a->started->set();
            Waitable* const list[] = {a->go};
            a->sync->waitForAny(list, kInfinite);
            a->value = 42;
            return 7;
        },
        &arguments);
    ASSERT_NE(thread, nullptr);

    Waitable* const started[] = {events[0].get()};
    EXPECT_EQ(sync().waitForAny(started, 10000), 0u); // runs without anyone joining it
    Waitable* const neverOrThread[] = {&never, thread.get()};
    EXPECT_EQ(sync().waitForAny(neverOrThread, 50), kWaitTimeout); // still running

    events[1]->set();
    EXPECT_EQ(sync().waitForAny(neverOrThread, 10000), 1u);
    EXPECT_EQ(arguments.value.load(), 42);
    EXPECT_EQ(sync().waitForAny(neverOrThread, 0), 1u); // stays signalled
    Waitable* const goOrThread[] = {events[1].get(), thread.get()};
    EXPECT_EQ(sync().waitForAny(goOrThread, 0), 0u); // the lowest index, as for events
    thread->join();
    thread->join();
}

TEST_P(SyncConformance, JoinWaitsForTheFunctionFromAnyNumberOfThreads)
{
    std::atomic<bool> finished{false};
    auto slow = [&]() -> uint32_t {
        sync().sleep(100);
        finished = true;
        return 0;
    };
    auto thread = startLambda(slow);
    ASSERT_NE(thread, nullptr);
    std::atomic<int> sawFinished{0};
    std::vector<std::thread> joiners;
    for (int i = 0; i < 3; ++i)
        joiners.emplace_back([&] {
            thread->join();
            sawFinished += finished ? 1 : 0;
        });
    for (auto& joiner : joiners)
        joiner.join();
    EXPECT_EQ(sawFinished.load(), 3);

    // Destroying a running thread's object joins it.
    finished = false;
    thread = startLambda(slow);
    ASSERT_NE(thread, nullptr);
    thread.reset();
    EXPECT_TRUE(finished);
}

TEST_P(SyncConformance, AThreadMayDestroyItsOwnObject)
{
    auto events = makeEvents(2);
    struct Arguments {
        Sync* sync;
        Event* go;
        Event* done;
        std::unique_ptr<Thread> self;
    } arguments{&sync(), events[0].get(), events[1].get(), nullptr};
    arguments.self = sync().startThread(
        [](void* argument) -> uint32_t {
            auto* a = static_cast<Arguments*>(argument);
            Waitable* const list[] = {a->go};
            a->sync->waitForAny(list, kInfinite);
            a->self->join(); // a thread joining itself returns at once
            a->self.reset();
            a->done->set();
            return 0;
        },
        &arguments);
    ASSERT_NE(arguments.self, nullptr);
    events[0]->set();
    Waitable* const done[] = {events[1].get()};
    EXPECT_EQ(sync().waitForAny(done, 10000), 0u);
    EXPECT_EQ(arguments.self, nullptr);
}

TEST_P(SyncConformance, WaitListsThatCannotBeWaitedForFail)
{
    auto events = makeEvents(kMaxWaitObjects + 1);
    events[0]->set();
    auto list = pointers(events);
    EXPECT_EQ(sync().waitForAny(std::span<Waitable* const>(), 0), kWaitFailed);
    EXPECT_EQ(sync().waitForAny(list, 0), kWaitFailed); // one too many
    list.pop_back();
    EXPECT_EQ(sync().waitForAny(list, 0), 0u); // the most allowed

    // An object of no backend at all, and no object.
    class Foreign : public Waitable {
    } foreign;
    Waitable* const withForeign[] = {events[1].get(), &foreign};
    EXPECT_EQ(sync().waitForAny(withForeign, 0), kWaitFailed);
    Waitable* const withNull[] = {events[0].get(), nullptr};
    EXPECT_EQ(sync().waitForAny(withNull, 0), kWaitFailed);

    // One object twice, also when it is not the signalled one.
    Waitable* const twice[] = {events[0].get(), events[2].get(), events[0].get()};
    EXPECT_EQ(sync().waitForAny(twice, 0), kWaitFailed);
    Waitable* const twiceUnset[] = {events[0].get(), events[2].get(), events[2].get()};
    EXPECT_EQ(sync().waitForAny(twiceUnset, 0), kWaitFailed);
}

TEST_P(SyncConformance, TickCountsMillisecondsAndSleepSleeps)
{
    // The clock's window encloses the tick's.
    const auto start = Clock::now();
    const uint32_t before = sync().tickCount();
    sync().sleep(100);
    const uint32_t ticks = sync().tickCount() - before; // unsigned: right across a wrap too
    const int64_t slept = millisecondsSince(start);
    EXPECT_GE(slept, 100 - GetParam().earlyMs);
    EXPECT_GE(int64_t(ticks), 100 - 2 * GetParam().earlyMs - 1);
    EXPECT_LE(int64_t(ticks), slept + 2 * GetParam().earlyMs + 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncConformance, ::testing::ValuesIn(syncBackends()),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the posix backend can move its origin; GetTickCount wraps after 49.7
// days of uptime.
TEST(PosixTick, WrapsAt32Bits)
{
    Sync& sync = posixSync();
    setPosixTickOffset(0);
    const uint32_t raw = sync.tickCount();
    setPosixTickOffset(0u - raw - 50u); // 50 ms before the wrap
    const uint32_t before = sync.tickCount();
    sync.sleep(120);
    const uint32_t after = sync.tickCount();
    setPosixTickOffset(0);
    EXPECT_GT(before, 0xFFFFFF00u);
    EXPECT_LT(after, 0x1000u); // wrapped past zero rather than stopping at the top
    EXPECT_GE(uint32_t(after - before), 120u);
    EXPECT_LT(uint32_t(after - before), 5000u);
}

} // namespace
} // namespace tarv::platform
