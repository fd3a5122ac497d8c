// Composition root: after wiring_fill every hook row whose function exists points at
// it, and every other row keeps its default.
#include "drivers/switcher/gvg4000.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/kframe.h"
#include "drivers/display/rdu2170.h"
#include "drivers/display/rdu_msge_port.h"
#include "wiring.h"

#include <gtest/gtest.h>

#include "net/extport.h"
#include "net/gblnet.h"
#include "net/gcfload.h"
#include "net/extport_cfgreq.h"
#include "net/extport_options.h"
#include "net/tmport.h"
#include "net/rdevice.h"
#include "net/setupqmx_cfd.h"
#include "net/vidiru.h"
#include "panel/xover.h"
#include "panel/xover_watchdog.h"
#include "panel/zez_data.h"
#include "panel/zez_event.h"
#include "panel/zez_unit.h"
#include "net/queryqmx.h"
#include "net/setupqmx.h"
#include "drivers/serialrouter/serialrouter_hooks.h"
#include "net/vidiru_conn.h"
#include "net/vidiru_update.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "comm/comled.h"
#include "comm/cpuled.h"
#include "comm/serial/srdbg.h"
#include "comm/comm_hooks.h"
#include "comm/comm_class.h"
#include "config/cfg_hooks.h"
#include "config/cfg_maint.h"
#include "drivers/iprouter/iprouter_hooks.h"
#include "drivers/layered/layered_hooks.h"
#include "drivers/inhouse/inhouse_hooks.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmr12.h"
#include "drivers/router/rtrdrv_hooks.h"
#include "drivers/router/sonyname.h"
#include "config/cfg_save.h"
#include "config/console/console_hooks.h"
#include "config/console/console_options.h"
#include "config/console/qmxcona.h"
#include "drivers/umd/rdutsl5u.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/barco.h"
#include "drivers/display/vipnet.h"
#include "drivers/display/avtk.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kldo.h"
#include "drivers/multiviewer/kmmv.h"
#include "drivers/multiviewer/tmvctrl.h"
#include "drivers/multiviewer/zndr.h"
#include "drivers/umd/rdufourae.h"
#include "drivers/display/rdunet.h"
#include "drivers/umd/rdutslc.h"
#include "drivers/umd/rdutsls.h"
#include "drivers/umd/rdutslu.h"
#include "drivers/multiviewer/multiviewer_hooks.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/rdu_logger.h"
#include "drivers/names/rdu_gswr.h"
#include "drivers/names/rdu_logger_s.h"
#include "drivers/names/rdu_zizu.h"
#include "config/console/qmxcona_status.h"
#include "diag/dbgflags.h"
#include "diag/dbgkeys.h"
#include "diag/dbgpage.h"
#include "diag/dbgrouter.h"
#include "diag/remterm.h"
#include "diag/rmtlog.h"
#include "diag/zmodem/zmodem.h"
#include "diag_wiring.h"
#include "config/console/qmvnet.h"
#include "config/console/qmvumd.h"
#include "statdev/statdev_create.h"
#include "console_wiring.h"
#include "drivers/umd/rdu_thma_msg.h"
#include "drivers/umd/rdutdca_msg.h"
#include "drivers/umd/rdu_msg.h"
#include "drivers/umd/rdutsla.h"
#include "drivers/umd/tsl31_msg.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/comm_model.h"
#include "comm_models.h"
#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip_linux.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "config/cfg_hooks.h"
#include "exec/etslink.h"
#include "web/web_options.h"
#include "exec/exec.h"
#include "gpi/dio5311.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "platform/timebase.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "driver_table.h"
#include "statdev/statdev_drivers.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_net.h"
#include "router/rinfo.h"
#include "statdev/statdev_text.h"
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
#include "tally/tally_hooks.h"
#include "tally/tally_sdr.h"
#include "tally/trace.h"
#include "tally/trace2.h"
#include "tally/tallyque.h"
#include "startup_hooks.h"
#include "tally_wiring.h"
#include "gpi_wiring.h"
#include "tally/variable.h"
#include "web/wapi_console.h"
#include "web/wapi_dbgh.h"
#include "web/wapi_perm.h"
#include "web/wapi_records.h"
#include "web/wapi_report.h"
#include "web/wapi_user.h"
#include "web/wapi_router.h"
#include "web/webcomm.h"
#include "web/web_account.h"

