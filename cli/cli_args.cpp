/*
 * Parses a command's argument words against its table of OptionSpec rows into a ParsedArgs, which
 * maps each option's name to the values given and keeps the positional words in order. parseArgs
 * walks the words once and looks each option up with findLong or findShort, both of which fall
 * back to the built-in help row. An unknown word gets a hint, either from the table of renamed
 * options or from the closest spelling that closestOption and closestName find by edit distance.
 * ParsedArgs::value and values read the map back through a handle's name, and parseCount and
 * parseSeconds check values that must be above zero.
 */
#include "cli/cli_args.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tarv::cli {
namespace {

// No command's table holds this row: findLong, findShort and closestOption each add it, so every
// command accepts -h and --help, and a table row of the same name wins because it is searched
// first.
constexpr OptionSpec kHelpOption{"help", nullptr, "h", "show this help"};

// Names of earlier versions whose meaning moved to options that say what
// they do; the hint names whichever of these the command has.
struct RenamedOption {
    std::string_view old;
    // Up to two new long names, null when unused; only those the command's own table has are named
    // in the hint.
    const char* replacements[2];
};
constexpr RenamedOption kRenamed[] = {
    {"serial", {"device", "set-serial"}},
    {"wheel", {"set-wheel", nullptr}},
};

// Either the name or the alias gives back the same row, so parseArgs stores an alias's value under
// row.name, where the handles read it.
const OptionSpec* findLong(std::string_view name, std::span<const OptionSpec> options)
{
    for (const OptionSpec& option : options)
        if (name == option.name || (option.alias && name == option.alias))
            return &option;
    return name == kHelpOption.name ? &kHelpOption : nullptr;
}

// name is everything after the single dash, so "-ov" looks for a short option spelled "ov" and is
// not read as "-o -v".
const OptionSpec* findShort(std::string_view name, std::span<const OptionSpec> options)
{
    for (const OptionSpec& option : options)
        if (option.shortName && name == option.shortName)
            return &option;
    return name == kHelpOption.shortName ? &kHelpOption : nullptr;
}

// Words that are options, never values: anything starting with "--", and
// the table's short options.
bool looksLikeOption(std::string_view word, std::span<const OptionSpec> options)
{
    // rfind("--", 0) == 0 is a starts-with test; a lone "-" or "-5" is not an option unless the
    // table has a short option of that spelling.
    return word.rfind("--", 0) == 0 || (word.size() >= 2 && word[0] == '-' && findShort(word.substr(1), options));
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    // d[i][j] is the distance between the first i letters of a and the first j letters of b; row 0
    // and column 0 are the cost of inserting or deleting everything.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of neighbours costs one edit, not two: "ab" against "ba" gives 2 by
            // substitutions but d[0][0] + 1 = 1 here.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// word is the text as typed, dashes and any "=value" included, while name is the bare option name.
// A rename hint wins over a closest spelling. With both replacements in the table, "--serial"
// gives "unknown option '--serial'; did you mean '--device' or '--set-serial'?".
std::string unknownOptionText(const std::string& word, std::string_view name, std::span<const OptionSpec> options)
{
    std::string text = "unknown option '" + word + "'";
    for (const RenamedOption& renamed : kRenamed) {
        if (name != renamed.old)
            continue;
        std::string names;
        for (const char* replacement : renamed.replacements)
            if (replacement && findLong(replacement, options))
                names += (names.empty() ? "'--" : "' or '--") + std::string(replacement);
        if (!names.empty())
            return text + "; did you mean " + names + "'?";
    }
    // Reached when the word is not a renamed option, or when none of its replacements is in this
    // command's table.
    if (const std::string closest = closestOption(word, options); !closest.empty())
        return text + "; did you mean '" + closest + "'?";
    return text;
}

} // namespace

std::optional<std::string> ParsedArgs::value(Valued option) const
{
    // values_ compares with std::less<>, so the name is looked up without building a std::string;
    // back() is the last value given.
    auto found = values_.find(std::string_view(option.name));
    if (found == values_.end() || found->second.empty())
        return std::nullopt;
    return found->second.back();
}

std::vector<std::string> ParsedArgs::values(Valued option) const
{
    auto found = values_.find(std::string_view(option.name));
    // Returns a copy of the stored values, or an empty vector when the option was not given.
    return found == values_.end() ? std::vector<std::string>() : found->second;
}

// Only ASCII capitals are lowered, and only in the typed word; the names are compared as they are.
// Because the test is a strict <, a later name with an equal score never replaces an earlier one,
// so the order of the list breaks ties.
std::string closestName(const std::string& typed, std::span<const std::string> names)
{
    // Names are matched as typed, but "--JSON" is close to "--json".
    std::string word = typed;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    std::string best;
    // A name is close only when it scores at most max(2, size/3): 2 for "serail" (6 letters), 4
    // for a 12-letter word.
    std::size_t bestScore = std::max<std::size_t>(2, word.size() / 3) + 1;
    for (const std::string& name : names) {
        // A word that is part of a name ("serial" of "set-serial") is close.
        std::size_t score = word.size() >= 3 && name.find(word) != std::string::npos ? 1 : editDistance(word, name);
        // A typo of a name's last words ("serail" for "set-serial") is close too.
        for (std::size_t dash = name.find('-'); dash != std::string::npos; dash = name.find('-', dash + 1))
            score = std::min(score, editDistance(word, std::string_view(name).substr(dash + 1)) + 1);
        if (score < bestScore)
            bestScore = score, best = name;
    }
    return best;
}

std::string closestOption(const std::string& word, std::span<const OptionSpec> options)
{
    std::string bare = word;
    // Drops the leading dashes. For a word made only of dashes, find_first_not_of gives npos,
    // which min clamps to the size so that everything is erased. The next line cuts any "=value".
    bare.erase(0, std::min(bare.find_first_not_of('-'), bare.size()));
    bare = bare.substr(0, bare.find('='));
    if (bare.size() < 2)
        return "";
    std::vector<std::string> names;
    for (const OptionSpec& option : options) {
        names.push_back(option.name);
        if (option.alias)
            names.push_back(option.alias);
    }
    names.push_back(kHelpOption.name);
    const std::string closest = closestName(bare, names);
    // The name comes back as it would be typed on the command line, with its "--".
    return closest.empty() ? closest : "--" + closest;
}

Result<ParsedArgs> parseArgs(std::span<char* const> args, std::span<const OptionSpec> options)
{
    ParsedArgs parsed;
    bool onlyPositional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string word = args[i];
        // A word shorter than 2 letters, one that does not start with '-', and every word after
        // "--" are positional, so "-" alone is positional.
        if (onlyPositional || word.size() < 2 || word[0] != '-') {
            parsed.positional_.push_back(word);
            continue;
        }
        if (word == "--") {
            onlyPositional = true;
            continue;
        }
        const bool isLong = word.rfind("--", 0) == 0;
        // Only long options split at '=': "-o=x" looks up a short option spelled "o=x" and is
        // refused as unknown.
        std::string name = word.substr(isLong ? 2 : 1);
        std::optional<std::string> inlineValue;
        if (auto equals = name.find('='); isLong && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const OptionSpec* matched = isLong ? findLong(name, options) : findShort(name, options);
        if (!matched)
            return Error(ErrorKind::Invalid, unknownOptionText(word, name, options));
        // The spelling used in messages: a long option without its "=value", a short one as it was
        // typed.
        const std::string spelled = isLong ? "--" + name : word;
        std::string value;
        if (matched->valueName) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 >= args.size()) {
                return Error(ErrorKind::Invalid, "option '" + spelled + "' needs a value");
            } else if (looksLikeOption(args[i + 1], options)) {
                const std::string longSpelling = isLong ? spelled : "--" + std::string(matched->name);
                return Error(ErrorKind::Invalid, "option '" + spelled + "' needs a value, not the option '" +
                                                     args[i + 1] + "' (write " + longSpelling + "=" + args[i + 1] +
                                                     " if that is the value)");
            } else {
                // The pre-increment uses up the value word, so the loop does not read it again as
                // an option or a positional word.
                value = args[++i];
            }
        } else if (inlineValue) {
            return Error(ErrorKind::Invalid, "option '" + spelled + "' takes no value");
        }
        // operator[] creates the entry, and the entry is what has() tests. A flag's entry is one
        // empty string, set again when the flag repeats, so it never grows.
        std::vector<std::string>& given = parsed.values_[matched->name];
        if (!matched->valueName) {
            given.assign(1, value);
            continue;
        }
        // For a second occurrence, given already holds the first value, so a non-repeatable option
        // is refused here before anything is added.
        if (!given.empty() && !matched->repeatable)
            return Error(ErrorKind::Invalid, "option '--" + std::string(matched->name) + "' is given more than once");
        given.push_back(value);
    }
    return parsed;
}

Result<size_t> parseCount(const std::string& text)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // A leading '-' is refused on its own because strtoull would turn "-1" into a huge value. A
    // non-empty *end refuses trailing text such as "5x", and "0" is refused by the value test.
    if (text.empty() || text[0] == '-' || *end != '\0' || value == 0)
        return Error(ErrorKind::Invalid, "--count needs a whole number above 0, not '" + text + "'");
    return size_t(value);
}

Result<double> parseSeconds(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan"; isfinite refuses both, and "0.5" passes.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0)
        return Error(ErrorKind::Invalid, "--seconds needs a number above 0, not '" + text + "'");
    return value;
}

} // namespace tarv::cli
