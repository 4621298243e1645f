// tarv-usbip-plug: plugs the gadget bound to a usbip-vudc UDC into a
// vhci_hcd port of the same kernel, with no network and no usbip tools: one
// Unix socket pair, one end handed to the virtual UDC, the other to the
// virtual host controller. Both keep their end; this program then exits.
// Writing the port number to vhci_hcd's detach attribute unplugs the device.
// Lets one machine (a test guest) be both the controller and its host.
//
//   tarv-usbip-plug UDC PORT      e.g. tarv-usbip-plug usbip-vudc.0 0
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/unique_fd.h"

namespace {

bool writeAttribute(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        std::fprintf(stderr, "tarv-usbip-plug: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fputs(text.c_str(), file) >= 0;
    const int error = errno;
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "tarv-usbip-plug: writing '%s' to %s: %s\n", text.c_str(), path.c_str(),
                     std::strerror(written ? errno : error));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    char* end = nullptr;
    const long port = argc == 3 ? std::strtol(argv[2], &end, 10) : -1;
    if (argc != 3 || *end != '\0' || port < 0 || port > 255) {
        std::fprintf(stderr, "usage: tarv-usbip-plug UDC PORT   (e.g. usbip-vudc.0 0)\n");
        return 2;
    }
    const std::string udc = argv[1];
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::perror("tarv-usbip-plug: socketpair");
        return 1;
    }
    const tarv::platform::UniqueFd deviceEnd(pair[0]);
    const tarv::platform::UniqueFd hostEnd(pair[1]);
    // The UDC's class entry leads to its platform device, which takes the socket.
    if (!writeAttribute("/sys/class/udc/" + udc + "/device/usbip_sockfd", std::to_string(deviceEnd.get())))
        return 1;
    // "port sockfd devid speed": devid is any bus/device number pair; 3 is high speed.
    const std::string attach = std::to_string(port) + " " + std::to_string(hostEnd.get()) + " " +
                               std::to_string((1 << 16) | (port + 2)) + " 3";
    if (!writeAttribute("/sys/devices/platform/vhci_hcd.0/attach", attach))
        return 1;
    return 0;
}