namespace QMX_UNITY_ID {

namespace {

// The hook tables are process-wide globals, so whatever one case wires is still there when the
// next case starts. This fixture puts a fixed group of them back after each case, and each case
// then calls wiring_fill itself. Tables outside that group, such as umd_hooks, names_hooks,
// gpi_hooks and startup_hooks, keep their wired rows until the process ends. A new case must
// therefore compare with the _default constants and not expect such a table to hold its defaults
// at the start.
class WiringTest : public ::testing::Test {
 protected:
  // GoogleTest runs TearDown even after a failed ASSERT has left the test body early, so a failing
  // case still hands clean tables to the next one. Putting these resets at the end of each test
  // body would lose that.
  void TearDown() override {
    // Each table is restored by assigning the whole structure, so a row added to a table later is
    // reset here with no further edit. A whole new table does need its own line.
    exec_hooks = exec_hooks_default;
    system_hooks = system_hooks_default;
    comm_hooks = comm_hooks_default;
    router_hooks = router_hooks_default;
    tally_hooks = tally_hooks_default;
    iprouter_hooks = iprouter_hooks_default;
    layered_hooks = layered_hooks_default;
    cfg_hooks = cfg_hooks_default;
    statdev_hooks = statdev_hooks_default;
    // This global is a pointer to a table and not a table of rows, so it is cleared rather than
    // copied from a default. wiring_fill has to run before the next statdev_driver lookup, and a
    // later check expects it to hold driver_table_by_type again.
    statdev_drivers = nullptr;
    statdev_services = statdev_services_default;
    console_hooks = console_hooks_default;
    // The list pointer and its count are cleared in one call, so the variable store never holds a
    // null list with a count above zero. After this, system variables have no list until
    // wiring_fill runs again.
    system_variable_list_set(nullptr, 0);
  }
};

// The consoles' table as wiring fills it: the defaults, with the status devices'
// rows and the ZMODEM stand-ins.
CONSOLE_HOOKS filled_console_hooks() {
  // Starting from a copy of the defaults makes the comparison work both ways. A row wired but not
  // listed below keeps its default here and differs, and so does a row listed below that
  // wiring_fill leaves alone. Wiring one more console row therefore means adding one line to this
  // function.
  CONSOLE_HOOKS expected = console_hooks_default;
  expected.statdev_get_return_address = statdev_get_return_address;
  expected.statdev_get_name = statdev_get_name;
  // Three rows of this table take functions with a console_ prefix: the text, the buffer update
  // and the interface number. The other status device rows take the function that shares the row's
  // name. The prefix has to be kept here, because the check compares addresses and a function with
  // a similar job would still fail it.
  expected.statdev_sdr_text = console_statdev_sdr_text;
  expected.statdev_sdrbuf_update = console_statdev_sdrbuf_update;
  expected.statdev_reference_delete = statdev_reference_delete;
  expected.statdev_interface_no = console_statdev_interface_no;
  expected.statdev_find = statdev_find;
  expected.sdvalloc_scan_all = sdvalloc_scan_all;
  expected.SDRwait_release = SDRwait_release;
  expected.rstatdev_remote_update = rstatdev_remote_update;
  expected.rstatdev_remote_update2 = rstatdev_remote_update2;
  expected.rgpi_remote_update = rgpi_remote_update;
  expected.vidiru_build_ipr_report = vidiru_build_ipr_report;
  expected.vidiru_cfg_update_request = vidiru_cfg_update_request;
  expected.rdevice_sdr_process = rdevice_sdr_process;
  expected.vidiru_node_address = vidiru_node_address;
  expected.vidiru_IP_report_status = vidiru_IP_report_status;
  expected.vidiru_IP_report_start = vidiru_IP_report_start;
  expected._vidiru_port_lock = _vidiru_port_lock;
  expected._vidiru_port_unlock = _vidiru_port_unlock;
  expected.vidiru_console_online_detect = vidiru_console_online_detect;
  // Only the character and format rows of the transfer belong to the console table. The matching
  // zmodem_init row is in comm_hooks, so the case that uses this helper checks it separately.
  expected.zmodem_char = zmodem_char;
  expected.zmodem_format = zmodem_format;
  expected.wapi_statdev_report_request = wapi_statdev_report_request;
  expected.gpiport_setup_wait_start = gpiport_setup_wait_start;
  expected.xover_local_mode = xover_local_mode;
  expected.xover_local_active = xover_local_active;
  expected.ExtPortTrafficBusy = ExtPortTrafficBusy;
  return expected;
}

TEST_F(WiringTest, ConsoleRowsPointAtTheStatusDevicesAndTheTransferHandOver) {
  // Every case starts with this call, because the previous TearDown has put the shared tables back
  // to their defaults. No case relies on another having run, so a single case can be run alone or
  // in a different order.
  wiring_fill();
  EXPECT_EQ(system_hooks.qmvnet_server_setup2, &qmvnet_server_setup2);
  EXPECT_EQ(system_hooks.qmxcona_rdt_enabled, &qmxcona_rdt_enabled);
  EXPECT_EQ(system_hooks.qmxcona_rdt_enable_set, &qmxcona_rdt_enable_set);
  EXPECT_EQ(comm_hooks.QMXcona_enabled, &QMXcona_enabled);
  EXPECT_EQ(exec_hooks._vidiru_get_local_IPDW, &_vidiru_get_local_IPDW);
  // The entry is searched by its type and not by a fixed index, so inserting or moving lines in
  // system_variable_list does not disturb this check. The pointer stays null when no entry has the
  // type, and the loop would keep the last entry if two had it.
  const SYSTEM_VARIABLE* target = nullptr;
  for (WORD i = 0; i < SYSTEM_VARIABLE_COUNT; ++i)
    if (system_variable_list[i].type == SV_QMVNET_TARGET) target = &system_variable_list[i];
  // This has to be an ASSERT, because the next line dereferences the pointer. An EXPECT would
  // carry on with a null target and crash the whole test program instead of failing one case.
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->hdlr1, &qmvnet_variable_hdlr);
  EXPECT_EQ(console_hooks.statdev_get_return_address, &statdev_get_return_address);
  EXPECT_EQ(console_hooks.zmodem_char, &zmodem_char);
  EXPECT_EQ(comm_hooks.zmodem_init, &zmodem_init);
  const CONSOLE_HOOKS expected = filled_console_hooks();
  // The byte comparison covers every row but only reports that something differs, not which row.
  // The single EXPECT_EQ lines before it name their row when they fail, which makes them the
  // better place to start looking. Comparing bytes relies on the table being made of pointers,
  // without padding between the rows.
  EXPECT_EQ(0, memcmp(&expected, &console_hooks, sizeof console_hooks));
}

// The consoles' settings as the lower layers reach them: the console port guard of
// the port layer and the maintenance variables' resource-device-type switch.
TEST_F(WiringTest, ConsoleSettingsAreReadAndSetThroughTheLowerLayersRows) {
  wiring_fill();
  // Both settings are globals that TearDown does not restore, so their values are saved before the
  // loop overwrites them.
  const BOOL saved_console1 = console1_enable;
  const BOOL saved_rdt = qmxcona_rdt_enable;
  for (BOOL on : {FALSE, TRUE}) {
    // The first setting is written directly and read through the row. The second is written
    // through its row, then read both directly and through the other row. Together this shows that
    // the rows work on the live variables and not on copies taken when the tables were filled.
    console1_enable = on;
    EXPECT_EQ(comm_hooks.QMXcona_enabled(), on);
    system_hooks.qmxcona_rdt_enable_set(on);
    EXPECT_EQ(qmxcona_rdt_enable, on);
    EXPECT_EQ(system_hooks.qmxcona_rdt_enabled(), on);
  }
  // The checks in the loop are EXPECTs, which do not leave the function, so these two restores
  // also run after a mismatch.
  console1_enable = saved_console1;
  qmxcona_rdt_enable = saved_rdt;
}

TEST_F(WiringTest, RowsWhoseFunctionExistsPointAtIt) {
  exec_hooks = exec_hooks_default;
  wiring_fill();
  EXPECT_EQ(exec_hooks.install_clk, &install_clk);
  EXPECT_EQ(exec_hooks.remove_clk, &remove_clk);
  EXPECT_EQ(exec_hooks.cpu_crash_test_init, &cpu_crash_test_init);
  EXPECT_EQ(exec_hooks.watchdog_reboot_status, &watchdog_reboot_status);
  EXPECT_EQ(system_hooks.comm_device_disable, &comm_device_disable);
  EXPECT_EQ(system_hooks.cfg_delete, &cfg_delete);
  EXPECT_EQ(system_hooks.cfg_files_delete, &cfg_files_delete);
  EXPECT_EQ(system_hooks.cfg_id_files_delete, &cfg_id_files_delete);
  EXPECT_EQ(system_hooks.cfg_clock_files_delete, &cfg_clock_files_delete);
  EXPECT_EQ(system_hooks.cfg_ipid_files_delete, &cfg_ipid_files_delete);
  EXPECT_EQ(system_hooks.cfg_file_dump_all, &cfg_file_dump_all);
  EXPECT_EQ(system_hooks.cfg_file_dump, &cfg_file_dump);
  // This compares pointers and not contents: comm_models must be the program's own table, and a
  // copy with equal entries would fail. The count on the next line belongs with it, so a change of
  // table has to bring its own max_device_model along.
  EXPECT_EQ(comm_models, comm_models_table);
  EXPECT_EQ(NUM_DEVICE_MODEL, max_device_model);
  EXPECT_EQ(system_hooks.sdvalloc_lock_all, &sdvalloc_lock_all);
  EXPECT_EQ(system_hooks.sdvalloc_unlock_all, &sdvalloc_unlock_all);
  EXPECT_EQ(router_hooks.device_supervisor_device_create_event, &device_supervisor_device_create_event);
  EXPECT_EQ(system_hooks.debug_system_dump, &debug_system_dump);
  EXPECT_EQ(system_hooks.cpuled_register, &cpuled_register);
  EXPECT_EQ(system_hooks.cpuled_update, &cpuled_update);
  EXPECT_EQ(cfg_hooks.cpuled_event, &cpuled_event);
  // The leading :: picks the function at global scope, while this test stands inside namespace
  // QMX_UNITY_ID. Other global functions further down, such as ::vidiru_reboot and
  // ::vur_set_command, are written the same way.
  EXPECT_EQ(system_hooks.comled_fail_test_set, &::comled_fail_test_set);
  EXPECT_EQ(cfg_hooks.QMXcona_online, &QMXcona_online);
  // The same function is also expected in the QMXcona_enabled row of comm_hooks. Each layer has
  // its own row for it, so replacing the function means changing both tables and the checks of
  // both.
  EXPECT_EQ(cfg_hooks.QMXcona_enabled, &QMXcona_enabled);
}

// The configuration store's table as wiring fills it: the defaults, with every row
// whose function exists.
CFG_HOOKS filled_cfg_hooks() {
  // Two cases compare cfg_hooks with this one expectation, so a newly wired configuration row is
  // added here once. Until it is, both of those cases fail together, which points to this list and
  // not to the cases.
  CFG_HOOKS expected = cfg_hooks_default;
  expected.comm_device_setup = comm_device_setup;
  expected.comm_post_cfg_init = comm_post_cfg_init;
  expected.comm_long_device_name = comm_long_device_name;
  expected.expression_handler_stack = &expression_handler_stack;
  expected.expression_complexity = &expression_complexity;
  expected.variable_refresh_event = variable_refresh_event;
  expected.variable_refresh = variable_refresh;
  expected.cpuled_event = cpuled_event;
  expected.comm_interface_no_change = comm_interface_no_change;
  expected.comtcpip_local_network_info_save = comtcpip_local_network_info_save;
  expected.comtcpip_local_network_info_save2 = comtcpip_local_network_info_save2;
  expected.qmv_router_items = qmv_router_items;
  expected.qmv_output_controls = qmv_output_controls;
  expected.qmv_signals = qmv_signals;
  expected.QMXcona_online = QMXcona_online;
  expected.QMXcona_enabled = QMXcona_enabled;
  expected.statdev_intensity_init = statdev_intensity_init;
  expected.tally_setup = tally_setup;
  expected._tally_calc_post2 = _tally_calc_post2;
  expected.tally_evaluate_request = tally_evaluate_request;
  expected.tally_onair_trace_request = tally_onair_trace_request;
  expected.gpiport_configure = gpiport_configure;
  // The start function of this wait is expected in both the configuration table and the console
  // table. The core table instead gets gpiport_setup_wait_in_progress, so the three rows should be
  // looked at together when the wait changes.
  expected.gpiport_setup_wait_start = gpiport_setup_wait_start;
  expected.web_set_default_info = web_set_default_info;
  expected.web_account_init = web_account_init;
  expected.web_update_user = web_update_user;
  expected.wapi_console_change_push = wapi_console_change_push;
  expected.ExtPortCfgRequestExecute = ExtPortCfgRequestExecute;
  expected.ExtPortCfgRequestExecute2 = ExtPortCfgRequestExecute2;
  // The row and its function have different names here, and again for xover_master_event, which
  // takes xover_master_event_post. The plain name without the suffix is not what wiring installs,
  // so shortening it to match the row would make the comparison fail.
  expected.ExtPortCfgGenericRequestExecute = ExtPortCfgGenericRequestExecute_row;
  expected.vidiru_wapi_user_refresh_execute = vidiru_wapi_user_refresh_execute;
  expected.wapi_rpf_clear = wapi_rpf_clear;
  expected.xover_watchdog_start = xover_watchdog_start;
  expected.xover_check_activate = xover_check_activate;
  expected.xover_master_event = xover_master_event_post;
  expected.zez_program_message = zez_program_message;
  return expected;
}

// The variable store's rows in the core, system and configuration tables, and the
// system-variable list handed to it.
TEST_F(WiringTest, VariableStoreRowsPointAtTheStore) {
  wiring_fill();
  EXPECT_EQ(exec_hooks.glbvar_printf, &glbvar_printf);
  EXPECT_EQ(exec_hooks.variable_lock, &variable_lock);
  EXPECT_EQ(exec_hooks.variable_unlock, &variable_unlock);
  EXPECT_EQ(system_hooks.system_variable_execute, &system_variable_execute);
  EXPECT_EQ(system_hooks.sysvar_printf, &sysvar_printf);
  EXPECT_EQ(system_hooks.system_variable_name, &system_variable_name);
  EXPECT_EQ(cfg_hooks.variable_refresh_event, &variable_refresh_event);
  // The lookup is run and its text compared, which an address check cannot do. It comes after
  // wiring_fill because TearDown leaves the variable store with a null list and a count of zero.
  // The two names come from different types, so an answer that ignored the type would fail one of
  // them.
  EXPECT_STREQ(system_variable_name(SV_QMXARG), "_SYSVAR_QMXARG");
  EXPECT_STREQ(system_variable_name(SV_RDUTSL_VERSION), "_SYSVAR_RDUTSL_VERSION");
  EXPECT_EQ(cfg_hooks.variable_refresh, &variable_refresh);
  const CFG_HOOKS expected_cfg = filled_cfg_hooks();
  EXPECT_EQ(0, memcmp(&expected_cfg, &cfg_hooks, sizeof cfg_hooks));
}

// The communication area's router rows name the router's own functions.
TEST_F(WiringTest, CommRouterRowsPointAtTheRouter) {
  // The table is put back to its defaults right before wiring, so each address below must have
  // been written by this call of wiring_fill and cannot be left over from an earlier one.
  comm_hooks = comm_hooks_default;
  wiring_fill();
  EXPECT_EQ(comm_hooks.router_is_remote, &router_is_remote);
  EXPECT_EQ(comm_hooks.router_outputs_init, &router_outputs_init);
  // The port and handle rows come in pairs for reading and writing. The reading row has no suffix
  // but takes a function ending in _get, while the _set row and its function share a name. Both
  // halves of a pair have to reach the same router data, so they are changed together.
  EXPECT_EQ(comm_hooks.router_port, &router_port_get);
  EXPECT_EQ(comm_hooks.router_port_set, &router_port_set);
  EXPECT_EQ(comm_hooks.router_handle, &router_handle_get);
  EXPECT_EQ(comm_hooks.router_handle_set, &router_handle_set);
  EXPECT_EQ(comm_hooks.router_get_name, &router_get_name);
  EXPECT_EQ(comm_hooks.router_get_model, &router_get_model);
  EXPECT_EQ(comm_hooks.router_get_port_idx, &router_get_port_idx);
  EXPECT_EQ(comm_hooks.router_get_device_address, &router_get_device_address);
  EXPECT_EQ(comm_hooks.get_router_comm_format, &get_router_comm_format);
  EXPECT_EQ(comm_hooks.router_input_host_pport, &router_input_host_pport);
  EXPECT_EQ(comm_hooks.router_input_host_model, &router_input_host_model);
  EXPECT_EQ(comm_hooks.router_input_host_router, &router_input_host_router);
  EXPECT_EQ(comm_hooks.router_oc_reset, &router_oc_reset);
  EXPECT_EQ(comm_hooks.router_oc_enable_time, &router_oc_enable_time);
  EXPECT_EQ(comm_hooks.router_info_by_name, &router_info_by_name);
  EXPECT_EQ(comm_hooks.get_router_index, &get_router_index);
  EXPECT_EQ(system_hooks.dump_expression_trace, &dump_expression_trace);
  EXPECT_EQ(exec_hooks.comtcpip_network_device, &comtcpip_network_device_vidiru);
  EXPECT_EQ(exec_hooks.my_interface_no, &my_interface_no_get);
  EXPECT_EQ(system_hooks.comtcpip_get_local_IP, &comtcpip_get_local_IP_text);
  EXPECT_EQ(cfg_hooks.comm_interface_no_change, &comm_interface_no_change);
  EXPECT_EQ(cfg_hooks.comtcpip_local_network_info_save, &comtcpip_local_network_info_save);
  EXPECT_EQ(cfg_hooks.comtcpip_local_network_info_save2, &comtcpip_local_network_info_save2);
  // The expected value is itself a row of another table, comtcpip_etslink_ops, because this
  // function is reached through that table and not by a name of its own here. The two rows after
  // it are compared with named functions as usual.
  EXPECT_EQ(etslink_net.ifinfo, comtcpip_etslink_ops.ifinfo);
  EXPECT_EQ(etslink_net.get_status, &TCPIP_GetStatus);
  EXPECT_EQ(etslink_net.configure_ip, &TCPIP_ConfigureIP);
}

// The configuration store's rows of the buffer task that have their function.
TEST_F(WiringTest, ConfigRowsPointAtTheirFunctions) {
  cfg_hooks = cfg_hooks_default;
  wiring_fill();
  EXPECT_EQ(cfg_hooks.comm_device_setup, &comm_device_setup);
  EXPECT_EQ(cfg_hooks.comm_post_cfg_init, &comm_post_cfg_init);
  EXPECT_EQ(cfg_hooks.comm_long_device_name, &comm_long_device_name);
  EXPECT_EQ(cfg_hooks.expression_handler_stack, &expression_handler_stack);
  EXPECT_EQ(cfg_hooks.expression_complexity, &expression_complexity);
  // The five checks above name their row on failure, and this comparison then covers the rest of
  // the table through the shared helper.
  const CFG_HOOKS expected = filled_cfg_hooks();
  EXPECT_EQ(0, memcmp(&expected, &cfg_hooks, sizeof cfg_hooks));
}

// The rows of areas not built yet stay on their stand-ins (compared as raw bytes so
// every row is covered, whatever its type).
TEST_F(WiringTest, OtherRowsKeepTheirDefaults) {
  wiring_fill();
  // The pattern from here on is the same for each table: copy the defaults, set the rows that
  // wiring fills, compare all bytes. A row that gains a function has to be added to its list in
  // this case as well as in the case for its own area, or this case fails although the wiring is
  // right.
  EXEC_HOOKS expected = exec_hooks_default;
  expected.install_clk = install_clk;
  expected.remove_clk = remove_clk;
  expected.cpu_crash_test_init = cpu_crash_test_init;
  expected.watchdog_reboot_status = watchdog_reboot_status;
  expected.comtcpip_network_device = comtcpip_network_device_vidiru;
  expected.my_interface_no = my_interface_no_get;
  // The liveness check's wait on the configuration store is a small closure over
  // the store's wait (it adds the caller's position): it only has to have moved.
  EXPECT_NE(exec_hooks.cfg_setup_wait, exec_hooks_default.cfg_setup_wait);
  // Copying the actual pointer into the expectation makes this row equal on both sides, so the
  // byte comparison below can still cover all the others. The check just above is then the only
  // one that says anything about this row, and it has to stay.
  expected.cfg_setup_wait = exec_hooks.cfg_setup_wait;
  expected.glbvar_printf = glbvar_printf;
  expected.variable_lock = variable_lock;
  expected.variable_unlock = variable_unlock;
  expected._vidiru_get_local_IPDW = _vidiru_get_local_IPDW;
  expected.gpiport_setup_wait_in_progress = gpiport_setup_wait_in_progress;
  expected.remterm_lock = remterm_lock;
  expected.remterm_unlock = remterm_unlock;
  expected.remterm_putc = remterm_putc;
  expected.remterm_clear_screen = remterm_clear_screen;
  expected.remterm_kbhit = remterm_kbhit;
  expected.remterm_getch = remterm_getch;
  expected.remterm_key_trusted = remterm_key_trusted;
  expected.rmtlog_data = rmtlog_data;
  // Here the row describes what is asked and the function has an unrelated name,
  // debug_page_type_thread_activity. Searching for the row's name alone will not find the function
  // behind it.
  expected.thread_page_shown = debug_page_type_thread_activity;
  expected.display_page_init = display_page_init;
  expected.dump_router_input_names = dump_router_input_names;
  expected.dump_router_output_names = dump_router_output_names;
  expected.dump_signal_array2 = dump_signal_array2;
  expected.wapi_debug_buffer_put = wapi_debug_buffer_put;
  expected.webterm_kbhit = webterm_kbhit;
  expected.webterm_getch = webterm_getch;
  expected.xover_qmx_a_or_b_text = xover_qmx_a_or_b_text;
  expected.xover_qmx_active_text = xover_qmx_active_text;
  EXPECT_EQ(0, memcmp(&expected, &exec_hooks, sizeof expected));
  SYSTEM_HOOKS expected_system = system_hooks_default;
  expected_system.comm_device_disable = comm_device_disable;
  expected_system.cfg_delete = cfg_delete;
  expected_system.cfg_files_delete = cfg_files_delete;
  expected_system.cfg_id_files_delete = cfg_id_files_delete;
  expected_system.cfg_clock_files_delete = cfg_clock_files_delete;
  expected_system.cfg_ipid_files_delete = cfg_ipid_files_delete;
  expected_system.cfg_file_dump_all = cfg_file_dump_all;
  expected_system.cfg_file_dump = cfg_file_dump;
  expected_system.comtcpip_dump = comtcpip_dump;
  expected_system.comtcpip_get_local_IP = comtcpip_get_local_IP_text;
  expected_system.debug_system_dump = debug_system_dump;
  expected_system.cpuled_register = cpuled_register;
  expected_system.cpuled_update = cpuled_update;
  expected_system.comled_fail_test_set = ::comled_fail_test_set;
  expected_system.vidiru_newfiles = ::vidiru_newfiles;
  expected_system.vidiru_reboot = ::vidiru_reboot;
  expected_system.vidiru_dosboot = ::vidiru_dosboot;
  expected_system.vidiru_ll3 = ::vidiru_ll3;
  expected_system.SetupQMX_cfd_newfolder = ::SetupQMX_cfd_newfolder;
  expected_system.sdvalloc_lock_all = sdvalloc_lock_all;
  expected_system.sdvalloc_unlock_all = sdvalloc_unlock_all;
  expected_system.kmr12_files_delete = kmr12_files_delete;
  expected_system.dump_expression_trace = dump_expression_trace;
  expected_system.system_variable_execute = system_variable_execute;
  expected_system.sysvar_printf = sysvar_printf;
  expected_system.system_variable_name = system_variable_name;
  expected_system.tally_index_clear = tally_index_clear;
  expected_system.qmvnet_server_setup2 = qmvnet_server_setup2;
  expected_system.qmxcona_rdt_enabled = qmxcona_rdt_enabled;
  expected_system.qmxcona_rdt_enable_set = qmxcona_rdt_enable_set;
  expected_system.webserver_enable_set = web_webserver_enable_set;
  expected_system.extport_enable_set = extport_enable_set;
  expected_system.rmtlog_setup = rmtlog_setup;
  expected_system.debug_key_handler = debug_key_handler;
  expected_system.dbg_data_priority_debug = dbg_data_priority_debug;
  expected_system.rpp_port_dump = rpp_port_dump;
  expected_system.debug_flags_off = debug_flags_off;
  expected_system.debug_flags_restore = debug_flags_restore;
  expected_system.change_page_type = change_page_type;
  expected_system.home_page_type = home_page_type;
  expected_system.change_page = change_page;
  expected_system.clear_counters = clear_counters;
  expected_system.dump_debug_file = dump_debug_file;
  expected_system.debug_page_print_page0 = debug_page_print_page0;
  expected_system.dump_status_device_names = dump_status_device_names;
  expected_system.zez_set_watchdog_update = zez_set_watchdog_update;
  expected_system.vur_set_command = ::vur_set_command;
  expected_system.vur_version_override_enable = ::vur_version_override_enable;
  expected_system.uipmain_force_firmware_update = ::uipmain_force_firmware_update;
  expected_system.uipmain_start_screen_capture = ::uipmain_start_screen_capture;
  expected_system.xover_simulate2 = xover_simulate2;
  expected_system.xover_simulate3 = xover_simulate3;
  expected_system.xover_active_simulate = xover_active_simulate;
  expected_system.xover_active_execute = xover_active_execute;
  expected_system.xover_toggle_enable = xover_toggle_enable;
  expected_system.zez_watchdog_toggle = zez_watchdog_toggle;
  expected_system.statdev_type_disable = statdev_type_disable;
  EXPECT_EQ(0, memcmp(&expected_system, &system_hooks, sizeof system_hooks));
  // The router and status-device rows (checked one by one above) are filled; every
  // other row keeps its default.
  COMM_HOOKS expected_comm = comm_hooks_default;
  // These router rows repeat the list of CommRouterRowsPointAtTheRouter. That case tells which row
  // is wrong, while this one needs them so that the byte comparison of the whole table can
  // succeed. A change to a router row has to be made in both.
  expected_comm.router_is_remote = router_is_remote;
  expected_comm.router_outputs_init = router_outputs_init;
  expected_comm.router_port = router_port_get;
  expected_comm.router_port_set = router_port_set;
  expected_comm.router_handle = router_handle_get;
  expected_comm.router_handle_set = router_handle_set;
  expected_comm.router_get_name = router_get_name;
  expected_comm.router_get_model = router_get_model;
  expected_comm.router_get_port_idx = router_get_port_idx;
  expected_comm.router_get_device_address = router_get_device_address;
  expected_comm.get_router_comm_format = get_router_comm_format;
  expected_comm.router_input_host_pport = router_input_host_pport;
  expected_comm.router_input_host_model = router_input_host_model;
  expected_comm.router_input_host_router = router_input_host_router;
  expected_comm.router_info_by_name = router_info_by_name;
  expected_comm.get_router_index = get_router_index;
  expected_comm.router_oc_reset = router_oc_reset;
  expected_comm.router_oc_enable_time = router_oc_enable_time;
  expected_comm.statdev_port_prelock = statdev_port_prelock;
  expected_comm.statdev_get_name = statdev_get_name;
  expected_comm.statdev_get_default_port_name = statdev_get_default_port_name;
  expected_comm.statdev_name_extract = statdev_name_extract;
  expected_comm.statdev_get_netinfo = statdev_get_netinfo;
  expected_comm._tally_calc_post = _tally_calc_post;
  // A function with a wiring_ prefix stands between the row and the engine in this table, while
  // the _tally_calc_post row just before it takes the engine's function directly. The expectation
  // must name whichever of the two wiring installs.
  expected_comm.tally_evaluate_all_request = wiring_tally_evaluate_all_request;
  expected_comm.QMXcona_enabled = QMXcona_enabled;
  // These five direct checks sit in the middle of filling expected_comm and do not depend on it.
  // They are here so that a wrong status device row is reported by name before the comparison of
  // the whole table fails without saying where.
  EXPECT_EQ(comm_hooks.statdev_port_prelock, &statdev_port_prelock);
  EXPECT_EQ(comm_hooks.statdev_get_name, &statdev_get_name);
  EXPECT_EQ(comm_hooks.statdev_get_default_port_name, &statdev_get_default_port_name);
  EXPECT_EQ(comm_hooks.statdev_name_extract, &statdev_name_extract);
  EXPECT_EQ(comm_hooks.statdev_get_netinfo, &statdev_get_netinfo);
  expected_comm.zmodem_init = zmodem_init;
  expected_comm.wapi_user_definition_retrieve = wapi_user_definition_retrieve;
  expected_comm.wapi_user_console_message_write = wapi_user_console_message_write;
  expected_comm.webcomm_status_channel_setup = webcomm_status_channel_setup;
  expected_comm.webcomm_get_handle = webcomm_get_handle;
  expected_comm.webcomm_set_comled_hdl = webcomm_set_comled_hdl;
  expected_comm.webcomm_status_channel_update = webcomm_status_channel_update;
  expected_comm.webcomm_device_channels_remove = webcomm_device_channels_remove;
  expected_comm.vidiru_partner = vidiru_partner;
  expected_comm.vidiru_local_node_setup = vidiru_local_node_setup;
  expected_comm.vidiru_local_node_check = vidiru_local_node_check;
  expected_comm.vidiru_node_rename = vidiru_node_rename;
  expected_comm.vidiru_local_node_assign = vidiru_local_node_assign;
  expected_comm._vidiru_node_assign = _vidiru_node_assign;
  expected_comm.vidiru_node_id_assign = vidiru_node_id_assign;
  expected_comm.vidiru_node_remove = vidiru_node_remove;
  expected_comm.vidiru_node_find = vidiru_node_find;
  expected_comm.vidiru_node_id_find = vidiru_node_id_find;
  expected_comm.vidiru_ip_address_properties = vidiru_ip_address_properties;
  expected_comm.vidiru_new_node = vidiru_new_node;
  expected_comm.vidiru_node_dump2 = vidiru_node_dump2_record;
  // The lock and unlock rows name the same two functions in the console table, so both layers work
  // on one port lock. Replacing one half, or only one table's pair, would split that.
  expected_comm._vidiru_port_lock = _vidiru_port_lock;
  expected_comm._vidiru_port_unlock = _vidiru_port_unlock;
  expected_comm.vidiru_ipr_update_request = vidiru_ipr_update_request;
  expected_comm.vidiru_ipr_update_request_all = vidiru_ipr_update_request_all;
  expected_comm.vidiru_netdevice_interface_shutdown = vidiru_netdevice_interface_shutdown;
  expected_comm.vidiru_local_netdevice_shutdown = vidiru_local_netdevice_shutdown;
  expected_comm.vidiru_remote_netdevice_shutdown = vidiru_remote_netdevice_shutdown;
  expected_comm.vidiru_console_ipr_update_request = vidiru_console_ipr_update_request;
  expected_comm._vidiru_connect = _vidiru_connect;
  // Most tables in this test that have a zez_data_event row take zez_data_event_array, as here.
  // The status device table is the exception and takes zez_data_event itself, so this line cannot
  // be copied there.
  expected_comm.zez_data_event = zez_data_event_array;
  expected_comm.xover_mode = xover_mode_get;
  expected_comm.xover_saved_status_read = xover_saved_status_read;
  expected_comm.xover_local_active = xover_local_active;
  expected_comm.xover_local_mode = xover_local_mode;
  expected_comm.xover_setup_check = xover_setup_check;
  EXPECT_EQ(0, memcmp(&expected_comm, &comm_hooks, sizeof comm_hooks));
  ROUTER_HOOKS expected_router = router_hooks_default;
  expected_router.device_supervisor_device_create_event = device_supervisor_device_create_event;
  expected_router._GetResultTextRoc = _GetResultTextRoc;
  expected_router.get_variable = get_variable;
  expected_router.set_variable = set_variable;
  expected_router._tally_queue_object_insert = _tally_queue_object_insert;
  expected_router._tally_queue_change_list_update = _tally_queue_change_list_update;
  expected_router._tally_queue_change_list_update2 = _tally_queue_change_list_update2;
  expected_router._tally_calc_post = _tally_calc_post;
  expected_router.onair_destination_init = onair_destination_init;
  // The start time rows go through two small wiring_ functions because the value behind them is a
  // variable, tally_start_time, and not a function. TallyRowsPointAtTheTallyEngine calls both and
  // checks that they reach it.
  expected_router.tally_start_time_get = wiring_tally_start_time_get;
  expected_router.tally_start_time_set = wiring_tally_start_time_set;
  expected_router._tally_output_object_name = _tally_output_object_name;
  expected_router.tally_queue_type_name = tally_queue_type_name;
  expected_router.tally_queue_roc_debug_lock = tally_queue_roc_debug_lock;
  expected_router.tally_queue_roc_debug_unlock = tally_queue_roc_debug_unlock;
  expected_router._tally_queue_output_object_request_evaluate = _tally_queue_output_object_request_evaluate;
  expected_router.signal_source_disconnect = signal_source_disconnect;
  expected_router.signal_destination_disconnect = signal_destination_disconnect;
  expected_router.signal_reference_find = signal_reference_find;
  expected_router.get_signal_name = get_signal_name;
  expected_router.trace_and_migrate_event = trace_and_migrate_event;
  expected_router.tally_refresh_request = tally_refresh_request;
  expected_router.tally_queue_evaluation_request = tally_queue_evaluation_request;
  expected_router.tally_onair_trace_request = tally_onair_trace_request;
  // The router table and the status device services both have a gpiport_event row, but with
  // different functions: this one for the router, wiring_gpiport_statdev_event for the status
  // devices. The shared row name does not make them interchangeable.
  expected_router.gpiport_event = wiring_gpiport_router_event;
  expected_router.vidiru_xpt_update_request = vidiru_xpt_update_request;
  expected_router.vidiru_xpt_update_cancel = vidiru_xpt_update_cancel;
  expected_router.vidiru_prelock = vidiru_prelock;
  expected_router.vidiru_unprelock = vidiru_unprelock;
  expected_router.gblnet_event = gblnet_event;
  expected_router._gblnet_status_update = _gblnet_status_update;
  expected_router.gcfload_message_check = gcfload_message_check;
  expected_router.zez_data_event = zez_data_event_array;
  expected_router.debug_usl_event = debug_usl_event;
  expected_router.wapi_router_xpt_report = wapi_router_xpt_report;
  expected_router.wapi_router_remove_report = wapi_router_remove_report;
  EXPECT_EQ(0, memcmp(&expected_router, &router_hooks, sizeof router_hooks));
  TALLY_HOOKS expected_tally = tally_hooks_default;
  expected_tally.webserver_enable = web_webserver_enable;
  expected_tally.vidiru_variable_update_request = vidiru_variable_update_request;
  expected_tally.vidiru_sdr_update_request = vidiru_sdr_update_request;
  expected_tally.rmtlog_event = wiring_rmtlog_event;
  expected_tally.ExtPortTrafficBusy = ExtPortTrafficBusy;
  expected_tally.wapi_statdev_report_request = wapi_statdev_report_request;
  expected_tally.wapi_tally_area_retrieve = wapi_tally_area_retrieve;
  // This row takes xover_local_active_any, while the console, communication and iprouter rows of
  // the same name take xover_local_active. Making them uniform would break this comparison.
  expected_tally.xover_local_active = xover_local_active_any;
  EXPECT_EQ(0, memcmp(&expected_tally, &tally_hooks, sizeof tally_hooks));
  // The serial display template evaluates through the tally engine.
  EXPECT_EQ(rdu_msg_services.tally_single, &wiring_rdu_tally_single);
  // The services of this template are checked row by row, with no comparison of the whole table. A
  // row added to rdu_msg_services is therefore not covered until it gets its own line here.
  EXPECT_EQ(rdu_msg_services.tally_sdr_update_request, &tally_sdr_update_request);
  EXPECT_EQ(rdu_msg_services.SDRwait_release, &SDRwait_release);
  EXPECT_EQ(rdu_msg_services.tally_queue_logic_enable, &wiring_tally_queue_logic_enable);
  EXPECT_EQ(rdu_msg_services.debug_usl_event, &debug_usl_event);
  // The TCP router drivers' label updates go to the unit network; their changeover
  // watchdog rows to the panel, xover_local_active waits.
  IPROUTER_HOOKS expected_iprouter = iprouter_hooks_default;
  expected_iprouter._vidiru_IO_name_update = _vidiru_IO_name_update;
  expected_iprouter.xover_watchdog_register = xover_watchdog_register16;
  expected_iprouter.xover_watchdog_unregister = xover_watchdog_unregister16;
  // This changeover row is expected to be wired to the panel's function like the two watchdog rows
  // above it, so the table must not be left with its default here.
  expected_iprouter.xover_local_active = xover_local_active;
  EXPECT_EQ(0, memcmp(&expected_iprouter, &iprouter_hooks, sizeof iprouter_hooks));
  // So do the layered drivers' (the SMS-7000 indexed driver's name replies).
  LAYERED_HOOKS expected_layered = layered_hooks_default;
  expected_layered._vidiru_IO_name_update = _vidiru_IO_name_update;
  expected_layered.vidiru_xpt_update_request = vidiru_xpt_update_request;
  // The layered table takes the plain register and unregister functions and the update function
  // ending in 32. The iprouter, rtrdrv, inhouse and serialrouter tables take the ones ending in
  // 16. The rows have the same names everywhere, so the ending is what to check when copying lines
  // between these blocks.
  expected_layered.xover_watchdog_register = xover_watchdog_register;
  expected_layered.xover_watchdog_update = xover_watchdog_update32;
  expected_layered.xover_watchdog_unregister = xover_watchdog_unregister;
  EXPECT_EQ(0, memcmp(&expected_layered, &layered_hooks, sizeof layered_hooks));
  RTRDRV_HOOKS expected_rtrdrv = rtrdrv_hooks_default;
  expected_rtrdrv.dbg_page_type_enable = dbg_page_type_enable;
  expected_rtrdrv.xover_watchdog_register = xover_watchdog_register16;
  expected_rtrdrv.xover_watchdog_update = xover_watchdog_update16;
  expected_rtrdrv.xover_watchdog_unregister = xover_watchdog_unregister16;
  EXPECT_EQ(0, memcmp(&expected_rtrdrv, &rtrdrv_hooks, sizeof rtrdrv_hooks));
  INHOUSE_HOOKS expected_inhouse = inhouse_hooks_default;
  expected_inhouse.dbg_page_type_enable = dbg_page_type_enable;
  // Only register and unregister are expected to be wired in this table, whereas the rtrdrv and
  // serialrouter tables also get an update function.
  expected_inhouse.xover_watchdog_register = xover_watchdog_register16;
  expected_inhouse.xover_watchdog_unregister = xover_watchdog_unregister16;
  EXPECT_EQ(0, memcmp(&expected_inhouse, &inhouse_hooks, sizeof inhouse_hooks));
  SERIALROUTER_HOOKS expected_serialrouter = serialrouter_hooks_default;
  expected_serialrouter.xover_watchdog_register = xover_watchdog_register16;
  expected_serialrouter.xover_watchdog_update = xover_watchdog_update16;
  expected_serialrouter.xover_watchdog_unregister = xover_watchdog_unregister16;
  EXPECT_EQ(0, memcmp(&expected_serialrouter, &serialrouter_hooks, sizeof serialrouter_hooks));
  STATDEV_HOOKS expected_statdev = statdev_hooks_default;
  expected_statdev.dbg_page_type_enable = dbg_page_type_enable;
  expected_statdev.zez_data_event = zez_data_event;
  expected_statdev.ExtPortRequestTimeReport = ExtPortRequestTimeReport;
  expected_statdev.ExtPortRequestDateReport = ExtPortRequestDateReport;
  EXPECT_EQ(0, memcmp(&expected_statdev, &statdev_hooks, sizeof statdev_hooks));
  // The drivers' entry points come from the program's table of descriptors.
  EXPECT_EQ(statdev_drivers, driver_table_by_type);
  // Two views of the drivers are installed: one looked up by device type through statdev_driver,
  // and this list, which comm_drivers_each walks. A driver can be right in one and wrong in the
  // other, so the type lookups and the walks below are checked separately.
  EXPECT_EQ(comm_drivers, driver_table_list);
  EXPECT_EQ(statdev_driver(SD_RDU_TSLC)->evaluation_request, &rdutslc_evaluation_request);
  // One driver can serve several device types: SD_RDU_PRD2 and SD_RDU_TSLC both lead to functions
  // of rdutslc. The next two lines check the same for types served by rdunet and vipnet.
  EXPECT_EQ(statdev_driver(SD_RDU_PRD2)->change_post, &rdutslc_change_post);
  EXPECT_EQ(statdev_driver(SD_RDU_HVFRM)->traced_evaluation_request, &rdunet::_rdu2110e_evaluation_request);
  EXPECT_EQ(statdev_driver(SD_RDU_ULM4HD)->change_post, &vipnet::vipnet_change_post);
  EXPECT_EQ(statdev_driver(SD_RDU_6630)->direct_text_setup, &rdu_msge::rdu_direct_text_setup);
  // The entry for this type mixes two modules: its direct text setup comes from rdu_msge and its
  // change post from zndr. Neither module can be taken as the full driver of the type.
  EXPECT_EQ(statdev_driver(SD_RDU_6630)->change_post, &zndr_change_post);
  // A type without a descriptor gives a null pointer and not an empty descriptor, so a caller has
  // to test the result before using it. The lines around this one dereference directly because
  // their types are known to be in the table.
  EXPECT_EQ(statdev_driver(SD_RDU_PROBEL), nullptr);
  EXPECT_NE(statdev_driver(SD_RDU_VIPNET)->port_prelock, nullptr);
  // The tally engine's calls into the drivers, in the order of the list it walks.
  using Busy = BOOL (*)();
  using Update = void (*)();
  using PortLock = decltype(&kldo::kldo_port_lock);
  // Each vector collects one kind of entry point in the order the walk meets it. Comparing whole
  // vectors then checks three things at once: which drivers take part, that none is there twice,
  // and their order.
  std::vector<Busy> report_busy, release_busy;
  std::vector<Update> intensity, output_trace, input_trace, new_device, event_clear, dumps;
  std::vector<PortLock> port_locks;
  std::vector<const DRIVER_DESC*> prelocks, alarms;
  // A driver leaves a row null when it has no part in that walk, so the null tests skip it and do
  // not count it as an error. A driver that newly fills a row shows up as an extra element in the
  // matching list below.
  comm_drivers_each([&](const DRIVER_DESC& d) {
    if (d.report_busy) report_busy.push_back(d.report_busy);
    if (d.release_busy) release_busy.push_back(d.release_busy);
    if (d.intensity_update) intensity.push_back(d.intensity_update);
    if (d.output_name_trace) output_trace.push_back(d.output_name_trace);
    if (d.input_name_trace) input_trace.push_back(d.input_name_trace);
    if (d.port_lock) port_locks.push_back(d.port_lock);
    if (d.evaluation_prelock) prelocks.push_back(&d);
    // The descriptor is stored, once, when either of its two alarm rows is set. A driver that
    // supplied only one of them would still appear in the list and be noticed.
    if (d.get_alarm_status || d.get_alarm_name) alarms.push_back(&d);
    if (d.new_device) new_device.push_back(d.new_device);
    if (d.event_clear) event_clear.push_back(d.event_clear);
    // Both kinds of dump go into one vector, so the result shows that a driver's event dump comes
    // directly before its own info dump. kframe fills both and gives two neighbouring elements,
    // then vipnet adds one, which makes the three expected below.
    if (d.event_dump) dumps.push_back(d.event_dump);
    if (d.info_dump) dumps.push_back(d.info_dump);
  });
  // The communication area's walks: the start-up refresh of comm_new_device and the
  // system snapshot's clear and dumps, in this order.
  EXPECT_EQ(new_device, (std::vector<Update>{kldk2_new_device, rdutslu_new_device, rdutsl5u_new_device,
                                             rdu_msge::rdu_msg_new_device, kldo::kldo_new_device, zndr_new_device,
                                             tsl_msg_new_device, rdunet::rdu2110e_msg_new_device}));
  EXPECT_EQ(event_clear, std::vector<Update>{kframe_event_clear});
  EXPECT_EQ(dumps, (std::vector<Update>{kframe_event_dump, kframe_info_dump, vipnet::vipnet_socket_dump}));
  // The extra parentheses around the vector are needed because EXPECT_EQ is a macro and the
  // preprocessor would split its arguments at the commas inside the braces. The lists with one
  // element have no such comma and do without.
  EXPECT_EQ(report_busy, (std::vector<Busy>{rdu_msge::rdu_msg_busy, kldo::kldo_busy, zndr_busy, tsl_msg_busy,
                                            rdunet::rdu2110e_msg_busy, rdu_zizu_busy}));
  // The first five drivers are the same as in the report list, and only the last differs: rdu_zizu
  // holds back reports, avenue holds back the release. A driver that should do both must fill both
  // rows of its descriptor.
  EXPECT_EQ(release_busy, (std::vector<Busy>{rdu_msge::rdu_msg_busy, kldo::kldo_busy, zndr_busy, tsl_msg_busy,
                                             rdunet::rdu2110e_msg_busy, avenue_busy}));
  EXPECT_EQ(intensity, (std::vector<Update>{rdu_msge::rdu_msg_intensity_update, tsl_msg_intensity_update,
                                            rdunet::rdu2110e_msg_intensity_update}));
  EXPECT_EQ(output_trace, std::vector<Update>{sonyname_output_trace});
  EXPECT_EQ(input_trace, std::vector<Update>{sonyname_input_trace});
  // The port locks are compared in list order too, so moving one of these three drivers within
  // driver_table_list changes the result here even though the set of locks stays the same.
  EXPECT_EQ(port_locks, (std::vector<PortLock>{rdu2170::rdu2170_port_lock, kldo::kldo_port_lock, zndr_port_lock}));
  EXPECT_EQ(prelocks, std::vector<const DRIVER_DESC*>{&rdu_msge::rdu_msg_driver});
  // A mismatch here leaves the function at once, so the tables after this point are not checked in
  // that run. TearDown still restores the shared ones.
  ASSERT_EQ(alarms, std::vector<const DRIVER_DESC*>{&kmalma_driver});
  EXPECT_EQ(kmalma_driver.get_alarm_status, &kmalma_get_alarm_status);
  EXPECT_EQ(kmalma_driver.get_alarm_name, &kmalma_get_alarm_name);
  // The display drivers' panel row is filled; their changeover rows stay on their
  // defaults until the changeover logic is built.
  UMD_HOOKS expected_umd = umd_hooks_default;
  expected_umd.zez_data_event = zez_data_event_array;
  // The changeover rows of this table are expected to hold the panel's functions, the two watchdog
  // rows with the ending 16 and xover_local_active2 below. Leaving them at their defaults would
  // fail the comparison.
  expected_umd.xover_watchdog_register = xover_watchdog_register16;
  expected_umd.xover_watchdog_unregister = xover_watchdog_unregister16;
  expected_umd.xover_local_active2 = xover_local_active2;
  expected_umd.ExtPortTrafficBusy = ExtPortTrafficBusy;
  EXPECT_EQ(0, memcmp(&expected_umd, &umd_hooks, sizeof umd_hooks));
  // The multiviewer drivers' changeover and debug-console rows are filled.
  MULTIVIEWER_HOOKS expected_multiviewer = multiviewer_hooks_default;
  expected_multiviewer.xover_watchdog_register = xover_watchdog_register16;
  expected_multiviewer.xover_watchdog_unregister = xover_watchdog_unregister16;
  expected_multiviewer.xover_local_active2 = xover_local_active2;
  // This table has both forms of the question, xover_local_active2 and xover_local_active, and
  // each row takes the function of its own name. The display and name tables only get the first.
  expected_multiviewer.xover_local_active = xover_local_active;
  expected_multiviewer.dbg_page_type_enable = dbg_page_type_enable;
  EXPECT_EQ(0, memcmp(&expected_multiviewer, &multiviewer_hooks, sizeof multiviewer_hooks));
  // The name-exchange drivers' rows are all filled.
  NAMES_HOOKS expected_names = names_hooks_default;
  expected_names.zez_data_event = zez_data_event_array;
  expected_names.xover_watchdog_register = xover_watchdog_register16;
  expected_names.xover_watchdog_unregister = xover_watchdog_unregister16;
  expected_names.xover_local_active2 = xover_local_active2;
  expected_names._vidiru_IO_name_update = _vidiru_IO_name_update;
  EXPECT_EQ(0, memcmp(&expected_names, &names_hooks, sizeof names_hooks));
  STATDEV_SERVICES expected_services = statdev_services_default;
  // Several rows here go through wiring_ functions although the router table takes the engine's
  // functions directly for similar work, such as the object insert and the change list update. A
  // line copied from the router block would therefore not match.
  expected_services.tally_calc_post = wiring_tally_calc_post;
  expected_services.tally_refresh_request = tally_refresh_request;
  expected_services.tally_queue_output_object_request_evaluate = wiring_tally_output_object_request_evaluate;
  expected_services.tally_single_evaluation_request = tally_single_evaluation_request;
  expected_services.tally_queue_evaluation_request = tally_queue_evaluation_request;
  expected_services.tally_queue_statdev_object_insert = wiring_tally_statdev_object_insert;
  expected_services.tally_queue_change_list_update2 = wiring_tally_change_list_update2;
  expected_services.tally_sdr_update_request = tally_sdr_update_request;
  expected_services.gpiport_event = wiring_gpiport_statdev_event;
  expected_services.dio5311_prelock = dio5311_prelock;
  expected_services.gpiport_change_post = wiring_gpiport_change_post;
  expected_services.gpiport_evaluation_request = gpiport_evaluation_request;
  EXPECT_EQ(0, memcmp(&expected_services, &statdev_services, sizeof statdev_services));
  }

// Every row of both tables is set: no null pointer is left for a caller to jump to.
TEST_F(WiringTest, NoRowIsEmpty) {
  wiring_fill();
  const auto no_null = [](const void* table, size_t size) {
    // The table is read as a plain array of function pointers, which holds only while every member
    // is a pointer of that size. With 8-byte pointers a table of 24 bytes is read as 3 rows. A
    // number or flag added to such a structure would be taken for a row, and a zero in it for an
    // empty one.
    const auto* rows = static_cast<void (*const*)()>(table);
    for (size_t i = 0; i < size / sizeof(void (*)()); ++i)
      if (rows[i] == nullptr) return false;
    // The helper stops at the first null row and returns only yes or no, so a failure names the
    // table through the EXPECT line but not the row.
    return true;
  };
  // A table is covered only by having its own line here; a new hook table has to be added by hand.
  EXPECT_TRUE(no_null(&exec_hooks, sizeof exec_hooks));
  EXPECT_TRUE(no_null(&system_hooks, sizeof system_hooks));
  EXPECT_TRUE(no_null(&comm_hooks, sizeof comm_hooks));
  EXPECT_TRUE(no_null(&router_hooks, sizeof router_hooks));
  EXPECT_TRUE(no_null(&tally_hooks, sizeof tally_hooks));
  EXPECT_TRUE(no_null(&cfg_hooks, sizeof cfg_hooks));
  EXPECT_TRUE(no_null(&iprouter_hooks, sizeof iprouter_hooks));
  EXPECT_TRUE(no_null(&statdev_hooks, sizeof statdev_hooks));
  EXPECT_TRUE(no_null(&umd_hooks, sizeof umd_hooks));
  EXPECT_TRUE(no_null(&multiviewer_hooks, sizeof multiviewer_hooks));
  EXPECT_TRUE(no_null(&names_hooks, sizeof names_hooks));
  EXPECT_TRUE(no_null(&statdev_services, sizeof statdev_services));
}

}  // namespace

