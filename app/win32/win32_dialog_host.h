// The dialog host of the Windows application: dialog template 103 with its
// rich edit log and the subclassed static that paints the progress bar.
//
// Threads: the dialog's thread (the UI thread) makes the host and runs the
// dialog procedure. Workers hand their calls over with runOnUiThread: the
// call is queued, a wake message is posted to the dialog (any modal loop of
// the thread, message boxes' included, dispatches it), and while the UI
// thread waits in a hand-shake it runs the queued calls without dispatching
// other messages.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "app/dialog_host.h"
#include "app/ui_call_queue.h"
#include "operations/async_communication.h"

namespace tarv::win32 {

// Dialog template 103 of the executable's resources.
inline constexpr int kMainDialogTemplate = 103;
// Posted to the dialog when worker calls wait in the queue.
inline constexpr UINT kServeCallsMessage = WM_APP + 1;

class Win32DialogHost final : public DialogHost {
public:
    // captionNote is appended to every caption the dialog sets.
    Win32DialogHost(HINSTANCE instance, platform::Sync& sync, std::string captionNote = {});
    ~Win32DialogHost() override;
    Win32DialogHost(const Win32DialogHost&) = delete;
    Win32DialogHost& operator=(const Win32DialogHost&) = delete;

    // WM_INITDIALOG: centres the dialog, finds the 18 controls (false when
    // one is missing), sets the headings' bold title font and subclasses the
    // progress control. model gives the progress model to paint (null: none).
    bool attach(HWND dialog, std::function<ProgressModel*()> model);
    // WM_DESTROY: the window is gone; later wake-ups have nowhere to go.
    void detach();
    // kServeCallsMessage: runs the queued worker calls.
    void serveCalls() { queue_.drain(); }
    // After the teardown: workers' calls are dropped from now on.
    void shutDownCalls() { queue_.shutDown(); }

    // ---- DialogHost ------------------------------------------------------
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
    bool onUiThread() override { return queue_.onUiThread(); }
    void runOnUiThread(const std::function<void()>& call) override { queue_.run(call); }
    void postToUiThread(std::function<void()> call) override { queue_.post(std::move(call)); }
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

    static LRESULT CALLBACK progressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void paintProgress(HWND window);
    HWND control(int id) const;
    void wake();

    HINSTANCE instance_;
    std::string captionNote_;
    std::atomic<HWND> dialog_{nullptr}; // read by workers to wake the UI thread
    HWND progressControl_ = nullptr;
    HWND logView_ = nullptr;
    HFONT titleFont_ = nullptr;
    HPEN pens_[4] = {};
    WNDPROC previousProgressProc_ = nullptr;
    std::function<ProgressModel*()> model_;
    UiCallQueue queue_;
    Waiter waiter_;
    ScopedHandshakeWaiter installedWaiter_;
};

} // namespace tarv::win32
