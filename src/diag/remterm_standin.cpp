// Minimal remote terminal, web terminal and debug console calls (see remterm_standin.h).
#include "diag/remterm_standin.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "diag/diag_standin.h"
#include "platform/dbgout.h"
#include "platform/keyboard.h"
#include "platform/report.h"

namespace {

constexpr size_t kSentKept = 8192;

std::mutex g_mutex;  // guards every container below
std::string g_remterm_sent;
std::deque<int> g_remterm_keys;
std::string g_web_buffer;
std::deque<int> g_web_keys;
std::atomic<int> g_display_page_init_calls{0};

void keep_tail(std::string& s) {
  if (s.size() > kSentKept) s.erase(0, s.size() - kSentKept);
}

}  // namespace

// ---- Remote terminal ----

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

std::string remterm_standin_sent() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_remterm_sent;
}

void remterm_standin_reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_remterm_sent.clear();
  g_remterm_keys.clear();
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

std::string wapi_standin_buffer() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_web_buffer;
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

// ---- Debug console pages ----

BOOL display_page_init() {
  g_display_page_init_calls.fetch_add(1);
  return TRUE;
}

int display_page_init_standin_calls() { return g_display_page_init_calls.load(); }

void dump_router_input_names() { dbf_printf("\n\nROUTER INPUT NAMES: "); }
void dump_router_output_names() { dbf_printf("\n\nROUTER OUTPUT NAMES: "); }
void dump_signal_array2() { dbf_printf("\n\nSIGNAL INTERCONNECTS: "); }
