// The Linux system backends end to end: identification over a fixture sysfs
// tree, then the version query through the hidraw port to a virtual
// controller that answers on a stand-in node; an unplug in the middle of the
// exchange, a refused permission, and the empty driver settings.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devices/controller_identification.h"
#include "fixture_sysfs.h"
#include "firmware/backup_file.h"
#include "operations/tarv_firmware_upload.h"
#include "operations/tarv_firmware_version_query.h"
#include "platform/linux/hidraw_port.h"
#include "platform/linux/linux_system_backends.h"
#include "platform/settings_store.h"
#include "platform/sync.h"
#include "sim/virtual_controller.h"
#include "stand_in_node.h"
#include "result_value.h"

namespace tarv {
namespace {

using platform::Backends;
using test::FixtureSysfs;
using test::StandInNode;

// Upper bound in milliseconds that waitFor gives an observer event, so a query or run that never
// reports back fails the test instead of hanging it.
constexpr uint32_t kHangGuardMs = 10000;

// Plays a virtual controller on the controller's end of a stand-in node:
// each output report goes to the controller, each of its answers comes back
// without the report ID, as a hidraw node delivers it. When the controller
// goes (unplug-after), the node's far end closes.
class ControllerOnNode {
public:
    // Members start in declaration order: node_, controller_, connection_, stop_ (false), then
    // thread_. So the connection exists and stop_ is set before serve() runs on the new thread.
    ControllerOnNode(StandInNode& node, std::shared_ptr<sim::VirtualController> controller)
        : node_(node), controller_(std::move(controller)), connection_(controller_->connect()),
          thread_([this] { serve(); })
    {
    }
    // Teardown order matters: stop the loop, join the thread, and only then disconnect, so serve()
    // never touches connection_ after it is released.
    ~ControllerOnNode()
    {
        // serve() checks stop_ at least every 20 ms because of its receive timeout, so the join
        // below returns promptly.
        stop_ = true;
        thread_.join();
        controller_->disconnect(connection_);
    }

private:
    // Runs on thread_ until stopped or until the controller reports itself gone. Each round
    // carries one request from the node to the controller and all queued answers back.
    void serve()
    {
        while (!stop_) {
            // An empty result means nothing arrived within 20 ms, and the loop goes back to check
            // stop_.
            const std::vector<uint8_t> request = node_.receiveReport(20);
            if (request.empty())
                continue;
            sim::OutputReport report{};
            // report is value-initialized, so a shorter request leaves the tail zero, and a longer
            // one is cut to report.size().
            std::memcpy(report.data(), request.data(), std::min(request.size(), report.size()));
            std::vector<sim::InputReport> answers;
            bool gone = false;
            {
                // The controller's mutex is held while the request is handled, the inbox is
                // drained and the dead flag is read, so all three come from the same state.
                std::lock_guard lock(controller_->mutex());
                controller_->receiveLocked(report, sim::VirtualController::Clock::now());
                for (const auto& queued : connection_->inbox)
                    answers.push_back(queued.report);
                connection_->inbox.clear();
                gone = connection_->dead;
            }
            // Once the controller is gone, closing the controller end lets the port see the far
            // side disappear mid-exchange. Any answers drained in this round are dropped.
            if (gone) {
                node_.unplug();
                return;
            }
            // Each answer loses its first byte, the report ID, before it goes out. An answer of n
            // bytes is sent as the n-1 bytes starting at index 1.
            for (const sim::InputReport& answer : answers)
                node_.sendReport(std::span<const uint8_t>(answer.data() + 1, answer.size() - 1));
        }
    }

