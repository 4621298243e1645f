// The texts an update shows its user, whichever front end shows them: each is
// written here once. Line breaks are "\r\n", as the dialog's log view and
// message boxes take them; tarvfw turns them into its own (withLineBreaks).
#pragma once

#include "operations/upload_texts.h"

namespace tarv::update {

// A firmware file that cannot be taken; the loader's reason follows.
inline constexpr const char* kLoadFailedText = "Failed to load firmware file: ";

// The caption of no controller, and of several, where one is to be updated.
inline constexpr const char* kNoControllerText = "Connect TARV controller";
inline constexpr const char* kSeveralControllersText = "Multiple TARV controllers are connected.";

// The controller could not be opened: the upload's own failure text.
inline constexpr const char* kOpenFailedText = upload::kOpenFailedText;
inline constexpr const char* kVersionUnknownText = "Unable to determine firmware version";
inline constexpr const char* kConfigurationUnknownText = "Unable to read device configuration";

// The dialog's question before the recovery of a controller whose firmware
// it cannot talk to.
inline constexpr const char* kRecoveryPromptText =
    "Incompatible firmware was detected.\nPress OK to upload default firmware.";
// tarvfw's line before the same recovery, which its user asked for already.
inline constexpr const char* kRecoveryText =
    "The controller's firmware version could not be read: uploading as a recovery.";

// The end of an upload and what to do next: after a success (the
// controller's firmware was known, or not), after a failure.
inline constexpr const char* kCompletedText = "Upload completed successfully.";
inline constexpr const char* kAppliedText = "Disconnect TARV to apply changes.";
inline constexpr const char* kReconnectToContinueText = "Reconnect TARV to continue firmware uploading.";
inline constexpr const char* kRetryFirstText = "Retry operation first without reconnecting TARV.";
inline constexpr const char* kRetryAfterReconnectText = "If that doesn't work, reconnect TARV and try again.";

// An upload its versions refuse, of a controller whose chips hold the file
// exactly as the upload writes it (an upload stopped after its last write).
inline constexpr const char* kAlreadyHoldsText =
    "The controller already holds this firmware as the upload would write it: nothing was written.";
// The chips of a controller whose versions refuse the upload could not be
// read; the reason follows.
inline constexpr const char* kChipsUnreadText =
    "The controller's chips could not be read to tell whether they hold a whole firmware: ";

} // namespace tarv::update
