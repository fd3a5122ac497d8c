// The composition root (see wiring.h). It sees every area: each area that builds a
// function some lower area calls through a hook row adds one line here, in the block
// of the table that holds the row. Rows not named here keep their default: the
// recording stand-in of the lower area (exec/exec_standins.h, system/standins.h,
// system/option_globals.h), until the owning area is built.
#include "wiring.h"

#include "exec/exec.h"
#include "platform/timebase.h"
#include "system/system_hooks.h"
#include "system/testtasks.h"
#include "system/watchdog.h"
#include "tally/exp.h"
#include "tally/tally_hooks.h"

void wiring_fill() {
  // ---- EXEC_HOOKS: the core's calls upward ----
  EXEC_HOOKS& exec = exec_hooks;
  exec.install_clk = install_clk;                        // time base (core)
  exec.remove_clk = remove_clk;                          // time base (core)
  exec.cpu_crash_test_init = cpu_crash_test_init;        // test tasks (system)
  exec.watchdog_reboot_status = watchdog_reboot_status;  // watchdog (system)
  // On their defaults until their owners are built:
  //   cfg_setup_wait (config), gpiport_setup_wait_in_progress (gpi),
  //   thread_page_shown, rmtlog_data, remterm_*, display_page_init (diag),
  //   wapi_debug_buffer_put, webterm_kbhit, webterm_getch (web),
  //   dump_router_input_names, dump_router_output_names (router),
  //   dump_signal_array2, glbvar_printf, variable_lock, variable_unlock (tally),
  //   xover_qmx_a_or_b_text, xover_qmx_active_text (panel),
  //   _vidiru_get_local_IPDW (net), comtcpip_network_device, my_interface_no (comm).

  // ---- SYSTEM_HOOKS: the system layer's calls upward ----
  SYSTEM_HOOKS& system = system_hooks;
  system.dump_expression_trace = dump_expression_trace;  // expression evaluator (tally)
  // On their defaults until their owners are built: debug pages (diag),
  // tally_index_clear (tally), cfg_* and
  // qmvnet_server_setup2 (config), comled_fail_test_set, comtcpip_*,
  // comm_device_disable, cpuled_* (comm), rpp_port_dump (gpi), vidiru_* (net),
  // xover_*, vur_*, zez_*, uipmain_* (panel), dump_status_device_names, sdvalloc_*,
  // statdev_type_disable (statdev), kmr12_files_delete (drivers),
  // debug_system_dump (diag).

  // ---- TALLY_HOOKS: the tally engine's calls upward ----
  // On their defaults until their owners are built: xover_local_active (panel),
  // vidiru_variable_update_request (net).
  [[maybe_unused]] TALLY_HOOKS& tally = tally_hooks;
}
