// The configuration-change buffer task: its passes on a clock of the test's own
// (storage after the pause, close and activity timers, end of an activity period),
// the console hold, the ring of deferred calls and the record-file check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/qmv_file.h"
#include "config/cfg_options.h"
#include "config/qmxstate.h"
#include "system/watchdog.h"
#include "store_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::cfgtest;

namespace cfgtest {
namespace {

// ---- The test's clock: a wait without a post lets the whole time-out pass ----

LONG fake_now = 1000;

RETURN_CODE fake_wait(MAILBOX* mbx, DWORD timeout) {
  if (exec_mailbox_pend(nullptr, mbx, 1) == RET_OK) return RET_OK;
  fake_now += static_cast<LONG>(timeout);
  return EXEC_RET_TIMEOUT;
}
LONG fake_elapsed(LONG* stamp) {
  const LONG now = fake_now * 2;
  const LONG elapsed = (now - *stamp) / 2;
  *stamp = now;
  return elapsed;
}
std::vector<DWORD> held_sleeps;
void fake_sleep(DWORD ms) {
  held_sleeps.push_back(ms);
  fake_now += static_cast<LONG>(ms);
}

// ---- What the task called ----

struct Calls {
  int led3 = 0;
  int post2 = 0;
  int traces = 0;
  BOOL traces_force = FALSE;
  int evaluate = 0;
  WORD evaluate_unit = 0xFFFF;
  DEVIDX evaluate_device = 0;
  BOOL evaluate_force = FALSE;
};
Calls calls;

// An SD handler that stores its record, as the status devices' handler does.
BOOL storing_create(char* message_buffer, WORD*, WORD content_length, WORD source, WORD) {
  handler_calls().push_back({SD, std::string(message_buffer, content_length), content_length, source, 0});
  cfg_store(SD, message_buffer, content_length, source);
  return TRUE;
}
BOOL storing_create_ds(char* message_buffer, WORD*, WORD content_length, WORD source, WORD) {
  handler_calls().push_back({DS, std::string(message_buffer, content_length), content_length, source, 0});
  return TRUE;
}

const QMXM_STRING* storing_table() {
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  for (WORD i = 0; i < CFG_MTYPE_COUNT; i++) rows[i] = recording_table()[i];
  rows[SD].fnc = storing_create;
  rows[DS].fnc = storing_create_ds;
  return rows;
}

class CfgbufTaskTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    cfg_message_table_set(storing_table(), CFG_MTYPE_COUNT);
    cfgbuf_clock = {fake_wait, fake_elapsed, fake_sleep};
    fake_now = 1000;
    held_sleeps.clear();
    calls = Calls{};
    cfg_hooks.cpuled_event = [](WORD colour) {
      if (colour == 3) calls.led3++;
    };
    cfg_hooks._tally_calc_post2 = [](WORD origin, const char*, int) {
      if (origin == 2) calls.post2++;
    };
    cfg_hooks.tally_onair_trace_request = [](BOOL force) {
      calls.traces++;
      calls.traces_force = force;
    };
    cfg_hooks.tally_evaluate_request = [](UNIT_TYPE unit, DEVIDX device, BOOL force) {
      calls.evaluate++;
      calls.evaluate_unit = unit;
      calls.evaluate_device = device;
      calls.evaluate_force = force;
    };
    // As after the start: a quiet unit, nothing timed.
    cfgbuf_startup = FALSE;
    cfgbuf_task_time = 3000;
    cfgbuf_activity_elapsed = 0;
    cfgbuf_close_timeout_elapsed = 0;
    cfgbuf_full_refresh_request = FALSE;
    cfgbuf_full_upload_state = FALSE;
    cfgbuf_full_upload_init();
    cfgbuf_state = CFGS_IDLE;
    qmv_file_changed = FALSE;
    cfgbuf_wait_enable = FALSE;
    cfgbuf_wait = FALSE;
    cfgbuf_qlength = 0;
    cfgbuf_hold_timer = 0;
    error_fatal = FALSE;
    qmvfile_enable = FALSE;  // the project file only where a test asks for it
    while (exec_mailbox_pend(nullptr, &cfgbuf_rdy, 1) == RET_OK) {
    }
  }
  void TearDown() override {
    // No stamp of the test's clock is left for a later user of the executive's.
    cfgbuf_activity_elapsed = cfgbuf_close_timeout_elapsed = cfgbuf_hold_timer = 0;
    cfgbuf_acvitity_gtick = cfgbuf_close_timeout_gtick = cfgbuf_hold_gtick = 0;
    cfgbuf_full_upload_init();
    qmvfile_enable = TRUE;
    cfgbuf_clock = cfgbuf_clock_default;
    cfgbuf_wait_enable = FALSE;
    cfgbuf_wait = FALSE;
    cfgbuf_qlength = 0;
    cfg_message_table_set(recording_table(), CFG_MTYPE_COUNT);
    StoreTest::TearDown();
  }
  static void execute(const std::string& message, WORD source = CFG_SRC_CONSOLE) {
    cfgbuf_message_execute(message.data(), static_cast<WORD>(message.size()), source, 128);
  }
  static size_t sd_records() {
    size_t n = 0;
    for (const Rec& r : image(SD).recs) n += r.used ? 1 : 0;
    return n;
  }
  static bool queue_empty() { return cfgbuf_storage_queue.start == 0xFFFF; }
};

