// Paged debug console: navigation, keys, flags and their system variables, counters,
// the debug-file pager and the page task's snapshot, priority and pacing gate. Keys go
// in through the local keyboard ring and the keyboard console, as an engineer types
// them; the screen is read back from the screen model.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>

#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "diag/dbg_options.h"
#include "diag/dbgflags.h"
#include "diag/dbgkeys.h"
#include "diag/dbgpage.h"
#include "diag/dbgtable.h"
#include "exec/rws.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/keyboard.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "platform/timebase.h"
#include "support/typed_keys.h"
#include "support/wait_until.h"
#include "system/kbdcon.h"
#include "system/option_globals.h"
#include "system/system_hooks.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::wait_until;

// Exercises the debug console by feeding keys through the keyboard path and checking the globals,
// the screen model, captured standard output and the debug file. The fixture connects the
// console's handlers to system_hooks, replaces its clock by g_now, and saves and restores the
// global flags and settings that tests change. Most tests run on one thread and call the pass
// functions themselves; the snapshot and gate tests start threads and wait on counters or atomics.
// Page type, page number and entry mode are shared state, so the order of keys within a test
// matters.
DWORD g_now = 0;
// Time stands still unless a test adds to g_now, so timeouts are tested without waiting.
DWORD fake_clock() { return g_now; }

// Keeps copies of the globals that the console writes to, because they outlive a test and would
// otherwise leak into the next one.
class DbgConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    memcpy(saved_flags_, debug_flag, sizeof saved_flags_);
    saved_channel_ = debug_channel;
    saved_index_ = debug_index;
    saved_verbosity_ = debug_output_verbosity;
    saved_ip_ = debug_ipaddress;
    saved_unit_ = my_interface_no;
    memcpy(saved_netinfo_, comtcpip_local_network_info, sizeof saved_netinfo_);
    // Page and key state are put back before any key arrives, so each test starts on page type 0
    // with no entry open.
    dbgpage_reset();
    dbgkeys_reset();
    page_type = 0;
    localkbd_init();
    kbdcon_reset();
    g_now = 100000;
    dbgpage_clock = fake_clock;
    // The keyboard console reaches the debug console only through these hooks; without them typed
    // keys would not get to the code under test.
    SYSTEM_HOOKS& s = system_hooks;
    s.debug_key_handler = debug_key_handler;
    s.dbg_data_priority_debug = dbg_data_priority_debug;
    s.debug_flags_off = debug_flags_off;
    s.debug_flags_restore = debug_flags_restore;
    s.change_page_type = change_page_type;
    s.home_page_type = home_page_type;
    s.change_page = change_page;
    s.clear_counters = clear_counters;
    s.dump_debug_file = dump_debug_file;
    s.debug_page_print_page0 = debug_page_print_page0;
    debug_output_enable = TRUE;
    screen_enable = TRUE;
    saved_stamps_ = dbg_printf_timestamp;
    // Time stamps would break the searches for exact text in the output.
    dbg_printf_timestamp = FALSE;
    fflush(stdout);
    // The flush before this keeps text printed earlier out of the capture.
    testing::internal::CaptureStdout();
  }

  void TearDown() override {
    fflush(stdout);
    // The capture must be ended here, as only one can be open at a time. The text is printed on
    // failure and holds what came after the last output() call.
    const std::string rest = testing::internal::GetCapturedStdout();
    if (HasFailure()) printf("%s\n", rest.c_str());
    if (fp_debug) debug_file_close();
    debug_page_print_active = FALSE;
    system_hooks = system_hooks_default;
    dbgpage_clock = read_timer_tick;
    dbgpage_lock_wait_ms = 1000;
    dbg_gateway_validate = commtcpip_local_network_gateway_validate;
    // A test may have put its own table here; the console must not keep using it.
    page_types[DBG_SCREEN_DISPLAY_SYSTEM_EVENT] = saved_comm_table_;
    // Drops the pointer to a test's counter table.
    debug_counters_set(nullptr, 0);
    dbgpage_reset();
    dbgkeys_reset();
    page_type = 0;
    memcpy(debug_flag, saved_flags_, sizeof saved_flags_);
    debug_channel = saved_channel_;
    debug_index = saved_index_;
    debug_output_verbosity = saved_verbosity_;
    debug_ipaddress = saved_ip_;
    my_interface_no = saved_unit_;
    memcpy(comtcpip_local_network_info, saved_netinfo_, sizeof saved_netinfo_);
    debug_output_enable = TRUE;
    screen_enable = TRUE;
    standard_output_enable = TRUE;
    dbg_printf_timestamp = saved_stamps_;
  }

  // Console output since the test started (CRs dropped).
  std::string output() {
    fflush(stdout);
    // Reading ends the capture, so it is started again below and the pieces are collected in out_.
    // Each call therefore returns everything since SetUp(), not just the new part.
    std::string more = testing::internal::GetCapturedStdout();
    std::erase(more, '\r');
    out_ += more;
    testing::internal::CaptureStdout();
    return out_;
  }

  // Puts keys into the local ring (an extended key as 224 and its code) and lets the
  // keyboard console serve them.
  static void type(std::initializer_list<int> keys) { qmxtest::type_keys(keys); }
  static void type_text(const char* text) { qmxtest::type_text(text); }

  // Reads one row of the screen model, full width and counted from 0, so substr offsets in the
  // tests are screen columns.
  static std::string row(WORD r) {
    std::string s(SCREEN_COLS, '\0');
    video_read(s.data(), nullptr, r, 0, SCREEN_COLS);
    return s;
  }

  static std::string debug_file_path() { return std::string(fileuser_log_path) + "/debug.txt"; }
  static std::string debug_file_text() {
    std::ifstream in(debug_file_path());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Initialised when the fixture object is built, before SetUp() and the test body, so it holds
  // the console's own table.
  const DATA_DISPLAY* saved_comm_table_ = page_types[DBG_SCREEN_DISPLAY_SYSTEM_EVENT];

 private:
  BOOL saved_flags_[DEBUG_FLAG_COUNT];
  WORD saved_channel_ = 0;
  WORD saved_index_ = 0;
  WORD saved_verbosity_ = 0;
  DWORD saved_ip_ = 0;
  WORD saved_unit_ = 0;
  DWORD saved_netinfo_[COMTCPIP_NETS][NETINFO_COLUMNS];
  BOOL saved_stamps_ = TRUE;
  std::string out_;
};

