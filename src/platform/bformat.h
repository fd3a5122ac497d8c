// Bounded formatting: the formatter the whole program uses instead of sprintf.
// Too-small buffers and cut text are reported (level SOFTWARE, at this module's
// own source position), so every overrun the program makes shows up in the log.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats into `buffer` of `length` bytes as vsnprintf does and returns the number
// of characters actually stored (never more than length - 1), so a running position
// plus the result never passes the end of the buffer.
//  - length 0: writes nothing, returns 0.
//  - length 1..4: SOFTWARE report "<thread name>:small buffer found:<format>", then formats.
//  - text cut: SOFTWARE report "sprintf() overrun (truncated (2)) ", the format string
//    goes to dbg_printf, the buffer is NUL-terminated and length - 1 is returned.
//  - formatter failure: FATAL "sprintf() overrun", SOFTWARE "sprintf() ret'd invalid length",
//    the buffer is left empty and 0 is returned.
int MySnprintf(char* buffer, size_t length, const char* format, ...) __attribute__((format(printf, 3, 4)));
// MySnprintf with the arguments as a va_list (the caller owns `ap`).
int MyVsnprintf(char* buffer, size_t length, const char* format, va_list ap) __attribute__((format(printf, 3, 0)));
// Unbounded formatting is refused: writes nothing, FATAL report
// "use SPRINTF() or _snprintf()", returns 0.
int _sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
