// What this unit queues for its peers and sends them: the crosspoint, status-device,
// DI-message and general queues with their marks, limits and refreshes, the address
// records, the passing on of configuration messages, the remote commands and the lock
// order of the crosspoint queues, on the clock seam. Unit 1 at 10.0.0.5 knows its
// partner (unit 1 at 10.0.0.6), unit 2 at 10.0.0.7 and unit 3 at 10.0.0.9.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_private.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_save.h"
#include "comm/tcpip/tcpip_test_util.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "net/rdevice.h"
#include "net/vidiru.h"
#include "net/vidiru_conn.h"
#include "net/vidiru_time.h"
#include "net/vidiru_update.h"
#include "net/vidiru_var.h"
#include "panel/panel_standin.h"
#include "platform/report.h"
#include "router/router_test_util.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "system/option_globals.h"

namespace QMX_UNITY_ID {

namespace {

using routertest::RouterTest;

constexpr DWORD LOCAL = 0x0A000005;    // unit 1
constexpr DWORD PARTNER = 0x0A000006;  // unit 1 too
constexpr DWORD PEER = 0x0A000007;     // unit 2
constexpr DWORD THIRD = 0x0A000009;    // unit 3
const std::string ETX(1, '\x03');
// Built by count, because a string made from the literal "\0" would end before its first character
// and the expected messages would lack their separators.
const std::string NUL(1, '\0');

// Atomic, because the lock-order test runs several threads and any of them may come to the clock
// through the seam.
std::atomic<DWORD> fake_now{0};
DWORD now() { return fake_now.load(); }
// Moves the clock without sleeping, so a three-second wait costs the test no real time.
void wait(DWORD ms) { fake_now += ms; }
// The mailbox is really pended on, but for 1 to 20 ms of real time: 0 becomes 1, 7 stays 7 and
// 3000 becomes 20. On a time-out the clock moves on by the full time asked for; when a post is
// found it does not move.
BOOL pend(MAILBOX* mbx, DWORD ms) {
  if (exec_mailbox_pend(nullptr, mbx, ms < 20 ? (ms ? ms : 1) : 20) == RET_OK) return TRUE;
  fake_now += ms;
  return FALSE;
}

struct Deleted {
  WORD mtype;
  std::string key;
};
std::vector<Deleted> deleted;
// Takes the place of cfg_delete and keeps the key by its length, so a test can compare which
// stored records would have been deleted.
BOOL record_delete(WORD mtype, const char* key, WORD length) {
  deleted.push_back({mtype, std::string(key, length)});
  return TRUE;
}

class UpdateTest : public RouterTest {
 protected:
  void SetUp() override {
    // The router fixture goes up first and, in TearDown, comes down last, because the nodes and
    // queues set up here work on its routers and outputs.
    RouterTest::SetUp();
    ASSERT_TRUE(comtcpip_sock_init());
    saved_tcpip_ = TCPIP_installed;
    TCPIP_installed = TRUE;
    saved_exec_ = exec_hooks;
    exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return LOCAL; };
    vidiru_time = {.now_ms = now, .wait_ms = wait, .pend_ms = pend};
    fake_now = 1000;
    saved_options_ = {vidiru_backup_xpt_update_enable, vidiru_config_share};
    saved_transfer_ = cfg_transfer_enable;
    vidiru_cfg_delete = record_delete;
    deleted.clear();
    // Connects the router code to the crosspoint queues. Through the cancel hook, destroying an
    // output also takes it out of the queues it waits in.
    router_hooks.vidiru_xpt_update_request = vidiru_xpt_update_request;
    router_hooks.vidiru_xpt_update_cancel = vidiru_xpt_update_cancel;
    panel_standin_reset();
    vidiru_init();
    vidiru_local_node_assign(1, LOCAL);
    me_ = vidiru_node_find(LOCAL);
    // The partner has the same id as this unit, so the id cannot tell the two apart. The local
    // node is therefore set by its address.
    vidiru_local_node = me_;
    for (auto [id, address] : {std::pair<WORD, DWORD>{1, PARTNER}, {2, PEER}, {3, THIRD}})
      _vidiru_node_assign(id, address, 0, __FILE__, __LINE__);
    partner_ = vidiru_node_find(PARTNER);
    peer_ = vidiru_node_find(PEER);
    third_ = vidiru_node_find(THIRD);
    // No connection is made in SetUp, so the state is set by hand. The queues accept messages for
    // running nodes, and without this the tests would find them empty.
    for (WORD n : {partner_, peer_, third_}) vidiru_node[n].state = NDS_RUN;
    // Posts left over from setting up the nodes would otherwise be taken for the effect of the
    // test's own requests.
    drain_posts();
  }
  void TearDown() override {
    // The handles are released while the node table still holds them, before vidiru_node_reset()
    // clears it.
    for (VIDIRU_NODE& n : vidiru_node)
      if (n.txhdlr.socket != VIDIRU_NO_SOCKET) {
        _TCPIPUninstall(n.txhdlr.socket, __FILE__, __LINE__);
        n.txhdlr.socket = VIDIRU_NO_SOCKET;
      }
    // The far ends are plain descriptors outside the handle table and have to be closed
    // separately. A value of -1 means that no connection was accepted for that listener.
    for (int fd : far_)
      if (fd >= 0) close(fd);
    vidiru_node_reset();
    vidiru_local_node = VIDIRU_NO_NODE;
    vidiru_time = vidiru_time_default;
    vidiru_cfg_delete = cfg_delete;
    std::tie(vidiru_backup_xpt_update_enable, vidiru_config_share) = saved_options_;
    cfg_transfer_enable = saved_transfer_;
    exec_hooks = saved_exec_;
    TCPIP_installed = saved_tcpip_;
    panel_standin_reset();
    RouterTest::TearDown();
  }