// Extended keys are KEY_EXTENDED_BASE plus the scan code; the pager test takes the base off again
// to put End into the ring as two bytes.
constexpr int kUp = 1072;
constexpr int kLeft = 1075;
constexpr int kRight = 1077;
constexpr int kTab = 9;
constexpr int kCtrlF6 = 1099;
constexpr int kEnd = 1079;

// ---- Navigation ----

TEST_F(DbgConsole, PageTypeKeysStepThroughEnabledTypesAndWrap) {
  // With only type 0 enabled the search for the next type must come back to 0 and not run on
  // without end.
  for (BOOL& e : enable_page_type) e = FALSE;
  enable_page_type[0] = TRUE;
  for (int i = 0; i < 40; ++i) type({KEY_CTRL_PGDN});
  EXPECT_EQ(page_type, 0);

  // The reset brings back the start-up set of enabled types, which the loop above had cleared.
  dbgpage_reset();
  type({KEY_CTRL_PGUP});
  EXPECT_EQ(page_type, DBG_SCREEN_DUMP_THREAD_ACTIVITY) << "the highest type enabled at start";
  type({KEY_CTRL_PGDN});
  EXPECT_EQ(page_type, 0) << "39 is off at start, so the next type wraps to 0";
  type({KEY_CTRL_PGDN, KEY_CTRL_PGDN});
  EXPECT_EQ(page_type, DBG_SCREEN_DISPLAY_DEBUG_FLAGS);
  type({KEY_CTRL_HOME});
  EXPECT_EQ(page_type, 0);
}

