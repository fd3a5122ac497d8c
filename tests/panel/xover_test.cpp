// Changeover decisions and switch sequences with recording fakes of the lower areas,
// the change check, readiness, hold-off, saved records, master arbitration, texts and
// the port data under concurrent writers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "exec/exec_standins.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory/nametbl.h"
#include "memory/object.h"
#include "panel/panel_standin.h"
#include "panel/xover.h"
#include "panel/xover_watchdog.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "router/router.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/unit_root.h"
#include "support/wait_until.h"

namespace QMX_UNITY_ID {

namespace {

// Filled by rec() from the fakes in recording_ops(). The cases compare the whole list, so a
// missing, extra or reordered call fails them; a case clears it before the step it wants to look
// at.
std::vector<std::string> g_calls;
// What the vidiru_partner fake answers. A new value reaches the queries after the next
// xover_partner_refresh() or set-up check, not at once.
BOOL g_partner = TRUE;
// 0xFFFF in these two stands for no router, so the fakes that compare against them answer FALSE
// until a case puts in a real index.
MEMIDX g_networked = 0xFFFF;  // the router another unit's definition lets this unit read
MEMIDX g_virtual = 0xFFFF;    // a router of a virtual model

void rec(const std::string& s) { g_calls.push_back(s); }

// Starts from the default table, so an entry that is not replaced below keeps its real function.
// The lambdas capture nothing; whatever they answer from or write to is therefore a variable at
// file level.
XOVER_OPS recording_ops() {
  XOVER_OPS o = xover_ops_default;
  o.vidiru_partner = [](WORD) { return g_partner; };
  o.vidiru_wapi_user_refresh_request = [] { rec("web_refresh"); };
  o.comm_device_restart = [](WORD, WORD port, DWORD a1, DWORD a2, WORD m1, WORD m2, const char* f, DEVIDX d, BOOL x) {
    // Numbers are written in decimal, addresses too: 0x0A000001 shows up as 167772161. The order
    // is port, both addresses, both models, format, device index and the last flag.
    rec("restart " + std::to_string(port) + " " + std::to_string(a1) + " " + std::to_string(a2) + " " +
        std::to_string(m1) + " " + std::to_string(m2) + " " + f + " " + std::to_string(d) + " " + std::to_string(x));
    return TRUE;
  };
  o.comm_device_shutdown = [](DEVIDX d, WORD port, WORD model) {
    rec("shutdown " + std::to_string(d) + " " + std::to_string(port) + " " + std::to_string(model));
    return TRUE;
  };
  // Says TRUE just for the conditional form of the question about g_networked; the same router
  // asked about without the condition gets FALSE.
  o.comm_network_router3 = [](MEMIDX r, BOOL conditional) { return r == g_networked && conditional ? TRUE : FALSE; };
  o.router_outputs_reset = [](MEMIDX r) { rec("outputs_reset " + std::to_string(r)); };
  o.router_outputs_clear = [](MEMIDX r) { rec("outputs_clear " + std::to_string(r)); };
  o.router_is_virtual = [](MEMIDX r) { return r == g_virtual ? TRUE : FALSE; };
  o.router_control_task_shutdown = [] { rec("oc_shutdown"); };
  o.router_control_task_restart = [] { rec("oc_restart"); };
  o.statdev_shutdown = [] { rec("statdev_shutdown"); };
  o.statdev_restart = [] { rec("statdev_restart"); };
  o.dio5311_shutdown = [] { rec("5311_shutdown"); };
  o.dio5311_restart = [] { rec("5311_restart"); };
  o.zovir_restart = [] { rec("panels_restart"); };
  o.comled_cancel = [] { rec("comled_cancel"); };
  o.tally_calc_post = [](WORD origin) { rec("tally_calc_post " + std::to_string(origin)); };
  o.cfg_setup_wait_start = [](WORD u) { rec("wait_start " + std::to_string(u)); };
  o.cfg_setup_wait_end = [](WORD u) { rec("wait_end " + std::to_string(u)); };
  o.set_grace_period = [](WORD port, WORD period) { rec("grace " + std::to_string(port) + " " + std::to_string(period)); };
  o.record_store = [](WORD type, const char* m, WORD len, WORD source, const char*, int) {
    // The record holds several NUL-terminated items, so the text is built with its length; a plain
    // C string would stop at the first NUL and lose the rest.
    rec("store " + std::to_string(type) + " " + std::to_string(source) + " " + std::string(m, len));
    return TRUE;
  };
  o.set_virtual_ip = [](WORD map, BOOL active) {
    rec("vip " + std::to_string(map) + " " + std::to_string(active));
    return 0;
  };
  // A register that reads 0xFF is what makes xover_read_state() answer -1 in
  // ReadinessHoldOffAndTexts.
  o.port_read = [](LPORT, unsigned char) -> unsigned char { return 0xFF; };
  // Silent here. CheckTaskTakesAChangeThatComesDuringItsFirstDecision puts its own function in
  // this entry to act in the middle of a decision.
  o.debug_vur_report = [](BOOL, int) {};
  return o;
}

class XoverTest : public ::testing::Test {
 protected:
  // Brings the module's globals to a known start, since they outlive a case. The values that
  // belong to the program are saved first and put back in TearDown.
  void SetUp() override {
    ASSERT_TRUE(qmxtest::start_debug_on_root(dir_.path()));
    ASSERT_TRUE(pgm_memory_init());
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    saved_stamp_ = dbg_printf_timestamp;
    dbg_printf_timestamp = FALSE;
    saved_mode_ = xover_mode;
    panel_standin_reset();
    // The fakes must be in place and g_partner set before xover_partner_refresh() below, because
    // the refresh asks through this table and keeps the answer for later queries.
    xover_ops = recording_ops();
    g_calls.clear();
    g_partner = TRUE;
    xover_partner_refresh();
    qmx_vur_detect_state = -1;
    // With both states unknown, the next decision counts as the first one, which restarts nothing
    // when it goes active. SwitchSequences relies on that.
    xover_active_status = XAS_UNKNOWN;
    xover_default_active_status = XAS_UNKNOWN;
    XoverPortData2test = 0;
    OldXoverPortData1 = OldXoverPortData2 = 0;
    xover_delay_timer = 0;
    xover_check_permission = FALSE;
  }
  void TearDown() override {
    xover_ops = xover_ops_default;
    qmx_vur_detect_state = -1;
    error_fatal = saved_fatal_;
    dbg_printf_timestamp = saved_stamp_;
    xover_mode = saved_mode_;
    panel_standin_reset();
    xover_call_observer = nullptr;
  }
  qmxtest::TempDir dir_;
  BOOL saved_fatal_ = TRUE;
  BOOL saved_stamp_ = TRUE;
  WORD saved_mode_ = 0;
};

// Runs one decision per row and checks the resulting state and the printed reason. The two hold
// rows show the effect of the saved state: the same report gives standby with a saved 1 and active
// with nothing saved.
TEST_F(XoverTest, DecisionsByModeAndReport) {
  enum Report { kNone, kFault, kAbsent, kPresentActive };
  struct Case {
    const char* name;
    WORD mode;
    bool partner;
    Report report;
    int saved;  // -1 none
    BOOL active;
    const char* message;
  };
  const Case cases[] = {
      {"no partner", XOM_FAIL_OFF, false, kFault, -1, TRUE, nullptr},
      {"fail_off fault", XOM_FAIL_OFF, true, kFault, -1, FALSE, "\nQMX going inactive...(no switchover (1))"},
      {"fail_on absent", XOM_FAIL_ON, true, kAbsent, -1, TRUE, "\nQMX going active...(no switchover (6)) "},
      {"legacy active", XOM_DISABLE, true, kPresentActive, -1, TRUE, "\nQMX going active...(1)"},
      {"hold fault saved 1", XOM_HOLD, true, kFault, 1, FALSE,
       "- active status uknown, switching to previously saved state "},
      {"hold fault nothing saved", XOM_HOLD, true, kFault, -1, TRUE,
       "\nQMX going active in hold mode (no switchover and previous switchover state unknown) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xover_mode = c.mode;
    g_partner = c.partner ? TRUE : FALSE;
    xover_partner_refresh();
    // Forgets the decision of the row before, which would otherwise decide this row's outcome.
    xover_active_status = XAS_UNKNOWN;
    xover_default_active_status = XAS_UNKNOWN;
    // Comes after the mode is set, because a saved state is ignored in legacy mode (see
    // SavedRecordsAndMaster).
    if (c.saved >= 0) xover_saved_status_read("~ZERERED", "STATE", std::to_string(c.saved).c_str());
    switch (c.report) {
      case kFault:
        xover_update(TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, __LINE__);
        break;
      case kAbsent:  // the controller there but reported absent
        // xover_update() has no argument for an absent controller, so the word is written
        // directly: first port byte in the low half, second in the high half.
        xover_port_data = static_cast<WORD>(XPD1_PRESENT | (XPD2_ABSENT << 8));
        break;
      case kPresentActive:
        xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE, __LINE__);
        break;
      case kNone:
        break;
    }
    std::string out;
    if (c.partner) out = qmxtest::captured_stdout([] { _xover_execute(__LINE__); });
    EXPECT_EQ(c.active, xover_local_active(56));
    if (c.message) {
      EXPECT_NE(std::string::npos, out.find(c.message)) << out;
    }
  }
}

// A change in the manual, side or ready flags must pass the check without a decision; a change of
// the active flag must lead to one.
TEST_F(XoverTest, OnlyFaultPresentAbsentOrActiveMakeADecision) {
  xover_mode = XOM_FAIL_OFF;
  xover_update(FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, __LINE__);
  // Makes the current report the reference of the change check, so that the next xover_check()
  // compares against it and not against the zeros from SetUp.
  OldXoverPortData1 = static_cast<BYTE>(xover_port_data.load() & 0xFF);
  OldXoverPortData2 = static_cast<BYTE>(xover_port_data.load() >> 8);
  std::string out = qmxtest::captured_stdout([] {
    xover_update(FALSE, TRUE, FALSE, TRUE, TRUE, TRUE, __LINE__);  // manual, side B, both ready
    xover_check();
  });
  EXPECT_EQ(std::string::npos, out.find("xover_execute")) << out;
  out = qmxtest::captured_stdout([] {
    xover_update(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, __LINE__);
    xover_check();
  });
  // Only the active bit differs here, 0x20 in the second byte. The first byte prints as 40
  // although a report with active and both ready flags carries 0x70 there (see
  // QueriesNeverSeeHalfAReport), so the text shows the bits that matter for a decision.
  EXPECT_NE(std::string::npos, out.find("\nxover change xpd1=40->40 xpd2=00->20 ")) << out;
  EXPECT_NE(std::string::npos, out.find("xover_execute")) << out;
}

// Goes active, standby, standby again and active, and compares the full call list after each step.
// The steps build on each other: the restart sequence at the end needs the standby before it.
TEST_F(XoverTest, SwitchSequences) {
  xover_mode = XOM_FAIL_OFF;
  // First decision to go active: nothing restarts.
  xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE, __LINE__);
  qmxtest::captured_stdout([] { _xover_execute(__LINE__); });
  // The 26 bytes are 9 + 9 + 6 + 2 with the NULs. The literal is split before the digit because \0
  // followed directly by 2 would be read as one octal escape.
  EXPECT_EQ((std::vector<std::string>{"store 49 2 " + std::string("~ZERERED\0~ZERERED\0STATE\0" "2\0", 26)}), g_calls);
  EXPECT_TRUE(xover_report_ready()) << "both readiness users on";
  // Standby.
  g_calls.clear();
  xover_update(FALSE, FALSE, FALSE, FALSE, TRUE, TRUE, __LINE__);
  qmxtest::captured_stdout([] { _xover_execute(__LINE__); });
  const std::string state1 = "store 49 2 " + std::string("~ZERERED\0~ZERERED\0STATE\0" "1\0", 26);
  // The state record is stored before the first step and again after the last one, and the virtual
  // address is given up before the tasks and devices are shut down.
  EXPECT_EQ((std::vector<std::string>{state1, "vip 15 0", "oc_shutdown", "statdev_shutdown", "5311_shutdown",
                                      "comled_cancel", "web_refresh", "wait_start 0", "grace 0 0", "web_refresh",
                                      state1}),
            g_calls);
  EXPECT_FALSE(xover_local_active(56));
  EXPECT_FALSE(xover_local_mode());
  // A second standby only switches the cancel-list LEDs off.
  g_calls.clear();
  qmxtest::captured_stdout([] { _xover_execute(__LINE__); });
  EXPECT_EQ((std::vector<std::string>{"comled_cancel", state1}), g_calls);
  // Active again: the full sequence, in order.
  g_calls.clear();
  xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE, __LINE__);
  qmxtest::captured_stdout([] { _xover_execute(__LINE__); });
  const std::string state2 = "store 49 2 " + std::string("~ZERERED\0~ZERERED\0STATE\0" "2\0", 26);
  // The virtual address is taken first and the services follow. wait_end 0 closes the wait_start 0
  // of the standby sequence, and the grace period goes from 0 to 2.
  EXPECT_EQ((std::vector<std::string>{state2, "vip 15 1", "5311_restart", "panels_restart", "statdev_restart",
                                      "oc_restart", "tally_calc_post 1", "web_refresh", "wait_end 0", "grace 0 2",
                                      state2}),
            g_calls);
  EXPECT_TRUE(xover_local_active(56));
}

