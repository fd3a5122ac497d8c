// The variable store's configuration records with the program's message table and a
// running configuration store, each case in a child process on its own root folder:
// VC and VS messages, the staging and refresh of non-volatile variables (tick seam),
// and non-volatile values across a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfg_messages.h"
#include "config/cfg_hooks.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "drivers/names/rdu_logger_s.h"
#include "exec/exec.h"
#include "exec/exec_standins.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/routeroc.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "support/child_process.h"
#include "support/debug_env.h"
#include "support/unit_root.h"
#include "sysvar_list.h"
#include "system/qmxarg_options.h"
#include "system/system_hooks.h"
#include "tally/tally.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {

namespace {

std::vector<std::string> sysvar_calls;
void record_sysvar(SYSVAR_TYPE type, const char* text) {
  sysvar_calls.push_back(std::to_string(type) + ":" + text);
}
const SYSTEM_VARIABLE kList[] = {
    {.name = "", .length = 0, .type = SV_NULL, .hdlr1 = nullptr, .hdlr2 = nullptr},
    {.name = "_SYSVAR_VIZ1000_NEWFILES", .length = 0, .type = SV_VIZ1000_NEWFILES, .hdlr1 = record_sysvar, .hdlr2 = nullptr},
    {.name = "_SYSVAR_VIZ1000_BOOT", .length = 0, .type = SV_VIZ1000_BOOT, .hdlr1 = record_sysvar, .hdlr2 = nullptr},
};

std::atomic<DWORD> fake_now{0};

// The core, the store with the program's message table, the memory map and the
// variable store, then the load; this unit's interface number 3; message processing on.
bool start_store(const std::string& root) {
  if (!qmxtest::start_core_on_root(root)) return false;
  cfg_message_table_set(QMXMStrings_table, CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init() || !variable_init()) return false;
  system_variable_list_set(kList, static_cast<WORD>(std::size(kList)));
  exec_standin::my_interface_no = 3;
  debug_flag[1] = TRUE;
  error_fatal = FALSE;
  cfg_hooks.Sleep = [](DWORD) {};  // the load's pauses
  // The load: record files made on a new root, stored records replayed (source 1).
  return cfg_setup() != FALSE;
}

// The stored records of a type (with their mnemonic), after the pending requests ran.
std::vector<std::string> stored(WORD mtype) {
  while (cfgbuf_storage_execute()) {
  }
  std::vector<std::string> out;
  HASHSCAN_WKSPC scan{};
  MEMIDX record = 0;
  char message[400];
  WORD length = 0;
  for (BOOL first = TRUE; cfgsave_scan(mtype, first, &scan, &record, message, sizeof message, &length); first = FALSE)
    out.emplace_back(message, length);
  return out;
}

BOOL vc(const std::string& body, WORD source = 2) {
  std::vector<char> buffer(body.begin(), body.end());
  buffer.resize(420, '\0');
  WORD used = 0;
  return vc_create(buffer.data(), &used, static_cast<WORD>(body.size()), source, 128);
}

BOOL vs(const std::string& body) {
  std::vector<char> buffer(body.begin(), body.end());
  buffer.resize(420, '\0');
  WORD used = 0;
  return vs_create(buffer.data(), &used, static_cast<WORD>(body.size()), 2, 128);
}

std::string global(const char* name) {
  char value[600];
  get_variable(WORD_NONE, 2, name, value, sizeof value);
  return value;
}

// Status-change posts (origin 1) and configuration posts through _tally_calc_post2
// since the counters were last cleared.
DWORD status_posts() { return tally_event.calc_post[1]; }
DWORD post2_calls() { return tally_event.calc_post2; }
void posts_clear() { tally_event_clear(); }

// Runs body in a child on a fresh root; the child prints "[ok]" when no expectation failed.
void in_child(const std::function<void()>& body) {
  qmxtest::TempDir root;
  auto r = qmxtest::run_in_child([&] {
    if (!start_store(root.path())) {
      printf("\n[no store]\n");
      _exit(2);
    }
    body();
    printf("\n[%s]\n", ::testing::Test::HasFailure() ? "failed" : "ok");
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

using namespace std::string_literals;

TEST(VariableRecords, VcStoresChangesAndRunsTheDispatcher) {
  in_child([] {
    EXPECT_TRUE(vc("plain_v\0one\0"s));
    EXPECT_EQ(global("plain_v"), "one");
    EXPECT_EQ(stored(13).size(), 1u);
    EXPECT_EQ(status_posts(), 1u);
    EXPECT_EQ(post2_calls(), 1u);
    // The same text again: not stored, nothing posted.
    posts_clear();
    EXPECT_TRUE(vc("plain_v\0one\0"s));
    EXPECT_EQ(stored(13).size(), 1u);
    EXPECT_EQ(status_posts() + post2_calls(), 0u);
    // An existing variable whose text is empty: a change.
    set_variable(WORD_NONE, 2, "empty_v", "");
    EXPECT_TRUE(vc("empty_v\0\0"s));
    EXPECT_EQ(stored(13).size(), 2u);
    // The boot variable runs each time and is never stored.
    EXPECT_TRUE(vc("_SYSVAR_VIZ1000_BOOT\0go\0"s));
    EXPECT_TRUE(vc("_SYSVAR_VIZ1000_BOOT\0go\0"s));
    EXPECT_EQ(sysvar_calls, (std::vector<std::string>{"5:go", "5:go"}));
    EXPECT_EQ(stored(13).size(), 2u);
    // Message processing off: accepted, no effect.
    debug_flag[1] = FALSE;
    EXPECT_TRUE(vc("off_v\0x\0"s));
    debug_flag[1] = TRUE;
    EXPECT_EQ(global("off_v"), "");
    EXPECT_EQ(stored(13).size(), 2u);
    // Bodies whose fields end outside the content are refused.
    EXPECT_FALSE(vc("cut_v"s));
    EXPECT_FALSE(vc("cut_v\0abc"s));
    EXPECT_FALSE(vc(""s));
    EXPECT_EQ(global("cut_v"), "");
    EXPECT_EQ(stored(13).size(), 2u);
    // A non-volatile name from the console is stored, its live variable left alone.
    EXPECT_TRUE(vc("#nv_live\0nine\0"s));
    EXPECT_EQ(global("#nv_live"), "");
    EXPECT_EQ(stored(13).size(), 3u);
  });
}

// A status device of this unit (interface 3) named `name` with address key `key`.
SDVIDX make_display(const char* name, const char* key) {
  const SDVIDX port = sdvalloc_port_create(name, 1, 91, 2, sdvalloc_count);
  const SDVIDX index = port == 0xFFFFFFFF ? port : sdvalloc_device_create(port);
  if (index == 0xFFFFFFFF) return index;
  statdev_clear(index);
  if (!sname_insert(name, index) || !saddr_insert(key, index) ||
      !statdev_setup(index, 3, 2, 0, 0, 1, 0, 16, SD_RDU_3COLOUR))
    return 0xFFFFFFFF;
  return index;
}

// The text of a device variable, "<none>" when the device has no such variable.
std::string device_variable(SDVIDX index, const char* name) {
  MEMIDX var = 0xFFFF;
  if (find_variable_index(statdev_get_variable_handle(index), 0, name, &var) != RETVAL_FOUND) return "<none>";
  char value[600] = "";
  get_variable_by_index(var, value, sizeof value);
  return value;
}

// The tally logger server's output format through the program's variable list: a VC
// record and the SYSVAR= start-up option reach its handler.
TEST(VariableRecords, LoggerServerFormatThroughVcAndTheStartUpOption) {
  in_child([] {
    system_variable_list_set(system_variable_list, SYSTEM_VARIABLE_COUNT);
    system_hooks.system_variable_execute = system_variable_execute;
    rdu_logger_s_output_format = 7;
    EXPECT_TRUE(vc("_SYSVAR_RDULOGS_PARAMETER\0timestamp=off\0"s));
    EXPECT_EQ(rdu_logger_s_output_format.load(), 7u) << "no \";\"";
    EXPECT_TRUE(vc("_SYSVAR_RDULOGS_PARAMETER\0timestamp=off;separator=tab;\0"s));
    EXPECT_EQ(rdu_logger_s_output_format.load(), 0x16u);
    EXPECT_TRUE(qmxopt::opt_sysvar("SYSVAR", "SYSVAR=_SYSVAR_RDULOGS_PARAMETER,TIMESTAMP=ON;newline=none;newline=lf;"));
    EXPECT_EQ(rdu_logger_s_output_format.load(), 0x15u);
  });
}

TEST(VariableRecords, VsWritesToTheDeviceOfThisUnit) {
  in_child([] {
    sdvalloc_init();
    ASSERT_TRUE(statdev_init());
    const SDVIDX dev = make_display("dev", "3Sdev1");
    const SDVIDX dev2 = make_display("dev2", "addr2");
    ASSERT_NE(dev, 0xFFFFFFFFu);
    ASSERT_NE(dev2, 0xFFFFFFFFu);
    // The output control "*rtr::out" (a static router's output needs no definition)
    // with its own variables in the variable store.
    router_hooks.get_variable = get_variable;
    router_hooks.set_variable = set_variable;
    ASSERT_TRUE(router_init());
    ASSERT_TRUE(router_control_setup("*rtr", "out", ""));
    EXPECT_TRUE(vs("v1\0t1\0"s "3S" "dev\0addr\0"s));
    EXPECT_TRUE(vs("v2\0t2\0"s "3S" "\0addr2\0"s));
    EXPECT_TRUE(vs("v3\0t3\0"s "3S" "\0\0"s));
    EXPECT_TRUE(vs("v4\0t4\0"s "3R" "*rtr::out\0\0"s));
    EXPECT_TRUE(vs("v5\0t5\0"s "4S" "dev\0addr\0"s));
    EXPECT_TRUE(vs("__TA1\0t\0"s "3S" "dev\0addr\0"s));
    // By name (the address names no device), by address key; nothing for the others.
    EXPECT_EQ(device_variable(dev, "v1"), "t1");
    EXPECT_EQ(device_variable(dev2, "v2"), "t2");
    for (const char* other : {"v3", "v5", "__TA1"}) {
      EXPECT_EQ(device_variable(dev, other), "<none>") << other;
      EXPECT_EQ(device_variable(dev2, other), "<none>") << other;
    }
    // The output control's variable holds the text: writing it again changes nothing.
    EXPECT_FALSE(roc_variable_write("*rtr::out", "v4", "t4"));
    const std::vector<std::string> records = stored(39);
    EXPECT_EQ(records.size(), 3u);
    // An unchanged text is not stored.
    EXPECT_TRUE(vs("v1\0t1\0"s "3S" "dev\0\0"s));
    EXPECT_EQ(stored(39).size(), 3u);
    // Cut-short bodies are refused before anything is written.
    EXPECT_FALSE(vs("v7\0t7\0"s "3S" "dev"s));
    EXPECT_FALSE(vs("v7\0t7\0"s "3"s));
    EXPECT_FALSE(vs("v7"s));
    EXPECT_EQ(device_variable(dev, "v7"), "<none>");
  });
}

TEST(VariableRecords, NonVolatileValuesComeBackTenSecondsAfterTheLastActivity) {
  in_child([] {
    exec_timer_tick = [] { return fake_now.load(); };
    fake_now = 50000;
    EXPECT_TRUE(vc("#nv_a\0alpha\0"s, 1));
    EXPECT_TRUE(vc("$#nv_b\0beta\0"s, 1));
    EXPECT_EQ(global("#nv_a"), "");
    const size_t records = stored(13).size();
    variable_refresh_event();
    fake_now += 9999;
    variable_refresh();
    EXPECT_EQ(global("#nv_a"), "");
    // An expression's change before the refresh is not stored.
    set_variable(WORD_NONE, 2, "#nv_a", "early");
    EXPECT_EQ(stored(13).size(), records);
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    {
      qmxtest::ScreenOn screen;
      fake_now += 1;
      variable_refresh();
    }
    fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("reading in nonvoltile variables ..."), std::string::npos) << out;
    EXPECT_NE(out.find("Nonvoltile variable read done"), std::string::npos) << out;
    EXPECT_EQ(global("#nv_a"), "alpha");
    EXPECT_EQ(global("$#nv_b"), "beta");
    EXPECT_EQ(variable_refresh_state(), -1);
    // Every change from the refresh on is stored (one record per name).
    EXPECT_EQ(stored(13).size(), records + 2);
    set_variable(WORD_NONE, 2, "#nv_a", "later");
    const std::vector<std::string> after = stored(13);
    EXPECT_EQ(after.size(), records + 2);
    bool found = false;
    for (const std::string& r : after) found |= r == "VC#nv_a\0later\0"s;
    EXPECT_TRUE(found);
  });
}

TEST(VariableRecords, LongestNonVolatileValueSurvivesARestart) {
  qmxtest::TempDir root;
  const std::string name_fit = "#fit";
  const std::string name_over = "#over";
  const std::string fit(VARIABLE_VC_RECORD_MAX - name_fit.size() - 2, 'f');
  const std::string over(VARIABLE_VC_RECORD_MAX - name_over.size() - 1, 'o');
  auto first = qmxtest::run_in_child([&] {
    if (!start_store(root.path())) _exit(2);
    qmxtest::ScreenOn screen;
    set_variable(WORD_NONE, 2, name_fit.c_str(), fit.c_str());
    set_variable(WORD_NONE, 2, name_over.c_str(), over.c_str());
    printf("\n[records=%zu]\n", stored(13).size());
    fflush(stdout);
    _exit(0);
  });
  ASSERT_TRUE(first.exited) << first.output;
  EXPECT_NE(first.output.find("[records=2]"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("WARNING"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("#over"), std::string::npos) << first.output;
  auto second = qmxtest::run_in_child([&] {
    if (!start_store(root.path())) _exit(2);
    exec_timer_tick = [] { return fake_now.load(); };
    fake_now = 1000;
    variable_refresh_event();
    fake_now += 10000;
    variable_refresh();
    printf("\n[fit=%d over=%zu]\n", global(name_fit.c_str()) == fit, global(name_over.c_str()).size());
    fflush(stdout);
    _exit(0);
  });
  ASSERT_TRUE(second.exited) << second.output;
  EXPECT_NE(second.output.find("[fit=1 over=" + std::to_string(over.size() - 1) + "]"), std::string::npos)
      << second.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
