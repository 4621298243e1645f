#include "cli/cli_terminal.h"

#include <cstdlib>

#include "platform/terminal.h"

namespace tarv::cli {

bool isTerminal(std::FILE* stream)
{
    return platform::isTerminalStream(stream);
}

bool wantsColour(std::FILE* stream)
{
    return !std::getenv("NO_COLOR") && platform::terminalTakesEscapes(stream);
}

int terminalColumns(std::FILE* stream)
{
    // The terminal knows its width as it is now, after every resize; COLUMNS
    // is what a shell exported, perhaps long ago.
    if (const int columns = platform::terminalStreamColumns(stream); columns > 0)
        return columns;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int value = std::atoi(columns);
        if (value > 0)
            return value;
    }
    return 80;
}

} // namespace tarv::cli
