// TarvFirmwareUpload-demo.exe: the dialog application on virtual controllers,
// for demonstrations and tests; never shipped. The scenario comes from
// TARVFW_SIMULATE (unset or empty: a simulator without controllers), and the
// caption says on every line that the controllers are virtual. Plugging and
// unplugging a virtual controller raises the device notification the system
// would raise, so the dialog notices at once, as it does with real ones.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/win32/dialog_application.h"
#include "sim/sim_backends.h"

namespace {

constexpr const char* kSimulateVariable = "TARVFW_SIMULATE";
constexpr const char* kVirtualNote = " - virtual controllers";

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    if (!tarv::win32::startsOnThisPlatform())
        return 0;
    const char* scenario = std::getenv(kSimulateVariable);
    tarv::Result<std::unique_ptr<tarv::sim::SimBackends>> simulated =
        tarv::sim::SimBackends::create(scenario ? scenario : "");
    if (!simulated) {
        const std::string text = std::string("Bad ") + kSimulateVariable + " scenario: " + simulated.error().text();
        tarv::win32::showStartError(text.c_str());
        return 1;
    }
    const std::unique_ptr<tarv::sim::SimBackends> sim = std::move(simulated).value();

    tarv::win32::DialogApplicationOptions options;
    options.captionNote = kVirtualNote;
    options.relayedNotifications = &sim->notifications();
    const int exitCode = tarv::win32::runDialogApplication(instance, commandLine, sim->backends(), options);

    // A replayed recording that the dialog left is a failed run (for the
    // tests and the developer who replays a user's session).
    const std::string verdict = sim->simulation().replayVerdict();
    if (!verdict.empty()) {
        std::fprintf(stderr, "TarvFirmwareUpload-demo: replay: %s\n", verdict.c_str());
        return 1;
    }
    return exitCode;
}
