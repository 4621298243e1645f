// Compiled, never run, by option_names_test.cmake: with no PROBE_* defined it
// must build; with each PROBE_* it must not, because the option is read by a
// name the table lacks, by a plain string, or as the wrong kind.
#include "cli/cli_args.h"

namespace tarv::cli {
namespace {

constexpr OptionSpec kOptions[] = {
    {"yes", nullptr, "y", "do not ask"},
    {"backup", " OUT.bin", nullptr, "first read both chips into OUT.bin"},
};

} // namespace

bool probe(const ParsedArgs& parsed)
{
    bool given = parsed.has(flagOf(kOptions, "yes")) && parsed.value(valuedOf(kOptions, "backup")).has_value();
#if defined(PROBE_MISSPELT)
    given = given || parsed.has(flagOf(kOptions, "yse"));
#elif defined(PROBE_NOT_IN_TABLE)
    given = given || parsed.value(valuedOf(kOptions, "transcript")).has_value();
#elif defined(PROBE_STRING)
    given = given || parsed.has("yes");
#elif defined(PROBE_FLAG_AS_VALUE)
    given = given || parsed.value(valuedOf(kOptions, "yes")).has_value();
#elif defined(PROBE_VALUE_AS_FLAG)
    given = given || parsed.has(flagOf(kOptions, "backup"));
#endif
    return given;
}

} // namespace tarv::cli
