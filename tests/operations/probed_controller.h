// One virtual controller for the operation tests, reached through the sim
// port wrapped in a ProbedHidPort. The controller answers every request; a
// test stages a fault with the controller's own switches (scenario options,
// injected faults, answer hooks) and watches the transfers through the probe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "probed_hid_port.h"
#include "sim/sim_hid_port.h"
#include "sim/simulation.h"
#include "sim/virtual_controller.h"

namespace tarv::test {

// Sends the controller a status report every period, unasked, until destroyed.
class StatusReportTicker {
public:
    StatusReportTicker(sim::VirtualController& controller, std::chrono::milliseconds period);
    ~StatusReportTicker();
    StatusReportTicker(const StatusReportTicker&) = delete;
    StatusReportTicker& operator=(const StatusReportTicker&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

class ProbedController {
public:
    // One scenario entry, e.g. "0300:TV000123,silent"; a bad one ends the
    // test program (it is the test's own text).
    explicit ProbedController(const std::string& scenarioEntry = kDefault);

    // A controller with firmware 1.04 of "12/13/26" "12:00:00", wheel 128.
    static constexpr const char* kDefault = "0300:TV000123";

    sim::VirtualController& controller() { return *controller_; }
    // The path the operations open to reach the controller.
    const char* path() const { return path_.c_str(); }

    // Takes requests and leaves them unanswered (on) or answers again (off).
    void setSilent(bool silent);
    // Status reports every period from now on (zero: none).
    void sendStatusEvery(std::chrono::milliseconds period);
    // Writes bytes into the TUSB3200 memory and reconnects the controller, so
    // that it boots with them (its identity comes from there).
    void rebootWith(uint32_t address, const std::vector<uint8_t>& bytes);

private:
    std::unique_ptr<sim::Simulation> simulation_;
    std::shared_ptr<sim::VirtualController> controller_;
    std::string path_;
    sim::SimHidPort simPort_;
    std::unique_ptr<StatusReportTicker> ticker_;

public:
    // Declared after what it wraps, so that it goes first.
    ProbedHidPort port{simPort_};
};

} // namespace tarv::test
