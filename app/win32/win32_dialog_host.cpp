#include "app/win32/win32_dialog_host.h"

#include <commdlg.h>
#include <richedit.h>

#include <atomic>
#include <utility>
#include <vector>

namespace tarv::win32 {

namespace {

// The EM_SETCHARFORMAT record the log view uses is the 60-byte ANSI one.
static_assert(sizeof(CHARFORMATA) == 60, "CHARFORMATA is 60 bytes");

// The control members in the order the construction fetches them.
constexpr int kControlIds[] = {
    kCurrentHeading, kCurrentVersionText, kCurrentDateText, kCurrentTimeText, kNewHeading,  kNewVersionText,
    kNewDateText,    kNewTimeText,        kTusbCheckBox,    kStm32CheckBox,   kSerialLabel, kSerialEdit,
    kSensitivityLabel, kSensitivityEdit,  kOpenButton,      kUpdateButton,    kProgressControl, kLogView,
};

// The one host whose progress control is subclassed; its window procedure
// finds the host here.
std::atomic<Win32DialogHost*> progressHost{nullptr};

// The open-file dialog's buffers, kept for the process: the next dialog
// starts with the path chosen last.
char chosenFileName[261];
char chosenFileTitle[260];

} // namespace

Win32DialogHost::Win32DialogHost(HINSTANCE instance, platform::Sync& sync, std::string captionNote)
    : instance_(instance), captionNote_(std::move(captionNote)), queue_(sync, [this] { wake(); }), waiter_(queue_), installedWaiter_(waiter_)
{
    for (int pen = 0; pen < 4; ++pen)
        pens_[pen] = CreatePen(PS_SOLID, 0, COLORREF(kPenColours[pen]));
}

Win32DialogHost::~Win32DialogHost()
{
    queue_.shutDown();
    if (progressControl_ && previousProgressProc_ && IsWindow(progressControl_))
        SetWindowLongPtrA(progressControl_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProgressProc_));
    Win32DialogHost* self = this;
    progressHost.compare_exchange_strong(self, nullptr);
    for (HPEN pen : pens_)
        if (pen)
            DeleteObject(pen);
    if (titleFont_)
        DeleteObject(titleFont_);
}

bool Win32DialogHost::attach(HWND dialog, std::function<ProgressModel*()> model)
{
    dialog_ = dialog;
    model_ = std::move(model);
    queue_.bindToCurrentThread();

    // Centre on the screen, keeping size and z-order.
    RECT rect;
    if (GetWindowRect(dialog, &rect)) {
        const int x = (GetSystemMetrics(SM_CXSCREEN) - (rect.right - rect.left)) / 2;
        const int y = (GetSystemMetrics(SM_CYSCREEN) - (rect.bottom - rect.top)) / 2;
        SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }

    for (int id : kControlIds)
        if (!GetDlgItem(dialog, id))
            return false;
    progressControl_ = GetDlgItem(dialog, kProgressControl);
    logView_ = GetDlgItem(dialog, kLogView);

    // The headings in a bold 12-point face; without the font they keep the
    // dialog's.
    HDC dc = GetDC(dialog);
    const int resolution = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(dialog, dc);
    titleFont_ = CreateFontA(-MulDiv(12, resolution, 72), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             "Microsoft Sans Serif");
    if (titleFont_) {
        SendMessageA(control(kCurrentHeading), WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), TRUE);
        SendMessageA(control(kNewHeading), WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), TRUE);
    }

    progressHost.store(this);
    previousProgressProc_ = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(progressControl_, GWLP_WNDPROC));
    SetWindowLongPtrA(progressControl_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&progressWindowProc));
    return true;
}

void Win32DialogHost::detach()
{
    dialog_ = nullptr;
}

void Win32DialogHost::wake()
{
    // Any modal loop of the UI thread dispatches this to the dialog.
    if (HWND dialog = dialog_)
        PostMessageA(dialog, kServeCallsMessage, 0, 0);
}

HWND Win32DialogHost::control(int id) const
{
    return dialog_ ? GetDlgItem(dialog_, id) : nullptr;
}

// ---- Controls ----------------------------------------------------------------

void Win32DialogHost::setControlText(int id, const char* text) { SetWindowTextA(control(id), text ? text : ""); }

std::string Win32DialogHost::controlText(int id, std::size_t bufferSize)
{
    if (bufferSize == 0)
        return {};
    std::vector<char> buffer(bufferSize, '\0');
    const int length = GetWindowTextA(control(id), buffer.data(), int(bufferSize));
    return std::string(buffer.data(), length > 0 ? std::size_t(length) : 0);
}

void Win32DialogHost::enableControl(int id, bool enabled) { EnableWindow(control(id), enabled ? TRUE : FALSE); }

void Win32DialogHost::showControl(int id, bool shown) { ShowWindow(control(id), shown ? SW_SHOW : SW_HIDE); }

