#include "operations/controller_readout.h"

#include <algorithm>
#include <memory>

#include "operations/tarv_firmware_version_query.h"

namespace tarv {
namespace {

// Observes both queries; the version result starts the configuration query
// on the version query's worker thread. The event tells the caller that the
// last outcome has been stored.
class ReadoutObserver final : public TarvFirmwareVersionQuery::ObserverIf,
                              public TarvConfigurationQuery::ObserverIf {
public:
    ReadoutObserver(platform::Sync& sync, const char* devicePath)
        : devicePath_(devicePath), done(sync.createEvent())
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
        if (!configurationQuery ||
            !isVersionAtLeast(*info, kConfigurationSinceMajor, kConfigurationSinceMinor)) {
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
    std::unique_ptr<platform::Event> done;
    TarvConfigurationQuery* configurationQuery = nullptr;
    ControllerReadout readout;
};

} // namespace

ControllerReadout readControllerInfo(platform::Sync& sync, platform::HidPort& hidPort, const char* devicePath)
{
    ReadoutObserver observer(sync, devicePath);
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
        sync.waitForAny(waitFor, platform::kInfinite);
    }
    return observer.readout;
}

} // namespace tarv
