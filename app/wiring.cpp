// The composition root (see wiring.h). It sees every area: each area that builds a
// function some lower area calls through a hook row adds one line here, in the block
// of the table that holds the row. Rows not named here keep their default: the
// recording stand-in of the lower area (exec/exec_standins.h, system/standins.h,
// system/option_globals.h), until the owning area is built.
#include "wiring.h"

#include <type_traits>

#include "cfg_messages.h"
#include "config/cfg_convert.h"
#include "config/cfg_hooks.h"
#include "config/cfg_maint.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "config/console/qmxcona.h"
#include "comm_debug_table.h"
#include "debug_counters.h"
#include "diag/dbgflags.h"
#include "diag/dbgkeys.h"
#include "diag/dbgnet.h"
#include "diag/dbgpage.h"
#include "drivers/inhouse/inhouse_hooks.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmr12.h"
#include "diag/dbgrouter.h"
#include "diag/remterm.h"
#include "diag/rmtlog.h"
#include "diag_wiring.h"
#include "diag/zmodem/zmodem.h"
#include "drivers/router/rtrdrv_hooks.h"
#include "drivers/switcher/kframe.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/router/sonyname.h"
#include "drivers/umd/rdutsl5u.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/multiviewer/multiviewer_hooks.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/barco.h"
#include "drivers/multiviewer/kmmv.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kldo.h"
#include "drivers/multiviewer/tmvctrl.h"
#include "drivers/multiviewer/zndr.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/rdu_logger.h"
#include "drivers/names/rdu_gswr.h"
#include "drivers/names/rdu_logger_s.h"
#include "drivers/names/rdu_zizu.h"
#include "drivers/umd/rdufourae.h"
#include "drivers/umd/rdutsla.h"
#include "drivers/umd/rdutslc.h"
#include "drivers/umd/rdutsls.h"
#include "drivers/umd/rdutslu.h"
#include "drivers/umd/rdu_thma_msg.h"
#include "drivers/umd/rdutdca_msg.h"
#include "drivers/display/rdu_msge_port.h"
#include "drivers/display/rdu2170.h"
#include "drivers/display/rdunet.h"
#include "drivers/display/vipnet.h"
#include "drivers/display/avtk.h"
#include "drivers/umd/rdu_msg.h"
#include "drivers/umd/tsl31_msg.h"
#include "comm/comm_class.h"
#include "comm/comm_addr.h"
#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "comm/comled.h"
#include "comm/cpuled.h"
#include "comm_models.h"
#include "console_wiring.h"
#include "gpi_wiring.h"
#include "gpi/rpp/rpp.h"
#include "comm/serial/srdbg.h"
#include "option_table.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_linux.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "exec/etslink.h"
#include "exec/exec.h"
#include "net/extport.h"
#include "net/extport_cfgreq.h"
#include "net/extport_options.h"
#include "net/gblnet.h"
#include "net/gcfload.h"
#include "net/queryqmx.h"
#include "net/setupqmx.h"
#include "net/setupqmx_cfd.h"
#include "net/tmport.h"
#include "net/vidiru.h"
#include "net/vidiru_conn.h"
#include "net/vidiru_update.h"
#include "net/vidiru_var.h"
#include "panel/xover.h"
#include "panel/xover_watchdog.h"
#include "net/vidiru_update.h"
#include "panel/zez_data.h"
#include "panel/zez_event.h"
#include "panel/zez_unit.h"
#include "panel/zez_task.h"
#include "drivers/iprouter/iprouter_hooks.h"
#include "drivers/layered/layered_hooks.h"
#include "drivers/router/rtrdrv_hooks.h"
#include "drivers/serialrouter/serialrouter_hooks.h"
#include "platform/timebase.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_text.h"
#include "statdev/statdev.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_net.h"
#include "statdev/statdev_hooks.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/rname.h"
#include "router/routeroc.h"
#include "supervisor.h"
#include "sysvar_list.h"
#include "system/system_hooks.h"
#include "system/testtasks.h"
#include "system/watchdog.h"
#include "tally/exp.h"
#include "tally/tally.h"
#include "tally/signals.h"
#include "tally/trace.h"
#include "tally/trace2.h"
#include "tally/tally_hooks.h"
#include "tally/tally_sdr.h"
#include "tally/tallyque.h"
#include "tally_wiring.h"
#include "tally/variable.h"
#include "web/wapi_records.h"
#include "web/wapi_console.h"
#include "web/wapi_dbgh.h"
#include "web/wapi_perm.h"
#include "web/wapi_report.h"
#include "web/wapi_router.h"
#include "web/wapi_user.h"
#include "web/web_account.h"
#include "web/web_options.h"
#include "web/webcomm.h"
#include "wiring_types.h"
#include "driver_table.h"

