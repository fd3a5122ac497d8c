// The unit network's traffic: receive assembly and dispatch, the transmit pass over a
// real TCP handle, the coalescing buffer's consistency checks and the queue limits,
// all on the clock seam.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/netns_util.h"
#include "comm/tcpip/tcpip_test_util.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfgbuf.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_status.h"
#include "exec/exec.h"
#include "memory/memmap.h"
#include "net/vidiru.h"
#include "net/vidiru_conn.h"
#include "net/vidiru_time.h"
#include "net/vidiru_var.h"
#include "panel/panel_standin.h"
#include "platform/report.h"
#include "queue/queue.h"
#include "router/router_test_util.h"
#include "router/rxpt.h"
#include "support/child_process.h"
#include "support/empty_message_table.h"
#include "system/option_globals.h"

namespace QMX_UNITY_ID {

namespace {

using routertest::RouterTest;

constexpr DWORD LOCAL = 0x0A000005;  // 10.0.0.5, unit 1
DWORD fake_local = LOCAL;
constexpr DWORD PEER = 0x0A000007;   // 10.0.0.7, unit 2
constexpr DWORD THIRD = 0x0A000009;  // 10.0.0.9, unit 3
const std::string ETX(1, '\x03');
const std::string NUL(1, '\0');

// The seam's clock: waits and mailbox time-outs move it at once, but only while the
// test playing the peer owes the unit no answer. The unit's time-outs run far faster on
// it than the test runs on a loaded machine; a connection of the unit's waiting to be
// accepted, or a request the test has taken and not yet answered, holds it still.
std::atomic<DWORD> fake_now{0};
std::atomic<bool> peer_owes{false};
std::atomic<int> peer_listener{-1};  // whose pending connections hold the clock; -1 none
bool clock_moves() {
  if (peer_owes.load()) return false;
  const int listener = peer_listener.load();
  if (listener < 0) return true;
  pollfd p{listener, POLLIN, 0};
  return poll(&p, 1, 0) != 1;
}
void advance(DWORD ms) {
  if (clock_moves()) fake_now += ms;
}
DWORD now() { return fake_now.load(); }
void wait(DWORD ms) {
  advance(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
BOOL pend(MAILBOX* mbx, DWORD ms) {
  if (exec_mailbox_pend(nullptr, mbx, ms < 20 ? (ms ? ms : 1) : 20) == RET_OK) return TRUE;
  advance(ms);
  return FALSE;
}

struct Applied {
  std::string content;
  WORD source, priority;
};
std::vector<Applied> applied;
BOOL record_cfg(char* message, WORD*, WORD length, WORD source, WORD priority) {
  applied.push_back({std::string(message, length), source, priority});
  return TRUE;
}

class ConnTest : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    ASSERT_TRUE(comtcpip_sock_init());
    saved_tcpip_ = TCPIP_installed;
    TCPIP_installed = TRUE;
    saved_exec_ = exec_hooks;
    fake_local = LOCAL;
    exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return fake_local; };
    vidiru_time = {.now_ms = now, .wait_ms = wait, .pend_ms = pend};
    fake_now = 1000;
    peer_owes = false;
    peer_listener = -1;
    saved_startup_ = {cfg_file_startup, cfgbuf_startup};
    cfg_file_startup = cfgbuf_startup = FALSE;  // the configuration is loaded
    saved_table_ = QMXMStrings;
    saved_count_ = QMXMStrings_count;
    const QMXM_STRING* empty = qmxtest::empty_message_table();
    for (WORD i = 0; i < CFG_MTYPE_COUNT; ++i) rows_[i] = empty[i];
    rows_[cfgsave_mtype_get("SD")].fnc = record_cfg;
    cfg_message_table_set(rows_, CFG_MTYPE_COUNT);
    ASSERT_TRUE(QMXcona_mnemonic_init());
    applied.clear();
    panel_standin_reset();
    vidiru_init();
    vidiru_txrate = 1000;
    vidiru_pass_ops = saved_ops_;
    vidiru_local_node_assign(1, LOCAL);
    me_ = vidiru_node_find(LOCAL);
    vidiru_local_node = me_;
    _vidiru_node_assign(2, PEER, 0, __FILE__, __LINE__);
    _vidiru_node_assign(3, THIRD, 0, __FILE__, __LINE__);
    peer_ = vidiru_node_find(PEER);
    third_ = vidiru_node_find(THIRD);
  }
  void TearDown() override {
    for (VIDIRU_NODE& n : vidiru_node)
      for (WORD* s : {&n.txhdlr.socket, &n.rxhdlr.socket})
        if (*s != VIDIRU_NO_SOCKET) {
          _TCPIPUninstall(*s, __FILE__, __LINE__);
          *s = VIDIRU_NO_SOCKET;
        }
    vidiru_pass_ops = saved_ops_;
    vidiru_node_reset();
    vidiru_local_node = VIDIRU_NO_NODE;
    cfg_message_table_set(saved_table_, saved_count_);
    vidiru_time = vidiru_time_default;
    vidiru_txrate = 4000;
    cfg_file_startup = saved_startup_.first;
    cfgbuf_startup = saved_startup_.second;
    exec_hooks = saved_exec_;
    TCPIP_installed = saved_tcpip_;
    panel_standin_reset();
    RouterTest::TearDown();
  }

  WORD feed(const std::vector<std::string>& reads) {
    WORD recognised = 0;
    for (const std::string& r : reads)
      recognised = static_cast<WORD>(
          recognised + vidiru_receive_bytes(peer_, &rx_, reinterpret_cast<const BYTE*>(r.data()), static_cast<WORD>(r.size())));
    return recognised;
  }
  static bool called(const std::string& line) {
    for (const std::string& c : panel_standin_calls())
      if (c == line) return true;
    return false;
  }


