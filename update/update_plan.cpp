/*
 * Turns the image, the controller's reported version and the user's choices into an UpdatePlan,
 * and weighs a refused plan against what the chips hold. planUpdate first fills the chips and byte
 * counts. It compares versions only when both an image and a version are present, and sets a
 * refusal when the matching allow flag is off. judgeRefusedUpdate then lets that refusal give way
 * to AlreadyHolds or Repair.
 */
#include "update/update_plan.h"

#include <cstdio>

#include "update/update_texts.h"

namespace tarv::update {
namespace {

// Major fills the high byte, so versions compare as integers: 1.5 gives 261 and 1.4 gives 260, so
// a 1.4 image on a 1.5 controller is a downgrade.
int versionNumber(uint8_t major, uint8_t minor) { return major * 256 + minor; }

std::string versionRefusal(const FirmwareImage& image, const FirmwareVersionInfo& current, const UpdatePlan& plan)
{
    // Versions print as %X.%02X, so major 1 and minor 5 read "1.05".
    char text[200];
    if (plan.downgrade) {
        std::snprintf(text, sizeof text,
                      "The file holds firmware %X.%02X, older than the controller's %X.%02X: nothing was written. "
                      "--allow-older writes it anyway.",
                      unsigned(image.versionMajor), unsigned(image.versionMinor), unsigned(current.major),
                      unsigned(current.minor));
    } else {
        // Given planUpdate's condition, this branch is reached only for a reinstall that is not
        // allowed.
        std::snprintf(text, sizeof text,
                      "The controller already runs firmware %X.%02X: nothing was written. "
                      "--allow-reinstall writes it again.",
                      unsigned(current.major), unsigned(current.minor));
    }
    return text;
}

} // namespace

UpdateChoices defaultFirmwareRecovery()
{
    UpdateChoices choices;
    choices.tusb = true;
    choices.stm32 = false;
    choices.verify = false;
    return choices;
}

bool needsFreshDriver(const FirmwareImage* image, const std::optional<FirmwareVersionInfo>& current)
{
    // An unknown version is a recovery, which needs a fresh driver even with a null image.
    if (!current)
        return true;
    // Only a step from below 1.4 to 1.4 or later needs it; a null image gives false.
    return image && isVersionAtLeast(image->versionMajor, image->versionMinor, 1, 4) &&
           !isVersionAtLeast(*current, 1, 4);
}

UpdatePlan planUpdate(const FirmwareImage* image, const std::optional<FirmwareVersionInfo>& current,
                      const UpdateChoices& choices)
{
    UpdatePlan plan;
    // A count is zero for an unselected chip or a null image, and the chip flags follow the
    // counts, so a zero-length section counts as not written.
    plan.tusbBytes = choices.tusb && image ? uint64_t(image->tusbLength) : 0;
    plan.stm32Bytes = choices.stm32 && image ? uint64_t(image->stm32ImageSize()) : 0;
    plan.tusb = plan.tusbBytes != 0;
    plan.stm32 = plan.stm32Bytes != 0;
    plan.verify = choices.verify;
    plan.recovery = !current;
    plan.freshDriver = needsFreshDriver(image, current);
    // Without both, downgrade and reinstall stay false and refusal stays empty.
    if (!image || !current)
        return plan;
    const int ours = versionNumber(image->versionMajor, image->versionMinor);
    const int theirs = versionNumber(current->major, current->minor);
    plan.downgrade = ours < theirs;
    plan.reinstall = ours == theirs;
    if ((plan.downgrade && !choices.allowOlder) || (plan.reinstall && !choices.allowReinstall))
        plan.refusal = versionRefusal(*image, *current, plan);
    return plan;
}

bool uploadRecovers(QueryFailure reason, bool uploadAsked)
{
    // Asked: any failure except OpenFailed recovers. Unasked: only Aborted does.
    return uploadAsked ? reason != QueryFailure::OpenFailed : reason == QueryFailure::Aborted;
}

bool configurationFailureStops(bool expertMode) { return !expertMode; }

const char* versionFailureText(QueryFailure reason)
{
    return reason == QueryFailure::OpenFailed ? kOpenFailedText : kVersionUnknownText;
}

std::optional<ControllerContents> contentsOf(const Result<ControllerMemoriesRead>& look, const FirmwareImage* image)
{
    if (look)
        return judgeControllerContents(look->tusbSection, look->stm32, image);
    // An Invalid read error becomes not-whole contents, which judgeRefusedUpdate repairs; any
    // other error means the chips went unread.
    if (look.error().kind() == ErrorKind::Invalid)
        return ControllerContents{false, kTusbSectionBrokenText};
    return std::nullopt;
}

RefusedUpdate judgeRefusedUpdate(const UpdatePlan& plan, const Result<ControllerMemoriesRead>& look,
                                 const std::optional<ControllerContents>& contents, const FirmwareImage& image)
{
    RefusedUpdate judged;
    // This check comes before the repair check, so matching chips are never rewritten.
    if (look && contents && contents->whole &&
        chipsHoldImage(look->tusbSection, look->stm32, image, plan.tusb, plan.stm32)) {
        judged.verdict = RefusedUpdate::Verdict::AlreadyHolds;
        judged.text = kAlreadyHoldsText;
        return judged;
    }
    if (contents && !contents->whole) {
        judged.verdict = RefusedUpdate::Verdict::Repair;
        judged.text = repairText(contents->reason);
        judged.reason = contents->reason;
        return judged;
    }
    // The warning carries the read error text only when the look itself failed.
    if (!contents)
        judged.warning = kChipsUnreadText + (look ? std::string() : look.error().text());
    judged.text = plan.refusal;
    return judged;
}

std::string repairText(const std::string& reason)
{
    return notWholeText(reason) + ": uploading as a repair.";
}

std::string notWholeText(const std::string& reason)
{
    return "The controller does not hold a whole firmware (" + reason + ")";
}

} // namespace tarv::update
