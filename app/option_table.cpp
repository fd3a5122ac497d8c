// The start-up option table. Rows are grouped by subject; which row matches does not
// depend on their order, since every name ends at its "=" and no line matches two rows.
#include "option_table.h"

#include <climits>
#include <iterator>

#include "comm/comled.h"
#include "comm/hostlist.h"
#include "comm/cpuled.h"
#include "comm/serial/comasync.h"
#include "config/cfg_options.h"
#include "config/console/console_options.h"
#include "diag/dbg_options.h"
#include "diag/dbgpage.h"
#include "diag/rmtlog.h"
#include "drivers/layered/encore.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/router/sonydvss.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "exec/thread.h"
#include "exec/thread_stack.h"
#include "gpi/dio5311.h"
#include "gpi/gpiport.h"
#include "net/extport_options.h"
#include "platform/crash.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "system/option_globals.h"
#include "system/qmxarg_options.h"
#include "system/syscheck.h"
#include "system/watchdog.h"
#include "panel/panel_options.h"
#include "tally/tally_options.h"
#include "web/web_options.h"

// The 32 on/off switches, in their fixed order.
const tag_qmxarg_std_boolean qmxarg_std_boolean[QMXARG_STD_BOOLEAN_COUNT] = {
    {"auto_variable", &exp_auto_variable_enable},
    {"cfgfile_check", &cfgbuf_filecheck_enabled},
    {"console2_gpi_inp_report", &qmvnet_gpi_update_enable},
    {"cpuled_blink", &cpuled_activity_blink},
    {"dbg_curthread", &dbg_printf_curthread},
    {"dbg_timestamp", &dbg_printf_timestamp},
    {"dbg_realtime", &dbg_printf_realtime},
    {"fatal_error", &error_fatal},
    {"process_TA_vars", &process_TATT_variables},
    {"resource_type_tx", &qmxcona_rdt_enable},
    {"stdmsg", &standard_output_enable},
    {"backup_update_xpt", &vidiru_backup_xpt_update_enable},
    {"enable_orq", &vidiru_orq_enable},
    {"stop_on_startup", &FtpServerHold},
    {"tally_task_hi_pri", &tally_task_priority_high},
    {"tly_bgnd_full_eval", &tally_background_full_evaluate},
    {"ExtPortHoldOpen", &ExtPortHoldOpen},
    {"ExtPortCfgSave", &ExtPortCfgSave},
    {"VOD4000_exit", &VOD4000_exit_enabled},
    {"serial_blocking", &serial_blocking_enable},
    {"serial_enable", &serial_enable},
    {"ExpEvalLock", &expression_evaluation_lock},
    {"GpiPriLock", &gpi_prioritization_lock},
    {"wlock_debug_page", &wlock_debug_page},
    {"use_multi_partition", &use_multi_partition},
    {"lock_check_enable", &lock_level_error_detect},
    {"xover_watch_enable", &xover_watch_timer_enable},
    {"ignore_console_dt", &ignore_console_dt},
    {"standard_output_enable", &standard_output_enable},
    {"statdev_delete_enable", &statdev_delete_enable},
    {"lttng_report_enable", &lttng_report_enable},
    {"system_context_dump", &system_context_dump},
};

using namespace qmxopt;
using F = OptionForm;
using K = ValueKind;

constexpr long kInt32Max = INT32_MAX;
// Shared by the rows of one setting under several names.
constexpr const char* kTaskCheckTakes = "on, report, on:raw, report:raw or off";
constexpr const char* kTaskCheckWords = "on|report|on:raw|report:raw|off";
constexpr const char* kAddressTakes = "a dotted IPv4 address";
constexpr const char* kInterfaceTakes = "a network interface name of at most 9 characters";

