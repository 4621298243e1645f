// The upload's state table and the diagram written from it: the diagram has
// a node for every state (with what it waits for) and an edge for every
// transition row, and nothing else; the table itself is whole (every state
// reached from Idle, every state left again, each state waiting for an event
// of its kind).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "docs/developer/upload_state_dot.h"
#include "operations/upload_states.h"
#include "operations/upload_worker.h"

namespace tarv::upload {
namespace {

struct ParsedDot {
    std::set<std::string> nodes;                               // node statements
    std::set<std::pair<std::string, std::string>> edges;       // from -> to
    std::size_t edgeLines = 0;
    std::string text;
};

ParsedDot parse(const std::string& dot)
{
    ParsedDot parsed;
    parsed.text = dot;
    std::istringstream lines(dot);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second, third;
        words >> first >> second >> third;
        if (second == "->") {
            parsed.edges.insert({first, third});
            ++parsed.edgeLines;
        } else if (!first.empty() && second.rfind("[shape=", 0) == 0) {
            parsed.nodes.insert(first);
        }
    }
    return parsed;
}

TEST(UploadStateDiagram, HasANodeForEveryStateWithWhatItWaitsFor)
{
    const ParsedDot dot = parse(uploadStateDot());
    EXPECT_EQ(dot.nodes.size(), std::size_t(kStateCount));
    for (const StateRow& row : kUploadStates) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(dot.nodes.count(row.name));
        std::string label = std::string(row.name) + "\\nwaits for " + dotEscaped(row.waitingFor);
        if (row.waitsFor != kIoEventCount)
            label += std::string("\\n(event ") + kIoEvents[row.waitsFor].name + ")";
        EXPECT_NE(dot.text.find("label=\"" + label + "\""), std::string::npos) << dot.text;
    }
}

TEST(UploadStateDiagram, HasAnEdgeForEveryTransitionRowAndNoOther)
{
    const ParsedDot dot = parse(uploadStateDot());
    EXPECT_EQ(dot.edgeLines, std::size(kUploadTransitions));
    for (const TransitionRow& row : kUploadTransitions) {
        const std::string from = stateRow(row.from).name, to = stateRow(row.to).name;
        SCOPED_TRACE(from + " -> " + to);
        EXPECT_TRUE(dot.edges.count({from, to}));
        EXPECT_NE(dot.text.find(from + " -> " + to + " [label=\"" + dotEscaped(row.when)), std::string::npos);
    }
}

TEST(UploadStateDiagram, EscapesQuotesAndBackslashesOfItsTexts)
{
    EXPECT_EQ(dotEscaped("say \"no\" \\ here"), "say \\\"no\\\" \\\\ here");
}

TEST(UploadStateTable, ListsEachStepOnceAndOnlyBetweenStates)
{
    std::set<std::pair<uint32_t, uint32_t>> steps;
    for (const TransitionRow& row : kUploadTransitions) {
        EXPECT_LT(row.from, kStateCount);
        EXPECT_LT(row.to, kStateCount);
        EXPECT_TRUE(steps.insert({row.from, row.to}).second)
            << stateRow(row.from).name << " -> " << stateRow(row.to).name << " stands twice";
        EXPECT_TRUE(isListedTransition(row.from, row.to));
    }
    // A step no row lists, to show the check can say no.
    EXPECT_FALSE(isListedTransition(kIdle, kDataAwaiting));
    EXPECT_FALSE(isListedTransition(kModeWriting, kIdle));
}

TEST(UploadStateTable, EveryStateIsReachedFromIdleAndLeftAgain)
{
    std::set<uint32_t> reached = {kIdle};
    for (bool grew = true; grew;) {
        grew = false;
        for (const TransitionRow& row : kUploadTransitions)
            if (reached.count(row.from) && reached.insert(row.to).second)
                grew = true;
    }
    for (const StateRow& state : kUploadStates) {
        SCOPED_TRACE(state.name);
        EXPECT_TRUE(reached.count(state.state));
        bool left = false;
        for (const TransitionRow& row : kUploadTransitions)
            left = left || (row.from == state.state && row.to != state.state);
        EXPECT_TRUE(left);
    }
}

// A state that writes waits for its write's completion, one that reads or
// goes waits for an answer event (a go signal reuses the answer event of its
// pass), and the worker's lookup gives the row's event.
TEST(UploadStateTable, EachStateWaitsForAnEventOfItsKind)
{
    for (const StateRow& row : kUploadStates) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(eventOfState(row.state), row.waitsFor);
        if (row.kind == StateKind::Idle) {
            EXPECT_EQ(row.waitsFor, kIoEventCount);
            continue;
        }
        ASSERT_LT(row.waitsFor, kIoEventCount);
        const std::string event = kIoEvents[row.waitsFor].name;
        const bool done = event.size() > 4 && event.compare(event.size() - 4, 4, "Done") == 0;
        EXPECT_EQ(done, row.kind == StateKind::Writing) << event;
        // A written request is followed by its answer: the next state waits
        // for the answer event that follows the Done event.
        if (row.kind == StateKind::Writing) {
            bool answered = false;
            for (const TransitionRow& step : kUploadTransitions)
                answered = answered || (step.from == row.state && stateRow(step.to).kind == StateKind::Awaiting &&
                                        stateRow(step.to).waitsFor == row.waitsFor + 1);
            EXPECT_TRUE(answered);
        }
    }
    EXPECT_EQ(eventOfState(kStateCount), kIoEventCount);
}

} // namespace
} // namespace tarv::upload
