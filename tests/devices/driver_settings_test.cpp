// Loading the driver settings: subkey names, the serial number and type
// values, the ordering by number and the records the registry makes of them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "devices/driver_settings.h"
#include "devices/registry_fixture.h"
#include "platform/settings_store.h"

namespace tarv::test {
namespace {

// One loaded entry reduced to what the tests compare. The defaulted == lets EXPECT_EQ compare
// whole vectors of them, and << prints a failing element with the kind as its number.
struct Loaded {
    std::size_t index;
    DeviceKind kind;
    std::string serial;
    friend bool operator==(const Loaded&, const Loaded&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Loaded& l)
    {
        return out << "{" << l.index << ", kind " << uint32_t(l.kind) << ", " << l.serial << "}";
    }
};

// Runs loadDriverSettings into a fresh Vector and copies index, kind and serial of each entry, in
// the order given, into a std::vector that gtest can compare and print.
std::vector<Loaded> load(platform::SettingsStore& store)
{
    Vector<DriverSettingsEntry> entries;
    loadDriverSettings(store, entries);
    std::vector<Loaded> loaded;
    for (const DriverSettingsEntry& entry : entries)
        loaded.push_back(Loaded{entry.index, entry.kind, entry.serialNumber});
    return loaded;
}

// The full path of a subkey under the driver key, joined with one backslash, e.g. "Device5"
// becomes kDriverKey + "\Device5".
std::string key(const std::string& subkey)
{
    return std::string(kDriverKey) + "\\" + subkey;
}

TEST(DriverSettings, SubkeyNamesGiveTheOrder)
{
    sim::MemorySettingsStore store;
    struct Subkey {
        const char* name;
        const char* serial;
    } subkeys[] = {
        {"Device5", "FIVE5"},  {"device2", "TWO22"},   {"DEVICE9", "NINE9"},  {"Device", "BARE0"},
        {"DeviceA", "LETTER"}, {"Device12x", "TWELVE"}, {"Devic3", "SHORT"},  {"XDevice4", "PREFIX"},
        {"Device 7", "SPACE7"}, {"Device+3", "PLUS3"},  {"Device-", "MINUS"}, {"Other", "OTHER"},
    };
    for (const Subkey& subkey : subkeys)
        store.setString(key(subkey.name), "SerialNumber", subkey.serial);

    // Six of the twelve subkeys survive, ordered by the number after the prefix: device2 (2),
    // Device+3 (3), Device5 (5), Device 7 (7), DEVICE9 (9), Device12x (12). So the prefix matches
    // in any case, and a leading space or plus sign and text after the digits are accepted. A name
    // with no number (Device, DeviceA, Device-) or another prefix (Devic3, XDevice4, Other) is
    // dropped. No Type value was written, hence Unspecified throughout.
    const std::vector<Loaded> expected{
        {0, DeviceKind::Unspecified, "TWO22"},  {1, DeviceKind::Unspecified, "PLUS3"},
        {2, DeviceKind::Unspecified, "FIVE5"},  {3, DeviceKind::Unspecified, "SPACE7"},
        {4, DeviceKind::Unspecified, "NINE9"},  {5, DeviceKind::Unspecified, "TWELVE"},
    };
    EXPECT_EQ(load(store), expected);
}

TEST(DriverSettings, SignedNumbersParseAsStrtoulDoes)
{
    // "-1" reads as the largest unsigned long and sorts last.
    sim::MemorySettingsStore store;
    store.setString(key("Device-1"), "SerialNumber", "NEGATIVE");
    store.setString(key("Device40"), "SerialNumber", "FORTY");
    // 40 is below the largest unsigned long, so FORTY takes index 0 and NEGATIVE index 1.
    const std::vector<Loaded> expected{{0, DeviceKind::Unspecified, "FORTY"}, {1, DeviceKind::Unspecified, "NEGATIVE"}};
    EXPECT_EQ(load(store), expected);
}

TEST(DriverSettings, SerialNumberMustBeAShortString)
{
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<uint8_t> data; // empty with type 0: no value at all
        const char* serial;        // nullptr: the subkey is dropped
    } cases[] = {
        {"15 characters", platform::kValueString, {}, "ABCDEFGHIJKLMNO"},
        {"16 characters", platform::kValueString, {}, nullptr},
        {"16 bytes without terminator", platform::kValueString,
         {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}, "ABCDEFGHIJKLMNO"},
        {"binary", 3, {'T', 'V', '1', '2', '3', 0}, nullptr},
        {"expandable string", 2, {'T', 'V', '1', '2', '3', 0}, nullptr},
        {"dword", platform::kValueDword, {1, 0, 0, 0}, nullptr},
        {"missing", 0, {}, nullptr},
    };
    // 15 letters plus terminator fill 16 bytes and are kept whole.
    cases[0].data.assign({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0});
    // 16 letters plus terminator make 17 bytes, one too many, so Device2 is dropped. The 16-byte
    // case without a terminator instead keeps the first 15 letters.
    cases[1].data.assign({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 0});
    for (const Case& c : cases) {
        sim::MemorySettingsStore store;
        // Device1 is written the same way in every case, so a dropped Device2 shows as a one-entry
        // result, and a bad Device2 must not cost Device1 its entry.
        store.setString(key("Device1"), "SerialNumber", "KEPT1");
        // Type 0 here means the subkey exists but has no SerialNumber value at all.
        if (c.type != 0)
            store.setValue(key("Device2"), "SerialNumber", c.type, c.data);
        else
            store.createKey(key("Device2"));
        // Type 3 makes a kept Device2 carry kind Pid0300, showing that its type is read along with
        // a serial that passed.
        store.setDword(key("Device2"), "Type", 3);
        std::vector<Loaded> expected{{0, DeviceKind::Unspecified, "KEPT1"}};
        if (c.serial)
            expected.push_back({1, DeviceKind::Pid0300, c.serial});
        EXPECT_EQ(load(store), expected) << c.what;
    }
}

TEST(DriverSettings, TypeGivesTheKindWhenItIsADwordUpToThree)
{
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<uint8_t> data;
        DeviceKind kind;
    } cases[] = {
        {"0", platform::kValueDword, {0, 0, 0, 0}, DeviceKind::Unspecified},
        {"1", platform::kValueDword, {1, 0, 0, 0}, DeviceKind::Pid2702},
        {"2", platform::kValueDword, {2, 0, 0, 0}, DeviceKind::Pid0202},
        {"3", platform::kValueDword, {3, 0, 0, 0}, DeviceKind::Pid0300},
        {"4", platform::kValueDword, {4, 0, 0, 0}, DeviceKind::Unspecified},
        {"0x100000003", platform::kValueDword, {3, 0, 0, 1}, DeviceKind::Unspecified},
        {"string 3", platform::kValueString, {'3', 0}, DeviceKind::Unspecified},
        {"too long to read", platform::kValueDword, {3, 0, 0, 0, 0, 0, 0, 0}, DeviceKind::Unspecified},
        {"missing", 0, {}, DeviceKind::Unspecified},
    };
    // The dword values 0 to 3 map to a kind each. Every other value, a string holding "3", an
    // 8-byte value and a missing value all leave the kind Unspecified.
    for (const Case& c : cases) {
        sim::MemorySettingsStore store;
        store.setString(key("Device1"), "SerialNumber", "TV000123");
        // Type 0 in the case table means no Type value is written.
        if (c.type != 0)
            store.setValue(key("Device1"), "Type", c.type, c.data);
        // The serial is loaded in every case, so a Type that can't be used never drops the subkey.
        EXPECT_EQ(load(store), (std::vector<Loaded>{{0, c.kind, "TV000123"}})) << c.what;
    }
}

