// Helpers shared by the operation tests: a sync backend with a faster (or
// shifted) clock that counts back-offs, recording observers, and a bounded
// wait that catches hangs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "operations/tarv_configuration_query.h"
#include "operations/tarv_firmware_version_query.h"
#include "platform/sync.h"

namespace tarv::test {

// The product's sync backend with the clock running `scale` times faster
// (tick counts multiplied, timed waits and sleeps divided) and shifted by
// `tickOffset`, so that deadlines can straddle the 32-bit wrap.
class ScaledSync final : public platform::Sync {
public:
    explicit ScaledSync(uint32_t scale = 1, uint32_t tickOffset = 0)
        : inner_(platform::defaultSync()), scale_(scale), offset_(tickOffset - inner_.tickCount() * scale)
    {
    }

    std::unique_ptr<platform::Event> createEvent() override { return inner_.createEvent(); }
    uint32_t waitForAny(std::span<platform::Waitable* const> objects, uint32_t timeoutMs) override
    {
        return inner_.waitForAny(objects, timeoutMs == platform::kInfinite ? timeoutMs : shrink(timeoutMs));
    }
    void signalAndWait(platform::Event& toSignal, platform::Waitable& toWaitFor) override
    {
        inner_.signalAndWait(toSignal, toWaitFor);
    }
    std::unique_ptr<platform::Thread> startThread(platform::ThreadProc proc, void* argument) override
    {
        return inner_.startThread(proc, argument);
    }
    uint32_t tickCount() override { return offset_ + inner_.tickCount() * scale_; }
    void sleep(uint32_t milliseconds) override
    {
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(milliseconds);
        }
        inner_.sleep(shrink(milliseconds));
    }

    std::vector<uint32_t> sleeps() const
    {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    uint32_t shrink(uint32_t ms) const { return (ms + scale_ - 1) / scale_; }

    platform::Sync& inner_;
    uint32_t scale_;
    uint32_t offset_;
    mutable std::mutex mutex_;
    std::vector<uint32_t> sleeps_;
};

// Calls from a worker, recorded in order.
template <class Outcome>
class Recorder {
public:
    void record(Outcome outcome)
    {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(outcome));
        changed_.notify_all();
    }
    // Waits (at most 5 s: a hang fails the test, not the run) for n outcomes.
    bool waitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return outcomes_.size() >= n; });
    }
    std::vector<Outcome> outcomes() const
    {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return outcomes_.size();
    }

    // One run of a query that reports here: cancels what it runs (its own
    // callback ends that exchange), starts it on path and waits for the one
    // outcome of this start; a default outcome, and a failed test, when none
    // came. beforeStart runs right before the start.
    template <class Query>
    Outcome runOnce(Query& query, const char* path, const std::function<void()>& beforeStart = {})
    {
        query.cancel();
        const std::size_t before = count();
        if (beforeStart)
            beforeStart();
        query.start(path);
        EXPECT_TRUE(waitFor(before + 1)) << "no outcome";
        const std::vector<Outcome> all = outcomes();
        return all.size() > before ? all[before] : Outcome{};
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
};

struct VersionOutcome {
    bool received = false;
    QueryFailure reason = QueryFailure::OpenFailed;
    FirmwareVersionInfo info{};
    uint32_t tick = 0;
};

class VersionRecorder : public TarvFirmwareVersionQuery::ObserverIf, public Recorder<VersionOutcome> {
public:
    explicit VersionRecorder(platform::Sync& sync) : sync_(sync) {}
    void onVersionQueryFailed(QueryFailure reason) override
    {
        record({false, reason, {}, sync_.tickCount()});
    }
    void onVersionReceived(const FirmwareVersionInfo* info) override
    {
        record({true, QueryFailure::OpenFailed, *info, sync_.tickCount()});
        if (afterReceived)
            afterReceived(*info);
    }
    std::function<void(const FirmwareVersionInfo&)> afterReceived;

private:
    platform::Sync& sync_;
};

struct ConfigurationOutcome {
    bool received = false;
    std::vector<uint8_t> block;
};

class ConfigurationRecorder : public TarvConfigurationQuery::ObserverIf, public Recorder<ConfigurationOutcome> {
public:
    void onConfigurationQueryFailed() override { record({false, {}}); }
    void onConfigurationReceived(const uint8_t* configuration) override
    {
        record({true, std::vector<uint8_t>(configuration, configuration + kConfigurationBlockSize)});
    }
};

inline std::string text16(const char (&field)[16])
{
    return std::string(field, strnlen(field, 16));
}

} // namespace tarv::test
