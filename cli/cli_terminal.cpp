#include "cli/cli_terminal.h"

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace tarv::cli {

bool isTerminal(std::FILE* stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

bool wantsColour(std::FILE* stream)
{
    if (!isTerminal(stream) || std::getenv("NO_COLOR"))
        return false;
#ifdef _WIN32
    // The classic console shows escapes as text unless told otherwise;
    // terminals that understand them say so.
    return std::getenv("WT_SESSION") || std::getenv("TERM");
#else
    const char* term = std::getenv("TERM");
    return !term || std::string_view(term) != "dumb";
#endif
}

int terminalColumns(std::FILE* stream)
{
    if (const char* columns = std::getenv("COLUMNS")) {
        const int value = std::atoi(columns);
        if (value > 0)
            return value;
    }
#ifndef _WIN32
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#else
    (void)stream;
#endif
    return 80;
}

} // namespace tarv::cli
