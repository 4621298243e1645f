/*
 * Backs every DialogHost call with plain fields that a test reads back, answers message boxes and
 * file dialogs from the scripted deques, and runs cross-thread calls through a UiCallQueue the
 * host owns. Methods meant for the UI thread count calls from other threads in offThreadCalls
 * instead of failing. A test makes queued worker reports take effect by calling pump or pumpUntil
 * on the constructing thread.
 */
#include "app/recording_host.h"

#include <chrono>

namespace tarv {

namespace {

// The texts of dialog template 103.
const std::pair<int, const char*> kTemplateTexts[] = {
    {kOpenButton, "Open"},
    {kUpdateButton, "Update"},
    {kNewHeading, "New Firmware"},
    {kCurrentVersionText, "Version: ?"},
    {kCurrentDateText, "Build date: ?"},
    {kCurrentTimeText, "Build time: ?"},
    {kCurrentHeading, "Current Firmware"},
    {kNewVersionText, "Version: ?"},
    {kSerialLabel, "Serial Number"},
    {kNewTimeText, "Build time: ?"},
    {kTusbCheckBox, "Upload TUSB3200"},
    {kStm32CheckBox, "Upload STM32"},
    {kNewDateText, "Build date: ?"},
    {kSerialEdit, ""},
    {kSensitivityLabel, "Wheel Sensitivity"},
    {kSensitivityEdit, ""},
    {kProgressControl, "ProgressControl"},
    {kLogView, ""},
};

} // namespace

// installed_ is built from waiter_, which is built from queue_, so their declaration order must
// stay queue_, waiter_, installed_.
RecordingHost::RecordingHost(platform::Sync& sync, int progressWidth)
    : sync_(sync), queue_(sync, {}), waiter_(queue_), installed_(waiter_), progressWidth_(progressWidth)
{
    for (const auto& [id, text] : kTemplateTexts)
        controls[id].text = text;
    controls[kUpdateButton].enabled = false; // disabled in the template
    caption = "TARV Firmware Upload";
}

// The queue is shut down before any member is destroyed.
RecordingHost::~RecordingHost() { queue_.shutDown(); }

std::vector<std::string> RecordingHost::logTexts() const
{
    std::vector<std::string> texts;
    for (const LogLine& line : log) {
        std::string text = line.text;
        // Only a trailing CR LF pair is removed; a line ending in a bare LF keeps it.
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            text.resize(text.size() - 2);
        texts.push_back(text);
    }
    return texts;
}

std::vector<std::pair<int, int>> RecordingHost::invalidations()
{
    // Copied under the lock because the progress model's marks, and so invalidateProgressColumns,
    // run on the upload's worker while a test reads.
    std::lock_guard lock(invalidationMutex_);
    return invalidations_;
}

bool RecordingHost::pumpUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Draining before each check lets done() see the effects of the calls queued so far, and
        // one last check runs even after the deadline has passed.
        queue_.drain();
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // Wake on a queued call, or look again after a little while (for
        // conditions that workers change without a call).
        platform::Waitable* objects[] = {&queue_.pendingEvent(), &queue_.postedEvent()};
        sync_.waitForAny(objects, 10);
    }
}

void RecordingHost::setControlText(int id, const char* text) { checkThread(); controls[id].text = text ? text : ""; }

std::string RecordingHost::controlText(int id, std::size_t bufferSize)
{ checkThread();
    std::string text = controls[id].text;
    // Mimics a fixed buffer that keeps room for a terminator: with bufferSize 4, "Update" comes
    // back as "Upd", and size 0 gives an empty string.
    if (bufferSize == 0)
        return {};
    if (text.size() > bufferSize - 1)
        text.resize(bufferSize - 1);
    return text;
}