TEST_F(DbgConsole, PageKeysWrapWithinTheTypeAndTheHeaderShowsThePage) {
  type({KEY_CTRL_PGDN, KEY_CTRL_PGDN});  // the flags page, 10 pages
  ASSERT_EQ(page_type, DBG_SCREEN_DISPLAY_DEBUG_FLAGS);
  // From page 0 back wraps to the last page, index 9, which the header shows as 10 because it
  // counts from 1.
  type({KEY_PGUP});
  EXPECT_EQ(page_no, 9);
  const DBG_PASS pass = dbg_page_pass_begin();
  EXPECT_TRUE(pass.init);
  EXPECT_EQ(row(0).substr(0, 12), "Debug flags ");
  EXPECT_EQ(row(0).substr(58, 15), "page 10  of 10 ");
  type({KEY_PGDN});
  EXPECT_EQ(page_no, 0);
  // A page change asks for a full redraw through page_init.
  EXPECT_TRUE(page_init);
}

TEST_F(DbgConsole, PageNumberEntry) {
  page_type = DBG_SCREEN_DISPLAY_DEBUG_FLAGS;  // 10 pages
  // The cases run in order and each starts on the page the one before left: "p3" goes to index 2,
  // "p2x" to 1, and the refused "P0" stays on 1.
  struct Case {
    const char* keys;
    WORD page;
  } cases[] = {
      {"p15\r", 0},   // beyond the type: unchanged
      {"p3\r", 2},    // 1-based
      {"p2x\r", 1},   // x is swallowed
      {"P0\r", 1},    // page 0 does not exist
      {"p10\r", 9},
  };
  for (const Case& c : cases) {
    // Cleared first, so that the check below proves that an entry, even a refused one, asks for a
    // redraw.
    page_init = FALSE;
    type_text(c.keys);
    EXPECT_EQ(page_no, c.page) << c.keys;
    EXPECT_TRUE(page_init) << c.keys;
    EXPECT_EQ(page_no_edit, 0xFFFF) << c.keys;
  }
  // On page type 0 "p" is no page entry.
  page_type = 0;
  type_text("p");
  EXPECT_EQ(page_no_edit, 0xFFFF);
}

TEST_F(DbgConsole, DriversEnableTheirTypesByTitlePrefix) {
  // One prefix may match several titles: this one must enable both 31 and 32.
  dbg_page_type_enable("GBLNET");
  EXPECT_TRUE(enable_page_type[31]);
  EXPECT_TRUE(enable_page_type[32]);
  // These two calls must leave the whole table as it was, so it is compared byte by byte with a
  // copy.
  BOOL before[DBG_PAGE_TYPE_COUNT];
  memcpy(before, enable_page_type, sizeof before);
  dbg_page_type_enable("Kahuna devices");
  dbg_page_type_enable("mvs8000 devices");
  EXPECT_EQ(memcmp(before, enable_page_type, sizeof before), 0);
  dbg_page_type_enable("Clocks and");
  EXPECT_TRUE(enable_page_type[24]);
  EXPECT_FALSE(enable_page_type[25]);
}

TEST_F(DbgConsole, StartUpOptionsSetTypeSwitchesAndTheStartPage) {
  EXPECT_TRUE(opt_debug_page_type("debug_page_type", "39,on"));
  EXPECT_TRUE(enable_page_type[39]);
  // The type may be given in hex: 0x27 is 39, the type just switched on.
  EXPECT_TRUE(opt_debug_page_type("debug_page_type", "0x27,off"));
  EXPECT_FALSE(enable_page_type[39]);
  // The page is cut to its low byte, 260 - 256 = 4, and is taken as an index, not counted from 1
  // as with the "p" key.
  EXPECT_TRUE(opt_debug_page("debug_page", "3,260"));
  EXPECT_EQ(page_type, 3);
  EXPECT_EQ(page_no, 4);
  // A type the console does not have would stop the unit at the first key: refused.
  EXPECT_FALSE(opt_debug_page("debug_page", "50,1"));
  EXPECT_EQ(page_type, 3);
  EXPECT_FALSE(opt_debug_page_type("debug_page_type", "40,on"));
}

TEST_F(DbgConsole, ThreadActivityPageIsSeenByTheExecutive) {
  EXPECT_FALSE(debug_page_type_thread_activity());
  page_type = DBG_SCREEN_DUMP_THREAD_ACTIVITY;
  EXPECT_TRUE(debug_page_type_thread_activity());
}

// ---- Keys ----

