// Start-up variable handlers and maintenance routines, on a temporary root folder.
// Actions that reboot end the process, so they run in child processes with program
// exit enabled: a reboot is exit status 0 without the child's "returned" marker.
#include "system/sysvar_boot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/standins.h"
#include "system/system_hooks.h"
#include "include/qmx_exit.h"
#include "platform/bformat.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/version.h"
#include "system/watchdog.h"
#include "support/child_process.h"
#include "support/debug_env.h"

namespace QMX_UNITY_ID {

namespace {

namespace fs = std::filesystem;

// The console's resource-device-type switch as the hook rows reach it.
BOOL g_rdt_enable = FALSE;
BOOL fake_rdt_enabled() { return g_rdt_enable; }
void fake_rdt_enable_set(BOOL on) { g_rdt_enable = on; }
using qmxtest::run_in_child;
using qmxtest::TempDir;

constexpr int kReturned = 42;  // the child's own exit status after the call returned

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// TRUE when another thread can open and close an accounted file within 5 s (it
// would wait for good while someone keeps every file-user lock).
bool file_io_works(const std::string& name) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    FILE* fp = _file_open(0, name.c_str(), "w", QMX_HERE);
    if (fp) {
      fputs("x", fp);
      _file_close(0, fp, QMX_HERE);
    }
    done = true;
  });
  for (int i = 0; i < 5000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!done) {
    t.detach();
    return false;
  }
  t.join();
  return true;
}

// Position of each text in order in `s`; false when one is missing or out of order.
bool in_order(const std::string& s, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& t : texts) {
    const size_t found = s.find(t, at);
    if (found == std::string::npos) return false;
    at = found + t.size();
  }
  return true;
}

class SysvarBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qmx_root_set(dir_.path().c_str()));
    fs::create_directories(sys(""));
    fs::create_directories(dir_.path() + "/home/QMXLOG");
    fs::create_directories(cfg(""));
    saved_cfg_path_ = fileuser_cfg_path;
    set_path(fileuser_cfg_path, cfg_dir());
    console_standin_reset();
    viz1000_variable_busy = FALSE;
    saved_exit_ = VOD4000_exit_enabled;
    g_rdt_enable = FALSE;
    saved_hooks_ = system_hooks;
    system_hooks.qmxcona_rdt_enabled = fake_rdt_enabled;
    system_hooks.qmxcona_rdt_enable_set = fake_rdt_enable_set;
    system_hooks.kmr12_files_delete = record_kmr12_files_delete;
    saved_wdt_ = watchdog_enabled;
    sysvar_boot_ops = {.delay = record_delay, .shell = record_shell};
    g_delays.clear();
    g_shell.clear();
  }

  void TearDown() override {
    if (fp_debug) debug_file_close();
    VOD4000_exit_enabled = saved_exit_;
    system_hooks = saved_hooks_;
    watchdog_enabled = saved_wdt_;
    sysvar_boot_ops = sysvar_boot_ops_default;
    viz1000_variable_busy = FALSE;
    console_standin_reset();
    set_path(fileuser_cfg_path, saved_cfg_path_);
    qmx_root_set("/");
  }

  static void set_path(char* dst, const std::string& value) { MySnprintf(dst, QMX_PATH_MAX, "%s", value.c_str()); }

  std::string sys(const std::string& name) const { return dir_.path() + "/root/QMXSYS/" + name; }
  std::string cfg_dir() const { return dir_.path() + "/home/QMXCFG/UNIT"; }
  std::string cfg(const std::string& name) const { return cfg_dir() + "/" + name; }

  static void record_delay(DWORD ms) { g_delays.push_back(ms); }
  // The R12 preset deletion, traced in line with the stand-ins' calls so that the
  // cases check its order among them.
  static void record_kmr12_files_delete() {
    const int fd = console_standin_trace_fd;
    static const char line[] = "\n[standin] kmr12_files_delete";
    if (fd >= 0 && write(fd, line, sizeof line - 1) < 0) {
    }
  }
  static int record_shell(const char* command) {
    g_shell.push_back(command);
    return 0;
  }

  static inline std::vector<DWORD> g_delays;
  static inline std::vector<std::string> g_shell;

  TempDir dir_;
  qmxtest::ScreenOn screen_;
  std::string saved_cfg_path_;
  BOOL saved_exit_ = TRUE;
  WDTSTATE saved_wdt_ = WDTINIT;
  SYSTEM_HOOKS saved_hooks_ = system_hooks_default;
};

