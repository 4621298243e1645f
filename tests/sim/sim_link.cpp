#include "sim_link.h"

#include "sim/sim_hid_port.h"
#include "sim/target_hid_port.h"

#ifdef _WIN32
#include "platform/win32/win32_hid_port.h"
#include "sim/win32/pipe_bridge.h"
#endif

namespace tarv::sim::test {

#ifdef _WIN32
namespace {

// The win32 port's device on the client end of a bridge that this device owns.
class BridgedDevice final : public platform::HidDevice {
public:
    BridgedDevice(std::unique_ptr<PipeBridge> bridge, std::unique_ptr<platform::HidDevice> inner)
        : bridge_(std::move(bridge)), inner_(std::move(inner))
    {
    }
    ~BridgedDevice() override { inner_.reset(); }
    platform::TransferStart startRead(uint8_t (&report)[platform::kInputReportSize], platform::Event& done) override
    {
        return inner_->startRead(report, done);
    }
    platform::TransferStart startWrite(const uint8_t (&report)[platform::kOutputReportSize],
                                       platform::Event& done) override
    {
        return inner_->startWrite(report, done);
    }
    bool transferResult(uint32_t& bytes) override { return inner_->transferResult(bytes); }
    void cancelIo() override { inner_->cancelIo(); }

private:
    std::unique_ptr<PipeBridge> bridge_;
    std::unique_ptr<platform::HidDevice> inner_;
};

} // namespace

std::unique_ptr<platform::HidDevice> openTargetDevice(const std::shared_ptr<VirtualController>& controller)
{
    auto bridge = PipeBridge::start(controller);
    if (!bridge)
        return nullptr;
    static platform::Win32HidPort port;
    auto device = bridge->open(port);
    if (!device)
        return nullptr;
    return std::make_unique<BridgedDevice>(std::move(bridge), std::move(device));
}

#else

std::unique_ptr<platform::HidDevice> openTargetDevice(const std::shared_ptr<VirtualController>& controller)
{
    return openSimDevice(controller);
}

#endif

const char* targetLinkName() { return targetHidPortName(); }

std::unique_ptr<platform::HidPort> makeTargetPort(Simulation& simulation)
{
    return makeTargetHidPort(simulation);
}

std::shared_ptr<VirtualController> makeController(const std::string& scenarioEntry)
{
    Scenario scenario;
    std::string error;
    if (!parseScenario(scenarioEntry, scenario, error) || scenario.controllers.size() != 1) {
        ADD_FAILURE() << "bad scenario " << scenarioEntry << ": " << error;
        return nullptr;
    }
    auto controller = VirtualController::create(scenario.controllers[0], VirtualController::Clock::now(), error);
    if (!controller)
        ADD_FAILURE() << "cannot create " << scenarioEntry << ": " << error;
    return controller;
}

} // namespace tarv::sim::test
