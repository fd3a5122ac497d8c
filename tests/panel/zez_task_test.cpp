// The controller port tasks driven pass by pass on the test clock, with the simulated
// boards on the serial lines' masters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/panel_records.h"
#include "panel/panel_task_util.h"
#include "panel/zez_data.h"
#include "panel/zez_unit.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using paneltest::task_calls;

// The page a frame carries: its header, with the unit's own entries named.
std::string page_of(const std::string& frame) {
  const std::vector<std::string> items = paneltest::record_items(frame);
  if (items.empty()) return "";
  const std::string& first = items[0];
  if (first.rfind("<|A.a.\xFF", 0) == 0) return "<|A " + first.substr(7);
  if (first.rfind("<|A.a.", 0) == 0) return "<|A " + first.substr(6);
  if (first.rfind(">|Z", 0) == 0 || first.rfind("<|Y", 0) == 0) return first;
  return first.substr(0, 3);
}

class ZezTaskTest : public paneltest::PanelTaskTest {
 protected:
  // A router entry with one address, waiting for its device record.
  void add_router() {
    WORD idx = 0;
    ASSERT_EQ(RETVAL_CREATED, zez_ipport_get("RTR-A", TRUE, &idx, __LINE__));
    auto& e = zez_ipport_ctrl[idx];
    e.status.model = paneltest::kRouterModel;
    e.status.iptype = 0;
    e.status.tcpip_port = 5000;
    e.status.socket[0].ipaddress = 0x0A000001;
    e.status.socket[0].tcpip_port = 5000;
    e.status.socket_list_length = 1;
    e.status.socklisttop = static_cast<WORD>(ZEZ_IPSLOTS - 1);
  }
  // A started front-panel task with nothing requested and no reset pending.
  void start_quiet() {
    start_port(0);
    zez_control[0]._panel_reset = FALSE;
    zez_control[0]._tx_request_bitmap.store(0);
    ResetEvent(zez_control[0]._event_tx_req);
  }
  std::vector<std::string> pages() {
    std::vector<std::string> out;
    for (const std::string& f : board().frames()) out.push_back(page_of(f));
    return out;
  }
};

TEST_F(ZezTaskTest, StartupSendsOnePagePerAckInTableOrder) {
  add_router();
  start_port(0);
  EXPECT_EQ(std::vector<std::string>{"delay 1000"}, task_calls().take());
  // The first pass clears the port; the timer task's tick comes first.
  zez_task_prepass(0);
  zez_task_handle(0, EXECMSG_TIMEOUT);
  ASSERT_TRUE(run_until([&] {
    const std::vector<std::string> p = pages();
    return !p.empty() && p.back().rfind("<|Y", 0) == 0;
  })) << testing::PrintToString(pages());
  const std::vector<std::string> want = {"<|A QMX", "<|D",    "<|E",       "<|X",
                                         "<|A MB",  ">|Z.c.1", "<|A RTR-A", "<|Y.a.4"};
  EXPECT_EQ(want, pages());
  EXPECT_EQ(0, board().bad_frames());
  // Every frame went out only after the one before was acknowledged: the board saw the
  // frames one at a time with its ACK in between.
  const std::string raw = board().raw();
  size_t frames_started = 0;
  for (unsigned char b : raw) frames_started += b == 0xF1;
  EXPECT_EQ(board().frames().size(), frames_started);
  EXPECT_EQ(TSK_IDLE, zez_control[0]._task_state);
  EXPECT_EQ(0, zez_control[0]._tx_request_bitmap.load());
}

TEST_F(ZezTaskTest, PageNakedThreeTimesIsAbandonedWithoutNewSignal) {
  start_quiet();
  board().auto_ack = false;
  zez_request(0, TXQ_REQ_VER);
  SetEvent(zez_control[0]._event_tx_req);
  EXPECT_EQ(EXECMSG_EVENT1, pass());
  std::string out;
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(board().wait_frames(n));
    board().send_raw("\xF4");
    out += qmxtest::captured_stdout([&] { EXPECT_EQ(EXECMSG_EVENT3, pass()); });
  }
  EXPECT_EQ(3u, board().frames().size());
  for (const std::string& f : board().frames()) EXPECT_EQ(">|Z.c.1", page_of(f));
  EXPECT_NE(std::string::npos, out.find("\nZEZ 0: NAK received in TSK_REQ_VER state - return to IDLE ")) << out;
  EXPECT_EQ(TSK_IDLE, zez_control[0]._task_state);
  // No new signal: the next wait finds nothing to do.
  EXPECT_EQ(0, zez_task_pend_once(&zez_control[0], 200));
}

