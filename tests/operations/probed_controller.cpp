/*
 * Builds the one-controller simulation behind each ProbedController and gives the controller its
 * test switches: silence through an answer hook that drops every answer, unasked status reports
 * from a ticker thread, and a reboot that plugs it back in after its memory was written. A
 * scenario that does not yield exactly one controller ends the program.
 */
#include "probed_controller.h"

#include <cstdio>
#include <cstdlib>

namespace tarv::test {
namespace {

std::unique_ptr<sim::Simulation> simulationOf(const std::string& scenarioEntry)
{
    auto simulation = sim::Simulation::create(scenarioEntry);
    if (!simulation || (*simulation)->controllers().size() != 1) {
        std::fprintf(stderr, "bad test scenario '%s': %s\n", scenarioEntry.c_str(),
                     simulation ? "not one controller" : simulation.error().text().c_str());
        std::abort();
    }
    return std::move(*simulation);
}

} // namespace

StatusReportTicker::StatusReportTicker(sim::VirtualController& controller, std::chrono::milliseconds period)
    : thread_([this, &controller, period] {
          std::unique_lock lock(mutex_);
          // wait_for returns false when a period passes without stopping_, so one report goes out
          // per period; the destructor sets stopping_ under the lock and notifies, which ends the
          // loop at once.
          while (!stop_.wait_for(lock, period, [this] { return stopping_; }))
              controller.sendUnsolicited(sim::VirtualController::statusReport());
      })
{
}

StatusReportTicker::~StatusReportTicker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

ProbedController::ProbedController(const std::string& scenarioEntry)
    : simulation_(simulationOf(scenarioEntry)),
      controller_(simulation_->controllers().front()),
      path_(controller_->devicePath()),
      simPort_(*simulation_)
{
}

void ProbedController::setSilent(bool silent)
{
    if (silent)
        controller_->setAnswerHook([](const sim::OutputReport&, std::vector<sim::InputReport>& answers) {
            answers.clear();
        });
    else
        controller_->setAnswerHook(nullptr);
}

void ProbedController::sendStatusEvery(std::chrono::milliseconds period)
{
    // The old ticker is destroyed and its thread joined first, so at most one ticker sends
    // reports.
    ticker_.reset();
    if (period.count() > 0)
        ticker_ = std::make_unique<StatusReportTicker>(*controller_, period);
}

void ProbedController::rebootWith(uint32_t address, const std::vector<uint8_t>& bytes)
{
    controller_->writeTusbMemory(address, bytes);
    controller_->unplug();
    controller_->plug();
}

} // namespace tarv::test