// ---- The handler table: inputs, what runs, whether the unit reboots, the reply ----

struct HandlerCase {
  const char* name;
  SYSVAR_TYPE type;
  const char* value;
  BOOL vc_delete_ok;                 // answer of the stored-record deletion
  bool reboots;
  std::vector<std::string> calls;    // stand-in calls that must appear, in this order
  std::vector<std::string> absent;   // stand-in calls that must not appear
  const char* boot_upper;            // content of C:/AUTOEXEC.BAT; null: must not exist
  const char* output;                // text the console output must hold (or null)
  const char* reply_var;             // read-back variable and its text (or null)
  const char* reply;
};

const char* const kVcBoot = "cfg_delete 13 _SYSVAR_VIZ1000_BOOT";

const HandlerCase kHandlerCases[] = {
    {"NewfilesDeleteActs", SV_VIZ1000_NEWFILES, "Delete", TRUE, true,
     {"vidiru_newfiles", "cfg_files_delete"}, {"cfg_delete"}, "boot", "Watchdog disabled", nullptr, nullptr},
    {"NewfilesUpperCaseActs", SV_VIZ1000_NEWFILES, "DELETE", TRUE, true,
     {"vidiru_newfiles", "cfg_files_delete"}, {}, "boot", nullptr, nullptr, nullptr},
    {"NewfilesDeletedDoesNothing", SV_VIZ1000_NEWFILES, "deleted", TRUE, false,
     {}, {"vidiru_newfiles", "cfg_files_delete"}, nullptr, nullptr, nullptr, nullptr},
    {"BootNewfilesIdDeletesOnlyIdentity", SV_VIZ1000_BOOT, "newfiles id", TRUE, true,
     {"vidiru_newfiles", "cfg_id_files_delete", kVcBoot},
     {"cfg_files_delete", "kmr12_files_delete", "cfg_clock_files_delete"}, "boot", nullptr, nullptr, nullptr},
    {"BootDeleteAll", SV_VIZ1000_BOOT, "DELETE  All", TRUE, true,
     {"vidiru_newfiles", "cfg_files_delete", "cfg_id_files_delete", "kmr12_files_delete", kVcBoot},
     {"cfg_clock_files_delete"}, "boot", nullptr, nullptr, nullptr},
    {"BootNewfilesAloneDeletesRecords", SV_VIZ1000_BOOT, "NEWFILES", TRUE, true,
     {"cfg_files_delete", kVcBoot}, {"cfg_id_files_delete", "kmr12_files_delete"}, "boot", nullptr, nullptr,
     nullptr},
    {"BootNewfilesR12", SV_VIZ1000_BOOT, "newfiles r12", TRUE, true,
     {"kmr12_files_delete", kVcBoot}, {"cfg_files_delete"}, "boot", nullptr, nullptr, nullptr},
    {"BootNewfilesClk", SV_VIZ1000_BOOT, "newfiles clk", TRUE, true,
     {"cfg_clock_files_delete", kVcBoot}, {"cfg_files_delete"}, "boot", nullptr, nullptr, nullptr},
    {"BootNewfilesUnknownWordDoesNotReboot", SV_VIZ1000_BOOT, "newfiles bogus", TRUE, false,
     {}, {"vidiru_newfiles", "cfg_files_delete", "cfg_delete"}, nullptr, "unknown NEWFILES option", nullptr,
     nullptr},
    {"BootNewfilesFailedRecordDeleteDoesNotReboot", SV_VIZ1000_BOOT, "newfiles cfg", FALSE, false,
     {"vidiru_newfiles", "cfg_files_delete", kVcBoot}, {}, "boot", nullptr, nullptr, nullptr},
    {"BootReboot", SV_VIZ1000_BOOT, "Reboot", TRUE, true,
     {"vidiru_reboot", kVcBoot}, {"cfg_files_delete"}, "boot", nullptr, nullptr, nullptr},
    {"BootRebootFailedRecordDeleteDoesNotReboot", SV_VIZ1000_BOOT, "reboot", FALSE, false,
     {"vidiru_reboot", kVcBoot}, {}, "boot", nullptr, nullptr, nullptr},
    {"BootLl3", SV_VIZ1000_BOOT, "LL3", TRUE, true,
     {kVcBoot, "vidiru_ll3"}, {}, "\n@echo off\nll3\ncall boot", nullptr, nullptr, nullptr},
    {"BootDos", SV_VIZ1000_BOOT, "dos", TRUE, true,
     {kVcBoot, "vidiru_dosboot"}, {}, "\n@echo off\necho copy autoexec.sav to autoexec.bat when done",
     "Booting to DOS...copy autoexec.sav to autoexec.bat before rebooting", nullptr, nullptr},
    {"BootExit", SV_VIZ1000_BOOT, "Exit", TRUE, true,
     {kVcBoot, "vidiru_dosboot"}, {}, "\n@echo off\necho copy autoexec.sav to autoexec.bat when done", nullptr,
     nullptr, nullptr},
    {"BootOtherValueDoesNothing", SV_VIZ1000_BOOT, "rebooting", TRUE, false,
     {}, {"vidiru_reboot", "cfg_delete"}, nullptr, nullptr, nullptr, nullptr},
    {"RdtEnable", SV_VIZ1000_RDT, "enable", TRUE, false,
     {}, {}, nullptr, nullptr, "_READVAR_VIZ1000_RDT", "RsrcDevType messages ON"},
    {"RdtDisableAnyCase", SV_VIZ1000_RDT, "DISABLE", TRUE, false,
     {}, {}, nullptr, nullptr, "_READVAR_VIZ1000_RDT", "RsrcDevType messages OFF"},
    {"DaDevRepliesWithTheValueUnchanged", SV_VIZ1000_DA_DEV, "50% %s %d", TRUE, false,
     {}, {}, nullptr, nullptr, "_READVAR_VIZ1000_DA_DEV", "50% %s %d"},
    {"WatchdogDisarms", SV_VIZ1000_WATCHDOG, "on", TRUE, false,
     {}, {}, nullptr, "WDTenable command string disabled in release version", nullptr, nullptr},
};

