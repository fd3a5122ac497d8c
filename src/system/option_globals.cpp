// Settings and stand-in services of subsystems that are not in the tree yet.
#include "system/option_globals.h"
#include "system/sysvar_boot.h"

#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/bformat.h"
#include "system/qmxarg.h"
#include "system/system_hooks.h"
#include "platform/report.h"
#include "exec/exec.h"

// ---- Supervisor main loop ----
BOOL autoreboot_enable = FALSE;
BOOL system_context_dump = FALSE;
LONG xover_sim_timer = 0;

// ---- Executive ----

// ---- Threads ----
int ThreadPriorityCeiling = 50;

// ---- Debug output ----
DWORD debug_ipaddress = 0;

// ---- Debug console and remote log ----
WORD debug_channel = 255;
WORD debug_index = 65535;
int dbg_test_mode = 0;
int dbg_test_command = 0;
int sharedCpuno = -1;

// ---- Configuration store and console protocol ----
BOOL cfg_file_fast_save = TRUE;

// ---- Communication ports and transports ----
DWORD comtcpip_default_ip_address[4] = {0, 0, 0, 0};
char comtcpip_str_vidiru_network_device[COMTCPIP_DEVICE_NAME_SIZE] = "";
char comtcpip_str_gblnet_network_device[COMTCPIP_DEVICE_NAME_SIZE] = "";
char comtcpip_str_ndfhdl_network_device[COMTCPIP_DEVICE_NAME_SIZE] = "";
char comtcpip_str_web_network_device[COMTCPIP_DEVICE_NAME_SIZE] = "";
BOOL comtcpip_use_onboard_network_device = TRUE;
BOOL TCPIP_connect_delay = TRUE;
WORD TCPIP_connect_delay_time = 200;
WORD my_interface_no_update = 56;

// ---- Tally engine ----
BOOL exp_auto_variable_enable = TRUE;
BOOL expression_evaluation_lock = FALSE;
BOOL gpi_prioritization_lock = TRUE;
BOOL process_TATT_variables = FALSE;

// ---- Status devices ----
BOOL statdev_console1_mvp_address = FALSE;
BOOL statdev_delete_enable = FALSE;
BOOL tally_refresh_in_tally_task = FALSE;

// ---- GPI and panel I/O ----
DWORD tcp5312_wait_msec = 1000;
WORD dio5312_output_change_queue_limit = 2000;
LONG dio5312_output_change_queue_timeout = 30000;

// ---- Web server ----
WORD webserver_version = 0;

// ---- Multi-unit networking and external ports ----
DWORD cfg_transfer_enable = CFGT_NONE;
BOOL vidiru_config_share = TRUE;
BOOL vidiru_backup_xpt_update_enable = TRUE;
BOOL vidiru_orq_enable = FALSE;
BOOL FtpServerHold = FALSE;

// ---- Front panel and changeover ----

// ---- Drivers ----

// ---- Stand-in services ----

OPTION_STANDIN_LOG option_standin_log;

namespace {

// Names disabled through the stand-ins; guarded because run-time options may arrive
// on any task.
std::mutex g_disabled_mutex;
std::set<std::string> g_disabled_models;
std::set<std::string> g_disabled_statdev_types;

struct SYSVAR_ROW {
  SYSVAR_TYPE type;
  const char* name;
};

const SYSVAR_ROW kSysvarRows[] = {
    {SV_VIZ1000_WATCHDOG, "_SYSVAR_VIZ1000_WATCHDOG"},
    {SV_VIZ1000_NEWFILES, "_SYSVAR_VIZ1000_NEWFILES"},
    {SV_VIZ1000_BOOT, "_SYSVAR_VIZ1000_BOOT"},
    {SV_VIZ1000_RDT, "_SYSVAR_VIZ1000_RDT"},
    {SV_DEBUG_FILE, "_SYSVAR_DEBUG_FILE"},
    {SV_VIZ1000_DA_DEV, "_SYSVAR_VIZ1000_DA_DEV"},
    {SV_QMXARG, "_SYSVAR_QMXARG"},
};

// "_SYSVAR_" is dropped from a row's name to name its read-back variable.
constexpr size_t kSysvarPrefixLength = 8;
// A global variable's text holds at most 119 characters.
constexpr size_t kGlbvarTextSize = 120;

}  // namespace