// The routers in the switch sequences: two of this unit (one of them virtual), one of
// another unit, and one of another unit that this unit reads over the network. Only
// this unit's and the networked router's devices are shut down and restarted, with the
// port and addresses of their address keys; only the local non-virtual one has its
// crosspoints cleared.
TEST_F(XoverTest, SwitchSequencesWalkTheRoutersOfThisUnit) {
  // A static initializer runs once in the process, so repeating this case does not set the store
  // up a second time.
  static const bool names_up = [] {
    hobject_init();  // the name-table store the address keys are kept in
    return true;
  }();
  ASSERT_TRUE(names_up);
  const WORD saved_interface = my_interface_no;
  my_interface_no = 3;
  // The case makes its own address table and removes it at the end, so none may exist yet.
  ASSERT_EQ(ht_raddr, 0xFFFF);
  ht_raddr = hash_raddr_setup();
  ASSERT_NE(ht_raddr, 0xFFFF);
  std::vector<MEMIDX> made;
  // Makes one router and enters it under its address key. In the keys below the first digit equals
  // the unit, the second the port, and then come both addresses in eight hex digits:
  // 320A0000010A000002 is unit 3, port 2, 0x0A000001 and 0x0A000002.
  const auto add = [&](const char* key, WORD model, WORD port, DWORD a1, DWORD a2, WORD unit, const char* format) {
    const MEMIDX r = array_element_assign(atp_router);
    EXPECT_NE(r, 0xFFFF);
    clear_router(r);
    router_setup(r, 4, 4, model, unit, port, a1, a2, FALSE, FALSE, TRUE, format);
    EXPECT_TRUE(raddr_insert(ht_raddr, key, r)) << key;
    made.push_back(r);
    return r;
  };
  const MEMIDX local1 = add("320A0000010A000002", 35, 2, 0x0A000001, 0x0A000002, 3, "TCP");
  const MEMIDX local2 = add("340000000300000000", 21, 4, 3, 0, 3, "38400,8,N,1");
  // Unit 5 and not readable over the network: its index is not kept, because it must not turn up
  // in either call list.
  add("510A0000090A00000A", 35, 1, 0x0A000009, 0x0A00000A, 5, "TCP");
  const MEMIDX networked = add("560A00000B00000000", 35, 6, 0x0A00000B, 0, 5, "UDP");
  // Being virtual, local2 is shut down and restarted like local1 but must get no outputs_clear.
  g_virtual = local2;
  g_networked = networked;
  const auto n = [](MEMIDX r) { return std::to_string(r); };

  xover_mode = XOM_FAIL_OFF;
  xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE, __LINE__);
  qmxtest::captured_stdout([] { _xover_execute(__LINE__); });  // the first decision restarts nothing
  g_calls.clear();
  xover_update(FALSE, FALSE, FALSE, FALSE, TRUE, TRUE, __LINE__);
  qmxtest::captured_stdout([] { _xover_execute(__LINE__); });
  const std::string state1 = "store 49 2 " + std::string("~ZERERED\0~ZERERED\0STATE\0" "1\0", 26);
  // The clear of local1 comes right after its own shutdown and before the next router's. The
  // networked router is shut down, but its crosspoints belong to unit 5 and stay.
  EXPECT_EQ((std::vector<std::string>{state1, "vip 15 0", "oc_shutdown", "shutdown " + n(local1) + " 2 35",
                                      "outputs_clear " + n(local1), "shutdown " + n(local2) + " 4 21",
                                      "shutdown " + n(networked) + " 6 35", "statdev_shutdown", "5311_shutdown",
                                      "comled_cancel", "web_refresh", "wait_start 0", "grace 0 0", "web_refresh",
                                      state1}),
            g_calls);

  g_calls.clear();
  xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE, __LINE__);
  qmxtest::captured_stdout([] { _xover_execute(__LINE__); });
  const std::string state2 = "store 49 2 " + std::string("~ZERERED\0~ZERERED\0STATE\0" "2\0", 26);
  // Outputs are reset before the restart of the same router, for the virtual and the networked one
  // as well. The addresses are decimal, so 167772171 is 0x0A00000B.
  EXPECT_EQ((std::vector<std::string>{state2, "vip 15 1", "outputs_reset " + n(local1),
                                      "restart 2 167772161 167772162 35 35 TCP " + n(local1) + " 1",
                                      "outputs_reset " + n(local2),
                                      "restart 4 3 0 21 21 38400,8,N,1 " + n(local2) + " 1",
                                      "outputs_reset " + n(networked),
                                      "restart 6 167772171 0 35 35 UDP " + n(networked) + " 1", "5311_restart",
                                      "panels_restart", "statdev_restart", "oc_restart", "tally_calc_post 1",
                                      "web_refresh", "wait_end 0", "grace 0 2", state2}),
            g_calls);

  // The routers go before the table that refers to them. Setting ht_raddr back to 0xFFFF lets the
  // check at the start of this case hold on a repeated run.
  for (MEMIDX r : made) router_destroy(r);
  hash_raddr_remove(ht_raddr);
  ht_raddr = 0xFFFF;
  g_virtual = g_networked = 0xFFFF;
  my_interface_no = saved_interface;
}