void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

class HandlerTable : public SysvarBootTest, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(HandlerTable, InputsActionsAndReplies) {
  const HandlerCase& c = GetParam();
  write_file(sys("autoexec.bat"), "@echo off\nqmx\n");
  const std::string marker = "\nRETURNED";
  auto r = run_in_child([&] {
    VOD4000_exit_enabled = TRUE;
    console_standin_trace_fd = STDOUT_FILENO;
    console_standin_cfg_delete_result = c.vc_delete_ok;
    viz1000_variable_hdlr(c.type, c.value);
    // Still running: the busy flag and the file-user locks must be free again.
    printf("%s busy=%d io=%d", marker.c_str(), viz1000_variable_busy.load() ? 1 : 0,
           file_io_works("IO.TXT") ? 1 : 0);
    if (c.reply_var) printf("\nREPLY=[%s]", glbvar_standin_value(c.reply_var).c_str());
    printf("\nRDT=%d WDT=%d", g_rdt_enable ? 1 : 0, static_cast<int>(watchdog_enabled));
    fflush(stdout);
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  if (c.reboots) {
    EXPECT_EQ(QMX_EXIT_OK, r.status) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find(marker)) << r.output;
  } else {
    EXPECT_EQ(kReturned, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(marker + " busy=0 io=1")) << r.output;
  }
  std::vector<std::string> lines;
  for (const std::string& call : c.calls) lines.push_back("[standin] " + call);
  EXPECT_TRUE(in_order(r.output, lines)) << r.output;
  for (const std::string& call : c.absent) EXPECT_EQ(std::string::npos, r.output.find("[standin] " + call)) << call;
  if (c.boot_upper) {
    EXPECT_EQ(c.boot_upper, read_file(sys("AUTOEXEC.BAT")));
    // The batch file was saved before it was replaced.
    EXPECT_EQ("@echo off\nqmx\n", read_file(sys("autoexec.sav")));
  } else {
    EXPECT_FALSE(fs::exists(sys("AUTOEXEC.BAT")));
  }
  if (c.output) {
    EXPECT_NE(std::string::npos, r.output.find(c.output)) << r.output;
  }
  if (c.reply_var) {
    EXPECT_NE(std::string::npos, r.output.find(std::string("\nREPLY=[") + c.reply + "]")) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Viz1000, HandlerTable, ::testing::ValuesIn(kHandlerCases),
                         [](const ::testing::TestParamInfo<HandlerCase>& i) { return i.param.name; });

// ---- Busy flag, lock release and seams, in process (program exit disabled) ----

TEST_F(SysvarBootTest, UnknownNewfilesWordLeavesNothingTakenAndALaterRequestActs) {
  auto r = run_in_child([&] {
    VOD4000_exit_enabled = TRUE;
    console_standin_trace_fd = STDOUT_FILENO;
    viz1000_variable_hdlr(SV_VIZ1000_BOOT, "newfiles nonsense");
    printf("\nIO=%d", file_io_works("AFTER.TXT") ? 1 : 0);
    fflush(stdout);
    // Not busy: this request is carried out and reboots.
    viz1000_variable_hdlr(SV_VIZ1000_BOOT, "reboot");
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_OK, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("unknown NEWFILES option")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nIO=1")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("[standin] vidiru_reboot")) << r.output;
  EXPECT_TRUE(fs::exists(sys("AFTER.TXT")));
}

TEST_F(SysvarBootTest, BusyFlagMakesLaterRequestsIgnored) {
  viz1000_variable_busy = TRUE;
  VOD4000_exit_enabled = FALSE;
  for (const char* v : {"reboot", "ll3", "dos", "newfiles all"}) viz1000_variable_hdlr(SV_VIZ1000_BOOT, v);
  viz1000_variable_hdlr(SV_VIZ1000_NEWFILES, "delete");
  EXPECT_TRUE(console_standin_calls().empty());
  EXPECT_FALSE(fs::exists(sys("AUTOEXEC.BAT")));
  EXPECT_TRUE(viz1000_variable_busy.load());
}

TEST_F(SysvarBootTest, RebootThatReturnsGivesBackLocksAndBusyFlag) {
  VOD4000_exit_enabled = FALSE;
  write_file(cfg("ROUTER.CFG"), "r");
  viz1000_variable_hdlr(SV_VIZ1000_NEWFILES, "delete");
  EXPECT_FALSE(fs::exists(cfg("ROUTER.CFG")));
  EXPECT_FALSE(viz1000_variable_busy.load());
  EXPECT_TRUE(file_io_works("AFTER.TXT"));
  // Not busy any more: a second request is carried out again.
  viz1000_variable_hdlr(SV_VIZ1000_BOOT, "dos");
  EXPECT_EQ(std::vector<DWORD>{3000}, g_delays);
  EXPECT_TRUE(file_io_works("AFTER2.TXT"));
}

TEST_F(SysvarBootTest, RdtValueOtherThanEnableOrDisableKeepsTheSwitch) {
  g_rdt_enable = TRUE;
  viz1000_variable_hdlr(SV_VIZ1000_RDT, "maybe");
  EXPECT_TRUE(g_rdt_enable);
  EXPECT_EQ("RsrcDevType messages ON", glbvar_standin_value("_READVAR_VIZ1000_RDT"));
  viz1000_variable_hdlr(SV_VIZ1000_DA_DEV, "disable");
  EXPECT_FALSE(g_rdt_enable);
  EXPECT_EQ("disable", glbvar_standin_value("_READVAR_VIZ1000_DA_DEV"));
}

TEST_F(SysvarBootTest, DaDevReplyLongerThanAVariableHoldsIsCutNotFatal) {
  const std::string value(300, 'v');
  viz1000_variable_hdlr(SV_VIZ1000_DA_DEV, value.c_str());
  EXPECT_EQ(std::string(119, 'v'), glbvar_standin_value("_READVAR_VIZ1000_DA_DEV"));
}

TEST_F(SysvarBootTest, OtherTypeIsAFatalReport) {
  auto r = run_in_child([] { viz1000_variable_hdlr(SV_DEBUG_FILE, "on"); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_FATAL, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("FATAL")) << r.output;
}

// ---- "_SYSVAR_DEBUG_FILE" ----

struct DebugFileStep {
  SYSVAR_TYPE type;
  const char* value;
  bool open_after;    // the debug file is open for writing afterwards
  const char* report;  // report text expected from this step (or null)
};

TEST_F(SysvarBootTest, DebugFileVariableSwitchesTheDebugFile) {
  const DebugFileStep steps[] = {
      {SV_DEBUG_FILE, "on", true, "debug file active"},
      {SV_DEBUG_FILE, "OFF", false, "debug file closed (F10 to dump)"},
      {SV_DEBUG_FILE, "off", false, nullptr},
      {SV_DEBUG_FILE, "Toggle", true, "debug file active"},
      {SV_DEBUG_FILE, "sideways", true, nullptr},
      {SV_VIZ1000_RDT, "off", true, nullptr},
      {SV_DEBUG_FILE, "toggle", false, "debug file closed (F10 to dump)"},
  };
  for (const DebugFileStep& s : steps) {
    testing::internal::CaptureStdout();
    main_variable_hdlr(s.type, s.value);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.open_after, debug_file_writeable() != nullptr) << s.value;
    if (s.report)
      EXPECT_NE(std::string::npos, out.find(s.report)) << s.value << out;
    else
      EXPECT_EQ(std::string::npos, out.find("debug file")) << s.value << out;
  }
}

TEST_F(SysvarBootTest, DebugFileThatCannotBeOpenedIsReported) {
  fs::remove_all(dir_.path() + "/home/QMXLOG");
  testing::internal::CaptureStdout();
  main_variable_hdlr(SV_DEBUG_FILE, "on");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(nullptr, debug_file_writeable());
  EXPECT_NE(std::string::npos, out.find("Could not open debug file")) << out;
}

// ---- Batch files ----

TEST_F(SysvarBootTest, SaveAutoexecCopiesEveryLineWhateverItsLength) {
  const std::string text = "@echo off\n" + std::string(200, 'L') + "\n\nlast line without newline";
  write_file(sys("autoexec.bat"), text);
  save_autoexec();
  EXPECT_EQ(text, read_file(sys("autoexec.sav")));
}

TEST_F(SysvarBootTest, SaveAutoexecWithoutBatchFileWritesNothing) {
  save_autoexec();
  EXPECT_FALSE(fs::exists(sys("autoexec.sav")));
}

TEST_F(SysvarBootTest, BootFileIsWrittenExactlyUnderBothNames) {
  const char* const texts[] = {"\n@echo off", "\nll3"};
  EXPECT_TRUE(boot_file_write(BOOT_FILE_UPPER, texts, 2));
  EXPECT_TRUE(boot_file_write(BOOT_FILE_LOWER, texts, 1));
  EXPECT_EQ("\n@echo off\nll3", read_file(sys("AUTOEXEC.BAT")));
  EXPECT_EQ("\n@echo off", read_file(sys("autoexec.bat")));
  fs::remove_all(sys(""));
  EXPECT_FALSE(boot_file_write(BOOT_FILE_UPPER, texts, 2));
}

// ---- Maintenance routines ----

struct RoutineCase {
  const char* name;
  void (*routine)();
  const char* deletes;      // the deletion stand-in that must run
  const char* not_deleted;  // one that must not
  bool writes_boot_file;
};

const RoutineCase kRoutines[] = {
    {"FactoryClearFromKeyboard", delete_configuration_files, "cfg_files_delete", "cfg_ipid_files_delete", false},
    {"FactoryClearThroughBuffer", delete_configuration_files2, "cfg_files_delete", "cfg_ipid_files_delete", true},
    {"IdentityClear", delete_ipid_files, "cfg_ipid_files_delete", "cfg_files_delete", true},
};

void PrintTo(const RoutineCase& c, std::ostream* os) { *os << c.name; }

class RoutineTable : public SysvarBootTest, public ::testing::WithParamInterface<RoutineCase> {};

TEST_P(RoutineTable, DeletesAndReboots) {
  const RoutineCase& c = GetParam();
  write_file(cfg("ROUTER.CFG"), "r");
  write_file(cfg("notes.txt"), "n");
  auto r = run_in_child([&] {
    VOD4000_exit_enabled = TRUE;
    console_standin_trace_fd = STDOUT_FILENO;
    c.routine();
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_OK, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find(std::string("[standin] ") + c.deletes)) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find(std::string("[standin] ") + c.not_deleted)) << r.output;
  EXPECT_NE(std::string::npos, r.output.find(std::string("Clearing ") + QMX_1000_model + "...")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Watchdog disabled")) << r.output;
  EXPECT_EQ(c.writes_boot_file, fs::exists(sys("AUTOEXEC.BAT")));
  if (c.writes_boot_file) {
    EXPECT_EQ("boot", read_file(sys("AUTOEXEC.BAT")));
  }
  EXPECT_TRUE(fs::exists(cfg("notes.txt")));
}

INSTANTIATE_TEST_SUITE_P(Maintenance, RoutineTable, ::testing::ValuesIn(kRoutines),
                         [](const ::testing::TestParamInfo<RoutineCase>& i) { return i.param.name; });

// Regression: the factory clear took the debug-file lock before the file-user locks,
// so a task that printed while it held a file open deadlocked it.
TEST_F(SysvarBootTest, FactoryClearDoesNotDeadlockWithAPrintingFileUser) {
  write_file(cfg("ROUTER.CFG"), "r");
  auto r = run_in_child([&] {
    alarm(10);
    VOD4000_exit_enabled = FALSE;
    std::atomic<bool> file_open{false}, clearing{false};
    std::thread user([&] {
      FILE* fp = _file_open(0, "HELD.TXT", "w", QMX_HERE);
      file_open = true;
      while (!clearing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The clear is now waiting for this thread's file-user lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      dbg_printf("\nuser prints while its file is open");
      if (fp) _file_close(0, fp, QMX_HERE);
    });
    while (!file_open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clearing = true;
    delete_configuration_files();
    user.join();
    printf("\nCLEARED io=%d", file_io_works("AFTER.TXT") ? 1 : 0);
    fflush(stdout);
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << "deadlock: the child was stopped by its alarm\n" << r.output;
  EXPECT_EQ(kReturned, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nCLEARED io=1")) << r.output;
  EXPECT_FALSE(fs::exists(cfg("ROUTER.CFG")));
}

TEST_F(SysvarBootTest, NetworkRulesScriptRunsThroughTheShellAndLocksAreGivenBack) {
  fs::create_directories(dir_.path() + "/usr/sbin");
  write_file(dir_.path() + "/usr/sbin/modify_rules", "#!/bin/sh\n");
  fileuser_script_path_setup();
  ASSERT_STREQ("modify_rules", fileuser_script_modify_rules_filename);
  VOD4000_exit_enabled = FALSE;
  cfgbuf_net_rules_modify();
  ASSERT_EQ(1u, g_shell.size());
  EXPECT_EQ(dir_.path() + "/usr/sbin/modify_rules", g_shell[0]);
  EXPECT_EQ(WDTOFF, watchdog_enabled);
  EXPECT_TRUE(file_io_works("AFTER.TXT"));
}

TEST_F(SysvarBootTest, NetworkRulesWithoutScriptRunsNothing) {
  fs::create_directories(dir_.path() + "/usr/sbin");
  fileuser_script_path_setup();
  ASSERT_STREQ("", fileuser_script_modify_rules_filename);
  VOD4000_exit_enabled = FALSE;
  cfgbuf_net_rules_modify();
  EXPECT_TRUE(g_shell.empty());
  EXPECT_TRUE(file_io_works("AFTER.TXT"));
}

}  // namespace

}  // namespace QMX_UNITY_ID
