#include "platform/terminal.h"

#include <cstdlib>

#include <io.h>
#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace tarv::platform {
namespace {

HANDLE consoleOf(std::FILE* stream)
{
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

} // namespace

bool isTerminalStream(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

int terminalStreamColumns(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!isTerminalStream(stream) || !GetConsoleScreenBufferInfo(consoleOf(stream), &info))
        return 0;
    // The window's width, not the buffer's, which is often far wider.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool terminalTakesEscapes(std::FILE* stream)
{
    if (!isTerminalStream(stream))
        return false;
    // A console that can be asked to take escapes does; a terminal that is
    // no console (a pty of a Unix terminal, MSYS) says so in the environment.
    DWORD mode = 0;
    const HANDLE console = consoleOf(stream);
    if (GetConsoleMode(console, &mode) &&
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT))
        return true;
    return std::getenv("WT_SESSION") || std::getenv("TERM");
}

} // namespace tarv::platform
