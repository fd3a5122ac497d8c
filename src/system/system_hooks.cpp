// The system layer's hook table and its defaults (see system_hooks.h).
#include "system/system_hooks.h"

#include "system/option_globals.h"
#include "system/standins.h"

using namespace system_standin;

namespace {
// Gives FALSE whatever was set before, so callers can use the row without first checking that a
// console exists.
BOOL no_console_rdt() { return FALSE; }
// Drops the value: setting TRUE and then reading the switch still gives FALSE.
void none_console_rdt(BOOL) {}
// Without the R12 driver there are no preset files to delete.
void no_kmr12_files_delete() {}
}  // namespace

// The rows come from three sources: the functions of system_standin, found through the using
// directive, functions declared outside that namespace, such as cpuled_register, and the empty
// ones above. Designated initialisers must follow the declaration order of SYSTEM_HOOKS, so a new
// row goes in the same place in both. A row left out would compile as a null pointer and crash its
// first caller. The xover_toggle_enable row spells out its namespace, which keeps the choice clear
// even where a global function has the same name.
const SYSTEM_HOOKS system_hooks_default = {
    .debug_key_handler = debug_key_handler,
    .dbg_data_priority_debug = dbg_data_priority_debug,
    .debug_flags_off = debug_flags_off,
    .debug_flags_restore = debug_flags_restore,
    .change_page_type = change_page_type,
    .home_page_type = home_page_type,
    .change_page = change_page,
    .clear_counters = clear_counters,
    .dump_debug_file = dump_debug_file,
    .debug_page_print_page0 = debug_page_print_page0,
    .rmtlog_setup = rmtlog_setup,
    .dump_expression_trace = dump_expression_trace,
    .tally_index_clear = tally_index_clear,
    .system_variable_execute = system_variable_execute,
    .sysvar_printf = sysvar_printf,
    .system_variable_name = system_variable_name,
    .cfg_delete = standin_cfg_delete,
    .cfg_files_delete = standin_cfg_files_delete,
    .cfg_id_files_delete = standin_cfg_id_files_delete,
    .cfg_clock_files_delete = standin_cfg_clock_files_delete,
    .cfg_ipid_files_delete = standin_cfg_ipid_files_delete,
    .cfg_file_dump_all = standin_cfg_file_dump_all,
    .cfg_file_dump = standin_cfg_file_dump,
    .qmvnet_server_setup2 = qmvnet_server_setup2,
    .qmxcona_rdt_enabled = no_console_rdt,
    .qmxcona_rdt_enable_set = none_console_rdt,
    .comled_fail_test_set = comled_fail_test_set,
    .comtcpip_dump = comtcpip_dump,
    .comtcpip_get_local_IP = comtcpip_get_local_IP,
    .comm_device_disable = comm_device_disable,
    .cpuled_register = cpuled_register,
    .cpuled_update = cpuled_update,
    .rpp_port_dump = rpp_port_dump,
    .vidiru_newfiles = vidiru_newfiles,
    .vidiru_reboot = vidiru_reboot,
    .vidiru_dosboot = vidiru_dosboot,
    .vidiru_ll3 = vidiru_ll3,
    .SetupQMX_cfd_newfolder = SetupQMX_cfd_newfolder,
    .xover_simulate2 = xover_simulate2,
    .xover_simulate3 = xover_simulate3,
    .xover_active_simulate = xover_active_simulate,
    .xover_active_execute = xover_active_execute,
    .xover_toggle_enable = system_standin::xover_toggle_enable,
    .vur_set_command = vur_set_command,
    .vur_version_override_enable = vur_version_override_enable,
    .zez_watchdog_toggle = zez_watchdog_toggle,
    .zez_set_watchdog_update = zez_set_watchdog_update,
    .uipmain_force_firmware_update = uipmain_force_firmware_update,
    .uipmain_start_screen_capture = uipmain_start_screen_capture,
    .dump_status_device_names = dump_status_device_names,
    .sdvalloc_lock_all = sdvalloc_lock_all,
    .sdvalloc_unlock_all = sdvalloc_unlock_all,
    .statdev_type_disable = statdev_type_disable,
    .kmr12_files_delete = no_kmr12_files_delete,
    .debug_system_dump = debug_system_dump,
    .webserver_enable_set = webserver_enable_set,
    .extport_enable_set = extport_enable_set,
};
// The live table that callers go through, a full copy that can be changed row by row while the
// default stays constant. It must stand below the default, because objects in one file are
// initialised from top to bottom. Rows are plain pointers without a lock, so change them before
// other threads make calls through them. To undo a fake in cfg_delete, assign
// system_hooks_default.cfg_delete back to that row.
SYSTEM_HOOKS system_hooks = system_hooks_default;
