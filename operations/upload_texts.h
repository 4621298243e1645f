// The failure texts of the firmware upload (passed to uploadFailed) and the
// texts that both stages log.
#pragma once

namespace tarv::upload {

inline constexpr const char* kOpenFailedText =
    "Failed to open the device.\r\nPlease close all applications that may be using the controller.";
inline constexpr const char* kOutOfMemoryText = "Out of memory.";
inline constexpr const char* kIoErrorText = "Unrecoverable I/O error.";
inline constexpr const char* kModeRefusedText = "Failed to set firmware upload mode.";
inline constexpr const char* kUnexpectedResponseText = "Received unexpected response.";
inline constexpr const char* kInvalidResponseText = "Received invalid response.";
inline constexpr const char* kGivingUpText = "Giving up.";
inline constexpr const char* kTimedOutText = "I/O operation timed out.";
// An array, so that longer texts can be joined from it (core/joined_text.h).
inline constexpr char kCanceledText[] = "Firmware upload was canceled.";
// The first write of an upload outside expert mode, by whichever chip it begins.
inline constexpr const char* kWritingFirmwareText = "Writing firmware.";
inline constexpr const char* kBackupHeaderText =
    "The TUSB3200 section header gives a length outside 7976 to 8192 bytes: no backup can be taken.";

// Verify failures listed one by one (expert mode) after a failure total.
inline constexpr int kListedFailures = 20;

} // namespace tarv::upload
