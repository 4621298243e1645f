// Turns a hang of the UI thread into a test failure that says where it hung.
// A dead-lock leaves the UI thread waiting for ever, so nothing on that thread
// can report it: a watchdog thread watches the step that runs, and when one
// takes longer than the limit it prints the step's description (a campaign
// puts its seed there) and ends the process with a failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace tarv::testing {

class HangWatchdog {
public:
    explicit HangWatchdog(std::chrono::milliseconds limit) : limit_(limit), thread_([this] { watch(); }) {}
    ~HangWatchdog()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

    // A step begins (the previous one, if any, has ended).
    void step(std::string description)
    {
        {
            std::lock_guard lock(mutex_);
            description_ = std::move(description);
            started_ = std::chrono::steady_clock::now();
            running_ = true;
            ++generation_;
        }
        changed_.notify_all();
    }
    // The running step has ended; nothing is watched until the next.
    void idle()
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!running_) {
                changed_.wait(lock);
                continue;
            }
            const uint64_t generation = generation_;
            const auto deadline = started_ + limit_;
            if (changed_.wait_until(lock, deadline, [&] { return stop_ || generation_ != generation || !running_; }))
                continue;
            std::fprintf(stderr, "HANG: no progress for %lld ms in: %s\n", static_cast<long long>(limit_.count()),
                         description_.c_str());
            std::fflush(stderr);
            std::_Exit(3);
        }
    }

    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string description_;
    std::chrono::steady_clock::time_point started_;
    bool running_ = false;
    bool stop_ = false;
    uint64_t generation_ = 0;
    std::thread thread_;
};

} // namespace tarv::testing