TEST_F(DbgConsole, FlagsPageKeysToggleFlagsAndStepTheChannel) {
  page_type = DBG_SCREEN_DISPLAY_DEBUG_FLAGS;
  // A page holds 16 flags and the key is the hex digit within it: on page index 2, C is 2 * 16 +
  // 12 = 44. Both cases of the letter toggle the flag.
  page_no = 2;
  debug_flag[44] = FALSE;
  type({'c'});
  EXPECT_TRUE(debug_flag[44]);
  type({'C'});
  EXPECT_FALSE(debug_flag[44]);

  // The arrows wrap within 0 to 31, so Left from 0 gives 31. Home sets 255, the value DISABLE also
  // gives.
  debug_channel = 0;
  type({kLeft});
  EXPECT_EQ(debug_channel, 31);
  type({kRight});
  EXPECT_EQ(debug_channel, 0);
  type({kUp, kUp});
  EXPECT_EQ(debug_channel, 2);
  type({KEY_HOME});
  EXPECT_EQ(debug_channel, 255);

  type({KEY_F1 + 1});  // F2: debug-index entry
  // 0xFFFF marks the index as being entered until Return stores the number.
  EXPECT_EQ(debug_index, 0xFFFF);
  type_text("42\r");
  EXPECT_EQ(debug_index, 42);
  EXPECT_EQ(entry_mode, DBGE_IDLE);
}

TEST_F(DbgConsole, CommPageEntersTheDebugAddress) {
  page_type = DBG_SCREEN_DISPLAY_SYSTEM_EVENT;
  type({KEY_F1});
  type_text("10.1.2.3\r");
  EXPECT_EQ(debug_ipaddress, 0x0A010203u);
  EXPECT_EQ(entry_mode, DBGE_IDLE);
  // An entry another page left open is reset, not an error.
  entry_mode = DBGE_F4;
  type({'1'});
  EXPECT_EQ(entry_mode, DBGE_IDLE);
}

// The network settings editor on a table of the address rows and the unit id.
int g_validate_result = 0;
int g_validate_row = -1;
// Stands in for the gateway check: it notes which network row was asked about and returns the
// answer the test has set.
int fake_validate(WORD row) {
  g_validate_row = row;
  return g_validate_result;
}

TEST_F(DbgConsole, NetworkSettingsEditorAppliesRevertsAndRefusesBadUnitIds) {
  // Static because page_types keeps a pointer to it. The Time row is not editable, which lets the
  // test see that Tab skips it.
  static const DATA_DISPLAY table[] = {
      {"Time", 0, 3, 1, DT_TIME, nullptr, 1, -1, FALSE, FALSE},
      {"IP 0", 0, 5, 1, DT_IPADDRESS, &comtcpip_local_network_info[0][0], 1, -1, TRUE, FALSE},
      {"GW 0", 0, 6, 1, DT_IPADDRESS, &comtcpip_local_network_info[0][2], 1, -1, TRUE, FALSE},
      {"IP 1", 0, 7, 1, DT_IPADDRESS, &comtcpip_local_network_info[1][0], 1, -1, TRUE, FALSE},
      {"Unit", 0, 8, 1, DT_WORD, &my_interface_no, 1, -1, TRUE, FALSE},
      DATA_DISPLAY_END,
  };
  page_types[DBG_SCREEN_DISPLAY_SYSTEM_EVENT] = table;
  dbg_gateway_validate = fake_validate;
  page_type = DBG_SCREEN_DISPLAY_SYSTEM_EVENT;
  comtcpip_local_network_info[1][0] = 0xC0A80001;

  type({kTab});
  EXPECT_EQ(current_screen_item, &table[1]);
  // Two more Tabs pass GW 0 and stop at IP 1, the first word of network row 1.
  type({kTab, kTab});
  EXPECT_EQ(current_screen_item, &table[3]);
  g_validate_result = 1;
  type_text("10.9.8.7\r");
  EXPECT_EQ(comtcpip_local_network_info[1][0], 0x0A090807u);
  // The row is not typed anywhere; the editor works it out from where the edited word lies in the
  // network table.
  EXPECT_EQ(g_validate_row, 1) << "the device whose entry holds the word";
  // After an accepted entry the buffer is empty again and holds only the cursor mark.
  EXPECT_EQ(std::string(edit_buffer, 1), "_");

  // A negative answer makes the editor undo the write, so the address accepted before must still
  // stand.
  g_validate_result = -1;
  type_text("1.2.3.4\r");
  EXPECT_EQ(comtcpip_local_network_info[1][0], 0x0A090807u) << "a rejected address is put back";

  type({kTab});
  ASSERT_EQ(current_screen_item, &table[4]);
  my_interface_no = 7;
  type_text("300\r");
  EXPECT_EQ(my_interface_no, 7) << "outside 0-55: refused";
  EXPECT_EQ(edit_buffer_put, 0);
  type_text("12\r");
  EXPECT_EQ(my_interface_no, 12);
  // The previous id is kept beside the new one; the refused 300 must not have disturbed it.
  EXPECT_EQ(my_interface_no_old, 7);
  type({kTab});
  EXPECT_EQ(current_screen_item, &table[1]) << "wraps from the end of the table";
  type_text("1.2");
  // Backspace removes the last character and moves the cursor mark back: "1.2_" becomes "1._".
  type({8});
  EXPECT_EQ(std::string(edit_buffer, 3), "1._");
}

