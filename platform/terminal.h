// What the system says about a standard stream: whether it is a terminal
// (a console on Windows), how many columns it has, and whether it takes the
// ANSI escapes that colour text.
// Backends: posix/posix_terminal.cpp and win32/win32_terminal.cpp; the build
// picks the target's (platform/CMakeLists.txt).
#pragma once

#include <cstdio>

namespace tarv::platform {

bool isTerminalStream(std::FILE* stream);

// The terminal's width in columns; 0 when the stream is no terminal or the
// system does not say.
int terminalStreamColumns(std::FILE* stream);

// Whether ANSI colour escapes show as colours there rather than as text (on
// Windows a console is asked to take them; a terminal that is no console says
// so with TERM or WT_SESSION). NO_COLOR is the caller's business.
bool terminalTakesEscapes(std::FILE* stream);

} // namespace tarv::platform
