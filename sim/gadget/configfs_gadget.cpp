/*
 * Builds a USB gadget by writing the kernel's configfs tree. create checks the root and the name
 * and makes the gadget directory; then build runs its steps in order and stops at the first error.
 * Each directory and link made is recorded in made_, and the UDC binding in bound_. That lets the
 * destructor undo exactly what was done, in reverse, whether build finished or stopped part way.
 * hidNode maps the HID function's device numbers to its /dev node through sysfs, and availableUdcs
 * lists the controllers a gadget can bind to.
 */
#include "sim/gadget/configfs_gadget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace tarv::sim {
namespace {

namespace fs = std::filesystem;

// Vendor page FF00, one application collection, a 64-byte input report and a
// 32-byte output report, no report ID: the controller's HID interface.
const std::vector<uint8_t> kReportDescriptor = {
    0x06, 0x00, 0xFF,   // usage page (vendor FF00)
    0x09, 0x01,         // usage 1
    0xA1, 0x01,         // collection (application)
    0x15, 0x00,         //   logical minimum 0
    0x26, 0xFF, 0x00,   //   logical maximum 255
    0x75, 0x08,         //   report size 8
    0x95, 0x40,         //   report count 64
    0x09, 0x01,         //   usage 1
    0x81, 0x02,         //   input (data, variable, absolute)
    0x95, 0x20,         //   report count 32
    0x09, 0x01,         //   usage 1
    0x91, 0x02,         //   output (data, variable, absolute)
    0xC0,               // end collection
};

// Formats ids as configfs takes them, e.g. 0xab as "0x00ab"; eight bytes hold the six characters
// and the null.
std::string hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

std::string systemError(const std::string& what)
{
    // Reads errno when called, so callers build the message right after the failing call.
    return what + ": " + std::strerror(errno);
}

// Writes the whole text in one write(), as configfs and sysfs attributes want.
bool writeAttribute(const std::string& path, const void* data, std::size_t size)
{
    // O_NOFOLLOW refuses a symlink standing in place of the attribute.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const ssize_t n = ::write(fd, data, size);
    // close may change errno, so the write's error is saved and put back for systemError.
    const int error = errno;
    ::close(fd);
    errno = error;
    // A short write counts as a failure, since the attribute must arrive in one piece.
    return n == ssize_t(size);
}

} // namespace

Result<std::unique_ptr<ConfigfsGadget>> ConfigfsGadget::create(const std::string& configfsRoot,
                                                               const std::string& name,
                                                               const GadgetIdentity& identity,
                                                               const std::string& udc)
{
    std::error_code error;
    // Passing error keeps is_directory from throwing; a root that cannot be checked counts as
    // missing.
    if (!fs::is_directory(configfsRoot, error))
        return Error(ErrorKind::NotFound,
                     configfsRoot + " is missing: load libcomposite and mount configfs on /sys/kernel/config");
    const std::string directory = configfsRoot + "/" + name;
    // A gadget directory that is already there is refused, neither reused nor removed.
    if (fs::exists(directory, error))
        return Error(ErrorKind::Busy, directory + " exists already: another gadget of that name runs");
    std::unique_ptr<ConfigfsGadget> gadget(new ConfigfsGadget(directory));
    if (::mkdir(directory.c_str(), 0755) != 0)
        return Error(ErrorKind::Io, systemError("cannot make " + directory));
    Result<void> built = gadget->build(identity, udc);
    if (!built)
        return std::move(built).error();   // the destructor removes what was made
    return gadget;
}

Result<void> ConfigfsGadget::build(const GadgetIdentity& identity, const std::string& udc)
{
    // Runs the steps in order and returns the first failure; later steps never run, so made_
    // covers only what exists.
    auto all = [](std::initializer_list<std::function<Result<void>()>> steps) -> Result<void> {
        for (const auto& step : steps) {
            Result<void> done = step();
            if (!done)
                return done;
        }
        return {};
    };
    // configfs makes a function when its type.instance directory is made, so a missing kernel
    // function shows as a failed mkdir.
    const std::string audio = "functions/uac1.audio";
    const std::string hid = "functions/hid.tarv";
    return all({
        [&] { return write("idVendor", hex4(identity.vendorId)); },
        [&] { return write("idProduct", hex4(identity.productId)); },
        [&] { return write("bcdDevice", hex4(identity.bcdDevice)); },
        [&] { return write("bcdUSB", "0x0200"); },
        [&] { return makeDirectory("strings/0x409"); },
        [&] { return write("strings/0x409/serialnumber", identity.serial); },
        [&] { return write("strings/0x409/manufacturer", "TARV"); },
        [&] { return write("strings/0x409/product", "TARV controller"); },
        [&] { return makeDirectory("configs/c.1"); },
        [&] { return makeDirectory("configs/c.1/strings/0x409"); },
        [&] { return write("configs/c.1/strings/0x409/configuration", "audio + HID"); },
        [&] { return write("configs/c.1/MaxPower", "100"); },
        // Interfaces 0 (audio control) and 1 (the isochronous OUT stream the
        // host plays to); no capture stream, so that HID is interface 2.
        [&] { return makeDirectory(audio); },
        [&] { return write(audio + "/c_chmask", "3"); },
        [&] { return write(audio + "/c_srate", "48000"); },
        [&] { return write(audio + "/c_ssize", "2"); },
        [&] { return write(audio + "/p_chmask", "0"); },
        [&] { return link(audio, "configs/c.1/uac1.audio"); },
        [&] { return makeDirectory(hid); },
        [&] { return write(hid + "/protocol", "0"); },
        [&] { return write(hid + "/subclass", "0"); },
        [&] { return write(hid + "/report_length", "64"); },
        [&] { return writeBytes(hid + "/report_desc", kReportDescriptor); },
        [&] { return link(hid, "configs/c.1/hid.tarv"); },
        [&]() -> Result<void> {
            // Binding comes last, once the configuration is complete; only after it succeeds does
            // bound_ make the destructor unbind.
            if (!writeAttribute(directory_ + "/UDC", udc.data(), udc.size()))
                return Error(ErrorKind::Io, systemError("cannot bind the gadget to UDC '" + udc + "'"));
            bound_ = true;
            return {};
        },
    });
}