void RecordingHost::enableControl(int id, bool enabled) { checkThread(); controls[id].enabled = enabled; }
void RecordingHost::showControl(int id, bool shown) { checkThread(); controls[id].shown = shown; }
bool RecordingHost::isChecked(int id) { checkThread(); return controls[id].checked; }
void RecordingHost::setChecked(int id, bool checked) { checkThread(); controls[id].checked = checked; }
void RecordingHost::focusControl(int id) { checkThread(); focused = id; }
int RecordingHost::focusedControl() { checkThread(); return focused; }
bool RecordingHost::canTakeFocus(int id)
{ checkThread();
    const Control& c = controls[id];
    return c.enabled && c.shown;
}
void RecordingHost::setCaption(const char* text) { checkThread(); caption = text ? text : ""; }

int RecordingHost::messageBox(const char* text, const char* boxCaption, uint32_t style)
{ checkThread();
    // Each box takes the next scripted answer, or kIdCancelAnswer once the script has none left.
    MessageBox box{text ? text : "", boxCaption ? boxCaption : "", style, kIdCancelAnswer};
    if (!messageBoxAnswers.empty()) {
        box.answer = messageBoxAnswers.front();
        messageBoxAnswers.pop_front();
    }
    if (onMessageBox) {
        // The box goes on a stack of open boxes so that onMessageBox, or a box it opens, can close
        // it by caption; a box closed meanwhile answers kIdCancelAnswer whatever the script said.
        openBoxes_.push_back(&box);
        openBoxClosed_.push_back(false);
        onMessageBox(box);
        if (openBoxClosed_.back())
            box.answer = kIdCancelAnswer;
        openBoxes_.pop_back();
        openBoxClosed_.pop_back();
    }
    // Recorded only once it has closed, so a nested box appears before the box that opened it.
    messageBoxes.push_back(box);
    return box.answer;
}

void RecordingHost::closeMessageBox(const char* boxCaption)
{ checkThread();
    // Searches from the innermost open box and closes only the first match not already closed;
    // with no match nothing is recorded.
    for (std::size_t i = openBoxes_.size(); i-- > 0;) {
        if (openBoxes_[i]->caption == boxCaption && !openBoxClosed_[i]) {
            openBoxClosed_[i] = true;
            closedBoxes.push_back(boxCaption);
            return;
        }
    }
}

bool RecordingHost::chooseFile(const OpenFileRequest& request, std::string& path)
{ checkThread();
    // Recorded even when the script has no choice left, which then answers as Cancel.
    fileRequests.push_back(request);
    if (fileChoices.empty())
        return false;
    std::optional<std::string> choice = fileChoices.front();
    fileChoices.pop_front();
    if (!choice)
        return false;
    path = *choice;
    return true;
}

void RecordingHost::appendLogLine(LogLevel level, const char* line) { checkThread(); log.push_back({level, line ? line : ""}); }

void RecordingHost::clearLog()
{ checkThread();
    log.clear();
    ++logClears;
}

bool RecordingHost::progressClientSpan(int& left, int& right)
{
    left = 0;
    right = progressWidth_ - 1;
    return true;
}

void RecordingHost::invalidateProgressColumns(int x0, int x1End)
{
    // No thread check here, since the upload's worker reaches this through the progress model; the
    // lock guards the list against the test's reads.
    std::lock_guard lock(invalidationMutex_);
    invalidations_.push_back({x0, x1End});
}

void RecordingHost::trimControl(int id, int dx, int dw)
{ checkThread();
    controls[id].dx += dx;
    controls[id].dw += dw;
}

// The hand-off calls skip checkThread because workers call them.
bool RecordingHost::onUiThread() { return queue_.onUiThread(); }
void RecordingHost::runOnUiThread(const std::function<void()>& call) { queue_.run(call); }
void RecordingHost::postToUiThread(std::function<void()> call) { queue_.post(std::move(call)); }
void RecordingHost::endDialog(int result) { checkThread(); endDialogResult = result; }
void RecordingHost::destroyDialog() { checkThread(); destroyed = true; }
void RecordingHost::postQuit(int code) { checkThread(); quitCode = code; }

} // namespace tarv