  // Pending with a time of 0 takes what is already posted and leaves the fake clock where it is,
  // so draining does not disturb a test that measures time.
  void drain_posts() {
    for (VIDIRU_NODE& n : vidiru_node)
      while (pend(&n.update_wait, 0)) {
      }
  }
  // Every message one of a node's queues gives the transmit pass, oldest first.
  static std::vector<std::string> taken(WORD (*execute)(WORD, char*, WORD), WORD node) {
    std::vector<std::string> out;
    char buffer[600];
    // A length of 0 means the queue is empty and ends the loop. The text is copied by length
    // because the messages contain NULs. The buffer of 600 is well above the 330 bytes a message
    // may have.
    for (WORD n; (n = execute(node, buffer, sizeof buffer)) != 0;) out.emplace_back(buffer, n);
    return out;
  }
  // A router "VID" with outputs and inputs by name; the output selects `input`.
  MEMIDX output_of(MEMIDX router, const char* output, const char* input) {
    // TRUE makes the lookup create a missing name, so a test can name outputs and inputs it has
    // not set up before.
    const MEMIDX out = find_router_output(router, output, TRUE, FALSE);
    const MEMIDX in = find_router_input(router, input, TRUE, FALSE);
    _router_xpt_update(router, out, in, FALSE, TRUE, FALSE, __FILE__, __LINE__);
    return out;
  }
  // The node's transmit connection on a real handle; the far end reads what it sends.
  void connect(WORD node) {
    WORD h = VIDIRU_NO_SOCKET;
    // The four arrays are picked by node % 4. The fixture's nodes have neighbouring indices, so
    // each gets a listener of its own.
    ASSERT_EQ(_TCPIPInstall(0, listener_[node % 4].address().c_str(), nullptr, 0, 0, &h, 250, __FILE__, __LINE__), 0u);
    vidiru_node[node].txhdlr.socket = h;
  }
  std::string wire(WORD node, size_t count) {
    // Sending may only fill the transmit buffer, so it is pushed out before the far end is read.
    // The far end is accepted on first use and kept, so a second call goes on reading the same
    // connection.
    vidiru_send_txbuffer(vidiru_node[node].txhdlr.socket, node);
    int& fd = far_[node % 4];
    if (fd < 0) fd = listener_[node % 4].accept_within(3000);
    return fd < 0 ? std::string() : tcptest::raw_read(fd, count, 3000);
  }
  // One bit per node, lowest bit first: node 10 is bit 2 of byte 1.
  static BYTE mark_of(const BYTE* marks, WORD node) { return static_cast<BYTE>((marks[node / 8] >> (node % 8)) & 1); }
  static const ROUTER_OUTPUT* output_record(MEMIDX out) {
    auto* o = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, out, __FILE__, __LINE__));
    array_unlock_element(atp_router_output, __FILE__, __LINE__);
    return o;
  }

 public:
  // Public, because the lambdas in the case tables reach these through an UpdateTest reference,
  // and a test class derived from the fixture may not use protected members that way.
  WORD me_ = 0, partner_ = 0, peer_ = 0, third_ = 0;

 protected:
  tcptest::RawListener listener_[4];
  int far_[4] = {-1, -1, -1, -1};
  BOOL saved_tcpip_ = FALSE;
  EXEC_HOOKS saved_exec_;
  std::pair<BOOL, BOOL> saved_options_{TRUE, TRUE};
  DWORD saved_transfer_ = 0;
};