TEST_F(XoverTest, SavedRecordsAndMaster) {
  xover_mode = XOM_DISABLE;
  xover_saved_status_read("~ZERERED", "STATE", "1");
  EXPECT_EQ(XAS_UNKNOWN, xover_default_active_status.load()) << "nothing in legacy mode";
  xover_mode = XOM_HOLD;
  // 3 is not a state the reader accepts: it reports the value and leaves the default state
  // unknown.
  const std::string out = qmxtest::captured_stdout([] { xover_saved_status_read("~ZERERED", "STATE", "3"); });
  EXPECT_NE(std::string::npos, out.find("Bad saved xover status")) << out;
  EXPECT_EQ(XAS_UNKNOWN, xover_default_active_status.load());
  xover_saved_status_read("~ZERERED", "MST", "0");
  EXPECT_FALSE(xover_local_master());
  xover_saved_status_read("~ZERERED", "MST", "1");
  EXPECT_TRUE(xover_local_master());
  xover_saved_status_read("~ZERERED", "MST", "0");
  // The console online here for more than 59,999 ms makes this unit master.
  static std::atomic<DWORD> now{100000};
  const auto saved_tick = exec_timer_tick;
  exec_timer_tick = [] { return now.load(); };
  // Sets the reference to 100000. At 159000 the console has been online for 59,000 ms, which is
  // not enough; at 160000 it is 60,000 ms, past the limit of 59,999.
  xover_master_event(XME_IDLE);  // no console online: the reference starts now
  EXPECT_FALSE(xover_master_event(XME_LOCAL_CONSOLE_ONLINE));
  now += 59000;
  EXPECT_FALSE(xover_master_event(XME_LOCAL_CONSOLE_ONLINE));
  now += 1000;
  EXPECT_TRUE(xover_master_event(XME_LOCAL_CONSOLE_ONLINE));
  EXPECT_TRUE(xover_local_master());
  exec_timer_tick = saved_tick;
  // Becoming master is also saved. The record is 24 bytes, 9 + 9 + 4 + 2, with MST in place of
  // STATE.
  EXPECT_EQ("store 49 2 " + std::string("~ZERERED\0~ZERERED\0MST\0" "1\0", 24), g_calls.back());
}

