// Option parsing shared by the tarvfw sub-commands, driven by each command's
// table of options: long options with or without a value ("--name VALUE" or
// "--name=VALUE"), short aliases, and positional arguments. Errors are one
// line that names the offending word.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tarv::cli {

// One row of a command's options table; the command's help is written from
// the rows, so a row is all there is to say about an option.
struct OptionSpec {
    const char* name;                // "set-serial" for --set-serial; the key of ParsedArgs
    const char* valueName;           // " TEXT" or "=SCENARIO" as the help shows it; null for a flag
    const char* shortName;           // "o" for -o, or null
    const char* help;                // the help's text; "\n" starts a continuation line
    const char* alias = nullptr;     // a second long name ("verbose" for --expert), or null
    // An option with a value may be given once, unless it is repeatable: a
    // second --set-serial is a usage error rather than a silent choice of
    // the last one. (A flag given twice says the same thing twice.)
    bool repeatable = false;
};

// How a command reads an option back: a handle made at compile time from a
// row of its table, flagOf(kOptions, "yes") or valuedOf(kOptions, "backup"),
// or from a shared row, Flag(kJsonOption). A name the table lacks, or a flag
// read as a value, stops the build (the error names one of the functions
// below), so a misspelt option can never read as "not given".
namespace option_check {
// Declared only and never constexpr: a handle that reaches one of them while
// it is made at compile time does not compile, and the error names it.
void no_option_of_this_name_in_the_table();
void option_takes_a_value_read_it_with_valuedOf();
void option_is_a_flag_read_it_with_flagOf();
} // namespace option_check

struct Flag {
    consteval explicit Flag(const OptionSpec& row) : name(row.name)
    {
        if (row.valueName)
            option_check::option_takes_a_value_read_it_with_valuedOf();
    }
    const char* name;
};

struct Valued {
    consteval explicit Valued(const OptionSpec& row) : name(row.name)
    {
        if (!row.valueName)
            option_check::option_is_a_flag_read_it_with_flagOf();
    }
    const char* name;
};

// The row of the table named name ("yes" for --yes); the build stops when
// there is none.
consteval const OptionSpec& optionRow(std::span<const OptionSpec> table, std::string_view name)
{
    for (const OptionSpec& row : table)
        if (name == row.name)
            return row;
    option_check::no_option_of_this_name_in_the_table();
    return table.front();
}

consteval Flag flagOf(std::span<const OptionSpec> table, std::string_view name)
{
    return Flag(optionRow(table, name));
}

consteval Valued valuedOf(std::span<const OptionSpec> table, std::string_view name)
{
    return Valued(optionRow(table, name));
}

class ParsedArgs {
public:
    bool has(Flag option) const { return given(option.name); }
    bool has(Valued option) const { return given(option.name); }
    // The value given (for a repeatable option, the last one).
    std::optional<std::string> value(Valued option) const;
    // Every value given to the option, in the order given.
    std::vector<std::string> values(Valued option) const;
    const std::vector<std::string>& positional() const { return positional_; }

private:
    friend Result<ParsedArgs> parseArgs(std::span<char* const>, std::span<const OptionSpec>);
    bool given(const char* name) const { return values_.count(name) != 0; }
    std::map<std::string, std::vector<std::string>, std::less<>> values_;
    std::vector<std::string> positional_;
};

// Parses args against the options; a failure is an Invalid error with a
// one-line text such as "unknown option '--frob'". "-h" and "--help" are
// always accepted (as option "help"). An option with a value that is not
// repeatable and is given twice is refused ("option '--set-serial' is given
// more than once").
//
// A value is never another option: the word after an option that takes a
// value is refused when it starts with "--" or is one of the table's short
// options ("--set-serial --expert" would otherwise write "--expert"). Such a
// value can still be given as "--set-serial=--expert"; a negative number
// ("-5") stays a value for the option's own range check.
Result<ParsedArgs> parseArgs(std::span<char* const> args, std::span<const OptionSpec> options);

// Option values that count or time something: a whole number above 0
// (--count), a number of seconds above 0 (--seconds). Anything else is an
// Invalid error that says so ("--count needs a whole number above 0, not
// 'TEXT'").
Result<size_t> parseCount(const std::string& text);
Result<double> parseSeconds(const std::string& text);

// The option of the table closest to an unknown word ("--set-serial" for
// "--serail"), as it would be typed; empty when none is close.
std::string closestOption(const std::string& word, std::span<const OptionSpec> options);

// The closest of the names to word, or empty when none is close (at most a
// third of the word's letters to change, or word a part of the name).
std::string closestName(const std::string& word, std::span<const std::string> names);

} // namespace tarv::cli