TEST_F(CfgbufTaskTest, BurstIsExecutedAtOnceAndStoredAfterThePause) {
  for (int i = 0; i < 4; i++) {
    execute("SD" + sd_text(i));
    EXPECT_EQ(handler_calls().size(), static_cast<size_t>(i + 1));  // executed in the caller's task
    fake_now += 1000;
    ASSERT_TRUE(cfgbuf_task_pass());  // woken by the request: nothing is stored
    EXPECT_FALSE(queue_empty());
    EXPECT_EQ(sd_records(), 0u);
  }
  const LONG last = fake_now;
  ASSERT_TRUE(cfgbuf_task_pass());  // the first quiet wait
  EXPECT_EQ(fake_now - last, 3000);
  EXPECT_TRUE(queue_empty());
  EXPECT_EQ(sd_records(), 4u);
}

TEST_F(CfgbufTaskTest, TimersAfterTheLastStorageStep) {
  execute("SD" + sd_text(1));
  cfgbuf_task_pass();       // woken
  cfgbuf_task_pass();       // drained
  ASSERT_TRUE(queue_empty());
  const LONG stored = fake_now;
  ASSERT_NE(cfg_file_ctrl[SD].fd, nullptr);  // held open (fast saving)
  int closed_at = -1, ended_at = -1;
  for (int pass = 0; pass < 8; pass++) {
    const int before = calls.evaluate;
    cfgbuf_task_pass();
    if (closed_at < 0 && cfg_file_ctrl[SD].fd == nullptr) closed_at = fake_now - stored;
    if (ended_at < 0 && calls.evaluate > before) ended_at = fake_now - stored;
  }
  // Closed at the first pass 10,000 ms or more after the last store, with the LED.
  EXPECT_GE(closed_at, 10000);
  EXPECT_LT(closed_at, 13000);
  EXPECT_EQ(calls.led3, 2);  // the store's own blink and the close
  // The activity period ends 5,000 ms after the last activity (the drain).
  EXPECT_GE(ended_at, 5000);
  EXPECT_LT(ended_at, 8000);
  EXPECT_EQ(calls.evaluate, 1);
  EXPECT_EQ(calls.evaluate_unit, 0);
  EXPECT_EQ(calls.evaluate_device, DEVIDX_NONE);
  EXPECT_TRUE(calls.evaluate_force);
  EXPECT_EQ(calls.post2, 0);
  EXPECT_EQ(cfgbuf_state, CFGS_DONE);
  WORD state = 0;
  qmxstate_read(&state, nullptr);  // saved by the housekeeping of a later pass
  EXPECT_EQ(state, CFGF_WRITTEN);
  EXPECT_EQ(cfgsave_cfg_file_status, CFGF_WRITTEN);
}

TEST_F(CfgbufTaskTest, ProjectFileBlocksShortenTheWait) {
  qmvfile_enable = TRUE;
  qmv_file_init();
  execute("SD" + sd_text(1));
  for (int pass = 0; pass < 6; pass++) cfgbuf_task_pass();
  // The activity period has ended: the file is being written, 200 ms apart.
  EXPECT_EQ(cfgbuf_task_time, 200);
  for (int pass = 0; pass < 40 && cfgbuf_task_time == 200; pass++) cfgbuf_task_pass();
  EXPECT_EQ(cfgbuf_task_time, 3000);
  EXPECT_TRUE(qmv_file_exists("VIZ1000.qmv"));
}

struct RefreshCase {
  const char* name;
  std::string message;  // executed, or stored directly when source is 12
  WORD source;
  int post2;
  int traces;  // on-air and tally-area trace runs requested: a changed signal's links count
  int evaluate;
};

