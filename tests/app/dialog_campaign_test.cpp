// A seeded randomized campaign over the dialog's logic: the main dialog on the
// recording host, with the real registry and device observer over the
// simulation's device tree and the real operations over its HID port.
// Controllers with random faults come and go, restart under their boot
// identity, change their serial number; scans tick; Open and Update are
// pressed; message boxes are answered while their modal loops run scans.
// After every step the campaign checks:
//
//  - the step ended within a bound (a hang ends the run, printing the seed);
//  - the dialog's controller is the one the registry's events make the single
//    connected controller, and Update is enabled exactly by its rule;
//  - what the dialog shows (caption, current firmware) is about the current
//    controller, and upload requests go to the current controller only;
//  - the log holds whole lines, and every upload failure text appears once;
//  - after every completed upload the controller's memories equal the image.
//
// TARV_DIALOG_CAMPAIGN_SEQUENCES, _SEED and _STEPS change how many sequences
// run, the first seed and the steps per sequence; a failure names its seed.
// _KEEP_GOING=1 runs on after a failed sequence, _TRACE=1 prints every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/recording_host.h"
#include "devices/device_registry.h"
#include "devices/scan_timer.h"
#include "firmware/firmware_builder.h"
#include "firmware/image_settings.h"
#include "sim/sim_backends.h"
#include "tests/app/controller_serial.h"
#include "tests/app/hang_watchdog.h"
#include "result_value.h"

namespace tarv::testing {
namespace {

using namespace std::chrono_literals;

uint32_t environmentNumber(const char* name, uint32_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? uint32_t(std::strtoul(text, nullptr, 10)) : fallback;
}

// The product's sync, but sleeps take at most a millisecond: the pause
// before each upload would otherwise be most of the campaign's time.
class QuickSleepSync final : public platform::Sync {
public:
    explicit QuickSleepSync(platform::Sync& inner) : inner_(inner) {}
    std::unique_ptr<platform::Event> createEvent() override { return inner_.createEvent(); }
    uint32_t waitForAny(std::span<platform::Waitable* const> objects, uint32_t timeoutMs) override
    {
        return inner_.waitForAny(objects, timeoutMs);
    }
    void signalAndWait(platform::Event& toSignal, platform::Waitable& toWaitFor) override
    {
        inner_.signalAndWait(toSignal, toWaitFor);
    }
    std::unique_ptr<platform::Thread> startThread(platform::ThreadProc proc, void* argument) override
    {
        return inner_.startThread(proc, argument);
    }
    uint32_t tickCount() override { return inner_.tickCount(); }
    void sleep(uint32_t milliseconds) override { inner_.sleep(std::min<uint32_t>(milliseconds, 1)); }

private:
    platform::Sync& inner_;
};

// The HID port, watching where upload requests go: each must go to the
// device path of the controller that is current when it is written.
class WatchedHidPort final : public platform::HidPort {
public:
    explicit WatchedHidPort(platform::HidPort& inner) : inner_(inner) {}

    void setCurrentPath(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        currentPath_ = path;
    }
    std::vector<std::string> takeViolations()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(violations_, {});
    }

    platform::OpenedDevice open(const char* path) override
    {
        platform::OpenedDevice device = inner_.open(path);
        if (!device)
            return device;
        return std::make_unique<Device>(*this, std::move(device).value(), path ? path : "");
    }

private:
    class Device final : public platform::HidDevice {
    public:
        Device(WatchedHidPort& port, std::unique_ptr<platform::HidDevice> inner, std::string path)
            : port_(port), inner_(std::move(inner)), path_(std::move(path))
        {
        }
        platform::TransferStart startRead(uint8_t (&report)[platform::kInputReportSize],
                                          platform::Event& done) override
        {
            return inner_->startRead(report, done);
        }
        platform::TransferStart startWrite(const uint8_t (&report)[platform::kOutputReportSize],
                                           platform::Event& done) override
        {
            port_.noteWrite(path_, report[1]);
            return inner_->startWrite(report, done);
        }
        bool transferResult(uint32_t& bytes) override { return inner_->transferResult(bytes); }
        void cancelIo() override { inner_->cancelIo(); }

