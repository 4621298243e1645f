// A seeded, reproducible campaign of randomized exchanges with random faults,
// cancels, restarts, unplugs and destructions: every started exchange ends
// with exactly one callback, nothing hangs, no device stays open.
//
// TARV_CAMPAIGN_SEED and TARV_CAMPAIGN_RUNS override the seed and the number
// of runs; a failure names the run's seed so that it can be replayed alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "operation_test_support.h"
#include "probed_controller.h"

namespace tarv {
namespace {

using platform::TransferStart;
using sim::CompletionFault;
using sim::InputReport;
using sim::OutputReport;
using test::ProbedController;
using test::ScaledSync;

// strtoul with base 0 accepts decimal, 0x hex and leading-0 octal; an unset or empty variable
// gives the fallback, and text that is not a number reads as 0.
uint32_t fromEnvironment(const char* name, uint32_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? uint32_t(std::strtoul(text, nullptr, 0)) : fallback;
}

// Counts per query; checks that callbacks never outnumber starts.
struct Tally {
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    std::atomic<int> received{0};
    std::atomic<int> wrongResult{0};
    std::atomic<bool> excess{false};

    void end(bool gotResult, bool resultRight)
    {
        // Pre-increment compares the new count. Example: with 2 started, a third callback makes
        // ended 3 > 2 and sets excess. Starts are counted before each start call, so a callback
        // never runs ahead of its own start.
        if (++ended > started)
            excess = true;
        if (gotResult) {
            ++received;
            // checkValues is set before any query exists, so callbacks read a fixed value.
            if (!resultRight && checkValues)
                ++wrongResult;
        }
    }
    bool checkValues = true; // false when the faults may change what an accepted answer says
};

class CampaignObserver final : public TarvFirmwareVersionQuery::ObserverIf,
                               public TarvConfigurationQuery::ObserverIf {
public:
    Tally version, configuration;
    // Restarting from inside the version callback checks that a configuration exchange can be
    // cancelled and started again from another query's callback thread.
    TarvConfigurationQuery* chained = nullptr; // started from the version result when set
    const char* path = nullptr;
    bool chain = false;

    void onVersionQueryFailed(QueryFailure) override { version.end(false, true); }
    void onVersionReceived(const FirmwareVersionInfo* info) override
    {
        version.end(true, info->major == 1 && info->minor == 4 && test::text16(info->buildDate) == "12/13/26");
        // The start is counted before cancel, so the aborted callback of the previous chained
        // exchange and the new exchange's callback both fit under started.
        if (chain && chained) {
            ++configuration.started;
            chained->cancel();
            chained->start(path);
        }
    }
    void onConfigurationQueryFailed() override { configuration.end(false, true); }
    // 99 is the wheel value that arrangeFaults puts into every run's options.
    void onConfigurationReceived(const uint8_t* block) override { configuration.end(true, block[1] == 99); }
};

// The controller of one run: its scenario options, and the faults staged in
// code once it exists.
struct RunFaults {
    std::string options;
    std::function<void(ProbedController&)> arrange = [](ProbedController&) {};
    bool writesAtOnce = false;
    bool corrupts = false; // a corrupted byte may leave an answer acceptable with other values
    // Only runs that take the default branch are clean; they may still have latency, status
    // reports or writes that complete at once.
    bool clean = false;
};

// A random fault, or none.
RunFaults arrangeFaults(std::mt19937& rng)
{
    // Each pick consumes one draw, so the fixed order of picks makes every run follow from its
    // seed alone.
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    RunFaults run;
    run.options = ",wheel=99";
    run.writesAtOnce = pick(2) == 0;
    run.options += ",latency=" + std::to_string(pick(3));
    if (pick(3) == 0)
        run.options += ",status=" + std::to_string(pick(6));
    const auto completionFault = [](CompletionFault fault) {
        return [=](ProbedController& c) { c.controller().injectCompletionFault(fault, 1000); };
    };
    // Branches 8 to 11 fall to default, so about a third of the runs get no staged fault.
    switch (pick(12)) {
    case 0: {
        // Offset 0 to 4 reaches the report id, the code, the length byte and the first bytes of
        // the text. The random value may equal the original byte and leave the answer intact, so
        // corrupts switches off value checks instead of expecting a failure.
        const uint8_t command = std::array<uint8_t, 4>{0x0A, 0x0B, 0x0C, 0x1E}[pick(4)];
        const uint32_t offset = pick(5);
        const uint8_t value = uint8_t(rng());
        run.corrupts = true;
        run.arrange = [=](ProbedController& c) {
            c.controller().setAnswerHook([=](const OutputReport& request, std::vector<InputReport>& answers) {
                // Byte 1 of a request is its command code; only answers to the chosen command are
                // rewritten.
                if (request[1] == command)
                    for (InputReport& answer : answers)
                        answer[offset] = value;
            });
        };
        break;
    }
    case 1:
        run.arrange = completionFault(CompletionFault::ShortWrite);
        break;
    case 2:
        run.arrange = completionFault(CompletionFault::WriteIoError);
        break;
    case 3:
        run.arrange = completionFault(pick(2) ? CompletionFault::ReadIoError : CompletionFault::ShortRead);
        break;
    case 4: {
        // Chooses one of the four enumerators from NotEnoughMemory upward by underlying value,
        // refused up to five times.
        const auto result = TransferStart(uint32_t(TransferStart::NotEnoughMemory) + pick(4));
        const uint32_t count = pick(6);
        run.arrange = [=](ProbedController& c) { c.controller().failTransferStarts(result, count); };
        break;
    }
    case 5: {
        run.options += ",silent";
        const uint32_t period = pick(2) ? 1 + pick(3) : 0;
        run.arrange = [=](ProbedController& c) { c.sendStatusEvery(std::chrono::milliseconds(period)); };
        break;
    }
    case 6:
        run.options += ",unplug-after=" + std::to_string(1 + pick(6));
        break;
    case 7:
        run.options += pick(4) == 0 ? ",flood=status" : ",silent";
        break;
    default:
        run.clean = true;
    }
    return run;
}

TEST(QueryCampaign, EveryStartedExchangeEndsWithExactlyOneCallback)
{
    // Run r uses seed + r. Example: a failure in run 7 of seed 20261213 names 20261220, and
    // replaying with that seed and one run rebuilds the same generator as run 0.
    const uint32_t seed = fromEnvironment("TARV_CAMPAIGN_SEED", 20261213);
    const uint32_t runs = fromEnvironment("TARV_CAMPAIGN_RUNS", 2000);
    // Steps of 1000 ticks last 20 ms; back-offs 1 ms.
    ScaledSync sync(50);
    int cleanReceived = 0;

    for (uint32_t run = 0; run < runs; ++run) {
        const uint32_t runSeed = seed + run;
        SCOPED_TRACE("TARV_CAMPAIGN_SEED=" + std::to_string(runSeed) + " TARV_CAMPAIGN_RUNS=1");
        std::mt19937 rng(runSeed);
        auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };

        // Fault draws come first, so the chain choice and the exchange plan depend on what
        // arrangeFaults consumed.
        const RunFaults faults = arrangeFaults(rng);
        ProbedController controller(std::string(ProbedController::kDefault) + faults.options);
        test::ProbedHidPort& port = controller.port;
        // Set before either query opens the device, as the port requires.
        port.writesCompleteAtOnce = faults.writesAtOnce;
        faults.arrange(controller);
        CampaignObserver observer;
        observer.path = controller.path();
        observer.version.checkValues = observer.configuration.checkValues = !faults.corrupts;
        observer.chain = pick(2) == 0;
        bool destroyedRunning = false;
        {
            // The version observer restarts configuration through observer.chained, so each branch
            // below destroys version first; otherwise a version callback could start a
            // configuration query that is already gone.
            auto configuration = std::make_unique<TarvConfigurationQuery>(&observer, sync, port);
            auto version = std::make_unique<TarvFirmwareVersionQuery>(&observer, sync, port);
            observer.chained = configuration.get();

            const uint32_t exchanges = 1 + pick(3);
            for (uint32_t i = 0; i < exchanges; ++i) {
                // The cancel ends any running exchange with its own callback, already counted
                // under started.
                version->cancel();
                ++observer.version.started;
                // One start in ten names a path that opens nothing, so it must still end with a
                // failure callback.
                version->start(pick(10) == 0 ? "elsewhere" : controller.path());
                switch (pick(5)) {
                case 0: // cancel after a while
                    std::this_thread::sleep_for(std::chrono::microseconds(pick(5000)));
                    version->cancel();
                    break;
                case 1: // next start at once
                    break;
                case 2:
                    if (pick(4) == 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(pick(3000)));
                        controller.controller().unplug();
                    }
                    break;
                default: { // let it end
                    // A run that is still busy at the limit is not failed here; the check after
                    // the loop reports it.
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (observer.version.ended < observer.version.started &&
                           std::chrono::steady_clock::now() < limit)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                }
            }
            // One run in four destroys both queries mid-exchange, where the only allowance is one
            // missing callback per tally.
            if (pick(4) == 0) {
                // Destroyed at once: the last exchange may be dropped without a callback.
                destroyedRunning = true;
                version.reset();
                configuration.reset();
            } else {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                auto quiet = [&] {
                    return observer.version.ended == observer.version.started &&
                           observer.configuration.ended == observer.configuration.started;
                };
                while (!quiet() && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // ASSERT stops the whole campaign at the first hang; the scoped trace names the
                // seed to replay.
                ASSERT_TRUE(quiet()) << "an exchange never ended: version " << observer.version.ended << "/"
                                     << observer.version.started << ", configuration "
                                     << observer.configuration.ended << "/" << observer.configuration.started;
                // Version goes first so no chained start can follow the configuration cancel.
                version->cancel();
                version.reset(); // no more chained starts
                configuration->cancel();
                configuration.reset();
            }
        }
        for (Tally* tally : {&observer.version, &observer.configuration}) {
            ASSERT_FALSE(tally->excess) << "more callbacks than started exchanges";
            const int missing = tally->started - tally->ended;
            // A callback can be missing only after a destruction mid-exchange, and then at most
            // one per tally; extra callbacks are never allowed.
            ASSERT_TRUE(missing == 0 || (destroyedRunning && missing == 1))
                << tally->ended << " callbacks for " << tally->started << " exchanges";
            ASSERT_EQ(tally->wrongResult, 0) << "a result with other values than the controller's";
        }
        ASSERT_EQ(port.openNow(), 0) << "a device stayed open";
        // Only fault-free runs feed the closing check, so a campaign whose faults fail every
        // exchange still fails.
        if (faults.clean)
            cleanReceived += observer.version.received;
    }
    EXPECT_GT(cleanReceived, 0) << "not one fault-free exchange succeeded";
}

} // namespace
} // namespace tarv