TEST_F(ZezTaskTest, RemoteMenuPausesTransmitting) {
  start_quiet();
  board().send_raw("\xF7");
  ASSERT_TRUE(serialtest::wait_until([] { return zez_control[0]._remote_menu_timer == ZEZ_MENU_PAUSE_MS; }));
  zez_request(0, TXQ_REQ_VER);
  SetEvent(zez_control[0]._event_tx_req);
  std::string out = qmxtest::captured_stdout([&] { EXPECT_EQ(EXECMSG_EVENT1, pass()); });
  EXPECT_NE(std::string::npos, out.find("\nZEZ temporarily not transmitting due to remote menu activity.")) << out;
  // 19,999 ms on: still paused, nothing sent.
  advance(19999 - 250);
  for (int i = 0; i < 3; ++i) {
    zez_task_prepass(0);
    zez_task_handle(0, EXECMSG_EVENT1);
  }
  EXPECT_TRUE(board().frames().empty());
  // 20,000 ms: the pause ends and the waiting page goes.
  advance(1 + 250);
  out = qmxtest::captured_stdout([&] { ASSERT_TRUE(run_until([&] { return !board().frames().empty(); }, 5)); });
  EXPECT_NE(std::string::npos, out.find("\nZEZ resuming transmitting due to end of remote menu activity.")) << out;
  EXPECT_EQ(">|Z.c.1", page_of(board().frames()[0]));
  ASSERT_TRUE(run_until([] { return zez_control[0]._task_state == TSK_IDLE; }, 5));

  // A new pause, ended early by a start byte from the board.
  board().clear();
  board().send_raw("\xF7");
  ASSERT_TRUE(serialtest::wait_until([] { return zez_control[0]._remote_menu_timer == ZEZ_MENU_PAUSE_MS; }));
  zez_request(0, TXQ_REQ_VER);
  SetEvent(zez_control[0]._event_tx_req);
  pass();
  EXPECT_TRUE(board().frames().empty());
  board().send_frame(">|G.a.4");
  ASSERT_TRUE(serialtest::wait_until([] { return zez_control[0]._remote_menu_timer == 1; }));
  advance(1);
  // The test clock stays short of the 20 s pause, so only the start byte can have
  // ended it; the timer task's real-time ticks may take passes of their own on a
  // loaded machine, hence the default pass budget.
  ASSERT_TRUE(run_until([&] { return !board().frames().empty(); }));
  EXPECT_EQ(">|Z.c.1", page_of(board().frames()[0]));
}

TEST_F(ZezTaskTest, SilentBoardGetsBootLoaderRuns) {
  task_calls().real_btl = true;
  write_system_file("UIPPGM.BIN", boardsim::firmware_file(0x00070102, 0x5A5A, std::string(64, '\x11')));
  board_ = nullptr;
  start_port(0);
  board().version = 0x0102;
  board().crc = 0x5A5A;
  task_calls().take();
  zez_control[0]._panel_reset = FALSE;
  auto tick = [&] {
    zez_task_prepass(0);
    zez_task_handle(0, EXECMSG_TIMEOUT);
  };
  advance(9999);
  tick();
  EXPECT_FALSE(zez_control[0]._btl_pending);
  // 10,000 ms: the run is due, and made at the next 500 ms tick.
  advance(1);
  zez_task_prepass(0);
  EXPECT_TRUE(zez_control[0]._btl_pending);
  EXPECT_EQ(0u, task_calls().count("btl"));
  advance(500);
  tick();
  EXPECT_EQ(1u, task_calls().count("btl"));
  ASSERT_TRUE(board().wait_btl(1));
  EXPECT_EQ('b', board().btl_messages()[0][0]);
  // Every 30,000 ms of silence after that (counted from the run's end).
  advance(29999);
  tick();
  EXPECT_FALSE(zez_control[0]._btl_pending);
  advance(1);
  zez_task_prepass(0);
  EXPECT_TRUE(zez_control[0]._btl_pending);
  advance(500);
  tick();
  EXPECT_EQ(2u, task_calls().count("btl"));
  // Heard once more, the line is the link's again: a message is received and taken.
  board().clear();
  board_says(0, ">|G.a.4");
  EXPECT_TRUE(zez_control[0]._comm_status);
  EXPECT_TRUE(serialtest::wait_until([&] { return board().raw().find('\xF3') != std::string::npos; }));
}

TEST_F(ZezTaskTest, FailedBootLoaderRunIsTriedOnceMore) {
  start_quiet();
  task_calls().btl_result = FALSE;
  zez_control[0]._btl_pending = TRUE;
  task_calls().take();
  advance(500);
  const std::string out = qmxtest::captured_stdout([] { zez_task_handle(0, EXECMSG_TIMEOUT); });
  const std::vector<std::string> want = {"btl 0", "delay 1000", "btl 0"};
  EXPECT_EQ(want, task_calls().take());
  EXPECT_NE(std::string::npos, out.find("\nZEZ zez_btl_main FAILED! (try=2)")) << out;
  EXPECT_EQ(ZEZ_SILENCE_MS, zez_control[0]._rx_timer);
}

