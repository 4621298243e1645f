/*
 * Names controllers that identification passed over and reports each newly connected one. The JSON
 * helpers describe such a controller in the layout of a registry record and add its problem and
 * advice. PassedOverDiscovery wraps the system's discovery: it returns the same results and keeps
 * the passed-over ones from each scan. It compares their HID device paths with the previous scan
 * and queues newcomers until takeNewlyPassedOver collects them.
 */
#include "cli/cli_passed_over.h"

#include <algorithm>
#include <utility>

#include "cli/cli_controller_choice.h"
#include "devices/device_kind.h"

namespace tarv::cli {

const char* serialNumberProblemName(const UnidentifiedController& controller)
{
    switch (controller.reason) {
    case PassedOverReason::StringUnreadable: return "unreadable";
    case PassedOverReason::StringUnusable: return "unusable";
    case PassedOverReason::AccessRefused: return "inaccessible";
    }
    // Reached only for a reason value outside the listed enumerators.
    return "unreadable";
}

JsonObject passedOverRecordJson(const UnidentifiedController& controller)
{
    JsonObject object;
    object.addNull("index")
        .addString("kind", deviceKindName(controller.kind))
        .addNull("serialNumber")
        .addBool("present", true)
        .addString("devicePath", controller.devicePath)
        .addNull("audioInterfacePath");
    return object;
}

void addPassedOverFields(JsonObject& object, const UnidentifiedController& controller)
{
    object.addString("serialNumberProblem", serialNumberProblemName(controller))
        .addString("advice", unidentifiedControllerText(controller));
}

std::vector<platform::FoundController> PassedOverDiscovery::presentControllers(
    std::span<const platform::SoughtIdentity> sought)
{
    std::vector<platform::FoundController> found = system_.presentControllers(sought);
    // Identification reads a found controller by its place in its own table.
    const std::span<const platform::SoughtIdentity> identities = soughtControllerIdentities();
    // The passed-over list can be derived only when the caller passed exactly the table from
    // soughtControllerIdentities (same pointer and size). Any other scan is returned as it is and
    // leaves lastScan_ untouched.
    if (sought.data() != identities.data() || sought.size() != identities.size())
        return found;
    std::vector<std::string> thisScan;
    for (UnidentifiedController& controller : passedOverControllers(found)) {
        // One reached through two audio devices is there twice.
        if (std::find(thisScan.begin(), thisScan.end(), controller.devicePath) != thisScan.end())
            continue;
        thisScan.push_back(controller.devicePath);
        // A controller is queued only when the previous scan lacked it. So one that a scan missed
        // is queued again when it returns.
        if (std::find(lastScan_.begin(), lastScan_.end(), controller.devicePath) == lastScan_.end())
            newlySeen_.push_back(std::move(controller));
    }
    // Only paths from this scan are kept, so a controller that is gone is forgotten.
    lastScan_ = std::move(thisScan);
    return found;
}

std::vector<UnidentifiedController> PassedOverDiscovery::takeNewlyPassedOver()
{
    // Returns the queue and leaves it empty, so each arrival is handed out once.
    return std::exchange(newlySeen_, {});
}

} // namespace tarv::cli