    private:
        WatchedHidPort& port_;
        std::unique_ptr<platform::HidDevice> inner_;
        std::string path_;
    };

    void noteWrite(const std::string& path, uint8_t command)
    {
        static const std::set<uint8_t> kUploadCommands{0x64, 0x65, 0x66, 0x6E, 0x70};
        if (!kUploadCommands.count(command))
            return;
        std::lock_guard lock(mutex_);
        if (path != currentPath_)
            violations_.push_back("upload request " + std::to_string(command) + " to " + path +
                                  " while the current controller is '" + currentPath_ + "'");
    }

    platform::HidPort& inner_;
    std::mutex mutex_;
    std::string currentPath_;
    std::vector<std::string> violations_;
};

// The reference for which controller is current: a record counts from its
// arrival under the PID 0300 identity to its departure (under any identity).
class CountedControllers final : public DeviceRegistry::EventHandlerIf {
public:
    void onDeviceEvent(const DeviceRegistry::DeviceInfo* info, uint32_t previousFlags) override
    {
        if (previousFlags == DeviceRegistry::RecordAdded)
            return;
        const bool now = (info->flags & DeviceRegistry::Present) != 0;
        const bool before = (previousFlags & DeviceRegistry::Present) != 0;
        auto found = std::find(counted.begin(), counted.end(), info);
        if (now && !before && info->kind == DeviceKind::Pid0300 && found == counted.end())
            counted.push_back(info);
        else if (before && !now && found != counted.end())
            counted.erase(found);
        const int situation = counted.empty() ? 0 : counted.size() == 1 ? 1 : 2;
        if (situation != situation_ || (situation == 1 && counted[0] != single_)) {
            ++changes;
            situation_ = situation;
            single_ = situation == 1 ? counted[0] : nullptr;
        }
    }
    const DeviceRegistry::DeviceInfo* single() const { return counted.size() == 1 ? counted[0] : nullptr; }

    std::vector<const DeviceRegistry::DeviceInfo*> counted;
    uint64_t changes = 0; // of the situation the dialog is told about

private:
    int situation_ = 0;
    const DeviceRegistry::DeviceInfo* single_ = nullptr;
};

// The dialog, telling the campaign about each upload's end just before it
// handles it (in one UI call the campaign could not tell the end from the
// steps that run between two calls).
class CampaignDialog final : public MainDialog {
public:
    CampaignDialog(DeviceRegistry* registry, bool expert, RecordingHost& host, const platform::Backends& backends)
        : MainDialog(registry, expert, host, backends), host_(host)
    {
    }
    std::function<void(const std::string&)> failed;
    std::function<void()> completed;

    void uploadFailed(const char* message) override
    {
        const std::string text = message ? message : "";
        host_.runOnUiThread([&] {
            if (failed)
                failed(text);
        });
        MainDialog::uploadFailed(message);
    }
    void uploadCompleted() override
    {
        host_.runOnUiThread([&] {
            if (completed)
                completed();
        });
        MainDialog::uploadCompleted();
    }

private:
    RecordingHost& host_;
};

// One physical controller: its PID 0300 identity (serial number in memory)
// and its boot identity (serial number in the companion's identifier).
struct Device {
    std::string serial;     // as the registry knows it
    std::string otherSerial; // what a serial change writes into its memory
    std::string appTwin;    // scenario serial of the PID 0300 identity
    std::string bootTwin;   // scenario serial of the boot identity (== serial)
    std::set<std::string> versions; // every version it may report: booted, then uploaded
};

struct FileChoice {
    std::string path;
    bool valid;
    std::string version; // "1.04"
};

// What the sequences went through, for the closing figures.
struct Figures {
    uint32_t completed = 0, failed = 0, prompts = 0, closedBoxes = 0, scans = 0;
};

const char* const kFaults[] = {"", "", "", ",silent", ",refuse-mode", ",drop=3", ",drop=7", ",unplug-after=4",
                               ",unplug-after=40", ",unplug-after=400", ",latency=1", ",latency=3", ",status=2"};

class DialogCampaign : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory_ = std::filesystem::temp_directory_path() /
                     ("tarv_dialog_campaign_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(directory_);
        previousDirectory_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_);
        // Small STM32 images keep an upload short.
        auto write = [&](const std::string& name, uint8_t major, uint8_t minor) {
            FirmwareBuildParameters p;
            p.major = major;
            p.minor = minor;
            p.stm32Address = 0xF000;
            p.stm32Length = 0x800;
            p.seed = major * 256u + minor;
            const std::vector<uint8_t> bytes = buildFirmwareFile(p).value();
            std::ofstream(name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            return (directory_ / name).string();
        };
        write("default.fw", 1, 8);
        files_ = {{write("f101.bin", 1, 1), true, "1.01"},
                  {write("f104.bin", 1, 4), true, "1.04"},
                  {write("f200.bin", 2, 0), true, "2.00"}};
        std::ofstream("bad.bin") << "not firmware";
        files_.push_back({(directory_ / "bad.bin").string(), false, ""});
    }

