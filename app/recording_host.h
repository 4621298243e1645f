// A dialog host without windows, for tests: it keeps every control's text,
// enabled, shown and checked state, the caption, the log lines and the
// message boxes, answers message boxes and the open-file dialog from a
// script, and records the order of the changes. The thread that constructs
// it is the UI thread; workers' calls run there when the test pumps, or
// while the UI thread waits in a hand-shake.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_host.h"
#include "app/ui_call_queue.h"
#include "operations/async_communication.h"

namespace tarv {

class RecordingHost final : public DialogHost {
public:
    struct Control {
        std::string text;
        bool enabled = true;
        bool shown = true;
        bool checked = false;
        int dx = 0; // layout moves, summed
        int dw = 0;
    };
    struct LogLine {
        LogLevel level;
        std::string text; // as appended, with its "\r\n"
    };
    struct MessageBox {
        std::string text;
        std::string caption;
        uint32_t style;
        int answer;
    };

    // progressWidth: pixels of the progress control's client area.
    explicit RecordingHost(platform::Sync& sync, int progressWidth = 500);
    ~RecordingHost() override;

    // ---- The script ----------------------------------------------------------
    // Answers of the next message boxes, in order; without one a box answers
    // kIdCancelAnswer. onMessageBox, when set, runs while a box is open (as a
    // modal loop would run other events) and may close it.
    std::deque<int> messageBoxAnswers;
    std::function<void(const MessageBox&)> onMessageBox;
    // Results of the next open-file dialogs: a path, or nullopt for Cancel.
    std::deque<std::optional<std::string>> fileChoices;

    // ---- What happened -------------------------------------------------------
    std::map<int, Control> controls;
    std::string caption;
    // The control with the keyboard focus (0: none); the test sets it to
    // stand for a click, the dialog moves it.
    int focused = 0;
    std::vector<LogLine> log;         // since the last clearLog
    std::size_t logClears = 0;
    std::vector<MessageBox> messageBoxes;
    std::vector<OpenFileRequest> fileRequests;
    std::vector<std::string> closedBoxes; // captions of boxes closed by closeMessageBox
    int endDialogResult = -1;
    // Calls of UI-thread-only methods made on another thread: always 0 when
    // the dialog keeps its threading rule.
    std::atomic<int> offThreadCalls{0};
    bool destroyed = false;
    int quitCode = -1;

    const Control& control(int id) { return controls[id]; }
    bool enabled(int id) { return controls[id].enabled; }
    std::string text(int id) { return controls[id].text; }
    // The log's lines without their line breaks.
    std::vector<std::string> logTexts() const;
    // Invalidated column ranges so far (taken under the lock).
    std::vector<std::pair<int, int>> invalidations();

    // UI thread: runs the workers' calls and the posted ones until done() is
    // true or timeoutMs passed; returns done().
    bool pumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 5000);
    // Runs the calls that are queued now.
    void pump() { queue_.drain(); }

    // ---- DialogHost ------------------------------------------------------------
    void setControlText(int id, const char* text) override;
    std::string controlText(int id, std::size_t bufferSize) override;
    void enableControl(int id, bool enabled) override;
    void showControl(int id, bool shown) override;
    bool isChecked(int id) override;
    void setChecked(int id, bool checked) override;
    void focusControl(int id) override;
    int focusedControl() override;
    bool canTakeFocus(int id) override;
    void setCaption(const char* text) override;
    int messageBox(const char* text, const char* caption, uint32_t style) override;
    void closeMessageBox(const char* caption) override;
    bool chooseFile(const OpenFileRequest& request, std::string& path) override;
    void appendLogLine(LogLevel level, const char* line) override;
    void clearLog() override;
    bool progressClientSpan(int& left, int& right) override;
    void invalidateProgressColumns(int x0, int x1End) override;
    void trimControl(int id, int dx, int dw) override;
    bool onUiThread() override;
    void runOnUiThread(const std::function<void()>& call) override;
    void postToUiThread(std::function<void()> call) override;
    void endDialog(int result) override;
    void destroyDialog() override;
    void postQuit(int code) override;

private:
    class Waiter final : public HandshakeWaiter {
    public:
        explicit Waiter(UiCallQueue& queue) : queue_(queue) {}
        void signalAndWait(platform::Sync&, platform::Event& toSignal, platform::Waitable& toWaitFor) override
        {
            queue_.signalAndWaitServing(toSignal, toWaitFor);
        }

    private:
        UiCallQueue& queue_;
    };

    void checkThread()
    {
        if (!queue_.onUiThread())
            ++offThreadCalls;
    }

    platform::Sync& sync_;
    UiCallQueue queue_;
    Waiter waiter_;
    ScopedHandshakeWaiter installed_;
    int progressWidth_;
    std::mutex invalidationMutex_;
    std::vector<std::pair<int, int>> invalidations_;
    std::vector<MessageBox*> openBoxes_;
    std::vector<bool> openBoxClosed_;
};

} // namespace tarv
