// Sub-commands of tarvfw register themselves here, one file each. A command
// is its table: name, operand, options and texts, from which its help is
// written, and the fields of its JSON object; its main gets the words
// already parsed by the shared prologue (cli_prologue.h).
#pragma once

#include <span>
#include <string_view>

#include "cli/cli_args.h"
#include "cli/cli_output.h"

namespace tarv::cli {

// Exit codes of every sub-command.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitFailed = 1,      // the operation failed
    kExitUsage = 2,       // bad usage: unknown command, option or value
    kExitNoController = 3, // no controller, or several where one is needed
    kExitRefused = 4,     // upload: an older or the same version without --allow-older or --allow-reinstall
    // Stopped by a signal: 128 and the signal's number, as shells report it
    // (Ctrl-C, SIGINT: 130; SIGTERM: 143).
    kExitSignalBase = 128,
    kExitInterrupted = kExitSignalBase + 2,
};

// Runs a sub-command with its own arguments (the command word excluded).
using CommandMain = int (*)(std::span<char* const> args);

struct Command {
    std::string_view name;
    const char* operand;              // "FILE" for exactly one; null for none
    std::string_view summary;         // one line for tarvfw --help
    const char* description;          // the help's lines after the usage line
    std::span<const OptionSpec> options;
    const char* notes;                // the help's lines after the options; null for none
    std::span<const JsonField> json;  // the fields of its --json object, after schemaVersion
    CommandMain main;
};

// A static CommandRegistration in a command's file adds it to tarvfw.
struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

std::span<const Command* const> registeredCommands();

} // namespace tarv::cli