TEST(DriverSettings, ExchangeSortIsNotStable)
{
    // Subkeys in enumeration order (name, serial) and the serials in the
    // order loaded. Numbers 5, 5, 3 end as the third, the second, the first.
    struct Case {
        std::vector<std::pair<const char*, const char*>> subkeys;
        std::vector<std::string> order;
    } cases[] = {
        {{{"Device5", "FIRST"}, {"Device05", "SECOND"}, {"Device3", "THIRD"}}, {"THIRD", "SECOND", "FIRST"}},
        {{{"Device5", "FIRST"}, {"Device05", "SECOND"}}, {"FIRST", "SECOND"}},
    };
    // Device05 parses as 5, the same number as Device5. In the first case, swapping slot 0 with
    // the later 3 sends FIRST behind SECOND. In the second case nothing is swapped, so equal
    // numbers keep their enumeration order.
    for (const Case& c : cases) {
        sim::MemorySettingsStore store;
        for (const auto& [name, serial] : c.subkeys)
            store.setString(key(name), "SerialNumber", serial);
        std::vector<std::string> order;
        std::size_t position = 0;
        for (const Loaded& loaded : load(store)) {
            order.push_back(loaded.serial);
            // Indexes follow the sorted order, 0, 1, 2, not the enumeration order.
            EXPECT_EQ(loaded.index, position++);
        }
        EXPECT_EQ(order, c.order) << c.subkeys.size() << " subkeys";
    }
}

