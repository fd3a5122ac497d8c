// Defaults of the system_hooks rows (see standins.h).
#include "system/standins.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "system/kbdcon.h"


// Nearly all the functions here turn a call and its arguments into one text line and hand it to
// record, which appends it to a log shared under g_mutex. A few also act: they save and restore
// the debug flags, delete configuration files, make a folder or fill in an address text. A test
// sets the answers through the console_standin variables, runs the calling code, reads the log
// with console_standin_calls and starts afresh with console_standin_reset. Since record takes
// g_mutex itself, a function that needs the mutex as well must record first and lock afterwards.
BOOL console_standin_cfg_delete_result = TRUE;
// Only the pointer is held, so a replacement text must stay alive until the next assignment or
// reset.
const char* console_standin_local_ip = "0.0.0.0";
int console_standin_trace_fd = -1;

namespace {

std::mutex g_mutex;  // guards the call log, the used keys and the saved flags
std::vector<std::string> g_calls;
std::set<int> g_page_keys;
BOOL g_saved_flags[DEBUG_FLAG_COUNT] = {};
std::atomic<int> g_priority_calls{0};

// The mutex stays held across the write, so traced lines reach the descriptor in the same order as
// they enter the log.
void record(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back(line);
  const int fd = console_standin_trace_fd;
  if (fd >= 0) {
    const std::string out = "\n[standin] " + line;
    // A failed write loses only the trace text, because the line is already in g_calls.
    if (write(fd, out.data(), out.size()) < 0) {
    }
  }
}

std::string with_args(const char* name, long a) { return std::string(name) + " " + std::to_string(a); }
// Builds on the two-argument form: "vur_set_command" with 2 and 7 gives "vur_set_command 2 7".
std::string with_args(const char* name, long a, long b) { return with_args(name, a) + " " + std::to_string(b); }

bool ends_with_cfg(const char* name) {
  const size_t n = strlen(name);
  // Requiring more than four characters keeps the pointer inside the name and rejects a bare
  // ".CFG"; "A.cfg" has five and is compared from index 1.
  return n > 4 && strcasecmp(name + n - 4, ".CFG") == 0;
}

}  // namespace

namespace system_standin {

BOOL comled_fail_test = FALSE;

// ---- Debug console pages ----

BOOL debug_key_handler(int key, BOOL first) {
  // This must come before the lock below: std::mutex is not recursive, so recording while holding
  // it would deadlock.
  record(with_args("debug_key_handler", key, first ? 1 : 0));
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_page_keys.count(key) ? TRUE : FALSE;
}

void dbg_data_priority_debug() { ++g_priority_calls; }

// Pair each call with debug_flags_restore. A second call in between would overwrite the saved set
// with the flags already switched off.
void debug_flags_off() {
  record("debug_flags_off");
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int i = 0; i < DEBUG_FLAG_COUNT; ++i) {
    g_saved_flags[i] = debug_flag[i];
    // Flag 1 is saved like the others but keeps its value. With flags 1 and 5 on, only 1 stays on
    // until the restore brings 5 back.
    if (i != 1) debug_flag[i] = FALSE;
  }
}

// Before the first debug_flags_off the saved set is all FALSE, so a restore then clears every
// flag, flag 1 included.
void debug_flags_restore() {
  record("debug_flags_restore");
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int i = 0; i < DEBUG_FLAG_COUNT; ++i) debug_flag[i] = g_saved_flags[i];
}

void change_page_type(int direction) { record(with_args("change_page_type", direction)); }
void home_page_type() { record("home_page_type"); }
void change_page(int direction) { record(with_args("change_page", direction)); }
void clear_counters() { record("clear_counters"); }
void dump_debug_file() { record("dump_debug_file"); }
void debug_page_print_page0() { record("debug_page_print_page0"); }
void dump_status_device_names() { record("dump_status_device_names"); }
void rmtlog_setup() { record(with_args("rmtlog_setup", rmtlog_enable)); }

// ---- Tally engine ----

void dump_expression_trace() { record("dump_expression_trace"); }
void tally_index_clear() { record("tally_index_clear"); }

// ---- Configuration store ----

BOOL standin_cfg_delete(WORD type, const char* text, WORD length) {
  // The length bounds the copy, so text needs no terminator but must have that many readable
  // bytes: type 3, "ABCDEF" and length 4 record "cfg_delete 3 ABCD". A null text counts as empty.
  record(with_args("cfg_delete", type) + " " + std::string(text ? text : "", text ? length : 0));
  return console_standin_cfg_delete_result;
}