TEST_F(DbgConsole, StatusDeviceTextOffsetAndTallyQueueObject) {
  page_type = DBG_SCREEN_DUMP_STATUS_DEVICES;
  type({kLeft});
  EXPECT_EQ(status_device_text_offset, 5);
  // Left steps by five, here from 5 to 0. Right at 275 goes round to 0.
  type({kLeft});
  EXPECT_EQ(status_device_text_offset, 0);
  status_device_text_offset = 275;
  type({kRight});
  EXPECT_EQ(status_device_text_offset, 0);
  type({'+', '+', '-'});
  EXPECT_EQ(display_sub_index, 1);

  page_type = DBG_SCREEN_DUMP_TALLY_QUEUES;
  // On this page digits need no leading "p", and the number is used as the index itself: 12 gives
  // 12, not 11.
  type_text("12\r");
  EXPECT_EQ(page_no, 12);
}

TEST_F(DbgConsole, ModeKeysCycleTheDisplayModes) {
  page_type = DBG_SCREEN_DUMP_ROUTER_OUTP;  // 8 modes
  // The ninth press is one past a full round of 8 modes, so the mode is 1.
  for (int i = 0; i < 9; ++i) type({' '});
  EXPECT_EQ(display_mode, 1);
  display_offset = 0;
  type({kLeft});
  // Left from 0 wraps to 251; Home returns to the start.
  EXPECT_EQ(display_offset, 251);
  type({KEY_HOME});
  EXPECT_EQ(display_offset, 0);
}

TEST_F(DbgConsole, PageZeroSwitchesDebugOutput) {
  type({'S'});
  EXPECT_FALSE(debug_output_enable);
  EXPECT_FALSE(screen_enable);
  type({'s'});
  EXPECT_TRUE(debug_output_enable);
  const std::string out = output();
  const size_t off = out.find("\ndebug output disabled");
  // The second message is searched for from the first one on, so their order is tested too.
  ASSERT_NE(off, std::string::npos) << out;
  EXPECT_NE(out.find("\ndebug output enabled", off), std::string::npos) << out;

  debug_output_verbosity = 0;
  type({'3'});
  // The digit picks a bit and not a level: 3 gives the third bit, value 4. 0 clears the value.
  EXPECT_EQ(debug_output_verbosity, 4);
  type({'0'});
  EXPECT_EQ(debug_output_verbosity, 0);
}

// ---- Flags and variables ----

