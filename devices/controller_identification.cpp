/*
 * Turns what controller discovery found into controller identities. Each found entry's sought
 * index picks its kind from the parallel tables, and a refusal becomes NoPermission. The serial
 * number comes raw from the companion for Pid2702, or through convertSerialNumberString from the
 * HID string for the other kinds. identifyPresentControllers keeps the entries that pass,
 * passedOverControllers reports the HID ones that fail with a reason, and controllersWithSerial
 * counts distinct paths that share a serial number.
 */
#include "devices/controller_identification.h"

#include <cctype>

namespace tarv {
namespace {

using platform::ControllerState;
using platform::FoundController;
using platform::SoughtIdentity;
using platform::UsbId;

constexpr UsbId kBootIdentity{0x08BB, 0x2702};
constexpr UsbId kBootCompanion{0x3F5D, 0x0100};
constexpr UsbId kPid0202Identity{0x3F5D, 0x0202};
constexpr UsbId kPid0300Identity{0x3F5D, 0x0300};

// In the order in which they decide; kKinds names each one's kind.
constexpr SoughtIdentity kSought[] = {
    {kBootIdentity, kBootCompanion},
    {kPid0202Identity, std::nullopt},
    {kPid0300Identity, std::nullopt},
};
// kKinds[i] is the kind for kSought[i]. The static_assert keeps both tables the same length, so
// kindOfSought can index them by found.sought.
constexpr DeviceKind kKinds[] = {DeviceKind::Pid2702, DeviceKind::Pid0202, DeviceKind::Pid0300};
static_assert(std::size(kSought) == std::size(kKinds));

// The longest serial number a companion may carry, and the longest the HID
// string conversion produces.
constexpr std::size_t kMaxRawSerialLength = 127;
constexpr std::size_t kMinHidSerialLength = 5;
constexpr std::size_t kPid0202SerialLength = 9;

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    // Lengths are compared first, so the loop can index both strings. Each char goes through
    // unsigned char because tolower is undefined for negative values other than EOF.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A companion's serial number stands as it is, one byte per unit.
Result<std::string> companionSerial(const std::u16string& units)
{
    std::string serial;
    // Only the low byte of each unit is kept and nothing is filtered, so a companion serial number
    // may hold any byte value.
    for (char16_t unit : units)
        serial += static_cast<char>(unit & 0xFF);
    if (serial.empty() || serial.size() > kMaxRawSerialLength)
        return Error(ErrorKind::Invalid, "the companion device carries no usable serial number");
    return serial;
}

Result<std::string> hidSerial(const FoundController& found, DeviceKind kind)
{
    if (found.state == ControllerState::SerialUnreadable)
        return Error(ErrorKind::Io, "the serial-number string cannot be read");
    // The buffer is zeroed and at most 127 units are copied, so the units after the string stay 0
    // and end the conversion's scan.
    uint16_t units[128] = {};
    for (std::size_t i = 0; i < found.serialNumberString.size() && i < kMaxRawSerialLength; ++i)
        units[i] = found.serialNumberString[i];
    std::string serial = convertSerialNumberString(units);
    if (serial.size() < kMinHidSerialLength)
        return Error(ErrorKind::Invalid, "the serial-number string holds no serial number");
    // For example, a 12-character serial number on a Pid0202 controller keeps its first 9
    // characters.
    if (kind == DeviceKind::Pid0202 && serial.size() > kPid0202SerialLength)
        serial.resize(kPid0202SerialLength);
    return serial;
}

} // namespace

std::span<const SoughtIdentity> soughtControllerIdentities()
{
    return kSought;
}

DeviceKind kindOfSought(std::size_t sought)
{
    return sought < std::size(kKinds) ? kKinds[sought] : DeviceKind::Unspecified;
}

Result<ControllerIdentity> identifyFoundController(const FoundController& found)
{
    const DeviceKind kind = kindOfSought(found.sought);
    // The checks run in this order: unknown index, refused access, unreadable or unusable serial
    // number, then a length over 15. The first one that fails decides the error kind.
    if (kind == DeviceKind::Unspecified)
        return Error(ErrorKind::Invalid, "not a controller's identity");
    if (found.state == ControllerState::AccessDenied)
        return Error(ErrorKind::NoPermission, found.refusal);
    Result<std::string> serial = kind == DeviceKind::Pid2702 ? companionSerial(found.serialNumberString)
                                                              : hidSerial(found, kind);
    if (!serial)
        return std::move(serial).error();
    // A record holds 15 characters. Cutting a longer serial number could
    // merge two controllers into one record, so such a controller is skipped.
    if (serial->size() > kMaxSerialNumberLength)
        return Error(ErrorKind::Invalid, "the serial number is longer than " +
                                             std::to_string(kMaxSerialNumberLength) + " characters");
    return ControllerIdentity{kind, std::move(serial).value(), found.hidDevice, found.audioDevice};
}

bool isIdentifiableSerialNumber(std::string_view serial)
{
    // The bytes go in as units, and the conversion must give them back unchanged. "AB12 " fails
    // because the trailing space is dropped, and "ab123" fails because the lower-case letter ends
    // the scan at once.
    if (serial.size() < kMinHidSerialLength || serial.size() > kMaxRawSerialLength)
        return false;
    uint16_t units[128] = {};
    for (std::size_t i = 0; i < serial.size(); ++i)
        units[i] = static_cast<unsigned char>(serial[i]);
    return convertSerialNumberString(units) == serial;
}

std::string convertSerialNumberString(const uint16_t (&units)[128])
{
    std::string serial;
    std::size_t endAfterLastAlnum = 0;
    bool anyAlnum = false;
    // Spaces are kept tentatively, and endAfterLastAlnum marks the end of the last digit or
    // capital. So "12 3 -x" becomes "12 3". A string of spaces only has no alnum and is returned
    // as it is.
    for (std::size_t i = 0; i < kMaxRawSerialLength && units[i] != 0; ++i) {
        const char c = static_cast<char>(units[i] & 0xFF); // only the low byte counts
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
            serial += c;
            endAfterLastAlnum = serial.size();
            anyAlnum = true;
        } else if (c == ' ') {
            serial += c;
        } else {
            break;
        }
    }
    if (anyAlnum)
        serial.resize(endAfterLastAlnum);
    return serial;
}

