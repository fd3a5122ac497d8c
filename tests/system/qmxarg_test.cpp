// Start-up options: matching rules, every option family's form, range and message,
// the option file and the root file.
#include "system/qmxarg.h"

#include "config/cfg_options.h"
#include "config/console/console_options.h"
#include "panel/panel_options.h"
#include "tally/tally_options.h"
#include "web/web_options.h"
#include "option_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/hostlist.h"
#include "comm/serial/comasync.h"
#include "drivers/layered/encore.h"
#include "gpi/dio5311.h"
#include "comm/cpuled.h"
#include "diag/dbgpage.h"
#include "diag/rmtlog.h"
#include "exec/rws.h"
#include "exec/thread.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "exec/exec.h"
#include "system/option_globals.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "system/standins.h"
#include "net/extport_options.h"
#include "system/syscheck.h"
#include "platform/sysport.h"
#include "system/watchdog.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;

// Debug output and the console screen, as start-up brings them up.
void ensure_debug_init() {
  if (!debug_init_done) debug_init();
  if (!screen_ready) scr_init(0);
}

class OutputEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ensure_debug_init();
    option_table_install();
  }
};
::testing::Environment* const kOutputEnvironment = ::testing::AddGlobalTestEnvironment(new OutputEnvironment);

// A check run in the child after the lines were processed: empty when the settings
// are as expected, else what was wrong.
using Check = std::function<std::string()>;

template <typename T>
std::string expect_eq(const char* what, T actual, T expected) {
  if (actual == expected) return "";
  std::ostringstream s;
  s << what << " is " << actual << ", expected " << expected;
  return s.str();
}

std::string all_of(std::initializer_list<std::string> results) {
  std::string out;
  for (const std::string& r : results) out += r.empty() ? "" : r + "; ";
  return out;
}

struct OptionCase {
  const char* name;
  std::vector<const char*> lines;
  Check check;
  std::vector<const char*> printed;      // texts that must appear in the output
  std::vector<const char*> not_printed;  // texts that must not
};

// Reports from the child whether the check passed: "CHECK-OK" or "CHECK-FAIL: ...".
void run_lines_and_check(const OptionCase& c) {
  for (const char* line : c.lines) qmxarg_process(line);
  std::string failure = c.check ? c.check() : "";
  fflush(stdout);
  printf(failure.empty() ? "\nCHECK-OK\n" : "\nCHECK-FAIL: %s\n", failure.c_str());
}

const char* const kUnrecognized = "QMXARG: unrecognized argument";

std::string long_text(size_t n, char c) { return std::string(n, c); }

const std::string kLongPath = "root_file=/" + long_text(QMXARG_VALUE_MAX, 'p');
const std::string kLongLine = "x" + long_text(5000, 'y') + "=" + long_text(5000, 'z');
// Field-parser values one character over their bound, and one at it.
const std::string kLongSysvar = "SYSVAR=_SYSVAR_QMXARG,tally_hold=1" + long_text(119 - 12, ' ') + "x";
const std::string kFullSysvar = "SYSVAR=_SYSVAR_QMXARG,tally_hold=" + long_text(119 - 12, ' ') + "7";
const std::string kLongInterface = "NC-VIDIRU=" + long_text(81, 'e');
const std::string kLongAddress = "DefaultIPA0=1.2.3.4" + long_text(73, ' ') + "z";
// The name field holds 80 characters.
const std::string kLongLineName = "QMXARG: unrecognized argument x" + long_text(79, 'y') + " ";
// Its echo: the first QMXARG_LINE_MAX characters and its length.
const std::string kLongLineEcho = "Startup argument: " + kLongLine.substr(0, QMXARG_LINE_MAX) + "... (" +
                                  std::to_string(kLongLine.size()) + " characters) ";

