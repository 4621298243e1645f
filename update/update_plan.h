// What an update of a controller does, decided once for every front end from
// the image, what the controller told of itself and the user's choices: the
// chips written, whether it is a recovery, a downgrade or a reinstall,
// whether it is verified, whether the audio driver starts afresh after it,
// and what refuses it. The dialog and tarvfw ask and show the answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "firmware/controller_contents.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_version_info.h"
#include "operations/controller_memories.h"
#include "operations/query_exchange.h"

namespace tarv::update {

struct UpdateChoices {
    bool tusb = true;
    bool stm32 = true;
    bool verify = true;
    // An image older than, or the same as, the controller's firmware: the
    // dialog's Update writes whatever file was opened; tarvfw writes it only
    // when told to (--allow-older, --allow-reinstall).
    bool allowOlder = true;
    bool allowReinstall = true;
};

// The dialog's recovery of a controller with incompatible firmware: the
// default firmware's TUSB3200 section, which brings back a firmware that
// answers; unverified, since what runs there cannot be trusted to read back.
UpdateChoices defaultFirmwareRecovery();

struct UpdatePlan {
    bool tusb = false;             // the chips written
    bool stm32 = false;
    uint64_t tusbBytes = 0;        // what each writes
    uint64_t stm32Bytes = 0;
    bool verify = false;
    bool recovery = false;         // the controller's firmware is unknown
    bool downgrade = false;        // the image is older than the controller's firmware
    bool reinstall = false;        // the image has the controller's version
    // After it completes, the controller's audio device is removed so that
    // the system starts its driver afresh.
    bool freshDriver = false;
    // Why the versions refuse it (a downgrade or reinstall not allowed);
    // empty when they do not. What the chips hold may still let it go on
    // (judgeRefusedUpdate).
    std::string refusal;

    bool writesNothing() const { return tusbBytes + stm32Bytes == 0; }
};

// current: the controller's firmware; none when its version could not be
// read. image may be null (a run that writes nothing).
UpdatePlan planUpdate(const FirmwareImage* image, const std::optional<FirmwareVersionInfo>& current,
                      const UpdateChoices& choices);

// Whether the firmware 1.4 brings, or a recovery, needs the audio driver started afresh.
bool needsFreshDriver(const FirmwareImage* image, const std::optional<FirmwareVersionInfo>& current);

// A controller that was opened but told no version may run incompatible
// firmware or be half written: an upload recovers it. Offered by itself
// (the dialog's prompt) only when an answer failed a check; where the user
// asked for the upload already, also after a query that timed out.
bool uploadRecovers(QueryFailure reason, bool uploadAsked);

// A controller of firmware 1.2 or later whose configuration could not be
// read: in expert mode the update goes on with the default wheel
// sensitivity (which the user may set); otherwise it stops, as it would
// write over the controller's own value.
bool configurationFailureStops(bool expertMode);

// What the user reads when the version query failed so.
const char* versionFailureText(QueryFailure reason);

// What the chips hold, from a look without upload mode; none when they
// could not be read.
std::optional<ControllerContents> contentsOf(const Result<ControllerMemoriesRead>& look, const FirmwareImage* image);

// An update the versions refuse, judged by what the chips hold: a
// controller left half written by a stopped upload is repaired, one that
// already holds the file as the upload writes it needs nothing, any other
// (or one whose chips could not be read) is refused.
struct RefusedUpdate {
    enum class Verdict { Refused, Repair, AlreadyHolds };
    Verdict verdict = Verdict::Refused;
    std::string text;      // the refusal, the repair's line, or kAlreadyHoldsText
    std::string reason;    // of a repair: why the chips hold no whole firmware
    std::string warning;   // before a refusal: why the chips tell nothing
};
RefusedUpdate judgeRefusedUpdate(const UpdatePlan& plan, const Result<ControllerMemoriesRead>& look,
                                 const std::optional<ControllerContents>& contents, const FirmwareImage& image);

// "The controller does not hold a whole firmware (REASON): uploading as a repair."
std::string repairText(const std::string& reason);

// "The controller does not hold a whole firmware (REASON)"
std::string notWholeText(const std::string& reason);

} // namespace tarv::update