    void TearDown() override
    {
        std::filesystem::current_path(previousDirectory_);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    // Runs one sequence; false (with a failure added) when an invariant broke.
    bool runSequence(uint32_t seed, uint32_t steps, HangWatchdog& watchdog);

    std::filesystem::path directory_, previousDirectory_;
    std::vector<FileChoice> files_;
};

class Sequence {
public:
    Sequence(uint32_t seed, const std::vector<FileChoice>& files, HangWatchdog& watchdog, Figures& figures)
        : seed_(seed), random_(seed), files_(files), watchdog_(watchdog), figures_(figures)
    {
    }
    ~Sequence()
    {
        if (host_)
            figures_.closedBoxes += uint32_t(host_->closedBoxes.size());
        closing_ = true;
        if (dialog_) {
            // The dialog closes as the window would: an upload still running
            // fails once its controller is gone, then the teardown ends the
            // workers while the object is whole (a worker's callback must not
            // meet a half-destroyed dialog).
            for (const auto& controller : simulation_->simulation().controllers())
                controller->unplug();
            host_->pumpUntil([&] { return !dialog_->ruleInputs().uploadRunning; }, 10000);
            dialog_->onClose();
        }
        dialog_.reset();
        registry_.reset();
        host_.reset();
    }

    bool build();
    bool run(uint32_t steps);

private:
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
    bool chance(uint32_t percent) { return pick(100) < percent; }

    void fail(const std::string& what)
    {
        if (failure_.empty())
            failure_ = what;
    }
    bool failed() const { return !failure_.empty(); }

    // Steps.
    void step(bool nested);
    void deviceStep();
    void plug(const std::string& scenarioSerial);
    void tick();
    void pumpFor(uint32_t ms) { host_->pumpUntil([] { return false; }, ms); }
    void pressOpen();
    void pressUpdate();
    void onMessageBox(const RecordingHost::MessageBox& box);
    void refillAnswers();

    // Checks.
    void check();
    void checkUploadEnd(bool completed, const std::string& failureText);
    // Every version a controller known under this record's serial number
    // may report: that of each device that ever carried the serial.
    std::set<std::string> versionsOf(const DeviceRegistry::DeviceInfo* record);
    std::string describe(const std::string& action) const
    {
        return "seed " + std::to_string(seed_) + " step " + std::to_string(stepNumber_) + " (" + action + ")";
    }

    uint32_t seed_;
    std::mt19937 random_;
    const std::vector<FileChoice>& files_;
    HangWatchdog& watchdog_;
    Figures& figures_;
    bool expert_ = false;
    const bool trace_ = environmentNumber("TARV_DIALOG_CAMPAIGN_TRACE", 0) != 0;

    std::unique_ptr<sim::SimBackends> simulation_;
    std::unique_ptr<QuickSleepSync> sync_;
    std::unique_ptr<WatchedHidPort> port_;
    platform::Backends backends_;
    std::unique_ptr<RecordingHost> host_;
    uint64_t clockMs_ = 0;
    std::unique_ptr<LoopScanTimer> timer_;
    std::unique_ptr<DeviceRegistry> registry_;
    CountedControllers model_;
    std::unique_ptr<CampaignDialog> dialog_;