// ---- Crosspoint queue ----

TEST_F(UpdateTest, CrosspointChangesAreQueuedOncePerEligibleNodeWithTheStateAtSendingTime) {
  const MEMIDX vid = make_router("VID");
  const MEMIDX out = output_of(vid, "OUT", "IN1");
  // Creates IN2 in advance, as the lookups in the loop below pass FALSE and would not create it.
  find_router_input(vid, "IN2", TRUE, FALSE);
  // The rows differ in two switches: whether partners get crosspoint reports and whether this unit
  // is the active one. This unit's own node is checked in each row and never gets anything.
  struct Case {
    const char* what;
    BOOL backup, active;
    std::function<std::vector<WORD>(UpdateTest&)> reported;  // nodes that get the one "DO"
  };
  const Case cases[] = {
      {"every peer, the partner included", TRUE, TRUE,
       [](UpdateTest& t) { return std::vector<WORD>{t.partner_, t.peer_, t.third_}; }},
      {"backup reports off: the partner gets none, the others do", FALSE, TRUE,
       [](UpdateTest& t) { return std::vector<WORD>{t.peer_, t.third_}; }},
      {"the standby unit queues nothing", TRUE, FALSE, [](UpdateTest&) { return std::vector<WORD>{}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vidiru_backup_xpt_update_enable = c.backup;
    panel_standin_answers({.local_active = c.active, .present = FALSE, .local_master = FALSE});
    drain_posts();
    // Ten changes before the transmit tasks run; the last selects IN2.
    for (int i = 0; i < 10; ++i) {
      // Odd passes select IN2, so the tenth, with i at 9, leaves the output there.
      const MEMIDX in = find_router_input(vid, i % 2 ? "IN2" : "IN1", FALSE, FALSE);
      _router_xpt_update(vid, out, in, FALSE, TRUE, FALSE, __FILE__, __LINE__);
      vidiru_xpt_update_request(out);
    }
    const std::vector<WORD> expected = c.reported(*this);
    for (WORD node : {me_, partner_, peer_, third_}) {
      const bool reported = std::find(expected.begin(), expected.end(), node) != expected.end();
      // The mark in the output's record is what keeps ten requests down to one entry: while a
      // node's bit is set, a further change does not queue the output again.
      EXPECT_EQ(mark_of(output_record(out)->vidiru_update, node), reported ? 1 : 0) << node;
      EXPECT_EQ(vidiru_node[node].xpt_queue_count, reported ? 1 : 0) << node;
      EXPECT_EQ(pend(&vidiru_node[node].update_wait, 0), reported) << node;
      const std::vector<std::string> sent = taken(vidiru_xpt_update_execute, node);
      if (reported) {
        // Had the text been stored at the first request it would name IN1. It is put together when
        // the entry is taken, so the state at that moment, IN2, goes out.
        EXPECT_EQ(sent, std::vector<std::string>{"DO001VID" + NUL + "OUT" + NUL + "IN2" + NUL + ETX}) << node;
        // Taking the entry has to clear the mark as well, or the next change would look as if it
        // were still queued and would never be sent.
        EXPECT_EQ(mark_of(output_record(out)->vidiru_update, node), 0) << node;
        EXPECT_EQ(vidiru_node[node].xpt_queue_count, 0) << node;
      } else {
        EXPECT_TRUE(sent.empty()) << node;
      }
    }
  }
}

TEST_F(UpdateTest, DeletingAnOutputWithdrawsItFromEveryQueueAndClearsItsMarks) {
  const MEMIDX vid = make_router("VID");
  const MEMIDX gone = output_of(vid, "GONE", "IN1");
  const MEMIDX stays = output_of(vid, "STAYS", "IN1");
  vidiru_xpt_update_request(gone);
  vidiru_xpt_update_request(stays);
  EXPECT_EQ(vidiru_node[peer_].xpt_queue_count, 2);
  // Nothing here calls the cancel function directly; it is reached through the router hook. Each
  // queue goes from two entries to one.
  router_output_destroy(vid, gone);
  for (WORD node : {partner_, peer_, third_}) {
    EXPECT_EQ(vidiru_node[node].xpt_queue_count, 1) << node;
    const std::vector<std::string> sent = taken(vidiru_xpt_update_execute, node);
    ASSERT_EQ(sent.size(), 1u) << node;
    // Thirteen characters are compared: eight of "DO001VID", the NUL and "STAY".
    EXPECT_EQ(sent[0].substr(0, 13), "DO001VID" + NUL + "STAY") << node;
  }
}

TEST_F(UpdateTest, ARunningNodesCrosspointQueueKeepsTwoHundredEntries) {
  const MEMIDX vid = make_router("VID");
  std::vector<MEMIDX> outputs;
  for (int i = 0; i < 205; ++i) outputs.push_back(output_of(vid, ("O" + std::to_string(i)).c_str(), "IN1"));
  for (MEMIDX o : outputs) vidiru_xpt_update_request(o);
  // Of 205 requests the first five, O0 to O4, have to make room for the last ones.
  EXPECT_EQ(vidiru_node[peer_].xpt_queue_count, 200);
  // The oldest went, and with them their marks: a later change queues them again.
  EXPECT_EQ(mark_of(output_record(outputs[0])->vidiru_update, peer_), 0);
  EXPECT_EQ(mark_of(output_record(outputs[204])->vidiru_update, peer_), 1);
  // This works only because the dropped entry's mark was cleared. With the mark still set, a
  // change to O0 would be ignored from then on.
  vidiru_xpt_update_request(outputs[0]);
  EXPECT_EQ(mark_of(output_record(outputs[0])->vidiru_update, peer_), 1);
}

// ---- Status-device queue ----

TEST_F(UpdateTest, StatusChangesGoOnlyToPeersWhoseConsoleIsOnlineAndNeverToThePartner) {
  // A static's initializer runs once per process, so the allocator is not initialised again if
  // this test is repeated.
  static const bool ready = [] {
    sdvalloc_init();
    return true;
  }();
  ASSERT_TRUE(ready);
  const SDVIDX port = sdvalloc_port_create("7F000001:2648NET", 0, 123, 0, 4);
  ASSERT_NE(port, 0xFFFFFFFF);
  const SDVIDX device = sdvalloc_device_create(port);
  ASSERT_NE(device, 0xFFFFFFFF);
  // Points into the device's own record, so the marks can be read after each step. It must not be
  // used once the device is deleted at the end.
  const STATUS_DEVICE* sd = _sdvalloc_nolock(device, __FILE__, __LINE__);
  ASSERT_NE(sd, nullptr);
  // The partner's console is online too, so only its being the partner can keep it out. Unit 3 is
  // no partner, so there the offline console is the reason.
  vidiru_node[partner_].console_online = TRUE;
  vidiru_node[peer_].console_online = TRUE;
  vidiru_node[third_].console_online = FALSE;
  struct Case {
    const char* what;
    BOOL active;
    int requests;
    bool peer_queued;
  };
  for (const Case& c : {Case{"two changes, one entry", TRUE, 2, true}, Case{"the standby unit", FALSE, 1, false}}) {
    SCOPED_TRACE(c.what);
    panel_standin_answers({.local_active = c.active, .present = FALSE, .local_master = FALSE});
    for (int i = 0; i < c.requests; ++i) vidiru_sdr_update_request(device);
    EXPECT_EQ(vidiru_node[peer_].sdr_queue_count, c.peer_queued ? 1 : 0);
    EXPECT_EQ(mark_of(sd->vidiru_update, peer_), c.peer_queued ? 1 : 0);
    for (WORD node : {partner_, third_, me_}) {
      EXPECT_EQ(vidiru_node[node].sdr_queue_count, 0) << node;
      EXPECT_EQ(mark_of(sd->vidiru_update, node), 0) << node;
    }
    // The transmit side takes the entry and the mark goes.
    char buffer[400];
    // What the call returns does not matter here; only the entry and its mark are checked. In the
    // standby row it runs on an empty queue and must leave it empty.
    vidiru_sdr_update_execute(peer_, buffer, sizeof buffer);
    EXPECT_EQ(vidiru_node[peer_].sdr_queue_count, 0);
    EXPECT_EQ(vidiru_node[peer_].sdr_queue.start, 0xFFFF);
    EXPECT_EQ(mark_of(sd->vidiru_update, peer_), 0);
  }
  // A device that goes is withdrawn from the queues it waits in.
  panel_standin_reset();
  // The unit is active again after the reset. Still on standby it would queue nothing, and the
  // cancel below would have nothing to withdraw.
  vidiru_sdr_update_request(device);
  vidiru_sdr_update_cancel(device);
  EXPECT_EQ(vidiru_node[peer_].sdr_queue_count, 0);
  EXPECT_EQ(vidiru_node[peer_].sdr_queue.start, 0xFFFF);
  EXPECT_EQ(mark_of(sd->vidiru_update, peer_), 0);
  sdvalloc_device_delete(device);
}

// ---- Refreshes ----

TEST_F(UpdateTest, TheFullRefreshSendsOneLocalOutputPerCallAndEndsTheCycle) {
  // A refresh writes to the node's transmit connection and does not go through the crosspoint
  // queue, so a connected handle is needed.
  connect(peer_);
  const MEMIDX vid = make_router("VID");
  output_of(vid, "A", "IN1");
  output_of(vid, "B", "IN2");
  MEMIDX cursor = 0;
  std::vector<WORD> results;
  // The cursor carries the position from call to call. The first two calls send A and B, the third
  // finds nothing more, and the fourth shows that a finished cursor does not start over.
  for (int i = 0; i < 4; ++i) results.push_back(vidiru_xpt_update_refresh(peer_, &cursor));
  EXPECT_EQ(results, (std::vector<WORD>{0, 0, VIDIRU_REFRESH_DONE, VIDIRU_REFRESH_DONE}));
  const std::string a = "DO001VID" + NUL + "A" + NUL + "IN1" + NUL + ETX;
  const std::string b = "DO001VID" + NUL + "B" + NUL + "IN2" + NUL + ETX;
  EXPECT_EQ(wire(peer_, a.size() + b.size()), a + b);
}

// A static router's output between two others used to end the background cycle there.
TEST_F(UpdateTest, TheBackgroundRefreshPassesOverAStaticRoutersOutput) {
  connect(peer_);
  const MEMIDX vid = make_router("VID");
  const MEMIDX fixed = make_router("FIXED");
  output_of(vid, "A", "IN1");
  output_of(fixed, "S", "IN1");
  output_of(vid, "B", "IN2");
  {
    auto* r = static_cast<ROUTER*>(array_lock_element(atp_router, fixed, __FILE__, __LINE__));
    ASSERT_NE(r, nullptr);
    // The flag is set in the record itself, under the array's lock, which has to be released
    // before the refresh goes over the routers.
    r->flags |= ROUTER_FLAG_STATIC;
    array_unlock_element(atp_router, __FILE__, __LINE__);
  }
  MEMIDX cursor = 0;
  std::vector<WORD> results;
  for (int i = 0; i < 3; ++i) results.push_back(vidiru_xpt_background_refresh(peer_, &cursor));
  // Three outputs exist but only two calls return 0: the static one is passed over within a call
  // and does not use up one of its own.
  EXPECT_EQ(results, (std::vector<WORD>{0, 0, VIDIRU_REFRESH_DONE}));
  const std::string a = "DO001VID" + NUL + "A" + NUL + "IN1" + NUL + ETX;
  const std::string b = "DO001VID" + NUL + "B" + NUL + "IN2" + NUL + ETX;
  EXPECT_EQ(wire(peer_, a.size() + b.size()), a + b);
  // On the standby unit the cycle ends at once.
  panel_standin_answers({.local_active = FALSE, .present = FALSE, .local_master = FALSE});
  // With the cursor back at the start there is something left to send, so the end reported here
  // comes from the standby state and not from a finished cycle.
  cursor = 0;
  EXPECT_EQ(vidiru_xpt_background_refresh(peer_, &cursor), VIDIRU_REFRESH_DONE);
}

// ---- Message queues ----

TEST_F(UpdateTest, MessageLengthsAndTheBufferLimit) {
  // The longest message a queue takes. A configuration message gets an ETX added, so its own text
  // may have 329 bytes: 329 + 1 = 330.
  const std::string m330(330, 'M');
  struct Case {
    const char* what;
    std::function<void()> queue;
    WORD (*execute)(WORD, char*, WORD);
    std::vector<std::string> expected;  // what the unit 2 node gets
  };
  const Case cases[] = {
      {"a 330-byte general message is queued", [&] { vidiru_msg_update_request(m330.data(), 330, FALSE); },
       vidiru_msg_update_execute, {m330}},
      {"331 bytes are too long", [&] { vidiru_msg_update_request(m330.data(), 331, FALSE); },
       vidiru_msg_update_execute, {}},
      {"a 330-byte configuration message is refused",
       [&] { vidiru_cfg_update_request(m330.data(), 330, 2, nullptr); }, vidiru_msg_update_execute, {}},
      {"a 329-byte configuration message goes with its ETX",
       [&] { vidiru_cfg_update_request(m330.data(), 329, 2, nullptr); }, vidiru_msg_update_execute,
       {m330.substr(1) + ETX}},
      {"DI messages in order", [] {
         vidiru_dimsg_update_request("ONE", 3, TRUE);
         vidiru_dimsg_update_request("TWO", 3, FALSE);
       },
       vidiru_dimsg_update_execute, {"ONE", "TWO"}},
  };
  // With this setting configuration messages go to unit 2. Otherwise the two configuration rows
  // could come out empty because of the sharing rule, and the length limit would not be tested.
  cfg_transfer_enable = CFGT_EXP;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.queue();
    EXPECT_EQ(taken(c.execute, peer_), c.expected);
    // The other nodes' queues are emptied as well, so that nothing from one row is still waiting
    // in the next.
    taken(vidiru_msg_update_execute, partner_);
    taken(vidiru_msg_update_execute, third_);
    taken(vidiru_dimsg_update_execute, partner_);
    taken(vidiru_dimsg_update_execute, third_);
  }
  // With 8,000 buffers in use a message is dropped without a report; the task is woken.
  std::vector<MEMIDX> held;
  while (array_used(atp_tcpip_buffer) < VIDIRU_BUFFER_LIMIT) held.push_back(array_element_assign(atp_tcpip_buffer));
  // The rows above posted to the same mailboxes. Without this the wake-up checked below could be
  // an old one.
  drain_posts();
  const WORD node = peer_;
  const std::string out = qmxtest::captured_stdout([node] { vidiru_dimsg_update_queue(node, "LOST", 4, __LINE__); });
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_TRUE(pend(&vidiru_node[node].update_wait, 0));
  EXPECT_TRUE(taken(vidiru_dimsg_update_execute, node).empty());
  EXPECT_EQ(vidiru_node[node].dimsg_queue_count, 0);
  // The buffers were taken only to reach the limit and are given back, or later sends would be
  // dropped in the same way.
  for (MEMIDX b : held) array_element_delete(atp_tcpip_buffer, b, __FILE__, __LINE__);
}

// Which peers a configuration message applied here goes to.
TEST_F(UpdateTest, TheSharingRuleAsOneTable) {
  vidiru_node[third_].state = NDS_IDLE;  // only running nodes get anything
  // A web change looks at the CFGT_WBC bit alone. A console change with sharing on needs a
  // non-zero transfer setting and then goes to partners and peers alike; with sharing off it still
  // reaches the partner, even at transfer 0. A PI record goes to the partner whatever the settings
  // are.
  struct Case {
    const char* what;
    WORD source;
    DWORD transfer;
    BOOL share;
    bool private_record;
    bool partner, peer;
  };
  const Case cases[] = {
      {"web change, web sharing off", 13, CFGT_ALL & ~CFGT_WBC, TRUE, false, false, false},
      {"web change, web sharing on", 13, CFGT_WBC, TRUE, false, true, true},
      {"console change, transfer 0, sharing on", 2, CFGT_NONE, TRUE, false, false, false},
      {"console change, transfer 0, sharing off: partners", 2, CFGT_NONE, FALSE, false, true, false},
      {"console change to the partner", 2, CFGT_BKP, TRUE, false, true, true},
      {"console change to expansion units", 2, CFGT_EXP, TRUE, false, true, true},
      {"expansion, sharing off: partners", 2, CFGT_EXP, FALSE, false, true, false},
      {"a PI record: running partners only", 2, CFGT_NONE, TRUE, true, true, false},
      {"a PI record from the web: running partners only", 13, CFGT_ALL, TRUE, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cfg_transfer_enable = c.transfer;
    vidiru_config_share = c.share;
    // Passing webconsole_info_store is what makes the record private; the message text is the same
    // in each row. The ETX is added on the way into the queue.
    vidiru_cfg_update_request("SD123", 5, c.source, c.private_record ? webconsole_info_store : nullptr);
    const std::vector<std::string> one{"SD123" + ETX};
    EXPECT_EQ(taken(vidiru_msg_update_execute, partner_), c.partner ? one : std::vector<std::string>{});
    EXPECT_EQ(taken(vidiru_msg_update_execute, peer_), c.peer ? one : std::vector<std::string>{});
    EXPECT_TRUE(taken(vidiru_msg_update_execute, third_).empty());
    EXPECT_TRUE(taken(vidiru_msg_update_execute, me_).empty());
  }
}

// ---- Address records ----

TEST_F(UpdateTest, AddressRecordsByteForByte) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::string record;  // to every node but this unit's, partners included; empty: none
    std::vector<Deleted> deletes;
  };
  // After "DI" comes the unit character, then the new address and the old one in eight hex digits
  // each. An id change repeats the same address in both places, and a removal has zeros for the
  // new address.
  const Case cases[] = {
      {"id change to 7", [] { vidiru_ipr_remote_rename2(7, 0, LOCAL, TRUE); }, "DI70a0000050a000005" + ETX, {}},
      {"address change of this unit as unit 3",
       [] {
         // The rename has to run while this unit is number 3. The number is put back straight
         // after, because the following rows expect unit 1.
         vidiru_local_node_assign(3, LOCAL);  // this unit's number becomes 3
         vidiru_ipr_remote_rename2(3, 0x0A000021, LOCAL, FALSE);
         vidiru_local_node_assign(1, LOCAL);
       },
       "DI30a0000210a000005" + ETX, {{0xFFFF, "30a00000500000000"}}},
      {"id 56 with bogus ids off", [] { vidiru_ipr_remote_rename2(56, 0, LOCAL, TRUE); }, "", {}},
      {"a record for every peer", [] { vidiru_ipr_update_request_all(2, PEER, 0); }, "DI20a00000700000000" + ETX, {}},
      {"this unit's removal", [] { vidiru_ipr_update(0, TRUE); }, "DI1000000000a000005" + ETX, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    deleted.clear();
    c.act();
    for (WORD node : {partner_, peer_, third_}) {
      const std::vector<std::string> got = taken(vidiru_dimsg_update_execute, node);
      EXPECT_EQ(got, c.record.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.record}) << node;
    }
    EXPECT_TRUE(taken(vidiru_dimsg_update_execute, me_).empty());
    ASSERT_EQ(deleted.size(), c.deletes.size());
    // The deleted key is this unit's former record: unit 3, 0a000005 as the address and zeros
    // after it. Message types are recorded but not compared.
    for (size_t i = 0; i < deleted.size(); ++i) EXPECT_EQ(deleted[i].key, c.deletes[i].key);
  }
  // The consoles' report of one node, and none for a node index out of range.
  char buffer[32];
  const WORD n = vidiru_build_ipr_report(peer_, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), "DI20a00000700000000" + ETX);
  EXPECT_EQ(vidiru_build_ipr_report(56, buffer, sizeof buffer), 0);
}

