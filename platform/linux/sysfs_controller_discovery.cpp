/*
 * Finds controllers by walking sysfs. Each sound card whose device is a USB interface with a
 * playback PCM is matched by its USB vendor and product ids against the sought identities. Its HID
 * side is then reached in one of two ways: as a companion USB device under the same parent, or as
 * the hidraw node of the controller's HID interface on the same USB device. A hidraw node is
 * probe-opened to read the serial number and to classify the controller's state. Each reached node
 * is remembered with its USB interface under mutex_, so currentNode can later confirm that the
 * node still belongs to that interface.
 */
#include "platform/linux/sysfs_controller_discovery.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace tarv::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole attribute file and strips trailing whitespace, so "1a\n" comes back as "1a". The
// result is nullopt only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> readAttribute(const fs::path& directory, const char* name)
{
    std::ifstream in(directory / name);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.pop_back();
    return value;
}

// Accepts only 1 to maxDigits hex digits, with no prefix or sign, so with at most eight digits the
// value fits an unsigned; "1a" gives 26.
bool parseHex(const std::string& text, std::size_t maxDigits, unsigned& value)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c))
                                          ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return true;
}

std::optional<unsigned> hexAttribute(const fs::path& directory, const char* name, std::size_t maxDigits)
{
    const auto text = readAttribute(directory, name);
    unsigned value = 0;
    if (!text || !parseHex(*text, maxDigits, value))
        return std::nullopt;
    return value;
}

// Any error while checking counts as absent.
bool fileExists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// Uses symlink_status, so a symbolic link to a directory does not count and the walks below never
// follow links out of the subtree.
bool isRealDirectory(const fs::directory_entry& entry)
{
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory;
}

// "0003:3F5D:0300.0005": bus, vendor, product and a running number.
bool isHidDeviceName(const std::string& name)
{
    // The colons and dot sit at fixed offsets. Bus, vendor and product each need four hex digits,
    // and the running number needs one to eight; the minimum of 16 characters keeps that number
    // non-empty.
    unsigned ignored;
    return name.size() >= 16 && name[4] == ':' && name[9] == ':' && name[14] == '.'
        && parseHex(name.substr(0, 4), 4, ignored) && parseHex(name.substr(5, 4), 4, ignored)
        && parseHex(name.substr(10, 4), 4, ignored) && parseHex(name.substr(15), 8, ignored);
}

