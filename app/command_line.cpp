/*
 * Scans a command line for the expert-mode switch by splitting it on spaces and tabs and comparing
 * each token without regard to ASCII case.
 */
#include "app/command_line.h"

#include <cstring>

namespace tarv {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const char* token, std::size_t length, const char* word)
{
    // Checking the lengths first makes a longer or shorter token fail at once, and keeps the loop
    // within both strings.
    if (length != std::strlen(word))
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (lower(token[i]) != lower(word[i]))
            return false;
    return true;
}

} // namespace

bool commandLineHasExpertMode(const char* commandLine)
{
    if (!commandLine)
        return false;
    const char* p = commandLine;
    for (;;) {
        while (isSeparator(*p))
            ++p;
        // Reaching the NUL after separators ends the scan, so an empty or all-blank line yields
        // false.
        if (!*p)
            return false;
        const char* token = p;
        while (*p && !isSeparator(*p))
            ++p;
        // p already points past the token, so the next pass resumes there.
        if (equalsIgnoringCase(token, std::size_t(p - token), kExpertModeSwitch))
            return true;
    }
}

} // namespace tarv
