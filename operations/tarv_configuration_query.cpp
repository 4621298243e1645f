/*
 * Reads the controller's configuration block in one request/answer pair. ConfigurationExchange
 * gives the query shell from makeQueryShell its single request and judges the answer, and the
 * shell ends each exchange through reportResult or reportFailure. The observer gets the block
 * starting at byte 3 of the accepted answer; on any failure it gets only the notice, without the
 * reason.
 */
#include "operations/tarv_configuration_query.h"

namespace tarv {
namespace {

constexpr uint8_t kGetConfiguration = 0x1E;
// Code, length and the 16-byte block.
constexpr uint8_t kAnswerLength = 2 + kConfigurationBlockSize;

constexpr OutputReport kRequest = {0x00, kGetConfiguration, 0x02};

class ConfigurationExchange final : public QueryExchange {
public:
    explicit ConfigurationExchange(TarvConfigurationQuery::ObserverIf* observer) : observer_(observer) {}

    std::size_t pairCount() const override { return 1; }
    const OutputReport& request(std::size_t) const override { return kRequest; }
    void beginExchange() override {}

    bool takeAnswer(std::size_t, const InputReport& report) override
    {
        // Length 18 is code and length plus the 16 block bytes, which start at byte 3.
        return report[1] == kGetConfiguration && report[2] == kAnswerLength;
    }

    void reportResult(const InputReport& lastAnswer) override
    {
        if (observer_)
            observer_->onConfigurationReceived(&lastAnswer[3]);
    }
    void reportFailure(QueryFailure) override
    {
        if (observer_)
            observer_->onConfigurationQueryFailed();
    }

private:
    TarvConfigurationQuery::ObserverIf* observer_;
};

} // namespace

TarvConfigurationQuery::TarvConfigurationQuery(ObserverIf* observer, platform::Sync& sync,
                                               platform::HidPort& hidPort)
    : observer(observer), workerShell(makeQueryShell<ConfigurationExchange>(sync, hidPort, this->observer))
{
}

} // namespace tarv
