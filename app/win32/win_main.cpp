// TarvFirmwareUpload.exe: checks the platform, sets up the device registry
// with its scan timer, reads the "/expertMode" switch, loads the rich edit
// library and runs the main dialog as a modal dialog box; then tears it all
// down in reverse order.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "app/command_line.h"
#include "app/main_dialog.h"
#include "app/win32/app_backends.h"
#include "app/win32/ui_scan_timer.h"
#include "app/win32/win32_dialog_host.h"
#include "devices/device_registry.h"

namespace {

using tarv::MainDialog;
using tarv::win32::Win32DialogHost;

constexpr const char* kErrorCaption = "Error";
constexpr WORD kProcessorArchitectureAmd64 = 9;

HINSTANCE appInstance = nullptr;
// Let the dialog procedure reach the dialog and its host; cleared when the
// dialog window is destroyed.
MainDialog* theDialog = nullptr;
Win32DialogHost* theHost = nullptr;

void showError(const char* text)
{
    MessageBoxA(nullptr, text, kErrorCaption, MB_ICONEXCLAMATION);
}

// The native processor architecture: GetNativeSystemInfo where the system
// has it (a 32-bit process on a 64-bit system sees the truth), else
// GetSystemInfo.
WORD nativeProcessorArchitecture()
{
    using NativeInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
    SYSTEM_INFO info{};
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto native = kernel ? reinterpret_cast<NativeInfoFunction>(
                               reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")))
                         : nullptr;
    if (native)
        native(&info);
    else
        GetSystemInfo(&info);
    return info.wProcessorArchitecture;
}

INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    MainDialog* dialog = theDialog;
    if (!dialog)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        if (!theHost->attach(window, [dialog] { return dialog->progressModel(); }) || !dialog->initialize())
            PostQuitMessage(1);
        return TRUE;
    case WM_COMMAND:
        return dialog->onCommand(LOWORD(wParam)) ? TRUE : FALSE;
    case WM_CLOSE:
        dialog->onClose();
        return TRUE;
    case WM_DESTROY:
        theHost->detach();
        theDialog = nullptr;
        return FALSE;
    case tarv::win32::kServeCallsMessage:
        theHost->serveCalls();
        return TRUE;
    default:
        return FALSE;
    }
}

// Frees the rich edit library when the run ends.
struct LibraryDeleter {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using LibraryHandle = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    appInstance = instance;
    if (nativeProcessorArchitecture() != kProcessorArchitectureAmd64) {
        showError("This software is meant to be run on x64 platforms only.");
        return 0;
    }

    // The simulator or the machine's own devices behind the registry.
    tarv::Result<std::unique_ptr<tarv::win32::AppBackends>> opened = tarv::win32::AppBackends::open();
    if (!opened) {
        showError(opened.error().text().c_str());
        return 1;
    }
    const std::unique_ptr<tarv::win32::AppBackends> backends = std::move(opened).value();
    const tarv::platform::Backends& platform = backends->backends();
    if (!platform.sync || !platform.deviceTree || !platform.settings) {
        showError("The device services of this system are incomplete.");
        return 1;
    }

    tarv::win32::UiScanTimer scanTimer;
    auto registry = std::make_unique<tarv::DeviceRegistry>(*platform.deviceTree, *platform.settings, scanTimer);

    const bool expertMode = tarv::commandLineHasExpertMode(commandLine);

    LibraryHandle richEdit(LoadLibraryA("RICHED20.DLL"));
    if (!richEdit) {
        showError("Failed to load riched20.dll");
        registry.reset();
        return 1;
    }

    Win32DialogHost host(appInstance, *platform.sync);
    auto dialog = std::make_unique<MainDialog>(registry.get(), expertMode, host, platform);
    theHost = &host;
    theDialog = dialog.get();

    if (DialogBoxParamA(appInstance, MAKEINTRESOURCEA(tarv::win32::kMainDialogTemplate), nullptr, dialogProc, 0) ==
        -1)
        showError("Failed to open main dialog.");

    // Reverse order: the library, the dialog (what the teardown has not
    // released yet, after Escape), the registry.
    theDialog = nullptr;
    richEdit.reset();
    dialog.reset();
    host.shutDownCalls();
    registry.reset();

    // A replayed recording that the dialog left is a failed run (for the
    // tests and the developer who replays a user's session).
    const std::string verdict = backends->replayVerdict();
    if (!verdict.empty()) {
        std::fprintf(stderr, "TarvFirmwareUpload: replay: %s\n", verdict.c_str());
        return 1;
    }
    return 0;
}
