// The Windows build's link: the win32 HID port over the named-pipe bridge.
#include "sim_link.h"

#include "platform/win32/win32_hid_port.h"
#include "sim/win32/pipe_bridge.h"

namespace tarv::sim::test {

namespace {

// The win32 port's device on the client end of a bridge that this device owns.
class BridgedDevice final : public platform::HidDevice {
public:
    // Takes ownership of both the bridge and the device opened through it, so the bridge lives
    // exactly as long as this device.
    BridgedDevice(std::unique_ptr<PipeBridge> bridge, std::unique_ptr<platform::HidDevice> inner)
        : bridge_(std::move(bridge)), inner_(std::move(inner))
    {
    }
    // Releases the inner device before the bridge is destroyed, so the device never outlives the
    // pipe it was opened on.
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
    // A bridge that fails to start, or a device the bridge cannot open, yields nullptr for the
    // caller.
    if (!bridge)
        return nullptr;
    // Static: one port serves every call and lasts until program exit, outliving each device it
    // opens.
    static platform::Win32HidPort port;
    platform::OpenedDevice device = bridge->open(port);
    if (!device)
        return nullptr;
    return std::make_unique<BridgedDevice>(std::move(bridge), std::move(device).value());
}

bool targetLinkIsSimPort() { return false; }

} // namespace tarv::sim::test