Result<void> ConfigfsGadget::makeDirectory(const std::string& relative)
{
    // configfs makes some directories itself (strings/, configs/, functions/).
    std::error_code error;
    std::string made;
    // Walks the path one component at a time, e.g. configs/c.1/strings/0x409 as configs,
    // configs/c.1, configs/c.1/strings, then the whole path. Components already there are skipped
    // and not recorded, so teardown removes only what this made.
    for (const auto& part : fs::path(relative)) {
        made = made.empty() ? part.string() : made + "/" + part.string();
        const std::string full = directory_ + "/" + made;
        if (fs::is_directory(full, error))
            continue;
        if (::mkdir(full.c_str(), 0755) != 0)
            return Error(ErrorKind::Io, systemError("cannot make " + full + " (is the kernel's gadget function there?)"));
        made_.push_back(made);
    }
    return {};
}

Result<void> ConfigfsGadget::write(const std::string& relative, const std::string& text)
{
    const std::string path = directory_ + "/" + relative;
    if (!writeAttribute(path, text.data(), text.size()))
        return Error(ErrorKind::Io, systemError("cannot write '" + text + "' to " + path));
    return {};
}

Result<void> ConfigfsGadget::writeBytes(const std::string& relative, const std::vector<uint8_t>& bytes)
{
    const std::string path = directory_ + "/" + relative;
    if (!writeAttribute(path, bytes.data(), bytes.size()))
        return Error(ErrorKind::Io, systemError("cannot write " + path));
    return {};
}

Result<void> ConfigfsGadget::link(const std::string& function, const std::string& config)
{
    const std::string target = directory_ + "/" + function;
    const std::string path = directory_ + "/" + config;
    if (::symlink(target.c_str(), path.c_str()) != 0)
        return Error(ErrorKind::Io, systemError("cannot link " + function + " into " + config));
    // Recorded only after success, so a link that failed is never unlinked.
    made_.push_back(config);
    return {};
}

ConfigfsGadget::~ConfigfsGadget()
{
    // Writing a newline empties UDC, which unbinds the gadget; this happens before any link or
    // directory is removed.
    if (bound_ && !writeAttribute(directory_ + "/UDC", "\n", 1))
        std::fprintf(stderr, "%s\n", systemError("cannot unbind " + directory_).c_str());
    // Links and directories go in the reverse order of their making; configfs
    // removes the attributes with their directory.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        const std::string path = directory_ + "/" + *it;
        struct stat status;
        // lstat, not stat, so a link is seen as a link rather than as the function directory it
        // points to; links are unlinked and directories removed with rmdir.
        const bool isLink = ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
        if ((isLink ? ::unlink(path.c_str()) : ::rmdir(path.c_str())) != 0)
            std::fprintf(stderr, "%s\n", systemError("cannot remove " + path).c_str());
    }
    // The gadget directory itself goes last, once everything recorded inside it is gone.
    if (::rmdir(directory_.c_str()) != 0)
        std::fprintf(stderr, "%s\n", systemError("cannot remove " + directory_).c_str());
}

Result<std::string> ConfigfsGadget::hidNode(const std::string& devRoot) const
{
    // functions/hid.tarv/dev holds "MAJOR:MINOR"; the char device's uevent names the node.
    std::ifstream dev(directory_ + "/functions/hid.tarv/dev");
    std::string numbers;
    // e.g. the text "239:0", which leads to /sys/dev/char/239:0/uevent.
    if (!(dev >> numbers))
        return Error(ErrorKind::NotFound, directory_ + "/functions/hid.tarv/dev cannot be read");
    std::ifstream uevent("/sys/dev/char/" + numbers + "/uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        // rfind at position 0 is a prefix test; "DEVNAME=hidg0" gives devRoot + "/hidg0", and the
        // 8 skips "DEVNAME=".
        if (line.rfind("DEVNAME=", 0) == 0)
            return devRoot + "/" + line.substr(8);
    }
    return Error(ErrorKind::NotFound, "no device node for the HID function (char device " + numbers + ")");
}

std::vector<std::string> availableUdcs(const std::string& sysfsRoot)
{
    std::vector<std::string> names;
    std::error_code error;
    // A missing class/udc directory sets error and yields no entries, so the result is an empty
    // list rather than an exception.
    for (const auto& entry : fs::directory_iterator(sysfsRoot + "/class/udc", error))
        names.push_back(entry.path().filename().string());
    // Sorted so that the order does not depend on the directory listing.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tarv::sim
