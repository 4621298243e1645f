// The dialog-host seam: everything MainDialog does to windows. The win32 host
// drives dialog template 103 (rich edit log, subclassed progress control);
// the recording host of the tests keeps the same state in memory and answers
// message boxes and the open-file dialog from a script.
//
// Threads: MainDialog touches the host only on the UI thread, with four
// exceptions that any thread may call: onUiThread(), runOnUiThread(),
// postToUiThread() and invalidateProgressColumns() (plus
// progressClientSpan(), which it needs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/log_model.h"
#include "app/progress_model.h"

namespace tarv {

// Control identifiers of dialog template 103.
enum ControlId : int {
    kIdCancel = 2, // IDCANCEL: the Escape key
    kNewHeading = 1001,
    kCurrentVersionText = 1002,
    kCurrentDateText = 1003,
    kCurrentTimeText = 1004,
    kCurrentHeading = 1005,
    kNewVersionText = 1006,
    kSerialLabel = 1007,
    kNewTimeText = 1008,
    kOpenButton = 1009,
    kUpdateButton = 1010,
    kTusbCheckBox = 1011,
    kStm32CheckBox = 1012,
    kNewDateText = 1013,
    kSerialEdit = 1014,
    kSensitivityLabel = 1015,
    kSensitivityEdit = 1016,
    kProgressControl = 1018,
    kLogView = 1019,
};

// Message box styles and answers, with the values of the Windows API so that
// the win32 host passes them through unchanged.
inline constexpr uint32_t kMbOkCancel = 0x00000001;
inline constexpr uint32_t kMbYesNoCancel = 0x00000003;
inline constexpr uint32_t kMbIconExclamation = 0x00000030;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancelAnswer = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// The open-file dialog of the Open command.
struct OpenFileRequest {
    // Pairs of description and pattern, each NUL-terminated, the list ended by
    // a second NUL (the layout GetOpenFileNameA takes).
    const char* filter = nullptr;
    std::size_t filterLength = 0; // bytes of filter, both final NULs included
    const char* title = nullptr;
    const char* initialDirectory = nullptr;
    uint32_t flags = 0;
};

class DialogHost : public ProgressSurface {
public:
    virtual ~DialogHost() = default;

    // Controls of the template, by id.
    virtual void setControlText(int id, const char* text) = 0;
    // The text as a buffer of bufferSize characters would receive it: at most
    // bufferSize - 1 characters.
    virtual std::string controlText(int id, std::size_t bufferSize) = 0;
    virtual void enableControl(int id, bool enabled) = 0;
    virtual void showControl(int id, bool shown) = 0;
    virtual bool isChecked(int id) = 0;
    virtual void setChecked(int id, bool checked) = 0;

    // Keyboard focus. focusedControl: the id of the dialog's control that
    // holds it, 0 when none does (another window has it). canTakeFocus: the
    // control is enabled and shown. A control keeps the focus when it is
    // disabled, as on Windows, so the dialog moves it.
    virtual void focusControl(int id) = 0;
    virtual int focusedControl() = 0;
    virtual bool canTakeFocus(int id) = 0;

    // The dialog's caption, which doubles as its status line.
    virtual void setCaption(const char* text) = 0;

    // A message box owned by the dialog; returns the answer (kIdOk, ...).
    virtual int messageBox(const char* text, const char* caption, uint32_t style) = 0;
    // Closes the dialog's open message box titled exactly caption, if there
    // is one; that box then answers kIdCancelAnswer.
    virtual void closeMessageBox(const char* caption) = 0;

    // Shows the open-file dialog; true with the chosen path, false when the
    // user cancelled or the dialog failed.
    virtual bool chooseFile(const OpenFileRequest& request, std::string& path) = 0;

    // Log view: appends one formatted line (ending in "\r\n") in the level's
    // colour and scrolls it into view; clearLog empties the view.
    virtual void appendLogLine(LogLevel level, const char* line) = 0;
    virtual void clearLog() = 0;

    // Progress control (ProgressSurface): the client rectangle's left and
    // right edges, and the invalidation of pixel columns without erasing.
    // Any thread.

    // Moves a control by dx and widens it by dw (pixels), the + 1 of the
    // layout trim included; the same for the dialog window with id 0.
    virtual void trimControl(int id, int dx, int dw) = 0;

    // Threads. runOnUiThread runs call on the UI thread and returns when it
    // has run (at once when called there). While the UI thread waits in a
    // hand-shake with a worker it keeps running such calls (the host installs
    // a HandshakeWaiter for its UI thread).
    virtual bool onUiThread() = 0;
    virtual void runOnUiThread(const std::function<void()>& call) = 0;
    // Runs call on the UI thread later, from its message loop, once the call
    // running now has returned; nobody waits for it. For work that may run a
    // modal loop (a message box), which must never keep a worker waiting.
    // Never run while the UI thread waits in a hand-shake.
    virtual void postToUiThread(std::function<void()> call) = 0;

    // Ends the modal dialog with this result (EndDialog), or destroys the
    // window after the teardown (DestroyWindow), or ends the modal loop with
    // a quit message after a failed construction (PostQuitMessage).
    virtual void endDialog(int result) = 0;
    virtual void destroyDialog() = 0;
    virtual void postQuit(int code) = 0;
};

} // namespace tarv