const OptionCase kCases[] = {
    // ---- Matching rules ----
    {"file_overrides_command_line",
     {"autoreboot=on", "autoreboot=off"},
     [] { return expect_eq("autoreboot_enable", autoreboot_enable, FALSE); },
     {},
     {kUnrecognized}},
    {"option_names_are_case_sensitive",
     {"AutoReboot=on"},
     [] { return expect_eq("autoreboot_enable", autoreboot_enable, FALSE); },
     {"QMXARG: unrecognized argument AutoReboot "},
     {}},
    {"switch_keywords_ignore_case",
     {"FATAL_ERROR=OFF"},
     [] { return expect_eq("error_fatal", error_fatal, FALSE); },
     {"QMXARG: fatal_error=off"},
     {kUnrecognized}},
    {"switch_on_prints_keyword_as_table_writes_it",
     {"fatal_error=off", "Fatal_Error=Enable"},
     [] { return expect_eq("error_fatal", error_fatal, TRUE); },
     {"QMXARG: fatal_error=on"},
     {}},
    {"indented_comment_is_not_a_comment",
     {" ;note"},
     nullptr,
     {"Startup argument:  ;note", "QMXARG: unrecognized argument ;note "},
     {}},
    {"comment_empty_and_line_ending_lines_are_silent",
     {";note", "", "\n", "\r\n", "\r"},
     nullptr,
     {},
     {"Startup argument", kUnrecognized}},
    {"echo_leaves_off_the_line_ending",
     {"autoreboot=on\r\n"},
     [] { return expect_eq("autoreboot", autoreboot_enable, TRUE); },
     {"Startup argument: autoreboot=on "},
     {}},
    // A known option with a value it does not take is named with the value and what it
    // takes (not called unrecognised, nor silently passed over), and keeps its setting.
    {"switch_with_other_value_is_reported_and_kept",
     {"fatal_error=off", "fatal_error=maybe"},
     [] { return expect_eq("error_fatal", error_fatal, FALSE); },
     {"QMXARG: bad value fatal_error=maybe (takes on, off, enable or disable) - ignored "},
     {kUnrecognized, "QMXARG: fatal_error=on"}},
    {"switch_value_blank_after_is_part_of_value",
     {"fatal_error=off", "fatal_error=on "},
     [] { return expect_eq("error_fatal", error_fatal, FALSE); },
     {"QMXARG: bad value fatal_error=on"},
     {kUnrecognized, "QMXARG: fatal_error=on"}},
    {"switch_blank_before_equals_is_unrecognised",
     {"fatal_error=off", "fatal_error =on"},
     [] { return expect_eq("error_fatal", error_fatal, FALSE); },
     {"QMXARG: unrecognized argument fatal_error  "},
     {}},
    {"switch_blank_after_equals_is_skipped",
     {"fatal_error=off", "fatal_error= on"},
     [] { return expect_eq("error_fatal", error_fatal, TRUE); },
     {"QMXARG: fatal_error=on"},
     {}},
    {"switch_without_value_is_reported_and_kept",
     {"fatal_error"},
     [] { return expect_eq("error_fatal", error_fatal, TRUE); },
     {"QMXARG: bad value fatal_error= (takes on, off, enable or disable) - ignored "},
     {kUnrecognized}},
    {"serial_enable_other_word_is_reported_and_kept",
     {"serial_enable=no"},
     [] { return expect_eq("serial_enable", serial_enable, TRUE); },
     {"QMXARG: bad value serial_enable=no (takes on, off, enable or disable) - ignored "},
     {kUnrecognized}},
    {"on_off_row_other_word_is_reported_and_kept",
     {"restart_log=yes", "coredump_create=maybe"},
     nullptr,
     {"QMXARG: bad value restart_log=yes (takes on or off) - ignored ",
      "QMXARG: bad value coredump_create=maybe (takes enable, disable, on or off) - ignored "},
     {kUnrecognized}},
    {"debug_file_limit",
     {"debug_file_limit=16", "debug_file_limit=big", "debug_file_limit=4194304"},
     [] { return expect_eq("debug_file_limit_kb", debug_file_limit_kb, static_cast<DWORD>(16)); },
     {"QMXARG: bad value debug_file_limit=big (takes 0 for no limit or a size in KiB, 1 to 4194303) - ignored ",
      "QMXARG: bad value debug_file_limit=4194304 ("},
     {kUnrecognized}},
    {"every_switch_row_writes_its_setting",
     {"cpuled_blink=on", "lock_check_enable=enable", "stdmsg=on", "standard_output_enable=on", "VOD4000_exit=off",
      "system_context_dump=on", "use_multi_partition=on", "stop_on_startup=on"},
     [] {
       return all_of({expect_eq("cpuled_activity_blink", cpuled_activity_blink, TRUE),
                      expect_eq("lock_level_error_detect", lock_level_error_detect, TRUE),
                      expect_eq("VOD4000_exit_enabled", VOD4000_exit_enabled, FALSE),
                      expect_eq("system_context_dump", system_context_dump, TRUE),
                      expect_eq("use_multi_partition", use_multi_partition, TRUE),
                      expect_eq("FtpServerHold", FtpServerHold, TRUE)});
     },
     {"QMXARG: lock_check_enable=on", "QMXARG: VOD4000_exit=off"},
     {kUnrecognized}},
    {"standard_output_off_silences_std_printf",
     {"stdmsg=off", "tally_hold=5000"},
     [] { return expect_eq("standard_output_enable", standard_output_enable, FALSE); },
     {},
     {"tally_holdoff_time"}},
    {"over_long_line_is_bounded", {kLongLine.c_str()}, nullptr, {kLongLineName.c_str(), kLongLineEcho.c_str()}, {}},
    {"over_long_value_is_refused",
     {kLongPath.c_str()},
     [] { return expect_eq("cfg path", std::string(fileuser_cfg_path), std::string()); },
     {"QMXARG: root_file value too long (more than 95 characters) - ignored "},
     {kUnrecognized}},
    {"over_long_field_values_are_refused",
     {kLongSysvar.c_str(), "uipcom=off,1234567890", kLongInterface.c_str(), kLongAddress.c_str(),
      "uipbootloader=disable12345"},
     [] {
       return all_of({expect_eq("tally_holdoff_time", tally_holdoff_time, 500),
                      expect_eq("com1", zez_com1_port, static_cast<LPORT>(0)),
                      expect_eq("vidiru", std::string(comtcpip_str_vidiru_network_device), std::string()),
                      expect_eq("slot 0", comtcpip_default_ip_address[0], static_cast<DWORD>(0)),
                      expect_eq("bootloader", zez_bootloader_enable, TRUE)});
     },
     {"QMXARG: SYSVAR value too long (more than 119 characters) - ignored ",
      "QMXARG: uipcom value too long (more than 9 characters) - ignored ",
      "QMXARG: NC-VIDIRU value too long (more than 80 characters) - ignored ",
      "QMXARG: DefaultIPA0 value too long (more than 80 characters) - ignored ",
      "QMXARG: uipbootloader value too long (more than 9 characters) - ignored "},
     {kUnrecognized}},
    {"field_values_at_their_bound_are_taken",
     {kFullSysvar.c_str()},
     [] { return expect_eq("tally_holdoff_time", tally_holdoff_time, 7); },
     {},
     {"too long"}},
    {"word_form_without_value_is_a_bad_value",
     {"cfgsave="},
     nullptr,
     {"QMXARG: bad value cfgsave= (takes fast or secure) - ignored "},
     {kUnrecognized}},
    {"number_form_with_word_is_a_bad_value",
     {"tally_hold=abc"},
     [] { return expect_eq("tally_holdoff_time", tally_holdoff_time, 500); },
     {"QMXARG: bad value tally_hold=abc (takes a hold-off time in ms, 0 to 1999) - ignored "},
     {kUnrecognized}},
    {"sysvar_qmxarg_applies_an_option",
     {"SYSVAR=_SYSVAR_QMXARG,autoreboot=on"},
     [] { return expect_eq("autoreboot_enable", autoreboot_enable, TRUE); },
     {"Startup argument: autoreboot=on"},
     {kUnrecognized}},
    {"sysvar_field_parser_skips_blanks",
     {"  SYSVAR = _SYSVAR_QMXARG_X , tally_hold=10"},
     [] { return expect_eq("tally_holdoff_time", tally_holdoff_time, 10); },
     {},
     {kUnrecognized}},

    // ---- Paths and files ----
    {"device_disable",
     {"device_disable=DBGPORT"},
     [] { return expect_eq("disabled", comm_device_disabled("DBGPORT"), TRUE); },
     {},
     {kUnrecognized}},
    {"statdev_disable",
     {"statdev_disable=TSL5"},
     [] { return expect_eq("disabled", statdev_type_disabled("TSL5"), TRUE); },
     {},
     {kUnrecognized}},
    {"argfile_path_accepted", {"argfile_path=/x"}, nullptr, {}, {kUnrecognized}},
    {"debug_file_mode",
     {"debug_file_mode=append"},
     [] { return expect_eq("mode", std::string(debug_file_open_mode), std::string("a")); },
     {},
     {}},
    {"debug_file_mode_other_word",
     {"debug_file_mode=append", "debug_file_mode=xyz"},
     [] { return expect_eq("mode", std::string(debug_file_open_mode), std::string("a")); },
     {},
     {kUnrecognized}},

    // ---- Debug output ----
    {"debug_flag_hex",
     {"debug_flag=0x1f,on"},
     [] { return expect_eq("flag 31", debug_flag[31], TRUE); },
     {},
     {kUnrecognized}},
    {"debug_flag_decimal_off",
     {"debug_flag=0x1f,on", "debug_flag=31,OFF"},
     [] { return expect_eq("flag 31", debug_flag[31], FALSE); },
     {},
     {kUnrecognized}},
    {"debug_flag_other_word",
     {"debug_flag=5,maybe"},
     [] { return expect_eq("flag 5", debug_flag[5], FALSE); },
     {},
     {kUnrecognized}},
    {"debug_page_type",
     {"debug_page_type=39,on", "debug_page_type=0x27,off", "debug_page_type=40,on"},
     [] { return expect_eq("page type 39", enable_page_type[39], FALSE); },
     {},
     {kUnrecognized}},
    {"debug_page_type_on",
     {"debug_page_type=39,on"},
     [] { return expect_eq("page type 39", enable_page_type[39], TRUE); },
     {},
     {}},
    {"debug_channel",
     {"debug_channel=15", "debug_channel=16"},
     [] { return expect_eq("debug_channel", debug_channel, static_cast<WORD>(15)); },
     {},
     {kUnrecognized}},
    // Range-checked before the 16-bit setting takes it: never wrapped.
    {"debug_index_beyond_16_bits_is_refused",
     {"debug_index=70000"},
     [] { return expect_eq("debug_index", debug_index, static_cast<WORD>(65535)); },
     {"QMXARG: bad value debug_index=70000 (takes 0 to 65535) - ignored "},
     {}},
    {"debug_ipaddress_hex",
     {"debug_ipaddress=c0a80001"},
     [] { return expect_eq("debug_ipaddress", debug_ipaddress, static_cast<DWORD>(0xC0A80001)); },
     {},
     {}},
    {"debug_test_mode", {"debug_test_mode=2"}, [] { return expect_eq("dbg_test_mode", dbg_test_mode, 2); }, {}, {}},
    {"debug_page",
     {"debug_page=3,260"},
     [] {
       return all_of({expect_eq("page_type", page_type, static_cast<WORD>(3)),
                      expect_eq("page_no", page_no, static_cast<WORD>(4))});
     },
     {},
     {kUnrecognized}},
    {"debug_verbosity",
     {"debug_verbosity=256"},
     [] { return expect_eq("verbosity", debug_output_verbosity, static_cast<WORD>(256)); },
     {},
     {}},
    {"remote_logger",
     {"remote_logger=DEBUG_ONLY"},
     [] { return expect_eq("rmtlog_enable", rmtlog_enable, RMTLOG_DEBUG_ONLY); },
     {},
     {}},
    {"remote_logger_ascii",
     {"remote_logger=debug", "remote_logger=ascii"},
     [] { return expect_eq("rmtlog_enable", rmtlog_enable, RMTLOG_ON); },
     {},
     {}},
    {"rmtlog_realtime",
     {"rmtlog_realtime=enable"},
     [] { return expect_eq("rmtlog_include_realtime", rmtlog_include_realtime, TRUE); },
     {},
     {}},
    {"restart_log_on_only",
     {"restart_log=enable", "restart_log=ON"},
     [] { return expect_eq("restart_log_enable", restart_log_enable, TRUE); },
     {},
     {}},
    {"vga_output_bad_word",
     {"vga_output=maybe"},
     [] { return expect_eq("vga_output", vga_output, TRUE); },
     {"Bad vga_output assignment: vga_output value remains at 1 "},
     {}},
    {"vga_output_off", {"vga_output=off"}, [] { return expect_eq("vga_output", vga_output, FALSE); }, {}, {"Bad vga"}},
    {"coredump_switches",
     {"coredump_create=disable", "coredump_backtrace=off"},
     [] {
       return all_of({expect_eq("coredump_create", coredump_create, FALSE),
                      expect_eq("coredump_backtrace", coredump_backtrace, FALSE)});
     },
     {},
     {}},

    // ---- Start-up, watchdog and supervision ----
    {"reboot_time",
     {"reboot_time=15000", "reboot_time=off", "reboot_time=0", "reboot_time=-5"},
     [] { return expect_eq("reboot_timeout", reboot_timeout, 15000); },
     {},
     {kUnrecognized}},
    {"watchdog_start_time_seconds",
     {"watchdog_start_time=0:45"},
     [] { return expect_eq("schedule", watchdog_schedule_time, 45000); },
     {"QMXARG: watchdog start time: 0:45=45000  milliseconds "},
     {}},
    {"watchdog_start_time_zero_ignored",
     {"watchdog_start_time=0:0"},
     [] { return expect_eq("schedule", watchdog_schedule_time, 120000); },
     {},
     {"watchdog start time", kUnrecognized}},
    {"watchdog_start_time_minutes_with_blanks",
     {"watchdog_start_time = 3 : 00"},
     [] { return expect_eq("schedule", watchdog_schedule_time, 180000); },
     {"=180000  milliseconds"},
     {}},
    {"watchdog_start_time_overflow_refused",
     {"watchdog_start_time=99999999999999999999:0"},
     [] { return expect_eq("schedule", watchdog_schedule_time, 120000); },
     {},
     {"watchdog start time"}},
    {"task_check_on_delays_watchdog",
     {"watchdog_start_time=1:00", "task_check=on"},
     [] {
       return all_of({expect_eq("schedule", watchdog_schedule_time, 120000),
                      expect_eq("enable", exec_task_check_enable, static_cast<WORD>(TRUE)),
                      expect_eq("fatal", exec_task_check_fatal, TRUE)});
     },
     {"task_check flags", "Task checking on so watchdog turn-on is delayed "},
     {}},
    {"task_check_late_watchdog_stays",
     {"watchdog_start_time=5:00", "task_check1=report"},
     [] {
       return all_of(
           {expect_eq("schedule", watchdog_schedule_time, 300000), expect_eq("fatal", exec_task_check_fatal, FALSE)});
     },
     {"task_check flags"},
     {"watchdog turn-on is delayed"}},
    {"task_check_raw_does_not_delay",
     {"watchdog_start_time=1:00", "task_check_enable=report:raw"},
     [] {
       return all_of({expect_eq("schedule", watchdog_schedule_time, 60000),
                      expect_eq("enable", exec_task_check_enable, static_cast<WORD>(TRUE)),
                      expect_eq("fatal", exec_task_check_fatal, FALSE)});
     },
     {},
     {"watchdog turn-on is delayed"}},
    {"task_check_off_keeps_fatal",
     {"task_check=report", "task_check=off"},
     [] {
       return all_of({expect_eq("enable", exec_task_check_enable, static_cast<WORD>(FALSE)),
                      expect_eq("fatal", exec_task_check_fatal, FALSE)});
     },
     {},
     {}},
    {"task_check_timeout",
     {"task_check_timeout=2999", "task_check_timeout=3000", "task_check_timeout=5x"},
     [] { return expect_eq("timeout", exec_task_check_timeout, static_cast<DWORD>(3000)); },
     {"bad taskcheck interval 2999 (ignored - timeout is still 120000) "},
     {kUnrecognized}},
    {"bootctrl_settings",
     {"bootctrl_time=300", "bootctrl_retry=3", "bootctrl_time=70000"},
     [] {
       return all_of({expect_eq("time", bootctrl_time, static_cast<WORD>(300)),
                      expect_eq("retry", bootctrl_retry, static_cast<WORD>(3))});
     },
     {},
     {}},
    {"bootctrl_disable",
     {"bootctrl_time=300", "bootctrl_retry=3", "bootctrl_retry=disable"},
     [] {
       return all_of({expect_eq("time", bootctrl_time, static_cast<WORD>(0)),
                      expect_eq("retry", bootctrl_retry, static_cast<WORD>(0))});
     },
     {},
     {}},
    {"thread_priority_ceiling",
     {"ThreadPriorityCeiling=100", "ThreadPriorityCeiling=99"},
     [] { return expect_eq("ceiling", ThreadPriorityCeiling, 99); },
     {"Bad ThreadPriorityCeiling: value remains at 50 "},
     {}},
    {"cpu_no",
     {"cpu_no=4", "cpu_no=2"},
     [] {
       return all_of({expect_eq("usingSingleCore", usingSingleCore, TRUE), expect_eq("cpuCoreno", cpuCoreno, 2)});
     },
     {"Bad CPU Core assignment: cpuCoreno value remains at -1 "},
     {}},
    {"shared_cpu",
     {"shared_cpu=3", "shared_cpu=5"},
     [] { return expect_eq("sharedCpuno", sharedCpuno, 3); },
     {"Bad Shared CPU Core assignment: sharedCpuno value remains at 3 "},
     {}},
    {"exec_message_expiry",
     {"exec_message_expiry=5000"},
     [] { return expect_eq("expiry", exec_message_expiry_time, 5000); },
     {"exec_message_expiry_time:30000=>5000 "},
     {}},
    {"biostar_accepted", {"Biostar_M7VKQ_motherboard=yes"}, nullptr, {}, {kUnrecognized}},

    // ---- Networking, consoles and configuration sharing ----
    {"webserver_off",
     {"webserver=off"},
     [] { return expect_eq("webserver", webserver_enable, FALSE); },
     {"QMXARG: Webserver disabled "},
     {}},
    {"webserver_other_word",
     {"webserver=later"},
     [] { return expect_eq("_READVAR_WEBSERVER", glbvar_standin_value("_READVAR_WEBSERVER"), std::string("?")); },
     {},
     {}},
    {"webprio",
     {"webprio=2", "webprio=2", "webprio=7"},
     [] { return expect_eq("priority", websocket_task_priority, 2); },
     {"QMXARG: websocket_priority set to 2", "QMXARG: websocket_priority remaines at 2"},
     {}},
    {"qmvwrite",
     {"qmvwrite=off"},
     [] { return expect_eq("qmvfile_enable", qmvfile_enable, FALSE); },
     {"QMXARG: QMV write disabled "},
     {}},
    {"qmvwrite_other_word",
     {"qmvwrite=x"},
     [] { return expect_eq("_READVAR_WEBSERVER", glbvar_standin_value("_READVAR_WEBSERVER"), std::string("?")); },
     {},
     {}},
    {"auto_qmvnet", {"auto_qmvnet=on"}, [] { return expect_eq("autosetup", qmvnet_autosetup, TRUE); }, {}, {}},
    {"target_qmvnet",
     {"target_qmvnet=console"},
     [] { return expect_eq("target", qmvnet_target_required, static_cast<BOOL>(2)); },
     {},
     {}},
    {"target_qmvnet_all",
     {"target_qmvnet=all"},
     [] { return expect_eq("target", qmvnet_target_required, static_cast<BOOL>(0)); },
     {},
     {}},
    {"console2_enable_on",
     {"extport_enable=off", "console2_enable=on"},
     [] {
       // The port's setting lives with the port: the system layer sets it through its row.
       const std::vector<std::string> calls = console_standin_calls();
       const bool set = std::find(calls.begin(), calls.end(), "extport_enable_set 1") != calls.end();
       return all_of({expect_eq("console2", console2_enable, TRUE), expect_eq("extport off first", extport_enable, FALSE),
                      expect_eq("extport_enable_set 1", set, true)});
     },
     {},
     {}},
    {"console2_enable_off",
     {"config_share=off", "console2_enable=off"},
     [] {
       return all_of({expect_eq("console2", console2_enable, FALSE), expect_eq("share", vidiru_config_share, TRUE)});
     },
     {},
     {}},
    {"console1_enable", {"console1_enable=off"}, [] { return expect_eq("console1", console1_enable, FALSE); }, {}, {}},
    {"timeout_qmvnet_accepted", {"timeout_qmvnet=50"}, nullptr, {}, {kUnrecognized}},
    {"cfg_transfer_number_too_big",
     {"cfg_transfer=3", "cfg_transfer=32"},
     [] { return expect_eq("cfg_transfer", cfg_transfer_enable, static_cast<DWORD>(3)); },
     {"invalid cfg transfer enable state 0x20 ", "cfg transfer enable state 3 "},
     {}},
    {"cfg_transfer_redundant",
     {"cfg_transfer=redundant"},
     [] { return expect_eq("cfg_transfer", cfg_transfer_enable, static_cast<DWORD>(CFGT_BKP)); },
     {"cfg transfer enable state 1 "},
     {}},
    // A word outside the set is refused, never read as "disable".
    {"cfg_transfer_bogus",
     {"cfg_transfer=7", "cfg_transfer=bogus"},
     [] { return expect_eq("cfg_transfer", cfg_transfer_enable, static_cast<DWORD>(7)); },
     {"QMXARG: bad value cfg_transfer=bogus (takes 0 to 31, disable, off, enable, on, redundant, expansion, "
      "webserver or no_webshare) - ignored "},
     {}},
    {"cfg_transfer_no_webshare",
     {"cfg_transfer=no_webshare"},
     [] { return expect_eq("cfg_transfer", cfg_transfer_enable, static_cast<DWORD>(CFGT_WBN)); },
     {},
     {}},
    {"connect_delay_time",
     {"connect_delay=off", "connect_delay=500"},
     [] {
       return all_of({expect_eq("delay", TCPIP_connect_delay, TRUE),
                      expect_eq("time", TCPIP_connect_delay_time, static_cast<WORD>(500))});
     },
     {"TCPConnectDelay: off ", "TCPConnectDelay: on - time=500 "},
     {}},
    {"connect_delay_out_of_range",
     {"connect_delay=1800"},
     [] { return expect_eq("time", TCPIP_connect_delay_time, static_cast<WORD>(200)); },
     {"TCPConnectDelay: (parameter 1800 out of range - ignored) "},
     {}},
    {"network_device",
     {"network_device=PCIcard"},
     [] { return expect_eq("onboard", comtcpip_use_onboard_network_device, FALSE); },
     {},
     {}},
    // A malformed address is refused, never stored as the all-ones address.
    {"default_ipa_malformed",
     {"DefaultIPA1=10.0.0.256", "DefaultIPA2 = 10.1.2.3"},
     [] {
       return all_of({expect_eq("slot 1", comtcpip_default_ip_address[1], static_cast<DWORD>(0)),
                      expect_eq("slot 2", comtcpip_default_ip_address[2], static_cast<DWORD>(0x0A010203)),
                      expect_eq("slot 0", comtcpip_default_ip_address[0], static_cast<DWORD>(0))});
     },
     {"QMXARG: bad value DefaultIPA1=10.0.0.256 (takes a dotted IPv4 address) - ignored "},
     {kUnrecognized}},
    // A name longer than the 9 characters stored is refused, never cut to another name.
    {"network_interface_names_hold_nine_characters",
     {"NC-VIDIRU=eth0.verylong", "NC-WEB=eth1", "NC-GBLNET=enp0s31f6"},
     [] {
       return all_of({expect_eq("vidiru", std::string(comtcpip_str_vidiru_network_device), std::string()),
                      expect_eq("web", std::string(comtcpip_str_web_network_device), std::string("eth1")),
                      expect_eq("gblnet", std::string(comtcpip_str_gblnet_network_device), std::string("enp0s31f6"))});
     },
     {"QMXARG: bad value NC-VIDIRU=eth0.verylong (takes a network interface name of at most 9 characters) - "
      "ignored "},
     {kUnrecognized}},
    {"pci_net_device_mask_accepted", {"PCINetDeviceMask=255"}, nullptr, {}, {kUnrecognized}},
    {"qmx_id",
     {"qmx-id=55", "qmx-id=56"},
     [] { return expect_eq("interface", my_interface_no_update, static_cast<WORD>(55)); },
     {},
     {}},
    {"console2_comm_option_leaves_priority",
     {"console2_comm_priority=1", "console2_comm_option=3"},
     [] {
       return all_of({expect_eq("option", console2_comm_option, static_cast<DWORD>(3)),
                      expect_eq("priority", console2_comm_priority, static_cast<WORD>(1))});
     },
     {"console2_comm_option:3 ", "console2_comm_option:  limit tally change reports on busy console ",
      "console2_comm_option:  limit status display reports on busy console "},
     {"do not"}},
    {"console2_comm_option_clear_bits",
     {"console2_comm_option=0"},
     nullptr,
     {"console2_comm_option: do not limit tally change reports on busy console "},
     {}},
    {"console2_comm_busy_threshold_leaves_timeout",
     {"console2_comm_busy_threshold=5"},
     [] {
       return all_of({expect_eq("threshold", console2_comm_busy_threshold, static_cast<DWORD>(5)),
                      expect_eq("timeout", console2_comm_timeout, static_cast<DWORD>(300000))});
     },
     {"console2_comm_busy_threshold:5 "},
     {}},
    {"console2_comm_timeout",
     {"console2_comm_timeout=60000"},
     [] { return expect_eq("timeout", console2_comm_timeout, static_cast<DWORD>(60000)); },
     {"console2_comm_timeout:60000 "},
     {}},
    {"console2_comm_priority_out_of_range",
     {"console2_comm_priority=3", "console2_comm_priority=9"},
     [] { return expect_eq("priority", console2_comm_priority, static_cast<WORD>(3)); },
     {"console2_comm_priority:Low ", "QMXARG: bad value console2_comm_priority=9 (takes a priority 0 to 3) - ignored "},
     {"console2_comm_priority:Med "}},
    {"wcm_from_mem", {"wcm_from_mem=disable"}, [] { return expect_eq("wcm", wcm_from_mem, FALSE); }, {}, {}},

    // ---- Tally, routers, panels and drivers ----
    {"name_tally_area_count",
     {"name_tally_area_count=8", "name_tally_area_count=9", "name_tally_area_count=0"},
     [] { return expect_eq("count", name_tally_area_count, static_cast<WORD>(8)); },
     {},
     {}},
    {"tally_hold_range",
     {"tally_hold=1999", "tally_hold=2000"},
     [] { return expect_eq("holdoff", tally_holdoff_time, 1999); },
     {"QMXARG: new \"tally_holdoff_time\" ignored (using 1999) ",
      "QMXARG: bad value tally_hold=2000 (takes a hold-off time in ms, 0 to 1999) - ignored "},
     {}},
    {"onair_trace",
     {"onair_trace=neither"},
     [] {
       return all_of(
           {expect_eq("onair", trace_onair_enable, FALSE), expect_eq("area", trace_tally_area_enable, FALSE)});
     },
     {"Onair Trace: none "},
     {}},
    {"onair_trace_legacy",
     {"onair_trace=old"},
     [] {
       return all_of({expect_eq("onair", trace_onair_enable, TRUE), expect_eq("area", trace_tally_area_enable, FALSE)});
     },
     {"Onair Trace: legacy mode "},
     {}},
    {"trace_option",
     {"trace_option=none", "trace_option=NameMigrateToExtern"},
     [] { return expect_eq("bitmap", trace_option_bitmap, static_cast<DWORD>(TOBM_NM_EXTERN)); },
     {},
     {}},
    {"xpt_trace_max",
     {"xpt_trace_max=20", "xpt_trace_max=0"},
     [] { return expect_eq("levels", trace_level_maximum, static_cast<WORD>(20)); },
     {"xpt trace max levels=20 ", "xpt trace max levels=20 (invalid setting ignored) "},
     {}},
    {"tally_refresh_digits_only",
     {"tally_refresh_repeat_time=45000", "tally_refresh_interval=5x", "tally_refresh_repeat_count=3"},
     [] {
       return all_of({expect_eq("time", tally_evaluate_all_timer_value, 45000),
                      expect_eq("interval", tally_evaluate_all_interval, 20),
                      expect_eq("count", tally_evaluate_all_repeat_count_value, 3)});
     },
     {},
     {kUnrecognized}},
    {"tally_refresh_mode",
     {"tally_refresh_mode=TallyTask"},
     [] { return expect_eq("in tally task", tally_refresh_in_tally_task, TRUE); },
     {},
     {}},
    {"tq_chglist",
     {"tq_chglist_limit=100", "tq_chglist_timeout=9000"},
     [] {
       return all_of({expect_eq("limit", tally_queue_change_list_limit, static_cast<DWORD>(100)),
                      expect_eq("timeout", tally_queue_change_list_timeout, 9000)});
     },
     {"tq_chglist_limit:2000=>100 ", "tq_chglist_timeout:30000=>9000 "},
     {}},
    {"cfgsave",
     {"cfgsave=secure"},
     [] { return expect_eq("fast", cfg_file_fast_save, FALSE); },
     {"CFGSAVE mode: secure "},
     {}},
    {"cfgbufwait",
     {"cfgbufwait=300", "cfgbufwait=1000"},
     [] {
       return all_of({expect_eq("enable", cfgbuf_wait_enable, TRUE),
                      expect_eq("time", cfgbuf_wait_time, static_cast<DWORD>(300))});
     },
     {"CfgBufWait: on - time=300 ", "CfgBufWait: (parameter 1000 out of range - ignored) "},
     {}},
    {"xover_default_mode",
     {"xover_default_mode=fail_on"},
     [] { return expect_eq("mode", xover_mode, static_cast<WORD>(XOM_FAIL_ON)); },
     {"Changeover mode: go active on VUR fail"},
     {}},
    {"xover_sim", {"xover_sim=on"}, [] { return expect_eq("timer", xover_sim_timer, 1); }, {}, {}},
    {"multiport_fail_check",
     {"multiport_fail_check=include_enet"},
     [] { return expect_eq("check", comled_multiport_failure_check, static_cast<BOOL>(2)); },
     {},
     {}},
    {"task_check2_number",
     {"task_check2=7"},
     [] { return expect_eq("check", comled_multiport_failure_check, static_cast<BOOL>(7)); },
     {},
     {}},
    {"multiport_fail_fatal",
     {"multiport_fail_fatal=off"},
     [] { return expect_eq("fatal", comled_multiport_failure_fatal, FALSE); },
     {},
     {}},
    {"encore_polltime",
     {"encore_polltime=600", "encore_polltime=499"},
     [] { return expect_eq("polltime", encore_polltime, static_cast<WORD>(600)); },
     {"QMXARG: new \"encore_polltime\" ignored (using 600) "},
     {}},
    {"dio5311_delay_time",
     {"dio5311_delay=off", "dio5311_delay=25"},
     [] {
       return all_of(
           {expect_eq("delay", dio5311_delay, TRUE), expect_eq("time", dio5311_delay_time, static_cast<DWORD>(25))});
     },
     {},
     {}},
    {"tcp5312_wait_msec",
     {"tcp5312_wait_msec=2000"},
     [] { return expect_eq("wait", tcp5312_wait_msec, static_cast<DWORD>(2000)); },
     {"\t(1000=>2000) "},
     {}},
    {"output_change_queue",
     {"output_change_queue_limit=50", "output_change_queue_timeout=7000"},
     [] {
       return all_of({expect_eq("limit", dio5312_output_change_queue_limit, static_cast<WORD>(50)),
                      expect_eq("timeout", dio5312_output_change_queue_timeout, 7000)});
     },
     {"tq_chglist_limit:2000=>50 ", "tq_chglist_timeout:30000=>7000 "},
     {}},
    {"zez_event_queue",
     {"zez_event_queue_limit=100", "zez_event_queue_timeout=10"},
     [] {
       return all_of({expect_eq("limit", event_queue_limit, static_cast<DWORD>(100)),
                      expect_eq("timeout", event_queue_timeout, 10)});
     },
     {"tq_chglist_limit:8000=>100 ", "tq_chglist_timeout:30000=>10 "},
     {}},
    {"uipcom",
     {"uipcom = off,3"},
     [] {
       return all_of({expect_eq("com1", zez_com1_port, static_cast<LPORT>(13)),
                      expect_eq("com2", zez_com2_port, static_cast<LPORT>(3))});
     },
     {},
     {kUnrecognized}},
    // The field keeps its blank, so "off " is neither "off" nor a port: refused, never
    // read as port 0.
    {"uipcom_value_keeps_blanks",
     {"uipcom=off ,4"},
     [] {
       return all_of({expect_eq("com1", zez_com1_port, static_cast<LPORT>(0)),
                      expect_eq("com2", zez_com2_port, static_cast<LPORT>(12))});
     },
     {"QMXARG: bad value uipcom=off ,4 (takes two ports (off or 0 to 15) between a comma) - ignored "},
     {kUnrecognized}},
    {"uipbootloader",
     {" uipbootloader = disable"},
     [] { return expect_eq("bootloader", zez_bootloader_enable, FALSE); },
     {},
     {kUnrecognized}},
    {"console1_address_options_share_setting",
     {"console1_umd_address=on"},
     [] { return expect_eq("mvp", statdev_console1_mvp_address, TRUE); },
     {},
     {}},
    {"con2bkp_check",
     {"con2bkp_check=crc"},
     [] { return expect_eq("conbkp", syschk_conbkp, static_cast<WORD>(2)); },
     {},
     {}},
};

class OptionCaseTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionCaseTest, SetsAndPrints) {
  const OptionCase& c = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    run_lines_and_check(c);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("CHECK-OK"), std::string::npos) << r.output;
  for (const char* text : c.printed)
    EXPECT_NE(r.output.find(text), std::string::npos) << "missing: " << text << "\n" << r.output;
  for (const char* text : c.not_printed)
    EXPECT_EQ(r.output.find(text), std::string::npos) << "unexpected: " << text << "\n" << r.output;
}

INSTANTIATE_TEST_SUITE_P(Options, OptionCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// ---- Return values ----

struct ResultCase {
  const char* line;
  BOOL result;
};

const ResultCase kResults[] = {
    {";comment", FALSE},
    {"", FALSE},
    {"\r\n", FALSE},
    {"autoreboot=on", TRUE},
    {"fatal_error=on", FALSE},
    {"fatal_error=x", FALSE},
    {"no_such_option=1", FALSE},
    {"tally_hold=5000", TRUE},
    {"SYSVAR=_SYSVAR_X,1", TRUE},
};

TEST(QmxargProcess, ResultTellsNamedOptionsApart) {
  for (const ResultCase& c : kResults) {
    auto r = run_in_child([&] { _exit(qmxarg_process(c.line) == c.result ? 0 : 9); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << "line: " << c.line << "\n" << r.output;
  }
}

TEST(QmxargProcess, SwitchTableHasEveryKeywordOnceAndEachIsRecognised) {
  ASSERT_EQ(sizeof qmxarg_std_boolean / sizeof qmxarg_std_boolean[0], QMXARG_STD_BOOLEAN_COUNT);
  for (const tag_qmxarg_std_boolean& row : qmxarg_std_boolean) {
    ASSERT_NE(row.flag, nullptr) << row.keyword;
    EXPECT_TRUE(qmxarg_check_booleans(row.keyword)) << row.keyword;
    std::string upper = row.keyword;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(qmxarg_check_booleans(upper.c_str())) << upper;
  }
  EXPECT_FALSE(qmxarg_check_booleans("autoreboot"));
  EXPECT_FALSE(qmxarg_check_booleans(""));
  EXPECT_EQ(std::string(qmxarg_std_boolean[0].keyword), "auto_variable");
  EXPECT_EQ(std::string(qmxarg_std_boolean[31].keyword), "system_context_dump");
  // stdmsg and standard_output_enable are the same setting.
  EXPECT_EQ(qmxarg_std_boolean[10].flag, qmxarg_std_boolean[28].flag);
}

TEST(QmxargProcess, OutOfRangeDebugFlagsChangeNothing) {
  auto r = run_in_child([] {
    BOOL before[DEBUG_FLAG_COUNT];
    memcpy(before, debug_flag, sizeof before);
    for (const char* line : {"debug_flag=200,on", "debug_flag=160,on", "debug_flag=-1,on", "debug_flag=0xa0,on",
                             "debug_flag=0xffffffffffffffffff,on", "debug_page_type=40,on", "debug_page_type=-1,on"})
      qmxarg_process(line);
    _exit(memcmp(before, debug_flag, sizeof before) == 0 ? 0 : 9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("unrecognized"), std::string::npos) << r.output;
}

TEST(QmxargProcess, SysvarCheckIgnoresOtherTypes) {
  auto r = run_in_child([] {
    qmxarg_check(SV_VIZ1000_BOOT, "", "autoreboot=on");
    BOOL other = autoreboot_enable;
    qmxarg_check(SV_QMXARG, "_ANY", "autoreboot=on");
    _exit(other == FALSE && autoreboot_enable == TRUE ? 0 : 9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.output;
}

// ---- Option file ----

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string system_dir(const TempDir& dir) { return dir.path() + "/root/QMXSYS"; }

void make_unit_dirs(const TempDir& dir) {
  for (const char* sub : {"/root", "/root/QMXSYS", "/home", "/home/QMXLOG"}) mkdir((dir.path() + sub).c_str(), 0755);
}

TEST(QmxargRead, CommandLineFirstThenFileWins) {
  TempDir dir;
  make_unit_dirs(dir);
  write_file(system_dir(dir) + "/QMXARG.TXT",
             "; unit options\nautoreboot=off\r\ntally_hold=700\n\n  ;indented\nfatal_error=off\n");
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    qmxarg_process("autoreboot=on");
    qmxarg_process("tally_hold=100");
    qmxarg_read();
    _exit(autoreboot_enable == FALSE && tally_holdoff_time == 700 && error_fatal == FALSE ? 0 : 9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("QMXARG file found"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("QMXARG: unrecognized argument ;indented "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("unit options"), std::string::npos) << r.output;
}

TEST(QmxargRead, MissingFileIsSilent) {
  TempDir dir;
  make_unit_dirs(dir);
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    qmxarg_read();
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.find("QMXARG"), std::string::npos) << r.output;
}

// ---- The option file's lines ----

struct LineCase {
  const char* name;
  std::string file;
  std::vector<std::pair<QmxargLine, std::string>> lines;  // each line: its kind and the buffer's text
};

std::string chars(size_t n, char c) { return std::string(n, c); }

const LineCase kLineCases[] = {
    {"endings_lf_crlf_and_none_at_the_end", "a=1\nb=2\r\n\r\nc=3",
     {{QmxargLine::Text, "a=1"}, {QmxargLine::Text, "b=2"}, {QmxargLine::Text, ""}, {QmxargLine::Text, "c=3"}}},
    {"a_cr_inside_a_line_is_kept", "a=1\r2\n\n", {{QmxargLine::Text, "a=1\r2"}, {QmxargLine::Text, ""}}},
    {"empty_file", "", {}},
    {"at_the_bound_with_its_ending", chars(QMXARG_LINE_MAX, 'x') + "\r\nz\n",
     {{QmxargLine::Text, chars(QMXARG_LINE_MAX, 'x')}, {QmxargLine::Text, "z"}}},
    {"over_the_bound_then_the_next_line", chars(QMXARG_LINE_MAX, 'x') + "tally_hold=9\nz",
     {{QmxargLine::TooLong, chars(QMXARG_LINE_MAX, 'x')}, {QmxargLine::Text, "z"}}},
    {"nul_then_the_next_line", std::string("a=4\0" "2\nz\n", 8),
     {{QmxargLine::HoldsNul, "a=4"}, {QmxargLine::Text, "z"}}},
};

class QmxargReadLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(QmxargReadLineTest, EveryLineWholeOrRefusedWholeThenTheNext) {
  const LineCase& c = GetParam();
  std::string bytes = c.file;
  FILE* fp = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "r");
  if (bytes.empty()) fp = fopen("/dev/null", "r");
  ASSERT_NE(fp, nullptr);
  char line[QMXARG_LINE_SIZE];
  for (const auto& [kind, text] : c.lines) {
    const QMXARG_LINE_READ r = qmxarg_read_line(fp, line);
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(kind)) << text;
    EXPECT_EQ(std::string(line), text);
    if (kind == QmxargLine::Text) EXPECT_EQ(r.length, text.size());
  }
  EXPECT_EQ(static_cast<int>(qmxarg_read_line(fp, line).kind), static_cast<int>(QmxargLine::End));
  EXPECT_EQ(static_cast<int>(qmxarg_read_line(fp, line).kind), static_cast<int>(QmxargLine::End));
  fclose(fp);
}

INSTANTIATE_TEST_SUITE_P(Lines, QmxargReadLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Entries "<prefix><first>" .. between `separator`s.
std::string host_list(const std::string& prefix, int first, int count, const std::string& separator) {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? separator : "") + prefix + std::to_string(first + i);
  return list;
}

// The 16 entries of the longest form, a blank on either side of each (349 characters
// with the option's name).
const std::string kLongestList = " " + host_list("255.255.255.", 200, 16, "/32 , ") + "/32 ";
const std::string kLongestInForce = host_list("255.255.255.", 200, 16, ",");

// A 290-character trusted_hosts line of 16 entries whose first 239 characters (all that a
// 240-byte line buffer held) end in 10.0.0.7, the beginning of the listed 10.0.0.77.
std::string cut_list() {
  const std::string name = "trusted_hosts=";
  std::string list = "127.0.0.1," + host_list("192.168.200.", 101, 11, ",") + ",";
  list += std::string(239 - name.size() - strlen("10.0.0.7") - list.size(), ' ') + "10.0.0.77,";
  list += host_list("192.168.200.", 201, 2, ",") + ",";
  return list + std::string(290 - name.size() - list.size() - strlen("10.0.0.9"), ' ') + "10.0.0.9";
}
const std::string kCutList = cut_list();

TEST(QmxargFile, TheCutListsFirst239CharactersAreAnotherList) {
  const std::string line = "trusted_hosts=" + kCutList;
  ASSERT_EQ(line.size(), 290u);
  const std::string head = line.substr(strlen("trusted_hosts="), 239 - strlen("trusted_hosts="));
  EXPECT_EQ(head.substr(head.size() - 9), " 10.0.0.7");
  HOSTLIST whole{}, cut{};
  ASSERT_TRUE(hostlist_parse(kCutList.c_str(), &whole));
  ASSERT_TRUE(hostlist_parse(head.c_str(), &cut));
  EXPECT_EQ(whole.count, HOSTLIST_MAX);
  EXPECT_EQ(cut.entry[cut.count - 1].network, 0x0A000007u);
}
const std::string kSeventeen = host_list("10.0.1.", 1, 17, ",");

struct FileCase {
  const char* name;
  std::string file;
  std::function<std::string()> check;
  std::vector<std::string> printed;
  std::vector<std::string> not_printed;
};

std::string dotted(DWORD a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
         std::to_string(a & 255);
}

// The list in force: its entries' networks and prefix lengths as the option writes them.
std::string list_in_force() {
  if (!hostlist_trusted.set) return "unset";
  std::string out;
  for (WORD i = 0; i < hostlist_trusted.count; ++i) {
    int bits = 0;
    for (DWORD m = hostlist_trusted.entry[i].mask; m & 0x80000000u; m <<= 1) ++bits;
    out += (i ? "," : "") + dotted(hostlist_trusted.entry[i].network) + (bits == 32 ? "" : "/" + std::to_string(bits));
  }
  return out;
}

// The list as the option writes it.
std::string without_blanks(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

const std::string kSeventeenRefusal = "QMXARG: bad value trusted_hosts=" + kSeventeen.substr(0, 80) + "... (" +
                                      std::to_string(kSeventeen.size()) +
                                      " characters) (takes IPv4 addresses, each with an optional /prefix of 0 to 32 "
                                      "bits, between commas (at most 16)) - ignored ";

// Read up to its NUL, the line was "tally_hold=4".
const char kNulFile[] = "tally_hold=4\0" "2\nfatal_error=off\n";

const FileCase kFileCases[] = {
    {"longest_list_is_taken_whole",
     "trusted_hosts=" + kLongestList + "\r\n",
     [] { return expect_eq("list", list_in_force(), kLongestInForce); },
     {"Startup argument: trusted_hosts=" + kLongestList + " "},
     {"bad value", "unrecognized", "too long"}},
    {"list_past_240_bytes_is_never_cut_into_another",
     "trusted_hosts=" + kCutList + "\n",
     [] { return expect_eq("list", list_in_force(), without_blanks(kCutList)); },
     {"Startup argument: trusted_hosts=" + kCutList + " "},
     {"bad value", "unrecognized", "too long"}},
    {"seventeen_entries_are_refused_whole_with_the_reason",
     "trusted_hosts=" + kSeventeen + "\n",
     [] { return expect_eq("list", list_in_force(), std::string("unset")); },
     {"Startup argument: trusted_hosts=" + kSeventeen + " ", kSeventeenRefusal},
     {"unrecognized"}},
    {"line_at_the_bound_is_taken",
     "tally_hold=" + chars(QMXARG_LINE_MAX - 13, ' ') + "42\r\n",
     [] { return expect_eq("tally_holdoff_time", static_cast<long>(tally_holdoff_time), 42L); },
     {},
     {"bad value", "too long"}},
    {"line_over_the_bound_is_refused_whole",
     "tally_hold=" + chars(QMXARG_LINE_MAX - 12, ' ') + "42\r\nfatal_error=off\n",
     [] {
       return all_of({expect_eq("tally_holdoff_time", static_cast<long>(tally_holdoff_time), 0L),
                      expect_eq("error_fatal", error_fatal, FALSE)});
     },
     {"QMXARG: option file line 1 too long: tally_hold=" + chars(29, ' ') + "... (" +
      std::to_string(QMXARG_LINE_MAX + 1) + " characters; a line holds at most " + std::to_string(QMXARG_LINE_MAX) +
      ") - ignored "},
     {"Startup argument: tally_hold", "unrecognized", "bad value"}},
    // Cut at 239 characters, the rest would have been the line "tally_hold=9".
    {"rest_of_a_long_line_is_no_option",
     "web_hosts=" + chars(229, 'a') + "tally_hold=9" + chars(300, ' ') + "\nfatal_error=off\n",
     [] {
       return all_of({expect_eq("tally_holdoff_time", static_cast<long>(tally_holdoff_time), 0L),
                      expect_eq("error_fatal", error_fatal, FALSE)});
     },
     {"QMXARG: option file line 1 too long: web_hosts=" + chars(30, 'a') + "... (551 characters"},
     {"Startup argument: tally_hold", "Startup argument: web_hosts", "unrecognized"}},
    {"nul_in_a_line_refuses_it_whole",
     std::string(kNulFile, sizeof kNulFile - 1),
     [] {
       return all_of({expect_eq("tally_holdoff_time", static_cast<long>(tally_holdoff_time), 0L),
                      expect_eq("error_fatal", error_fatal, FALSE)});
     },
     {"QMXARG: option file line 1 holds a NUL character after tally_hold=4 - ignored "},
     {"Startup argument: tally_hold", "unrecognized"}},
    {"long_comment_is_silent",
     ";" + chars(2 * QMXARG_LINE_MAX, 'c') + "\ntally_hold=42\n",
     [] { return expect_eq("tally_holdoff_time", static_cast<long>(tally_holdoff_time), 42L); },
     {},
     {"too long", "unrecognized"}},
};

class QmxargFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(QmxargFileTest, TakesEveryValueWholeOrRefusesTheLineWhole) {
  const FileCase& c = GetParam();
  TempDir dir;
  make_unit_dirs(dir);
  write_file(system_dir(dir) + "/QMXARG.TXT", c.file);
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    tally_holdoff_time = 0;
    error_fatal = TRUE;
    qmxarg_read();
    const std::string failure = c.check();
    fflush(stdout);
    printf(failure.empty() ? "\nCHECK-OK\n" : "\nCHECK-FAIL: %s\n", failure.c_str());
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(r.output.find("CHECK-OK"), std::string::npos) << r.output;
  for (const std::string& text : c.printed)
    EXPECT_NE(r.output.find(text), std::string::npos) << "missing: " << text << "\n" << r.output;
  for (const std::string& text : c.not_printed)
    EXPECT_EQ(r.output.find(text), std::string::npos) << "unexpected: " << text << "\n" << r.output;
}

INSTANTIATE_TEST_SUITE_P(File, QmxargFileTest, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Debug file option ----

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DebugFileOption, OpensAnIdleDebugFile) {
  struct Case {
    const char* line;
    const char* written;
  };
  const Case cases[] = {{"debug_file=on", "debug file opened (w) from argument file "},
                        {"debug_file=append", "debug file opened (a) from argument file "}};
  for (const Case& c : cases) {
    TempDir dir;
    make_unit_dirs(dir);
    write_file(dir.path() + "/home/QMXLOG/debug.txt", "earlier run\n");
    auto r = run_in_child([&] {
      qmx_root_set(dir.path().c_str());
      _exit(qmxarg_process(c.line) && debug_file_writeable() ? 0 : 9);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << c.line << "\n" << r.output;
    const std::string text = read_all(dir.path() + "/home/QMXLOG/debug.txt");
    EXPECT_NE(text.find(c.written), std::string::npos) << text;
    // "w" starts a new log; "a" keeps the earlier one and adds the date and time.
    const bool kept = text.find("earlier run") != std::string::npos;
    EXPECT_EQ(kept, strcmp(c.line, "debug_file=append") == 0) << text;
    if (kept) {
      char date[16];
      EXPECT_NE(text.find(std::string(c.written) + _strdate(date) + ":"), std::string::npos) << text;
    }
  }
}

TEST(DebugFileOption, FileInUseIsLeftAlone) {
  TempDir dir;
  make_unit_dirs(dir);
  write_file(dir.path() + "/home/QMXLOG/debug.txt", "first");
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    // Open for reading (the debug-file viewer): not idle.
    const bool reading = debug_file_open("r") != nullptr;
    qmxarg_process("debug_file=on");
    _exit(reading && !debug_file_writeable() ? 0 : 9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_all(dir.path() + "/home/QMXLOG/debug.txt"), "first");
}

// ---- Root file ----

struct RootCase {
  const char* name;
  BOOL multi_partition;
  const char* root_file_text;             // null: no root file
  std::vector<const char*> options;       // processed before the first pass
  std::vector<const char*> file_options;  // processed between the passes (the option file)
  const char* expected_cfg;               // unit path, resolved under the root
  FURPS expected_state;
  bool created;  // the folder exists afterwards
};

const RootCase kRootCases[] = {
    {"default_folder", FALSE, nullptr, {}, {}, "/home/QMXROOT", RPS_IDLE, true},
    {"default_folder_multi_partition", TRUE, nullptr, {}, {}, "/home/QMXCFG/QMXROOT", RPS_IDLE, true},
    {"root_file_names_folder", FALSE, "B\n", {}, {}, "/home/B", RPS_CONSOLE, true},
    {"root_file_first_word_only", FALSE, "  UNIT7 extra words\n", {}, {}, "/home/UNIT7", RPS_CONSOLE, true},
    {"multi_partition_root_file", TRUE, "C2", {}, {}, "/home/QMXCFG/C2", RPS_CONSOLE, true},
    {"root_file_beats_option", FALSE, "B\n", {"root_file=/home/A"}, {}, "/home/B", RPS_CONSOLE, true},
    {"option_without_root_file", FALSE, nullptr, {"root_file=/home/A"}, {}, "/home/A", RPS_IDLE, true},
    {"override_beats_root_file", FALSE, "B\n", {"root_file_override=/home/A"}, {}, "/home/A", RPS_OVERRIDE, false},
    {"override_in_option_file", FALSE, "B\n", {}, {"root_file_override=/home/A"}, "/home/A", RPS_OVERRIDE, false},
    {"option_file_root_file_after_root_file_ignored",
     FALSE,
     "B\n",
     {},
     {"root_file=/home/A"},
     "/home/B",
     RPS_CONSOLE,
     true},
    {"option_file_multi_partition_second_pass_only",
     FALSE,
     nullptr,
     {},
     {"use_multi_partition=on"},
     "/home/QMXCFG/QMXROOT",
     RPS_IDLE,
     true},
    {"empty_root_file_names_home", FALSE, "", {}, {}, "/home/", RPS_CONSOLE, true},
};

class RootFileTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(RootFileTest, FolderStateAndCreation) {
  const RootCase& c = GetParam();
  TempDir dir;
  make_unit_dirs(dir);
  mkdir((dir.path() + "/home/QMXCFG").c_str(), 0755);
  if (c.root_file_text)
    write_file(dir.path() + (c.multi_partition ? "/home/QMXCFG/QMXROOT.TXT" : "/home/QMXROOT.TXT"), c.root_file_text);
  const std::string expected = dir.path() + c.expected_cfg;
  // An overriding folder must exist (nothing creates it).
  for (const std::vector<const char*>* lines : {&c.options, &c.file_options})
    for (const char* line : *lines)
      if (strncmp(line, "root_file_override=", 19) == 0) mkdir((dir.path() + (line + 19)).c_str(), 0755);
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    use_multi_partition = c.multi_partition;
    for (const char* line : c.options) qmxarg_process(line);
    qmxarg_rootfile(FALSE);
    for (const char* line : c.file_options) qmxarg_process(line);
    qmxarg_rootfile(TRUE);
    std::string failure =
        all_of({expect_eq("cfg", std::string(fileuser_cfg_path), expected),
                expect_eq("state", static_cast<int>(fileuser_cfg_path_state), static_cast<int>(c.expected_state)),
                expect_eq("permissions", std::string(fileuser_permissions_path), expected + "/WAPI")});
    printf(failure.empty() ? "\nCHECK-OK\n" : "\nCHECK-FAIL: %s\n", failure.c_str());
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(r.output.find("CHECK-OK"), std::string::npos) << r.output;
  struct stat st;
  if (c.created) {
    ASSERT_EQ(stat(expected.c_str(), &st), 0) << "folder not created: " << expected;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  } else {
    // An overridden folder is the setter's to provide (the option refuses a missing one):
    // the root-file pass returns at once and makes not even the root file's folder.
    EXPECT_NE(stat((dir.path() + "/home/B").c_str(), &st), 0) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Root, RootFileTest, ::testing::ValuesIn(kRootCases),
                         [](const ::testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

TEST(RootFile, FirstPassCreatesNothing) {
  TempDir dir;
  make_unit_dirs(dir);
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    qmxarg_rootfile(FALSE);
    _exit(fileuser_cfg_path[0] == '\0' ? 0 : 9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.output;
  struct stat st;
  EXPECT_NE(stat((dir.path() + "/home/QMXROOT").c_str(), &st), 0);
}

// Regression: the folder used to be made by a shell command built from the name.
TEST(RootFile, FolderNameIsNeverRunAsACommand) {
  TempDir dir;
  make_unit_dirs(dir);
  const std::string marker = dir.path() + "/home/PWNED";
  write_file(dir.path() + "/home/QMXROOT.TXT", "x\";touch${IFS}" + marker + ";\"\n");
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    qmxarg_rootfile(FALSE);
    qmxarg_rootfile(TRUE);
  });
  ASSERT_TRUE(r.exited);
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0) << "the folder name was run as a command";
  EXPECT_NE(r.output.find("configuration folder not created"), std::string::npos) << r.output;
}

TEST(RootFile, FolderNameWithShellCharactersIsMadeAsNamed) {
  TempDir dir;
  make_unit_dirs(dir);
  const std::string name = "a\";b$(x)`y`";
  write_file(dir.path() + "/home/QMXROOT.TXT", name + "\n");
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    qmxarg_rootfile(TRUE);
  });
  ASSERT_TRUE(r.exited);
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/home/" + name).c_str(), &st), 0) << r.output;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(RootFile, OverrideStopsLaterReads) {
  TempDir dir;
  make_unit_dirs(dir);
  write_file(dir.path() + "/home/QMXROOT.TXT", "B\n");
  for (const char* folder : {"/home/A", "/home/C"}) mkdir((dir.path() + folder).c_str(), 0755);
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    qmxarg_process("root_file_override=/home/A");
    qmxarg_rootfile(TRUE);
    qmxarg_process("root_file_override=/home/C");
    qmxarg_rootfile(TRUE);
    _exit(std::string(fileuser_cfg_path) == dir.path() + "/home/C" ? 0 : 9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.output;
}

struct SystemPathCase {
  const char* name;
  std::vector<const char*> lines;
  const char* expected_system;  // unit path under the root
  BOOL expected_legacy;
};

const SystemPathCase kSystemPathCases[] = {
    {"explicit_path", {"system_path=/opt/SYS"}, "/opt/SYS", FALSE},
    {"root_file_follows_cfg", {"root_file=/home/A", "system_path=root_file"}, "/home/A", TRUE},
    {"legacy_moves_with_later_root_file", {"system_path=root_file", "root_file=/home/B"}, "/home/B", TRUE},
    {"default_clears_legacy",
     {"system_path=root_file", "system_path=default", "root_file=/home/B"},
     "/root/QMXSYS",
     FALSE},
};

class SystemPathTest : public ::testing::TestWithParam<SystemPathCase> {};

TEST_P(SystemPathTest, SystemFolder) {
  const SystemPathCase& c = GetParam();
  TempDir dir;
  for (const char* folder : {"/opt", "/opt/SYS"}) mkdir((dir.path() + folder).c_str(), 0755);
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    for (const char* line : c.lines) qmxarg_process(line);
    std::string failure =
        all_of({expect_eq("system", std::string(fileuser_system_path), dir.path() + c.expected_system),
                expect_eq("legacy", fileuser_legacy_path, c.expected_legacy)});
    printf(failure.empty() ? "\nCHECK-OK\n" : "\nCHECK-FAIL: %s\n", failure.c_str());
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(r.output.find("CHECK-OK"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(SystemPath, SystemPathTest, ::testing::ValuesIn(kSystemPathCases),
                         [](const ::testing::TestParamInfo<SystemPathCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SystemPath, CommandLineSystemPathDecidesWhereTheOptionFileIs) {
  TempDir dir;
  make_unit_dirs(dir);
  mkdir((dir.path() + "/opt").c_str(), 0755);
  write_file(dir.path() + "/opt/QMXARG.TXT", "tally_hold=321\n");
  write_file(system_dir(dir) + "/QMXARG.TXT", "tally_hold=123\n");
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    qmxarg_process("system_path=/opt");
    qmxarg_read();
    _exit(tally_holdoff_time == 321 ? 0 : 9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.output;
}

// A path option naming a folder that does not exist is refused at once (nothing would
// create it), and the folder in use stays.
TEST(PathOptions, MissingFolderIsRefusedAtOnce) {
  TempDir dir;
  make_unit_dirs(dir);
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    qmxarg_process("root_file_override=/home/NOPE");
    qmxarg_process("system_path=/no/such/folder");
    std::string failure =
        all_of({expect_eq("state", static_cast<int>(fileuser_cfg_path_state), static_cast<int>(RPS_IDLE)),
                expect_eq("cfg", std::string(fileuser_cfg_path), std::string()),
                expect_eq("system", std::string(fileuser_system_path), dir.path() + "/root/QMXSYS")});
    printf(failure.empty() ? "\nCHECK-OK\n" : "\nCHECK-FAIL: %s\n", failure.c_str());
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(r.output.find("CHECK-OK"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("QMXARG: bad value root_file_override=/home/NOPE (takes the path of a folder that exists) - "
                          "ignored "),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("QMXARG: bad value system_path=/no/such/folder (takes root_file, default or the path of a "
                          "folder that exists) - ignored "),
            std::string::npos)
      << r.output;
}

// root_file after the root file has fixed the folder says it has no effect.
TEST(PathOptions, RootFileAfterTheRootFileSaysItHasNoEffect) {
  TempDir dir;
  make_unit_dirs(dir);
  write_file(dir.path() + "/home/QMXROOT.TXT", "B\n");
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    qmxarg_rootfile(FALSE);
    qmxarg_process("root_file=/home/A");
    _exit(std::string(fileuser_cfg_path) == dir.path() + "/home/B" ? 0 : 9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("QMXARG: root_file=/home/A has no effect - the configuration folder is already " +
                          dir.path() + "/home/B "),
            std::string::npos)
      << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