bool matchesNumbered(const std::string& name, const char* prefix)
{
    // At least one character must follow the prefix, and all of them must be decimal digits:
    // "hidraw3" matches "hidraw", while "hidraw" and "hidrawx" do not.
    const std::size_t length = std::strlen(prefix);
    return name.size() > length && name.compare(0, length, prefix) == 0
        && std::all_of(name.begin() + long(length), name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// pcmC1D0p: a playback PCM of a card.
bool isPlaybackPcm(const std::string& name)
{
    // Tracing "pcmC1D0p": size 8, D at 5, and 5 + 2 is not past 7, so the card digits [4,5) are
    // "1" and the device digits [6,7) are "0". The test d == 4 rejects an empty card number, and
    // the size test rejects an empty device number.
    if (name.size() < 7 || name.compare(0, 4, "pcmC") != 0 || name.back() != 'p')
        return false;
    const std::size_t d = name.find('D', 4);
    if (d == std::string::npos || d == 4 || d + 2 > name.size() - 1)
        return false;
    auto digits = [&](std::size_t from, std::size_t to) {
        return std::all_of(name.begin() + long(from), name.begin() + long(to),
                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    return digits(4, d) && digits(d + 1, name.size() - 1);
}

bool isUsbDevice(const fs::path& directory)
{
    // A USB device directory has idVendor and idProduct; an interface directory has
    // bInterfaceNumber, which is excluded here.
    return fileExists(directory / "idVendor") && fileExists(directory / "idProduct")
        && !fileExists(directory / "bInterfaceNumber");
}

bool isUsbInterface(const fs::path& directory)
{
    // The interface must sit directly under a USB device, its parent directory.
    return fileExists(directory / "bInterfaceNumber") && isUsbDevice(directory.parent_path());
}

std::optional<UsbId> usbIdOf(const fs::path& usbDevice)
{
    // Both ids have at most four hex digits, so narrowing them to uint16_t keeps every value.
    const auto vendor = hexAttribute(usbDevice, "idVendor", 4);
    const auto product = hexAttribute(usbDevice, "idProduct", 4);
    if (!vendor || !product)
        return std::nullopt;
    return UsbId{uint16_t(*vendor), uint16_t(*product)};
}

// The real subfolders of directory that accept takes, sorted by name.
template <typename Accept>
std::vector<fs::path> subdirectories(const fs::path& directory, Accept accept)
{
    std::vector<fs::path> result;
    std::error_code error;
    // Iteration stops at the first error and keeps what it has collected; a missing directory
    // gives an empty list.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        if (isRealDirectory(*it) && accept(it->path()))
            result.push_back(it->path());
    }
    // Sorting makes each walk, and every "first match" below, depend on names and not on directory
    // order.
    std::sort(result.begin(), result.end());
    return result;
}

// The hidraw node of the HID device on a USB interface; empty without one.
std::string hidrawNodeOf(const fs::path& usbInterface, const std::string& devRoot)
{
    // Only the first HID device in name order counts, and only the first hidraw entry below it;
    // the result is devRoot joined with that entry's name, e.g. devRoot/hidraw3.
    for (const fs::path& hid : subdirectories(usbInterface, [](const fs::path& p) {
             return isHidDeviceName(p.filename().string());
         })) {
        for (const fs::path& node : subdirectories(hid / "hidraw", [](const fs::path& p) {
                 return matchesNumbered(p.filename().string(), "hidraw");
             }))
            return (fs::path(devRoot) / node.filename()).string();
    }
    return {};
}

// The USB device's interface with this number (of its active configuration).
std::optional<fs::path> interfaceNumbered(const fs::path& usbDevice, unsigned number)
{
    for (const fs::path& usbInterface : subdirectories(usbDevice, [](const fs::path& p) {
             return fileExists(p / "bInterfaceNumber");
         })) {
        // bInterfaceNumber is parsed as hex. A missing or unparsable value gives an empty
        // optional, which never equals number.
        if (hexAttribute(usbInterface, "bInterfaceNumber", 2) == number)
            return usbInterface;
    }
    return std::nullopt;
}

std::u16string bytesAsUnits(const std::string& text)
{
    // Widens each byte to one unit, with no UTF-8 decoding.
    return std::u16string(text.begin(), text.end());
}

// A card on a USB interface that can play: the interface, or none.
std::optional<fs::path> playbackInterfaceOf(const fs::path& cardLink)
{
    std::error_code failed;
    const fs::path card = fs::canonical(cardLink, failed);
    // Resolves the class entry to the card's real directory, then its device link to the
    // interface. Any failure leaves failed set and the card is skipped.
    const fs::path usbInterface = failed ? fs::path() : fs::canonical(card / "device", failed);
    if (failed || !isUsbInterface(usbInterface))
        return std::nullopt;  // not a USB audio device, or gone meanwhile
    // A card with no playback PCM, such as a capture-only one, is not offered.
    if (subdirectories(card, [](const fs::path& p) { return isPlaybackPcm(p.filename().string()); }).empty())
        return std::nullopt;
    return usbInterface;
}

// The string through the open node: the device's unique string is its USB
// serial number; kernels without this request have it in the USB device's
// attributes.
std::optional<std::u16string> readSerialNumberString(int node, const fs::path& usbDevice)
{
    char unique[256] = {};
    std::string text;
    // Passing one byte less than the buffer keeps the last byte zero, so strnlen always finds an
    // end.
    if (::ioctl(node, HIDIOCGRAWUNIQ(sizeof unique - 1), unique) >= 0)
        text.assign(unique, ::strnlen(unique, sizeof unique - 1));
    // Reached both when the request fails and when it returns an empty string.
    if (text.empty())
        text = readAttribute(usbDevice, "serial").value_or("");
    if (text.empty())
        return std::nullopt;
    uint16_t units[128] = {};
    // The conversion caps the output at 127 units and zero-terminates it, so the loop below copies
    // up to that terminator.
    utf8ToSerialUnits(text, units);
    std::u16string serial;
    for (std::size_t i = 0; units[i] != 0; ++i)
        serial += char16_t(units[i]);
    return serial;
}

} // namespace

int openHidrawProbe(const char* node)
{
    // The probe only issues an ioctl and closes the descriptor; unlike the report port's open,
    // this one is made without O_NONBLOCK.
    return ::open(node, O_RDWR | O_CLOEXEC);
}

void utf8ToSerialUnits(const std::string& text, uint16_t (&units)[128])
{
    // Leaves room for the terminator written at units[count]: at most 127 units, then a zero.
    constexpr std::size_t kMaxUnits = 127;
    std::size_t count = 0;
    std::size_t i = 0;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size() && count < kMaxUnits) {
        const unsigned char lead = byte(i);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A continuation byte or 0xF8 and above gives 0, which is invalid.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                           : (lead >> 3) == 0x1E ? 4 : 0;
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        // A sequence that runs past the end of text is invalid, and no byte beyond it is read.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            code = (code << 6) | (byte(i + k) & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
            valid = false;
        // Each bad byte becomes one U+FFFD and decoding resumes at the next byte, so a broken
        // three-byte sequence can yield up to three replacements.
        if (!valid) {
            units[count++] = 0xFFFD;
            ++i;
            continue;
        }
        // A code point above the BMP takes a surrogate pair. For U+1F600, subtracting 0x10000
        // gives 0xF600, so the pair is 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00. A pair
        // that would pass the cap ends the conversion instead of being split.
        if (code >= 0x10000) {
            if (count + 2 > kMaxUnits)
                break;
            code -= 0x10000;
            units[count++] = uint16_t(0xD800 + (code >> 10));
            units[count++] = uint16_t(0xDC00 + (code & 0x3FF));
        } else {
            units[count++] = uint16_t(code);
        }
        i += length;
    }
    units[count] = 0;
}

SysfsControllerDiscovery::SysfsControllerDiscovery(SysfsDiscoveryOptions options) : options_(std::move(options))
{
    // Without a probe opener, openHidrawProbe is used.
    if (!options_.openNode)
        options_.openNode = openHidrawProbe;
}

std::vector<FoundController> SysfsControllerDiscovery::presentControllers(std::span<const SoughtIdentity> sought)
{
    struct Card {
        unsigned number;
        fs::path usbInterface;
        std::string link;
    };
    std::vector<Card> cards;
    std::error_code error;
    const fs::path sound = fs::path(options_.sysfsRoot) / "class" / "sound";
    for (fs::directory_iterator it(sound, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The cap of "card" plus at most eight digits keeps the stoul below within range.
        if (!matchesNumbered(name, "card") || name.size() > 12)
            continue;
        if (const std::optional<fs::path> usbInterface = playbackInterfaceOf(it->path()))
            cards.push_back({unsigned(std::stoul(name.substr(4))), *usbInterface, it->path().string()});
    }
    // Sorted numerically, so card10 comes after card2, which name order would not give.
    std::sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) { return a.number < b.number; });

    std::vector<FoundController> found;
    for (const Card& card : cards) {
        const fs::path usbDevice = card.usbInterface.parent_path();
        const std::optional<UsbId> id = usbIdOf(usbDevice);
        // The first sought identity whose audio id matches wins, and its index goes into
        // controller.sought.
        const auto match = id ? std::find_if(sought.begin(), sought.end(),
                                             [&](const SoughtIdentity& s) { return s.audio == *id; })
                              : sought.end();
        if (match == sought.end())
            continue;
        FoundController controller;
        controller.sought = std::size_t(match - sought.begin());
        // A missing or unparsable bcdDevice leaves version at its default.
        if (const auto version = hexAttribute(usbDevice, "bcdDevice", 4))
            controller.version = uint16_t(*version);
        controller.audioDevice = card.link;
        // A sought identity with a companion reaches its HID side through that separate USB
        // device; otherwise it goes through this device's HID interface. A card whose HID side is
        // not reached is dropped.
        const bool reached = match->companion ? reachCompanion(usbDevice, *match->companion, controller)
                                              : reachHidDevice(usbDevice, controller);
        if (reached)
            found.push_back(std::move(controller));
    }
    return found;
}