TEST_F(ZezTaskTest, SilentChangeoverBoardIsReportedToTheChangeover) {
  start_port(1);
  zez_control[1]._panel_reset = FALSE;
  board_says(1, ">|P.c.7,0,0,0");
  EXPECT_TRUE(zez_control[1]._comm_status);
  EXPECT_EQ(std::vector<std::string>{"xover_update 0 0 1 0 1 1"},
            [] {
              std::vector<std::string> x;
              for (const std::string& l : task_calls().take())
                if (l.rfind("xover", 0) == 0) x.push_back(l);
              return x;
            }());
  advance(29999);
  zez_task_prepass(1);
  EXPECT_EQ(0u, task_calls().count("xover"));
  advance(1);
  zez_task_prepass(1);
  EXPECT_EQ(1u, task_calls().count("xover_update 0 0 1 0 0 0"));
  EXPECT_FALSE(zez_control[1]._comm_status);
  EXPECT_TRUE(zez_control[1]._tx_request_bitmap.load() & TXQ_QMX_STS);
  // The changeover board's boot-loader run is due whatever the menu pause.
  EXPECT_TRUE(zez_control[1]._btl_pending);
}

TEST_F(ZezTaskTest, PeriodicPagesOnTheTestClock) {
  start_quiet();
  zez_control[0]._device_timer = 20000;
  zez_control[0]._version_timer = 60000;
  zez_control[0]._cpureading_timer = 2000;
  advance(19999);
  zez_task_handle(0, EXECMSG_TIMEOUT);
  EXPECT_EQ(0, zez_control[0]._tx_request_bitmap.load() & (TXQ_QMX_STS | TXQ_NIC_STS));
  advance(1);
  zez_task_handle(0, EXECMSG_TIMEOUT);
  const WORD device_bits = TXQ_QMX_STS | TXQ_NIC_STS | TXQ_NET_STS | TXQ_QMXCPU_STS;
  EXPECT_EQ(device_bits, zez_control[0]._tx_request_bitmap.load() & device_bits);
  EXPECT_EQ(4, zez_control[0]._grace_period);
  EXPECT_EQ(0, zez_control[0]._tx_request_bitmap.load() & TXQ_REQ_VER);
  advance(40000);
  zez_task_handle(0, EXECMSG_TIMEOUT);
  EXPECT_TRUE(zez_control[0]._tx_request_bitmap.load() & TXQ_REQ_VER);
}

TEST_F(ZezTaskTest, ClearRequestsTheFirstPagesAndEmptiesTheQueue) {
  start_quiet();
  zez_request(0, TXQ_DEV_DET);
  zez_set_panel_override_update(0, TRUE, 1, 5000, "hello");
  zez_data_event(0, UIPDEVT_PANEL_RESTART, __LINE__, nullptr, nullptr, 0);
  ASSERT_NE(0, zez_data_event_queue_length(0));
  zez_clear(0);
  const WORD want = TXQ_DEV_DET | TXQ_PO_STS | TXQ_QMX_STS | TXQ_REQ_VER | TXQ_NIC_STS | TXQ_NET_STS |
                    TXQ_QMXMFR_STS | TXQ_QMXCPU_STS;
  EXPECT_EQ(want, zez_control[0]._tx_request_bitmap.load());
  EXPECT_EQ(1, zez_control[0]._qmx_mfr_send);
  EXPECT_EQ(0, zez_data_event_queue_length(0));
  EXPECT_EQ(0, zez_control[0]._panel_override_status);
  EXPECT_STREQ("", zez_control[0]._panel_override_message);
  EXPECT_EQ(0, zez_control[0]._device_timer);
}

TEST_F(ZezTaskTest, ResetPageAfterStartupEnablesBootLoader) {
  start_quiet();
  zez_control[0]._qmx_startup = FALSE;
  zez_request(0, TXQ_PNL_RST);
  SetEvent(zez_control[0]._event_tx_req);
  ASSERT_TRUE(run_until([&] { return !board().frames().empty(); }, 5));
  EXPECT_EQ("<|Y.a.1", page_of(board().frames()[0]));
  EXPECT_TRUE(zez_control[0]._btl_pending);
  // A capture asked for: the reset with capture, no boot-loader run.
  board().clear();
  zez_control[0]._btl_pending = FALSE;
  ASSERT_TRUE(run_until([] { return zez_control[0]._task_state == TSK_IDLE; }, 5));
  uipmain_start_screen_capture();
  ASSERT_TRUE(run_until([&] { return !board().frames().empty(); }, 5));
  EXPECT_EQ("<|Y.a.2", page_of(board().frames()[0]));
  EXPECT_FALSE(zez_control[0]._btl_pending);
}

}  // namespace

}  // namespace QMX_UNITY_ID