void wiring_fill() {
  // ---- EXEC_HOOKS: the core's calls upward ----
  EXEC_HOOKS& exec = exec_hooks;
  exec.install_clk = install_clk;                        // time base (core)
  exec.remove_clk = remove_clk;                          // time base (core)
  exec.cpu_crash_test_init = cpu_crash_test_init;        // test tasks (system)
  exec.watchdog_reboot_status = watchdog_reboot_status;  // watchdog (system)
  exec.cfg_setup_wait = [] { _cfg_setup_wait(__FILE__, __LINE__); };  // configuration store
  exec.glbvar_printf = glbvar_printf;                    // variable store (tally)
  exec.variable_lock = variable_lock;                    // variable store (tally)
  exec.variable_unlock = variable_unlock;                // variable store (tally)
  exec.comtcpip_network_device = comtcpip_network_device_vidiru;  // network settings (comm)
  exec.my_interface_no = my_interface_no_get;                      // unit addresses (comm)
  exec.remterm_lock = remterm_lock;                      // remote terminal (diag)
  exec.remterm_unlock = remterm_unlock;                  // remote terminal (diag)
  exec.remterm_putc = remterm_putc;                      // remote terminal (diag)
  exec.remterm_clear_screen = remterm_clear_screen;      // remote terminal (diag)
  exec.remterm_kbhit = remterm_kbhit;                    // remote terminal (diag)
  exec.remterm_getch = remterm_getch;                    // remote terminal (diag)
  exec.remterm_key_trusted = remterm_key_trusted;        // remote terminal (diag)
  exec.rmtlog_data = rmtlog_data;                        // remote log (diag)
  exec.thread_page_shown = debug_page_type_thread_activity;  // debug console (diag)
  exec.display_page_init = display_page_init;                // debug console (diag)
  exec.dump_router_input_names = dump_router_input_names;    // debug console (diag)
  exec.dump_router_output_names = dump_router_output_names;  // debug console (diag)
  exec.dump_signal_array2 = dump_signal_array2;              // debug console (diag)
  exec.wapi_debug_buffer_put = wapi_debug_buffer_put;    // console screens (web)
  exec.webterm_kbhit = webterm_kbhit;                    // web keyboard (web)
  exec.webterm_getch = webterm_getch;                    // web keyboard (web)
  exec.xover_qmx_a_or_b_text = xover_qmx_a_or_b_text;  // changeover (panel)
  exec.xover_qmx_active_text = xover_qmx_active_text;  // changeover (panel)
  // gpiport_setup_wait_in_progress is filled in gpi_wiring.cpp.
  // _vidiru_get_local_IPDW (net) is filled with the consoles' rows (console_wiring.cpp).

  // ---- SYSTEM_HOOKS: the system layer's calls upward ----
  SYSTEM_HOOKS& system = system_hooks;
  system.dump_expression_trace = dump_expression_trace;    // expression evaluator (tally)
  system.system_variable_execute = system_variable_execute;  // variable store (tally)
  system.sysvar_printf = sysvar_printf;                    // variable store (tally)
  system.system_variable_name = system_variable_name;      // variable store (tally)
  system.cfg_delete = cfg_delete;                          // configuration store
  system.cfg_files_delete = cfg_files_delete;              // configuration store
  system.cfg_id_files_delete = cfg_id_files_delete;        // configuration store
  system.cfg_clock_files_delete = cfg_clock_files_delete;  // configuration store
  system.cfg_ipid_files_delete = cfg_ipid_files_delete;    // configuration store
  system.cfg_file_dump_all = cfg_file_dump_all;            // configuration store
  system.cfg_file_dump = cfg_file_dump;                    // configuration store
  system.comm_device_disable = comm_device_disable;        // driver table (comm)
  system.comtcpip_dump = comtcpip_dump;                    // TCP handle layer (comm)
  system.comtcpip_get_local_IP = comtcpip_get_local_IP_text;  // network settings (comm)
  system.debug_system_dump = debug_system_dump;            // debug port, serial side (comm)
  system.cpuled_register = cpuled_register;                // status LEDs (comm)
  system.cpuled_update = cpuled_update;                    // status LEDs (comm)
  system.comled_fail_test_set = ::comled_fail_test_set;    // port LEDs (comm)
  system.vidiru_newfiles = ::vidiru_newfiles;              // remote commands (net)
  system.vidiru_reboot = ::vidiru_reboot;                  // remote commands (net)
  system.vidiru_dosboot = ::vidiru_dosboot;                // remote commands (net)
  system.vidiru_ll3 = ::vidiru_ll3;                        // remote commands (net)
  system.SetupQMX_cfd_newfolder = ::SetupQMX_cfd_newfolder;  // configuration folders (net)
  system.sdvalloc_lock_all = sdvalloc_lock_all;            // status devices
  system.sdvalloc_unlock_all = sdvalloc_unlock_all;        // status devices
  system.kmr12_files_delete = kmr12_files_delete;          // R12 router driver (drivers)
  system.tally_index_clear = tally_index_clear;            // tally task (tally)
  system.webserver_enable_set = web_webserver_enable_set;  // web server settings (web)
  system.extport_enable_set = extport_enable_set;          // External Interface Port settings (net)
  system.rmtlog_setup = rmtlog_setup;                      // remote log (diag)
  system.rpp_port_dump = rpp_port_dump;                    // RPP bus link (gpi)
  system.debug_key_handler = debug_key_handler;            // debug console (diag)
  system.dbg_data_priority_debug = dbg_data_priority_debug;  // debug console (diag)
  system.debug_flags_off = debug_flags_off;                // debug console (diag)
  system.debug_flags_restore = debug_flags_restore;        // debug console (diag)
  system.change_page_type = change_page_type;              // debug console (diag)
  system.home_page_type = home_page_type;                  // debug console (diag)
  system.change_page = change_page;                        // debug console (diag)
  system.clear_counters = clear_counters;                  // debug console (diag)
  system.dump_debug_file = dump_debug_file;                // debug console (diag)
  system.debug_page_print_page0 = debug_page_print_page0;  // debug console (diag)
  system.dump_status_device_names = dump_status_device_names;  // debug console (diag)
  system.zez_set_watchdog_update = zez_set_watchdog_update;  // panel requests (panel)
  system.vur_set_command = ::vur_set_command;                // panel requests (panel)
  system.vur_version_override_enable = ::vur_version_override_enable;      // panel requests (panel)
  system.uipmain_force_firmware_update = ::uipmain_force_firmware_update;  // panel requests (panel)
  system.uipmain_start_screen_capture = ::uipmain_start_screen_capture;    // panel requests (panel)
  system.xover_simulate2 = xover_simulate2;              // changeover (panel)
  system.xover_simulate3 = xover_simulate3;              // changeover (panel)
  system.xover_active_simulate = xover_active_simulate;  // changeover (panel)
  system.xover_active_execute = xover_active_execute;    // changeover (panel)
  system.xover_toggle_enable = xover_toggle_enable;      // changeover (panel)
  system.zez_watchdog_toggle = zez_watchdog_toggle;      // panel connection tables (panel)
  // The type flags need no start-up, so the start-up option reaches them (and checks
  // the name) before statdev_init.
  system.statdev_type_disable = statdev_type_disable;  // status-device types (statdev)

  // ---- The debug console's counter table and the unit network's debug node ----
  debug_counters_set(debug_counter_table, debug_counter_count);
  debug_pages_install();
  dbg_vidiru_debug_channel = &vidiru_debug_channel;
  DBG_NET_HOOKS& dbgnet = dbg_net_hooks;
  dbgnet.vidiru_event = &vidiru_event;                              // unit network (net)
  dbgnet.vidiru_dump_node_id = vidiru_dump_node_id;                // unit network (net)
  dbgnet.vidiru_traffic_log_read = vidiru_traffic_log_read;        // unit network (net)
  dbgnet.vidiru_node_dump = vidiru_node_dump;                      // unit network (net)
  dbgnet.gblnet_dump_node = gblnet_dump_node;                      // global network (net)
  dbgnet.zez_ipport_dump = zez_ipport_dump;                        // panel connection tables (panel)
  dbgnet.zez_ipsock_dump = zez_ipsock_dump;                        // panel connection tables (panel)
  dbgnet.vidiru_debug_event = &vidiru_debug_event;                  // unit network (net)
  dbgnet.vidiru_msg_rx_dspy = &vidiru_msg_rx_dspy;                  // unit network (net)
  dbgnet.vidiru_msg_tx_dspy = &vidiru_msg_tx_dspy;                  // unit network (net)

  // ---- The configuration store: the message table, then CFG_HOOKS ----
  cfg_message_table_set(QMXMStrings_table, CFG_MTYPE_COUNT);
  CFG_HOOKS& cfg = cfg_hooks;
  cfg.comm_device_setup = comm_device_setup;                  // driver table (comm)
  cfg.comm_post_cfg_init = comm_post_cfg_init;                // driver table (comm)
  cfg.comm_long_device_name = comm_long_device_name;          // driver table (comm)
  cfg.expression_handler_stack = &expression_handler_stack;  // expression engine (tally)
  cfg.expression_complexity = &expression_complexity;        // expression engine (tally)
  cfg.variable_refresh_event = variable_refresh_event;        // variable store (tally)
  cfg.variable_refresh = variable_refresh;                    // variable store (tally)
  cfg.cpuled_event = cpuled_event;                            // status LEDs (comm)
  cfg.comm_interface_no_change = comm_interface_no_change;                    // unit addresses (comm)
  cfg.comtcpip_local_network_info_save = comtcpip_local_network_info_save;    // network settings (comm)
  cfg.comtcpip_local_network_info_save2 = comtcpip_local_network_info_save2;  // network settings (comm)
  cfg.qmv_router_items = qmv_router_items;                    // router names (router)
  cfg.qmv_output_controls = qmv_output_controls;              // output controls (router)
  cfg.qmv_signals = qmv_signals;                              // signals (tally)
  cfg.QMXcona_online = QMXcona_online;                                        // serial console (consoles)
  cfg.statdev_intensity_init = statdev_intensity_init;                        // display intensity (statdev)
  cfg.tally_setup = tally_setup;                                              // tally task (tally)
  cfg._tally_calc_post2 = _tally_calc_post2;                                  // tally task (tally)
  cfg.tally_evaluate_request = tally_evaluate_request;                        // tally task (tally)
  cfg.tally_onair_trace_request = tally_onair_trace_request;                  // tally task (tally)
  cfg.web_set_default_info = web_set_default_info;                            // web accounts (web)
  cfg.web_account_init = web_account_init;                                    // web accounts (web)
  cfg.web_update_user = web_update_user;                                      // web accounts (web)
  cfg.wapi_console_change_push = wapi_console_change_push;                    // web console pushes (web)
  cfg.ExtPortCfgRequestExecute = ExtPortCfgRequestExecute;                    // record requests (net)
  cfg.ExtPortCfgRequestExecute2 = ExtPortCfgRequestExecute2;                  // record requests (net)
  cfg.ExtPortCfgGenericRequestExecute = ExtPortCfgGenericRequestExecute_row;  // record requests (net)
  cfg.vidiru_wapi_user_refresh_execute = vidiru_wapi_user_refresh_execute;    // web-user refresh (net)
  cfg.wapi_rpf_clear = wapi_rpf_clear;                                        // record permissions (web)
  cfg.xover_watchdog_start = xover_watchdog_start;                            // changeover watchdog (panel)
  cfg.xover_check_activate = xover_check_activate;                            // changeover (panel)
  cfg.xover_master_event = xover_master_event_post;                           // changeover (panel)
  cfg.zez_program_message = zez_program_message;                              // panel messages (panel)
  // On their defaults until their owners are built:
  //   statdev_type_code
  //   (statdev), (gpiport_configure, gpiport_setup_wait_start: gpi_wiring.cpp),
  //   and the project file's readers qmv_* of the
  //   status devices, routers and variables.

  // ---- CONSOLE_HOOKS: the configuration consoles' calls upward ----
  console_wiring_fill();

  // ---- The GPI port layer: GPI_HOOKS and the lower rows that call it ----
  gpi_wiring_fill();

  // ---- The earlier platform's network calls: the interface layer (comm) ----
  etslink_net = comtcpip_etslink_ops;

  // ---- The start-up option table, before the first option is read ----
  option_table_install();

  // ---- The driver table, handed to the communication area before comm_init ----
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);

  // ---- COMM_HOOKS: the communication area's calls upward ----
  COMM_HOOKS& comm = comm_hooks;
  comm.router_is_remote = router_is_remote;                    // router
  comm.router_outputs_init = router_outputs_init;              // router
  comm.router_port = router_port_get;                          // router
  comm.router_port_set = router_port_set;                      // router
  comm.router_handle = router_handle_get;                      // router
  comm.router_handle_set = router_handle_set;                  // router
  comm.router_get_name = router_get_name;                      // router
  comm.router_get_model = router_get_model;                    // router
  comm.router_get_port_idx = router_get_port_idx;              // router
  comm.router_get_device_address = router_get_device_address;  // router
  comm.get_router_comm_format = get_router_comm_format;        // router
  comm.router_input_host_pport = router_input_host_pport;      // router
  comm.router_input_host_model = router_input_host_model;      // router
  comm.router_input_host_router = router_input_host_router;    // router
  comm.router_info_by_name = router_info_by_name;              // router
  comm.get_router_index = get_router_index;                    // router
  comm.statdev_port_prelock = statdev_port_prelock;            // status devices
  comm.statdev_get_name = statdev_get_name;                    // status devices
  comm.statdev_get_default_port_name = statdev_get_default_port_name;  // status devices
  comm.statdev_name_extract = statdev_name_extract;                    // status devices
  comm.statdev_get_netinfo = statdev_get_netinfo;                      // status devices
  comm.router_oc_reset = router_oc_reset;                      // router
  comm.router_oc_enable_time = router_oc_enable_time;          // router
  comm._tally_calc_post = _tally_calc_post;                    // tally task (tally)
  comm.tally_evaluate_all_request = wiring_tally_evaluate_all_request;  // tally task (tally)
  comm.wapi_user_definition_retrieve = wapi_user_definition_retrieve;      // web console users (web)
  comm.wapi_user_console_message_write = wapi_user_console_message_write;  // web console users (web)
  comm.webcomm_status_channel_setup = webcomm_status_channel_setup;      // port status channels (web)
  comm.webcomm_get_handle = webcomm_get_handle;                          // port status channels (web)
  comm.webcomm_set_comled_hdl = webcomm_set_comled_hdl;                  // port status channels (web)
  comm.webcomm_status_channel_update = webcomm_status_channel_update;    // port status channels (web)
  comm.webcomm_device_channels_remove = webcomm_device_channels_remove;  // port status channels (web)
  comm.xover_mode = xover_mode_get;                                      // changeover (panel)
  comm.xover_saved_status_read = xover_saved_status_read;                // changeover (panel)
  comm.xover_local_active = xover_local_active;                          // changeover (panel)
  comm.xover_local_mode = xover_local_mode;                              // changeover (panel)
  comm.xover_setup_check = xover_setup_check;                            // changeover (panel)
  comm.zmodem_init = zmodem_init;                              // file-transfer hand-over (diag)
  comm.vidiru_partner = vidiru_partner;                                // node table (net)
  comm.vidiru_local_node_setup = vidiru_local_node_setup;              // node table (net)
  comm.vidiru_local_node_check = vidiru_local_node_check;              // node table (net)
  comm.vidiru_node_rename = vidiru_node_rename;                        // node table (net)
  comm.vidiru_local_node_assign = vidiru_local_node_assign;            // node table (net)
  comm._vidiru_node_assign = _vidiru_node_assign;                      // node table (net)
  comm.vidiru_node_id_assign = vidiru_node_id_assign;                  // node table (net)
  comm.vidiru_node_remove = vidiru_node_remove;                        // node table (net)
  comm.vidiru_node_find = vidiru_node_find;                            // node table (net)
  comm.vidiru_node_id_find = vidiru_node_id_find;                      // node table (net)
  comm.vidiru_ip_address_properties = vidiru_ip_address_properties;    // node table (net)
  comm._vidiru_connect = _vidiru_connect;                              // connections (net)
  comm.vidiru_new_node = vidiru_new_node;                              // node table (net)
  comm.vidiru_node_dump2 = vidiru_node_dump2_record;                   // node table (net)
  comm._vidiru_port_lock = _vidiru_port_lock;                          // node table (net)
  comm._vidiru_port_unlock = _vidiru_port_unlock;                      // node table (net)
  comm.vidiru_ipr_update_request = vidiru_ipr_update_request;                    // address records (net)
  comm.vidiru_ipr_update_request_all = vidiru_ipr_update_request_all;            // address records (net)
  comm.vidiru_netdevice_interface_shutdown = vidiru_netdevice_interface_shutdown;  // remote commands (net)
  comm.vidiru_local_netdevice_shutdown = vidiru_local_netdevice_shutdown;        // remote commands (net)
  comm.vidiru_remote_netdevice_shutdown = vidiru_remote_netdevice_shutdown;      // remote commands (net)
  comm.vidiru_console_ipr_update_request = vidiru_console_ipr_update_request;    // address records (net)
  comm.zez_data_event = zez_data_event_array;                                    // panel data events (panel)

  // ---- ROUTER_HOOKS: the router's calls upward ----
  ROUTER_HOOKS& router = router_hooks;
  router.device_supervisor_device_create_event = device_supervisor_device_create_event;  // supervisor (app)
  router._GetResultTextRoc = _GetResultTextRoc;  // expression engine (tally)
  router.get_variable = get_variable;            // variable store (tally)
  router.set_variable = set_variable;            // variable store (tally)
  router.zez_data_event = zez_data_event_array;  // panel data events (panel)
  // The tally engine (dependency queues, change list, tally task).
  router._tally_queue_object_insert = _tally_queue_object_insert;
  router._tally_queue_change_list_update = _tally_queue_change_list_update;
  router._tally_queue_change_list_update2 = _tally_queue_change_list_update2;
  router._tally_calc_post = _tally_calc_post;
  router.tally_start_time_get = wiring_tally_start_time_get;
  router.tally_start_time_set = wiring_tally_start_time_set;
  router._tally_output_object_name = _tally_output_object_name;
  router.tally_queue_type_name = tally_queue_type_name;
  router.tally_queue_roc_debug_lock = tally_queue_roc_debug_lock;
  router.tally_queue_roc_debug_unlock = tally_queue_roc_debug_unlock;
  router._tally_queue_output_object_request_evaluate = _tally_queue_output_object_request_evaluate;
  router.tally_refresh_request = tally_refresh_request;
  router.tally_queue_evaluation_request = tally_queue_evaluation_request;
  router.tally_onair_trace_request = tally_onair_trace_request;
  router.signal_source_disconnect = signal_source_disconnect;            // signals (tally)
  router.signal_destination_disconnect = signal_destination_disconnect;  // signals (tally)
  router.signal_reference_find = signal_reference_find;                  // signals (tally)
  router.get_signal_name = get_signal_name;                              // signals (tally)
  router.trace_and_migrate_event = trace_and_migrate_event;              // name migration (tally)
  router.onair_destination_init = onair_destination_init;                // tally areas (tally)
  router.vidiru_xpt_update_request = vidiru_xpt_update_request;          // update queues (net)
  router.vidiru_xpt_update_cancel = vidiru_xpt_update_cancel;            // update queues (net)
  router.vidiru_prelock = vidiru_prelock;                                // update queues (net)
  router.vidiru_unprelock = vidiru_unprelock;                            // update queues (net)
  router.gblnet_event = gblnet_event;                                    // router sharing (net)
  router._gblnet_status_update = _gblnet_status_update;                  // router sharing (net)
  router.gcfload_message_check = gcfload_message_check;                  // GCF loader (net)
  router.debug_usl_event = debug_usl_event;                              // debug console (diag)
  router.wapi_router_xpt_report = wapi_router_xpt_report;                // crosspoint pushes (web)
  router.wapi_router_remove_report = wapi_router_remove_report;          // router removal pushes (web)

  // ---- RDU_MSG_SERVICES: the serial display template's calls upward ----
  rdu_msg_services.debug_usl_event = debug_usl_event;  // debug console (diag)

  // ---- STATDEV_HOOKS: the status devices' calls upward ----
  STATDEV_HOOKS& statdev = statdev_hooks;
  driver_table_install();  // the drivers' entry points, by status-device type and in walk order
  statdev.zez_data_event = zez_data_event;                          // panel data events (panel)
  statdev.ExtPortRequestTimeReport = ExtPortRequestTimeReport;      // External Interface Port (net)
  statdev.ExtPortRequestDateReport = ExtPortRequestDateReport;      // External Interface Port (net)
  statdev.dbg_page_type_enable = dbg_page_type_enable;              // debug console (diag)

  // ---- XOVER_OPS: the changeover's calls into the unit network ----
  xover_ops.vidiru_partner = vidiru_partner;                                        // node table (net)
  xover_ops.vidiru_wapi_user_refresh_request = vidiru_wapi_user_refresh_request;  // web-user refresh (net)

  // ---- ZEZ_UNIT_HOOKS: the panel's unit records read the unit network and set-up console ----
  zez_unit_hooks.vidiru_node_getlist = vidiru_node_getlist;            // node table (net)
  zez_unit_hooks.deviceonline_list_sorted = deviceonline_list_sorted;  // set-up console (net)
  zez_unit_hooks.serial_number = QueryQMX_serial_number;               // unit serial number (net)

  // ---- ZEZ_TASK_OPS: the front panel's member list into the unit network ----
  zez_task_ops.vidiru_node_getlist = vidiru_node_getlist;              // node table (net)
  zez_task_ops._vidiru_port_lock = _vidiru_port_lock;                  // node table (net)
  zez_task_ops._vidiru_port_unlock = _vidiru_port_unlock;              // node table (net)
  zez_task_ops.vidiru_node_write_queue = vidiru_node_write_queue;      // address records (net)
  zez_task_ops.vidiru_node_write_execute = vidiru_node_write_execute;  // address records (net)

  // ---- UMD_HOOKS: the TSL and UMD drivers' calls upward ----
  UMD_HOOKS& umd = umd_hooks;
  umd.zez_data_event = zez_data_event_array;                   // panel data events (panel)
  umd.xover_watchdog_register = xover_watchdog_register16;      // changeover watchdog (panel)
  umd.xover_watchdog_unregister = xover_watchdog_unregister16;  // changeover watchdog (panel)
  umd.xover_local_active2 = xover_local_active2;                // changeover (panel)
  umd.ExtPortTrafficBusy = ExtPortTrafficBusy;                  // console-traffic pacing (net)

  // ---- MULTIVIEWER_HOOKS: the multiviewer drivers' calls upward ----
  MULTIVIEWER_HOOKS& multiviewer = multiviewer_hooks;
  multiviewer.xover_watchdog_register = xover_watchdog_register16;      // changeover watchdog (panel)
  multiviewer.xover_watchdog_unregister = xover_watchdog_unregister16;  // changeover watchdog (panel)
  multiviewer.xover_local_active2 = xover_local_active2;                // changeover (panel)
  multiviewer.xover_local_active = xover_local_active;                  // changeover (panel)
  multiviewer.dbg_page_type_enable = dbg_page_type_enable;              // debug console (diag)
  // ---- NAMES_HOOKS: the name-exchange drivers' calls upward ----
  NAMES_HOOKS& names = names_hooks;
  names.zez_data_event = zez_data_event_array;                   // panel data events (panel)
  names.xover_watchdog_register = xover_watchdog_register16;      // changeover watchdog (panel)
  names.xover_watchdog_unregister = xover_watchdog_unregister16;  // changeover watchdog (panel)
  names.xover_local_active2 = xover_local_active2;                // changeover (panel)
  names._vidiru_IO_name_update = _vidiru_IO_name_update;          // senders (net)

  // ---- STATDEV_SERVICES: the status devices' calls into the tally engine ----
  STATDEV_SERVICES& services = statdev_services;
  services.tally_calc_post = wiring_tally_calc_post;
  services.tally_refresh_request = tally_refresh_request;
  services.tally_queue_output_object_request_evaluate = wiring_tally_output_object_request_evaluate;
  services.tally_single_evaluation_request = tally_single_evaluation_request;
  services.tally_queue_evaluation_request = tally_queue_evaluation_request;
  services.tally_queue_statdev_object_insert = wiring_tally_statdev_object_insert;
  services.tally_queue_change_list_update2 = wiring_tally_change_list_update2;
  services.tally_sdr_update_request = tally_sdr_update_request;
  // gpiport_event, dio5311_prelock, gpiport_change_post, gpiport_evaluation_request:
  // gpi_wiring.cpp.

  // ---- The system-variable list, handed to the variable store ----
  system_variable_list_set(system_variable_list, SYSTEM_VARIABLE_COUNT);

  // ---- TALLY_HOOKS: the tally engine's calls upward ----
  // The drivers' entry points are reached through the descriptor list (driver_table.cpp).
  TALLY_HOOKS& tally = tally_hooks;
  tally.xover_local_active = xover_local_active_any;          // changeover (panel)
  tally.ExtPortTrafficBusy = ExtPortTrafficBusy;              // console-traffic pacing (net)
  tally.wapi_statdev_report_request = wapi_statdev_report_request;  // status reports to web clients (web)
  tally.wapi_tally_area_retrieve = wapi_tally_area_retrieve;        // kept tally areas (web)
  tally.webserver_enable = web_webserver_enable;              // web server settings (web)
  tally.vidiru_variable_update_request = vidiru_variable_update_request;  // senders (net)
  tally.vidiru_sdr_update_request = vidiru_sdr_update_request;            // update queues (net)
  tally.rmtlog_event = wiring_rmtlog_event;                   // remote log (diag)

  // ---- RDU_MSG_SERVICES: the serial display template's calls into the tally engine ----
  RDU_MSG_SERVICES& rdu = rdu_msg_services;
  rdu.tally_single = wiring_rdu_tally_single;
  rdu.tally_sdr_update_request = tally_sdr_update_request;
  rdu.SDRwait_release = SDRwait_release;
  rdu.tally_queue_logic_enable = wiring_tally_queue_logic_enable;

  // ---- IPROUTER_HOOKS: the TCP router drivers' calls upward ----
  IPROUTER_HOOKS& iprouter = iprouter_hooks;
  iprouter._vidiru_IO_name_update = _vidiru_IO_name_update;  // senders (net)
  iprouter.xover_watchdog_register = xover_watchdog_register16;      // changeover watchdog (panel)
  iprouter.xover_watchdog_unregister = xover_watchdog_unregister16;  // changeover watchdog (panel)
  iprouter.xover_local_active = xover_local_active;                  // changeover (panel)

  // ---- RTRDRV_HOOKS: the further router drivers' calls upward ----
  rtrdrv_hooks.dbg_page_type_enable = dbg_page_type_enable;  // debug console (diag)
  RTRDRV_HOOKS& rtrdrv = rtrdrv_hooks;
  rtrdrv.xover_watchdog_register = xover_watchdog_register16;      // changeover watchdog (panel)
  rtrdrv.xover_watchdog_update = xover_watchdog_update16;          // changeover watchdog (panel)
  rtrdrv.xover_watchdog_unregister = xover_watchdog_unregister16;  // changeover watchdog (panel)

  // ---- INHOUSE_HOOKS: the in-house device readers' calls upward ----
  INHOUSE_HOOKS& inhouse = inhouse_hooks;
  inhouse.dbg_page_type_enable = dbg_page_type_enable;                // debug console (diag)
  inhouse.xover_watchdog_register = xover_watchdog_register16;      // changeover watchdog (panel)
  inhouse.xover_watchdog_unregister = xover_watchdog_unregister16;  // changeover watchdog (panel)

  // ---- SERIALROUTER_HOOKS: the serial router drivers' calls upward ----
  SERIALROUTER_HOOKS& serialrouter = serialrouter_hooks;
  serialrouter.xover_watchdog_register = xover_watchdog_register16;      // changeover watchdog (panel)
  serialrouter.xover_watchdog_update = xover_watchdog_update16;          // changeover watchdog (panel)
  serialrouter.xover_watchdog_unregister = xover_watchdog_unregister16;  // changeover watchdog (panel)

  // ---- SWITCHER_HOOKS: the switcher readers' calls upward ----
  SWITCHER_HOOKS& switcher = switcher_hooks;
  switcher.vidiru_signal_connect = vidiru_signal_connect;    // senders (net)
  switcher._vidiru_IO_name_update = _vidiru_IO_name_update;  // senders (net)
  switcher.xover_local_active = xover_local_active;          // changeover (panel)
  switcher.dbg_page_type_enable = dbg_page_type_enable;      // debug console (diag)
  switcher.zez_data_event = zez_data_event_array;            // front panel (panel)
  switcher.xover_local_active2 = xover_local_active2;        // changeover (panel)
  switcher.gblnet_startup_event = gblnet_startup_event;      // start-up hold-off (net)
  switcher.xover_watchdog_register = xover_watchdog_register16;      // changeover watchdog (panel)
  switcher.xover_watchdog_update = xover_watchdog_update16;          // changeover watchdog (panel)
  switcher.xover_watchdog_unregister = xover_watchdog_unregister16;  // changeover watchdog (panel)

  // ---- LAYERED_HOOKS: the layered router drivers' calls upward ----
  layered_hooks._vidiru_IO_name_update = _vidiru_IO_name_update;  // senders (net)
  layered_hooks.vidiru_xpt_update_request = vidiru_xpt_update_request;  // update queues (net)
  layered_hooks.xover_watchdog_register = xover_watchdog_register;      // changeover watchdog (panel)
  layered_hooks.xover_watchdog_update = xover_watchdog_update32;        // changeover watchdog (panel)
  layered_hooks.xover_watchdog_unregister = xover_watchdog_unregister;  // changeover watchdog (panel)
}

