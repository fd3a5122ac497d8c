// The composition root (see wiring.h). It sees every area: each area that builds a
// function some lower area calls through a hook row adds one line here, in the block
// of the table that holds the row. Rows not named here keep their default: the
// recording stand-in of the lower area (exec/exec_standins.h, system/standins.h,
// system/option_globals.h), until the owning area is built.
#include "wiring.h"

#include "cfg_messages.h"
#include "config/cfg_convert.h"
#include "config/cfg_hooks.h"
#include "config/cfg_maint.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "platform/timebase.h"
#include "system/system_hooks.h"
#include "system/testtasks.h"
#include "system/watchdog.h"

void wiring_fill() {
  // ---- EXEC_HOOKS: the core's calls upward ----
  EXEC_HOOKS& exec = exec_hooks;
  exec.install_clk = install_clk;                        // time base (core)
  exec.remove_clk = remove_clk;                          // time base (core)
  exec.cpu_crash_test_init = cpu_crash_test_init;        // test tasks (system)
  exec.watchdog_reboot_status = watchdog_reboot_status;  // watchdog (system)
  exec.cfg_setup_wait = [] { _cfg_setup_wait(__FILE__, __LINE__); };  // configuration store
  // On their defaults until their owners are built:
  //   gpiport_setup_wait_in_progress (gpi),
  //   thread_page_shown, rmtlog_data, remterm_*, display_page_init (diag),
  //   wapi_debug_buffer_put, webterm_kbhit, webterm_getch (web),
  //   dump_router_input_names, dump_router_output_names (router),
  //   dump_signal_array2, glbvar_printf, variable_lock, variable_unlock (tally),
  //   xover_qmx_a_or_b_text, xover_qmx_active_text (panel),
  //   _vidiru_get_local_IPDW (net), comtcpip_network_device, my_interface_no (comm).

  // ---- SYSTEM_HOOKS: the system layer's calls upward ----
  // Every row is on its default until its owner is built: debug pages (diag),
  // dump_expression_trace and tally_index_clear (tally),
  // qmvnet_server_setup2 (config), comled_fail_test_set, comtcpip_*,
  // comm_device_disable, cpuled_* (comm), rpp_port_dump (gpi), vidiru_* (net),
  // xover_*, vur_*, zez_*, uipmain_* (panel), dump_status_device_names, sdvalloc_*,
  // statdev_type_disable (statdev), kmr12_files_delete (drivers),
  // debug_system_dump (diag).
  SYSTEM_HOOKS& system = system_hooks;
  system.cfg_delete = cfg_delete;                          // configuration store
  system.cfg_files_delete = cfg_files_delete;              // configuration store
  system.cfg_id_files_delete = cfg_id_files_delete;        // configuration store
  system.cfg_clock_files_delete = cfg_clock_files_delete;  // configuration store
  system.cfg_ipid_files_delete = cfg_ipid_files_delete;    // configuration store
  system.cfg_file_dump_all = cfg_file_dump_all;            // configuration store
  system.cfg_file_dump = cfg_file_dump;                    // configuration store

  // ---- The configuration store: the message table, then CFG_HOOKS ----
  cfg_message_table_set(QMXMStrings_table, CFG_MTYPE_COUNT);
  // Every row is on its default until its owner is built:
  //   web_set_default_info, web_account_init, web_update_user, wapi_rpf_clear (web),
  //   zez_program_message (panel), cpuled_event (comm), variable_refresh_event (tally).
  [[maybe_unused]] CFG_HOOKS& cfg = cfg_hooks;
}