// ---- Remote commands ----

TEST_F(UpdateTest, RemoteKillOfARunningAndOfAnUnreachablePeer) {
  connect(peer_);
  // A running peer is asked to leave.
  vidiru_remote_netdevice_shutdown(PEER);
  // The request waits in the DI-message queue and is sent by the transmit pass, so it is looked
  // for there and not on the wire.
  EXPECT_EQ(taken(vidiru_dimsg_update_execute, peer_), std::vector<std::string>{"ZKILL" + ETX});
  // Unit 3 does not run: the others are told to forget it, and so does this unit.
  vidiru_node[third_].state = NDS_START;
  const DWORD before = fake_now;
  vidiru_remote_netdevice_shutdown(THIRD);
  // The order to forget a node is written to the connection directly. It is 15 bytes long:
  // "ZERASE", eight hex digits and the ETX.
  EXPECT_EQ(wire(peer_, 15), "ZERASE0a000009" + ETX);
  EXPECT_TRUE(vidiru_node[third_].request_flag.ded);
  EXPECT_TRUE(pend(&vidiru_node[third_].update_wait, 0));
  // Pending with 0 does not move the clock, so the half second was spent inside the shutdown call.
  EXPECT_GE(fake_now - before, 500u);
  // An address no node holds changes nothing.
  vidiru_remote_netdevice_shutdown(0x0A000063);
  for (WORD node : {partner_, peer_}) EXPECT_FALSE(vidiru_node[node].request_flag.ded);
}