// ---- The rows' types (see wiring_types.h) ----
// Each row filled above holds exactly the type of what fills it; the adapters of
// tally_wiring.cpp state beside them that they hand every parameter on in its callee's
// exact type. A row added above gets its line here (checked by the test app.wiring_types).
namespace {
using wiring_types::forwards;
using wiring_types::row_is;

// DBG_NET_HOOKS
static_assert(std::is_same_v<decltype(DBG_NET_HOOKS::vidiru_event), decltype(&vidiru_event)>);
static_assert(std::is_same_v<decltype(DBG_NET_HOOKS::vidiru_debug_event), decltype(&vidiru_debug_event)>);
static_assert(std::is_same_v<decltype(DBG_NET_HOOKS::vidiru_msg_rx_dspy), decltype(&vidiru_msg_rx_dspy)>);
static_assert(std::is_same_v<decltype(DBG_NET_HOOKS::vidiru_msg_tx_dspy), decltype(&vidiru_msg_tx_dspy)>);
static_assert(row_is<&DBG_NET_HOOKS::vidiru_dump_node_id, &vidiru_dump_node_id>);
static_assert(row_is<&DBG_NET_HOOKS::vidiru_traffic_log_read, &vidiru_traffic_log_read>);
static_assert(row_is<&DBG_NET_HOOKS::vidiru_node_dump, &vidiru_node_dump>);
static_assert(row_is<&DBG_NET_HOOKS::gblnet_dump_node, &gblnet_dump_node>);
static_assert(row_is<&DBG_NET_HOOKS::zez_ipport_dump, &zez_ipport_dump>);
static_assert(row_is<&DBG_NET_HOOKS::zez_ipsock_dump, &zez_ipsock_dump>);

// EXEC_HOOKS
static_assert(row_is<&EXEC_HOOKS::install_clk, &install_clk>);
static_assert(row_is<&EXEC_HOOKS::remove_clk, &remove_clk>);
static_assert(row_is<&EXEC_HOOKS::cpu_crash_test_init, &cpu_crash_test_init>);
static_assert(row_is<&EXEC_HOOKS::watchdog_reboot_status, &watchdog_reboot_status>);
//   cfg_setup_wait: a lambda without parameters (nothing to narrow).
static_assert(row_is<&EXEC_HOOKS::glbvar_printf, &glbvar_printf>);
static_assert(row_is<&EXEC_HOOKS::variable_lock, &variable_lock>);
static_assert(row_is<&EXEC_HOOKS::variable_unlock, &variable_unlock>);
static_assert(row_is<&EXEC_HOOKS::comtcpip_network_device, &comtcpip_network_device_vidiru>);
static_assert(row_is<&EXEC_HOOKS::my_interface_no, &my_interface_no_get>);
static_assert(row_is<&EXEC_HOOKS::remterm_lock, &remterm_lock>);
static_assert(row_is<&EXEC_HOOKS::remterm_unlock, &remterm_unlock>);
static_assert(row_is<&EXEC_HOOKS::remterm_putc, &remterm_putc>);
static_assert(row_is<&EXEC_HOOKS::remterm_clear_screen, &remterm_clear_screen>);
static_assert(row_is<&EXEC_HOOKS::remterm_kbhit, &remterm_kbhit>);
static_assert(row_is<&EXEC_HOOKS::wapi_debug_buffer_put, &wapi_debug_buffer_put>);
static_assert(row_is<&EXEC_HOOKS::webterm_kbhit, &webterm_kbhit>);
static_assert(row_is<&EXEC_HOOKS::webterm_getch, &webterm_getch>);
static_assert(row_is<&EXEC_HOOKS::remterm_getch, &remterm_getch>);
static_assert(row_is<&EXEC_HOOKS::remterm_key_trusted, &remterm_key_trusted>);
static_assert(row_is<&EXEC_HOOKS::rmtlog_data, &rmtlog_data>);
static_assert(row_is<&EXEC_HOOKS::thread_page_shown, &debug_page_type_thread_activity>);
static_assert(row_is<&EXEC_HOOKS::display_page_init, &display_page_init>);
static_assert(row_is<&EXEC_HOOKS::dump_router_input_names, &dump_router_input_names>);
static_assert(row_is<&EXEC_HOOKS::dump_router_output_names, &dump_router_output_names>);
static_assert(row_is<&EXEC_HOOKS::dump_signal_array2, &dump_signal_array2>);
// SYSTEM_HOOKS
static_assert(row_is<&SYSTEM_HOOKS::dump_expression_trace, &dump_expression_trace>);
static_assert(row_is<&SYSTEM_HOOKS::kmr12_files_delete, &kmr12_files_delete>);
static_assert(row_is<&INHOUSE_HOOKS::dbg_page_type_enable, &dbg_page_type_enable>);
static_assert(row_is<&INHOUSE_HOOKS::xover_watchdog_register, &xover_watchdog_register16>);
static_assert(row_is<&INHOUSE_HOOKS::xover_watchdog_unregister, &xover_watchdog_unregister16>);
static_assert(row_is<&SYSTEM_HOOKS::system_variable_execute, &system_variable_execute>);
static_assert(row_is<&SYSTEM_HOOKS::sysvar_printf, &sysvar_printf>);
static_assert(row_is<&SYSTEM_HOOKS::system_variable_name, &system_variable_name>);
static_assert(row_is<&SYSTEM_HOOKS::cfg_delete, &cfg_delete>);
static_assert(row_is<&SYSTEM_HOOKS::cfg_files_delete, &cfg_files_delete>);
static_assert(row_is<&SYSTEM_HOOKS::cfg_id_files_delete, &cfg_id_files_delete>);
static_assert(row_is<&SYSTEM_HOOKS::cfg_clock_files_delete, &cfg_clock_files_delete>);
static_assert(row_is<&SYSTEM_HOOKS::cfg_ipid_files_delete, &cfg_ipid_files_delete>);
static_assert(row_is<&SYSTEM_HOOKS::cfg_file_dump_all, &cfg_file_dump_all>);
static_assert(row_is<&SYSTEM_HOOKS::cfg_file_dump, &cfg_file_dump>);
static_assert(row_is<&SYSTEM_HOOKS::comm_device_disable, &comm_device_disable>);
static_assert(row_is<&SYSTEM_HOOKS::statdev_type_disable, &statdev_type_disable>);
static_assert(row_is<&SYSTEM_HOOKS::comtcpip_dump, &comtcpip_dump>);
static_assert(row_is<&SYSTEM_HOOKS::comtcpip_get_local_IP, &comtcpip_get_local_IP_text>);
static_assert(row_is<&SYSTEM_HOOKS::debug_system_dump, &debug_system_dump>);
static_assert(row_is<&SYSTEM_HOOKS::cpuled_register, &cpuled_register>);
static_assert(row_is<&SYSTEM_HOOKS::cpuled_update, &cpuled_update>);
static_assert(row_is<&SYSTEM_HOOKS::comled_fail_test_set, &::comled_fail_test_set>);
static_assert(row_is<&SYSTEM_HOOKS::sdvalloc_lock_all, &sdvalloc_lock_all>);
static_assert(row_is<&SYSTEM_HOOKS::sdvalloc_unlock_all, &sdvalloc_unlock_all>);
static_assert(row_is<&SYSTEM_HOOKS::tally_index_clear, &tally_index_clear>);
static_assert(row_is<&SYSTEM_HOOKS::webserver_enable_set, &web_webserver_enable_set>);
static_assert(row_is<&SYSTEM_HOOKS::extport_enable_set, &extport_enable_set>);
static_assert(row_is<&SYSTEM_HOOKS::rmtlog_setup, &rmtlog_setup>);
static_assert(row_is<&SYSTEM_HOOKS::rpp_port_dump, &rpp_port_dump>);
static_assert(row_is<&SYSTEM_HOOKS::debug_key_handler, &debug_key_handler>);
static_assert(row_is<&SYSTEM_HOOKS::dbg_data_priority_debug, &dbg_data_priority_debug>);
static_assert(row_is<&SYSTEM_HOOKS::debug_flags_off, &debug_flags_off>);
static_assert(row_is<&SYSTEM_HOOKS::debug_flags_restore, &debug_flags_restore>);
static_assert(row_is<&SYSTEM_HOOKS::change_page_type, &change_page_type>);
static_assert(row_is<&SYSTEM_HOOKS::home_page_type, &home_page_type>);
static_assert(row_is<&SYSTEM_HOOKS::change_page, &change_page>);
static_assert(row_is<&SYSTEM_HOOKS::clear_counters, &clear_counters>);
static_assert(row_is<&SYSTEM_HOOKS::dump_debug_file, &dump_debug_file>);
static_assert(row_is<&SYSTEM_HOOKS::debug_page_print_page0, &debug_page_print_page0>);
static_assert(row_is<&SYSTEM_HOOKS::dump_status_device_names, &dump_status_device_names>);
static_assert(row_is<&SYSTEM_HOOKS::zez_set_watchdog_update, &zez_set_watchdog_update>);
static_assert(row_is<&SYSTEM_HOOKS::vur_set_command, &::vur_set_command>);
static_assert(row_is<&SYSTEM_HOOKS::vur_version_override_enable, &::vur_version_override_enable>);
static_assert(row_is<&SYSTEM_HOOKS::uipmain_force_firmware_update, &::uipmain_force_firmware_update>);
static_assert(row_is<&SYSTEM_HOOKS::uipmain_start_screen_capture, &::uipmain_start_screen_capture>);
static_assert(row_is<&COMM_HOOKS::zez_data_event, &zez_data_event_array>);
static_assert(row_is<&ROUTER_HOOKS::zez_data_event, &zez_data_event_array>);
static_assert(row_is<&STATDEV_HOOKS::zez_data_event, &zez_data_event>);
static_assert(row_is<&UMD_HOOKS::ExtPortTrafficBusy, &ExtPortTrafficBusy>);
static_assert(row_is<&UMD_HOOKS::zez_data_event, &zez_data_event_array>);
// CFG_HOOKS
static_assert(row_is<&CFG_HOOKS::comm_device_setup, &comm_device_setup>);
static_assert(row_is<&CFG_HOOKS::comm_post_cfg_init, &comm_post_cfg_init>);
static_assert(row_is<&CFG_HOOKS::comm_long_device_name, &comm_long_device_name>);
static_assert(std::is_same_v<decltype(CFG_HOOKS::expression_handler_stack), const decltype(expression_handler_stack)*>);
static_assert(std::is_same_v<decltype(CFG_HOOKS::expression_complexity), const decltype(expression_complexity)*>);
static_assert(row_is<&CFG_HOOKS::variable_refresh_event, &variable_refresh_event>);
static_assert(row_is<&CFG_HOOKS::variable_refresh, &variable_refresh>);
static_assert(row_is<&CFG_HOOKS::cpuled_event, &cpuled_event>);
static_assert(row_is<&CFG_HOOKS::comm_interface_no_change, &comm_interface_no_change>);
static_assert(row_is<&CFG_HOOKS::comtcpip_local_network_info_save, &comtcpip_local_network_info_save>);
static_assert(row_is<&CFG_HOOKS::comtcpip_local_network_info_save2, &comtcpip_local_network_info_save2>);
static_assert(row_is<&CFG_HOOKS::qmv_router_items, &qmv_router_items>);
static_assert(row_is<&CFG_HOOKS::qmv_output_controls, &qmv_output_controls>);
static_assert(row_is<&CFG_HOOKS::qmv_signals, &qmv_signals>);
static_assert(row_is<&CFG_HOOKS::QMXcona_online, &QMXcona_online>);
static_assert(row_is<&CFG_HOOKS::statdev_intensity_init, &statdev_intensity_init>);
static_assert(row_is<&CFG_HOOKS::tally_setup, &tally_setup>);
static_assert(row_is<&CFG_HOOKS::_tally_calc_post2, &_tally_calc_post2>);
static_assert(row_is<&CFG_HOOKS::tally_evaluate_request, &tally_evaluate_request>);
static_assert(row_is<&CFG_HOOKS::tally_onair_trace_request, &tally_onair_trace_request>);
static_assert(row_is<&CFG_HOOKS::web_set_default_info, &web_set_default_info>);
static_assert(row_is<&CFG_HOOKS::web_account_init, &web_account_init>);
static_assert(row_is<&CFG_HOOKS::web_update_user, &web_update_user>);
static_assert(row_is<&CFG_HOOKS::wapi_console_change_push, &wapi_console_change_push>);
static_assert(row_is<&CFG_HOOKS::ExtPortCfgRequestExecute, &ExtPortCfgRequestExecute>);
static_assert(row_is<&CFG_HOOKS::ExtPortCfgRequestExecute2, &ExtPortCfgRequestExecute2>);
static_assert(row_is<&CFG_HOOKS::ExtPortCfgGenericRequestExecute, &ExtPortCfgGenericRequestExecute_row>);
// COMM_HOOKS
static_assert(row_is<&COMM_HOOKS::router_is_remote, &router_is_remote>);
static_assert(row_is<&COMM_HOOKS::zmodem_init, &zmodem_init>);
// router.h's overload by device index (a router binding's device index is its router).
static_assert(row_is<&COMM_HOOKS::router_outputs_init, static_cast<void (*)(DEVIDX)>(&router_outputs_init)>);
static_assert(row_is<&COMM_HOOKS::router_port, &router_port_get>);
static_assert(row_is<&COMM_HOOKS::router_port_set, &router_port_set>);
static_assert(row_is<&COMM_HOOKS::router_handle, &router_handle_get>);
static_assert(row_is<&COMM_HOOKS::router_handle_set, &router_handle_set>);
static_assert(row_is<&COMM_HOOKS::router_get_name, &router_get_name>);
static_assert(row_is<&COMM_HOOKS::router_get_model, &router_get_model>);
static_assert(row_is<&COMM_HOOKS::router_get_port_idx, &router_get_port_idx>);
static_assert(row_is<&COMM_HOOKS::router_get_device_address, &router_get_device_address>);
static_assert(row_is<&COMM_HOOKS::get_router_comm_format, &get_router_comm_format>);
static_assert(row_is<&COMM_HOOKS::router_input_host_pport, &router_input_host_pport>);
static_assert(row_is<&COMM_HOOKS::router_input_host_model, &router_input_host_model>);
static_assert(row_is<&COMM_HOOKS::router_input_host_router, &router_input_host_router>);
static_assert(row_is<&COMM_HOOKS::router_info_by_name, &router_info_by_name>);
static_assert(row_is<&COMM_HOOKS::get_router_index, &get_router_index>);
static_assert(row_is<&COMM_HOOKS::statdev_port_prelock, &statdev_port_prelock>);
static_assert(row_is<&COMM_HOOKS::statdev_get_name, &statdev_get_name>);
static_assert(row_is<&COMM_HOOKS::statdev_get_default_port_name, &statdev_get_default_port_name>);
static_assert(row_is<&COMM_HOOKS::statdev_name_extract, &statdev_name_extract>);
static_assert(row_is<&COMM_HOOKS::statdev_get_netinfo, &statdev_get_netinfo>);
static_assert(row_is<&COMM_HOOKS::router_oc_reset, &router_oc_reset>);
static_assert(row_is<&COMM_HOOKS::router_oc_enable_time, &router_oc_enable_time>);
static_assert(row_is<&COMM_HOOKS::_tally_calc_post, &_tally_calc_post>);
static_assert(row_is<&COMM_HOOKS::tally_evaluate_all_request, &wiring_tally_evaluate_all_request>);
static_assert(row_is<&COMM_HOOKS::wapi_user_definition_retrieve, &wapi_user_definition_retrieve>);
static_assert(row_is<&COMM_HOOKS::webcomm_status_channel_setup, &webcomm_status_channel_setup>);
static_assert(row_is<&COMM_HOOKS::webcomm_get_handle, &webcomm_get_handle>);
static_assert(row_is<&COMM_HOOKS::webcomm_set_comled_hdl, &webcomm_set_comled_hdl>);
static_assert(row_is<&COMM_HOOKS::webcomm_status_channel_update, &webcomm_status_channel_update>);
static_assert(row_is<&COMM_HOOKS::webcomm_device_channels_remove, &webcomm_device_channels_remove>);
static_assert(row_is<&COMM_HOOKS::wapi_user_console_message_write, &wapi_user_console_message_write>);
static_assert(row_is<&COMM_HOOKS::vidiru_partner, &vidiru_partner>);
static_assert(row_is<&COMM_HOOKS::vidiru_local_node_setup, &vidiru_local_node_setup>);
static_assert(row_is<&COMM_HOOKS::vidiru_local_node_check, &vidiru_local_node_check>);
static_assert(row_is<&COMM_HOOKS::vidiru_node_rename, &vidiru_node_rename>);
static_assert(row_is<&COMM_HOOKS::vidiru_local_node_assign, &vidiru_local_node_assign>);
static_assert(row_is<&COMM_HOOKS::_vidiru_node_assign, &_vidiru_node_assign>);
static_assert(row_is<&COMM_HOOKS::vidiru_node_id_assign, &vidiru_node_id_assign>);
static_assert(row_is<&COMM_HOOKS::vidiru_node_remove, &vidiru_node_remove>);
static_assert(row_is<&COMM_HOOKS::vidiru_node_find, &vidiru_node_find>);
static_assert(row_is<&COMM_HOOKS::vidiru_node_id_find, &vidiru_node_id_find>);
static_assert(row_is<&COMM_HOOKS::vidiru_ip_address_properties, &vidiru_ip_address_properties>);
static_assert(row_is<&COMM_HOOKS::_vidiru_connect, &_vidiru_connect>);
static_assert(row_is<&COMM_HOOKS::vidiru_new_node, &vidiru_new_node>);
static_assert(row_is<&COMM_HOOKS::vidiru_node_dump2, &vidiru_node_dump2_record>);
static_assert(row_is<&COMM_HOOKS::_vidiru_port_lock, &_vidiru_port_lock>);
static_assert(row_is<&COMM_HOOKS::_vidiru_port_unlock, &_vidiru_port_unlock>);
// ROUTER_HOOKS
static_assert(row_is<&ROUTER_HOOKS::device_supervisor_device_create_event, &device_supervisor_device_create_event>);
static_assert(row_is<&ROUTER_HOOKS::_GetResultTextRoc, &_GetResultTextRoc>);
static_assert(row_is<&ROUTER_HOOKS::get_variable, &get_variable>);
static_assert(row_is<&ROUTER_HOOKS::set_variable, &set_variable>);
static_assert(row_is<&ROUTER_HOOKS::_tally_queue_object_insert, &_tally_queue_object_insert>);
static_assert(row_is<&ROUTER_HOOKS::_tally_queue_change_list_update, &_tally_queue_change_list_update>);
static_assert(row_is<&ROUTER_HOOKS::_tally_queue_change_list_update2, &_tally_queue_change_list_update2>);
static_assert(row_is<&ROUTER_HOOKS::_tally_calc_post, &_tally_calc_post>);
static_assert(row_is<&ROUTER_HOOKS::tally_start_time_get, &wiring_tally_start_time_get>);
static_assert(row_is<&ROUTER_HOOKS::tally_start_time_set, &wiring_tally_start_time_set>);
static_assert(row_is<&ROUTER_HOOKS::_tally_output_object_name, &_tally_output_object_name>);
static_assert(row_is<&ROUTER_HOOKS::tally_queue_type_name, &tally_queue_type_name>);
static_assert(row_is<&ROUTER_HOOKS::tally_queue_roc_debug_lock, &tally_queue_roc_debug_lock>);
static_assert(row_is<&ROUTER_HOOKS::tally_queue_roc_debug_unlock, &tally_queue_roc_debug_unlock>);
static_assert(
    row_is<&ROUTER_HOOKS::_tally_queue_output_object_request_evaluate, &_tally_queue_output_object_request_evaluate>);
static_assert(row_is<&ROUTER_HOOKS::tally_refresh_request, &tally_refresh_request>);
static_assert(row_is<&ROUTER_HOOKS::tally_queue_evaluation_request, &tally_queue_evaluation_request>);
static_assert(row_is<&ROUTER_HOOKS::tally_onair_trace_request, &tally_onair_trace_request>);
static_assert(row_is<&ROUTER_HOOKS::signal_source_disconnect, &signal_source_disconnect>);
static_assert(row_is<&ROUTER_HOOKS::signal_destination_disconnect, &signal_destination_disconnect>);
static_assert(row_is<&ROUTER_HOOKS::signal_reference_find, &signal_reference_find>);
static_assert(row_is<&ROUTER_HOOKS::get_signal_name, &get_signal_name>);
static_assert(row_is<&ROUTER_HOOKS::trace_and_migrate_event, &trace_and_migrate_event>);
static_assert(row_is<&ROUTER_HOOKS::onair_destination_init, &onair_destination_init>);
static_assert(row_is<&ROUTER_HOOKS::wapi_router_xpt_report, &wapi_router_xpt_report>);
static_assert(row_is<&ROUTER_HOOKS::wapi_router_remove_report, &wapi_router_remove_report>);
// STATDEV_HOOKS
static_assert(row_is<&STATDEV_HOOKS::dbg_page_type_enable, &dbg_page_type_enable>);
static_assert(row_is<&ROUTER_HOOKS::debug_usl_event, &debug_usl_event>);
static_assert(row_is<&RDU_MSG_SERVICES::debug_usl_event, &debug_usl_event>);
static_assert(row_is<&RTRDRV_HOOKS::dbg_page_type_enable, &dbg_page_type_enable>);
static_assert(row_is<&STATDEV_HOOKS::ExtPortRequestTimeReport, &ExtPortRequestTimeReport>);
static_assert(row_is<&STATDEV_HOOKS::ExtPortRequestDateReport, &ExtPortRequestDateReport>);
// STATDEV_SERVICES
static_assert(row_is<&STATDEV_SERVICES::tally_calc_post, &wiring_tally_calc_post>);
static_assert(row_is<&STATDEV_SERVICES::tally_refresh_request, &tally_refresh_request>);
static_assert(row_is<&STATDEV_SERVICES::tally_queue_output_object_request_evaluate,
                     &wiring_tally_output_object_request_evaluate>);
static_assert(row_is<&STATDEV_SERVICES::tally_single_evaluation_request, &tally_single_evaluation_request>);
static_assert(row_is<&STATDEV_SERVICES::tally_queue_evaluation_request, &tally_queue_evaluation_request>);
static_assert(row_is<&STATDEV_SERVICES::tally_queue_statdev_object_insert, &wiring_tally_statdev_object_insert>);
static_assert(row_is<&STATDEV_SERVICES::tally_queue_change_list_update2, &wiring_tally_change_list_update2>);
static_assert(row_is<&STATDEV_SERVICES::tally_sdr_update_request, &tally_sdr_update_request>);
// TALLY_HOOKS
static_assert(row_is<&TALLY_HOOKS::ExtPortTrafficBusy, &ExtPortTrafficBusy>);
static_assert(row_is<&TALLY_HOOKS::wapi_statdev_report_request, &wapi_statdev_report_request>);
static_assert(row_is<&TALLY_HOOKS::wapi_tally_area_retrieve, &wapi_tally_area_retrieve>);
static_assert(row_is<&TALLY_HOOKS::webserver_enable, &web_webserver_enable>);
static_assert(row_is<&TALLY_HOOKS::vidiru_variable_update_request, &vidiru_variable_update_request>);
static_assert(row_is<&TALLY_HOOKS::vidiru_sdr_update_request, &vidiru_sdr_update_request>);
static_assert(row_is<&ROUTER_HOOKS::vidiru_xpt_update_request, &vidiru_xpt_update_request>);
static_assert(row_is<&ROUTER_HOOKS::gblnet_event, &gblnet_event>);
static_assert(row_is<&ROUTER_HOOKS::_gblnet_status_update, &_gblnet_status_update>);
static_assert(row_is<&ROUTER_HOOKS::gcfload_message_check, &gcfload_message_check>);
static_assert(row_is<&ROUTER_HOOKS::vidiru_xpt_update_cancel, &vidiru_xpt_update_cancel>);
static_assert(row_is<&ROUTER_HOOKS::vidiru_prelock, &vidiru_prelock>);
static_assert(row_is<&ROUTER_HOOKS::vidiru_unprelock, &vidiru_unprelock>);
static_assert(row_is<&COMM_HOOKS::vidiru_ipr_update_request, &vidiru_ipr_update_request>);
static_assert(row_is<&COMM_HOOKS::vidiru_ipr_update_request_all, &vidiru_ipr_update_request_all>);
static_assert(row_is<&COMM_HOOKS::vidiru_netdevice_interface_shutdown, &vidiru_netdevice_interface_shutdown>);
static_assert(row_is<&COMM_HOOKS::vidiru_local_netdevice_shutdown, &vidiru_local_netdevice_shutdown>);
static_assert(row_is<&COMM_HOOKS::vidiru_remote_netdevice_shutdown, &vidiru_remote_netdevice_shutdown>);
static_assert(row_is<&COMM_HOOKS::vidiru_console_ipr_update_request, &vidiru_console_ipr_update_request>);
static_assert(row_is<&CFG_HOOKS::vidiru_wapi_user_refresh_execute, &vidiru_wapi_user_refresh_execute>);
static_assert(row_is<&CFG_HOOKS::wapi_rpf_clear, &wapi_rpf_clear>);
static_assert(row_is<&SYSTEM_HOOKS::vidiru_newfiles, &::vidiru_newfiles>);
static_assert(row_is<&SYSTEM_HOOKS::vidiru_reboot, &::vidiru_reboot>);
static_assert(row_is<&SYSTEM_HOOKS::vidiru_dosboot, &::vidiru_dosboot>);
static_assert(row_is<&SYSTEM_HOOKS::vidiru_ll3, &::vidiru_ll3>);
static_assert(row_is<&SYSTEM_HOOKS::SetupQMX_cfd_newfolder, &::SetupQMX_cfd_newfolder>);
static_assert(row_is<&IPROUTER_HOOKS::_vidiru_IO_name_update, &_vidiru_IO_name_update>);
static_assert(row_is<&LAYERED_HOOKS::_vidiru_IO_name_update, &_vidiru_IO_name_update>);
static_assert(row_is<&LAYERED_HOOKS::vidiru_xpt_update_request, &vidiru_xpt_update_request>);
static_assert(row_is<&LAYERED_HOOKS::xover_watchdog_register, &xover_watchdog_register>);
static_assert(row_is<&LAYERED_HOOKS::xover_watchdog_update, &xover_watchdog_update32>);
static_assert(row_is<&LAYERED_HOOKS::xover_watchdog_unregister, &xover_watchdog_unregister>);
static_assert(row_is<&IPROUTER_HOOKS::xover_watchdog_register, &xover_watchdog_register16>);
static_assert(row_is<&IPROUTER_HOOKS::xover_watchdog_unregister, &xover_watchdog_unregister16>);
static_assert(row_is<&SWITCHER_HOOKS::vidiru_signal_connect, &vidiru_signal_connect>);
static_assert(row_is<&SWITCHER_HOOKS::_vidiru_IO_name_update, &_vidiru_IO_name_update>);
static_assert(row_is<&SWITCHER_HOOKS::xover_local_active, &xover_local_active>);
static_assert(row_is<&SWITCHER_HOOKS::dbg_page_type_enable, &dbg_page_type_enable>);
static_assert(row_is<&SWITCHER_HOOKS::zez_data_event, &zez_data_event_array>);
static_assert(row_is<&SWITCHER_HOOKS::xover_local_active2, &xover_local_active2>);
static_assert(row_is<&SWITCHER_HOOKS::gblnet_startup_event, &gblnet_startup_event>);
static_assert(row_is<&SWITCHER_HOOKS::xover_watchdog_register, &xover_watchdog_register16>);
static_assert(row_is<&SWITCHER_HOOKS::xover_watchdog_update, &xover_watchdog_update16>);
static_assert(row_is<&SWITCHER_HOOKS::xover_watchdog_unregister, &xover_watchdog_unregister16>);
static_assert(SWITCHER_GLBEV_DRS == GLBEV_DRS);
static_assert(SWITCHER_GLBEV_DRSTART == GLBEV_DRSTART);
static_assert(SWITCHER_GLBEV_DRSDONE == GLBEV_DRSDONE);
static_assert(SWITCHER_UIPDEVT_NEW_SRVPORT == UIPDEVT_NEW_SRVPORT);
static_assert(row_is<&RTRDRV_HOOKS::xover_watchdog_register, &xover_watchdog_register16>);
static_assert(row_is<&RTRDRV_HOOKS::xover_watchdog_update, &xover_watchdog_update16>);
static_assert(row_is<&RTRDRV_HOOKS::xover_watchdog_unregister, &xover_watchdog_unregister16>);
static_assert(row_is<&SERIALROUTER_HOOKS::xover_watchdog_register, &xover_watchdog_register16>);
static_assert(row_is<&SERIALROUTER_HOOKS::xover_watchdog_update, &xover_watchdog_update16>);
static_assert(row_is<&SERIALROUTER_HOOKS::xover_watchdog_unregister, &xover_watchdog_unregister16>);
static_assert(row_is<&UMD_HOOKS::xover_watchdog_register, &xover_watchdog_register16>);
static_assert(row_is<&UMD_HOOKS::xover_watchdog_unregister, &xover_watchdog_unregister16>);
static_assert(row_is<&MULTIVIEWER_HOOKS::xover_watchdog_register, &xover_watchdog_register16>);
static_assert(row_is<&MULTIVIEWER_HOOKS::xover_watchdog_unregister, &xover_watchdog_unregister16>);
static_assert(row_is<&CFG_HOOKS::xover_watchdog_start, &xover_watchdog_start>);
static_assert(row_is<&CFG_HOOKS::xover_check_activate, &xover_check_activate>);
static_assert(row_is<&CFG_HOOKS::xover_master_event, &xover_master_event_post>);
static_assert(row_is<&CFG_HOOKS::zez_program_message, &zez_program_message>);
static_assert(row_is<&EXEC_HOOKS::xover_qmx_a_or_b_text, &xover_qmx_a_or_b_text>);
static_assert(row_is<&EXEC_HOOKS::xover_qmx_active_text, &xover_qmx_active_text>);
static_assert(row_is<&SYSTEM_HOOKS::xover_simulate2, &xover_simulate2>);
static_assert(row_is<&SYSTEM_HOOKS::xover_simulate3, &xover_simulate3>);
static_assert(row_is<&SYSTEM_HOOKS::xover_active_simulate, &xover_active_simulate>);
static_assert(row_is<&SYSTEM_HOOKS::xover_active_execute, &xover_active_execute>);
static_assert(row_is<&SYSTEM_HOOKS::xover_toggle_enable, &xover_toggle_enable>);
static_assert(row_is<&SYSTEM_HOOKS::zez_watchdog_toggle, &zez_watchdog_toggle>);
static_assert(row_is<&COMM_HOOKS::xover_mode, &xover_mode_get>);
static_assert(row_is<&COMM_HOOKS::xover_saved_status_read, &xover_saved_status_read>);
static_assert(row_is<&COMM_HOOKS::xover_local_active, &xover_local_active>);
static_assert(row_is<&COMM_HOOKS::xover_local_mode, &xover_local_mode>);
static_assert(row_is<&COMM_HOOKS::xover_setup_check, &xover_setup_check>);
static_assert(row_is<&TALLY_HOOKS::xover_local_active, &xover_local_active_any>);
static_assert(row_is<&UMD_HOOKS::xover_local_active2, &xover_local_active2>);
static_assert(row_is<&MULTIVIEWER_HOOKS::xover_local_active2, &xover_local_active2>);
static_assert(row_is<&MULTIVIEWER_HOOKS::xover_local_active, &xover_local_active>);
static_assert(row_is<&MULTIVIEWER_HOOKS::dbg_page_type_enable, &dbg_page_type_enable>);
static_assert(row_is<&NAMES_HOOKS::xover_local_active2, &xover_local_active2>);
static_assert(row_is<&NAMES_HOOKS::xover_watchdog_register, &xover_watchdog_register16>);
static_assert(row_is<&NAMES_HOOKS::xover_watchdog_unregister, &xover_watchdog_unregister16>);
static_assert(row_is<&NAMES_HOOKS::zez_data_event, &zez_data_event_array>);
static_assert(row_is<&NAMES_HOOKS::_vidiru_IO_name_update, &_vidiru_IO_name_update>);
static_assert(row_is<&IPROUTER_HOOKS::xover_local_active, &xover_local_active>);
static_assert(row_is<&XOVER_OPS::vidiru_partner, &vidiru_partner>);
static_assert(row_is<&XOVER_OPS::vidiru_wapi_user_refresh_request, &vidiru_wapi_user_refresh_request>);
static_assert(row_is<&ZEZ_UNIT_HOOKS::vidiru_node_getlist, &vidiru_node_getlist>);
static_assert(std::is_same_v<decltype(ZEZ_UNIT_HOOKS::deviceonline_list_sorted),
                             std::decay_t<decltype(deviceonline_list_sorted)>>);
static_assert(row_is<&ZEZ_UNIT_HOOKS::serial_number, &QueryQMX_serial_number>);
static_assert(row_is<&ZEZ_TASK_OPS::vidiru_node_getlist, &vidiru_node_getlist>);
static_assert(row_is<&ZEZ_TASK_OPS::_vidiru_port_lock, &_vidiru_port_lock>);
static_assert(row_is<&ZEZ_TASK_OPS::_vidiru_port_unlock, &_vidiru_port_unlock>);
static_assert(row_is<&ZEZ_TASK_OPS::vidiru_node_write_queue, &vidiru_node_write_queue>);
static_assert(row_is<&ZEZ_TASK_OPS::vidiru_node_write_execute, &vidiru_node_write_execute>);
static_assert(row_is<&TALLY_HOOKS::rmtlog_event, &wiring_rmtlog_event>);
// RDU_MSG_SERVICES
static_assert(row_is<&RDU_MSG_SERVICES::tally_single, &wiring_rdu_tally_single>);
static_assert(row_is<&RDU_MSG_SERVICES::tally_sdr_update_request, &tally_sdr_update_request>);
static_assert(row_is<&RDU_MSG_SERVICES::SDRwait_release, &SDRwait_release>);
static_assert(row_is<&RDU_MSG_SERVICES::tally_queue_logic_enable, &wiring_tally_queue_logic_enable>);
}  // namespace
