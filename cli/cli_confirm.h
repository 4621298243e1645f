// The question tarvfw asks before it writes to a controller. Asked only when
// standard input and the stream the question goes to are terminals: a
// script, a pipe or a log gets no question.
#pragma once

#include <cstdio>
#include <string>

namespace tarv::cli {

// Writes "QUESTION [y/N] " to out and reads the answer from standard input:
// true for "y" or "yes" (any case), false for anything else or the end of
// input. True at once when standard input or out is no terminal. Ctrl-C while the
// question waits ends the program as it usually would: nothing is written yet.
bool confirmOnTerminal(const std::string& question, std::FILE* out);

} // namespace tarv::cli
