// Stand-ins for services whose modules are not in the tree yet (see standins.h).
#include "platform/standins.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {
std::recursive_mutex g_variable_lock;
std::mutex g_variables_mutex;
std::map<std::string, std::string> g_variables;
}  // namespace

const char* xover_standin_letter = "";
const char* xover_standin_role = "";
const char* xover_qmx_a_or_b_text() { return xover_standin_letter; }
const char* xover_qmx_active_text() { return xover_standin_role; }

void glbvar_printf(const char* varname, const char* format, ...) {
  char text[120];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) text[0] = '\0';
  std::lock_guard<std::mutex> lock(g_variables_mutex);
  g_variables[varname ? varname : ""] = text;
}

void variable_lock() { g_variable_lock.lock(); }
void variable_unlock() { g_variable_lock.unlock(); }

std::string glbvar_standin_value(const char* varname) {
  std::lock_guard<std::mutex> lock(g_variables_mutex);
  auto it = g_variables.find(varname ? varname : "");
  return it == g_variables.end() ? std::string() : it->second;
}

WORD my_interface_no = 56;
int comtcpip_network_device = 0;
DWORD _vidiru_get_local_IPDW(int) { return 0xFFFFFFFFu; }

