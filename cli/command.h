// Sub-commands of tarvfw register themselves here, one file each.
#pragma once

#include <span>
#include <string_view>

namespace tarv::cli {

// Exit codes of every sub-command.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitFailed = 1,      // the operation failed
    kExitUsage = 2,       // bad usage: unknown command, option or value
    kExitNoController = 3, // no controller, or several where one is needed
    // Stopped by a signal: 128 and the signal's number, as shells report it
    // (Ctrl-C, SIGINT: 130; SIGTERM: 143).
    kExitSignalBase = 128,
    kExitInterrupted = kExitSignalBase + 2,
};

// Runs a sub-command with its own arguments (the command word excluded).
using CommandMain = int (*)(std::span<char* const> args);

struct Command {
    std::string_view name;
    std::string_view usage;    // "check FILE [--serial TEXT] ..."
    std::string_view summary;  // one line for --help
    CommandMain main;
};

// A static CommandRegistration in a command's file adds it to tarvfw.
struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

std::span<const Command* const> registeredCommands();

} // namespace tarv::cli