bool SysfsControllerDiscovery::reachCompanion(const std::filesystem::path& usbDevice, UsbId companion,
                                              FoundController& controller) const
{
    // The companion is sought among the USB devices under the same parent, which must itself be a
    // USB device; the first in name order with the companion id is taken.
    const fs::path hub = usbDevice.parent_path();
    if (!isUsbDevice(hub))
        return false;
    for (const fs::path& device : subdirectories(hub, isUsbDevice)) {
        if (usbIdOf(device) != companion)
            continue;
        // The serial attribute is widened byte by byte; a missing one gives an empty string.
        controller.serialNumberString = bytesAsUnits(readAttribute(device, "serial").value_or(""));
        // hidDevice is a sysfs path here, not a hidraw node. It is not recorded in
        // interfaceOfNode_, so currentNode resolves it to nothing.
        controller.hidDevice = (fs::path(options_.sysfsRoot) / "bus" / "usb" / "devices" / device.filename()).string();
        return true;
    }
    return false;
}

bool SysfsControllerDiscovery::reachHidDevice(const std::filesystem::path& usbDevice, FoundController& controller)
{
    const std::optional<fs::path> usbInterface = interfaceNumbered(usbDevice, kControllerHidInterface);
    const std::string node = usbInterface ? hidrawNodeOf(*usbInterface, options_.devRoot) : std::string();
    if (node.empty())
        return false;
    // The probe descriptor closes when fd leaves this scope; only the serial is read through it.
    const UniqueFd fd(options_.openNode(node.c_str()));
    if (fd.valid()) {
        const std::optional<std::u16string> serial = readSerialNumberString(fd.get(), usbDevice);
        // A node that opens but yields no serial is still handed out, as SerialUnreadable with an
        // empty serial.
        controller.state = serial ? ControllerState::Ready : ControllerState::SerialUnreadable;
        controller.serialNumberString = serial.value_or(u"");
    } else if (isPermissionError(errno)) {
        // The one open failure the user can fix (a missing udev rule): the
        // controller is handed out, and the front ends say what to do.
        controller.state = ControllerState::AccessDenied;
        controller.refusal = permissionDeniedMessage(node);
    } else {
        // Any other open failure, such as the node vanishing meanwhile, drops the controller.
        return false;
    }
    controller.hidDevice = node;
    std::lock_guard lock(mutex_);
    // usbInterface is set here, because node is empty without it. A later scan overwrites the
    // entry when a node name is reused.
    interfaceOfNode_[node] = usbInterface->string();
    return true;
}

std::string SysfsControllerDiscovery::currentNode(const char* hidDevice) const
{
    if (hidDevice == nullptr)
        return {};
    std::string usbInterface;
    {
        std::lock_guard lock(mutex_);
        // Only nodes handed out by reachHidDevice are known; any other path resolves to empty.
        const auto known = interfaceOfNode_.find(hidDevice);
        if (known == interfaceOfNode_.end())
            return {};
        usbInterface = known->second;
    }
    // After a replug the interface may have a different hidraw node or none, and the old number
    // may belong to another device. The path is returned only while it is still this interface's
    // node; otherwise the result is empty, which the report port treats as no present device.
    return hidrawNodeOf(usbInterface, options_.devRoot) == hidDevice ? std::string(hidDevice) : std::string();
}

} // namespace tarv::platform
