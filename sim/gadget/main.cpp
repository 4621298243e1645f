// tarv-gadget: a virtual TARV controller as a real USB device. Makes the
// controller's composite device (audio + HID interface 2) through configfs on
// a USB device controller and answers the protocol on the HID function's node
// with the simulator's controller model, so that the host it is plugged into
// (a PC on a cable, or this very kernel through a virtual host controller)
// sees a controller. Linux only; needs root (configfs).
//
//   tarv-gadget [--udc NAME] [--name NAME] CONTROLLER
//   tarv-gadget --udc fe980000.usb '0300:TV000123,fw=1.03,memory=/var/lib/tarv/TV000123.bin'
//
// CONTROLLER is one controller of the simulator's scenario language. It runs
// until SIGINT or SIGTERM; then it leaves the bus (the host sees an unplug),
// removes the gadget and writes the memories back to memory= if given.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/linux/unique_fd.h"
#include "sim/gadget/configfs_gadget.h"
#include "sim/gadget/hidg_link.h"
#include "sim/scenario.h"
#include "sim/virtual_controller.h"

namespace {

using namespace tarv;
using namespace tarv::sim;

constexpr const char* kUsage =
    "usage: tarv-gadget [--udc NAME] [--name NAME] CONTROLLER\n"
    "  CONTROLLER  one controller as in --simulate, e.g. '0300:TV000123,fw=1.03,memory=tv.bin'\n"
    "  --udc NAME  the USB device controller (a name under /sys/class/udc; default: the only one)\n"
    "  --name NAME the configfs gadget's name (default: tarv-SERIAL)\n";

int fail(const std::string& text, int code = 1)
{
    std::fprintf(stderr, "tarv-gadget: %s\n", text.c_str());
    return code;
}

// Keys about the host's side of the link or about presence over time have no
// meaning here: the real host moves the reports, and the real bus (the cable,
// the UDC) decides when the device is there.
Result<void> checkForGadget(const ControllerSpec& controllerSpec)
{
    if (controllerSpec.kind == ControllerKind::Pid2702)
        return Error(ErrorKind::Invalid, "kind 2702 (two USB devices) cannot be made as one gadget: use 0300 or 0202");
    const char* refused = nullptr;
    if (controllerSpec.plugAtSeconds)
        refused = "plug";
    else if (controllerSpec.unplugAtSeconds)
        refused = "unplug";
    else if (controllerSpec.unplugAfter != 0)
        refused = "unplug-after";
    else if (controllerSpec.replugAfterUploadMs)
        refused = "replug-after-upload";
    else if (controllerSpec.quota != 0)
        refused = "quota";
    else if (controllerSpec.link == LinkModel::Usb)
        refused = "link";
    if (refused)
        return Error(ErrorKind::Invalid, std::string("option '") + refused
                                             + "' does not apply to a USB device: the host and the bus decide that");
    return {};
}

struct Options {
    std::string udc;
    std::string name;
    std::string controller;
};

Result<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--udc" || arg == "--name") && i + 1 < argc) {
            (arg == "--udc" ? options.udc : options.name) = argv[++i];
        } else if (arg.rfind("-", 0) == 0 || !options.controller.empty()) {
            return Error(ErrorKind::Invalid, "unexpected argument '" + std::string(arg) + "'");
        } else {
            options.controller = arg;
        }
    }
    if (options.controller.empty())
        return Error(ErrorKind::Invalid, "no controller given");
    return options;
}

int run(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Result<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return fail(options.error().text(), 2);
    }
    Result<Scenario> scenario = parseScenario(options->controller);
    if (!scenario)
        return fail(scenario.error().text(), 2);
    if (scenario->controllers.size() != 1)
        return fail("give exactly one controller (a gadget is one USB device)", 2);
    const ControllerSpec& controllerSpec = scenario->controllers.front();
    if (Result<void> usable = checkForGadget(controllerSpec); !usable)
        return fail(usable.error().text(), 2);

    std::string udc = options->udc;
    if (udc.empty()) {
        const std::vector<std::string> udcs = availableUdcs();
        if (udcs.size() != 1) {
            std::string names;
            for (const std::string& name : udcs)
                names += (names.empty() ? "" : ", ") + name;
            return fail(udcs.empty() ? "this machine has no USB device controller (/sys/class/udc is empty)"
                                     : "several USB device controllers (" + names + "): choose one with --udc",
                        2);
        }
        udc = udcs.front();
    }

    // SIGINT and SIGTERM end the link's loop through a descriptor, so that
    // every destructor runs (gadget removed, memories written back).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    platform::UniqueFd stop(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
    if (!stop.valid())
        return fail(std::string("signalfd: ") + std::strerror(errno));

    Result<std::shared_ptr<VirtualController>> controller =
        VirtualController::create(controllerSpec, VirtualController::Clock::now());
    if (!controller)
        return fail(controller.error().text());
    const std::shared_ptr<VirtualController>& model = controller.value();

    GadgetIdentity identity;
    identity.vendorId = 0x3F5D;
    identity.productId = controllerSpec.kind == ControllerKind::Pid0300 ? 0x0300 : 0x0202;
    identity.bcdDevice = model->bootedVersionBcd();
    identity.serial = model->serialNumber();
    if (controllerSpec.noSerialString)
        identity.serial.clear();
    const std::string name = options->name.empty() ? "tarv-" + controllerSpec.serial : options->name;
    Result<std::unique_ptr<ConfigfsGadget>> gadget =
        ConfigfsGadget::create("/sys/kernel/config/usb_gadget", name, identity, udc);
    if (!gadget)
        return fail(gadget.error().text());
    Result<std::string> node = gadget.value()->hidNode();
    if (!node)
        return fail(node.error().text());
    Result<std::unique_ptr<HidgLink>> link = HidgLink::open(model, *node, "/sys/class/udc/" + udc + "/state");
    if (!link)
        return fail(link.error().text());
    std::printf("tarv-gadget: controller %s (%04X:%04X, firmware %X.%02X) on %s, answering on %s\n",
                identity.serial.c_str(), identity.vendorId, identity.productId, identity.bcdDevice >> 8,
                identity.bcdDevice & 0xFF, udc.c_str(), node->c_str());
    std::fflush(stdout);
    Result<void> ran = link.value()->run(stop.get());
    if (!ran)
        return fail(ran.error().text());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return run(argc, argv);
}
