/*
 * Builds the Graphviz DOT text of the upload's state machine from kUploadStates and
 * kUploadTransitions. Each state becomes a node whose shape follows its StateKind and whose label
 * gives its name, what it waits for and, where there is one, the event; each transition becomes an
 * edge labelled with its condition, dashed unless an event triggers it. dotEscaped and quotedLines
 * keep label text inside DOT strings.
 */
#include "docs/developer/upload_state_dot.h"

#include <initializer_list>

#include "operations/upload_states.h"

namespace tarv::upload {
namespace {

// Lines of escaped text as one DOT string.
std::string quotedLines(std::initializer_list<std::string> lines)
{
    std::string out = "\"";
    // Empty before the first line, so the two-character "\n" goes only between lines: {"A", "B"}
    // gives "A\nB", which DOT shows on two lines.
    const char* separator = "";
    for (const std::string& line : lines) {
        out += separator + dotEscaped(line);
        separator = "\\n";
    }
    return out + '"';
}

const char* shapeOf(StateKind kind)
{
    switch (kind) {
    case StateKind::Idle:
        return "doublecircle";
    case StateKind::Writing:
        return "box";
    case StateKind::Awaiting:
        return "box, style=rounded";
    case StateKind::Go:
        return "diamond";
    }
    // Reached only for a value outside the enumerators.
    return "box";
}

} // namespace

std::string dotEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // Only quotes and backslashes are escaped, the two characters that would end or alter a
        // DOT string.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string uploadStateDot()
{
    std::string dot = "digraph upload_states {\n"
                      "  graph [rankdir=TB, fontname=\"Helvetica\", labelloc=t,\n"
                      "         label=\"The upload's states (operations/upload_states.h). Every state but Idle "
                      "returns to Idle on a cancel, a failure or a time-out.\"];\n"
                      "  node [fontname=\"Helvetica\", fontsize=10];\n"
                      "  edge [fontname=\"Helvetica\", fontsize=8];\n";
    for (const StateRow& row : kUploadStates) {
        const std::string waiting = std::string("waits for ") + row.waitingFor;
        // waitsFor equal to kIoEventCount names no event, so kIoEvents is not indexed with it.
        const std::string label = row.waitsFor == kIoEventCount
                                      ? quotedLines({row.name, waiting})
                                      : quotedLines({row.name, waiting, std::string("(event ") +
                                                                            kIoEvents[row.waitsFor].name + ")"});
        // The state's name is written unquoted as the node's identifier.
        dot += "  " + std::string(row.name) + " [shape=" + shapeOf(row.kind) + ", label=" + label + "];\n";
    }
    for (const TransitionRow& row : kUploadTransitions) {
        std::string label = row.when;
        // Time-out edges get the note; they, like any trigger other than Event, are drawn dashed.
        if (row.on == Trigger::Timeout)
            label += " (time-out)";
        dot += "  " + std::string(stateRow(row.from).name) + " -> " + stateRow(row.to).name + " [label=" +
               quotedLines({label}) + (row.on == Trigger::Event ? "" : ", style=dashed") + "];\n";
    }
    return dot + "}\n";
}

} // namespace tarv::upload
