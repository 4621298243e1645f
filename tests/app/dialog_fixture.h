// A main dialog on the recording host, running against virtual controllers:
// the operations are the real ones over the simulator's HID port; the device
// observer's reports come from the test (records it makes), or from a real
// registry over the simulation's device tree that scans when the test ticks
// its timer; the audio device removal is a fake that records what it was
// asked.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/recording_host.h"
#include "devices/device_registry.h"
#include "devices/scan_timer.h"
#include "firmware/firmware_builder.h"
#include "platform/device_removal.h"
#include "sim/sim_backends.h"
#include "tests/app/controller_serial.h"
#include "result_value.h"

namespace tarv::testing {

class FakeRemoval final : public platform::DeviceRemoval {
public:
    bool admin = true;
    std::vector<std::string> presentIds; // devices of class MEDIA
    std::vector<std::string> removed;

    bool isUserAdmin() override { return admin; }
    bool systemVersion(uint32_t& major, uint32_t& minor) override
    {
        major = 6;
        minor = 1;
        return true;
    }
    bool classFromName(const char* className, platform::SetupClassId& classId, uint32_t& count) override
    {
        count = std::string(className) == "MEDIA" ? 1 : 0;
        classId = {};
        return true;
    }
    std::unique_ptr<platform::DeviceInfoList> presentDevices(const platform::SetupClassId&) override
    {
        return std::make_unique<List>(*this);
    }

private:
    class List final : public platform::DeviceInfoList {
    public:
        explicit List(FakeRemoval& owner) : owner_(owner) {}
        bool hasDevice(uint32_t index) override { return index < owner_.presentIds.size(); }
        bool deviceInstanceId(uint32_t index, std::string& id) override
        {
            id = owner_.presentIds[index];
            return true;
        }
        platform::ClassInstallerResult callClassInstallerRemove(uint32_t index) override
        {
            owner_.removed.push_back(owner_.presentIds[index]);
            return platform::ClassInstallerResult::Done;
        }
        bool removeDirectly(uint32_t) override { return false; }

    private:
        FakeRemoval& owner_;
    };
};

// A controller record as the registry would hold it.
struct Record {
    std::string devicePath;
    std::string audioInterfacePath;
    DeviceRegistry::DeviceInfo info{};

    Record(const std::string& path, const std::string& serial, const std::string& audioPath)
        : devicePath(path), audioInterfacePath(audioPath)
    {
        info.devicePath = devicePath.data();
        info.audioInterfacePath = audioInterfacePath.data();
        info.kind = DeviceKind::Pid0300;
        info.flags = DeviceRegistry::Present;
        std::snprintf(info.serialNumber, sizeof info.serialNumber, "%s", serial.c_str());
    }
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory_ = std::filesystem::temp_directory_path() /
                     ("tarv_dialog_" + std::to_string(counter_++) + "_" +
                      std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(directory_);
        previousDirectory_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_);
    }

    void TearDown() override
    {
        dialog.reset();
        registry.reset();
        scanTimer.reset();
        if (host) {
            EXPECT_EQ(host->offThreadCalls.load(), 0) << "dialog state touched off the UI thread";
        }
        host.reset();
        simulation.reset();
        std::filesystem::current_path(previousDirectory_);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    // Builds the simulation and the dialog; false when either fails. With
    // withRegistry the dialog gets a registry over the simulation's device
    // tree (scanned once now, then at each tick()).
    bool start(const std::string& scenario, bool expertMode, bool withRegistry = false)
    {
        removal.admin = true;
        removal.presentIds.clear();
        removal.removed.clear();
        std::string error;
        simulation = valueOrError(sim::SimBackends::create(scenario), error);
        if (!simulation) {
            ADD_FAILURE() << error;
            return false;
        }
        backends = simulation->backends();
        backends.removal = &removal;
        if (wrapPort)
            backends.hidPort = wrapPort(*backends.hidPort);
        host = std::make_unique<RecordingHost>(*backends.sync);
        if (withRegistry) {
            scanTimer = std::make_unique<LoopScanTimer>([this] { return scanClockMs_; });
            registry = std::make_unique<DeviceRegistry>(simulation->discovery(), simulation->settings(), *scanTimer);
        }
        dialog = std::make_unique<MainDialog>(registry.get(), expertMode, *host, backends);
        return dialog->initialize();
    }

    // One period of the registry's scan timer passes (a scan, unless scanning
    // is suspended).
    void tick()
    {
        scanClockMs_ += DeviceRegistry::kScanPeriodMs;
        scanTimer->runDue();
    }

    std::shared_ptr<sim::VirtualController> controller(const std::string& serial)
    {
        return simulation->simulation().controller(serial);
    }

    // A record for the controller of the scenario with this serial.
    Record& recordFor(const std::string& serial)
    {
        auto c = controller(serial);
        records_.push_back(std::make_unique<Record>(
            c->devicePath(), serial,
            "\\\\?\\USB#VID_3F5D&PID_0300#" + serial + "#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global"));
        return *records_.back();
    }

    // Writes a firmware file into the test's directory; returns its path.
    std::string writeFirmware(const std::string& name, FirmwareBuildParameters parameters = {})
    {
        const std::vector<uint8_t> bytes = buildFirmwareFile(parameters).value();
        const std::string path = (directory_ / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
        return path;
    }

    void openFile(const std::string& path)
    {
        host->fileChoices.push_back(path);
        dialog->onCommand(kOpenButton);
    }

    // Connects the controller and waits for its version (and configuration,
    // for firmware 1.2 and later) or their failure.
    bool connect(Record& record)
    {
        dialog->onSingleController(&record.info);
        return host->pumpUntil([&] { return !dialog->queriesRunning(); });
    }

    bool logHas(const std::string& line)
    {
        for (const std::string& text : host->logTexts())
            if (text == line)
                return true;
        return false;
    }

    bool waitForLog(const std::string& line, uint32_t timeoutMs = 20000)
    {
        return host->pumpUntil([&] { return logHas(line); }, timeoutMs);
    }

    std::filesystem::path directory_;
    std::filesystem::path previousDirectory_;
    // When set, start() lets the dialog talk through the port it returns
    // (a recorder around the simulator's port, say); it must outlive the dialog.
    std::function<platform::HidPort*(platform::HidPort&)> wrapPort;
    std::unique_ptr<sim::SimBackends> simulation;
    platform::Backends backends;
    FakeRemoval removal;
    std::unique_ptr<RecordingHost> host;
    uint64_t scanClockMs_ = 0;
    std::unique_ptr<LoopScanTimer> scanTimer;
    std::unique_ptr<DeviceRegistry> registry;
    std::unique_ptr<MainDialog> dialog;
    std::vector<std::unique_ptr<Record>> records_;
    static inline int counter_ = 0;
};

} // namespace tarv::testing
