// The registry reader against keys this test writes below HKEY_CURRENT_USER
// and removes again: the seam's answers and the driver settings loaded
// through it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/driver_settings.h"
#include "platform/settings_store.h"
#include "platform/win32/win32_settings_store.h"

namespace tarv::test {
namespace {

// The driver key lies below the vendor key, so deleting the vendor tree in TearDown also removes
// every subkey and value the tests add under the driver key.
constexpr const char* kDriverKey = "Software\\ZYM\\DIREVUZ";
constexpr const char* kVendorKey = "Software\\ZYM";
// Presence of this value on the vendor key is the only thing SetUp checks before deleting a vendor
// key it finds; the value's data is never read.
constexpr const char* kOwnerMark = "MadeByTarvTests";

// Owns the driver key for one test: refuses to touch one that was there
// before, and deletes what it wrote afterwards.
class DriverKeyFixture : public ::testing::Test {
protected:
    // A vendor key left by an interrupted run carries the mark and is deleted. An unmarked one
    // makes the test skip, and owned_ then stays false so TearDown deletes nothing.
    void SetUp() override
    {
        HKEY existing = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kVendorKey, 0, KEY_READ, &existing) == ERROR_SUCCESS) {
            // Left behind by a test run that was cut short: take it away.
            const bool ours = RegQueryValueExA(existing, kOwnerMark, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
            RegCloseKey(existing);
            if (!ours)
                GTEST_SKIP() << "HKCU\\" << kVendorKey << " exists already; not touching real settings";
            // A fatal failure here returns before owned_ is set, so TearDown leaves the key alone
            // and gtest skips the test body.
            ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, kVendorKey), ERROR_SUCCESS);
        }
        // Set before the keys are created so that TearDown still removes a partly built tree if
        // createMarkedKeys fails halfway.
        owned_ = true;
        createMarkedKeys();
    }

    void TearDown() override
    {
        if (owned_) {
            // Success is expected, so the vendor key must exist at tear-down;
            // MissingKeyGivesNoEntries recreates it after deleting it for that reason.
            EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, kVendorKey), ERROR_SUCCESS);
        }
    }

    // The driver key below a vendor key that says the tests made it.
    void createMarkedKeys()
    {
        // The vendor key is created and marked before the driver key, so whatever a cut-short run
        // leaves behind already carries the mark the next SetUp looks for.
        HKEY vendor = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kVendorKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &vendor,
                                  nullptr),
                  ERROR_SUCCESS);
        const DWORD mark = 1;
        EXPECT_EQ(RegSetValueExA(vendor, kOwnerMark, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mark), sizeof mark),
                  ERROR_SUCCESS);
        RegCloseKey(vendor);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kDriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // RegCreateKeyExA opens the subkey when it exists, so repeated calls add several values to one
    // subkey; an ASSERT failing here returns only from this helper.
    void setValue(const std::string& subkey, const char* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        const std::string path = std::string(kDriverKey) + "\\" + subkey;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void setString(const std::string& subkey, const char* name, const std::string& text)
    {
        // The size counts the terminating NUL: "TV000123" is 8 characters and 9 bytes, the size
        // the first test expects back.
        setValue(subkey, name, REG_SZ, text.c_str(), DWORD(text.size() + 1));
    }
    void setDword(const std::string& subkey, const char* name, DWORD value)
    {
        // REG_DWORD data is stored little-endian, so a value of 3 appears as buffer[0] == 3 in the
        // first test.
        setValue(subkey, name, REG_DWORD, &value, sizeof value);
    }

private:
    bool owned_ = false;
};

using Win32SettingsStore = DriverKeyFixture;

