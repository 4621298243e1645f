// The log view's portable part: levels and their colours, and the bounded
// formatting of one line.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "operations/upload_names.h"

namespace tarv {


// A line is formatted into 1024 characters that also hold "\r\n" and the NUL.
inline constexpr std::size_t kLogLineBufferSize = 1024;
inline constexpr std::size_t kLogLineMaxText = kLogLineBufferSize - 3;

// Text colour of a level as COLORREF (0x00BBGGRR); black for Detail.
uint32_t logLevelColour(LogLevel level);

// Formats format with its arguments into line and appends "\r\n". A text
// longer than kLogLineMaxText is cut there, so the line break always fits.
void formatLogLine(char (&line)[kLogLineBufferSize], const char* format, va_list arguments);
void formatLogLineF(char (&line)[kLogLineBufferSize], const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// A line from a format that comes from elsewhere (the upload's log callback)
// with one 32-bit argument: only the conversions u, d, i, x, X (with flags
// and width) and %% are honoured; anything else in the format is copied as
// text, so no format can read arguments that are not there.
void formatExternalLogLine(char (&line)[kLogLineBufferSize], const char* format, uint32_t argument);

} // namespace tarv
