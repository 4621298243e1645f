// The start every tarvfw command shares: its words parsed against its
// options table, -h/--help answered with the help written from that table,
// its operand counted, and a usage error reported in one line (or in the
// JSON object when --json was asked for).
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/command.h"

namespace tarv::cli {

// Reports a usage error (message: "tarvfw upload: ...") and returns the exit
// code; commands whose JSON object has more fields report it themselves.
using UsageFailure = std::function<int(OutputMode mode, const std::string& message)>;

// A failure that ends the command: the message as one line on standard
// error, or the command's JSON object with ok, exitCode and message (its
// other fields null). Returns exitCode.
int reportFailure(OutputMode mode, int exitCode, const std::string& message);

// reportFailure with the exit code of bad usage.
int reportUsageFailure(OutputMode mode, const std::string& message);

// Parses the command's words. Nothing, with exitCode set, when the command
// ends here: help printed (0) or a usage error reported (2).
std::optional<ParsedArgs> startCommand(std::span<char* const> args, const Command& command, int& exitCode,
                                       const UsageFailure& failure = reportUsageFailure);

// "Usage: tarvfw upload FILE [OPTIONS]", the description, one line per
// option (aligned, from the table) and the notes.
void printCommandHelp(const Command& command, std::FILE* out);

} // namespace tarv::cli
