/*
 * Holds the start that every command shares and its failure reports. startCommand parses the words
 * against the command's options, answers help, and checks the operand count. Each usage error goes
 * through the UsageFailure callback, which defaults to reportUsageFailure. printCommandHelp sets
 * one help column for all option rows, and printOption writes each row at that column.
 */
#include "cli/cli_prologue.h"

#include <algorithm>
#include <string_view>

namespace tarv::cli {
namespace {

// Options whose first column is wider than this start their help on the next line.
constexpr std::size_t kHelpColumn = 24;

// For example, {"quiet", nullptr, "q"} gives "  -q, --quiet", which is 13 characters. The value
// name is appended directly, as in "--simulate=SCENARIO".
std::string optionColumn(const OptionSpec& option)
{
    std::string text = "  ";
    if (option.shortName)
        text += "-" + std::string(option.shortName) + ", ";
    if (option.alias)
        text += "--" + std::string(option.alias) + ", ";
    text += "--" + std::string(option.name);
    if (option.valueName)
        text += option.valueName;
    return text;
}

void printOption(const OptionSpec& option, std::size_t column, std::FILE* out)
{
    const std::string first = optionColumn(option);
    std::string_view help = option.help;
    std::fputs(first.c_str(), out);
    std::size_t at = first.size();
    // The help starts on the same line only when two spaces still fit before the column. Otherwise
    // it starts on the next line, fully indented.
    if (at + 2 > column) {
        std::fputc('\n', out);
        at = 0;
    }
    // Each line of the help starts at the column.
    while (true) {
        const std::size_t end = help.find('\n');
        // Pads column minus at spaces, then prints the help up to its next newline. After a wrap,
        // at is 0, so each later line gets the full indent.
        std::fprintf(out, "%*s%.*s\n", int(column - at), "", int(help.substr(0, end).size()), help.data());
        if (end == std::string_view::npos)
            break;
        help.remove_prefix(end + 1);
        at = 0;
    }
}

// Printed after the table's own options in every help text.
constexpr OptionSpec kHelpRow{"help", nullptr, "h", "show this help"};

} // namespace

// JSON goes to standard output even in quiet mode; otherwise the text goes to standard error. Both
// paths return exitCode unchanged.
int reportFailure(OutputMode mode, int exitCode, const std::string& message)
{
    if (mode.json) {
        JsonObject object;
        object.addBool("ok", false).addNumber("exitCode", exitCode).addString("message", message);
        printJson(object);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    return exitCode;
}

int reportUsageFailure(OutputMode mode, const std::string& message)
{
    return reportFailure(mode, kExitUsage, message);
}

void printCommandHelp(const Command& command, std::FILE* out)
{
    std::fprintf(out, "Usage: tarvfw %.*s%s%s [OPTIONS]\n", int(command.name.size()), command.name.data(),
                 command.operand ? " " : "", command.operand ? command.operand : "");
    std::fputs(command.description, out);
    std::fputs("Options:\n", out);
    std::size_t column = 0;
    for (const OptionSpec& option : command.options)
        column = std::max(column, std::min(kHelpColumn, optionColumn(option).size() + 2));
    for (const OptionSpec& option : command.options)
        printOption(option, column, out);
    printOption(kHelpRow, column, out);
    if (command.notes)
        std::fputs(command.notes, out);
}

std::optional<ParsedArgs> startCommand(std::span<char* const> args, const Command& command, int& exitCode,
                                       const UsageFailure& failure)
{
    const std::string prefix = "tarvfw " + std::string(command.name) + ": ";
    Result<ParsedArgs> parsed = parseArgs(args, command.options);
    if (!parsed) {
        OutputMode mode;
        // Parsing failed, so the JSON choice comes from the raw words.
        mode.json = wordsAskForJson(args);
        exitCode = failure(mode, prefix + parsed.error().text());
        return std::nullopt;
    }
    // Help is checked only after a successful parse, so bad words report an error rather than show
    // help.
    if (parsed->has(Flag(kHelpRow))) {
        printCommandHelp(command, stdout);
        exitCode = kExitSuccess;
        return std::nullopt;
    }
    const std::vector<std::string>& words = parsed->positional();
    const std::size_t wanted = command.operand ? 1 : 0;
    if (words.size() != wanted) {
        // A command with an operand needs exactly one word; other commands need none. With operand
        // FILE and no words, the message is "expected one FILE". With extra words, the first extra
        // word, words[wanted], is named.
        exitCode = failure(outputModeOf(*parsed), words.size() < wanted
                                                      ? prefix + "expected one " + command.operand
                                                      : prefix + "unexpected argument '" + words[wanted] + "'");
        return std::nullopt;
    }
    return std::move(parsed).value();
}

} // namespace tarv::cli
