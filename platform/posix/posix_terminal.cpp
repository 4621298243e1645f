/*
 * Answers terminal questions with isatty, the TIOCGWINSZ ioctl and the TERM variable.
 */
#include "platform/terminal.h"

#include <cstdlib>
#include <string_view>

#include <sys/ioctl.h>
#include <unistd.h>

namespace tarv::platform {

bool isTerminalStream(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

int terminalStreamColumns(std::FILE* stream)
{
    winsize size{};
    // A stream that is not a terminal, or an ioctl that fails, gives 0.
    if (isTerminalStream(stream) && ioctl(fileno(stream), TIOCGWINSZ, &size) == 0)
        return size.ws_col;
    return 0;
}

bool terminalTakesEscapes(std::FILE* stream)
{
    const char* term = std::getenv("TERM");
    // An unset TERM counts as taking escapes; only "dumb" refuses them.
    return isTerminalStream(stream) && (!term || std::string_view(term) != "dumb");
}

} // namespace tarv::platform
