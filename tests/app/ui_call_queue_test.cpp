// Worker calls run on the UI thread, also while the UI thread waits for a
// worker in a hand-shake.
#include "app/ui_call_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarv {
namespace {

using namespace std::chrono_literals;

platform::Sync& sync() { return platform::defaultSync(); }

TEST(UiCallQueue, WorkerCallsRunOnTheUiThreadInOrderWhileTheWorkerWaits)
{
    UiCallQueue queue(sync(), {});
    const auto ui = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<int> returned{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            queue.run([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), ui);
                order.push_back(i);
            });
            // The call has run by the time run() returns.
            returned = i + 1;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (returned < 3 && std::chrono::steady_clock::now() < deadline) {
        queue.drain();
        std::this_thread::sleep_for(1ms);
    }
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(queue.onUiThread());

    // On the UI thread itself a call runs at once.
    bool ran = false;
    queue.run([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// The dead-lock the hand-shake invites: the UI thread signals the worker and
// waits for its acknowledgement, the worker first needs a call on the UI
// thread. Serving calls while waiting resolves it.
TEST(UiCallQueue, HandShakeWaitKeepsServingWorkerCalls)
{
    UiCallQueue queue(sync(), {});
    auto request = sync().createEvent();
    auto acknowledge = sync().createEvent();
    bool callbackRan = false;
    std::thread worker([&] {
        platform::Waitable* objects[] = {request.get()};
        sync().waitForAny(objects, platform::kInfinite);
        queue.run([&] { callbackRan = true; }); // the abort report
        acknowledge->set();
    });
    queue.signalAndWaitServing(*request, *acknowledge);
    worker.join();
    EXPECT_TRUE(callbackRan);
}

TEST(UiCallQueue, ShutDownReleasesWaitingWorkersWithoutRunningTheirCalls)
{
    UiCallQueue queue(sync(), {});
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        queue.run([&] { ran = true; });
    });
    auto wake = [&] {
        platform::Waitable* objects[] = {&queue.pendingEvent()};
        return sync().waitForAny(objects, 5000) == 0;
    };
    ASSERT_TRUE(wake());
    queue.shutDown();
    worker.join(); // returns: the call was dropped
    EXPECT_FALSE(ran);
    std::thread late([&] { queue.run([&] { ran = true; }); });
    late.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.drain(), 0u);
}

// A posted call runs from the next drain, after the call that posted it has
// returned and its worker has gone on; a hand-shake wait does not run it (it
// may open a modal loop), and after shutDown it is dropped.
TEST(UiCallQueue, PostedCallsRunFromTheLoopNeverInsideAHandShakeWait)
{
    UiCallQueue queue(sync(), {});
    std::vector<std::string> order;
    std::atomic<bool> workerWentOn{false};
    std::thread worker([&] {
        queue.run([&] {
            order.push_back("worker call");
            queue.post([&] {
                EXPECT_TRUE(workerWentOn.load()) << "the posting call's worker still waits";
                order.push_back("posted");
            });
            order.push_back("worker call returns");
        });
        workerWentOn = true;
    });
    platform::Waitable* pending[] = {&queue.pendingEvent()};
    ASSERT_EQ(sync().waitForAny(pending, 5000), 0u);
    // Inside a hand-shake wait: the worker's call runs, the posted one not.
    auto acknowledge = sync().createEvent();
    auto request = sync().createEvent();
    std::thread handshake([&] {
        while (!workerWentOn)
            std::this_thread::sleep_for(1ms);
        acknowledge->set();
    });
    queue.signalAndWaitServing(*request, *acknowledge);
    handshake.join();
    worker.join();
    EXPECT_EQ(order, (std::vector<std::string>{"worker call", "worker call returns"}));
    platform::Waitable* posted[] = {&queue.postedEvent()};
    EXPECT_EQ(sync().waitForAny(posted, 0), 0u);
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(order.back(), "posted");
    EXPECT_NE(sync().waitForAny(posted, 0), 0u);

    bool late = false;
    queue.shutDown();
    queue.post([&] { late = true; });
    EXPECT_EQ(queue.drain(), 0u);
    EXPECT_FALSE(late);
}

// A hand-shake object the sync backend cannot wait for must not make the UI
// thread spin in its serving loop: the wait gives up instead.
TEST(UiCallQueue, HandShakeWaitOnAnObjectOfAnotherBackendReturns)
{
    struct ForeignWaitable : platform::Waitable {};
    UiCallQueue queue(sync(), {});
    ForeignWaitable foreign;
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread ui([&queue, &foreign, returned] {
        queue.waitServing(foreign);
        *returned = true;
    });
    // A spinning wait never returns; give up on it after a generous while
    // rather than hang the run.
    for (int i = 0; i < 1000 && !*returned; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(*returned) << "waitServing spins on a wait it cannot make";
    ui.join();
}

} // namespace
} // namespace tarv