// The tally engine's rows: its start-up step, and the rows of the lower tables that
// reach the dependency queues, the change list and the tally task.
TEST_F(WiringTest, TallyRowsPointAtTheTallyEngine) {
  wiring_fill();
  EXPECT_EQ(startup_hooks.tally_init, &tally_init);
  EXPECT_EQ(cfg_hooks.tally_setup, &tally_setup);
  EXPECT_EQ(comm_hooks._tally_calc_post, &_tally_calc_post);
  EXPECT_EQ(router_hooks._tally_queue_change_list_update, &_tally_queue_change_list_update);
  EXPECT_EQ(router_hooks.tally_queue_type_name, &tally_queue_type_name);
  // This one is called through the row and not only compared, so the text for TOOBJ_ROC is fixed
  // as well. Changing that text breaks this check even when the wiring is untouched.
  EXPECT_STREQ(router_hooks.tally_queue_type_name(TOOBJ_ROC), "TLO:ROC");
  // The start time row reads and writes the engine's own variable.
  const LONG saved = tally_start_time;
  // The two directions are tested apart. The value 0 goes in through the row and is read from the
  // variable, then 1234 goes into the variable and is read through the row. A pair of functions
  // sharing some other variable would pass a simple set and get, but not this.
  router_hooks.tally_start_time_set(0);
  EXPECT_EQ(tally_start_time, 0);
  tally_start_time = 1234;
  EXPECT_EQ(router_hooks.tally_start_time_get(), 1234);
  // The engine's start time is not among the things TearDown restores, so the saved value is put
  // back here. The checks above do not leave the function, so this line is reached in any case.
  tally_start_time = saved;
}

