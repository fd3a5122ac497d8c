// The start-up option table. Rows are grouped by subject; their order does not
// matter, since every name ends at its "=" and no line matches two rows.
#include "option_table.h"

#include <iterator>

#include "comm/comled.h"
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

const QMXARG_OPTION option_table[] = {
    // Paths and files.
    {.name = "root_file", .form = F::Word, .flag = nullptr, .apply = opt_root_file},
    {.name = "root_file_override", .form = F::Word, .flag = nullptr, .apply = opt_root_file_override},
    {.name = "system_path", .form = F::Word, .flag = nullptr, .apply = opt_system_path},
    {.name = "device_disable", .form = F::Word, .flag = nullptr, .apply = opt_device_disable},
    {.name = "statdev_disable", .form = F::Word, .flag = nullptr, .apply = opt_statdev_disable},
    {.name = "argfile_path", .form = F::Word, .flag = nullptr, .apply = opt_accepted},
    {.name = "debug_file_mode", .form = F::Word, .flag = nullptr, .apply = opt_debug_file_mode},
    {.name = "debug_file", .form = F::Word, .flag = nullptr, .apply = opt_debug_file},
    {.name = "debug_file_limit", .form = F::Word, .flag = nullptr, .apply = opt_debug_file_limit,
     .takes = "0 for no limit or a size in KiB, 1 to 4194303"},
    // Debug output, logging and core dumps.
    {.name = "debug_flag", .form = F::Text, .flag = nullptr, .apply = opt_debug_flag},
    {.name = "debug_page_type", .form = F::Text, .flag = nullptr, .apply = opt_debug_page_type},
    {.name = "debug_channel", .form = F::Text, .flag = nullptr, .apply = opt_debug_channel},
    {.name = "debug_index", .form = F::Text, .flag = nullptr, .apply = opt_debug_index},
    {.name = "debug_ipaddress", .form = F::Text, .flag = nullptr, .apply = opt_debug_ipaddress},
    {.name = "debug_test_mode", .form = F::Text, .flag = nullptr, .apply = opt_debug_test_mode},
    {.name = "debug_page", .form = F::Text, .flag = nullptr, .apply = opt_debug_page},
    {.name = "debug_verbosity", .form = F::Text, .flag = nullptr, .apply = opt_debug_verbosity},
    {.name = "remote_logger", .form = F::Word, .flag = nullptr, .apply = opt_remote_logger},
    {.name = "rmtlog_realtime", .form = F::EnableOnOff, .flag = &rmtlog_include_realtime, .apply = nullptr},
    {.name = "restart_log", .form = F::OnOff, .flag = &restart_log_enable, .apply = nullptr},
    {.name = "vga_output", .form = F::Word, .flag = nullptr, .apply = opt_vga_output},
    {.name = "coredump_create", .form = F::EnableOnOff, .flag = &coredump_create, .apply = nullptr},
    {.name = "coredump_backtrace", .form = F::EnableOnOff, .flag = &coredump_backtrace, .apply = nullptr},
    {.name = "stack_watch", .form = F::OnOff, .flag = &thread_stack_watch, .apply = nullptr},
    // Start-up, watchdog and supervision.
    {.name = "autoreboot", .form = F::OnOff, .flag = &autoreboot_enable, .apply = nullptr},
    {.name = "reboot_time", .form = F::Text, .flag = nullptr, .apply = opt_reboot_time},
    {.name = "watchdog_start_time", .form = F::FieldParser, .flag = nullptr, .apply = opt_watchdog_start_time},
    {.name = "task_check", .form = F::Word, .flag = nullptr, .apply = opt_task_check},
    {.name = "task_check1", .form = F::Word, .flag = nullptr, .apply = opt_task_check},
    {.name = "task_check_enable", .form = F::Word, .flag = nullptr, .apply = opt_task_check},
    {.name = "task_check_timeout", .form = F::Word, .flag = nullptr, .apply = opt_task_check_timeout},
    {.name = "bootctrl_time", .form = F::Word, .flag = nullptr, .apply = opt_bootctrl_time},
    {.name = "bootctrl_retry", .form = F::Word, .flag = nullptr, .apply = opt_bootctrl_retry},
    {.name = "ThreadPriorityCeiling", .form = F::Word, .flag = nullptr, .apply = opt_thread_priority_ceiling},
    {.name = "cpu_no", .form = F::Word, .flag = nullptr, .apply = opt_cpu_no},
    {.name = "shared_cpu", .form = F::Word, .flag = nullptr, .apply = opt_shared_cpu},
    {.name = "exec_message_expiry", .form = F::Text, .flag = nullptr, .apply = opt_exec_message_expiry},
    {.name = "Biostar_M7VKQ_motherboard", .form = F::Word, .flag = nullptr, .apply = opt_accepted},
    // Networking, consoles and configuration sharing.
    {.name = "webserver", .form = F::Word, .flag = nullptr, .apply = opt_webserver},
    {.name = "webprio", .form = F::Text, .flag = nullptr, .apply = opt_webprio},
    {.name = "qmvwrite", .form = F::Word, .flag = nullptr, .apply = cfg_option_qmvwrite},
    {.name = "auto_qmvnet", .form = F::OnOff, .flag = &qmvnet_autosetup, .apply = nullptr},
    {.name = "target_qmvnet", .form = F::Word, .flag = nullptr, .apply = console_option_target_qmvnet},
    {.name = "extport_enable", .form = F::OnOff, .flag = &extport_enable, .apply = nullptr},
    {.name = "console2_enable", .form = F::Word, .flag = nullptr, .apply = opt_console2_enable},
    {.name = "console1_enable", .form = F::OnOff, .flag = &console1_enable, .apply = nullptr},
    {.name = "config_share", .form = F::OnOff, .flag = &vidiru_config_share, .apply = nullptr},
    {.name = "timeout_qmvnet", .form = F::Text, .flag = nullptr, .apply = opt_accepted_number},
    {.name = "cfg_transfer", .form = F::Word, .flag = nullptr, .apply = opt_cfg_transfer},
    {.name = "connect_delay", .form = F::Word, .flag = nullptr, .apply = opt_connect_delay},
    {.name = "network_device", .form = F::Word, .flag = nullptr, .apply = opt_network_device},
    {.name = "DefaultIPA0", .form = F::FieldParser, .flag = nullptr, .apply = opt_default_ipa<0>},
    {.name = "DefaultIPA1", .form = F::FieldParser, .flag = nullptr, .apply = opt_default_ipa<1>},
    {.name = "DefaultIPA2", .form = F::FieldParser, .flag = nullptr, .apply = opt_default_ipa<2>},
    {.name = "DefaultIPA3", .form = F::FieldParser, .flag = nullptr, .apply = opt_default_ipa<3>},
    {.name = "NC-VIDIRU", .form = F::FieldParser, .flag = nullptr, .apply = opt_nc_vidiru},
    {.name = "NC-GBLNET", .form = F::FieldParser, .flag = nullptr, .apply = opt_nc_gblnet},
    {.name = "NC-NDFHDL", .form = F::FieldParser, .flag = nullptr, .apply = opt_nc_ndfhdl},
    {.name = "NC-WEB", .form = F::FieldParser, .flag = nullptr, .apply = opt_nc_web},
    {.name = "PCINetDeviceMask", .form = F::FieldParser, .flag = nullptr, .apply = opt_pci_net_device_mask},
    {.name = "qmx-id", .form = F::Text, .flag = nullptr, .apply = opt_qmx_id},
    {.name = "console2_comm_option", .form = F::Text, .flag = nullptr, .apply = extport_option_console2_comm_option},
    {.name = "console2_comm_busy_threshold",
     .form = F::Text,
     .flag = nullptr,
     .apply = extport_option_console2_comm_busy_threshold},
    {.name = "console2_comm_timeout", .form = F::Text, .flag = nullptr, .apply = extport_option_console2_comm_timeout},
    {.name = "console2_comm_priority", .form = F::Text, .flag = nullptr, .apply = extport_option_console2_comm_priority},
    {.name = "wcm_from_mem", .form = F::EnableOnOff, .flag = &wcm_from_mem, .apply = nullptr},
    {.name = "SYSVAR", .form = F::FieldParser, .flag = nullptr, .apply = opt_sysvar},
    // Tally, routers, panels and drivers.
    {.name = "name_tally_area_count", .form = F::Text, .flag = nullptr, .apply = opt_name_tally_area_count},
    {.name = "tally_hold", .form = F::Text, .flag = nullptr, .apply = tally_option_hold,
     .takes = "a hold-off time in ms, 0 to 1999"},
    {.name = "onair_trace", .form = F::Word, .flag = nullptr, .apply = tally_option_onair_trace},
    {.name = "trace_option", .form = F::Word, .flag = nullptr, .apply = tally_option_trace_option},
    {.name = "xpt_trace_max", .form = F::Text, .flag = nullptr, .apply = tally_option_xpt_trace_max},
    {.name = "tally_refresh_repeat_count",
     .form = F::Word,
     .flag = nullptr,
     .apply = opt_digits_long<&tally_evaluate_all_repeat_count_value>},
    {.name = "tally_refresh_repeat_time",
     .form = F::Word,
     .flag = nullptr,
     .apply = opt_digits_long<&tally_evaluate_all_timer_value>},
    {.name = "tally_refresh_interval",
     .form = F::Word,
     .flag = nullptr,
     .apply = opt_digits_long<&tally_evaluate_all_interval>},
    {.name = "tally_refresh_mode", .form = F::Word, .flag = nullptr, .apply = opt_tally_refresh_mode},
    {.name = "tq_chglist_limit", .form = F::Text, .flag = nullptr, .apply = tally_option_tq_chglist_limit},
    {.name = "tq_chglist_timeout", .form = F::Text, .flag = nullptr, .apply = tally_option_tq_chglist_timeout},
    {.name = "cfgsave", .form = F::Word, .flag = nullptr, .apply = opt_cfgsave},
    {.name = "cfgbufwait", .form = F::Word, .flag = nullptr, .apply = cfg_option_cfgbufwait},
    {.name = "xover_default_mode", .form = F::Word, .flag = nullptr, .apply = panel_option_xover_default_mode},
    {.name = "xover_sim", .form = F::Word, .flag = nullptr, .apply = opt_xover_sim},
    {.name = "multiport_fail_check", .form = F::Word, .flag = nullptr, .apply = opt_multiport_fail_check},
    {.name = "task_check2", .form = F::Word, .flag = nullptr, .apply = opt_multiport_fail_check},
    {.name = "multiport_fail_fatal", .form = F::OnOff, .flag = &comled_multiport_failure_fatal, .apply = nullptr},
    {.name = "encore_polltime", .form = F::Text, .flag = nullptr, .apply = opt_encore_polltime},
    {.name = "kldk2_params", .form = F::Text, .flag = nullptr, .apply = opt_kldk2_params},
    {.name = "kx_umd_id", .form = F::Word, .flag = nullptr, .apply = opt_kx_umd_id},
    {.name = "sonydvss_expansion", .form = F::Word, .flag = nullptr, .apply = opt_sonydvss_expansion},
    {.name = "dio5311_delay", .form = F::Word, .flag = nullptr, .apply = opt_dio5311_delay},
    {.name = "tcp5312_wait_msec", .form = F::Text, .flag = nullptr, .apply = opt_tcp5312_wait_msec},
    {.name = "output_change_queue_limit", .form = F::Text, .flag = nullptr, .apply = opt_output_change_queue_limit},
    {.name = "output_change_queue_timeout", .form = F::Text, .flag = nullptr, .apply = opt_output_change_queue_timeout},
    {.name = "zez_event_queue_limit", .form = F::Text, .flag = nullptr, .apply = panel_option_event_queue_limit},
    {.name = "zez_event_queue_timeout", .form = F::Text, .flag = nullptr, .apply = panel_option_event_queue_timeout},
    {.name = "uipcom", .form = F::FieldParser, .flag = nullptr, .apply = panel_option_uipcom},
    {.name = "uipbootloader", .form = F::FieldParser, .flag = nullptr, .apply = panel_option_uipbootloader},
    {.name = "console1_mvp_address", .form = F::EnableOnOff, .flag = &statdev_console1_mvp_address, .apply = nullptr},
    {.name = "console1_umd_address", .form = F::EnableOnOff, .flag = &statdev_console1_mvp_address, .apply = nullptr},
    {.name = "con2bkp_check", .form = F::Word, .flag = nullptr, .apply = opt_con2bkp_check},
};

const size_t option_table_count = std::size(option_table);

void option_table_install() { qmxarg_install(option_table, option_table_count, qmxarg_std_boolean); }
