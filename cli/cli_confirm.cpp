#include "cli/cli_confirm.h"

#include <csignal>
#include <string_view>

#include "cli/cli_terminal.h"

namespace tarv::cli {
namespace {

bool isYes(std::string answer)
{
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    for (char& c : answer)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return answer == "y" || answer == "yes";
}

// The default Ctrl-C and SIGTERM while it lives: the run's own handler only
// asks steps to stop, which a waiting read would not notice (the read is
// resumed after the handler). Nothing has been written yet.
class DefaultInterrupt {
public:
    DefaultInterrupt() : previous_{std::signal(SIGINT, SIG_DFL), std::signal(SIGTERM, SIG_DFL)} {}
    ~DefaultInterrupt()
    {
        if (previous_[0] != SIG_ERR)
            std::signal(SIGINT, previous_[0]);
        if (previous_[1] != SIG_ERR)
            std::signal(SIGTERM, previous_[1]);
    }
    DefaultInterrupt(const DefaultInterrupt&) = delete;
    DefaultInterrupt& operator=(const DefaultInterrupt&) = delete;

private:
    void (*previous_[2])(int);
};

} // namespace

bool confirmOnTerminal(const std::string& question, std::FILE* out)
{
    // A person reads the question and types the answer: both ends are a terminal.
    if (!isTerminal(stdin) || !isTerminal(out))
        return true;
    DefaultInterrupt defaultInterrupt;
    std::fprintf(out, "%s [y/N] ", question.c_str());
    std::fflush(out);
    std::string answer;
    char chunk[64];
    while (std::fgets(chunk, sizeof chunk, stdin)) {
        answer += chunk;
        if (answer.back() == '\n')
            break;
    }
    return isYes(answer);
}

} // namespace tarv::cli