// The GPI port layer's rows: its own upward table, and the lower rows that wait for it.
TEST_F(WiringTest, GpiRowsPointAtTheLayerAndItsNeighbours) {
  wiring_fill();
  EXPECT_EQ(gpi_hooks._tally_queue_object_insert, &_tally_queue_object_insert);
  EXPECT_EQ(gpi_hooks.tally_output_object_validate, &tally_output_object_validate);
  EXPECT_EQ(gpi_hooks.statdev_get_info, &statdev_get_info);
  EXPECT_EQ(gpi_hooks.get_statdev_type, &get_statdev_type);
  EXPECT_EQ(gpi_hooks.gpiport_type_disabled, &gpiport_type_disabled);
  EXPECT_EQ(gpi_hooks.webserver_enable, &web_webserver_enable);
  EXPECT_EQ(exec_hooks.gpiport_setup_wait_in_progress, &gpiport_setup_wait_in_progress);
  EXPECT_EQ(statdev_services.dio5311_prelock, &dio5311_prelock);
  EXPECT_EQ(statdev_services.gpiport_evaluation_request, &gpiport_evaluation_request);
  // These last two only show that the row has moved away from its default.
  // OtherRowsKeepTheirDefaults compares both tables with the exact functions, so a wrong but
  // non-default function is caught there.
  EXPECT_NE(router_hooks.gpiport_event, router_hooks_default.gpiport_event);
  EXPECT_NE(statdev_services.gpiport_event, statdev_services_default.gpiport_event);
}

