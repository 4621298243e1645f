// How long a controller that is plugged in (or pulled) takes to reach the
// device observer's report: from the device notification to onSingleController
// (or onNoController), through the settling time, the scan and the observer.
// The version query that the dialog then starts is not included.
//
//   device_change_latency [--rounds=N] [--burst=N] [--window]
//
// Default: the simulator raises the notification as it plugs or unplugs the
// virtual controller, and the loop of tarvfw watch (wait for notifications,
// run the timers) delivers it to the registry. --window (Windows): the
// notification is a WM_DEVICECHANGE sent to the registry's message-only
// window, from another thread, as the system sends it; the loop dispatches
// messages. --burst=N sends N notifications per change, as one plug raises
// several. Prints the median, 90th percentile and maximum in milliseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_registry.h"
#include "devices/scan_timer.h"
#include "devices/tarv_device_observer.h"
#include "platform/device_notifications.h"
#include "platform/message_window.h"
#include "platform/system_backends.h"
#include "sim/sim_backends.h"

namespace tarv {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSerial = "TV000123";

// Takes the time of each situation the observer reports, and lets the
// thread that made the change wait for it.
class ReportClock final : public TarvDeviceObserver::ObserverIf {
public:
    void onNoController() override { report(false); }
    void onSingleController(const DeviceRegistry::DeviceInfo*) override { report(true); }
    void onMultipleControllers() override {}

    // Waits for the report of this presence; its time.
    Clock::time_point waitFor(bool present)
    {
        std::unique_lock lock(mutex_);
        reported_.wait(lock, [&] { return reports_ > seen_ && lastPresent_ == present; });
        seen_ = reports_;
        return at_;
    }

private:
    void report(bool present)
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex_);
        at_ = now;
        lastPresent_ = present;
        ++reports_;
        reported_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable reported_;
    Clock::time_point at_;
    bool lastPresent_ = false;
    uint64_t reports_ = 0;
    uint64_t seen_ = 0;
};

struct Figures {
    std::vector<double> arrivalMs;
    std::vector<double> departureMs;
};

void printRow(const char* what, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    const auto at = [&](double fraction) { return values[std::size_t(fraction * double(values.size() - 1))]; };
    std::printf("%-10s %6zu %10.1f %10.1f %10.1f\n", what, values.size(), at(0.5), at(0.9), values.back());
}

int run(int rounds, int burst, bool window)
{
    auto created = sim::SimBackends::create(std::string("0300:") + kSerial + ",plug=100000");
    if (!created) {
        std::fprintf(stderr, "device_change_latency: %s\n", created.error().text().c_str());
        return 1;
    }
    const std::unique_ptr<sim::SimBackends> sim = std::move(created).value();
    std::unique_ptr<platform::SystemBackends> system;
    platform::DeviceNotifications* notifications = &sim->notifications();
    if (window) {
        // The system's own wait: it dispatches the window's messages.
        if (auto made = platform::createSystemBackends())
            system = std::move(made).value();
        notifications = system ? system->backends().notifications : nullptr;
        if (!notifications) {
            std::fprintf(stderr, "device_change_latency: --window needs Windows\n");
            return 2;
        }
    }

    const Clock::time_point start = Clock::now();
    LoopScanTimer timer([start] {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    });
    ReportClock reports;
    DeviceRegistry registry(sim->discovery(), sim->settings(), timer);
    TarvDeviceObserver observer(&registry, &reports);

    // The changes come from another thread, as the system's do.
    Figures figures;
    std::atomic<bool> done{false};
    bool windowMissing = false;
    std::thread changer([&] {
        const auto controller = sim->simulation().controller(kSerial);
        for (int round = 0; round < rounds && !windowMissing; ++round) {
            for (const bool present : {true, false}) {
                present ? controller->plug() : controller->unplug();
                const Clock::time_point notified = Clock::now();
                for (int i = 0; i < burst; ++i) {
                    if (!window)
                        sim->simulation().raiseDeviceChange();
                    else if (!platform::sendInterfaceChangeToDeviceManagerWindow(present))
                        windowMissing = true;
                }
                if (windowMissing)
                    break;
                const double ms =
                    std::chrono::duration<double, std::milli>(reports.waitFor(present) - notified).count();
                (present ? figures.arrivalMs : figures.departureMs).push_back(ms);
            }
        }
        done = true;
    });
    while (!done) {
        timer.runDue();
        const int64_t due = timer.msUntilNextDue();
        if (notifications->wait(uint32_t(due < 0 || due > 10 ? 10 : due)))
            registry.onDeviceChange();
    }
    changer.join();
    if (windowMissing) {
        std::fprintf(stderr, "device_change_latency: the registry has no message-only window\n");
        return 1;
    }

    std::printf("notification -> observer report (%s, %d notification%s per change, settling %u ms)\n",
                window ? "WM_DEVICECHANGE to the registry's window" : "simulator's notification", burst,
                burst == 1 ? "" : "s", DeviceChangeScans::kSettleMs);
    std::printf("%-10s %6s %10s %10s %10s\n", "change", "rounds", "median ms", "p90 ms", "max ms");
    printRow("arrival", figures.arrivalMs);
    printRow("departure", figures.departureMs);
    return 0;
}

} // namespace
} // namespace tarv

int main(int argc, char** argv)
{
    int rounds = 20;
    int burst = 1;
    bool window = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--burst=", 8) == 0)
            burst = std::max(1, std::atoi(argv[i] + 8));
        else if (std::strcmp(argv[i], "--window") == 0)
            window = true;
        else {
            std::fprintf(stderr, "usage: device_change_latency [--rounds=N] [--burst=N] [--window]\n");
            return 2;
        }
    }
    return tarv::run(rounds, burst, window);
}