class CfgbufRefreshTest : public CfgbufTaskTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(CfgbufRefreshTest, EndOfActivityPeriod) {
  const RefreshCase& c = GetParam();
  if (c.source == CFG_SRC_NONVOLATILE) {
    const std::string text = c.message.substr(2);
    cfg_store(SD, text.data(), static_cast<WORD>(text.size()), c.source);
    EXPECT_EQ(cfgbuf_activity_elapsed, 0);
  } else {
    execute(c.message, c.source);
  }
  for (int pass = 0; pass < 8; pass++) cfgbuf_task_pass();
  EXPECT_EQ(calls.post2, c.post2);
  EXPECT_EQ(calls.traces, c.traces);
  if (c.traces > 0) {
    EXPECT_TRUE(calls.traces_force);
  }
  EXPECT_EQ(calls.evaluate, c.evaluate);
  if (c.source == CFG_SRC_NONVOLATILE) {
    EXPECT_EQ(sd_records(), 1u);  // stored all the same
  }
}

const RefreshCase kRefreshCases[] = {
    {"StatusDevice", "SD" + sd_text(1), CFG_SRC_CONSOLE, 0, 0, 1},
    {"DsRecord", "DS" + std::string(40, 'x'), CFG_SRC_CONSOLE, 1, 1, 1},
    {"SourceOneReplay", "SD" + sd_text(2), CFG_SRC_LOAD, 1, 1, 1},
    {"SourceTwelveStore", "SD" + sd_text(3), CFG_SRC_NONVOLATILE, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Activity, CfgbufRefreshTest, ::testing::ValuesIn(kRefreshCases),
                         [](const ::testing::TestParamInfo<RefreshCase>& i) { return std::string(i.param.name); });

TEST_F(CfgbufTaskTest, ProjectFileChangeFlagByType) {
  struct Case {
    WORD mtype;
    bool changed;
  };
  for (const Case& c : {Case{SD, true}, Case{38, false}, Case{49, false}, Case{NP, false}, Case{DR, true}}) {
    qmv_file_changed = FALSE;
    const std::string text = c.mtype == SD ? sd_text(7) : c.mtype == DR ? dr_text("Q") : std::string(20, 'p');
    _cfgbuf_message_store(CFG_ROOT, c.mtype, text.data(), static_cast<WORD>(text.size()), CFG_SRC_CONSOLE,
                          CFG_ACTION_STORE, __FILE__, __LINE__);
    while (cfgbuf_storage_execute()) {
    }
    EXPECT_EQ(qmv_file_changed != FALSE, c.changed) << c.mtype;
  }
}

// ---- The task's start ----

std::vector<std::string> start_calls;

TEST_F(CfgbufTaskTest, StartRunsItsStepsInOrder) {
  start_calls.clear();
  cfg_hooks.comm_device_setup = [](WORD, WORD port, DWORD a1, DWORD a2, WORD model, WORD old, const char* format,
                                   DWORD device, BOOL xover) {
    start_calls.push_back("bind " + std::to_string(port) + " " + std::to_string(a1) + " " + std::to_string(a2) +
                          " " + std::to_string(model) + " " + std::to_string(old) + " [" + format + "] " +
                          std::to_string(device) + " " + std::to_string(xover));
    return TRUE;
  };
  cfg_hooks.QMXcona_enabled = [] { return TRUE; };
  cfg_hooks.comm_interface_no_change = [] {
    start_calls.push_back("interface");
    return FALSE;
  };
  cfg_hooks.gpiport_configure = [] {
    start_calls.push_back("gpio " + std::to_string(handler_calls().size() > 0 ? 1 : 0));
    return FALSE;
  };
  // The task's own panel text (the store shows its progress too).
  cfg_hooks.zez_program_message = [](char* text, DWORD ms) {
    if (strncmp(text + 1, "Configuration", 13) == 0)
      start_calls.push_back(std::string("panel ") + (text + 1) + " " + std::to_string(ms));
  };
  cfg_hooks.comm_post_cfg_init = [] {
    start_calls.push_back("post");
    return TRUE;
  };
  cfg_hooks.xover_watchdog_start = [] { start_calls.push_back("xover watchdog"); };
  cfg_hooks.statdev_intensity_init = [] { start_calls.push_back("intensity"); };
  cfg_hooks.xover_check_activate = [] { start_calls.push_back("xover check"); };
  cfg_hooks.tally_setup = [] { start_calls.push_back("tally"); };
  const std::string sd = sd_text(3);
  execute("SD" + sd);
  drain();
  cfg_files_close();
  handler_calls().clear();
  cfg_setup_wait_start(1);
  std::string out = captured([] { cfgbuf_task_start(); });
  exec_task_priority_set(TASK_NONE, 0);
  // The debug port, then the serial console on physical port 1 (while it is enabled).
  EXPECT_EQ(start_calls, std::vector<std::string>({"bind 13 0 0 92 65535 [] 0 1", "bind 1 0 0 93 65535 [] 0 1",
                                                   "interface", "gpio 1",
                                                   "panel Configuration load complete. 5000", "post",
                                                   "xover watchdog", "intensity", "xover check", "tally"}));
  EXPECT_NE(out.find("Loading user configuration ... "), std::string::npos);
  EXPECT_NE(out.find("Configuration file load done"), std::string::npos);
  EXPECT_TRUE(cfgbuf_startup);
  EXPECT_EQ(cfgbuf_task_time, 3000);
  EXPECT_EQ(cfgbuf_activity_elapsed, 5000);
  // The load replayed the stored record.
  ASSERT_FALSE(handler_calls().empty());
  EXPECT_EQ(handler_calls()[0].source, CFG_SRC_LOAD);
  // The first quiet pass with the GPI set up ends the start-up.
  for (int pass = 0; pass < 3 && cfgbuf_startup; pass++) captured([] { cfgbuf_task_pass(); });
  EXPECT_FALSE(cfgbuf_startup);
}

// A copy request of the web console is worked by the next woken pass: root to set 2,
// then set 2 back to the root, whose records reach the handlers with source 7.
TEST_F(CfgbufTaskTest, WebSetCopiesRunInAWokenPass) {
  web_sub_dir_init();
  for (int i = 1; i <= 2; i++) execute("SD" + sd_text(i));
  drain();
  ASSERT_TRUE(web_sub_dir_write(CFG_ROOT, 2, 0));
  cfgbuf_task_pass();  // woken: the copy queues storage requests into the set
  EXPECT_EQ(web_cfg_resetup_flag, 0);
  drain();
  EXPECT_EQ(read_image(cfg_folder() + "/cfg_2/SD.CFG", message_type[SD].message_length).used, 2);
  handler_calls().clear();
  ASSERT_TRUE(web_sub_dir_write(2, CFG_ROOT, 0));
  cfgbuf_task_pass();
  size_t replayed = 0;
  for (const HandlerCall& h : handler_calls())
    if (h.row == SD && h.source == CFG_SRC_WEBSET) replayed++;
  EXPECT_EQ(replayed, 2u);
  drain();
}

// ---- Network reboot (ends the process: in a child) ----

TEST_F(CfgbufTaskTest, NetworkSaveStoresWhatIsQueuedThenReboots) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    VOD4000_exit_enabled = TRUE;  // a reboot ends the program
    cfg_hooks.comtcpip_local_network_info_save = [] { return TRUE; };
    execute("SD" + sd_text(1));
    int passes = 0;
    while (cfgbuf_task_pass() && passes < 20) passes++;
    printf("\nLEFT after %d passes, queue %s", passes, queue_empty() ? "empty" : "not empty");
    for (int i = 2; i <= 4; i++) {
      const std::string t = sd_text(i);
      cfg_store(SD, t.data(), static_cast<WORD>(t.size()), CFG_SRC_CONSOLE);
    }
    fflush(stdout);
    cfgbuf_network_reboot();
    printf("\nNOT REBOOTED");
    fflush(stdout);
    _exit(9);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("LEFT after"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("queue empty"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("rebooting VIZ1000 in 30 seconds..."), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("NOT REBOOTED"), std::string::npos);
  EXPECT_EQ(r.output.find("Unexpectedly high number"), std::string::npos);
  // Every record reached its file first; the IP identity file is gone.
  EXPECT_EQ(sd_records(), 4u);
  struct stat st {};
  EXPECT_NE(stat(sys_path("IP.ID").c_str(), &st), 0);
}

// ---- Console hold ----

TEST_F(CfgbufTaskTest, HoldFromThe501stRequestUntilBelow400) {
  cfgbuf_wait_enable = TRUE;
  cfgbuf_wait_time = 250;
  const std::string text = sd_text(1);
  auto queue = [&] {
    _cfgbuf_message_store(CFG_ROOT, SD, text.data(), static_cast<WORD>(text.size()), CFG_SRC_CONSOLE,
                          CFG_ACTION_DELETE, __FILE__, __LINE__);
  };
  for (int i = 0; i < 500; i++) queue();
  EXPECT_FALSE(cfgbuf_wait);
  EXPECT_FALSE(cfgbuf_hold_console(FALSE));
  queue();
  EXPECT_TRUE(cfgbuf_wait);
  // One acknowledgement passes per hold period.
  EXPECT_TRUE(cfgbuf_hold_console(FALSE));
  EXPECT_TRUE(cfgbuf_hold_console(FALSE));
  fake_now += 250;
  EXPECT_FALSE(cfgbuf_hold_console(FALSE));
  EXPECT_TRUE(cfgbuf_hold_console(FALSE));
  EXPECT_TRUE(cfgbuf_hold_console(FALSE));
  fake_now += 250;
  EXPECT_FALSE(cfgbuf_hold_console(FALSE));
  // The delayed form sleeps one hold time while held.
  EXPECT_FALSE(cfgbuf_hold_console(TRUE));
  EXPECT_EQ(held_sleeps, std::vector<DWORD>({250}));
  // Worked down: released once fewer than 400 remain.
  int worked = 0;
  while (cfgbuf_wait) {
    ASSERT_TRUE(cfgbuf_storage_execute());
    worked++;
  }
  EXPECT_EQ(cfgbuf_qlength, 399u);
  EXPECT_EQ(worked, 102);
  EXPECT_FALSE(cfgbuf_hold_console(FALSE));
  EXPECT_TRUE(cfgbuf_hold_console(TRUE));
  while (cfgbuf_storage_execute()) {
  }
}

TEST_F(CfgbufTaskTest, HoldSwitchOffNeverHolds) {
  cfgbuf_wait = TRUE;
  EXPECT_FALSE(cfgbuf_hold_console(FALSE));
  EXPECT_FALSE(cfgbuf_hold_console(TRUE));
  EXPECT_TRUE(held_sleeps.empty());
}

// ---- Ring of deferred calls ----

std::vector<std::string> ring_runs;
void ring_handler(char* ring, int index, int size) {
  std::string payload;
  for (int i = 0; i < 3; i++) payload += ring[(index + i) % size];
  ring_runs.push_back(payload);
}

TEST_F(CfgbufTaskTest, RingRecordsRunInOrderAcrossTheWrap) {
  ring_runs.clear();
  // Start near the end so that records wrap.
  cfgbuf_ringbuffer_get = cfgbuf_ringbuffer_put = CFGBUF_RING_SIZE - 25;
  for (const char* p : {"one", "two", "six"})
    EXPECT_EQ(cfgbuf_ringbuffer_buffer_put(3, ring_handler, p), CFGBUF_RING_HEADER + 3);
  EXPECT_TRUE(cfgbuf_ringbuffer_data_get());
  EXPECT_TRUE(cfgbuf_ringbuffer_data_get());
  EXPECT_TRUE(cfgbuf_ringbuffer_data_get());
  EXPECT_FALSE(cfgbuf_ringbuffer_data_get());
  EXPECT_EQ(ring_runs, std::vector<std::string>({"one", "two", "six"}));
}

TEST_F(CfgbufTaskTest, RingRefusesARecordThatDoesNotFit) {
  ring_runs.clear();
  cfgbuf_ringbuffer_get = cfgbuf_ringbuffer_put = 0;
  std::vector<char> big(60000, 'b');
  EXPECT_EQ(cfgbuf_ringbuffer_buffer_put(60000, ring_handler, big.data()), 60018);
  std::string out = captured([&] { EXPECT_EQ(cfgbuf_ringbuffer_buffer_put(6000, ring_handler, big.data()), 0); });
  EXPECT_NE(out.find("cfgbuf ring buffer full"), std::string::npos);
  EXPECT_EQ(cfgbuf_ringbuffer_data_put(big.data(), 5600), 0);
  EXPECT_TRUE(cfgbuf_ringbuffer_data_get());
  EXPECT_FALSE(cfgbuf_ringbuffer_data_get());
  EXPECT_EQ(ring_runs.size(), 1u);
  // Freed again: it fits now.
  EXPECT_EQ(cfgbuf_ringbuffer_buffer_put(6000, ring_handler, big.data()), 6018);
  EXPECT_TRUE(cfgbuf_ringbuffer_data_get());
}

TEST_F(CfgbufTaskTest, RingRecordWithDifferingHandlerCopiesIsFatal) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    error_fatal = TRUE;
    cfgbuf_ringbuffer_get = cfgbuf_ringbuffer_put = 0;
    CFGBUF_RINGBUF_HDLR a = ring_handler, b = nullptr;
    char header[CFGBUF_RING_HEADER] = {CFGBUF_RING_HEADER, 0};
    memcpy(header + 2, &a, 8);
    memcpy(header + 10, &b, 8);
    cfgbuf_ringbuffer_data_put(header, sizeof header);
    cfgbuf_ringbuffer_data_get();
    _exit(7);  // not reached when the FATAL report stops the program
  });
  EXPECT_FALSE(r.exited && r.status == 7);
  EXPECT_NE(r.output.find("FATAL"), std::string::npos) << r.output;
}

