// TarvFirmwareUpload.exe, the dialog application users install: this
// machine's controllers and nothing else. Its command line takes only
// "/expertMode"; it reads no variable of the environment.
#include <windows.h>

#include <memory>

#include "app/win32/dialog_application.h"
#include "platform/system_backends.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    if (!tarv::win32::startsOnThisPlatform())
        return 0;
    tarv::Result<std::unique_ptr<tarv::platform::SystemBackends>> system = tarv::platform::createSystemBackends();
    if (!system) {
        tarv::win32::showStartError(system.error().text().c_str());
        return 1;
    }
    const std::unique_ptr<tarv::platform::SystemBackends> backends = std::move(system).value();
    return tarv::win32::runDialogApplication(instance, commandLine, backends->backends(), {});
}