    StandInNode& node_;
    std::shared_ptr<sim::VirtualController> controller_;
    std::shared_ptr<sim::VirtualController::Connection> connection_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Both callbacks set done, so waitFor returns on success and on failure alike. received tells the
// two apart.
class VersionObserver final : public TarvFirmwareVersionQuery::ObserverIf {
public:
    explicit VersionObserver(platform::Sync& sync) : done(sync.createEvent()) {}
    void onVersionQueryFailed(QueryFailure reason) override
    {
        failure = reason;
        done->set();
    }
    void onVersionReceived(const FirmwareVersionInfo* info) override
    {
        // The info is copied so the test can read it after the query has ended.
        version = *info;
        received = true;
        done->set();
    }
    std::unique_ptr<platform::Event> done;
    bool received = false;
    FirmwareVersionInfo version{};
    QueryFailure failure{};
};

// The port as a front end sees it: the text of each open that the system
// refused this user (the failures a front end tells the user about).
class RefusalRecordingPort final : public platform::HidPort {
public:
    // Forwards every open to inner_ and leaves the result untouched. The only side effect is
    // recording refusals.
    explicit RefusalRecordingPort(platform::HidPort& inner) : inner_(inner) {}
    platform::OpenedDevice open(const char* path) override
    {
        platform::OpenedDevice device = inner_.open(path);
        // Only NoPermission failures are kept. Successful opens and other errors, such as
        // NotFound, are not recorded.
        if (!device && device.error().kind() == ErrorKind::NoPermission) {
            // Guarded by mutex_ so this write and a read in refusals() do not race if they happen
            // on different threads.
            std::lock_guard lock(mutex_);
            refusals_.push_back(device.error().text());
        }
        return device;
    }
    // Returns a copy taken under the lock.
    std::vector<std::string> refusals() const
    {
        std::lock_guard lock(mutex_);
        return refusals_;
    }

private:
    platform::HidPort& inner_;
    mutable std::mutex mutex_;
    std::vector<std::string> refusals_;
};

// True only when waitForAny reports index 0, the single event. A timeout after kHangGuardMs, or
// any other result, gives false.
bool waitFor(platform::Sync& sync, platform::Event& event)
{
    platform::Waitable* objects[] = {&event};
    return sync.waitForAny(objects, kHangGuardMs) == 0;
}

// Each case builds its own fixture tree, socket node and backends, so no state carries over
// between cases.
TEST(LinuxBackends, VersionQueryOverTheHidrawNodeThatIdentificationFound)
{
    struct Case {
        const char* name;
        uint32_t unplugAfter;  // requests the controller takes before it goes (0: stays)
        int openError;         // errno of opening the node (0: it opens)
        bool expectVersion;
        QueryFailure expectFailure;
        std::size_t expectRequests;
        bool expectPermissionMessage;
    };
    // The first case expects a version, so its failure value is not checked. The unplug case ends
    // Aborted after two requests. The refused open ends OpenFailed before any request is sent.
    const Case cases[] = {
        {"whole exchange", 0, 0, true, QueryFailure::Aborted, 3, false},
        {"unplugged after the second request", 2, 0, false, QueryFailure::Aborted, 2, false},
        {"no permission on the node", 0, EACCES, false, QueryFailure::OpenFailed, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureSysfs sys;
        // Plugs a controller with card 1 and hidraw 3, which is why hidrawNode(3) is the path
        // expected below.
        sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
        StandInNode node;
        std::vector<std::string> opened;

        platform::LinuxBackendOptions options;
        options.sysfsRoot = sys.sysfsRoot();
        options.devRoot = sys.devRoot();
        // Replaces opening the report node. It records the path, then either fails with the case's
        // errno or hands the port end of the node to the backend; release() passes ownership of
        // the descriptor.
        options.openReportNode = [&](const char* path) {
            opened.push_back(path);
            if (c.openError != 0) {
                errno = c.openError;
                return -1;
            }
            // The port end can be taken only once, so this hook serves a single open. The check on
            // opened below confirms there was exactly one.
            return node.takePortEnd().release();
        };
        const auto system = platform::createLinuxSystemBackends(options);
        ASSERT_NE(system, nullptr);
        const Backends& backends = system->backends();
        ASSERT_NE(backends.sync, nullptr);
        ASSERT_NE(backends.hidPort, nullptr);
        // The query is given this wrapper rather than the backend port, so permission refusals
        // reach the check at the end.
        RefusalRecordingPort port(*backends.hidPort);
        ASSERT_NE(backends.discovery, nullptr);

        // Identification runs over the fixture sysfs tree alone. The identity's devicePath is the
        // path the query opens.
        const std::vector<ControllerIdentity> identities = identifyPresentControllers(*backends.discovery);
        ASSERT_EQ(identities.size(), 1u);
        const ControllerIdentity& identity = identities[0];

        // The spec matches what the fixture plugged (kind, serial and version 1.3), so the
        // reported version can be compared field by field with it.
        sim::ControllerSpec controllerSpec;
        controllerSpec.kind = sim::ControllerKind::Pid0300;
        controllerSpec.serial = "TV000123";
        controllerSpec.versionMajor = 1;
        controllerSpec.versionMinor = 3;
        controllerSpec.buildDate = "Nov 2 26";
        controllerSpec.buildTime = "08:15:00";
        controllerSpec.unplugAfter = c.unplugAfter;
        std::string error;
        // On failure valueOrError gives null and fills error, which the assertion then prints.
        auto controller = valueOrError(sim::VirtualController::create(controllerSpec, sim::VirtualController::Clock::now()), error);
        ASSERT_NE(controller, nullptr) << error;

        VersionObserver observer(*backends.sync);
        {
            // The query is declared after served, so it is destroyed first while the controller
            // thread still runs. served then stops the thread and disconnects.
            ControllerOnNode served(node, controller);
            TarvFirmwareVersionQuery query(&observer, *backends.sync, port);
            // cancel() is called before start(). The first case still receives a version, so this
            // does not prevent the exchange.
            query.cancel();
            query.start(identity.devicePath.c_str());
            // An ASSERT inside the loop ends the whole test if any case hangs.
            ASSERT_TRUE(waitFor(*backends.sync, *observer.done)) << "the query never ended";
        }

        // In every case, including the refused one, exactly one open is attempted, and it targets
        // the node identification found.
        EXPECT_EQ(opened, std::vector<std::string>{sys.hidrawNode(3)});
        EXPECT_EQ(observer.received, c.expectVersion);
        if (c.expectVersion) {
            EXPECT_EQ(observer.version.major, controllerSpec.versionMajor);
            EXPECT_EQ(observer.version.minor, controllerSpec.versionMinor);
            EXPECT_STREQ(observer.version.buildDate, controllerSpec.buildDate.c_str());
            EXPECT_STREQ(observer.version.buildTime, controllerSpec.buildTime.c_str());
        } else {
            EXPECT_EQ(observer.failure, c.expectFailure);
        }
        // Every request reached the controller whole, report ID first.
        std::size_t requests = 0;
        // The transcript holds traffic in both directions; only entries going to the controller
        // count as requests. The refused case has none.
        for (const sim::TranscriptEntry& entry : controller->transcript()) {
            if (!entry.toController)
                continue;
            ++requests;
            // Each request arrives at full output report size with report ID 0 in byte 0, even
            // though answers travel back without the ID.
            EXPECT_EQ(entry.bytes.size(), platform::kOutputReportSize);
            EXPECT_EQ(entry.bytes[0], 0x00);
        }
        EXPECT_EQ(requests, c.expectRequests);
        // Only the refused case yields a message, and that message names the node. The unplug case
        // opened successfully, so it records none.
        const std::vector<std::string> expectedMessages =
            c.expectPermissionMessage
                ? std::vector<std::string>{"permission denied on " + sys.hidrawNode(3)
                                           + ": install the udev rule 70-tarv.rules (packaging/udev/), or run as root"}
                : std::vector<std::string>{};
        EXPECT_EQ(port.refusals(), expectedMessages);
    }
}

// The same expectations hold for the fixture root (hubs, no sound cards) and for a root folder
// that does not exist at all.
TEST(LinuxBackends, AMachineWithoutControllersHasNoAudioInterfacesNoSettingsAndNoRemoval)
{
    FixtureSysfs sys;  // hubs, no sound cards
    // Containers and minimal systems may have no sysfs USB or sound folders at all.
    for (const std::string& root : {sys.sysfsRoot(), sys.sysfsRoot() + "/missing"}) {
        SCOPED_TRACE(root);
        platform::LinuxBackendOptions options;
        options.sysfsRoot = root;
        options.devRoot = sys.devRoot();
        const auto system = platform::createLinuxSystemBackends(options);
        ASSERT_NE(system, nullptr);
        const Backends& backends = system->backends();
        ASSERT_NE(backends.settings, nullptr);
        // The settings store gives no key for either a key path or an empty name.
        EXPECT_EQ(backends.settings->openUserKey("Software\\ZYM\\DIREVUZ"), nullptr);
        EXPECT_EQ(backends.settings->openUserKey(""), nullptr);
        EXPECT_EQ(backends.removal, nullptr) << "Linux has no audio device node to remove";
        // Scanning either root finds nothing and raises no error.
        EXPECT_TRUE(backends.discovery->presentControllers(soughtControllerIdentities()).empty());
        // No open hook is set here, and the fixture created no hidraw3, so the open fails with
        // NotFound.
        const platform::OpenedDevice device = backends.hidPort->open((sys.devRoot() + "/hidraw3").c_str());
        ASSERT_FALSE(device);
        EXPECT_EQ(device.error().kind(), ErrorKind::NotFound);
    }
}

// The upload operation's backup and compare-only runs as tarvfw runs them on
// Linux, through the hidraw port: the backup holds the controller's
// memories, and a comparison with the file made of it names exactly the
// byte changed since.
class ReadRunObserver final : public TarvFirmwareUpload::ObserverIf, public TarvFirmwareUpload::BackupIf {
public:
    // Records the outcome of one run. An empty failure after done is set means the run completed.
    explicit ReadRunObserver(platform::Sync& sync) : done(sync.createEvent()) {}
    void uploadFailed(const char* message) override
    {
        // A null message is stored as "?" so failure is never empty after uploadFailed, and the
        // ASSERT_EQ checks against "" catch it.
        failure = message ? message : "?";
        done->set();
    }
    void uploadCompleted() override { done->set(); }
    void logMessage(uint32_t, const char*, uint32_t) override {}
    void progress(uint32_t, uint64_t, uint64_t, uint64_t) override {}
    // Counts each verified byte; a mismatch keeps the chip and offset and drops the third value.
    void byteVerified(uint32_t, uint64_t) override { ++verified; }
    void byteMismatch(uint32_t chip, uint64_t offset, uint64_t) override { mismatches.push_back({chip, offset}); }
    // Both memories are copied out because the test compares them after the run has finished.
    Result<void> backupRead(const TarvFirmwareUpload::ControllerMemories& memories) override
    {
        tusb.assign(memories.tusbSection.begin(), memories.tusbSection.end());
        stm32.assign(memories.stm32.begin(), memories.stm32.end());
        return {};
    }
    std::unique_ptr<platform::Event> done;
    std::string failure;
    uint64_t verified = 0;
    std::vector<std::pair<uint32_t, uint64_t>> mismatches;
    std::vector<uint8_t> tusb, stm32;
};

TEST(LinuxBackends, BackupAndVerifyOverAHidrawNode)
{
    sim::ControllerSpec controllerSpec;
    controllerSpec.serial = "TV000123";
    std::string error;
    auto controller = valueOrError(sim::VirtualController::create(controllerSpec, sim::VirtualController::Clock::now()), error);
    ASSERT_NE(controller, nullptr) << error;
    // There is no backends object here, so the default Sync serves both the runs and the waits.
    platform::Sync& sync = platform::defaultSync();
    // Each run opens the device once: one stand-in node per run.
    std::unique_ptr<StandInNode> node;
    platform::HidrawPortOptions options;
    // The hook ignores the path and takes the port end of whatever node is current. node must
    // therefore be replaced before each run opens the device.
    options.openNode = [&](const char*) { return node->takePortEnd().release(); };
    platform::HidrawPort port(options);
    const std::string path = controller->devicePath();

    // Order inside a run: a fresh node, then the serving thread, then the upload. At the end, the
    // upload is destroyed before served stops the thread.
    auto runOnce = [&](ReadRunObserver& observer, const FirmwareImage* image, bool backup) {
        node = std::make_unique<StandInNode>();
        ControllerOnNode served(*node, controller);
        TarvFirmwareUpload upload(&observer, sync, port, false);
        upload.cancel();
        upload.devicePath = path.c_str();
        // Both memories are uploaded only when an image is given; the backup run passes none.
        upload.uploadTusb = upload.uploadStm32 = image != nullptr;
        upload.image = image;
        // A backup run reports its memories to the observer and is not verify-only. A compare run
        // has no backup and is verify-only.
        upload.backup = backup ? &observer : nullptr;
        upload.verifyOnly = !backup;
        upload.start();
        EXPECT_TRUE(waitFor(sync, *observer.done)) << "the run never ended";
    };

    ReadRunObserver backup(sync);
    runOnce(backup, nullptr, true);
    ASSERT_EQ(backup.failure, "");
    const std::vector<uint8_t> flash = controller->stm32Flash();
    // The STM32 part of the backup is the flash from kBackupStm32Address to its end.
    EXPECT_TRUE(backup.stm32 == std::vector<uint8_t>(flash.begin() + kBackupStm32Address, flash.end()));
    const std::vector<uint8_t> tusb = controller->tusbMemory();
    // The tusb backup is 8192 bytes and matches the start of the controller's tusb memory.
    ASSERT_EQ(backup.tusb.size(), 8192u);
    EXPECT_TRUE(std::equal(backup.tusb.begin(), backup.tusb.end(), tusb.begin()));

    // The backup becomes a file, and the file is parsed back into the image that the compare run
    // checks against.
    const Result<BackupFile> file = buildBackupFile(backup.tusb, backup.stm32);
    ASSERT_TRUE(file) << file.error().text();
    Result<FirmwareImagePtr> parsed = parseFirmwareImage(file->bytes);
    ASSERT_TRUE(parsed) << parsed.error().text();
    FirmwareImagePtr image = std::move(parsed).value();
    // Every bit of one flash byte is flipped after the backup, so exactly one byte differs. For
    // example, 0x12 becomes 0xED.
    controller->writeStm32Flash(0x2345, {uint8_t(~flash[0x2345])});

    ReadRunObserver verify(sync);
    runOnce(verify, image.get(), false);
    ASSERT_EQ(verify.failure, "");
    // The mismatch is on chip 1, at an offset counted from kBackupStm32Address because the image
    // starts there.
    const std::vector<std::pair<uint32_t, uint64_t>> expected = {{1u, 0x2345u - kBackupStm32Address}};
    EXPECT_EQ(verify.mismatches, expected);
    // Every byte of both parts counts as verified except the one mismatch.
    EXPECT_EQ(verify.verified, uint64_t(image->tusbLength) + image->stm32ImageSize() - 1);
    // The verify-only run wrote nothing: the flipped byte is still in flash.
    EXPECT_EQ(controller->stm32Flash()[0x2345], uint8_t(~flash[0x2345])) << "nothing written";
}

} // namespace
} // namespace tarv
