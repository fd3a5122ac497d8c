// Field scanner.
#include "platform/scan.h"

#include <climits>
#include <cstdarg>

#include "platform/report.h"

UINT my_sscanf(const char* src, const char* fmt, ...) {
  if (!src || !fmt) return 0;
  va_list ap;
  va_start(ap, fmt);
  const char* in = src;
  const char* f = fmt;
  UINT count = 0;

  while (*f != '\0') {
    while (*in == ' ') ++in;

    if (*f != '%') {
      if (*f != *in) break;
      ++f;
      ++in;
      continue;
    }

    ++f;
    int width = 0;
    if (*f == '*') {
      width = va_arg(ap, int);
      ++f;
    } else {
      if (*f == 's' || *f == 'S') {
        _report_error(RPT_SOFTWARE, "my_sscanf: %s missing length", __FILE__, __LINE__, FALSE, FALSE);
      }
      while (*f >= '0' && *f <= '9') {
        const int digit = *f - '0';
        width = width > (INT_MAX - digit) / 10 ? INT_MAX : width * 10 + digit;
        ++f;
      }
    }

    switch (*f) {
      case 'n':
        *va_arg(ap, int*) = static_cast<int>(in - src);
        ++count;
        ++f;
        break;

      case 'd': {
        // The argument is taken even at the end of the input so that the arguments of
        // later conversions stay paired with their own conversions.
        int* out = va_arg(ap, int*);
        if (*in != '\0') {
          if (*in < '0' || *in > '9') {
            va_end(ap);
            return count;
          }
          unsigned value = 0;
          while (*in >= '0' && *in <= '9') value = value * 10u + static_cast<unsigned>(*in++ - '0');
          *out = static_cast<int>(value);
          ++count;
        }
        ++f;
        break;
      }

      case 'c': {
        char* out = va_arg(ap, char*);
        if (*in != '\0') {
          *out = *in++;
          ++count;
        }
        ++f;
        break;
      }

      case 's': {
        char* out = va_arg(ap, char*);
        if (*in != '\0') {
          const char stop = f[1];
          // A negative width (only possible through "%*s") bounds the copy like a width
          // of 0: nothing is stored, since the buffer's size is unknown.
          int left = width < 0 ? 0 : width;
          char* p = out;
          while (*in != stop && *in != '\0' && *in != '\r' && *in != '\n' && left > 1) {
            *p++ = *in++;
            --left;
          }
          if (left != 0) {
            *p = '\0';
          } else {
            _report_error(RPT_SOFTWARE, "my_sscanf: string buffer too short", __FILE__, __LINE__, FALSE, FALSE);
          }
          ++count;
        }
        ++f;
        break;
      }

      default:
        // No conversion: the character is matched as a literal on the next pass.
        break;
    }
  }
  va_end(ap);
  return count;
}
