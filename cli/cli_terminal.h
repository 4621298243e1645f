// What tarvfw may do on its standard streams: whether one is a terminal,
// whether colour escapes are welcome there, and how wide the terminal is.
#pragma once

#include <cstdio>

namespace tarv::cli {

bool isTerminal(std::FILE* stream);
// A terminal that takes ANSI colour escapes, unless NO_COLOR is set.
bool wantsColour(std::FILE* stream);
// Columns of the terminal behind stream: the terminal's own width, else
// COLUMNS, else 80.
int terminalColumns(std::FILE* stream);

} // namespace tarv::cli
