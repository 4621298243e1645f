// The upload's state machine (operations/upload_states.h) as a Graphviz
// graph: a node per state row with what the state waits for, an edge per
// transition row labelled with when it is taken.
#pragma once

#include <string>

namespace tarv::upload {

std::string uploadStateDot();

// Text for a DOT string: quotes and backslashes escaped.
std::string dotEscaped(const std::string& text);

} // namespace tarv::upload
