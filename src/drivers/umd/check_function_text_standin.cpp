// Stand-in for the display-code test of the serial display-driver template, which
// owns it; this file goes when that template is in the area.
#include <cstring>

#include "drivers/umd/tsl4_message.h"

BOOL check_function_text(const char* buffer, const char* str, BOOL numeric) {
  const size_t name_length = strnlen(str, 3);
  if (strncmp(buffer, str, name_length) != 0 || buffer[name_length] != '(') return FALSE;
  const char* arg = buffer + name_length + 1;
  for (size_t i = 0; i < 30 && arg[i] != '\0'; ++i) {
    if (arg[i] == ')') return TRUE;
    if (numeric && (arg[i] < '0' || arg[i] > '9')) return FALSE;
  }
  return FALSE;
}
