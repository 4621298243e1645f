// Log lines: colours per level, the bounded buffer, and formats that come
// from elsewhere.
#include "app/log_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tarv {
namespace {

TEST(LogModel, EachLevelHasItsColourAndUnknownLevelsAreBlack)
{
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0x000000}, {1, 0x009000}, {2, 0x00A0FF}, {3, 0x0000FF}, {4, 0x404040}, {5, 0}, {7, 0}, {0xFFFFFFFF, 0},
    };
    // As the dialog shows the upload's levels: a number that names no level is a plain line.
    for (auto [level, colour] : cases)
        EXPECT_EQ(logLevelColour(logLevelOf(level).value_or(LogLevel::Detail)), colour) << level;
}

TEST(LogModel, LinesEndInALineBreakAndLongTextsAreCutToFit)
{
    char line[kLogLineBufferSize];
    formatLogLineF(line, "Total of %u verify failures.", 12u);
    EXPECT_STREQ(line, "Total of 12 verify failures.\r\n");

    // A text with its own line break stays one call, two lines.
    formatLogLineF(line, "%s", "Failed to open the device.\r\nPlease close all applications.");
    EXPECT_STREQ(line, "Failed to open the device.\r\nPlease close all applications.\r\n");

    for (std::size_t length : {std::size_t(1020), std::size_t(1021), std::size_t(1022), std::size_t(5000)}) {
        const std::string text(length, 'x');
        std::memset(line, 0x55, sizeof line);
        formatLogLineF(line, "%s", text.c_str());
        const std::string result(line);
        const std::size_t kept = std::min(length, kLogLineMaxText);
        EXPECT_EQ(result.size(), kept + 2) << length;
        EXPECT_EQ(result.substr(kept), "\r\n") << length;
    }
}

// The upload passes a format with at most one conversion and one argument;
// the dialog honours only integer conversions and prints the rest as text.
TEST(LogModel, ExternalFormatsReadOnlyTheirOneArgument)
{
    const struct {
        const char* format;
        uint32_t argument;
        const char* expected;
    } cases[] = {
        {"Verify failure at address %04x.", 0x1f3, "Verify failure at address 01f3.\r\n"},
        {"TUSB3200 write pass %u completed.", 3, "TUSB3200 write pass 3 completed.\r\n"},
        {"Writing firmware.", 0, "Writing firmware.\r\n"},
        {"100%% done", 0, "100% done\r\n"},
        {"%s and %n stay text", 7, "%s and %n stay text\r\n"},
        {"%u then %u", 5, "5 then 5\r\n"},
        {"%d", 0xFFFFFFFF, "-1\r\n"},
        {"%08X", 0xABC, "00000ABC\r\n"},
        {"%999999u", 1, "%999999u\r\n"},
        {"%--------------------5u", 1, "%--------------------5u\r\n"},
        {"trailing %", 1, "trailing %\r\n"},
        {nullptr, 1, "\r\n"},
    };
    char line[kLogLineBufferSize];
    for (const auto& c : cases) {
        formatExternalLogLine(line, c.format, c.argument);
        EXPECT_STREQ(line, c.expected) << (c.format ? c.format : "(null)");
    }
    const std::string longFormat(3000, '%');
    formatExternalLogLine(line, longFormat.c_str(), 0);
    EXPECT_EQ(std::string(line).size(), kLogLineMaxText + 2);
}

} // namespace
} // namespace tarv
