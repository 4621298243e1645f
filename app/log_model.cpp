/*
 * Maps log levels to colours and formats one bounded line into a 1024-character buffer ending in
 * "\r\n". The printf-style path formats with vsnprintf. The external path parses its format
 * itself, so it consumes exactly one 32-bit argument. Both paths end in finishLine, which clamps
 * the length and appends the line break.
 */
#include "app/log_model.h"

#include <cstdio>
#include <cstring>

namespace tarv {

uint32_t logLevelColour(LogLevel level)
{
    switch (level) {
    case LogLevel::Detail: return 0x000000;
    case LogLevel::Success: return 0x009000;
    case LogLevel::Warning: return 0x00A0FF;
    case LogLevel::Error: return 0x0000FF;
    case LogLevel::Faint: return 0x404040;
    }
    // A value outside the enumerators falls back to black.
    return 0x000000;
}

namespace {

void finishLine(char (&line)[kLogLineBufferSize], std::size_t length)
{
    // With kLogLineMaxText = 1021, the writes land at indices 1021, 1022 and 1023, the buffer's
    // last.
    if (length > kLogLineMaxText)
        length = kLogLineMaxText;
    line[length] = '\r';
    line[length + 1] = '\n';
    line[length + 2] = '\0';
}

} // namespace

void formatLogLine(char (&line)[kLogLineBufferSize], const char* format, va_list arguments)
{
    // Format into the first kLogLineMaxText + 1 characters; vsnprintf cuts
    // and terminates there.
    const int written = std::vsnprintf(line, kLogLineMaxText + 1, format, arguments);
    // vsnprintf returns the untruncated length, so strlen measures what was actually stored. On an
    // encoding error the line is just "\r\n".
    finishLine(line, written < 0 ? 0 : std::strlen(line));
}

void formatLogLineF(char (&line)[kLogLineBufferSize], const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    formatLogLine(line, format, arguments);
    va_end(arguments);
}

void formatExternalLogLine(char (&line)[kLogLineBufferSize], const char* format, uint32_t argument)
{
    std::size_t length = 0;
    auto put = [&](const char* text, std::size_t count) {
        // length never exceeds kLogLineMaxText, so room never wraps. Excess text is dropped while
        // parsing goes on.
        const std::size_t room = kLogLineMaxText - length;
        if (count > room)
            count = room;
        std::memcpy(line + length, text, count);
        length += count;
    };
    const char* p = format ? format : "";
    while (*p) {
        if (*p != '%') {
            put(p++, 1);
            continue;
        }
        if (p[1] == '%') {
            put("%", 1);
            p += 2;
            continue;
        }
        // %[flags][width]conversion with flags from "-0 +#" and a width of
        // at most two digits.
        const char* q = p + 1;
        while (*q && std::strchr("-0 +#", *q))
            ++q;
        int digits = 0;
        // A third digit is counted so that a wider width fails the check below. For example,
        // "%123d" copies its '%' as text, and "123d" follows as plain characters.
        while (*q >= '0' && *q <= '9' && digits < 3) {
            ++q;
            ++digits;
        }
        const char conversion = *q;
        char conversionText[16];
        const std::size_t conversionLength = std::size_t(q - p) + 1;
        if (digits <= 2 && conversion && std::strchr("udixX", conversion) &&
            conversionLength < sizeof conversionText) {
            std::memcpy(conversionText, p, conversionLength);
            conversionText[conversionLength] = '\0';
            char piece[64];
            int n;
            // d and i reinterpret the argument as signed, so 0xFFFFFFFF prints as -1.
            if (conversion == 'd' || conversion == 'i')
                n = std::snprintf(piece, sizeof piece, conversionText, int32_t(argument));
            else
                n = std::snprintf(piece, sizeof piece, conversionText, argument);
            // A width near 99 can exceed the 64-character piece. strlen takes only what snprintf
            // stored.
            if (n > 0)
                put(piece, std::strlen(piece));
            p = q + 1;
        } else {
            put(p++, 1); // not a conversion we honour: the '%' is text
        }
    }
    finishLine(line, length);
}

} // namespace tarv
