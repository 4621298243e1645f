// The option parser every tarvfw sub-command uses: what it accepts, what it
// makes of it, and the one-line error for each kind of bad word.
#include "cli/cli_args.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tarv::cli {
namespace {

constexpr OptionSpec kOptions[] = {
    {"out", " OUT", "o", "where"},
    {"simulate", "=SCENARIO", nullptr, "what"},
    {"json", nullptr, nullptr, "how"},
    {"quiet", nullptr, "q", "how much"},
    {"expert", nullptr, "v", "how much more", "verbose"},
    {"set-serial", " TEXT", nullptr, "what to write"},
    {"device", " SERIAL", "d", "which ones", nullptr, true},
};

// Every option of the table, read back as its code reads it; "help" is
// accepted without a row.
constexpr OptionSpec kHelp{"help", nullptr, "h", "help"};
constexpr Valued kValued[] = {valuedOf(kOptions, "out"), valuedOf(kOptions, "simulate"),
                              valuedOf(kOptions, "set-serial"), valuedOf(kOptions, "device")};
constexpr Flag kFlags[] = {flagOf(kOptions, "json"), flagOf(kOptions, "quiet"), flagOf(kOptions, "expert"),
                           Flag(kHelp)};
static_assert(std::size(kValued) + std::size(kFlags) == std::size(kOptions) + 1, "every row is read back");

// A name is looked up in the table it is read from; the accessors take only
// handles made this way, so a misspelt name stops the build (see
// option_names_test.cmake for the builds that must fail).
static_assert(!std::is_constructible_v<Flag, const char*>);
static_assert(!std::is_invocable_v<decltype(&ParsedArgs::value), const ParsedArgs&, const char*>);

struct ParseResult {
    std::optional<ParsedArgs> parsed;
    std::string error;
};

ParseResult parse(const std::vector<std::string>& words)
{
    std::vector<std::string> storage(words);
    std::vector<char*> argv;
    for (std::string& word : storage)
        argv.push_back(word.data());
    Result<ParsedArgs> parsed = parseArgs(argv, kOptions);
    ParseResult result;
    if (parsed) {
        result.parsed = std::move(parsed).value();
        return result;
    }
    EXPECT_EQ(parsed.error().kind(), ErrorKind::Invalid);
    result.error = parsed.error().text();
    return result;
}

struct AcceptedCase {
    const char* what;
    std::vector<std::string> words;
    std::map<std::string, std::string> values; // every option that must be present, with its value
    std::vector<std::string> positional;
};

TEST(ParseArgs, AcceptedCommandLines)
{
    const AcceptedCase cases[] = {
        {"nothing", {}, {}, {}},
        {"positional only", {"a.bin", "b.bin"}, {}, {"a.bin", "b.bin"}},
        {"value as next word", {"--out", "x.bin"}, {{"out", "x.bin"}}, {}},
        {"value after equals", {"--out=x.bin"}, {{"out", "x.bin"}}, {}},
        {"empty value after equals", {"--out="}, {{"out", ""}}, {}},
        {"only the first equals splits", {"--simulate=0300:TV1,fw=1.03"}, {{"simulate", "0300:TV1,fw=1.03"}}, {}},
        {"short alias with value", {"-o", "x.bin"}, {{"out", "x.bin"}}, {}},
        {"flags", {"--json", "-q"}, {{"json", ""}, {"quiet", ""}}, {}},
        {"options and positionals mixed", {"a", "--json", "b", "--out", "c", "d"}, {{"json", ""}, {"out", "c"}},
         {"a", "b", "d"}},
        {"an option's value after equals may look like an option", {"--out=--json"}, {{"out", "--json"}}, {}},
        {"a negative number is a value", {"--out", "-5"}, {{"out", "-5"}}, {}},
        {"a word with one dash that is no option is a value", {"-o", "-x"}, {{"out", "-x"}}, {}},
        {"a lone dash is a value", {"--out", "-"}, {{"out", "-"}}, {}},
        {"a second long name", {"--verbose"}, {{"expert", ""}}, {}},
        {"a short name of a second long name", {"-v"}, {{"expert", ""}}, {}},
        {"a repeatable option keeps every value; value() is the last", {"-d", "a", "--device=b"},
         {{"device", "b"}}, {}},
        {"a flag given twice says it once", {"--json", "-q", "--json", "--quiet"}, {{"json", ""}, {"quiet", ""}}, {}},
        {"a flag under both of its names", {"--expert", "-v", "--verbose"}, {{"expert", ""}}, {}},
        {"a lone dash is a positional (standard input by convention)", {"-"}, {}, {"-"}},
        {"after -- every word is positional", {"--json", "--", "--quiet", "-x", "--"}, {{"json", ""}},
         {"--quiet", "-x", "--"}},
        {"help needs no declaration", {"--help"}, {{"help", ""}}, {}},
        {"help among other options", {"--out", "x", "--help"}, {{"out", "x"}, {"help", ""}}, {}},
        {"help as -h", {"-h"}, {{"help", ""}}, {}},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseResult result = parse(c.words);
        ASSERT_TRUE(result.parsed.has_value()) << result.error;
        for (const Valued option : kValued) {
            const auto expected = c.values.find(option.name);
            EXPECT_EQ(result.parsed->has(option), expected != c.values.end()) << option.name;
            EXPECT_EQ(result.parsed->value(option),
                      expected != c.values.end() ? std::optional<std::string>(expected->second) : std::nullopt)
                << option.name;
        }
        for (const Flag option : kFlags)
            EXPECT_EQ(result.parsed->has(option), c.values.count(option.name) == 1) << option.name;
        EXPECT_EQ(result.parsed->positional(), c.positional);
    }
}

TEST(ParseArgs, RepeatableOptionKeepsEveryValueInOrder)
{
    const ParseResult result = parse({"-d", "TV1", "x.bin", "--device", "TV2", "--device=TV1"});
    ASSERT_TRUE(result.parsed.has_value()) << result.error;
    EXPECT_EQ(result.parsed->values(valuedOf(kOptions, "device")), (std::vector<std::string>{"TV1", "TV2", "TV1"}));
    EXPECT_EQ(result.parsed->values(valuedOf(kOptions, "out")), std::vector<std::string>());
    EXPECT_EQ(result.parsed->positional(), std::vector<std::string>{"x.bin"});
}

struct RefusedCase {
    std::vector<std::string> words;
    std::string error;
};

TEST(ParseArgs, RefusedCommandLinesNameTheWord)
{
    const RefusedCase cases[] = {
        {{"--frob"}, "unknown option '--frob'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--JSON"}, "unknown option '--JSON'; did you mean '--json'?"}, // names are case-sensitive
        {{"--o", "x"}, "unknown option '--o'"},          // a short name is no long name
        {{"-out", "x"}, "unknown option '-out'; did you mean '--out'?"}, // nor the other way round
        {{"-json"}, "unknown option '-json'; did you mean '--json'?"},
        {{"--sjon"}, "unknown option '--sjon'; did you mean '--json'?"},            // two letters swapped
        {{"--serail", "x"}, "unknown option '--serail'; did you mean '--set-serial'?"}, // a typo of its last word
        {{"--quite"}, "unknown option '--quite'; did you mean '--quiet'?"},
        {{"--serial", "x"}, "unknown option '--serial'; did you mean '--device' or '--set-serial'?"}, // renamed
        {{"--wheel", "x"}, "unknown option '--wheel'"},  // renamed, but this table has no --set-wheel
        {{"--=x"}, "unknown option '--=x'"},
        {{"-o=x"}, "unknown option '-o=x'"},
        {{"--frob=1"}, "unknown option '--frob=1'"},
        {{"--out"}, "option '--out' needs a value"},
        {{"a", "-o"}, "option '-o' needs a value"},
        // A value is never another option: not a long one, known or not, nor a short one of the table.
        {{"--set-serial", "--expert"},
         "option '--set-serial' needs a value, not the option '--expert' (write --set-serial=--expert if that is the value)"},
        {{"--out", "--frob"}, "option '--out' needs a value, not the option '--frob' (write --out=--frob if that is the value)"},
        {{"-o", "-q"}, "option '-o' needs a value, not the option '-q' (write --out=-q if that is the value)"},
        {{"--out", "-h"}, "option '--out' needs a value, not the option '-h' (write --out=-h if that is the value)"},
        {{"--out", "--"}, "option '--out' needs a value, not the option '--' (write --out=-- if that is the value)"},
        {{"--json=yes"}, "option '--json' takes no value"},
        {{"--json="}, "option '--json' takes no value"},
        {{"--help=me"}, "option '--help' takes no value"},
        {{"--json", "--frob", "--out"}, "unknown option '--frob'"}, // the first bad word is named
        // One value each: a second one is refused, never silently taken for the first.
        {{"--out=a", "-o", "b"}, "option '--out' is given more than once"},
        {{"--set-serial", "TV1", "--set-serial", "TV2"}, "option '--set-serial' is given more than once"},
        {{"--set-serial", "TV1", "--set-serial=TV1"}, "option '--set-serial' is given more than once"},
        {{"--simulate=", "--simulate=x"}, "option '--simulate' is given more than once"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.error);
        const ParseResult result = parse(c.words);
        EXPECT_FALSE(result.parsed.has_value());
        EXPECT_EQ(result.error, c.error);
    }
}

} // namespace
} // namespace tarv::cli