TEST_F(DbgConsole, DebugFlagVariableSetsOnlyListedPairsInRange) {
  // A pair with a flag outside 0 to 159 is skipped and reading goes on, so 13 is set after 200 and
  // 7 after -5. A number without a value sets nothing.
  struct Case {
    const char* text;
    int flag;
    BOOL value;
  } cases[] = {
      {"12,1 200,1 13,1", 12, TRUE},
      {"12,1 200,1 13,1", 13, TRUE},
      {"12,1 200,1 13,1", 14, FALSE},
      {"12", 12, FALSE},
      {"159,1", 159, TRUE},
      {"-5,1 7,1", 7, TRUE},
  };
  for (const Case& c : cases) {
    for (BOOL& f : debug_flag) f = FALSE;
    debug_variable_hdlr(SV_DEBUG_FLAG, c.text);
    EXPECT_EQ(debug_flag[c.flag] ? TRUE : FALSE, c.value) << c.text << " flag " << c.flag;
  }
  // Counting every flag that is on shows that the pair with 200 did not set some other flag.
  for (BOOL& f : debug_flag) f = FALSE;
  debug_variable_hdlr(SV_DEBUG_FLAG, "12,1 200,1 13,1");
  int on = 0;
  for (BOOL f : debug_flag) on += f ? 1 : 0;
  EXPECT_EQ(on, 2);
}

TEST_F(DbgConsole, DebugChannelVariable) {
  struct Case {
    const char* text;
    WORD before;
    WORD after;
  } cases[] = {
      {"DISABLE", 3, 255}, {"disable", 3, 255}, {"", 3, 255}, {"3", 255, 3}, {"16", 3, 3}, {"15", 3, 15}, {"x", 4, 4},
  };
  for (const Case& c : cases) {
    debug_channel = c.before;
    debug_variable_hdlr(SV_DEBUG_CHANNEL, c.text);
    EXPECT_EQ(debug_channel, c.after) << c.text;
  }
}

TEST_F(DbgConsole, FlagNamesListInFlagOrder) {
  char name[40];
  ASSERT_TRUE(debug_flag_name(0, name, sizeof name));
  EXPECT_STREQ(name, "0 - Timer variable debug");
  ASSERT_TRUE(debug_flag_name(5, name, sizeof name));
  // The argument is a position in the list and not a flag number: position 5 names flag 6.
  EXPECT_STREQ(name, "6 - PESA ignore CTS ") << "flag 5 is not listed";
  WORD listed = 0;
  while (debug_flag_name(listed, name, sizeof name)) ++listed;
  ASSERT_GT(listed, 0);
  ASSERT_TRUE(debug_flag_name(static_cast<WORD>(listed - 1), name, sizeof name));
  // The label is the hex digit within the page of 16: 139 = 8 * 16 + 11, hence B.
  EXPECT_STREQ(name, "B - swp08 debug") << "the last listed flag, 139";
  EXPECT_FALSE(debug_flag_name(listed, name, sizeof name));
  ASSERT_TRUE(debug_flag_name(0, name, 5));
  // Room for 5 bytes means four characters and the closing NUL.
  EXPECT_STREQ(name, "0 - ") << "bounded copy";
}

TEST_F(DbgConsole, FlagsOffThenRestoreLeavesEveryFlag) {
  for (int i = 0; i < DEBUG_FLAG_COUNT; ++i) debug_flag[i] = (i % 3 == 0) ? TRUE : FALSE;
  BOOL before[DEBUG_FLAG_COUNT];
  memcpy(before, debug_flag, sizeof before);
  debug_flags_off();
  // Flag 1 was off in the pattern, since 1 % 3 is not 0, yet is on after debug_flags_off(). The
  // restore must therefore switch it off again, not just bring back the others.
  for (int i = 0; i < DEBUG_FLAG_COUNT; ++i) EXPECT_EQ(debug_flag[i], i == 1 ? TRUE : FALSE) << i;
  debug_flags_restore();
  EXPECT_EQ(memcmp(before, debug_flag, sizeof before), 0);
}

TEST_F(DbgConsole, FlagsPageDrawsLabelsValuesAndChannel) {
  page_type = DBG_SCREEN_DISPLAY_DEBUG_FLAGS;
  page_no = 2;
  debug_flag[44] = TRUE;
  debug_flag[45] = FALSE;
  debug_channel = 7;
  // The pass begin supplies the page and the init flag; the display call then draws labels and
  // values from them.
  const DBG_PASS pass = dbg_page_pass_begin();
  display_page_data_pass(page_types[DBG_SCREEN_DISPLAY_DEBUG_FLAGS], pass.page_no, pass.init);
  EXPECT_EQ(row(2).substr(0, 31), "Debug channel (arrow keys,home)");
  // W = 31 + 2: values of labelled rows at column 1 + 33.
  EXPECT_EQ(row(2).substr(33, 3), "007");
  // Flag 44 is digit C of this page and stands on row 17; flag 45 follows on row 18 and shows 000.
  EXPECT_EQ(row(17).substr(0, 24), "C - Enable Task Checking");
  EXPECT_EQ(row(17).substr(33, 3), "001");
  EXPECT_EQ(row(18).substr(33, 3), "000");
  EXPECT_EQ(row(3).find("Debug index"), std::string::npos) << "the index stands on the first page only";
}