TEST_F(Win32SettingsStore, KeySeamReadsWhatTheRegistryHolds)
{
    setString("Device1", "SerialNumber", "TV000123");
    setDword("Device1", "Type", 3);
    // A second subkey gives the enumeration two names to return.
    setString("Other", "Name", "x");

    platform::SettingsStore& store = platform::win32SettingsStore();
    EXPECT_EQ(store.openUserKey("Software\\ZYM\\NoSuchKey"), nullptr);
    auto key = store.openUserKey(kDriverKey);
    ASSERT_NE(key, nullptr);

    std::vector<std::string> names;
    std::string name;
    // subkeyName returns false once i is past the last subkey, which ends the loop.
    for (uint32_t i = 0; key->subkeyName(i, name); ++i)
        names.push_back(name);
    // Sorted so that the comparison does not depend on the order in which the registry enumerates
    // subkeys.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Device1", "Other"}));

    EXPECT_EQ(key->openSubkey("Device9"), nullptr);
    auto subkey = key->openSubkey("device1"); // names ignore case
    ASSERT_NE(subkey, nullptr);
    // 16 bytes hold both values queried below; the same buffer, type and size are reused for each
    // query.
    uint8_t buffer[16] = {};
    uint32_t type = 0;
    uint32_t size = 0;
    ASSERT_TRUE(subkey->queryValue("SerialNumber", type, buffer, size));
    EXPECT_EQ(type, platform::kValueString);
    EXPECT_EQ(size, 9u);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "TV000123");
    ASSERT_TRUE(subkey->queryValue("Type", type, buffer, size));
    EXPECT_EQ(type, platform::kValueDword);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_FALSE(subkey->queryValue("Missing", type, buffer, size));
    // A 4-byte span is shorter than the 9 bytes of the string, and the query must report false
    // rather than return part of it.
    EXPECT_FALSE(subkey->queryValue("SerialNumber", type, std::span<uint8_t>(buffer, 4), size))
        << "data longer than the buffer";
}

// Subkeys are created out of order and in mixed case; the expected entries come out ordered by the
// number after "Device": 2, 5, 9, 10, 12.
TEST_F(Win32SettingsStore, DriverSettingsLoadFromTheRegistry)
{
    setString("Device5", "SerialNumber", "FIVE5");
    setDword("Device5", "Type", 2);
    setString("device2", "SerialNumber", "TWO22");
    setDword("device2", "Type", 4);
    setString("DEVICE9", "SerialNumber", "NINE9");
    // A Type stored as a string instead of a DWORD still gives an entry, with kind Unspecified.
    setString("DEVICE9", "Type", "3");
    // Expected last: the trailing letter does not stop this name from counting as number 12.
    setString("Device12x", "SerialNumber", "TWELVE");
    setDword("Device12x", "Type", 1);
    // Neither a letter nor nothing after "Device" gives an entry.
    setString("DeviceA", "SerialNumber", "LETTER");
    setString("Device", "SerialNumber", "BARE");
    // A 16-character serial gives no entry, while Device10's 15 characters is kept.
    setString("Device3", "SerialNumber", "ABCDEFGHIJKLMNOP"); // 16 characters
    // Serials stored as binary or expandable string give no entry; size 6 includes the literal's
    // NUL.
    setValue("Device4", "SerialNumber", REG_BINARY, "BIN44", 6);
    setValue("Device6", "SerialNumber", REG_EXPAND_SZ, "EXP66", 6);
    // A subkey without a SerialNumber value gives no entry.
    setString("Device7", "Other", "NOSERIAL");
    setString("Device10", "SerialNumber", "ABCDEFGHIJKLMNO");           // 15 characters

    Vector<DriverSettingsEntry> entries;
    loadDriverSettings(platform::win32SettingsStore(), entries);
    // By these expectations Type 2 maps to Pid0202, Type 1 to Pid2702, and Type 4 to Unspecified.
    struct Expected {
        const char* serial;
        DeviceKind kind;
    } expected[] = {
        {"TWO22", DeviceKind::Unspecified}, {"FIVE5", DeviceKind::Pid0202},
        {"NINE9", DeviceKind::Unspecified},
        {"ABCDEFGHIJKLMNO", DeviceKind::Unspecified}, {"TWELVE", DeviceKind::Pid2702},
    };
    ASSERT_EQ(entries.size, std::size(expected));
    for (std::size_t i = 0; i < entries.size; ++i) {
        EXPECT_STREQ(entries.data[i].serialNumber, expected[i].serial) << i;
        EXPECT_EQ(entries.data[i].kind, expected[i].kind) << i;
        // index is the entry's position after ordering, 0 to 4, not the number in its key name.
        EXPECT_EQ(entries.data[i].index, i);
    }
}

TEST_F(Win32SettingsStore, MissingKeyGivesNoEntries)
{
    // Deleting the whole vendor tree leaves no driver key for loadDriverSettings to open.
    ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, kVendorKey), ERROR_SUCCESS);
    Vector<DriverSettingsEntry> entries;
    loadDriverSettings(platform::win32SettingsStore(), entries);
    EXPECT_EQ(entries.size, 0u);
    // Recreated so that tear-down finds what it deletes.
    createMarkedKeys();
}

} // namespace
} // namespace tarv::test
