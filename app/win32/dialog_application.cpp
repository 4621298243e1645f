/*
 * Runs the main dialog that both builds share. It checks the platform, builds the registry,
 * optional relay, host and dialog, runs the modal dialog, then tears them down in reverse order.
 * dialogProc reaches the dialog and host through two file globals: they are set before the modal
 * loop starts, and theDialog is cleared on WM_DESTROY. kServeCallsMessage, which the host posts
 * when a worker queues a call, makes the UI thread serve the call queue.
 */
#include "app/win32/dialog_application.h"

#include <memory>
#include <type_traits>

#include "app/command_line.h"
#include "app/main_dialog.h"
#include "app/win32/ui_scan_timer.h"
#include "app/win32/win32_dialog_host.h"
#include "devices/device_change_relay.h"
#include "devices/device_registry.h"
#include "platform/message_window.h"

namespace tarv::win32 {

namespace {

constexpr const char* kErrorCaption = "Error";
// The wProcessorArchitecture value that runsOnX64 compares against for 64-bit x86.
constexpr WORD kProcessorArchitectureAmd64 = 9;

// Let the dialog procedure reach the dialog and its host; cleared when the
// dialog window is destroyed.
MainDialog* theDialog = nullptr;
Win32DialogHost* theHost = nullptr;

INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    // Messages that arrive before the globals are set or after WM_DESTROY are left to the default
    // dialog handling.
    MainDialog* dialog = theDialog;
    if (!dialog)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        // attach fails when any expected control is missing; either failure ends the run with quit
        // code 1. Returning TRUE lets the system set the default focus.
        if (!theHost->attach(window, [dialog] { return dialog->progressModel(); }) || !dialog->initialize())
            PostQuitMessage(1);
        return TRUE;
    case WM_COMMAND:
        return dialog->onCommand(LOWORD(wParam)) ? TRUE : FALSE;
    case WM_CLOSE:
        dialog->onClose();
        return TRUE;
    case WM_DESTROY:
        // The host is detached first, so its wake stops posting to a window being destroyed.
        theHost->detach();
        theDialog = nullptr;
        return FALSE;
    case kServeCallsMessage:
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

void showStartError(const char* text)
{
    MessageBoxA(nullptr, text, kErrorCaption, MB_ICONEXCLAMATION);
}

bool startsOnThisPlatform()
{
    if (runsOnX64())
        return true;
    showStartError("This software is meant to be run on x64 platforms only.");
    return false;
}

bool runsOnX64()
{
    // GetNativeSystemInfo where the system has it (a 32-bit process on a
    // 64-bit system sees the truth), else GetSystemInfo.
    using NativeInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
    SYSTEM_INFO info{};
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    // The cast through void* turns the FARPROC into the typed function pointer.
    auto native = kernel ? reinterpret_cast<NativeInfoFunction>(
                               reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")))
                         : nullptr;
    if (native)
        native(&info);
    else
        GetSystemInfo(&info);
    return info.wProcessorArchitecture == kProcessorArchitectureAmd64;
}

int runDialogApplication(HINSTANCE instance, const char* commandLine, const platform::Backends& backends,
                         const DialogApplicationOptions& options)
{
    // The registry needs discovery and settings, and the host needs sync.
    if (!backends.sync || !backends.discovery || !backends.settings) {
        showStartError("The device services of this system are incomplete.");
        return 1;
    }

    UiScanTimer scanTimer;
    auto registry = std::make_unique<DeviceRegistry>(*backends.discovery, *backends.settings, scanTimer);
    // After the registry, whose window the notifications go to.
    std::unique_ptr<DeviceChangeRelay> relay;
    if (options.relayedNotifications)
        relay = std::make_unique<DeviceChangeRelay>(*options.relayedNotifications, [] {
            platform::sendInterfaceChangeToDeviceManagerWindow(true);
        });

    const bool expertMode = commandLineHasExpertMode(commandLine);

    LibraryHandle richEdit(LoadLibraryA("RICHED20.DLL"));
    if (!richEdit) {
        showStartError("Failed to load riched20.dll");
        // The relay is reset before the registry, in the same order as the normal teardown.
        relay.reset();
        registry.reset();
        return 1;
    }

    Win32DialogHost host(instance, *backends.sync, options.captionNote);
    auto dialog = std::make_unique<MainDialog>(registry.get(), expertMode, host, backends);
    // Both globals must be set before DialogBoxParamA, because WM_INITDIALOG is delivered inside
    // that call.
    theHost = &host;
    theDialog = dialog.get();

    // -1 means the dialog could not be created; any other return is the value given to EndDialog.
    if (DialogBoxParamA(instance, MAKEINTRESOURCEA(kMainDialogTemplate), nullptr, dialogProc, 0) == -1)
        showStartError("Failed to open main dialog.");

    // Reverse order: the library, the dialog (what the teardown has not
    // released yet, after Escape), the relay, the registry.
    theDialog = nullptr;
    // The globals and library are released first, then the dialog, then host calls are shut down
    // before the relay and registry go.
    richEdit.reset();
    dialog.reset();
    host.shutDownCalls();
    relay.reset();
    registry.reset();
    return 0;
}

} // namespace tarv::win32