// The panel's unit records reach the unit network, the set-up console's online list
// and the serial number through their rows; the changeover's restart reaches the
// remote panels.
TEST_F(WiringTest, PanelUnitRowsPointAtTheNetArea) {
  wiring_fill();
  EXPECT_EQ(zez_unit_hooks.vidiru_node_getlist, &vidiru_node_getlist);
  // The row holds the address of the first element, so the panel reads the live list and sees
  // later changes to it. A copy of the list, even with equal content, would fail this check.
  EXPECT_EQ(zez_unit_hooks.deviceonline_list_sorted, &deviceonline_list_sorted[0]);
  EXPECT_EQ(zez_unit_hooks.serial_number, &QueryQMX_serial_number);
  EXPECT_EQ(xover_ops.zovir_restart, &zovir_restart);
}

TEST_F(WiringTest, GvgReaderRowsPointAtTheChangeoverWatchdogAndItsVariable) {
  wiring_fill();
  // Unlike most of the driver tables, switcher_hooks has no comparison of all its bytes in this
  // test. These three rows are checked one by one, and a further row would need its own line.
  EXPECT_EQ(switcher_hooks.xover_watchdog_register, &xover_watchdog_register16);
  EXPECT_EQ(switcher_hooks.xover_watchdog_update, &xover_watchdog_update16);
  EXPECT_EQ(switcher_hooks.xover_watchdog_unregister, &xover_watchdog_unregister16);
  const SYSTEM_VARIABLE* table4 = nullptr;
  for (WORD i = 0; i < SYSTEM_VARIABLE_COUNT; ++i)
    if (system_variable_list[i].type == SV_GVG4000_TABLE4) table4 = &system_variable_list[i];
  ASSERT_NE(table4, nullptr);
  EXPECT_STREQ(table4->name, "_SYSVAR_GVG4000_TABLE4");
  // The handler is called on the next line, so a wrong or null pointer has to end the case here.
  ASSERT_EQ(table4->hdlr1, &gvg4000a_variable_hdlr);
  // The handler is called through the list entry, the way a stored variable would reach it, and
  // its effect is read back through gvg4000a_table4_name. The text separates its numbers once by a
  // comma with a space and once by a space alone, so both forms have to be accepted.
  table4->hdlr1(SV_GVG4000_TABLE4, "2, 4 6");
  EXPECT_STREQ(gvg4000a_table4_name(0), "ME1K1K");
  EXPECT_STREQ(gvg4000a_table4_name(1), "ME1K2K");
  EXPECT_STREQ(gvg4000a_table4_name(2), "ME1B1K");
  EXPECT_STREQ(gvg4000a_table4_name(3), "ME1B2V");
  // The handler changed a table that belongs to the driver and that TearDown does not know. The
  // reset keeps the change from reaching later cases. An ASSERT that fails above leaves before the
  // handler has run, so there is nothing to undo on that path.
  gvg4000a_table4_reset();
}

}  // namespace QMX_UNITY_ID
