/*
 * Asks the controller for its firmware version, build date and build time, one request/answer pair
 * each, run by the query shell from makeQueryShell. VersionExchange clears info_ when an exchange
 * begins and fills one part of it per accepted answer, in pair order. At the end it hands the
 * whole FirmwareVersionInfo to the observer; a failure reaches the observer with its reason.
 */
#include "operations/tarv_firmware_version_query.h"

#include <cstring>

namespace tarv {
namespace {

constexpr uint8_t kGetFirmwareVersion = 0x0A;
constexpr uint8_t kGetBuildDate = 0x0B;
constexpr uint8_t kGetBuildTime = 0x0C;

// Requests without payload: report ID, code, length 2, zero fill.
constexpr OutputReport kRequests[3] = {
    {0x00, kGetFirmwareVersion, 0x02},
    {0x00, kGetBuildDate, 0x02},
    {0x00, kGetBuildTime, 0x02},
};

// Text answers carry 5 to 16 characters after the code and the length.
constexpr uint8_t kShortestTextLength = 7;
// 18 = 2 + 16: the longest text exactly fills the 16-character field.
constexpr uint8_t kLongestTextLength = 2 + sizeof(FirmwareVersionInfo::buildDate);

bool takeText(const InputReport& report, uint8_t code, char (&field)[16])
{
    const uint8_t length = report[2];
    if (report[1] != code || length < kShortestTextLength || length > kLongestTextLength)
        return false;
    // Copies length - 2 text bytes, so a length byte of 7 gives 5 characters and 18 gives 16. No
    // terminator is written; after a shorter text, the zeros left by beginExchange follow it.
    std::memcpy(field, &report[3], length - 2u);
    return true;
}

class VersionExchange final : public QueryExchange {
public:
    explicit VersionExchange(TarvFirmwareVersionQuery::ObserverIf* observer) : observer_(observer) {}

    std::size_t pairCount() const override { return 3; }
    const OutputReport& request(std::size_t pair) const override { return kRequests[pair]; }

    void beginExchange() override { info_ = {}; }

    bool takeAnswer(std::size_t pair, const InputReport& report) override
    {
        switch (pair) {
        case 0:
            // A version answer has length 4: code, length, then major at byte 3 and minor at byte
            // 4.
            if (report[1] != kGetFirmwareVersion || report[2] != 4)
                return false;
            info_.major = report[3];
            info_.minor = report[4];
            return true;
        case 1:
            return takeText(report, kGetBuildDate, info_.buildDate);
        default:
            return takeText(report, kGetBuildTime, info_.buildTime);
        }
    }

    void reportResult(const InputReport&) override
    {
        if (observer_)
            observer_->onVersionReceived(&info_);
    }
    void reportFailure(QueryFailure reason) override
    {
        if (observer_)
            observer_->onVersionQueryFailed(reason);
    }

private:
    TarvFirmwareVersionQuery::ObserverIf* observer_;
    FirmwareVersionInfo info_ = {};
};

} // namespace

TarvFirmwareVersionQuery::TarvFirmwareVersionQuery(ObserverIf* observer, platform::Sync& sync,
                                                   platform::HidPort& hidPort)
    : observer(observer), workerShell(makeQueryShell<VersionExchange>(sync, hidPort, this->observer))
{
}

} // namespace tarv
