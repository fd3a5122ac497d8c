// Neutral defaults of the EXEC_HOOKS rows (see exec_standins.h).
#include "exec/exec_standins.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "platform/dbgout.h"
#include "platform/keyboard.h"
#include "platform/report.h"

const char* xover_standin_letter = "";
const char* xover_standin_role = "";

namespace {

constexpr size_t kRecordsKept = 1024;
constexpr size_t kRecordBytesMax = 1024;
constexpr size_t kSentKept = 8192;

// The containers are never destroyed: the program's tasks run until the process ends
// and may still print while static objects are being torn down at exit.
std::mutex g_rmtlog_mutex;
std::deque<RMTLOG_STANDIN_RECORD>& g_rmtlog_records = *new std::deque<RMTLOG_STANDIN_RECORD>;
std::recursive_mutex g_remterm_lock;

std::mutex g_mutex;  // guards the terminal containers below
std::string& g_remterm_sent = *new std::string;
std::deque<int>& g_remterm_keys = *new std::deque<int>;
std::atomic<BOOL> g_remterm_trusted{FALSE};
std::string& g_web_buffer = *new std::string;
std::deque<int>& g_web_keys = *new std::deque<int>;
std::atomic<int> g_display_page_init_calls{0};

std::recursive_mutex g_variable_lock;
std::mutex g_variables_mutex;
std::map<std::string, std::string>& g_variables = *new std::map<std::string, std::string>;

// The buffers keep the newest kSentKept characters. They are cut back only once they
// hold twice that: cutting at every character moved the whole buffer for each character
// of debug output, which made a busy debug stream cost more than the work it reported.
void keep_tail(std::string& s) {
  if (s.size() >= 2 * kSentKept) s.erase(0, s.size() - kSentKept);
}
std::string newest(const std::string& s) { return s.size() > kSentKept ? s.substr(s.size() - kSentKept) : s; }

}  // namespace

namespace exec_standin {

// ---- Remote log ----

void rmtlog_data(WORD event, WORD line, WORD size, WORD count, const void* ptr) {
  RMTLOG_STANDIN_RECORD rec{event, line, {}};
  if (ptr) rec.data.assign(static_cast<const char*>(ptr), std::min(static_cast<size_t>(size) * count, kRecordBytesMax));
  std::lock_guard<std::mutex> lock(g_rmtlog_mutex);
  if (g_rmtlog_records.size() == kRecordsKept) g_rmtlog_records.pop_front();
  g_rmtlog_records.push_back(std::move(rec));
}

// ---- Remote terminal ----

void remterm_lock() { g_remterm_lock.lock(); }
void remterm_unlock() { g_remterm_lock.unlock(); }

void remterm_putc(int chr) {
  if (page_type != STDOUT_PAGE) return;
  remterm_lock();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_remterm_sent.push_back(static_cast<char>(chr));
    keep_tail(g_remterm_sent);
  }
  remterm_unlock();
}

void remterm_clear_screen() {
  remterm_lock();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_remterm_sent.assign("\x1b[2J");
  }
  remterm_unlock();
}

int remterm_kbhit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_remterm_keys.empty() ? 0 : 1;
}

int remterm_getch() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_remterm_keys.empty()) {
      int key = g_remterm_keys.front();
      g_remterm_keys.pop_front();
      return key;
    }
  }
  REPORT_ERROR(RPT_FATAL, "");
  return 0;
}

BOOL remterm_key_trusted() { return g_remterm_trusted.load(); }

void remterm_putch(int chr) {
  bool stored = true;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t need = chr > 256 ? 2 : 1;
    // A ring of N entries holds at most N - 1 keys.
    if (g_remterm_keys.size() + need > static_cast<size_t>(REMTERM_KEY_RING_SIZE - 1)) {
      stored = false;
    } else if (need == 2) {
      g_remterm_keys.push_back((chr >> 8) & 0xFF);
      g_remterm_keys.push_back(chr & 0xFF);
    } else {
      g_remterm_keys.push_back(chr);
    }
  }
  if (!stored) REPORT_ERROR(RPT_SOFTWARE, "Remote key buffer overrun");
  kbd_hdlr2(nullptr, 0);
}

// ---- Web terminal ----

void wapi_debug_buffer_put(int c, WORD) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_web_buffer.push_back((c & 0x80) ? '.' : static_cast<char>(c));
  keep_tail(g_web_buffer);
}

int webterm_kbhit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_web_keys.empty() ? 0 : 1;
}

int webterm_getch() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_web_keys.empty()) return 0;
  int key = g_web_keys.front();
  g_web_keys.pop_front();
  return key;
}

// ---- Debug console pages and router dumps ----

BOOL display_page_init() {
  g_display_page_init_calls.fetch_add(1);
  return TRUE;
}

void dump_router_input_names() { dbf_printf("\n\nROUTER INPUT NAMES: "); }
void dump_router_output_names() { dbf_printf("\n\nROUTER OUTPUT NAMES: "); }
void dump_signal_array2() { dbf_printf("\n\nSIGNAL INTERCONNECTS: "); }

// ---- Changeover ----

const char* xover_qmx_a_or_b_text() { return xover_standin_letter; }
const char* xover_qmx_active_text() { return xover_standin_role; }

// ---- Global variables ----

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

// ---- Unit address ----

WORD my_interface_no = 56;
int comtcpip_network_device = 0;
WORD my_interface_no_get() { return my_interface_no; }
int comtcpip_network_device_get() { return comtcpip_network_device; }
DWORD _vidiru_get_local_IPDW(int) { return 0xFFFFFFFFu; }

// ---- Watchdog ----

void watchdog_reboot_status(int status) {
  fflush(stdout);
  fflush(stderr);
  // Other threads keep running: leave without static destructors or atexit hooks.
  _exit(status);
}

}  // namespace exec_standin

// ---- Observation and control for tests ----

std::vector<RMTLOG_STANDIN_RECORD> rmtlog_standin_records() {
  std::lock_guard<std::mutex> lock(g_rmtlog_mutex);
  return {g_rmtlog_records.begin(), g_rmtlog_records.end()};
}

void rmtlog_standin_clear() {
  std::lock_guard<std::mutex> lock(g_rmtlog_mutex);
  g_rmtlog_records.clear();
}

std::string remterm_standin_sent() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return newest(g_remterm_sent);
}

void remterm_standin_trusted(BOOL trusted) { g_remterm_trusted.store(trusted); }

void remterm_standin_reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_remterm_sent.clear();
  g_remterm_keys.clear();
  g_remterm_trusted.store(FALSE);
}

std::string wapi_standin_buffer() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return newest(g_web_buffer);
}

BOOL webterm_standin_putch(int key) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_web_keys.size() >= static_cast<size_t>(WEBTERM_KEY_RING_SIZE - 1)) return FALSE;
    g_web_keys.push_back(key);
  }
  kbd_hdlr3(nullptr, 0);
  return TRUE;
}

void webterm_standin_reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_web_buffer.clear();
  g_web_keys.clear();
}

int display_page_init_standin_calls() { return g_display_page_init_calls.load(); }

std::string glbvar_standin_value(const char* varname) {
  std::lock_guard<std::mutex> lock(g_variables_mutex);
  auto it = g_variables.find(varname ? varname : "");
  return it == g_variables.end() ? std::string() : it->second;
}
