#include "operations/controller_readout.h"

#include <algorithm>
#include <memory>

#include "operations/tarv_firmware_version_query.h"

namespace tarv {
namespace {

// How often a readout looks at its caller's cancel request.
constexpr uint32_t kCancelPollMs = 100;

// Observes both queries; the version result starts the configuration query
// on the version query's worker thread. The event tells the caller that the
// last outcome has been stored.
class ReadoutObserver final : public TarvFirmwareVersionQuery::ObserverIf,
                              public TarvConfigurationQuery::ObserverIf {
public:
    ReadoutObserver(platform::Sync& sync, const char* devicePath, const std::atomic<bool>* cancelRequested)
        : devicePath_(devicePath), cancelRequested_(cancelRequested), done(sync.createEvent())
    {
    }

    void onVersionQueryFailed(QueryFailure reason) override
    {
        readout.versionFailure = reason;
        done->set();
    }

    void onVersionReceived(const FirmwareVersionInfo* info) override
    {
        readout.versionReceived = true;
        readout.version = *info;
        if (!configurationQuery || !isVersionAtLeast(*info, kConfigurationSinceMajor, kConfigurationSinceMinor)) {
            done->set();
            return;
        }
        // After a cancel request no further exchange starts.
        if (cancelRequested_ && *cancelRequested_) {
            readout.canceled = true;
            done->set();
            return;
        }
        readout.configurationAsked = true;
        configurationQuery->cancel();
        configurationQuery->start(devicePath_);
    }

    void onConfigurationQueryFailed() override { done->set(); }

    void onConfigurationReceived(const uint8_t* configuration) override
    {
        readout.configurationReceived = true;
        std::copy_n(configuration, kConfigurationBlockSize, readout.configuration.begin());
        done->set();
    }

    const char* devicePath_;
    const std::atomic<bool>* cancelRequested_;
    std::unique_ptr<platform::Event> done;
    TarvConfigurationQuery* configurationQuery = nullptr;
    ControllerReadout readout;
};

} // namespace

ControllerReadout readControllerInfo(platform::Sync& sync, platform::HidPort& hidPort, const char* devicePath,
                                     const std::atomic<bool>* cancelRequested)
{
    ReadoutObserver observer(sync, devicePath, cancelRequested);
    if (!observer.done) {
        observer.readout.versionFailure = QueryFailure::Aborted;
        return observer.readout;
    }
    {
        // Created in the dialog's order; destroyed (workers ended) before the
        // readout is handed back.
        TarvConfigurationQuery configurationQuery(&observer, sync, hidPort);
        TarvFirmwareVersionQuery versionQuery(&observer, sync, hidPort);
        observer.configurationQuery = &configurationQuery;
        versionQuery.cancel();
        versionQuery.start(devicePath);
        platform::Waitable* const waitFor[] = {observer.done.get()};
        const uint32_t poll = cancelRequested ? kCancelPollMs : platform::kInfinite;
        while (sync.waitForAny(waitFor, poll) != 0) {
            if (cancelRequested && *cancelRequested) {
                // Each hand-shake returns with its worker idle; the version
                // query first, as its result may start the configuration query.
                versionQuery.cancel();
                configurationQuery.cancel();
                observer.readout.canceled = true;
                break;
            }
        }
    }
    return observer.readout;
}

} // namespace tarv