void standin_cfg_files_delete() {
  record("cfg_files_delete");
  if (!fileuser_cfg_path[0]) return;
  DIR* dir = opendir(fileuser_cfg_path);
  if (!dir) return;
  while (struct dirent* e = readdir(dir)) {
    if (!ends_with_cfg(e->d_name)) continue;
    const std::string path = std::string(fileuser_cfg_path) + "/" + e->d_name;
    struct stat st;
    // lstat does not follow links, so a symbolic link or a folder with a matching name is left in
    // place.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  closedir(dir);
}

void standin_cfg_id_files_delete() { record("cfg_id_files_delete"); }
void standin_cfg_clock_files_delete() { record("cfg_clock_files_delete"); }
void standin_cfg_ipid_files_delete() { record("cfg_ipid_files_delete"); }
void standin_cfg_file_dump_all() { record("cfg_file_dump_all"); }
void standin_cfg_file_dump(WORD type) { record(with_args("cfg_file_dump", type)); }

// ---- Communication ports ----

void comled_fail_test_set(BOOL on) { comled_fail_test = on; }
void comtcpip_dump() { record("comtcpip_dump"); }

void comtcpip_get_local_IP(const char* device, char* buffer, int buflen) {
  record(std::string("comtcpip_get_local_IP ") + (device ? device : ""));
  if (!buffer || buflen <= 0) return;
  // Clamping before the cast stops the WORD from wrapping: a buflen of 65537 would otherwise turn
  // 65536 into 0.
  strncopy(buffer, console_standin_local_ip, static_cast<WORD>(std::min(buflen - 1, 0xFFFF)));
}

// ---- GPI and panel I/O ----

void rpp_port_dump() { record("rpp_port_dump"); }

// ---- Unit network ----

void vidiru_newfiles() { record("vidiru_newfiles"); }
void vidiru_reboot() { record("vidiru_reboot"); }
void vidiru_dosboot() { record("vidiru_dosboot"); }
void vidiru_ll3() { record("vidiru_ll3"); }
void SetupQMX_cfd_newfolder(const char* path) {
  record(std::string("SetupQMX_cfd_newfolder ") + (path ? path : ""));
  // The tests run left to right, so mkdir never sees a null path and errno is read straight after
  // it fails. A missing parent folder is not created and ends in the warning.
  if (!path || !*path || mkdir(path, 0777) == 0 || errno == EEXIST) return;
  REPORT_ERROR(RPT_WARNING, (std::string("configuration folder not created: ") + path).c_str());
}

// Any nonzero BOOL is logged as 1, so expected lines do not depend on which true value the caller
// passed.
void extport_enable_set(BOOL enable) { record(with_args("extport_enable_set", enable ? 1 : 0)); }

// ---- Front panel and changeover ----

void xover_simulate2(BOOL toggle) { record(with_args("xover_simulate2", toggle ? 1 : 0)); }
void xover_simulate3(BOOL toggle) { record(with_args("xover_simulate3", toggle ? 1 : 0)); }
void xover_active_simulate() { record("xover_active_simulate"); }
void xover_active_execute() { record("xover_active_execute"); }
void xover_toggle_enable(WORD user, BOOL enable) { record(with_args("xover_toggle_enable", user, enable ? 1 : 0)); }
void vur_set_command(WORD port, WORD command) { record(with_args("vur_set_command", port, command)); }
void vur_version_override_enable() { record("vur_version_override_enable"); }
void zez_watchdog_toggle() { record("zez_watchdog_toggle"); }
void uipmain_force_firmware_update() { record("uipmain_force_firmware_update"); }
void uipmain_start_screen_capture() { record("uipmain_start_screen_capture"); }

// ---- Status devices ----

void sdvalloc_lock_all() { record("sdvalloc_lock_all"); }
void sdvalloc_unlock_all() { record("sdvalloc_unlock_all"); }

// ---- System snapshot ----

void debug_system_dump(BOOL wait) { record(with_args("debug_system_dump", wait ? 1 : 0)); }

}  // namespace system_standin

// ---- Stand-in control ----

void console_standin_page_key_use(int key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_page_keys.insert(key);
}

std::vector<std::string> console_standin_calls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The copy is made under the lock, so the caller can walk it while other threads go on
  // recording.
  return g_calls;
}

// The flags saved by debug_flags_off are not touched, and the trace descriptor is forgotten but
// not closed; closing it is up to whoever opened it.
void console_standin_reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.clear();
  g_page_keys.clear();
  console_standin_cfg_delete_result = TRUE;
  console_standin_local_ip = "0.0.0.0";
  console_standin_trace_fd = -1;
  debug_test_state = 0;
  debug_page_print_active = FALSE;
  system_standin::comled_fail_test = FALSE;
  debug_manual_event = FALSE;
}