bool Win32DialogHost::isChecked(int id)
{
    return SendMessageA(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32DialogHost::setChecked(int id, bool checked)
{
    SendMessageA(control(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Win32DialogHost::focusControl(int id)
{
    // Through the dialog manager, which also moves the default button.
    if (HWND target = control(id))
        SendMessageA(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
}

int Win32DialogHost::focusedControl()
{
    HWND focus = GetFocus();
    HWND dialog = dialog_;
    if (!focus || !dialog || GetParent(focus) != dialog)
        return 0;
    return GetDlgCtrlID(focus);
}

bool Win32DialogHost::canTakeFocus(int id)
{
    HWND window = control(id);
    return window && IsWindowEnabled(window) && IsWindowVisible(window);
}

void Win32DialogHost::setCaption(const char* text)
{
    const std::string caption = std::string(text ? text : "") + captionNote_;
    SetWindowTextA(dialog_, caption.c_str());
}

// ---- Message boxes and the open-file dialog -----------------------------------

int Win32DialogHost::messageBox(const char* text, const char* caption, uint32_t style)
{
    return MessageBoxA(dialog_, text, caption, style);
}

void Win32DialogHost::closeMessageBox(const char* caption)
{
    // The box is a top-level window titled caption whose owner is the dialog;
    // closing it answers Cancel. Another program's window may have the same
    // title, so every window of that title is looked at.
    if (!dialog_)
        return;
    for (HWND box = FindWindowExA(nullptr, nullptr, nullptr, caption); box;
         box = FindWindowExA(nullptr, box, nullptr, caption)) {
        if (GetParent(box) == dialog_) {
            SendMessageA(box, WM_CLOSE, 0, 0);
            return;
        }
    }
}

bool Win32DialogHost::chooseFile(const OpenFileRequest& request, std::string& path)
{
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = dialog_;
    dialog.hInstance = instance_;
    dialog.lpstrFilter = request.filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = chosenFileName;
    dialog.nMaxFile = sizeof chosenFileName;
    dialog.lpstrFileTitle = chosenFileTitle;
    dialog.nMaxFileTitle = sizeof chosenFileTitle;
    dialog.lpstrInitialDir = request.initialDirectory;
    dialog.lpstrTitle = request.title;
    dialog.Flags = request.flags;
    if (!GetOpenFileNameA(&dialog)) {
        CommDlgExtendedError(); // read and ignored: cancelled or failed alike
        return false;
    }
    path = chosenFileName;
    return true;
}

// ---- Log view ----------------------------------------------------------------------

void Win32DialogHost::appendLogLine(LogLevel level, const char* line)
{
    if (!logView_)
        return;
    // The end of the text, as the control counts it.
    const LRESULT length = SendMessageA(logView_, WM_GETTEXTLENGTH, 0, 0);
    CHARRANGE end{LONG(length), LONG(length)};
    SendMessageA(logView_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));

    // Colour and face of the line; effects 0, so the colour is not automatic.
    CHARFORMATA format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_COLOR | CFM_FACE;
    format.dwEffects = 0;
    format.crTextColor = COLORREF(logLevelColour(level));
    lstrcpynA(format.szFaceName, "Courier New", LF_FACESIZE);
    SendMessageA(logView_, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));

    SendMessageA(logView_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line ? line : ""));

    // The end in view. Scrolling by lines leaves the view where a whole
    // number of lines begins, which cuts or hides the last one when the box
    // is not a whole number of lines high; the bottom of the text, after the
    // final line break, at the bottom of the box shows the last line whole.
    SendMessageA(logView_, WM_VSCROLL, SB_BOTTOM, 0);
}

void Win32DialogHost::clearLog()
{
    if (logView_)
        SetWindowTextA(logView_, "");
}

// ---- Progress control ------------------------------------------------------------------

bool Win32DialogHost::progressClientSpan(int& left, int& right)
{
    RECT client;
    if (!progressControl_ || !GetClientRect(progressControl_, &client))
        return false;
    left = client.left;
    right = client.right;
    return true;
}

void Win32DialogHost::invalidateProgressColumns(int x0, int x1End)
{
    RECT client;
    if (!progressControl_ || !GetClientRect(progressControl_, &client))
        return;
    RECT columns{x0, client.top, x1End, client.bottom};
    InvalidateRect(progressControl_, &columns, FALSE);
}

LRESULT CALLBACK Win32DialogHost::progressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Win32DialogHost* host = progressHost.load();
    if (host && message == WM_PAINT) {
        host->paintProgress(window);
        return 0;
    }
    if (message == WM_ERASEBKGND)
        return 1; // the painting covers every column
    WNDPROC previous = host ? host->previousProgressProc_ : nullptr;
    return previous ? CallWindowProcA(previous, window, message, wParam, lParam)
                    : DefWindowProcA(window, message, wParam, lParam);
}

void Win32DialogHost::paintProgress(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    // One vertical line per column, from the left edge to the right edge
    // inclusive, over the full height.
    const ProgressModel* model = model_ ? model_() : nullptr;
    std::vector<uint8_t> pens = model ? model->columnPens(client.left, client.right)
                                      : std::vector<uint8_t>(std::size_t(client.right - client.left + 1), kPenBlack);
    HGDIOBJ kept = nullptr;
    int x = client.left;
    for (uint8_t pen : pens) {
        HGDIOBJ previous = SelectObject(dc, pens_[pen & 3]);
        if (!kept)
            kept = previous;
        MoveToEx(dc, x, 0, nullptr);
        LineTo(dc, x, client.bottom - client.top);
        ++x;
    }
    if (kept)
        SelectObject(dc, kept);
    EndPaint(window, &paint);
}

// ---- Layout and the dialog's end --------------------------------------------------------

void Win32DialogHost::trimControl(int id, int dx, int dw)
{
    HWND window = id == 0 ? dialog_.load() : control(id);
    RECT rect;
    if (!window || !GetWindowRect(window, &rect))
        return;
    if (id != 0) {
        // Controls move in the dialog's client coordinates.
        MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&rect), 2);
    }
    // The + 1 makes each moved window one pixel wider and taller than before.
    MoveWindow(window, rect.left + dx, rect.top, rect.right - rect.left + 1 + dw, rect.bottom - rect.top + 1, FALSE);
}

void Win32DialogHost::endDialog(int result) { EndDialog(dialog_, result); }

void Win32DialogHost::destroyDialog() { DestroyWindow(dialog_); }

void Win32DialogHost::postQuit(int code) { PostQuitMessage(code); }

} // namespace tarv::win32