std::vector<UnidentifiedController> findUnidentifiedControllers(platform::ControllerDiscovery& discovery)
{
    return passedOverControllers(discovery.presentControllers(kSought));
}

std::vector<UnidentifiedController> passedOverControllers(std::span<const FoundController> present)
{
    std::vector<UnidentifiedController> passedOver;
    for (const FoundController& found : present) {
        const DeviceKind kind = kindOfSought(found.sought);
        if (kind != DeviceKind::Pid0202 && kind != DeviceKind::Pid0300)
            continue;  // only a HID interface gives a serial-number string
        const Result<ControllerIdentity> identity = identifyFoundController(found);
        if (identity)
            continue;
        // Io maps to StringUnreadable and NoPermission to AccessRefused with the system's text.
        // Every other kind, including Invalid for a serial number over 15 characters, maps to
        // StringUnusable.
        const ErrorKind why = identity.error().kind();
        passedOver.push_back({kind, found.hidDevice,
                              why == ErrorKind::NoPermission ? PassedOverReason::AccessRefused
                              : why == ErrorKind::Io         ? PassedOverReason::StringUnreadable
                                                             : PassedOverReason::StringUnusable,
                              why == ErrorKind::NoPermission ? identity.error().text() : std::string()});
    }
    return passedOver;
}

std::vector<ControllerIdentity> identifyPresentControllers(platform::ControllerDiscovery& discovery)
{
    std::vector<ControllerIdentity> identified;
    for (const FoundController& found : discovery.presentControllers(kSought)) {
        if (Result<ControllerIdentity> identity = identifyFoundController(found))
            identified.push_back(std::move(identity).value());
    }
    return identified;
}

uint32_t controllersWithSerial(const std::vector<ControllerIdentity>& identities, const std::string& serialNumber)
{
    // Pointers into identities stay valid because the vector is const. For example, "ab123" and
    // "AB123" both on path P, plus "AB123" on path Q, give 2.
    std::vector<const std::string*> paths;
    for (const ControllerIdentity& identity : identities) {
        if (!equalsIgnoringCase(identity.serialNumber, serialNumber))
            continue;
        bool known = false;
        for (const std::string* path : paths)
            known = known || *path == identity.devicePath;
        if (!known)
            paths.push_back(&identity.devicePath);
    }
    return uint32_t(paths.size());
}

} // namespace tarv
