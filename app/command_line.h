// The dialog application's command line: whitespace-separated tokens (space
// and tab); the one switch is "/expertMode", matched without regard to case.
// Quotation marks are ordinary characters and every other token is ignored.
#pragma once

namespace tarv {

inline constexpr const char* kExpertModeSwitch = "/expertMode";

// True when one token of commandLine is exactly the switch. A null command
// line holds no tokens.
bool commandLineHasExpertMode(const char* commandLine);

} // namespace tarv