TEST_F(XoverTest, ReadinessHoldOffAndTexts) {
  xover_toggle_enable(1, TRUE);
  EXPECT_TRUE(xover_report_ready()) << "the watchdog user is on from the start";
  // Readiness needs both users: switching user 2 off is enough to lose it while user 1 stays on.
  xover_toggle_enable(2, FALSE);
  EXPECT_FALSE(xover_report_ready());
  xover_toggle_enable(2, TRUE);
  EXPECT_TRUE(xover_report_ready());
  xover_delay(1000, TRUE);
  EXPECT_EQ(0, xover_delay_timer.load()) << "refresh without a running hold-off";
  xover_delay(1000, FALSE);
  // Stands for a hold-off that has partly run down. The refresh brings it back to the full 1000,
  // whereas the refresh above left a timer at 0 alone.
  xover_delay_timer = 250;
  xover_delay(1000, TRUE);
  EXPECT_EQ(1000, xover_delay_timer.load());
  qmx_vur_detect_state = 2;
  xover_update(FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, __LINE__);
  EXPECT_STREQ("", xover_qmx_active_text()) << "no controller: type NOACO, mode N";
  // The detection state takes part in the text: with 2 an active report gave an empty text, with 0
  // it gives "1:".
  qmx_vur_detect_state = 0;
  xover_update(FALSE, FALSE, TRUE, TRUE, FALSE, FALSE, __LINE__);
  EXPECT_STREQ("B", xover_qmx_a_or_b_text());
  EXPECT_STREQ("1:", xover_qmx_active_text());
  EXPECT_TRUE(xover_local_B());
  // The simulation takes precedence over the report above, which said side B.
  xover_simulate3(TRUE);
  EXPECT_FALSE(xover_local_B()) << "simulation: side A";
  EXPECT_TRUE(xover_present());
  xover_simulate3(FALSE);
  EXPECT_EQ(-1, xover_read_state()) << "a pty's register reads 0xFF";
}

