// The M-2100 panel-assignment reader on a pty: set-up at 9600 8N1, the router model,
// frame names switching "SWR", the request to a silent panel, the LED and removal.
#include "comm/comled.h"
#include "drivers/switcher/m2100_test_util.h"
#include "router/routerio.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

// Checks the panel reader at two levels that share one receiver record, the one for this port, and
// its event counters, which the fixture clears before each test. The line tests set up a port and
// a router, write framed messages to the pty, wait on a counter until the reader's task has acted,
// then read the router's selection, tally posts or LED timer. The direct tests call the receiver
// and the task's pass on the test's own thread, so they need no waiting but must prepare the
// record themselves.
constexpr LPORT kPort = 7;
using M21PanelTest = M2100Test;
using namespace m21pnl;

SWR_CTRL& pnl_rec() { return m21pnla_swr_ctrl[kPort]; }

class M21PanelLineTest : public M2100Test {
 protected:
  MEMIDX setup_panel(const char* name = "PN") {
    const MEMIDX r = make_router(name);
    // The line format given here differs from the 9600 baud checked later, so a reader that obeyed
    // the configured text would fail the set-up test.
    EXPECT_TRUE(m21pnla_setup(kPort, 0, 0, "38400/8/n/1", RM_GVM21PNLA, r, TRUE));
    router_register(pport_of(RM_GVM21PNLA, kPort), r, TRUE, null_init_fnc);
    EXPECT_TRUE(wait_until([] { return pnl_rec().task_running.load(); }));
    return r;
  }
  // Sends a panel message and waits until the task has taken it.
  void answer(const Bytes& msg) {
    // Read before sending, or a quick task could count the message first and the wait would run
    // out. The counter is one byte wide, so the wait tests for a change, which also holds when 255
    // wraps to 0.
    const BYTE before = pnl_events(M21PNLE_MESSAGE);
    send(kPort, msg);
    ASSERT_TRUE(wait_until([&] { return pnl_events(M21PNLE_MESSAGE) != before; }));
  }
  std::string swr(MEMIDX r) { return selected(r, OUTPUT); }
};

TEST_F(M21PanelLineTest, SetUpUsesThePanelsOwnFormatAndStartsOnNoSwitcher) {
  // Recording has to be on before set-up, which is when the settings are applied.
  serialtest::record_applied_settings();
  const DWORD posts = tally_event.calc_post[1];
  const MEMIDX r = setup_panel();
  const termios t = serialtest::applied_settings(kPort);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(swr(r), NO_SWR);
  EXPECT_EQ(tally_event.calc_post[1] - posts, 1u);
}

TEST_F(M21PanelLineTest, ASecondDeviceOnThePortIsRefusedWithoutReport) {
  const MEMIDX r = setup_panel();
  BOOL result = TRUE;
  const std::string out = qmxtest::captured_stdout(
      [&] { result = m21pnla_setup(kPort, 0, 0, "", RM_GVM21PNLA, make_router("PN2"), FALSE); });
  EXPECT_FALSE(result);
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  // The refused call must leave the record bound to the first router.
  EXPECT_EQ(pnl_rec().device_index, r);
}

