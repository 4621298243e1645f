/*
 * Walks a sysfs tree and presents it as a Windows-style device tree: USB devices, their interfaces
 * and the HID devices below an interface become numbered nodes, each with an instance identifier
 * built from idVendor, idProduct and bInterfaceNumber. nodeFor and directoryOf map node numbers to
 * directory strings under one mutex. typeOf classifies a directory afresh on every call, so
 * parent, firstChild and nextSibling follow the tree as it stands. presentAudioInterfaces seeds
 * walks from each ALSA card's USB interface. A HID interface path leads back through
 * usbInterfaceForPath to a hidraw node, whose opened HidrawProbe reads the serial number as
 * UTF-16.
 */
#include "platform/linux/sysfs_device_tree.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace tarv::platform {
namespace {

namespace fs = std::filesystem;

// KSCATEGORY_AUDIO and the HID interface class, as the Windows paths carry them.
constexpr const char* kAudioCategory = "{6994AD04-93EF-11D0-A3CC-00A0C9223196}";
// Start of a HID interface path; usbInterfaceForPath matches it without regard to case.
constexpr const char* kHidPathPrefix = "\\\\?\\HID#";

// None ends every walk: such a directory has no parent, no children and no identifier.
enum class NodeType { None, UsbDevice, UsbInterface, HidDevice };

// Reads the whole attribute and drops trailing whitespace, such as sysfs's final newline; a
// missing or unreadable file gives nullopt, an empty file an empty string.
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

// Accepts 1 to maxDigits hex digits of either case; with at most 8 digits the value fits an
// unsigned. "3f5d" gives 0x3F5D; "" or "12345" with maxDigits 4 give false.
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

bool fileExists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// symlink_status makes symlinked entries count as non-directories, so walks never leave the real
// device hierarchy through a link.
bool isRealDirectory(const fs::directory_entry& entry)
{
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory;
}

// "0003:3F5D:0300.0005": bus, vendor, product and a running number.
bool isHidDeviceName(const std::string& name)
{
    // Colons must sit at 4 and 9 and the dot at 14; the last part takes 1 to 8 hex digits, so the
    // example has 19 characters.
    unsigned ignored;
    return name.size() >= 16 && name[4] == ':' && name[9] == ':' && name[14] == '.'
        && parseHex(name.substr(0, 4), 4, ignored) && parseHex(name.substr(5, 4), 4, ignored)
        && parseHex(name.substr(10, 4), 4, ignored) && parseHex(name.substr(15), 8, ignored);
}

// True for the prefix followed by one or more decimal digits: "card0" and "hidraw12" match, "card"
// and "cardX" do not.
bool matchesNumbered(const std::string& name, const char* prefix)
{
    const std::size_t length = std::strlen(prefix);
    return name.size() > length && name.compare(0, length, prefix) == 0
        && std::all_of(name.begin() + long(length), name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// pcmC1D0p: a playback PCM of a card.
bool isPlaybackPcm(const std::string& name)
{
    // Trace for "pcmC1D0p" (size 8): d is 5 and d + 2 = 7 is not above 7, so a device digit
    // exists; digits(4, 5) checks "1", digits(6, 7) checks "0". A capture PCM ending in 'c' fails
    // the last-letter test.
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

// The absence of bInterfaceNumber is what sets a USB device apart from its interfaces, which also
// sit beside idVendor-like files.
bool isUsbDevice(const fs::path& directory)
{
    return fileExists(directory / "idVendor") && fileExists(directory / "idProduct")
        && !fileExists(directory / "bInterfaceNumber");
}

// The check runs upward: a HID device needs a UsbInterface parent, which needs a USB device
// parent, so a HID-style name anywhere else is None. Nothing is cached.
NodeType typeOf(const fs::path& directory)
{
    std::error_code error;
    if (directory.empty() || !fs::is_directory(directory, error))
        return NodeType::None;
    if (fileExists(directory / "bInterfaceNumber"))
        return isUsbDevice(directory.parent_path()) ? NodeType::UsbInterface : NodeType::None;
    if (isUsbDevice(directory))
        return NodeType::UsbDevice;
    if (isHidDeviceName(directory.filename().string())
        && typeOf(directory.parent_path()) == NodeType::UsbInterface)
        return NodeType::HidDevice;
    return NodeType::None;
}

struct UsbIdentity {
    unsigned vendor = 0;
    unsigned product = 0;
};

bool usbIdentity(const fs::path& usbDevice, UsbIdentity& identity)
{
    const auto vendor = readAttribute(usbDevice, "idVendor");
    const auto product = readAttribute(usbDevice, "idProduct");
    return vendor && product && parseHex(*vendor, 4, identity.vendor) && parseHex(*product, 4, identity.product);
}

// bInterfaceNumber is read as hex: "02" gives 2, "0a" gives 10.
bool interfaceNumber(const fs::path& usbInterface, unsigned& number)
{
    const auto text = readAttribute(usbInterface, "bInterfaceNumber");
    return text && parseHex(*text, 2, number);
}

// Unused arguments are ignored by snprintf; output past 63 characters is cut off.
std::string format(const char* pattern, unsigned a, unsigned b, unsigned c = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// Windows names a USB device by its serial number when the serial is usable
// as an instance part, by its location otherwise.
std::string usbInstancePart(const fs::path& usbDevice)
{
    const auto serial = readAttribute(usbDevice, "serial");
    // A serial of 1 to 126 printable ASCII characters without ',', '\\' or '#' is used as is;
    // otherwise the sysfs name with a "0&" prefix is used, so device 1-1.2 with an empty serial
    // gives "0&1-1.2".
    const bool usable = serial && !serial->empty() && serial->size() <= 126
        && std::all_of(serial->begin(), serial->end(), [](char c) {
               return c > 0x20 && c < 0x7F && c != ',' && c != '\\' && c != '#';
           });
    return usable ? *serial : "0&" + usbDevice.filename().string();
}

// Sorting by path gives a fixed child order whatever the iteration order; an iteration error keeps
// only what was gathered before it.
std::vector<fs::path> subdirectories(const fs::path& directory, bool (*accept)(const fs::path&))
{
    std::vector<fs::path> result;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        if (isRealDirectory(*it) && accept(it->path()))
            result.push_back(it->path());
    }
    std::sort(result.begin(), result.end());
    return result;
}

// A USB device's interfaces (by number), then the devices on its ports; an
// interface's HID devices. This is the order of first child and siblings.
std::vector<fs::path> childrenOf(const fs::path& directory)
{
    switch (typeOf(directory)) {
    case NodeType::UsbDevice: {
        std::vector<fs::path> interfaces = subdirectories(directory, [](const fs::path& p) {
            return fileExists(p / "bInterfaceNumber");
        });
        // Interfaces with equal or unreadable numbers (both read as 0) keep their path order.
        std::stable_sort(interfaces.begin(), interfaces.end(), [](const fs::path& a, const fs::path& b) {
            unsigned na = 0, nb = 0;
            interfaceNumber(a, na);
            interfaceNumber(b, nb);
            return na < nb;
        });
        // Devices on the hub's ports follow all interfaces, which is the order firstChild and
        // nextSibling present.
        std::vector<fs::path> devices = subdirectories(directory, isUsbDevice);
        interfaces.insert(interfaces.end(), devices.begin(), devices.end());
        return interfaces;
    }
    case NodeType::UsbInterface:
        return subdirectories(directory, [](const fs::path& p) { return isHidDeviceName(p.filename().string()); });
    default:
        return {};
    }
}

// A USB device whose parent folder is not a USB device, such as a bus root, has no parent, so
// upward walks end there.
fs::path parentOf(const fs::path& directory)
{
    switch (typeOf(directory)) {
    case NodeType::UsbInterface:
    case NodeType::HidDevice:
        return directory.parent_path();
    case NodeType::UsbDevice:
        return isUsbDevice(directory.parent_path()) ? directory.parent_path() : fs::path();
    default:
        return {};
    }
}

// The sysfs name of a USB interface ("1-1.2:1.2") as it stands in a path:
// nothing that could leave the bus/usb/devices folder.
bool isPlainInterfaceName(const std::string& name)
{
    // Without '/' the name is one path part, and the ban on a leading dot rules out "." and "..",
    // so the lookup cannot resolve outside bus/usb/devices.
    return !name.empty() && name[0] != '.'
        && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':';
           });
}

// "VID_3F5D&PID_0300&MI_02": the vendor and product it names.
bool parseHardwareId(const std::string& text, UsbIdentity& identity)
{
    // Upper-casing lets "vid_3f5d&pid_0300" match; the four characters after each tag go to
    // parseHex.
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    const std::size_t vid = upper.find("VID_");
    const std::size_t pid = upper.find("PID_");
    return vid != std::string::npos && pid != std::string::npos
        && parseHex(upper.substr(vid + 4, 4), 4, identity.vendor)
        && parseHex(upper.substr(pid + 4, 4), 4, identity.product);
}

// node is the tree node of the card's USB interface; playback tells whether the card has a
// playback PCM.
struct AudioInterface {
    unsigned card = 0;
    std::string path;
    DeviceNode node = 0;
    bool playback = false;
};

// Indices follow card-number order as presentAudioInterfaces sorts them; any index past the end
// reports absent.
class SysfsAudioInterfaceSet final : public AudioInterfaceSet {
public:
    explicit SysfsAudioInterfaceSet(std::vector<AudioInterface> interfaces)
        : interfaces_(std::move(interfaces)) {}

    bool hasInterface(uint32_t index) override { return index < interfaces_.size(); }

    bool interfaceDetail(uint32_t index, std::string& path, DeviceNode& node) override
    {
        if (index >= interfaces_.size())
            return false;
        path = interfaces_[index].path;
        node = interfaces_[index].node;
        return true;
    }

    // Only a card with a playback PCM reports an active render alias; otherwise flags stays
    // untouched.
    bool renderAliasFlags(uint32_t index, uint32_t& flags) override
    {
        if (index >= interfaces_.size() || !interfaces_[index].playback)
            return false;
        flags = kAliasActive;
        return true;
    }

private:
    std::vector<AudioInterface> interfaces_;
};

class HidrawProbe final : public HidProbe {
public:
    // Holds the hidraw descriptor opened in openHidInterface and the USB device folder read by the
    // serial fallback.
    HidrawProbe(UniqueFd node, fs::path usbDevice) : node_(std::move(node)), usbDevice_(std::move(usbDevice)) {}

    bool readSerialNumberString(uint16_t (&units)[128]) override
    {
        // The device's unique string is its USB serial number; kernels
        // without this request have it in the USB device's attributes.
        char unique[256] = {};
        std::string text;
        // The request length leaves the zero-filled last byte as a terminator, so strnlen stops
        // within 255 bytes; a failed or empty answer falls through to the serial attribute.
        if (::ioctl(node_.get(), HIDIOCGRAWUNIQ(sizeof unique - 1), unique) >= 0)
            text.assign(unique, ::strnlen(unique, sizeof unique - 1));
        if (text.empty()) {
            const auto serial = readAttribute(usbDevice_, "serial");
            if (!serial)
                return false;
            text = *serial;
        }
        // A present but empty serial attribute still means no serial number.
        if (text.empty())
            return false;
        utf8ToSerialUnits(text, units);
        return true;
    }

private:
    UniqueFd node_;
    fs::path usbDevice_;
};

} // namespace

int openHidrawProbe(const char* node)
{
    return ::open(node, O_RDWR | O_CLOEXEC);
}

void utf8ToSerialUnits(const std::string& text, uint16_t (&units)[128])
{
    // 127 units leave units[127] for the terminating zero.
    constexpr std::size_t kMaxUnits = 127;
    std::size_t count = 0;
    std::size_t i = 0;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size() && count < kMaxUnits) {
        const unsigned char lead = byte(i);
        // 0xxxxxxx gives length 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a continuation byte or 0xF8
        // and up gives 0, which is invalid. Example: C3 A9 has length 2 and code (0x03 << 6) |
        // 0x29 = 0xE9.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                           : (lead >> 3) == 0x1E ? 4 : 0;
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            code = (code << 6) | (byte(i + k) & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // kSmallest[length] is read only when valid holds, so length is 1 to 4; C0 80 decodes to
        // 0, below 0x80, and is refused.
        if (valid && (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
            valid = false;
        // Only one byte is skipped, so the bytes after a bad lead are decoded again on their own:
        // E2 41 gives U+FFFD then 'A'.
        if (!valid) {
            units[count++] = 0xFFFD;
            ++i;
            continue;
        }
        // U+1F600 becomes 0xF600 after the subtraction, then 0xD83D and 0xDE00; with one unit of
        // room left the loop stops rather than write half a pair.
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

// Defaults are filled here so openHidInterface can call openNode and report unchecked.
SysfsDeviceTree::SysfsDeviceTree(SysfsDeviceTreeOptions options) : options_(std::move(options))
{
    if (!options_.openNode)
        options_.openNode = openHidrawProbe;
    if (!options_.report)
        options_.report = stderrOncePerMessage();
}

// Nodes are 1-based positions in directories_, and entries are never removed, so a node keeps its
// number across scans; once its folder is gone, typeOf gives None. The key is the exact string,
// and callers pass canonical paths or paths built from them.
DeviceNode SysfsDeviceTree::nodeFor(const std::string& directory)
{
    std::lock_guard lock(mutex_);
    const auto found = nodes_.find(directory);
    if (found != nodes_.end())
        return found->second;
    directories_.push_back(directory);
    const DeviceNode node = directories_.size();  // 0 is never a node
    nodes_.emplace(directory, node);
    return node;
}

bool SysfsDeviceTree::directoryOf(DeviceNode node, std::string& directory) const
{
    std::lock_guard lock(mutex_);
    // Node 0 and numbers not yet handed out give false.
    if (node == 0 || node > directories_.size())
        return false;
    directory = directories_[node - 1];
    return true;
}

std::unique_ptr<AudioInterfaceSet> SysfsDeviceTree::presentAudioInterfaces()
{
    std::vector<AudioInterface> interfaces;
    std::error_code error;
    const fs::path sound = fs::path(options_.sysfsRoot) / "class" / "sound";
    for (fs::directory_iterator it(sound, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!matchesNumbered(name, "card"))
            continue;
        std::error_code failed;
        // Both links are resolved, so usbInterface is the real interface folder and its parent the
        // USB device; a failure, such as a card removed mid-scan, skips the card.
        const fs::path card = fs::canonical(it->path(), failed);
        const fs::path usbInterface = failed ? fs::path() : fs::canonical(card / "device", failed);
        if (failed || typeOf(usbInterface) != NodeType::UsbInterface)
            continue;  // not a USB audio device, or gone meanwhile
        UsbIdentity identity;
        unsigned number = 0;
        if (!usbIdentity(usbInterface.parent_path(), identity) || !interfaceNumber(usbInterface, number))
            continue;

        AudioInterface entry;
        // matchesNumbered ensured digits after "card", so "card1" gives 1.
        entry.card = unsigned(std::stoul(name.substr(4)));
        // Card 1 on interface 1 of 3F5D:0300 at 1-1.2 gives
        // \\?\USB#VID_3F5D&PID_0300&MI_01#1-1.2:1.1#<audio category>\card1.
        entry.path = format("\\\\?\\USB#VID_%04X&PID_%04X&MI_%02X#", identity.vendor, identity.product, number)
                   + usbInterface.filename().string() + "#" + kAudioCategory + "\\" + name;
        // The node is the USB interface, not the card, so tree walks start at the device carrying
        // the audio.
        entry.node = nodeFor(usbInterface.string());
        entry.playback = !subdirectories(card, [](const fs::path& p) {
                              return isPlaybackPcm(p.filename().string());
                          }).empty();
        interfaces.push_back(std::move(entry));
    }
    // Numeric sorting puts card2 before card10, independent of directory order.
    std::sort(interfaces.begin(), interfaces.end(),
              [](const AudioInterface& a, const AudioInterface& b) { return a.card < b.card; });
    return std::make_unique<SysfsAudioInterfaceSet>(std::move(interfaces));
}

bool SysfsDeviceTree::parent(DeviceNode node, DeviceNode& result)
{
    std::string directory;
    if (!directoryOf(node, directory))
        return false;
    const fs::path up = parentOf(directory);
    if (up.empty())
        return false;
    result = nodeFor(up.string());
    return true;
}

bool SysfsDeviceTree::firstChild(DeviceNode node, DeviceNode& result)
{
    std::string directory;
    if (!directoryOf(node, directory))
        return false;
    const std::vector<fs::path> children = childrenOf(directory);
    if (children.empty())
        return false;
    result = nodeFor(children.front().string());
    return true;
}

bool SysfsDeviceTree::nextSibling(DeviceNode node, DeviceNode& result)
{
    std::string directory;
    if (!directoryOf(node, directory))
        return false;
    const fs::path up = parentOf(directory);
    if (up.empty())
        return false;
    // The parent's children are listed again and this directory is found by exact path; the last
    // child, or one no longer listed, gives false.
    const std::vector<fs::path> siblings = childrenOf(up);
    const auto self = std::find(siblings.begin(), siblings.end(), fs::path(directory));
    if (self == siblings.end() || self + 1 == siblings.end())
        return false;
    result = nodeFor((self + 1)->string());
    return true;
}

bool SysfsDeviceTree::instanceId(DeviceNode node, std::string& id)
{
    std::string directory;
    if (!directoryOf(node, directory))
        return false;
    const fs::path path(directory);
    UsbIdentity identity;
    unsigned number = 0;
    // A HID device takes its USB interface's sysfs name as instance part, so a HID path built from
    // the identifier leads back through usbInterfaceForPath.
    switch (typeOf(path)) {
    case NodeType::UsbDevice:
        if (!usbIdentity(path, identity))
            return false;
        id = format("USB\\VID_%04X&PID_%04X\\", identity.vendor, identity.product) + usbInstancePart(path);
        return true;
    case NodeType::UsbInterface:
        if (!usbIdentity(path.parent_path(), identity) || !interfaceNumber(path, number))
            return false;
        id = format("USB\\VID_%04X&PID_%04X&MI_%02X\\", identity.vendor, identity.product, number)
           + path.filename().string();
        return true;
    case NodeType::HidDevice: {
        const fs::path usbInterface = path.parent_path();
        if (!usbIdentity(usbInterface.parent_path(), identity) || !interfaceNumber(usbInterface, number))
            return false;
        id = format("HID\\VID_%04X&PID_%04X&MI_%02X\\", identity.vendor, identity.product, number)
           + usbInterface.filename().string();
        return true;
    }
    default:
        return false;
    }
}

std::string SysfsDeviceTree::usbInterfaceForPath(const char* path) const
{
    if (path == nullptr)
        return {};
    const std::string text(path);
    const std::size_t prefix = std::strlen(kHidPathPrefix);
    // Each input character is upper-cased before comparing with the upper-case prefix, so
    // "\\?\hid#" is also accepted.
    if (text.size() <= prefix || !std::equal(text.begin(), text.begin() + long(prefix), kHidPathPrefix,
                                             [](char a, char b) { return std::toupper(a) == b; }))
        return {};
    // HID#<hardware id>#<instance>#{class}
    const std::size_t first = prefix;
    // For \\?\HID#VID_3F5D&PID_0300&MI_02#1-1.2:1.2#{class}, second is the '#' after MI_02, third
    // the one after 1-1.2:1.2; any further '#' rejects the path.
    const std::size_t second = text.find('#', first);
    const std::size_t third = second == std::string::npos ? second : text.find('#', second + 1);
    if (third == std::string::npos || text.find('#', third + 1) != std::string::npos)
        return {};
    UsbIdentity wanted;
    const std::string instance = text.substr(second + 1, third - second - 1);
    if (!parseHardwareId(text.substr(first, second - first), wanted) || !isPlainInterfaceName(instance))
        return {};

    std::error_code error;
    // The bus/usb/devices entry resolves to the real interface folder, which must still be a USB
    // interface whose device has the named vendor and product; a different device now at that port
    // gives an empty result.
    const fs::path usbInterface =
        fs::canonical(fs::path(options_.sysfsRoot) / "bus" / "usb" / "devices" / instance, error);
    UsbIdentity present;
    if (error || typeOf(usbInterface) != NodeType::UsbInterface
        || !usbIdentity(usbInterface.parent_path(), present) || present.vendor != wanted.vendor
        || present.product != wanted.product)
        return {};
    return usbInterface.string();
}

std::string SysfsDeviceTree::hidrawNodeForPath(const char* path) const
{
    const std::string usbInterface = usbInterfaceForPath(path);
    if (usbInterface.empty())
        return {};
    // The hidraw number is read anew each time, so one path finds /dev/hidraw3 now and
    // /dev/hidraw5 after a reconnection; the first HID device in sorted order with a hidrawN entry
    // wins.
    for (const fs::path& hid : childrenOf(usbInterface)) {
        std::error_code error;
        for (fs::directory_iterator it(hid / "hidraw", error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (matchesNumbered(name, "hidraw"))
                return (fs::path(options_.devRoot) / name).string();
        }
    }
    return {};
}

std::unique_ptr<HidProbe> SysfsDeviceTree::openHidInterface(const char* path)
{
    const std::string node = hidrawNodeForPath(path);
    if (node.empty())
        return nullptr;
    // errno is checked right after openNode fails, before another call can change it.
    UniqueFd fd(options_.openNode(node.c_str()));
    if (!fd.valid()) {
        // Only permission refusals reach the sink; a missing node or other failure just yields
        // nullptr.
        if (isPermissionError(errno))
            options_.report(permissionDeniedMessage(node));
        return nullptr;
    }
    // The probe gets the interface's parent, the USB device folder, for its fallback serial read.
    return std::make_unique<HidrawProbe>(std::move(fd), fs::path(usbInterfaceForPath(path)).parent_path());
}

} // namespace tarv::platform
