#include "cli/cli_args.h"

#include <cstdio>
#include <cstring>

#include "cli/command.h"

namespace tarv::cli {

std::optional<std::string> ParsedArgs::value(const std::string& name) const
{
    auto found = values_.find(name);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

std::optional<ParsedArgs> parseArgs(std::span<char* const> args, std::span<const OptionSpec> options,
                                    std::string& error)
{
    ParsedArgs parsed;
    bool onlyPositional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string word = args[i];
        if (onlyPositional || word.size() < 2 || word[0] != '-') {
            parsed.positional_.push_back(word);
            continue;
        }
        if (word == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name;
        std::optional<std::string> inlineValue;
        if (word.rfind("--", 0) == 0) {
            name = word.substr(2);
            if (auto equals = name.find('='); equals != std::string::npos) {
                inlineValue = name.substr(equals + 1);
                name.resize(equals);
            }
        } else {
            name = word.substr(1);
        }
        const bool isLong = word.rfind("--", 0) == 0;
        const OptionSpec* matched = nullptr;
        for (const OptionSpec& option : options) {
            if ((isLong && name == option.name) || (!isLong && option.shortName && name == option.shortName))
                matched = &option;
        }
        if (!matched && isLong && name == "help") {
            if (inlineValue) {
                error = "option '--help' takes no value";
                return std::nullopt;
            }
            parsed.values_["help"] = "";
            continue;
        }
        if (!matched) {
            error = "unknown option '" + word + "'";
            return std::nullopt;
        }
        std::string value;
        if (matched->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                error = "option '" + word + "' needs a value";
                return std::nullopt;
            }
        } else if (inlineValue) {
            error = "option '--" + name + "' takes no value";
            return std::nullopt;
        }
        parsed.values_[matched->name] = value;
    }
    return parsed;
}

std::optional<ParsedArgs> parseCommandArgs(std::span<char* const> args, std::span<const OptionSpec> options,
                                           const char* command, const char* usage, const char* positionalName,
                                           int& exitCode)
{
    std::string error;
    std::optional<ParsedArgs> parsed = parseArgs(args, options, error);
    if (!parsed) {
        std::fprintf(stderr, "tarvfw %s: %s\n%s", command, error.c_str(), usage);
        exitCode = kExitUsage;
        return std::nullopt;
    }
    if (parsed->has("help")) {
        std::fputs(usage, stdout);
        exitCode = kExitSuccess;
        return std::nullopt;
    }
    if (parsed->positional().size() != 1) {
        std::fprintf(stderr, "tarvfw %s: expected one %s\n%s", command, positionalName, usage);
        exitCode = kExitUsage;
        return std::nullopt;
    }
    return parsed;
}

} // namespace tarv::cli