// ---- Counters and files ----

TEST_F(DbgConsole, DelClearsEveryArrayOfTheCounterTable) {
  static BYTE a[128];
  static WORD b[2][256];
  // The empty row stands in the middle, so the clearing has to step over it and still reach b.
  static const DEBUG_COUNTER_ROW table[] = {
      {"a", a, sizeof a},
      {"absent", nullptr, 0},
      {"b", b, sizeof b},
  };
  // A non-zero pattern, so bytes that were not cleared are noticed.
  memset(a, 0xAA, sizeof a);
  memset(b, 0xAA, sizeof b);
  debug_counters_set(table, 3);
  type({KEY_DEL});
  for (BYTE v : a) ASSERT_EQ(v, 0);
  for (auto& r : b)
    for (WORD v : r) ASSERT_EQ(v, 0);
  EXPECT_NE(output().find("\nCounters cleared"), std::string::npos);
}

TEST_F(DbgConsole, DebugFilePagerStopsOnEnd) {
  // The console must not hold the file open while the test truncates and rewrites it through its
  // own stream.
  if (fp_debug) debug_file_close();
  { std::ofstream(debug_file_path(), std::ios::trunc); }
  type({KEY_F10});
  EXPECT_NE(output().find("\ndebug file empty"), std::string::npos);

  {
    std::ofstream f(debug_file_path(), std::ios::trunc);
    for (int i = 1; i <= 30; ++i) f << "line-" << i << "\n";
  }
  // The pager reads the End key after the first page.
  localkbd_putch(KBD_EXTENDED);
  // The key has to be in the ring before the pager starts, because kbdcon_key() returns only once
  // the dump is over.
  localkbd_putch(kEnd - KEY_EXTENDED_BASE);
  kbdcon_key(KEY_F10);
  const std::string out = output();
  EXPECT_NE(out.find("line-23\n"), std::string::npos);
  EXPECT_EQ(out.find("line-24\n"), std::string::npos);
  EXPECT_NE(out.find("\nDump stopped, debug file closed "), std::string::npos);
  EXPECT_EQ(debug_file_state, DFS_CLOSED);
}

TEST_F(DbgConsole, ContextDumpWritesTheNameHeaders) {
  if (fp_debug) debug_file_close();
  { std::ofstream(debug_file_path(), std::ios::trunc); }
  type({KEY_CTRL_X});
  const std::string text = debug_file_text();
  EXPECT_NE(text.find("\n\nROUTER OUTPUT NAMES: "), std::string::npos);
  EXPECT_NE(text.find("\n\nROUTER INPUT NAMES: "), std::string::npos);
}

// ---- Page task ----

