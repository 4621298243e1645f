// Option parsing shared by the tarvfw sub-commands: long options with or
// without a value ("--name VALUE" or "--name=VALUE"), short aliases, and
// positional arguments. Errors name the offending word.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarv::cli {

struct OptionSpec {
    const char* name;        // "serial" for --serial
    bool takesValue;
    const char* shortName;   // "o" for -o, or nullptr
};

class ParsedArgs {
public:
    bool has(const std::string& name) const { return values_.count(name) != 0; }
    std::optional<std::string> value(const std::string& name) const;
    const std::vector<std::string>& positional() const { return positional_; }

private:
    friend std::optional<ParsedArgs> parseArgs(std::span<char* const>, std::span<const OptionSpec>,
                                               std::string&);
    std::map<std::string, std::string> values_;
    std::vector<std::string> positional_;
};

// Parses args against the options; on failure returns nothing and sets error
// to a one-line message such as "unknown option '--frob'". "--help" is always
// accepted (as option "help").
std::optional<ParsedArgs> parseArgs(std::span<char* const> args, std::span<const OptionSpec> options,
                                    std::string& error);

// A command's words parsed, "--help" answered (usage on standard output) and
// exactly one positional argument (named positionalName in the error)
// required. Nothing, with exitCode set, when the command ends here.
std::optional<ParsedArgs> parseCommandArgs(std::span<char* const> args, std::span<const OptionSpec> options,
                                           const char* command, const char* usage, const char* positionalName,
                                           int& exitCode);

} // namespace tarv::cli
