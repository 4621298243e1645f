// tarvfw: command-line front end of the TARV firmware tool.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/build_commit.h"
#include "cli/cli_backends.h"
#include "cli/cli_prologue.h"
#include "cli/command.h"

namespace tarv::cli {
namespace {

// The table is a function-local static, so each static CommandRegistration in a command's file
// finds it already constructed, whatever order the files' static objects are initialized in.
std::vector<const Command*>& commandTable()
{
    static std::vector<const Command*> table;
    return table;
}

void printHelp(std::FILE* out)
{
    std::fprintf(out,
        "Usage: tarvfw COMMAND [OPTIONS]\n"
        "       tarvfw --help | --version\n\n"
        "Firmware maintenance for the TARV USB audio controller.\n\n"
        "Commands:\n");
    // The help is sorted on a copy because the table's order follows static initialization across
    // files, which the language leaves unspecified.
    std::vector<const Command*> sorted(commandTable());
    std::sort(sorted.begin(), sorted.end(),
              [](const Command* a, const Command* b) { return a->name < b->name; });
    // One column for the summaries, however long the longest name.
    std::size_t width = 0;
    for (const Command* command : sorted)
        width = std::max(width, command->name.size());
    for (const Command* command : sorted)
        std::fprintf(out, "  %-*.*s  %.*s\n", int(width), int(command->name.size()), command->name.data(),
                     int(command->summary.size()), command->summary.data());
    std::fprintf(out,
        "\nRun 'tarvfw COMMAND --help' or 'tarvfw help COMMAND' for the options of a command.\n"
        "Exit codes: 0 success, 1 the operation failed (verify: the chips differ),\n"
        "            2 bad usage, 3 no controller, several without --device, or none with its serial number,\n"
        "            4 upload refused: an older or the same version without --allow-older or --allow-reinstall,\n"
        "            130 stopped by Ctrl-C (143 by SIGTERM).\n");
}

const Command* findCommand(std::string_view name)
{
    for (const Command* command : commandTable())
        if (command->name == name)
            return command;
    return nullptr;
}

// After a word that names no command or option: where the list is.
constexpr const char* kSeeHelpText = "Run 'tarvfw --help' for the list of commands.";

// "tarvfw: unknown command 'uplaod'; did you mean 'upload'?" and where the list is.
int unknownCommand(const std::string& word)
{
    std::vector<std::string> names;
    for (const Command* command : commandTable())
        names.emplace_back(command->name);
    // "help" is handled by main rather than registered, so it is added here to be offered as a
    // suggestion too.
    names.push_back("help");
    const std::string closest = closestName(word, names);
    std::fprintf(stderr, "tarvfw: unknown command '%s'%s\n", word.c_str(),
                 closest.empty() ? "" : ("; did you mean '" + closest + "'?").c_str());
    std::fprintf(stderr, "%s\n", kSeeHelpText);
    return kExitUsage;
}

// "tarvfw help [COMMAND]": the top-level help, or that of the command.
int helpCommand(int argc, char** argv)
{
    // argc counts the program name and "help": 2 means no command was named, 3 means exactly one.
    if (argc < 3) {
        printHelp(stdout);
        return kExitSuccess;
    }
    if (argc > 3) {
        std::fprintf(stderr, "tarvfw help: unexpected argument '%s'\n", argv[3]);
        return kExitUsage;
    }
    const Command* command = findCommand(argv[2]);
    if (!command)
        return unknownCommand(argv[2]);
    printCommandHelp(*command, stdout);
    return kExitSuccess;
}

} // namespace

// Runs during static initialization, before main, once for each command file's kRegistration.
CommandRegistration::CommandRegistration(const Command& command)
{
    commandTable().push_back(&command);
}

std::span<const Command* const> registeredCommands()
{
    return commandTable();
}

} // namespace tarv::cli

int main(int argc, char** argv)
{
    using namespace tarv::cli;
    // With no command word, the help goes to stderr and the exit is a usage error, not a success.
    if (argc < 2) {
        printHelp(stderr);
        return kExitUsage;
    }
    const std::string_view word = argv[1];
    if (word == "--help" || word == "-h") {
        printHelp(stdout);
        return kExitSuccess;
    }
    if (word == "help")
        return helpCommand(argc, argv);
    if (word == "--version") {
        const char* commit = tarv::buildCommit();
        // An empty commit text leaves the commit out of the version line.
        if (*commit)
            std::printf("tarvfw " TARVFW_VERSION " (commit %s)\n", commit);
        else
            std::printf("tarvfw " TARVFW_VERSION "\n");
        return kExitSuccess;
    }
    if (const Command* command = findCommand(word)) {
        // The command's JSON fields are set before its main runs, so every object it prints uses
        // that command's shape.
        setJsonShape(command->json);
        // The command's arguments exclude both the program name and the command word.
        const int exitCode = command->main(std::span<char* const>(argv + 2, std::size_t(argc - 2)));
        // A command that reports success still exits with 1 when replayFailed() is true; any other
        // exit code passes through unchanged.
        return exitCode == kExitSuccess && replayFailed() ? int(kExitFailed) : exitCode;
    }
    // A word starting with '-' that is not --help, -h or --version is an unknown option; any other
    // unknown word gets a closest-name suggestion.
    if (!word.empty() && word[0] == '-') {
        std::fprintf(stderr, "tarvfw: unknown option '%s'\n", argv[1]);
        std::fprintf(stderr, "%s\n", kSeeHelpText);
        return kExitUsage;
    }
    return unknownCommand(argv[1]);
}