TEST_F(DbgConsole, SnapshotsWriteEachNewPageOnce) {
  if (fp_debug) debug_file_close();
  { std::ofstream(debug_file_path(), std::ios::trunc); }
  type({KEY_CTRL_PGDN, KEY_CTRL_PGDN});  // the flags page
  // The turn runs on its own thread until the page type goes back to 0, so the page must be chosen
  // before it starts.
  std::thread task(dbg_data_task_turn);
  type({KEY_CTRL_P});
  ASSERT_TRUE(debug_page_print_active);
  type({KEY_PGDN});
  const DWORD start = dbg_page_passes;
  // More than five passes over an unchanged page give a repeated snapshot the chance to appear.
  // The unsigned difference stays right if the counter wraps.
  ASSERT_TRUE(wait_until([&] { return dbg_page_passes - start > 5; }));
  // Off before leaving: on page type 0 every pass would write the screen.
  type({KEY_CTRL_P});
  type({KEY_CTRL_HOME});
  // The file is read only after the task has ended, so no snapshot can still be under way.
  task.join();
  const std::string text = debug_file_text();
  size_t count = 0;
  for (size_t at = text.find("page 2   of 10 "); at != std::string::npos; at = text.find("page 2   of 10 ", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << text;
  EXPECT_NE(text.find("\nDebug flags "), std::string::npos);
  EXPECT_NE(text.find("\nDebug channel (arrow keys,home)"), std::string::npos);
}

// A page key between a pass's draw and its snapshot check: the screen still shows the
// page before. The snapshot waits for the pass that draws the new page, so neither page
// is written twice nor the new one left out.
TEST_F(DbgConsole, ASnapshotWaitsForThePageAKeyAskedFor) {
  if (fp_debug) debug_file_close();
  { std::ofstream(debug_file_path(), std::ios::trunc); }
  type({KEY_CTRL_PGDN, KEY_CTRL_PGDN});  // the flags page
  ASSERT_EQ(page_type, DBG_SCREEN_DISPLAY_DEBUG_FLAGS);
  // Does one drawing pass by hand, so that a key can be placed exactly between a draw and a
  // snapshot check, which a running task would leave to chance.
  const auto draw = [] {
    const DBG_PASS pass = dbg_page_pass_begin();
    display_page_data_pass(page_types[DBG_SCREEN_DISPLAY_DEBUG_FLAGS], pass.page_no, pass.init);
  };
  draw();
  type({KEY_CTRL_P});
  ASSERT_TRUE(debug_page_print_active);
  debug_page_print();  // page 1's snapshot
  type({KEY_PGDN});
  debug_page_print();  // the screen still shows page 1
  draw();
  debug_page_print();  // page 2's snapshot
  debug_page_print();  // no change, no snapshot
  type({KEY_CTRL_P});
  const std::string text = debug_file_text();
  // Counts every place where the header occurs, since both a missing and a doubled snapshot must
  // be caught.
  const auto count = [&](const char* header) {
    size_t n = 0;
    for (size_t at = text.find(header); at != std::string::npos; at = text.find(header, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("page 1   of 10 "), 1u) << text;
  EXPECT_EQ(count("page 2   of 10 "), 1u) << text;
}

TEST_F(DbgConsole, HighPriorityModeEndsAfterTheKeylessTime) {
  type({kCtrlF6});
  EXPECT_NE(high_priority_debug, 0u);
  EXPECT_NE(output().find("\nHigh priority debug "), std::string::npos);
  g_now += 100000;
  type({' '});  // a key moves the end on
  // The time is now 200000 past the start of the mode but only 100000 past the last key, so the
  // mode must still hold.
  g_now += 100000;
  dbg_page_pacing();
  EXPECT_NE(high_priority_debug, 0u);
  // Adds the whole keyless time on top, which puts the clock beyond the end; the pacing call
  // notices it and reports normal operation.
  g_now += DBG_HIGH_PRIORITY_MS;
  dbg_page_pacing();
  EXPECT_EQ(high_priority_debug, 0u);
  EXPECT_NE(output().find("Low priority debug (normal operation)"), std::string::npos);
}

TEST_F(DbgConsole, PacingGateGoesOnAfterItsLimit) {
  // Shortens the wait from 1000 ms; TearDown() sets it back.
  dbgpage_lock_wait_ms = 50;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  // A read lock held by another thread keeps the gate from getting the lock for writing, so it can
  // pass only by reaching its limit.
  std::thread reader([&] {
    pthread_rwlock_rdlock(&dbgpage_rwlock);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pthread_rwlock_unlock(&dbgpage_rwlock);
  });
  // The gate must not start before the lock is held, or it would pass without waiting.
  ASSERT_TRUE(wait_until([&] { return held.load(); }));
  std::atomic<bool> passed{false};
  std::thread page([&] {
    dbg_page_gate();
    passed = true;
  });
  EXPECT_TRUE(wait_until([&] { return passed.load(); })) << "the gate waits only up to its limit";
  page.join();
  // Released only after the gate has passed, so the release cannot be what let it through.
  release = true;
  reader.join();
  EXPECT_TRUE(wlock_debug_page);
}

}  // namespace

}  // namespace QMX_UNITY_ID