    std::vector<Device> devices_;
    std::map<std::string, std::set<std::size_t>> devicesBySerial_;
    std::string loadedPath_;
    std::string loadedVersion_;
    int commandDepth_ = 0;      // Open's or Update's message boxes are open
    uint64_t completedAt_ = ~uint64_t(0); // model_.changes when an upload last completed
    std::vector<std::pair<std::string, std::size_t>> failureTexts_; // with the log's clear count then
    uint32_t stepNumber_ = 0;
    int nesting_ = 0;
    bool closing_ = false;
    std::string failure_;
};

bool Sequence::build()
{
    expert_ = chance(50);
    const uint32_t count = 2 + pick(2);
    std::ostringstream scenario;
    std::vector<uint8_t> minors = {0x01, 0x02, 0x03, 0x05, 0x06, 0x07};
    std::shuffle(minors.begin(), minors.end(), random_);
    for (uint32_t i = 0; i < count; ++i) {
        Device device;
        device.serial = "TVC" + std::to_string(seed_ % 1000) + "D" + std::to_string(i);
        device.otherSerial = device.serial + "X";
        device.appTwin = "APP" + std::to_string(i);
        device.bootTwin = device.serial;
        char version[8];
        std::snprintf(version, sizeof version, "1.%02X", unsigned(minors[i]));
        device.versions.insert(version);
        char fw[16];
        std::snprintf(fw, sizeof fw, "fw=1.%02X", unsigned(minors[i]));
        scenario << (i ? ";" : "") << "0300:" << device.appTwin << "," << fw << ",wheel=" << pick(256)
                 << ",plug=9999" << kFaults[pick(std::size(kFaults))];
        scenario << ";2702:" << device.bootTwin << "," << fw << ",plug=9999" << kFaults[pick(std::size(kFaults))];
        devicesBySerial_[device.serial].insert(devices_.size());
        devicesBySerial_[device.otherSerial].insert(devices_.size());
        devices_.push_back(device);
    }
    std::string error;
    simulation_ = valueOrError(sim::SimBackends::create(scenario.str()), error);
    if (!simulation_) {
        ADD_FAILURE() << "seed " << seed_ << ": scenario '" << scenario.str() << "': " << error;
        return false;
    }
    for (const Device& device : devices_) {
        auto app = simulation_->simulation().controller(device.appTwin);
        writeSerialNumber(*app, device.serial);
        // Malformed answers to the queries: the version query's abort brings
        // the recovery prompt in expert mode.
        if (chance(30))
            app->injectAnswerFault(sim::AnswerFault::WrongLength, 0x0A, 1 + pick(3));
        if (chance(15))
            app->injectAnswerFault(sim::AnswerFault::WrongLength, 0x1E, 1 + pick(2));
    }
    backends_ = simulation_->backends();
    sync_ = std::make_unique<QuickSleepSync>(*backends_.sync);
    port_ = std::make_unique<WatchedHidPort>(*backends_.hidPort);
    backends_.sync = sync_.get();
    backends_.hidPort = port_.get();
    host_ = std::make_unique<RecordingHost>(*sync_);
    host_->onMessageBox = [this](const RecordingHost::MessageBox& box) { onMessageBox(box); };
    // Some controllers are there from the start.
    for (const Device& device : devices_)
        if (chance(40))
            plug(device.appTwin);
    timer_ = std::make_unique<LoopScanTimer>([this] { return clockMs_; });
    registry_ = std::make_unique<DeviceRegistry>(simulation_->discovery(), simulation_->settings(), *timer_);
    registry_->addEventHandler(&model_);
    dialog_ = std::make_unique<CampaignDialog>(registry_.get(), expert_, *host_, backends_);
    dialog_->failed = [this](const std::string& text) { checkUploadEnd(false, text); };
    dialog_->completed = [this] { checkUploadEnd(true, ""); };
    refillAnswers();
    watchdog_.step(describe("start"));
    if (!dialog_->initialize()) {
        ADD_FAILURE() << "seed " << seed_ << ": the dialog did not start";
        return false;
    }
    check();
    if (failed())
        ADD_FAILURE() << "seed " << seed_ << " at the start: " << failure_;
    return !failed();
}

bool Sequence::run(uint32_t steps)
{
    for (stepNumber_ = 1; stepNumber_ <= steps && !failed(); ++stepNumber_)
        step(false);
    watchdog_.idle();
    if (failed())
        ADD_FAILURE() << "seed " << seed_ << " step " << stepNumber_ - 1 << " (expert " << expert_
                      << "): " << failure_;
    return !failed();
}

void Sequence::plug(const std::string& scenarioSerial)
{
    // One identity of a device at a time: plugging one unplugs the other.
    for (const Device& device : devices_) {
        if (scenarioSerial == device.appTwin)
            simulation_->simulation().unplug(device.bootTwin);
        if (scenarioSerial == device.bootTwin)
            simulation_->simulation().unplug(device.appTwin);
    }
    simulation_->simulation().plug(scenarioSerial);
}

void Sequence::tick()
{
    clockMs_ += DeviceRegistry::kScanPeriodMs;
    if (!registry_->scanningSuspended())
        ++figures_.scans;
    timer_->runDue();
}

void Sequence::deviceStep()
{
    Device& device = devices_[pick(uint32_t(devices_.size()))];
    sim::Simulation& simulation = simulation_->simulation();
    const bool appPlugged = simulation.controller(device.appTwin)->isPresent();
    const bool bootPlugged = simulation.controller(device.bootTwin)->isPresent();
    switch (pick(4)) {
    case 0: // plugged in, or unplugged
        if (appPlugged || bootPlugged) {
            simulation.unplug(device.appTwin);
            simulation.unplug(device.bootTwin);
        } else {
            plug(device.appTwin);
        }
        break;
    case 1: // restarts under the other identity
        plug(appPlugged ? device.bootTwin : device.appTwin);
        break;
    case 2: { // its serial number changes (as an upload of another one would)
        if (dialog_->ruleInputs().uploadRunning)
            break; // not under the running upload's hands
        auto app = simulation.controller(device.appTwin);
        const std::string now = app->serialNumber();
        writeSerialNumber(*app, now == device.serial ? device.otherSerial : device.serial);
        break;
    }
    default: // plugged in under its boot identity
        plug(device.bootTwin);
        break;
    }
}

void Sequence::refillAnswers()
{
    static const int kAnswers[] = {kIdOk, kIdCancelAnswer, kIdYes, kIdNo};
    while (host_->messageBoxAnswers.size() < 4)
        host_->messageBoxAnswers.push_back(kAnswers[pick(4)]);
}

void Sequence::step(bool nested)
{
    refillAnswers();
    std::string action;
    uint32_t kind = nested ? pick(4) : pick(12);
    // Some uploads are let run to their end.
    if (!nested && dialog_->ruleInputs().uploadRunning && chance(25))
        kind = 100;
    switch (kind) {
    case 100:
        action = "wait for the upload's end";
        watchdog_.step(describe(action));
        host_->pumpUntil([&] { return !dialog_->ruleInputs().uploadRunning; }, 500);
        break;
    case 0: action = "device"; watchdog_.step(describe(action)); deviceStep(); break;
    case 1: action = "scan"; watchdog_.step(describe(action)); tick(); break;
    case 2: action = "device and scan"; watchdog_.step(describe(action)); deviceStep(); tick(); break;
    case 3: action = "pump"; watchdog_.step(describe(action)); pumpFor(pick(3)); break;
    case 4:
    case 5:
        action = "pump until quiet";
        watchdog_.step(describe(action));
        host_->pumpUntil([&] { return !dialog_->queriesRunning() && !dialog_->ruleInputs().uploadRunning; }, 40);
        break;
    case 6: action = "open"; watchdog_.step(describe(action)); pressOpen(); break;
    case 7:
    case 8: action = "update"; watchdog_.step(describe(action)); pressUpdate(); break;
    case 9: // the file changes on the disk
        action = "touch the file";
        watchdog_.step(describe(action));
        if (!loadedPath_.empty()) {
            std::error_code error;
            const auto time = std::filesystem::last_write_time(loadedPath_, error);
            if (!error)
                std::filesystem::last_write_time(loadedPath_, time + std::chrono::seconds(1 + pick(5)), error);
        }
        break;
    case 10: // the expert's fields and check boxes
        action = "fields";
        watchdog_.step(describe(action));
        // (Edits while an upload runs reach no image; the memory check reads
        // the fields as the upload took them.)
        if (dialog_->ruleInputs().uploadRunning)
            break;
        if (expert_ && host_->enabled(kTusbCheckBox)) {
            // Clicks: each box tells the dialog of its change.
            host_->setChecked(kTusbCheckBox, chance(70));
            dialog_->onCommand(kTusbCheckBox);
            host_->setChecked(kStm32CheckBox, chance(70));
            dialog_->onCommand(kStm32CheckBox);
        }
        if (expert_ && host_->enabled(kSensitivityEdit) && chance(50)) {
            static const char* const kWheels[] = {"0", "77", "255", "256", "abc"};
            host_->setControlText(kSensitivityEdit, kWheels[pick(5)]);
        }
        if (expert_ && host_->enabled(kSerialEdit) && chance(20))
            host_->setControlText(kSerialEdit, "a!");
        break;
    default:
        action = "several scans";
        watchdog_.step(describe(action));
        for (uint32_t i = 1 + pick(3); i > 0; --i) {
            deviceStep();
            tick();
        }
        break;
    }
    if (trace_)
        std::printf("%*s%s: caption '%s', %s, Update %d, Open %d, log %zu, boxes %zu\n", nesting_ * 2, "",
                    describe(action).c_str(), host_->caption.c_str(), host_->text(kCurrentVersionText).c_str(),
                    int(host_->enabled(kUpdateButton)), int(host_->enabled(kOpenButton)), host_->log.size(),
                    host_->messageBoxes.size());
    check();
    if (failed())
        failure_ = describe(action) + ": " + failure_;
}

void Sequence::pressOpen()
{
    if (!host_->enabled(kOpenButton))
        return;
    const uint32_t choice = pick(uint32_t(files_.size()) + 1);
    if (choice == files_.size()) {
        host_->fileChoices.push_back(std::nullopt);
    } else {
        host_->fileChoices.push_back(files_[choice].path);
    }
    const bool uploadBefore = dialog_->ruleInputs().uploadRunning;
    ++commandDepth_;
    dialog_->onCommand(kOpenButton);
    --commandDepth_;
    if (choice < files_.size() && files_[choice].valid && !uploadBefore) {
        loadedPath_ = files_[choice].path;
        loadedVersion_ = files_[choice].version;
    }
    host_->fileChoices.clear();
}

void Sequence::pressUpdate()
{
    if (!host_->enabled(kUpdateButton))
        return; // a disabled button cannot be pressed
    ++commandDepth_;
    dialog_->onCommand(kUpdateButton);
    --commandDepth_;
}

// A message box's modal loop runs the scan timer and the workers' calls:
// a few steps happen while it is open, until it is closed from outside.
void Sequence::onMessageBox(const RecordingHost::MessageBox& box)
{
    if (closing_ || failed())
        return;
    if (box.caption == "Firmware Upload")
        ++figures_.prompts;
    if (box.caption == "Firmware Upload" && (!model_.single() || dialog_->ruleInputs().firmwareKnown))
        fail("the recovery prompt shows while no controller with unknown firmware is current");
    if (nesting_ >= 2)
        return;
    ++nesting_;
    const std::size_t closedBefore = host_->closedBoxes.size();
    for (uint32_t i = pick(4); i > 0 && host_->closedBoxes.size() == closedBefore && !failed(); --i)
        step(true);
    --nesting_;
}

std::set<std::string> Sequence::versionsOf(const DeviceRegistry::DeviceInfo* record)
{
    std::set<std::string> versions;
    if (!record)
        return versions;
    for (std::size_t index : devicesBySerial_[record->serialNumber])
        versions.insert(devices_[index].versions.begin(), devices_[index].versions.end());
    return versions;
}

void Sequence::check()
{
    if (closing_ || failed())
        return;
    const DeviceRegistry::DeviceInfo* expected = model_.single();
    port_->setCurrentPath(expected && expected->devicePath ? expected->devicePath : "");
    for (const std::string& violation : port_->takeViolations())
        return fail(violation);

    const MainDialog::RuleInputs in = dialog_->ruleInputs();
    if (in.controller != expected)
        return fail(std::string("the dialog's controller is ") + (in.controller ? in.controller->serialNumber : "none") +
                    ", the registry's events make it " + (expected ? expected->serialNumber : "none"));

    // Update by its rule, except while a command's boxes are open (the
    // command disabled it) and after a completed upload, until the
    // controller changes.
    const bool rule = !in.uploadRunning && in.firmwareKnown && in.configurationSettled && in.imageLoaded &&
                      in.controller && in.chipSelected;
    const bool afterCompletion = completedAt_ == model_.changes;
    if (commandDepth_ == 0) {
        if (afterCompletion ? host_->enabled(kUpdateButton) : host_->enabled(kUpdateButton) != rule)
            return fail(std::string("Update is ") + (host_->enabled(kUpdateButton) ? "enabled" : "disabled") +
                        " (firmware known " + std::to_string(in.firmwareKnown) + ", configuration " +
                        std::to_string(in.configurationSettled) + ", file " + std::to_string(in.imageLoaded) +
                        ", upload " + std::to_string(in.uploadRunning) + ", chip " +
                        std::to_string(in.chipSelected) + ")");
        if (in.uploadRunning && host_->enabled(kOpenButton))
            return fail("Open is enabled while an upload runs");
    }

    // What is shown is about the current controller.
    const std::string version = host_->text(kCurrentVersionText);
    if (!in.firmwareKnown && version != "Version: ?")
        return fail("firmware unknown, but the dialog shows " + version);
    if (in.firmwareKnown) {
        if (!versionsOf(in.controller).count(version.substr(std::string("Version: ").size())))
            return fail("the dialog shows " + version + " for " + (in.controller ? in.controller->serialNumber : "none"));
    }
    const std::string& caption = host_->caption;
    if (!in.controller) {
        const char* wanted = model_.counted.empty() ? "Connect TARV controller" : "Multiple TARV controllers are connected.";
        if (caption != wanted)
            return fail("caption '" + caption + "' with " + std::to_string(model_.counted.size()) + " controllers");
    } else {
        const std::string own = std::string("TARV Firmware Upload (S/N: ") + in.controller->serialNumber + ")";
        static const std::set<std::string> kFailures{"Failed to open the device", "Unable to determine firmware version",
                                                     "Unable to read device configuration"};
        if (caption != own && !(kFailures.count(caption) && !in.firmwareKnown))
            return fail("caption '" + caption + "' for " + in.controller->serialNumber);
    }

    // Whole lines; every upload failure text once; each query warning at most once.
    std::map<std::string, int> seen;
    for (const RecordingHost::LogLine& line : host_->log) {
        if (line.text.size() < 3 || line.text.compare(line.text.size() - 2, 2, "\r\n") != 0)
            return fail("a log line that is not whole: '" + line.text + "'");
        ++seen[line.text];
    }
    for (const char* warning : {"Unable to determine firmware version\r\n", "Unable to read device configuration\r\n"})
        if (seen[warning] > 1)
            return fail(std::string("the log holds twice: ") + warning);
    // (A failure is noted just before the dialog handles it, which ends the upload.)
    for (const auto& [text, clears] : failureTexts_)
        if (!in.uploadRunning && clears == host_->logClears && seen[text + "\r\n"] != 1)
            return fail("the upload failure '" + text + "' appears " + std::to_string(seen[text + "\r\n"]) +
                        " times in the log");
}

void Sequence::checkUploadEnd(bool completed, const std::string& failureText)
{
    if (closing_ || failed())
        return;
    if (!completed) {
        ++figures_.failed;
        failureTexts_.push_back({failureText, host_->logClears});
        return;
    }
    ++figures_.completed;
    completedAt_ = model_.changes;
    // The image the upload was given: the default firmware for the recovery
    // upload (TUSB3200 only), else the loaded file with the two fields applied.
    bool recovery = false;
    for (const std::string& text : host_->logTexts())
        recovery = recovery || text == "Starting firmware upload without verification.";
    const std::string path = recovery ? (std::filesystem::current_path() / "default.fw").string() : loadedPath_;
    Result<FirmwareImagePtr> loaded = loadFirmwareFile(path, false);
    if (!loaded)
        return fail("cannot load " + path + ": " + loaded.error().text());
    FirmwareImagePtr image = std::move(loaded).value();
    const bool tusb = recovery || host_->isChecked(kTusbCheckBox);
    const bool stm32 = !recovery && host_->isChecked(kStm32CheckBox);
    if (!recovery && applyImageSettings(*image, host_->controlText(kSerialEdit, 24),
                                        host_->controlText(kSensitivityEdit, 24)).ok() == false)
        return fail("the fields of a completed upload do not apply");
    const DeviceRegistry::DeviceInfo* record = dialog_->ruleInputs().controller;
    // Present or not: it may have been unplugged since the upload's last request.
    std::shared_ptr<sim::VirtualController> controller;
    for (const auto& candidate : simulation_->simulation().controllers())
        if (record && record->devicePath && candidate->devicePath() == record->devicePath)
            controller = candidate;
    if (!controller)
        return fail("an upload completed without a current controller");
    if (tusb) {
        std::vector<uint8_t> memory = controller->tusbMemory();
        memory.resize(std::size_t(image->tusbLength));
        const auto differs = std::mismatch(memory.begin(), memory.end(), image->tusbSection());
        if (differs.first != memory.end())
            return fail("after a completed upload the TUSB3200 memory differs from the image at " +
                        std::to_string(differs.first - memory.begin()) + " (serial field '" +
                        host_->controlText(kSerialEdit, 24) + "', wheel field '" +
                        host_->controlText(kSensitivityEdit, 24) + "', file " + path + ")");
    }
    if (stm32) {
        const std::vector<uint8_t> flash = controller->stm32Flash();
        std::vector<uint8_t> held(flash.begin() + image->stm32Address, flash.end());
        std::vector<uint8_t> wanted(image->stm32ImageSize());
        readStm32Image(image.get(), wanted.data(), 0, uint32_t(wanted.size()));
        if (held != wanted)
            return fail("after a completed upload the STM32 flash differs from the image");
    }
    // The device now holds the image's version and serial number.
    char version[8];
    std::snprintf(version, sizeof version, "%X.%02X", unsigned(image->versionMajor), unsigned(image->versionMinor));
    const std::string serial = imageSerialNumber(*image);
    for (std::size_t index : std::set<std::size_t>(devicesBySerial_[record->serialNumber])) {
        devices_[index].versions.insert(version);
        devicesBySerial_[serial].insert(index);
    }
}

TEST_F(DialogCampaign, RandomEventSequencesKeepTheDialogConsistent)
{
    const uint32_t sequences = environmentNumber("TARV_DIALOG_CAMPAIGN_SEQUENCES", 30);
    const uint32_t firstSeed = environmentNumber("TARV_DIALOG_CAMPAIGN_SEED", 1);
    const uint32_t steps = environmentNumber("TARV_DIALOG_CAMPAIGN_STEPS", 30);
    // Go on after a failed sequence (to see which seeds fail, or to find a hang).
    const bool keepGoing = environmentNumber("TARV_DIALOG_CAMPAIGN_KEEP_GOING", 0) != 0;
    HangWatchdog watchdog(20s);
    const auto began = std::chrono::steady_clock::now();
    uint32_t ran = 0;
    Figures figures;
    for (uint32_t seed = firstSeed; seed < firstSeed + sequences; ++seed, ++ran) {
        Sequence sequence(seed, files_, watchdog, figures);
        if ((!sequence.build() || !sequence.run(steps)) && !keepGoing)
            break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%u sequences of %u steps from seed %u in %.1f s: %u scans, %u uploads completed, %u failed, "
                "%u recovery prompts, %u boxes closed from outside\n",
                ran, steps, firstSeed, seconds, figures.scans, figures.completed, figures.failed, figures.prompts,
                figures.closedBoxes);
}

} // namespace
} // namespace tarv::testing