// The two port-data bytes change together: a query never pairs a byte from before a
// report with one from after it.
TEST_F(XoverTest, QueriesNeverSeeHalfAReport) {
  qmx_vur_detect_state = 3;
  // The state before the first report: first byte 0, second byte with the absent bit. A report
  // then turns the upper halves into 0x70 and 0x20.
  xover_port_data = static_cast<WORD>(XPD2_ABSENT << 8);
  std::atomic<bool> go{true};
  std::thread reporter([&] {
    for (int i = 0; i < 20000; ++i) xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE, __LINE__);
    go = false;
  });
  // A reader sees the state before a report or after it, never a mix.
  int mismatches = 0;
  while (go) {
    const WORD w = xover_port_data.load();
    const BYTE d1 = static_cast<BYTE>(w), d2 = static_cast<BYTE>(w >> 8);
    if ((d1 & 0xF0) != 0x70 && (d1 & 0xF0) != 0) ++mismatches;
    if ((d2 & 0xF0) != 0x20 && (d2 & 0xF0) != 0x40) ++mismatches;
  }
  // Joined before the final load, so the word compared below is the one left by the last report.
  reporter.join();
  EXPECT_EQ(0, mismatches) << "a reader never sees half a report";
  EXPECT_EQ(0x2070, xover_port_data.load() & 0xF0F0);
}