// Every row says what it takes (`takes`, and the words, numbers or kind a check derives
// values outside it from) and which setting a refused value leaves as it was. The rows
// keep the order of their subjects' tables.
const QMXARG_OPTION option_table[] = {
    // Paths and files.
    {.name = "root_file", .form = F::Word, .flag = nullptr, .apply = opt_root_file,
     .takes = "a folder path (made when missing)", .kind = K::NewFolder, .keeps = qmxarg_setting(fileuser_cfg_path)},
    {.name = "root_file_override", .form = F::Word, .flag = nullptr, .apply = opt_root_file_override,
     .takes = "the path of a folder that exists", .kind = K::Folder, .keeps = qmxarg_setting(fileuser_cfg_path)},
    {.name = "system_path", .form = F::Word, .flag = nullptr, .apply = opt_system_path,
     .takes = "root_file, default or the path of a folder that exists", .kind = K::Folder,
     .words = "root_file|default", .keeps = qmxarg_setting(fileuser_system_path)},
    {.name = "device_disable", .form = F::Word, .flag = nullptr, .apply = opt_device_disable,
     .takes = "a driver model name", .kind = K::KnownName},
    {.name = "statdev_disable", .form = F::Word, .flag = nullptr, .apply = opt_statdev_disable,
     .takes = "a status-device type name", .kind = K::KnownName},
    {.name = "argfile_path", .form = F::Word, .flag = nullptr, .apply = opt_accepted, .takes = "a word",
     .kind = K::AnyWord},
    {.name = "debug_file_mode", .form = F::Word, .flag = nullptr, .apply = opt_debug_file_mode,
     .takes = "write or append", .words = "write|append", .keeps = qmxarg_setting(debug_file_open_mode)},
    {.name = "debug_file", .form = F::Word, .flag = nullptr, .apply = opt_debug_file, .takes = "on or append",
     .words = "on|append"},
    {.name = "debug_file_limit", .form = F::Word, .flag = nullptr, .apply = opt_debug_file_limit,
     .takes = "0 for no limit or a size in KiB, 1 to 4194303", .min = 0, .max = 4194303,
     .keeps = qmxarg_setting(debug_file_limit_kb)},
    // Debug output, logging and core dumps.
    {.name = "debug_flag", .form = F::Text, .flag = nullptr, .apply = opt_debug_flag,
     .takes = "an index 0 to 159 (or 0x0 to 0x9f), a comma and on or off", .kind = K::Fields, .words = "on|off",
     .min = 0, .max = DEBUG_FLAG_COUNT - 1, .fields = 2, .keeps = qmxarg_setting(debug_flag)},
    {.name = "debug_page_type", .form = F::Text, .flag = nullptr, .apply = opt_debug_page_type,
     .takes = "an index 0 to 39 (or 0x0 to 0x27), a comma and on or off", .kind = K::Fields, .words = "on|off",
     .min = 0, .max = DBG_PAGE_TYPE_COUNT - 1, .fields = 2, .keeps = qmxarg_setting(enable_page_type)},
    {.name = "debug_channel", .form = F::Text, .flag = nullptr, .apply = opt_debug_channel, .takes = "0 to 15",
     .min = 0, .max = 15, .keeps = qmxarg_setting(debug_channel)},
    {.name = "debug_index", .form = F::Text, .flag = nullptr, .apply = opt_debug_index, .takes = "0 to 65535",
     .min = 0, .max = 0xFFFF, .keeps = qmxarg_setting(debug_index)},
    {.name = "debug_ipaddress", .form = F::Text, .flag = nullptr, .apply = opt_debug_ipaddress,
     .takes = "a hexadecimal address, 0 to ffffffff", .kind = K::Address, .keeps = qmxarg_setting(debug_ipaddress)},
    {.name = "debug_test_mode", .form = F::Text, .flag = nullptr, .apply = opt_debug_test_mode,
     .takes = "a 32-bit decimal number", .min = INT32_MIN, .max = kInt32Max, .keeps = qmxarg_setting(dbg_test_mode)},
    {.name = "debug_page", .form = F::Text, .flag = nullptr, .apply = opt_debug_page,
     .takes = "a page type 0 to 39, a comma and a page number", .kind = K::Fields, .min = 0,
     .max = DBG_PAGE_TYPE_COUNT - 1, .fields = 2, .keeps = qmxarg_setting(page_type)},
    {.name = "debug_verbosity", .form = F::Text, .flag = nullptr, .apply = opt_debug_verbosity,
     .takes = "a mask 0 to 65535", .min = 0, .max = 0xFFFF, .keeps = qmxarg_setting(debug_output_verbosity)},
    {.name = "remote_logger", .form = F::Word, .flag = nullptr, .apply = opt_remote_logger,
     .takes = "off, on, ASCII, DEBUG or DEBUG_ONLY", .words = "off|on|ASCII|DEBUG|DEBUG_ONLY",
     .keeps = qmxarg_setting(rmtlog_enable)},
    {.name = "rmtlog_realtime", .form = F::EnableOnOff, .flag = &rmtlog_include_realtime, .apply = nullptr,
     .takes = "enable, disable, on or off"},
    {.name = "restart_log", .form = F::OnOff, .flag = &restart_log_enable, .apply = nullptr, .takes = "on or off"},
    {.name = "vga_output", .form = F::Word, .flag = nullptr, .apply = opt_vga_output, .takes = "on or off",
     .words = "on|off", .keeps = qmxarg_setting(vga_output)},
    {.name = "coredump_create", .form = F::EnableOnOff, .flag = &coredump_create, .apply = nullptr,
     .takes = "enable, disable, on or off"},
    {.name = "coredump_backtrace", .form = F::EnableOnOff, .flag = &coredump_backtrace, .apply = nullptr,
     .takes = "enable, disable, on or off"},
    {.name = "stack_watch", .form = F::OnOff, .flag = &thread_stack_watch, .apply = nullptr, .takes = "on or off"},
    // Start-up, watchdog and supervision.
    {.name = "autoreboot", .form = F::OnOff, .flag = &autoreboot_enable, .apply = nullptr, .takes = "on or off"},
    {.name = "reboot_time", .form = F::Text, .flag = nullptr, .apply = opt_reboot_time,
     .takes = "off or a delay in ms, 0 to 2147483647", .words = "off", .min = 0, .max = kInt32Max,
     .keeps = qmxarg_setting(reboot_timeout)},
    {.name = "watchdog_start_time", .form = F::FieldParser, .flag = nullptr, .apply = opt_watchdog_start_time,
     .takes = "minutes:seconds, not both 0", .kind = K::Fields, .min = 0, .max = INT32_MAX / 60000, .fields = 2,
     .separator = ':', .keeps = qmxarg_setting(watchdog_schedule_time)},
    {.name = "task_check", .form = F::Word, .flag = nullptr, .apply = opt_task_check,
     .takes = kTaskCheckTakes, .words = kTaskCheckWords,
     .keeps = qmxarg_setting(exec_task_check_enable)},
    {.name = "task_check1", .form = F::Word, .flag = nullptr, .apply = opt_task_check,
     .takes = kTaskCheckTakes, .words = kTaskCheckWords,
     .keeps = qmxarg_setting(exec_task_check_enable)},
    {.name = "task_check_enable", .form = F::Word, .flag = nullptr, .apply = opt_task_check,
     .takes = kTaskCheckTakes, .words = kTaskCheckWords,
     .keeps = qmxarg_setting(exec_task_check_enable)},
    {.name = "task_check_timeout", .form = F::Word, .flag = nullptr, .apply = opt_task_check_timeout,
     .takes = "a time in ms, 3000 to 4294967295", .min = 3000, .max = 0xFFFFFFFFL,
     .keeps = qmxarg_setting(exec_task_check_timeout)},
    {.name = "bootctrl_time", .form = F::Word, .flag = nullptr, .apply = opt_bootctrl_time,
     .takes = "disable or a time in s, 0 to 65535", .words = "disable", .min = 0, .max = 0xFFFF,
     .keeps = qmxarg_setting(bootctrl_time)},
    {.name = "bootctrl_retry", .form = F::Word, .flag = nullptr, .apply = opt_bootctrl_retry,
     .takes = "disable or a count, 0 to 65535", .words = "disable", .min = 0, .max = 0xFFFF,
     .keeps = qmxarg_setting(bootctrl_retry)},
    {.name = "ThreadPriorityCeiling", .form = F::Word, .flag = nullptr, .apply = opt_thread_priority_ceiling,
     .takes = "0 to 99", .min = 0, .max = 99, .keeps = qmxarg_setting(ThreadPriorityCeiling)},
    {.name = "cpu_no", .form = F::Word, .flag = nullptr, .apply = opt_cpu_no, .takes = "a core 0 to 3", .min = 0,
     .max = 3, .keeps = qmxarg_setting(cpuCoreno)},
    {.name = "shared_cpu", .form = F::Word, .flag = nullptr, .apply = opt_shared_cpu, .takes = "a core 0 to 3",
     .min = 0, .max = 3, .keeps = qmxarg_setting(sharedCpuno)},
    {.name = "exec_message_expiry", .form = F::Text, .flag = nullptr, .apply = opt_exec_message_expiry,
     .takes = "a time in ms, 0 (no expiry) to 2147483647", .min = 0, .max = kInt32Max,
     .keeps = qmxarg_setting(exec_message_expiry_time)},
    {.name = "Biostar_M7VKQ_motherboard", .form = F::Word, .flag = nullptr, .apply = opt_accepted, .takes = "a word",
     .kind = K::AnyWord},
    // Networking, consoles and configuration sharing.
    {.name = "webserver", .form = F::Word, .flag = nullptr, .apply = opt_webserver, .takes = "on or off",
     .words = "on|off", .keeps = qmxarg_setting(webserver_enable)},
    {.name = "web_hosts", .form = F::Word, .flag = nullptr, .apply = opt_web_hosts,
     .takes = "host names separated by commas (letters, digits, - and ., at most 8)", .kind = K::AnyWord},
    {.name = "webprio", .form = F::Text, .flag = nullptr, .apply = opt_webprio, .takes = "a priority 0 to 3",
     .min = 0, .max = 3, .keeps = qmxarg_setting(websocket_task_priority)},
    {.name = "qmvwrite", .form = F::Word, .flag = nullptr, .apply = cfg_option_qmvwrite, .takes = "on or off",
     .words = "on|off", .keeps = qmxarg_setting(qmvfile_enable)},
    {.name = "auto_qmvnet", .form = F::OnOff, .flag = &qmvnet_autosetup, .apply = nullptr, .takes = "on or off"},
    {.name = "target_qmvnet", .form = F::Word, .flag = nullptr, .apply = console_option_target_qmvnet,
     .takes = "console, local, yes, on, no, off or all", .words = "console|local|yes|on|no|off|all",
     .keeps = qmxarg_setting(qmvnet_target_required)},
    {.name = "trusted_hosts", .form = F::Text, .flag = nullptr, .apply = hostlist_option,
     .takes = "IPv4 addresses, each with an optional /prefix of 0 to 32 bits, between commas (at most 16)",
     .kind = K::Address, .keeps = qmxarg_setting(hostlist_trusted)},
    {.name = "extport_enable", .form = F::OnOff, .flag = &extport_enable, .apply = nullptr, .takes = "on or off"},
    {.name = "console2_enable", .form = F::Word, .flag = nullptr, .apply = opt_console2_enable, .takes = "on or off",
     .words = "on|off", .keeps = qmxarg_setting(console2_enable)},
    {.name = "console1_enable", .form = F::OnOff, .flag = &console1_enable, .apply = nullptr, .takes = "on or off"},
    {.name = "config_share", .form = F::OnOff, .flag = &vidiru_config_share, .apply = nullptr, .takes = "on or off"},
    {.name = "timeout_qmvnet", .form = F::Text, .flag = nullptr, .apply = opt_accepted_number,
     .takes = "a 32-bit decimal number", .min = INT32_MIN, .max = kInt32Max},
    {.name = "cfg_transfer", .form = F::Word, .flag = nullptr, .apply = opt_cfg_transfer,
     .takes = "0 to 31, disable, off, enable, on, redundant, expansion, webserver or no_webshare",
     .words = "disable|off|enable|on|redundant|expansion|webserver|no_webshare", .min = 0, .max = CFGT_MSK,
     .keeps = qmxarg_setting(cfg_transfer_enable)},
    {.name = "connect_delay", .form = F::Word, .flag = nullptr, .apply = opt_connect_delay,
     .takes = "on, off or a delay in ms, 1 to 1799", .words = "on|off", .min = 1, .max = 1799,
     .keeps = qmxarg_setting(TCPIP_connect_delay_time)},
    {.name = "network_device", .form = F::Word, .flag = nullptr, .apply = opt_network_device,
     .takes = "motherboard or PCIcard", .words = "motherboard|PCIcard",
     .keeps = qmxarg_setting(comtcpip_use_onboard_network_device)},
    {.name = "DefaultIPA0", .form = F::FieldParser, .flag = nullptr, .apply = opt_default_ipa<0>,
     .takes = kAddressTakes, .kind = K::Address, .keeps = qmxarg_setting(comtcpip_default_ip_address)},
    {.name = "DefaultIPA1", .form = F::FieldParser, .flag = nullptr, .apply = opt_default_ipa<1>,
     .takes = kAddressTakes, .kind = K::Address, .keeps = qmxarg_setting(comtcpip_default_ip_address)},
    {.name = "DefaultIPA2", .form = F::FieldParser, .flag = nullptr, .apply = opt_default_ipa<2>,
     .takes = kAddressTakes, .kind = K::Address, .keeps = qmxarg_setting(comtcpip_default_ip_address)},
    {.name = "DefaultIPA3", .form = F::FieldParser, .flag = nullptr, .apply = opt_default_ipa<3>,
     .takes = kAddressTakes, .kind = K::Address, .keeps = qmxarg_setting(comtcpip_default_ip_address)},
    {.name = "NC-VIDIRU", .form = F::FieldParser, .flag = nullptr, .apply = opt_nc_vidiru,
     .takes = kInterfaceTakes, .kind = K::Interface,
     .keeps = qmxarg_setting(comtcpip_str_vidiru_network_device)},
    {.name = "NC-GBLNET", .form = F::FieldParser, .flag = nullptr, .apply = opt_nc_gblnet,
     .takes = kInterfaceTakes, .kind = K::Interface,
     .keeps = qmxarg_setting(comtcpip_str_gblnet_network_device)},
    {.name = "NC-NDFHDL", .form = F::FieldParser, .flag = nullptr, .apply = opt_nc_ndfhdl,
     .takes = kInterfaceTakes, .kind = K::Interface,
     .keeps = qmxarg_setting(comtcpip_str_ndfhdl_network_device)},
    {.name = "NC-WEB", .form = F::FieldParser, .flag = nullptr, .apply = opt_nc_web,
     .takes = kInterfaceTakes, .kind = K::Interface,
     .keeps = qmxarg_setting(comtcpip_str_web_network_device)},
    {.name = "PCINetDeviceMask", .form = F::FieldParser, .flag = nullptr, .apply = opt_pci_net_device_mask,
     .takes = "a mask 0 to 65535", .min = 0, .max = 0xFFFF},
    {.name = "qmx-id", .form = F::Text, .flag = nullptr, .apply = opt_qmx_id, .takes = "an interface number 0 to 55",
     .min = 0, .max = 55, .keeps = qmxarg_setting(my_interface_no_update)},
    {.name = "console2_comm_option", .form = F::Text, .flag = nullptr, .apply = extport_option_console2_comm_option,
     .takes = "option bits, 0 to 2147483647", .min = 0, .max = kInt32Max, .keeps = qmxarg_setting(console2_comm_option)},
    {.name = "console2_comm_busy_threshold", .form = F::Text, .flag = nullptr,
     .apply = extport_option_console2_comm_busy_threshold, .takes = "0 to 2147483647", .min = 0, .max = kInt32Max,
     .keeps = qmxarg_setting(console2_comm_busy_threshold)},
    {.name = "console2_comm_timeout", .form = F::Text, .flag = nullptr, .apply = extport_option_console2_comm_timeout,
     .takes = "a time in ms, 0 to 2147483647", .min = 0, .max = kInt32Max, .keeps = qmxarg_setting(console2_comm_timeout)},
    {.name = "console2_comm_priority", .form = F::Text, .flag = nullptr, .apply = extport_option_console2_comm_priority,
     .takes = "a priority 0 to 3", .min = 0, .max = 3, .keeps = qmxarg_setting(console2_comm_priority)},
    {.name = "wcm_from_mem", .form = F::EnableOnOff, .flag = &wcm_from_mem, .apply = nullptr,
     .takes = "enable, disable, on or off"},
    {.name = "SYSVAR", .form = F::FieldParser, .flag = nullptr, .apply = opt_sysvar,
     .takes = "a variable name, a comma and its value", .kind = K::Fields, .fields = 2},
    // Tally, routers, panels and drivers.
    {.name = "name_tally_area_count", .form = F::Text, .flag = nullptr, .apply = opt_name_tally_area_count,
     .takes = "1 to 8", .min = 1, .max = 8, .keeps = qmxarg_setting(name_tally_area_count)},
    {.name = "tally_hold", .form = F::Text, .flag = nullptr, .apply = tally_option_hold,
     .takes = "a hold-off time in ms, 0 to 1999", .min = 0, .max = 1999, .keeps = qmxarg_setting(tally_holdoff_time)},
    {.name = "onair_trace", .form = F::Word, .flag = nullptr, .apply = tally_option_onair_trace,
     .takes = "old, legacy, new, advanced, both or neither", .words = "old|legacy|new|advanced|both|neither",
     .keeps = qmxarg_setting(trace_onair_enable)},
    {.name = "trace_option", .form = F::Word, .flag = nullptr, .apply = tally_option_trace_option,
     .takes = "none, NameMigrateToVirtual or NameMigrateToExtern",
     .words = "none|NameMigrateToVirtual|NameMigrateToExtern", .keeps = qmxarg_setting(trace_option_bitmap)},
    {.name = "xpt_trace_max", .form = F::Text, .flag = nullptr, .apply = tally_option_xpt_trace_max,
     .takes = "1 to 65535 levels", .min = 1, .max = 0xFFFF, .keeps = qmxarg_setting(trace_level_maximum)},
    {.name = "tally_refresh_repeat_count", .form = F::Word, .flag = nullptr,
     .apply = opt_digits_long<&tally_evaluate_all_repeat_count_value>, .takes = "decimal digits, 0 to 2147483647",
     .min = 0, .max = kInt32Max, .keeps = qmxarg_setting(tally_evaluate_all_repeat_count_value)},
    {.name = "tally_refresh_repeat_time", .form = F::Word, .flag = nullptr,
     .apply = opt_digits_long<&tally_evaluate_all_timer_value>, .takes = "a time in ms, 0 to 2147483647", .min = 0,
     .max = kInt32Max, .keeps = qmxarg_setting(tally_evaluate_all_timer_value)},
    {.name = "tally_refresh_interval", .form = F::Word, .flag = nullptr,
     .apply = opt_digits_long<&tally_evaluate_all_interval>, .takes = "decimal digits, 0 to 2147483647", .min = 0,
     .max = kInt32Max, .keeps = qmxarg_setting(tally_evaluate_all_interval)},
    {.name = "tally_refresh_mode", .form = F::Word, .flag = nullptr, .apply = opt_tally_refresh_mode,
     .takes = "tally_task, TallyTask, device_task or DeviceTask", .words = "tally_task|TallyTask|device_task|DeviceTask",
     .keeps = qmxarg_setting(tally_refresh_in_tally_task)},
    {.name = "tq_chglist_limit", .form = F::Text, .flag = nullptr, .apply = tally_option_tq_chglist_limit,
     .takes = "0 to 2147483647", .min = 0, .max = kInt32Max, .keeps = qmxarg_setting(tally_queue_change_list_limit)},
    {.name = "tq_chglist_timeout", .form = F::Text, .flag = nullptr, .apply = tally_option_tq_chglist_timeout,
     .takes = "a time in ms, 0 to 2147483647", .min = 0, .max = kInt32Max,
     .keeps = qmxarg_setting(tally_queue_change_list_timeout)},
    {.name = "cfgsave", .form = F::Word, .flag = nullptr, .apply = opt_cfgsave, .takes = "fast or secure",
     .words = "fast|secure", .keeps = qmxarg_setting(cfg_file_fast_save)},
    {.name = "cfgbufwait", .form = F::Word, .flag = nullptr, .apply = cfg_option_cfgbufwait,
     .takes = "on, off or a time in ms, 1 to 999", .words = "on|off", .min = 1, .max = 999,
     .keeps = qmxarg_setting(cfgbuf_wait_time)},
    {.name = "xover_default_mode", .form = F::Word, .flag = nullptr, .apply = panel_option_xover_default_mode,
     .takes = "legacy, hold, hold_on_fail, fail_on or fail_off", .words = "legacy|hold|hold_on_fail|fail_on|fail_off",
     .keeps = qmxarg_setting(xover_mode)},
    {.name = "xover_sim", .form = F::Word, .flag = nullptr, .apply = opt_xover_sim, .takes = "on or off",
     .words = "on|off", .keeps = qmxarg_setting(xover_sim_timer)},
    {.name = "multiport_fail_check", .form = F::Word, .flag = nullptr, .apply = opt_multiport_fail_check,
     .takes = "on, off, exclude_enet, include_enet or decimal digits", .words = "on|off|exclude_enet|include_enet",
     .min = 0, .max = kInt32Max, .keeps = qmxarg_setting(comled_multiport_failure_check)},
    {.name = "task_check2", .form = F::Word, .flag = nullptr, .apply = opt_multiport_fail_check,
     .takes = "on, off, exclude_enet, include_enet or decimal digits", .words = "on|off|exclude_enet|include_enet",
     .min = 0, .max = kInt32Max, .keeps = qmxarg_setting(comled_multiport_failure_check)},
    {.name = "multiport_fail_fatal", .form = F::OnOff, .flag = &comled_multiport_failure_fatal, .apply = nullptr,
     .takes = "on or off"},
    {.name = "encore_polltime", .form = F::Text, .flag = nullptr, .apply = opt_encore_polltime,
     .takes = "a time in ms, 500 to 65535", .min = 500, .max = 0xFFFF, .keeps = qmxarg_setting(encore_polltime)},
    {.name = "kldk2_params", .form = F::Text, .flag = nullptr, .apply = opt_kldk2_params,
     .takes = "three times in ms, 1000 to 30000, between commas", .kind = K::Fields, .min = 1000, .max = 30000,
     .fields = 3, .keeps = qmxarg_setting(kldk2_rxtimeout)},
    {.name = "kx_umd_id", .form = F::Word, .flag = nullptr, .apply = opt_kx_umd_id, .takes = "serialno or name",
     .words = "serialno|name", .keeps = qmxarg_setting(kldk2_use_alto2)},
    {.name = "sonydvss_expansion", .form = F::Word, .flag = nullptr, .apply = opt_sonydvss_expansion,
     .takes = "decimal digits, 0 to 2147483647", .min = 0, .max = kInt32Max,
     .keeps = qmxarg_setting(sonydvss_expansion_override)},
    {.name = "dio5311_delay", .form = F::Word, .flag = nullptr, .apply = opt_dio5311_delay,
     .takes = "enable, disable, on, off or a time in ms, 0 to 2147483647", .words = "enable|disable|on|off", .min = 0,
     .max = kInt32Max, .keeps = qmxarg_setting(dio5311_delay_time)},
    {.name = "tcp5312_wait_msec", .form = F::Text, .flag = nullptr, .apply = opt_tcp5312_wait_msec,
     .takes = "a time in ms, 0 to 2147483647", .min = 0, .max = kInt32Max, .keeps = qmxarg_setting(tcp5312_wait_msec)},
    {.name = "output_change_queue_limit", .form = F::Text, .flag = nullptr, .apply = opt_output_change_queue_limit,
     .takes = "0 to 65535", .min = 0, .max = 0xFFFF, .keeps = qmxarg_setting(dio5312_output_change_queue_limit)},
    {.name = "output_change_queue_timeout", .form = F::Text, .flag = nullptr, .apply = opt_output_change_queue_timeout,
     .takes = "a time in ms, 0 to 2147483647", .min = 0, .max = kInt32Max,
     .keeps = qmxarg_setting(dio5312_output_change_queue_timeout)},
    {.name = "zez_event_queue_limit", .form = F::Text, .flag = nullptr, .apply = panel_option_event_queue_limit,
     .takes = "0 to 2147483647", .min = 0, .max = kInt32Max, .keeps = qmxarg_setting(event_queue_limit)},
    {.name = "zez_event_queue_timeout", .form = F::Text, .flag = nullptr, .apply = panel_option_event_queue_timeout,
     .takes = "a time in ms, 0 to 2147483647", .min = 0, .max = kInt32Max, .keeps = qmxarg_setting(event_queue_timeout)},
    {.name = "uipcom", .form = F::FieldParser, .flag = nullptr, .apply = panel_option_uipcom,
     .takes = "two ports (off or 0 to 15) between a comma", .kind = K::Fields, .words = "off", .min = 0, .max = 15,
     .fields = 2, .keeps = qmxarg_setting(zez_com1_port)},
    {.name = "uipbootloader", .form = F::FieldParser, .flag = nullptr, .apply = panel_option_uipbootloader,
     .takes = "enable, disable, on or off", .words = "enable|disable|on|off",
     .keeps = qmxarg_setting(zez_bootloader_enable)},
    {.name = "console1_mvp_address", .form = F::EnableOnOff, .flag = &statdev_console1_mvp_address, .apply = nullptr,
     .takes = "enable, disable, on or off"},
    {.name = "console1_umd_address", .form = F::EnableOnOff, .flag = &statdev_console1_mvp_address, .apply = nullptr,
     .takes = "enable, disable, on or off"},
    {.name = "con2bkp_check", .form = F::Word, .flag = nullptr, .apply = opt_con2bkp_check,
     .takes = "crc, size, disable or off", .words = "crc|size|disable|off", .keeps = qmxarg_setting(syschk_conbkp)},
};

const size_t option_table_count = std::size(option_table);

void option_table_install() { qmxarg_install(option_table, option_table_count, qmxarg_std_boolean); }