TEST(DriverSettings, UnreachableKeysCostOnlyThemselves)
{
    // Only a key outside the driver key exists, so the driver key itself is missing, and loading
    // yields nothing.
    sim::MemorySettingsStore missing;
    missing.setString("Software\\ZYM\\OTHER\\Device1", "SerialNumber", "ELSEWHERE");
    EXPECT_TRUE(load(missing).empty());

    sim::MemorySettingsStore denied;
    denied.setString(key("Device1"), "SerialNumber", "DENIED");
    denied.denyOpen(key("Device1"));
    denied.setString(key("Device2"), "SerialNumber", "OPEN2");
    // Device1 can't be opened but Device2 still loads. Its index is 0 because indexes count only
    // loaded entries.
    EXPECT_EQ(load(denied), (std::vector<Loaded>{{0, DeviceKind::Unspecified, "OPEN2"}}));

    sim::MemorySettingsStore wholeKeyDenied;
    wholeKeyDenied.setString(key("Device1"), "SerialNumber", "DENIED");
    // When the driver key itself can't be opened, nothing is loaded.
    wholeKeyDenied.denyOpen(kDriverKey);
    EXPECT_TRUE(load(wholeKeyDenied).empty());
}

// A registry made from settings holds one record per entry before any device is found, sorted by
// subkey number (3 before 7). Type 9 gives Unspecified and 2 gives Pid0202.
TEST(DriverSettings, RegistryStartsWithTheSettingsRecordsAbsent)
{
    RegistryFixture f;
    f.addSetting("Device7", "TVSEVEN7", 2);
    f.addSetting("Device3", "TVTHREE3", 9);
    DeviceRegistry& registry = f.make();
    ASSERT_EQ(registry.recordCount(), 2u);
    struct Expected {
        const char* serial;
        DeviceKind kind;
    } expected[] = {{"TVTHREE3", DeviceKind::Unspecified}, {"TVSEVEN7", DeviceKind::Pid0202}};
    for (std::size_t i = 0; i < 2; ++i) {
        const DeviceRegistry::DeviceInfo* info = registry.record(i);
        EXPECT_STREQ(info->serialNumber, expected[i].serial);
        EXPECT_EQ(info->kind, expected[i].kind);
        EXPECT_EQ(info->index, i);
        // Flags 0 and no paths: the record is known from settings but nothing has been found for
        // it yet.
        EXPECT_EQ(info->flags, 0u);
        EXPECT_EQ(info->devicePath, nullptr);
        EXPECT_EQ(info->audioInterfacePath, nullptr);
    }
}

} // namespace
} // namespace tarv::test
