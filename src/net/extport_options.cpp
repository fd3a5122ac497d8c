// The External Interface Port's start-up settings and their option operations.
#include "net/extport_options.h"

#include "platform/dbgout.h"
#include "system/qmxarg_options.h"

BOOL extport_enable = TRUE;
BOOL ExtPortHoldOpen = FALSE;
BOOL ExtPortCfgSave = FALSE;
DWORD console2_comm_option = 0;
DWORD console2_comm_busy_threshold = 10;
DWORD console2_comm_timeout = 300000;
WORD console2_comm_priority = 0;

void extport_enable_set(BOOL enable) { extport_enable = enable; }

bool extport_option_console2_comm_option(const char*, const char* text) {
  long v;
  if (!qmxopt::number_in(text, 0, INT32_MAX, v)) return false;
  console2_comm_option = static_cast<DWORD>(v);
  std_printf("\nconsole2_comm_option:%d ", static_cast<int>(console2_comm_option));
  std_printf("\nconsole2_comm_option:%s limit tally change reports on busy console ",
             (console2_comm_option & 1) ? " " : " do not");
  std_printf("\nconsole2_comm_option:%s limit status display reports on busy console ",
             (console2_comm_option & 2) ? " " : " do not");
  return true;
}

bool extport_option_console2_comm_busy_threshold(const char*, const char* text) {
  long v;
  if (!qmxopt::number_in(text, 0, INT32_MAX, v)) return false;
  console2_comm_busy_threshold = static_cast<DWORD>(v);
  std_printf("\nconsole2_comm_busy_threshold:%d ", static_cast<int>(console2_comm_busy_threshold));
  return true;
}

bool extport_option_console2_comm_timeout(const char*, const char* text) {
  long v;
  if (!qmxopt::number_in(text, 0, INT32_MAX, v)) return false;
  console2_comm_timeout = static_cast<DWORD>(v);
  std_printf("\nconsole2_comm_timeout:%ld ", static_cast<long>(console2_comm_timeout));
  return true;
}

bool extport_option_console2_comm_priority(const char*, const char* text) {
  static const char* const kPriorityNames[4] = {"Med", "High", "Med", "Low"};
  long v;
  if (!qmxopt::number_in(text, 0, 3, v)) return false;
  console2_comm_priority = static_cast<WORD>(v);
  std_printf("\nconsole2_comm_priority:%s ", kPriorityNames[console2_comm_priority]);
  return true;
}