// A driver's query takes the partner test from the last set-up check or check-task
// pass; it never asks the unit network itself.
TEST_F(XoverTest, QueriesTakeThePartnerFromTheLastCheck) {
  // Counts the questions put to the unit network. It is static so that the lambda can use it
  // without a capture.
  static std::atomic<int> asked{0};
  xover_ops.vidiru_partner = [](WORD) {
    ++asked;
    return g_partner;
  };
  xover_mode = XOM_FAIL_OFF;
  xover_update(TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, __LINE__);  // a faulty controller
  g_partner = FALSE;
  EXPECT_FALSE(xover_partner_refresh());
  // The refresh just above asked once; the count starts again so that it covers the queries alone.
  asked = 0;
  EXPECT_TRUE(xover_local_active(56)) << "alone: active";
  g_partner = TRUE;  // a partner joins the unit network
  EXPECT_TRUE(xover_local_active(56)) << "until the next check";
  EXPECT_EQ(0, asked.load());
  EXPECT_TRUE(xover_partner_refresh());
  // One question, from the refresh. The query after it must leave the count at 1.
  EXPECT_EQ(1, asked.load());
  EXPECT_FALSE(xover_local_active(56)) << "a partner, a faulty controller, no decision: standby";
  EXPECT_EQ(1, asked.load());
}