TEST_F(CfgbufTaskTest, RingRecordWithDifferingCopiesIsDroppedWithTheSwitchOff) {
  ring_runs.clear();
  cfgbuf_ringbuffer_get = cfgbuf_ringbuffer_put = 100;
  CFGBUF_RINGBUF_HDLR a = ring_handler, b = nullptr;
  char header[CFGBUF_RING_HEADER + 3] = {CFGBUF_RING_HEADER + 3, 0};
  memcpy(header + 2, &a, 8);
  memcpy(header + 10, &b, 8);
  memcpy(header + 18, "bad", 3);
  cfgbuf_ringbuffer_data_put(header, sizeof header);
  captured([] { EXPECT_FALSE(cfgbuf_ringbuffer_data_get()); });
  EXPECT_TRUE(ring_runs.empty());
  EXPECT_EQ(cfgbuf_ringbuffer_get, cfgbuf_ringbuffer_put);
}

// ---- Record-file check ----

enum class FileCase { AllEmpty, Records, MissingWithRecords, Bad, Repairable, SwitchedOff };

struct FileCheckCase {
  const char* name;
  FileCase what;
  WORD state;
};

class CfgFileCheckTest : public CfgbufTaskTest, public ::testing::WithParamInterface<FileCheckCase> {};

TEST_P(CfgFileCheckTest, ConfigurationStateFirstMatch) {
  const FileCheckCase& c = GetParam();
  cfg_files_close();
  if (c.what != FileCase::AllEmpty) {
    execute("SD" + sd_text(1));
    while (cfgbuf_storage_execute()) {
    }
    cfg_files_close();
  }
  const std::string sd = cfg_path("SD.CFG");
  if (c.what == FileCase::MissingWithRecords) {
    ASSERT_EQ(unlink(cfg_path("DR.CFG").c_str()), 0);
  }
  if (c.what == FileCase::Bad) {
    std::string b = read_bytes(cfg_path("DR.CFG"));
    b[14] ^= 0x5A;  // header CRC
    write_bytes(cfg_path("DR.CFG"), b);
  }
  if (c.what == FileCase::Repairable) {
    // The first record once more behind the counted ones: a whole record the header
    // does not count, as a killed fast save leaves it.
    std::string b = read_bytes(sd);
    const size_t rec = 20 + message_type[SD].message_length;
    write_bytes(sd, b + b.substr(16, rec));
  }
  const BOOL saved = cfgbuf_filecheck_enabled;
  cfgbuf_filecheck_enabled = c.what != FileCase::SwitchedOff;
  qmxstate_update(QMXSTATE_CFG, CFGF_UNKNOWN);
  cfgsave_file_check();
  cfgbuf_filecheck_enabled = saved;
  EXPECT_EQ(cfgsave_cfg_file_status, c.state);
}

const FileCheckCase kFileCheckCases[] = {
    {"AllEmpty", FileCase::AllEmpty, CFGF_INITD},
    {"Records", FileCase::Records, CFGF_WRITTEN},
    {"MissingWithRecords", FileCase::MissingWithRecords, CFGF_DELETED},
    {"Bad", FileCase::Bad, CFGF_ERROR},
    {"RepairableCountsAsSound", FileCase::Repairable, CFGF_WRITTEN},
    {"SwitchedOff", FileCase::SwitchedOff, CFGF_UNKNOWN},
};
INSTANTIATE_TEST_SUITE_P(States, CfgFileCheckTest, ::testing::ValuesIn(kFileCheckCases),
                         [](const ::testing::TestParamInfo<FileCheckCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace cfgtest

}  // namespace QMX_UNITY_ID