 public:  // the case tables reach the nodes
  WORD me_ = 0, peer_ = 0, third_ = 0;

 protected:
  VIDIRU_RX_ASSEMBLY rx_{};
  QMXM_STRING rows_[CFG_MTYPE_COUNT] = {};
  const QMXM_STRING* saved_table_ = nullptr;
  WORD saved_count_ = 0;
  BOOL saved_tcpip_ = FALSE;
  std::pair<BOOL, BOOL> saved_startup_{FALSE, FALSE};
  EXEC_HOOKS saved_exec_;
  const VIDIRU_PASS_OPS saved_ops_ = vidiru_pass_ops;
};

// ---- Receive assembly and dispatch ----

TEST_F(ConnTest, ReceivedMessagesAreAssembledAndDispatchedByTheirLeadingText) {
  const MEMIDX vid = make_router("VID");
  const MEMIDX out = find_router_output(vid, "OUT", TRUE, FALSE);
  const MEMIDX in1 = find_router_input(vid, "IN1", TRUE, FALSE);
  find_router_input(vid, "IN2", TRUE, FALSE);
  const std::string sd = "SD10" + std::string("0001") + NUL + "W0010" + "7F000001:1004PEERSENT" + NUL + "00";
  struct Case {
    const char* what;
    std::function<void(ConnTest&)> before;
    std::vector<std::string> reads;
    WORD recognised;
    std::function<void(ConnTest&)> check;
  };
  const Case cases[] = {
      {"two messages in one read", {}, {"ZNULL" + ETX + "ZHELLO?" + ETX}, 2,
       [](ConnTest& t) {
         EXPECT_TRUE(vidiru_node[t.peer_].request_flag.hlo);
         EXPECT_EQ(vidiru_event[VEV_NULLMSG_RX][t.peer_], 1);
         EXPECT_EQ(vidiru_node[t.peer_].reply_request, -1);
       }},
      {"a crosspoint report split over two reads is applied once", {},
       {"DO001VID" + NUL + "OU", "T" + NUL + "IN1" + NUL + ETX}, 1,
       [&](ConnTest& t) {
         char buffer[64];
         WORD count = 0;
         const WORD n = get_router_selected_names(vid, out, &count, buffer, sizeof buffer);
         EXPECT_EQ(std::string(buffer, n), "IN1" + NUL);
         EXPECT_EQ(vidiru_event[VEV_DO_RX][t.peer_], 1);
         (void)in1;
       }},
      {"2,048 bytes without ETX are dropped and the next message is read", {},
       {std::string(2048, 'A'), "ZNULL" + ETX}, 1,
       [](ConnTest& t) { EXPECT_EQ(vidiru_event[VEV_NULLMSG_RX][t.peer_], 1); }},
      {"ZGONE marks the node dead", {}, {"ZGONE" + ETX}, 1,
       [](ConnTest& t) {
         EXPECT_TRUE(vidiru_node[t.peer_].request_flag.ded);
         EXPECT_EQ(vidiru_node[t.peer_].state, NDS_SHUTDOWN);
         EXPECT_TRUE(pend(&vidiru_node[t.peer_].update_wait, 0));
       }},
      {"ZKILL tells every other node to go", {}, {"ZKILL" + ETX}, 1,
       [](ConnTest& t) {
         EXPECT_TRUE(vidiru_node[t.peer_].request_flag.kil);
         EXPECT_TRUE(vidiru_node[t.third_].request_flag.kil);
         EXPECT_FALSE(vidiru_node[t.me_].request_flag.kil);
         EXPECT_EQ(vidiru_node[t.peer_].state, NDS_SHUTDOWN);
       }},
      {"ZERASE of an unknown address changes nothing", {}, {"ZERASE0a000063" + ETX}, 1,
       [](ConnTest&) {
         for (const VIDIRU_NODE& n : vidiru_node) EXPECT_FALSE(n.request_flag.ers);
       }},
      {"ZERASE of a known address erases that node", {}, {"ZERASE0a000009" + ETX}, 1,
       [](ConnTest& t) {
         EXPECT_TRUE(vidiru_node[t.third_].request_flag.ers);
         EXPECT_FALSE(vidiru_node[t.peer_].request_flag.ers);
       }},
      {"ZXFERD ends a transfer and enables the changeover toggle", {}, {"ZXFERD" + ETX}, 1,
       [](ConnTest& t) {
         EXPECT_TRUE(vidiru_node[t.peer_].cfg_transfer_done);
         EXPECT_TRUE(called("xover_toggle_enable 1 1"));
       }},
      {"a configuration record is executed as the network's, after a hold-off", {}, {sd + ETX}, 1,
       [&](ConnTest&) {
         ASSERT_EQ(applied.size(), 1u);
         EXPECT_EQ(applied[0].content, sd.substr(2));
         EXPECT_EQ(applied[0].source, 3);
         EXPECT_EQ(applied[0].priority, qmv_message_default_priority);
         EXPECT_TRUE(called("xover_delay 1000 0"));
       }},
      {"no hold-off once the peer's transfer is done",
       [](ConnTest& t) { vidiru_node[t.peer_].cfg_transfer_done = TRUE; }, {sd + ETX}, 1,
       [](ConnTest&) {
         EXPECT_EQ(applied.size(), 1u);
         EXPECT_TRUE(panel_standin_calls().empty());
       }},
      {"configuration records are dropped while the files load", [](ConnTest&) { cfg_file_startup = TRUE; },
       {sd + ETX}, 1, [](ConnTest&) { EXPECT_TRUE(applied.empty()); }},
      {"an unknown mnemonic is not recognised and is no reply",
       [](ConnTest& t) { vidiru_node[t.peer_].reply_request = 4; }, {"QQ123" + ETX}, 0,
       [](ConnTest& t) {
         EXPECT_EQ(vidiru_node[t.peer_].reply_request, 4);
         EXPECT_EQ(vidiru_event[VEV_CF_RX][t.peer_], 1);
       }},
      {"a kick on the receive connection is only reported", {}, {"ZCLNTCFG?2" + ETX}, 0, {}},
      {"console and run states of the peer", {},
       {"ZCONSOL2" + ETX, "ZCONSOL1" + ETX + "ZRUNNING" + ETX, "ZCONSOL0" + ETX}, 4,
       [](ConnTest& t) {
         const VIDIRU_NODE& n = vidiru_node[t.peer_];
         EXPECT_FALSE(n.console_online);
         EXPECT_FALSE(n.console_configuring);
         EXPECT_TRUE(n.request_flag.rst);  // the end of the peer's upload asks for full refreshes
         EXPECT_TRUE(n.cfg_transfer_permitted);
         EXPECT_EQ(panel_standin_calls(), (std::vector<std::string>{"xover_master_event 4", "xover_master_event 0"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rx_ = {};
    for (auto& row : vidiru_event)
      for (BYTE& v : row) v = 0;
    applied.clear();
    panel_standin_reset();
    cfg_file_startup = FALSE;
    for (VIDIRU_NODE& n : vidiru_node) {
      n.request_flag.clear(false);
      n.state = NDS_IDLE;
      n.reply_request = 0;
      n.cfg_transfer_done = n.cfg_transfer_permitted = FALSE;
      n.console_online = n.console_configuring = FALSE;
      while (pend(&n.update_wait, 0)) {
      }
    }
    if (c.before) c.before(*this);
    EXPECT_EQ(feed(c.reads), c.recognised);
    if (c.check) c.check(*this);
  }
}

// ---- The transmit pass over a real handle ----

class PassTest : public ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    WORD h = VIDIRU_NO_SOCKET;
    ASSERT_EQ(_TCPIPInstall(0, listener_.address().c_str(), nullptr, 0, 0, &h, 250, __FILE__, __LINE__), 0u);
    VIDIRU_NODE& n = vidiru_node[peer_];
    n.txhdlr.socket = h;
    n.state = NDS_RUN;
    vidiru_transmit_process_restart(peer_, &hook_, &ws_);
  }
  void TearDown() override {
    if (far_ >= 0) close(far_);
    ConnTest::TearDown();
  }
  // Runs a pass; the far end is accepted once the handle has connected (its first send).
  BOOL pass() {
    const BOOL r = vidiru_transmit_process(peer_, &hook_, &ws_, &interval_);
    if (far_ < 0) far_ = listener_.accept_within(0);
    return r;
  }
  std::string wire(size_t count, int ms = 3000) {
    if (far_ < 0) far_ = listener_.accept_within(ms);
    return far_ < 0 ? std::string() : tcptest::raw_read(far_, count, ms);
  }

  tcptest::RawListener listener_;
  int far_ = -1;
  CFGTFR_HOOK hook_{};
  TX_WORKSPACE ws_{};
  DWORD interval_ = 0;
};

TEST_F(PassTest, AnIdleLinkSendsRunAndConsoleStateInTurnOncePerPeriod) {
  std::string sent;
  for (int i = 0; i < 40 && sent.size() < 36; ++i) {
    fake_now += 250;
    ASSERT_TRUE(pass());
    if (far_ >= 0) sent += tcptest::raw_read(far_, 36 - sent.size(), 20);
  }
  EXPECT_EQ(sent, "ZRUNNING" + ETX + "ZCONSOL0" + ETX + "ZRUNNING" + ETX + "ZCONSOL0" + ETX);
  EXPECT_EQ(interval_, 1000u);
}

TEST_F(PassTest, AHelloIsAnsweredFirst) {
  vidiru_node[peer_].request_flag.hlo = true;
  ASSERT_TRUE(pass());
  EXPECT_EQ(wire(8), "ZHELLO!" + ETX);
  EXPECT_FALSE(vidiru_node[peer_].request_flag.hlo);
}

WORD fake_di(WORD, char* buffer, WORD) {
  static int n = 0;
  if (n >= 2) return 0;
  const std::string m = "DI" + std::to_string(n++) + ETX;
  memcpy(buffer, m.data(), m.size());
  return static_cast<WORD>(m.size());
}
WORD fake_xpt(WORD, char* buffer, WORD) {
  static int n = 0;
  if (n >= 2) return 0;
  const std::string m = "DO" + std::to_string(n++) + ETX;
  memcpy(buffer, m.data(), m.size());
  return static_cast<WORD>(m.size());
}
std::atomic<int> general_taken{0};
WORD fake_msg(WORD, char* buffer, WORD) {
  if (general_taken >= 1) return 0;
  ++general_taken;
  memcpy(buffer, "GM" "\x03", 3);
  return 3;
}

TEST_F(PassTest, AddressMessagesGoBeforeCrosspointsAndGeneralMessagesWaitForTheRunningPeer) {
  vidiru_pass_ops.dimsg_execute = fake_di;
  vidiru_pass_ops.xpt_execute = fake_xpt;
  vidiru_pass_ops.msg_execute = fake_msg;
  general_taken = 0;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pass());
  // Taken in queue order and written in that order: the address messages gathered in
  // the buffer leave before the crosspoint report that follows them.
  EXPECT_EQ(wire(16, 1000), "DI0" + ETX + "DI1" + ETX + "DO0" + ETX + "DO1" + ETX);
  EXPECT_EQ(general_taken, 0) << "taken before the peer said it runs";
  const std::string run = "ZRUNNING" + ETX;
  vidiru_receive_bytes(peer_, &rx_, reinterpret_cast<const BYTE*>(run.data()), static_cast<WORD>(run.size()));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pass());
  EXPECT_EQ(general_taken, 1);
  EXPECT_EQ(wire(3, 1000), "GM" + ETX);
}

// ---- What the debug console reads ----

TEST_F(PassTest, TheLastTextsEachWayThePathsAndTheNodesStateAreKeptForTheDebugConsole) {
  const WORD saved_channel = vidiru_debug_channel;
  vidiru_debug_channel = 255;
  memset(vidiru_debug_event, 0, sizeof vidiru_debug_event);
  // Received through the real assembly: the first four characters, unprintable ones as dots.
  struct Case {
    std::string read;
    const char* kept;
  };
  const Case received[] = {
      {"ZRUNNING" + ETX, "ZRUN"}, {"QQ" + ETX, "QQ"}, {"A\x01" "BCD" + ETX, "A.BC"}, {"ZNU", "A.BC"}, {"LL" + ETX, "ZNUL"},
  };
  for (const Case& c : received) {
    SCOPED_TRACE(c.read);
    vidiru_receive_bytes(peer_, &rx_, reinterpret_cast<const BYTE*>(c.read.data()), static_cast<WORD>(c.read.size()));
    EXPECT_STREQ(vidiru_msg_rx_dspy[peer_], c.kept);
  }
  EXPECT_STREQ(vidiru_msg_rx_dspy[third_], "");
  EXPECT_EQ(vidiru_debug_event[VPATH_RECEIVED], 4);

  // Sent by a transmit pass: the hello reply's text; the pass refreshes the node's
  // permission (set by "ZRUNNING") and state in the bytes of its index modulo 16.
  vidiru_node[peer_].request_flag.hlo = true;
  ASSERT_TRUE(pass());
  EXPECT_EQ(wire(8), "ZHELLO!" + ETX);
  EXPECT_STREQ(vidiru_msg_tx_dspy[peer_], "ZHEL");
  EXPECT_EQ(vidiru_debug_event[VIDIRU_DEBUG_PERMITTED + peer_ % 16], 1);
  EXPECT_EQ(vidiru_debug_event[VIDIRU_DEBUG_STATE + peer_ % 16], NDS_RUN);
  EXPECT_EQ(vidiru_debug_event[VPATH_PASS], 1);
  EXPECT_EQ(vidiru_debug_event[VPATH_HELLO_REPLY], 1);

  // With another node selected the peer's paths are not counted; its state bytes still
  // follow it (a restart clears the permission).
  vidiru_debug_channel = third_;
  vidiru_transmit_process_restart(peer_, &hook_, &ws_);
  vidiru_node[peer_].request_flag.hlo = true;
  ASSERT_TRUE(pass());
  EXPECT_EQ(wire(8), "ZHELLO!" + ETX);
  EXPECT_EQ(vidiru_debug_event[VPATH_PASS], 1);
  EXPECT_EQ(vidiru_debug_event[VPATH_HELLO_REPLY], 1);
  EXPECT_EQ(vidiru_debug_event[VIDIRU_DEBUG_PERMITTED + peer_ % 16], 0);
  // A pass finding the transmit connection gone shows the node's state as it stands.
  vidiru_node[peer_].state = NDS_RESET;
  const WORD socket = vidiru_node[peer_].txhdlr.socket;
  vidiru_node[peer_].txhdlr.socket = VIDIRU_NO_SOCKET;
  EXPECT_FALSE(pass());
  vidiru_node[peer_].txhdlr.socket = socket;
  EXPECT_EQ(vidiru_debug_event[VIDIRU_DEBUG_STATE + peer_ % 16], NDS_RESET);
  vidiru_debug_channel = saved_channel;
}

// A crosspoint queue of n reports, each 100 bytes.
std::atomic<int> xpt_left{0};
WORD fake_xpt100(WORD, char* buffer, WORD) {
  if (xpt_left <= 0) return 0;
  --xpt_left;
  memset(buffer, 'X', 99);
  memcpy(buffer, "DO", 2);
  buffer[99] = '\x03';
  return 100;
}
DWORD console_tick = 0;

TEST_F(PassTest, WhileTheConsoleConfiguresCrosspointReportsWaitUntilTheBufferFills) {
  // An upload on this unit's console: configuration messages 100 ms apart.
  DWORD (*const saved_tick)() = qmxcona_tick;
  qmxcona_tick = [] { return console_tick; };
  QMXcona_rx_log_reset();
  for (int i = 0; i < 40; ++i) {
    console_tick += 100;
    QMXcona_rx_log_update();
  }
  ASSERT_TRUE(QMXcona_configuring());
  vidiru_pass_ops.xpt_execute = fake_xpt100;
  xpt_left = 6;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pass());
  // Five reports are 500 bytes: they fit and stay.
  EXPECT_EQ(wire(1, 300), "");
  EXPECT_EQ(vidiru_node[peer_].txmsg_put, 500);
  // The sixth does not fit: the five go in one write, the sixth waits.
  ASSERT_TRUE(pass());
  EXPECT_EQ(wire(500, 1000).size(), 500u);
  EXPECT_EQ(vidiru_node[peer_].txmsg_put, 100);
  QMXcona_rx_log_reset();
  qmxcona_tick = saved_tick;
}

TEST_F(PassTest, UnansweredHellosCloseTheTransmitConnectionAndResetTheNode) {
  vidiru_node[peer_].reply_request = 10;
  const DWORD before = fake_now;
  EXPECT_FALSE(pass());
  std::string hellos;
  for (int i = 0; i < 10; ++i) hellos += "ZHELLO?" + ETX;
  EXPECT_EQ(wire(hellos.size()), hellos);
  EXPECT_EQ(vidiru_node[peer_].txhdlr.socket, VIDIRU_NO_SOCKET);
  EXPECT_EQ(vidiru_node[peer_].state, NDS_RESET);
  EXPECT_GE(fake_now - before, 5000u);  // ten probes 500 ms apart on the seam
}

// A record-file reader with three records, then the end (an empty last call).
int records_read = 0;
BOOL fake_transfer(char* buffer, WORD* length, WORD*, WORD*, CFGTFR_HOOK*) {
  if (records_read >= 3) {
    *length = 0;
    return FALSE;
  }
  const std::string r = "VCrec" + std::to_string(records_read++);
  memcpy(buffer, r.data(), r.size());
  *length = static_cast<WORD>(r.size());
  return TRUE;
}

TEST_F(PassTest, ARecordTransferToThePartnerWaitsAfterARestartAndEndsWithItsMark) {
  const DWORD saved_enable = cfg_transfer_enable;
  const WORD saved_console = QMXcona_rx_timer;
  cfg_transfer_enable = CFGT_BKP;
  vidiru_pass_ops.file_transfer = fake_transfer;
  panel_standin_answers({.local_active = TRUE, .present = FALSE, .local_master = TRUE});
  struct Case {
    const char* what;
    WORD console_timer;  // non-zero: this unit's console is online
    DWORD earliest_ms, latest_ms;
  };
  const Case cases[] = {
      {"console offline", 0, 19500, 21500},
      {"console online", 5000, 29500, 41500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records_read = 0;
    QMXcona_rx_timer = c.console_timer;
    vidiru_node[peer_].id = 1;  // the redundant partner of this unit
    vidiru_transmit_process_restart(peer_, &hook_, &ws_);
    vidiru_node[peer_].cfg_transfer_permitted = TRUE;
    const DWORD start = fake_now;
    DWORD first_record = 0;
    for (int i = 0; i < 200 && !vidiru_node[peer_].cfg_transfer_done; ++i) {
      fake_now += 250;
      ASSERT_TRUE(pass());
      if (records_read > 0 && first_record == 0) first_record = fake_now - start;
    }
    EXPECT_TRUE(vidiru_node[peer_].cfg_transfer_done);
    EXPECT_GE(first_record, c.earliest_ms);
    EXPECT_LE(first_record, c.latest_ms);
    const std::string records = "VCrec0" + ETX + "VCrec1" + ETX + "VCrec2" + ETX + "ZXFERD" + ETX;
    std::string sent = wire(4096, 300);
    // Status messages of the null period may come between; the records keep their order.
    std::string kept;
    for (size_t at = 0; at < sent.size();) {
      const size_t etx = sent.find('\x03', at);
      if (etx == std::string::npos) break;
      const std::string m = sent.substr(at, etx - at + 1);
      if (m.rfind("VC", 0) == 0 || m == "ZXFERD" + ETX) kept += m;
      at = etx + 1;
    }
    EXPECT_EQ(kept, records) << sent;
  }
  QMXcona_rx_timer = saved_console;
  cfg_transfer_enable = saved_enable;
}

TEST_F(PassTest, CoalescingBufferConsistencyChecksAreFatal) {
  struct Case {
    const char* what;
    std::function<void(WORD node)> act;
  };
  const Case cases[] = {
      {"a held count past the buffer", [](WORD node) {
         vidiru_node[node].txmsg_put = 513;
         vidiru_write_txbuffer(vidiru_node[node].txhdlr.socket, node, "X", 1, VIDIRU_SEND_TIMEOUT, nullptr);
       }},
      {"a message longer than the buffer", [](WORD node) {
         const std::string big(600, 'X');
         vidiru_write_txbuffer(vidiru_node[node].txhdlr.socket, node, big.data(), 600, VIDIRU_SEND_TIMEOUT, nullptr);
       }},
      {"a socket other than the transmit connection", [](WORD node) {
         vidiru_write_txbuffer(static_cast<WORD>(vidiru_node[node].txhdlr.socket + 1), node, "X", 1,
                               VIDIRU_SEND_TIMEOUT, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WORD node = peer_;
    const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
      error_fatal = TRUE;
      c.act(node);
      _exit(7);  // not reached when the FATAL report stops the program
    });
    EXPECT_FALSE(r.exited && r.status == 7) << r.output;
    EXPECT_NE(r.output.find("FATAL"), std::string::npos) << r.output;
  }
}

TEST_F(ConnTest, AConsoleComingOnlineIsAnnouncedToEveryOtherNode) {
  vidiru_console_online_detect();
  EXPECT_EQ(vidiru_node[peer_].console_detected, 3);
  EXPECT_EQ(vidiru_node[third_].console_detected, 3);
  EXPECT_EQ(vidiru_node[me_].console_detected, 0);
  vidiru_node[peer_].console_detected = 0;
  vidiru_local_node = VIDIRU_NO_NODE;  // this unit's own node not known: nobody
  vidiru_console_online_detect();
  EXPECT_EQ(vidiru_node[peer_].console_detected, 0);
}

// ---- Queue limits on the seam ----

TEST_F(ConnTest, QueuesOfARunningNodeStopAt200AndAnAbsentNodePushesOutItsOldest) {
  struct Case {
    const char* what;
    VIDIRU_NODE_STATE state;
    DWORD away_ms;
    WORD appends;
    WORD count;
    WORD oldest;
  };
  const Case cases[] = {
      {"running", NDS_RUN, 0, 201, 200, 1},
      {"away less than 15 minutes", NDS_START, 899000, 210, 210, 0},
      {"away 15 minutes", NDS_START, 900000, 210, 1, 209},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VIDIRU_NODE& n = vidiru_node[peer_];
    n.state = c.state;
    n.offline_timer = 0;
    n.offline_timer_gtick = static_cast<LONG>(fake_now.load());
    fake_now += c.away_ms;
    for (WORD i = 0; i < c.appends; ++i) {
      ASSERT_TRUE(_queue_after(i, n.orq_queue.end, &n.orq_queue.start, &n.orq_queue.end, __FILE__, __LINE__));
      ++n.orq_queue_count;
      vidiru_queue_check("ORQ", peer_, &n.orq_queue.start, &n.orq_queue.end, &n.orq_queue_count);
    }
    EXPECT_EQ(n.orq_queue_count, c.count);
    WORD object = 0xFFFF;
    queue_forward(&object, n.orq_queue.start);
    EXPECT_EQ(object, c.oldest);
    vidiru_node_restart(peer_);
  }
}

// ---- Connections and tasks, in a namespace of the test's own ----
//
// The unit's side is this program; the peer is the test, at its own address in a
// second namespace joined by a veth pair. Each case runs in a child that starts the
// executive's queued tasks, so the node tasks run for real on the seam's clock.

// A plain connection of the peer: frames in and out.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool say(const std::string& text) const {
    const std::string f = text + ETX;
    return ::send(fd_, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
  }
  std::string read(size_t count, int ms = 5000) const { return tcptest::raw_read(fd_, count, ms); }
  // The next message within ms, "" when none.
  std::string next(int ms = 5000) {
    const auto start = tcptest::Clock::now();
    for (;;) {
      const size_t etx = got_.find('\x03');
      if (etx != std::string::npos) {
        std::string m = got_.substr(0, etx);
        got_.erase(0, etx + 1);
        return m;
      }
      if (tcptest::ms_since(start) > ms) return "";
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      char buf[512];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      got_.append(buf, static_cast<size_t>(n));
    }
  }
  // TRUE when the unit closed the connection within ms (messages before it are skipped).
  bool closed(int ms) {
    const auto start = tcptest::Clock::now();
    while (tcptest::ms_since(start) < ms) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      char buf[512];
      if (recv(fd_, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
  }

 private:
  int fd_;
  std::string got_;
};

sockaddr_in address_of(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}
int peer_listen(const nstest::PeerNamespace& ns, const char* ip) {
  const int fd = ns.socket_in_peer();
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = address_of(ip, 10000);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) return -1;
  return fd;
}
int peer_accept(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  return poll(&p, 1, ms) == 1 ? accept(listener, nullptr, nullptr) : -1;
}
int peer_connect(const nstest::PeerNamespace& ns, const char* ip) {
  const int fd = ns.socket_in_peer();
  sockaddr_in a = address_of(ip, 10000);
  for (int i = 0; i < 100; ++i) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(fd);
  return -1;
}

class LinkTest : public ConnTest {
 protected:
  // Runs body in a child inside a namespace whose "vu0" holds the unit's address and
  // whose peer namespace holds the peer's; the child's failures fail the test.
  // With check_locks the lock-order check is on from before any task starts, and a
  // report of it (a FATAL) ends the child.
  template <typename Body>
  void in_link(const char* unit_cidr, const char* peer_cidr, Body body, bool check_locks = false) {
    const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks&) {
      nstest::PeerNamespace ns;
      if (!ns.join("vu0", unit_cidr, peer_cidr)) {
        printf("\npeer namespace not made\n");
        _exit(91);
      }
      // The node's activity LED takes a handle: the case starts from a full free list,
      // not from what earlier cases of the process left in the table.
      comled_reset();
      if (check_locks) {
        comled_init();
        lock_level_error_detect = TRUE;
        error_fatal = TRUE;
      }
      exec_task_thread_execute();
      body(ns);
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.output.substr(r.output.size() > 20000 ? r.output.size() - 20000 : 0);
  }
  static bool eventually(const std::function<bool()>& done, long ms = 10000) { return tcptest::wait_until(done, ms); }
};

TEST_F(LinkTest, TheClientOpensBothConnectionsKeepsThemAliveAndStartsOverWhenThePeerGoesSilent) {
  in_link("10.0.0.5/24", "10.0.0.7/24", [&](nstest::PeerNamespace& ns) {
    const int listener = peer_listen(ns, "10.0.0.7");
    ASSERT_GE(listener, 0);
    VIDIRU_NODE& n = vidiru_node[peer_];
    vidiru_task_setup(peer_, LOCAL);
    ASSERT_TRUE(n.client);
    // The next connection that opens with a request. While a node resets, the unit's
    // old receive handle, closed by the peer, is connected again by the TCP layer (to
    // send its keep-alive, or by the receive still waiting on it); such a connection
    // carries a null or nothing before the reset drops it. A unit ignores those.
    // The test owes the unit an answer from the accept on (the pending connection holds
    // the clock until then) until it has said it.
    auto request = [&](std::unique_ptr<Peer>* link) {
      for (int i = 0; i < 4; ++i) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return std::string();
        peer_owes = true;
        *link = std::make_unique<Peer>(peer_accept(listener, 10000));
        if (!(*link)->ok()) return std::string();
        const std::string first = (*link)->next(5000);
        if (!first.empty() && first != "ZNULL") return first + ETX;
        peer_owes = false;
      }
      return std::string();
    };
    auto answer = [&](const std::unique_ptr<Peer>& link, const char* text) {
      const bool said = link->ok() && link->say(text);
      peer_owes = false;
      return said;
    };
    auto handshake = [&](std::unique_ptr<Peer>* tx, std::unique_ptr<Peer>* rx) {
      peer_listener = listener;
      EXPECT_EQ(request(tx), "ZSOCK?CLIENTTX1" + ETX);
      ASSERT_TRUE((*tx)->ok());
      ASSERT_TRUE(answer(*tx, "ZSOCK!CLIENTTX"));
      EXPECT_EQ(request(rx), "ZSOCK?SERVERTX1" + ETX);
      ASSERT_TRUE((*rx)->ok());
      ASSERT_TRUE(answer(*rx, "ZSOCK!SERVERTX"));
      peer_listener = -1;
      EXPECT_TRUE(eventually([&] { return n.state == NDS_RUN; }));
    };
    std::unique_ptr<Peer> tx, rx;
    // A partner (unit 1 like this one) that has no link of its own.
    _vidiru_node_assign(1, 0x0A000011, 0, __FILE__, __LINE__);
    const WORD partner = vidiru_node_find(0x0A000011);
    ASSERT_LT(partner, VIDIRU_NODES);
    vidiru_node[partner].cfg_refresh_state = CFGRQ_IDLE;
    handshake(&tx, &rx);
    // The client's new run asks for the partners' web-user refresh.
    EXPECT_TRUE(eventually([&] { return vidiru_node[partner].cfg_refresh_state == CFGRQ_REQ; }));
    // Idle: status messages, run state and console state in turn.
    std::vector<std::string> status;
    for (int i = 0; i < 40 && status.size() < 4; ++i) {
      const std::string m = tx->next(3000);
      if (m == "ZRUNNING" || m.rfind("ZCONSOL", 0) == 0) status.push_back(m);
      rx->say("ZNULL");
    }
    ASSERT_EQ(status.size(), 4u);
    for (size_t i = 1; i < status.size(); ++i) EXPECT_NE(status[i] == "ZRUNNING", status[i - 1] == "ZRUNNING");
    for (const std::string& m : status) EXPECT_TRUE(m == "ZRUNNING" || m == "ZCONSOL0") << m;
    // A hello on the peer's transmit connection is answered on the unit's.
    ASSERT_TRUE(rx->say("ZHELLO?"));
    bool answered = false;
    for (int i = 0; i < 20 && !answered; ++i) answered = tx->next(3000) == "ZHELLO!";
    EXPECT_TRUE(answered);
    // Silence: after the receive time-out ten hellos, then the transmit connection goes.
    int hellos = 0;
    for (std::string m = tx->next(8000); !m.empty(); m = tx->next(8000)) hellos += m == "ZHELLO?";
    EXPECT_EQ(hellos, 10);
    EXPECT_TRUE(eventually([&] { return n.state != NDS_RUN; }));
    // The peer wakes: its null on the old receive connection reaches the receive still
    // waiting there (a time-out of that receive would leave probes for the next run),
    // and the reset closes that connection as well.
    rx->say("ZNULL");
    EXPECT_TRUE(rx->closed(10000));
    // The peer is back: both connections again, running with the refreshes asked for.
    tx.reset();
    rx.reset();
    n.request_flag.xpt = false;
    handshake(&tx, &rx);
    EXPECT_TRUE(eventually([&] { return n.state == NDS_RUN && !n.cfg_transfer_permitted; }));
    // Gone: the transmit task ends, then the receive task frees the node.
    ASSERT_TRUE(rx->say("ZGONE"));
    EXPECT_TRUE(eventually([&] { return vidiru_node_find(PEER) == VIDIRU_NO_NODE; }));
    EXPECT_TRUE(tx->closed(3000));
    peer_listener = -1;
    close(listener);
  });
}

TEST_F(LinkTest, TheServerAnswersItsClientLearnsItsIdKicksAnAbsentOneAndRefusesAFormerAddress) {
  in_link("10.0.0.7/24", "10.0.0.5/24", [&](nstest::PeerNamespace& ns) {
    // This unit is 10.0.0.7, id 7; the test is 10.0.0.5.
    vidiru_node_reset();
    fake_local = PEER;
    vidiru_local_node = VIDIRU_NO_NODE;
    vidiru_local_node_assign(7, PEER);
    vidiru_local_node = vidiru_node_find(PEER);
    _vidiru_connect(__FILE__, __LINE__);
    ASSERT_NE(vidiru_server_socket, VIDIRU_NO_SOCKET);
    // A connection from an address still recorded as a node's former one is not used.
    vidiru_node_old_ip_address[9] = {9, LOCAL, 0, static_cast<LONG>(fake_now.load())};
    number_vidiru_node_old_ip_address = 1;
    {
      Peer old(peer_connect(ns, "10.0.0.7"));
      ASSERT_TRUE(old.ok());
      EXPECT_TRUE(old.closed(5000));
      EXPECT_EQ(vidiru_node_find(LOCAL), VIDIRU_NO_NODE);
    }
    vidiru_node_old_ip_address[9] = {9, VIDIRU_CLEARED_IP, 0, 0};
    number_vidiru_node_old_ip_address = 0;
    // The client's first connection: answered, and the client's id learned.
    Peer tx(peer_connect(ns, "10.0.0.7"));
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx.say("ZSOCK?CLIENTTX2"));
    EXPECT_EQ(tx.read(15), "ZSOCK!CLIENTTX" + ETX);
    const WORD node = vidiru_node_find(LOCAL);
    ASSERT_LT(node, VIDIRU_NODES);
    // Its address records are to be written: the node is marked just after its id is set.
    EXPECT_TRUE(eventually([&] { return vidiru_node[node].id == 2 && vidiru_node[node].new_node; }));
    EXPECT_FALSE(vidiru_node[node].client);
    // It never opens the second one: after 15 s the server kicks it.
    const int listener = peer_listen(ns, "10.0.0.5");
    ASSERT_GE(listener, 0);
    Peer kick(peer_accept(listener, 20000));
    ASSERT_TRUE(kick.ok());
    EXPECT_EQ(kick.read(11), "ZCLNTCFG?7" + ETX);
    close(listener);
  });
}

TEST_F(LinkTest, TheClientAnswersAKickWithTheIdItWasGiven) {
  in_link("10.0.0.5/24", "10.0.0.7/24", [&](nstest::PeerNamespace& ns) {
    vidiru_node_delete(peer_);  // the server's node is made by its kick
    _vidiru_connect(__FILE__, __LINE__);
    ASSERT_NE(vidiru_server_socket, VIDIRU_NO_SOCKET);
    Peer kick(peer_connect(ns, "10.0.0.5"));
    ASSERT_TRUE(kick.ok());
    ASSERT_TRUE(kick.say("ZCLNTCFG?2"));
    EXPECT_EQ(kick.read(11), "ZCLNTCFG!2" + ETX);
    const WORD node = vidiru_node_find(PEER);
    ASSERT_LT(node, VIDIRU_NODES);
    EXPECT_EQ(vidiru_node[node].id, 2);
    EXPECT_TRUE(vidiru_node[node].client);
    EXPECT_EQ(vidiru_node[node].txhdlr.socket, VIDIRU_NO_SOCKET);
  });
}

TEST_F(LinkTest, AKillMakesEveryOtherNodeSayGone) {
  in_link("10.0.0.5/24", "10.0.0.7/24", [&](nstest::PeerNamespace& ns) {
    const int listener = peer_listen(ns, "10.0.0.7");
    ASSERT_GE(listener, 0);
    vidiru_task_setup(peer_, LOCAL);
    Peer tx(peer_accept(listener, 10000));
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(tx.read(16), "ZSOCK?CLIENTTX1" + ETX);
    ASSERT_TRUE(tx.say("ZSOCK!CLIENTTX"));
    Peer rx(peer_accept(listener, 10000));
    ASSERT_TRUE(rx.ok());
    EXPECT_EQ(rx.read(16), "ZSOCK?SERVERTX1" + ETX);
    ASSERT_TRUE(rx.say("ZSOCK!SERVERTX"));
    ASSERT_TRUE(eventually([&] { return vidiru_node[peer_].state == NDS_RUN; }));
    ASSERT_TRUE(rx.say("ZKILL"));
    bool gone = false;
    for (int i = 0; i < 30 && !gone; ++i) gone = tx.next(3000) == "ZGONE";
    EXPECT_TRUE(gone);
    EXPECT_TRUE(vidiru_node[third_].request_flag.kil);
    close(listener);
  });
}

TEST_F(LinkTest, ResetsForcedWhileOthersQueueAndPostKeepTheLockOrder) {
  in_link("10.0.0.5/24", "10.0.0.7/24", [&](nstest::PeerNamespace& ns) {
    const int listener = peer_listen(ns, "10.0.0.7");
    ASSERT_GE(listener, 0);
    std::atomic<bool> stop{false}, peer_stop{false};
    // The peer answers every handshake for as long as the unit asks.
    std::thread peer([&] {
      std::vector<std::unique_ptr<Peer>> links;
      while (!peer_stop) {
        auto link = std::make_unique<Peer>(peer_accept(listener, 100));
        if (!link->ok()) continue;
        const std::string m = link->next(2000);
        if (m.rfind("ZSOCK?CLIENTTX", 0) == 0) link->say("ZSOCK!CLIENTTX");
        if (m.rfind("ZSOCK?SERVERTX", 0) == 0) link->say("ZSOCK!SERVERTX");
        links.push_back(std::move(link));
        if (links.size() > 8) links.erase(links.begin());
      }
    });
    VIDIRU_NODE& n = vidiru_node[peer_];
    vidiru_task_setup(peer_, LOCAL);
    ASSERT_TRUE(eventually([&] { return n.state == NDS_RUN; }));
    std::thread producer([&] {
      for (WORD i = 0; !stop; i = static_cast<WORD>((i + 1) % 1000)) {
        // The queue is kept within its pool: while the node resets nothing takes from
        // it, and a producer that never waits fills the record array (the start-up LED
        // test held it back only while it held the LED lock for its whole run).
        if (n.orq_queue_count >= 1000) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        _rws_lockw(&rws_remote_update, __FILE__, __LINE__);
        if (_queue_after(i, n.orq_queue.end, &n.orq_queue.start, &n.orq_queue.end, __FILE__, __LINE__)) {
          ++n.orq_queue_count;
          vidiru_queue_check("ORQ", peer_, &n.orq_queue.start, &n.orq_queue.end, &n.orq_queue_count);
        }
        _rws_unlockw(&rws_remote_update, __FILE__, __LINE__);
        vidiru_post_tx_task(peer_);
      }
    });
    std::thread resetter([&] {
      while (!stop) {
        {
          VIDIRU_NODE_LOCK lock(n);
          if (n.state == NDS_RUN) n.state = NDS_RESET;
        }
        n.request_flag.rxr = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    producer.join();
    resetter.join();
    // Left alone, the link comes back: nothing hangs.
    EXPECT_TRUE(eventually([&] { return n.state == NDS_RUN; }, 20000)) << "state " << n.state;
    peer_stop = true;
    peer.join();
    close(listener);
  }, true);
}

}  // namespace

}  // namespace QMX_UNITY_ID