TEST_F(UpdateTest, RebootWithTheConsoleOfflineSendsNothingAndWaitsThreeSeconds) {
  connect(peer_);
  const DWORD before = fake_now;
  vidiru_reboot();
  EXPECT_EQ(fake_now - before, 3000u);
  // Pushes out whatever the reboot may have left in the transmit buffer, so an unsent message
  // would show up at the listener.
  vidiru_send_txbuffer(vidiru_node[peer_].txhdlr.socket, peer_);
  EXPECT_EQ(listener_[peer_ % 4].accept_within(200), -1);  // never connected: nothing sent
}

// ---- Web users to the partner ----

TEST_F(UpdateTest, TheWebUserRefreshStaysOwedWhileNoRecordIsStored) {
  vidiru_wapi_user_refresh_request();
  for (WORD node : {me_, partner_, peer_, third_})
    EXPECT_EQ(vidiru_node[node].cfg_refresh_state, node == partner_ ? CFGRQ_REQ : CFGRQ_IDLE) << node;
  vidiru_wapi_user_refresh_execute();  // no "PI" record: nothing sent, still owed
  // The state goes back to idle only when something was sent, so the request is not lost and a
  // later pass can try again.
  EXPECT_EQ(vidiru_node[partner_].cfg_refresh_state, CFGRQ_REQ);
  EXPECT_TRUE(taken(vidiru_dimsg_update_execute, partner_).empty());
}

