// The "/expertMode" switch among the tokens of a command line.
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace tarv {
namespace {

// A switch counts only as a whole token, split by spaces or tabs, equal to /expertMode in any
// case. Quoted, prefixed, suffixed or split forms fail, as do empty, blank and null input.
TEST(CommandLineTest, FindsTheSwitchAsAWholeTokenInAnyCase)
{
    const struct {
        const char* commandLine;
        bool expert;
    } cases[] = {
        {"/expertMode", true},
        {"/expertmode", true},
        {"/EXPERTMODE", true},
        {"  /ExpertMode  ", true},
        {"first\t/expertMode\tlast", true},
        {"a b /expertMode", true},
        {"/expertModeX", false},
        {"-expertMode", false},
        {"x/expertMode", false},
        {"\"/expertMode\"", false},
        {"/expert Mode", false},
        {"/expertMod", false},
        {"", false},
        {" \t \t", false},
        {"other tokens only", false},
        {nullptr, false},
    };
    // The streamed text names the failing case, with null shown as (null).
    for (const auto& c : cases)
        EXPECT_EQ(commandLineHasExpertMode(c.commandLine), c.expert) << (c.commandLine ? c.commandLine : "(null)");
}

} // namespace
} // namespace tarv