TEST_F(M21PanelLineTest, TheActiveFrameNameSwitchesSwr) {
  const MEMIDX r = setup_panel();
  struct Step {
    const char* what;
    Bytes msg;
    std::string swr;
    DWORD posts;
  };
  // The steps build on each other: the repeated message posts nothing because STUDIO_A is already
  // selected, while the fourth step posts again because the third went back to NO_SWR. Flag 7
  // shows that active is not just the value 1.
  const Step steps[] = {
      {"frame STUDIO_A active", pnl_message("STUDIO_A", 1), "STUDIO_A", 1},
      {"the same message again", pnl_message("STUDIO_A", 1), "STUDIO_A", 0},
      {"the same name, no frame active", pnl_message("STUDIO_A", 0), NO_SWR, 1},
      {"a ninth name byte is ignored", pnl_message("STUDIO_AZ", 1), "STUDIO_A", 1},
      {"a shorter name", pnl_message("MCR2", 7), "MCR2", 1},
      {"flag 0 with another name", pnl_message("MCR3", 0), NO_SWR, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const DWORD posts = tally_event.calc_post[1];
    answer(s.msg);
    EXPECT_EQ(swr(r), s.swr);
    EXPECT_EQ(tally_event.calc_post[1] - posts, s.posts);
  }
  EXPECT_NE(get_router_input_index(r, "STUDIO_A", 1), NONE);
  EXPECT_NE(get_router_input_index(r, "MCR2", 1), NONE);
  // An input is created only for a name that arrives with its flag set, so MCR3 leaves no entry
  // behind.
  EXPECT_EQ(get_router_input_index(r, "MCR3", 1), NONE);  // never active
}

TEST_F(M21PanelLineTest, BytesOutsideAFrameAndABadEndAreDropped) {
  const MEMIDX r = setup_panel();
  Bytes bad = pnl_message("STUDIO_B", 1);
  // Only the closing DC is altered, so the frame is rejected at its very last byte, after the
  // whole name has been received.
  bad.back() = 0xDD;
  send(kPort, cat({{0x11, 0x22}, bad}));
  ASSERT_TRUE(wait_until([] { return pnl_events(M21PNLE_BAD_END) == 1; }));
  answer(cat({{0x33}, pnl_message("STUDIO_C", 1)}));
  EXPECT_EQ(swr(r), "STUDIO_C");
  EXPECT_EQ(get_router_input_index(r, "STUDIO_B", 1), NONE);
  // The diagnostic ring holds the last message's bytes from its start byte.
  EXPECT_EQ(m21pnla_event[EVENT_RING], 0xFE);
  EXPECT_EQ(m21pnla_event[EVENT_RING + 1], 'S');
  // Offset 11 is the twelfth byte: FE at 0, the name at 1 to 9, the flag at 10, then the end byte.
  EXPECT_EQ(m21pnla_event[EVENT_RING + 11], 0xDC);
}

// Mend: each request refreshed the LED, so a port without panel showed its link alive
// for ever. A silent panel leaves it dark; a message lights it.
TEST_F(M21PanelLineTest, ASilentPanelIsAskedEveryTwoSecondsAndItsLedStaysDark) {
  // Static because the hook below captures nothing; it is therefore zeroed again at each run.
  static std::atomic<int> task_waits{0};
  task_waits = 0;
  switcher_time.duration = [](DWORD ms) -> DWORD {
    if (ms == TASK_WAIT_MS) ++task_waits;
    // Waits last a tenth of their nominal time, so 2,000 ms becomes 200 ms.
    return ms / 10;
  };
  setup_panel();
  // Clears whatever set-up left on the timer, so a later non-zero value can only come from the
  // reader.
  led_dark(pnl_rec().comled_handle);
  ASSERT_TRUE(peer(kPort).wait_for("\xFC\x20", 10000, 3));
  // Every request follows a 2,000 ms wait of the task.
  EXPECT_GE(task_waits.load(), 2);
  EXPECT_EQ(peer(kPort).received().find_first_not_of("\xFC\x20"), std::string::npos);
  EXPECT_EQ(comled_debug_get_timer(pnl_rec().comled_handle), 0u);
  answer(pnl_message("STUDIO_A", 1));
  EXPECT_GT(comled_debug_get_timer(pnl_rec().comled_handle), 0u);
}

TEST_F(M21PanelLineTest, RemovalPrintsItsLineEndsTheTaskAndUninstallsThePort) {
  setup_panel();
  std::string out;
  const std::string debug = qmxtest::capture_debug_file(
      [&] { out = qmxtest::captured_stdout([] { EXPECT_TRUE(m21pnla_remove(kPort, 0, TRUE)); }); });
  EXPECT_NE(debug.find("removing m21pnla"), std::string::npos) << debug;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  // These cleared fields also tell the fixture's TearDown that nothing is left to remove.
  EXPECT_EQ(pnl_rec().msg_proc_task_id, TASK_NONE);
  EXPECT_EQ(pnl_rec().comled_handle, WORD_NONE);
  EXPECT_FALSE(pnl_rec().task_running);
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
}

TEST_F(M21PanelLineTest, RemovalWithoutLedHandleWarnsAndGoesOn) {
  setup_panel();
  // The LED entry is released here because removal can no longer find it once the handle is wiped.
  comled_unregister(pnl_rec().comled_handle);
  pnl_rec().comled_handle = WORD_NONE;
  const std::string out = qmxtest::captured_stdout([] { EXPECT_TRUE(m21pnla_remove(kPort, 0, TRUE)); });
  EXPECT_NE(out.find("M21PNL without LED entry"), std::string::npos) << out;
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
}

// ---- The receiver and transmitter fed directly ----

TEST_F(M21PanelTest, AStartByteWhileTheBufferIsFullIsDropped) {
  SWR_CTRL& s = pnl_rec();
  // No set-up has run, so the write pointer and the put index are set by hand and must name the
  // same buffer.
  s.pRcvMsg = s.rcv_msg;
  s.put = 0;
  s.rcv_msg[0].full = true;
  m2100ServiceReceiver(s, SYNC1, TRUE);
  EXPECT_EQ(s.m21_rx_state, M21_WAIT_FOR_SYNC1);
  EXPECT_EQ(pnl_events(M21PNLE_FULL), 1);
  s.rcv_msg[0].full = false;
  for (BYTE b : pnl_message("X", 1)) m2100ServiceReceiver(s, b, TRUE);
  EXPECT_TRUE(s.rcv_msg[0].full);
  // Nine name bytes plus the flag; FE and DC are not counted.
  EXPECT_EQ(s.rcv_msg[0].len, 10);
  EXPECT_EQ(s.put.load(), 1);
  // A read error in a message returns to waiting for the start byte.
  m2100ServiceReceiver(s, SYNC1, TRUE);
  // FALSE marks the byte as a read error, so the 'A' does not become part of a name.
  m2100ServiceReceiver(s, 'A', FALSE);
  EXPECT_EQ(s.m21_rx_state, M21_WAIT_FOR_SYNC1);
}

TEST_F(M21PanelTest, APassThatFindsAMessageSendsNoRequest) {
  SWR_CTRL& s = pnl_rec();
  s.device_index = make_router("PN");
  PANEL_STATE state;
  ASSERT_TRUE(task_start(s, state));
  for (BYTE b : pnl_message("MCR1", 1)) m2100ServiceReceiver(s, b, TRUE);
  // TRUE reports that the pass found a message; the zero transmit count below shows it queued no
  // request.
  EXPECT_TRUE(process(s, state));
  EXPECT_EQ(s.txCount.load(), 0);
  EXPECT_EQ(pnl_events(M21PNLE_REQUEST), 0);
  EXPECT_STREQ(state.name, "MCR1");
  EXPECT_EQ(selected(s.device_index, OUTPUT), "MCR1");
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