namespace system_standin {
BOOL comm_device_disable(const char* model_name) {
  if (!model_name) return FALSE;
  std::lock_guard<std::mutex> hold(g_disabled_mutex);
  g_disabled_models.insert(model_name);
  return TRUE;
}
}  // namespace system_standin

BOOL comm_device_disabled(const char* model_name) {
  if (!model_name) return FALSE;
  std::lock_guard<std::mutex> hold(g_disabled_mutex);
  return g_disabled_models.count(model_name) ? TRUE : FALSE;
}

namespace system_standin {
BOOL statdev_type_disable(const char* type_name) {
  if (!type_name) return FALSE;
  std::lock_guard<std::mutex> hold(g_disabled_mutex);
  g_disabled_statdev_types.insert(type_name);
  return TRUE;
}
}  // namespace system_standin

namespace {
std::atomic<BOOL> g_webserver_enable{TRUE};
}  // namespace

namespace system_standin {
void webserver_enable_set(BOOL enable) { g_webserver_enable = enable; }
}  // namespace system_standin

BOOL webserver_enable_written() { return g_webserver_enable; }

BOOL statdev_type_disabled(const char* type_name) {
  if (!type_name) return FALSE;
  std::lock_guard<std::mutex> hold(g_disabled_mutex);
  return g_disabled_statdev_types.count(type_name) ? TRUE : FALSE;
}

namespace system_standin {

void cpuled_register(WORD user, WORD colour1, WORD colour2) {
  option_standin_log.cpuled_user = user;
  option_standin_log.cpuled_colour1 = colour1;
  option_standin_log.cpuled_colour2 = colour2;
}

void cpuled_update(WORD user, BOOL flag) {
  option_standin_log.cpuled_update_user = user;
  option_standin_log.cpuled_flag = flag;
}

void qmvnet_server_setup2(WORD user) { option_standin_log.qmvnet_server_user = user; }

void zez_set_watchdog_update(WORD port_no, DWORD timeout) {
  option_standin_log.zez_watchdog_port = port_no;
  option_standin_log.zez_watchdog_timeout = timeout;
}

}  // namespace system_standin

namespace system_standin {

const char* system_variable_name(SYSVAR_TYPE type) {
  for (const SYSVAR_ROW& row : kSysvarRows)
    if (row.type == type) return row.name;
  return "";
}

void sysvar_printf(SYSVAR_TYPE type, const char* format, ...) {
  const char* name = system_variable_name(type);
  if (strlen(name) <= kSysvarPrefixLength) return;
  char text[kGlbvarTextSize];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) >= sizeof text) REPORT_ERROR(RPT_FATAL, "");
  char varname[64];
  MySnprintf(varname, sizeof varname, "_READVAR_%s", name + kSysvarPrefixLength);
  exec_hooks.glbvar_printf(varname, "%s", text);
}

void system_variable_execute(const char* name, const char* cmd) {
  if (!name || strncasecmp(name, "_SYSVAR", 7) != 0) return;
  // The maintenance variables and the debug-file variable have their own handlers.
  struct HandlerRow {
    SYSVAR_TYPE type;
    void (*handler)(SYSVAR_TYPE, const char*);
  };
  static const HandlerRow kHandlers[] = {
      {SV_VIZ1000_WATCHDOG, viz1000_variable_hdlr}, {SV_VIZ1000_NEWFILES, viz1000_variable_hdlr},
      {SV_VIZ1000_BOOT, viz1000_variable_hdlr},     {SV_VIZ1000_RDT, viz1000_variable_hdlr},
      {SV_VIZ1000_DA_DEV, viz1000_variable_hdlr},   {SV_DEBUG_FILE, main_variable_hdlr},
  };
  for (const HandlerRow& row : kHandlers) {
    if (strcasecmp(name, system_variable_name(row.type)) == 0) {
      row.handler(row.type, cmd ? cmd : "");
      return;
    }
  }
  // The prefix row: "_SYSVAR_QMXARG" and any longer name.
  const char* prefix = system_variable_name(SV_QMXARG);
  const size_t prefix_length = strlen(prefix);
  if (strncasecmp(name, prefix, prefix_length) == 0) qmxarg_check(SV_QMXARG, name + prefix_length, cmd ? cmd : "");
}

}  // namespace system_standin

void option_standins_reset() {
  {
    std::lock_guard<std::mutex> hold(g_disabled_mutex);
    g_disabled_models.clear();
    g_disabled_statdev_types.clear();
  }
  option_standin_log = OPTION_STANDIN_LOG{};
  g_webserver_enable = TRUE;
}