// ---- Senders ----

TEST_F(UpdateTest, LabelAndSignalUpdatesGoToPeersButNotPartnersAndNotFromTheStandbyUnit) {
  const MEMIDX vid = make_router("VID");
  const MEMIDX out = output_of(vid, "OUT", "IN1");
  for (BOOL active : {TRUE, FALSE}) {
    SCOPED_TRACE(active);
    panel_standin_answers({.local_active = active, .present = FALSE, .local_master = FALSE});
    _vidiru_IO_name_update(TRUE, vid, out, "S", 1, "LONG", 4, __FILE__, __LINE__);
    // Router and input name, each ending in a NUL. The message carries the list unchanged, so the
    // same string serves as argument and as part of the expected text.
    const std::string dests = "VID" + NUL + "IN1" + NUL;
    vidiru_signal_connect("SIG", TRUE, "VID", "OUT", 1, dests.data());
    // Both calls use the general message queue, so the label message comes out before the signal
    // message. On standby neither is queued.
    const std::vector<std::string> expected =
        active ? std::vector<std::string>{"ONVID" + NUL + "OUT" + NUL + "S" + NUL + "LONG" + NUL + ETX,
                                          "SG1SIG" + NUL + "001VID" + NUL + "OUT" + NUL + dests + ETX}
               : std::vector<std::string>{};
    EXPECT_EQ(taken(vidiru_msg_update_execute, peer_), expected);
    EXPECT_EQ(taken(vidiru_msg_update_execute, third_), expected);
    EXPECT_TRUE(taken(vidiru_msg_update_execute, partner_).empty());
  }
}