// The exec tasks once for the program's cases that run the check task.
void exec_up_once() {
  static bool up = false;
  if (up) return;
  exec_init1();
  exec_init2();
  exec_task_thread_execute();
  up = true;
}

// Ends the check task however a case ends, so a failed case leaves no task behind to
// act in the cases after it.
struct CheckTaskStop {
  ~CheckTaskStop() {
    // Both the simulation and the partner have to be gone before xover_setup_check(); either one
    // is a reason for the task to go on.
    xover_simulate3(FALSE);
    g_partner = FALSE;
    xover_setup_check();  // no partner, no simulation: the stop request
    EXPECT_TRUE(qmxtest::wait_until([] { return xover_check_task_no.load() == TASK_NONE; }, 5000))
        << "the check task ends";
    xover_check_permission = FALSE;
  }
};

// Follows the task through its life: not started without a partner or simulation, started for the
// simulated controller, one switch to standby, and the end with the unit active.
TEST_F(XoverTest, CheckTaskFollowsTheSimulatedControllerAndEndsWithThePartner) {
  exec_up_once();
  CheckTaskStop stop;
  xover_mode = XOM_FAIL_OFF;
  g_partner = FALSE;
  xover_setup_check();
  EXPECT_EQ(TASK_NONE, xover_check_task_no.load()) << "no partner: no task";
  EXPECT_TRUE(xover_local_active(56));

  std::string out = qmxtest::captured_stdout([] {
    // Repeated calls with TRUE do not repeat the same state: the first makes this unit the active
    // one, the next hands over to the other unit.
    xover_simulate3(TRUE);  // simulated controller, this unit active
    xover_setup_check();
    xover_check_activate();
  });
  ASSERT_NE(TASK_NONE, xover_check_task_no.load());
  // The task decides on its own thread, so the state is waited for, up to 5 seconds, before the
  // controller is switched again. Switching earlier could skip the active state.
  ASSERT_TRUE(qmxtest::wait_until([] { return xover_active_status.load() == XAS_ACTIVE; }, 5000));
  xover_simulate3(TRUE);  // the simulated controller makes the other unit active
  ASSERT_TRUE(qmxtest::wait_until([] { return xover_active_status.load() == XAS_INACTIVE; }, 5000));
  EXPECT_FALSE(xover_local_mode());
  xover_simulate3(FALSE);
  xover_setup_check();  // the partner is gone: the task makes the unit active and ends
  ASSERT_TRUE(qmxtest::wait_until([] { return xover_check_task_no.load() == TASK_NONE; }, 5000));
  EXPECT_EQ(XAS_ACTIVE, xover_active_status.load());
  EXPECT_TRUE(xover_local_active(56));
}

// The controller changes while the task's first decision is still running: the next
// pass sees the change (the task's reference is the state the decision read).
TEST_F(XoverTest, CheckTaskTakesAChangeThatComesDuringItsFirstDecision) {
  exec_up_once();
  CheckTaskStop stop;
  static std::atomic<int> reports{0};
  // A static counter keeps its value over a repeated run, and the hook below acts on the first
  // report only.
  reports = 0;
  // Installed before the task is started, so that its very first decision already runs through the
  // hook.
  xover_ops.debug_vur_report = [](BOOL, int) {
    // The old value is compared, so just the first call switches the controller; switching on
    // later calls would make the state go back and forth.
    if (reports++ == 0) xover_simulate3(TRUE);  // the other unit becomes active mid-decision
  };
  xover_mode = XOM_FAIL_OFF;
  g_partner = FALSE;
  std::string out = qmxtest::captured_stdout([] {
    xover_simulate3(TRUE);  // simulated controller, this unit active
    xover_setup_check();
    xover_check_activate();
  });
  ASSERT_NE(TASK_NONE, xover_check_task_no.load());
  EXPECT_TRUE(qmxtest::wait_until([] { return xover_active_status.load() == XAS_INACTIVE; }, 5000))
      << "the change during the first decision makes this unit standby";
  // At least one report from the first decision and one from the decision that followed the
  // change.
  EXPECT_GE(reports.load(), 2);
}

}  // namespace

}  // namespace QMX_UNITY_ID