// ---- Lock order ----

// Crosspoint changes in four tasks while a transmit task takes the queue and outputs
// are deleted, with the lock-order check on: no hang and no lock-order report.
TEST_F(UpdateTest, CrosspointRequestsExecutesAndDeletionsKeepOneLockOrder) {
  // Runs in a child process, so that a fatal error or a stuck thread does not take the test
  // program with it.
  const qmxtest::ChildResult r = qmxtest::run_in_child([this] {
    // The two settings work together: the first turns the lock-order check on, the second makes an
    // error it reports end the child.
    lock_level_error_detect = TRUE;
    error_fatal = TRUE;
    const MEMIDX vid = make_router("VID");
    std::vector<MEMIDX> outputs;
    // Outputs 0 to 7 are changed by the threads and 8 to 15 are deleted, so no thread selects an
    // input on an output that is going away.
    for (int i = 0; i < 16; ++i) outputs.push_back(output_of(vid, ("O" + std::to_string(i)).c_str(), "IN1"));
    const MEMIDX in2 = find_router_input(vid, "IN2", TRUE, FALSE);
    std::atomic<bool> stop{false};
    std::vector<std::thread> changers;
    for (int t = 0; t < 4; ++t)
      changers.emplace_back([&, t] {
        for (int i = 0; i < 400; ++i) {
          // The offset t staggers the threads over the same eight outputs: at i = 6, thread 0
          // works on output 6 and thread 3 on output 1.
          const MEMIDX o = outputs[static_cast<size_t>((i + t) % 8)];
          _router_xpt_update(vid, o, in2, FALSE, (i % 2) != 0, FALSE, __FILE__, __LINE__);
          vidiru_xpt_update_request(o);
        }
      });
    // Goes from the queue to the output's record, while the requests come from the output to the
    // queue. If the two took the locks in opposite orders, they could block each other here.
    std::thread transmit([&] {
      char buffer[300];
      while (!stop)
        for (WORD node : {partner_, peer_, third_}) vidiru_xpt_update_execute(node, buffer, sizeof buffer);
    });
    for (int i = 8; i < 16; ++i) {
      // Queued right before it is destroyed, so the withdrawal may meet the transmit thread taking
      // the same entry.
      vidiru_xpt_update_request(outputs[static_cast<size_t>(i)]);
      router_output_destroy(vid, outputs[static_cast<size_t>(i)]);
    }
    // The transmit thread is stopped only after the changers have finished, so it competes with
    // them for their whole run.
    for (std::thread& c : changers) c.join();
    stop = true;
    transmit.join();
    // _exit() does not write out buffered output, so without this the parent could miss the very
    // report it searches for.
    fflush(stdout);
    // The parent cannot see checks that failed in the child, so they are passed on as the exit
    // status.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  // Shows the last 4000 characters: an output of 10000 starts at 6000. The size is compared first
  // because the subtraction is unsigned and would wrap for a shorter one.
  EXPECT_TRUE(r.exited && r.status == 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << r.output.substr(0, 4000);
}

}  // namespace

}  // namespace QMX_UNITY_ID
