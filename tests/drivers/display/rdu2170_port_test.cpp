// The RDU-2170 driver's ports: bring-up by the first display, the port iterator of the
// tally pass, removal and its remove slots, direct text, the changed and new lists,
// and the faults a configuration can bring (an eleventh port, a set-up while a message
// is on the line, set-ups and removals during the tally walk). One pty per serial
// port; the ports' tasks run but stay in their start-up wait unless a test says so.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/serial/serial_test_util.h"
#include "display_test_util.h"
#include "drivers/display/rdu2170.h"
#include "drivers/display/rdu_msge.h"
#include "platform/sysport.h"
#include "queue/queue.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_hooks.h"
#include "support/driver_table_fake.h"

namespace QMX_UNITY_ID {

namespace {

using namespace disptest;
using serialtest::wait_until;
namespace r2 = rdu2170;

std::mutex g_r2_port_m;
std::string g_r2_port_sent[r2::RDU2170_PORTS];

// Scaled time of the port-task tests: every wait through the seam at a tenth of its
// length and the executive's tick ten times faster, so the task's own counts keep
// their nominal values. Each 250 ms wait is counted; the hook runs at each.
struct Rdu2170Scaled {
  std::atomic<int> steps{0};
  std::atomic<int> steps_at_first_byte{-1};
  LPORT watched = 3;
  std::function<void(int)> at_step;
  // What the hooks keep (they run on the port task until the fixture's end).
  std::atomic<bool> done{false};
  std::string snapshot;
  SDVIDX other = SDVIDX_NULL;
  // While set, a 250 ms wait lasts a minute: only the ready mailbox ends it.
  std::atomic<bool> hold_passes{false};
  // The port's state as each wait of the port task finds it.
  struct Pass {
    short holdoff = -1;
    std::vector<SDVIDX> changed;
    SDVIDX head = SDVIDX_NULL;
    std::string sent;  // all bytes of the line so far, the last message fully out
  };
  std::mutex passes_m;
  std::vector<Pass> passes;
  std::atomic<int> stage{0};
};
Rdu2170Scaled* g_r2_scaled = nullptr;
DWORD g_r2_tick_base = 0;
std::atomic<DWORD> g_r2_manual_tick{0};

DWORD r2_scaled_duration(DWORD nominal) {
  if (g_r2_scaled == nullptr) return nominal;
  if (nominal == 250) {
    const int n = ++g_r2_scaled->steps;
    if (g_r2_scaled->at_step) g_r2_scaled->at_step(n);
  }
  if (nominal == r2::RDU2170_OPEN_WAIT_MS) return nominal;
  if (nominal == 250 && g_r2_scaled->hold_passes.load()) return 60000;
  return nominal / 10 == 0 ? 1 : nominal / 10;
}

DWORD r2_scaled_tick() {
  const DWORD now = read_timer_tick();
  return g_r2_tick_base + (now - g_r2_tick_base) * 10u;
}

// The executive's tick moving only when a test moves it.
DWORD r2_manual_tick() { return g_r2_manual_tick.load(); }

ssize_t r2_port_write(int fd, const void* data, size_t length) {
  const ssize_t n = ::write(fd, data, length);
  if (n <= 0) return n;
  for (LPORT p = 0; p < r2::RDU2170_PORTS; ++p) {
    if (fd != comasync_port_fd(p)) continue;
    std::lock_guard<std::mutex> hold(g_r2_port_m);
    if (g_r2_scaled != nullptr && p == g_r2_scaled->watched && g_r2_port_sent[p].empty())
      g_r2_scaled->steps_at_first_byte = g_r2_scaled->steps.load();
    g_r2_port_sent[p].append(static_cast<const char*>(data), static_cast<size_t>(n));
  }
  return n;
}

class Rdu2170PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_root_ = qmx_root_get();
    qmx_root_set(dir_.path().c_str());
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    ptys_ = std::make_unique<serialtest::PtySet>(dir_.path());
    ASSERT_TRUE(ptys_->ok());
    clocks_ready();
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    serial_enable = TRUE;
    serial_blocking_enable = TRUE;
    serial_tx_delay = 0;
    serial_device_ops = serial_device_ops_system;
    serial_device_ops.write = r2_port_write;
    serialtest::record_applied_settings();
    comm_async_init();
    for (auto& f : logical_port_format) f[0] = '\0';
    {
      std::lock_guard<std::mutex> hold(g_r2_port_m);
      for (std::string& s : g_r2_port_sent) s.clear();
    }
    statdev_hooks = statdev_hooks_default;
    test_drivers().set(SD_RDU_2170, &r2::rdu2170_driver, false);
    saved_intensity_ = rdu_global_intensity;
    rdu_global_intensity = 0;
    qmxtest::captured_stdout([] { r2::rdu2170_init(); });
  }
  void TearDown() override {
    qmxtest::captured_stdout([] { r2::rdu2170_shutdown(); });
    umd_time = umd_time_default;
    exec_timer_tick = read_timer_tick;
    g_r2_scaled = nullptr;
    rdu_global_intensity = saved_intensity_;
    r2::rdu2170_seams = {nullptr};
    statdev_hooks = statdev_hooks_default;
    test_drivers().clear();
    serial_tx_delay = 0;
    for (SDVIDX index : made_) qmxtest::captured_stdout([index] { statdev_destroy(index); });
    SDVIDX port = 0;
    OBJIDX objidx = 0;
    std::vector<OBTHDL> ports;
    for (BOOL more = sdvalloc_port_scan(&port, &objidx, TRUE); more; more = sdvalloc_port_scan(&port, &objidx, FALSE))
      ports.push_back(sdvalloc_port_handle(port));
    for (OBTHDL handle : ports) sdvalloc_port_remove(handle);
    statdev_port_register_init();
    comm_async_uninit();
    serial_device_ops = serial_device_ops_system;
    serial_enable = FALSE;
    error_fatal = saved_fatal_;
    ptys_.reset();
    qmx_root_set(saved_root_.c_str());
  }

  // A display at "1" + physical port + body + section, on that physical port.
  SDVIDX display(WORD id, const std::string& key, const std::string& text = "X") {
    static int serial = 0;
    const std::string name = "R2P" + std::to_string(++serial);
    const WORD pport = static_cast<WORD>(std::stoi(key.substr(1, 1), nullptr, 16));
    const SDVIDX d = umdtest::make_display(name.c_str(), key.c_str(), SD_RDU_2170, id,
                                           static_cast<WORD>(key.back() - '0'), text, 0, pport);
    EXPECT_NE(d, SDVIDX_NULL);
    made_.push_back(d);
    return d;
  }
  static LPORT lport_of(SDVIDX d) { return _get_logical_port(r2::RDU2170_MODEL, statdev_get_pport(d), FALSE); }
  static BOOL setup(SDVIDX d, std::string* out = nullptr) {
    BOOL ok = FALSE;
    const std::string text =
        qmxtest::captured_stdout([&] { ok = r2::rdu2170_setup(lport_of(d), 0, 0, "", r2::RDU2170_MODEL, d, TRUE); });
    if (out) *out = text;
    return ok;
  }
  static void remove(SDVIDX d, std::string* out = nullptr) {
    const std::string text = qmxtest::captured_stdout([&] { r2::rdu2170_remove(lport_of(d), d, FALSE); });
    if (out) *out = text;
  }
  static std::vector<SDVIDX> list_of(WORD user, const QUEUE_START& q) {
    std::vector<SDVIDX> out;
    for (WORD node = q.start; node != r2::RDU2170_NO_NODE;) {
      SDVIDX at = SDVIDX_NULL;
      const WORD next = queueSDV_forward(user, &at, node);
      out.push_back(at);
      if (next == node || out.size() > 100) break;
      node = next;
    }
    return out;
  }
  static std::vector<WORD> listed_ports() {
    std::vector<WORD> out;
    for (WORD node = r2::comm_port_list.start; node != r2::RDU2170_NO_NODE && out.size() < 20;) {
      WORD port = 0xFFFF;
      node = queue_forward(&port, node);
      out.push_back(port);
    }
    return out;
  }
  // The ports the tally pass's walk visits, in order.
  static std::vector<WORD> walk() {
    std::vector<WORD> seen;
    WORD lport = 0xFFFF, current = 0, next = 0;
    while (r2::rdu2170_port_lock(&lport, &current, &next)) {
      seen.push_back(lport);
      if (!r2::rdu2170_port_unlock(lport, &current, &next) || seen.size() > 100) break;
    }
    return seen;
  }
  static bool token_count_is_one(LPORT lport) {
    MAILBOX* box = &r2::rdu2170_port[lport].tx_open;
    MAILBOX_DATA v = {};
    if (exec_mailbox_pend(&v, box, 50) != RET_OK) return false;
    const bool second = exec_mailbox_pend(&v, box, 50) == RET_OK;
    exec_mailbox_post(v, box);
    if (second) exec_mailbox_post(v, box);
    return !second;
  }
  std::string sent(LPORT lport) {
    std::lock_guard<std::mutex> hold(g_r2_port_m);
    return g_r2_port_sent[lport];
  }

  // Runs the ports' tasks on scaled time from now on.
  void scaled(Rdu2170Scaled* log) {
    g_r2_scaled = log;
    g_r2_tick_base = read_timer_tick();
    exec_timer_tick = r2_scaled_tick;
    umd_time.duration = r2_scaled_duration;
  }
  // The same, with the executive's tick standing still until the test moves it.
  void scaled_still(Rdu2170Scaled* log) {
    scaled(log);
    g_r2_manual_tick = 1000000;
    exec_timer_tick = r2_manual_tick;
  }
  // What a wait of the port task on lport finds (run on the port task, between passes).
  Rdu2170Scaled::Pass pass_state(LPORT lport) {
    r2::RDU2170_PORT& p = r2::rdu2170_port[lport];
    Rdu2170Scaled::Pass out;
    {
      std::lock_guard<std::recursive_mutex> hold(p.cs_changed_rdu);
      out.holdoff = p.rdu_holdoff_time;
      out.changed = list_of(p.sdv_queue_user[1], p.changed_rdu);
    }
    {
      std::lock_guard<std::recursive_mutex> hold(p.cs_device_list);
      const std::vector<SDVIDX> devices = list_of(p.sdv_queue_user[3], p.device_list);
      if (!devices.empty()) out.head = devices.front();
    }
    wait_until([&p] { return p.tx_state.load() == r2::RDU2170_TX_IDLE; }, 5000);
    out.sent = sent(lport);
    return out;
  }
  static size_t count_of(const std::string& s, const std::string& piece) {
    size_t n = 0;
    for (size_t at = s.find(piece); at != std::string::npos; at = s.find(piece, at + piece.size())) ++n;
    return n;
  }

  Rdu2170Scaled scaled_log_;
  WORD saved_intensity_ = 0;
  qmxtest::TempDir dir_;
  std::string saved_root_;
  std::unique_ptr<serialtest::PtySet> ptys_;
  std::vector<SDVIDX> made_;
  BOOL saved_fatal_ = TRUE;
};

TEST_F(Rdu2170PortTest, FirstDisplayBringsTheLineUpTheSecondNothing) {
  const SDVIDX a = display(5, "13ABA1");
  const SDVIDX b = display(6, "13CDA1");
  const LPORT lport = lport_of(a);
  r2::RDU2170_PORT& p = r2::rdu2170_port[lport];
  rdu_msge::rdu_msg_maxchar = 46;
  rdu_msge::rdu_msg_delay = 1;
  ASSERT_TRUE(setup(a));
  EXPECT_EQ(rdu_msge::rdu_msg_maxchar, 40);
  EXPECT_EQ(rdu_msge::rdu_msg_delay, 60);
  const termios t = serialtest::applied_settings(lport);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  EXPECT_NE(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & PARODD, 0u);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  ASSERT_NE(p.comled_handle, COMLED_NO_HANDLE);
  EXPECT_STREQ(comled_ctrl[p.comled_handle].name, "RDU2170");
  const TASKHDL task = p.task_no.load(), tx_task = p.tx_task_no.load();
  EXPECT_NE(task, TASK_NONE);
  EXPECT_NE(tx_task, TASK_NONE);
  EXPECT_EQ(listed_ports(), std::vector<WORD>{lport});
  const int calls = serialtest::applied_calls();
  const WORD led = p.comled_handle;
  ASSERT_TRUE(setup(b));
  EXPECT_EQ(serialtest::applied_calls(), calls);
  EXPECT_EQ(p.task_no.load(), task);
  EXPECT_EQ(p.tx_task_no.load(), tx_task);
  EXPECT_EQ(p.comled_handle, led);
  EXPECT_EQ(listed_ports(), std::vector<WORD>{lport});
  EXPECT_EQ(list_of(p.sdv_queue_user[3], p.device_list), (std::vector<SDVIDX>{a, b}));
}

TEST_F(Rdu2170PortTest, TheWalkReturnsThePortsInSetUpOrderAndFreesTheListLock) {
  EXPECT_TRUE(walk().empty());
  const SDVIDX d2 = display(1, "12ABA1"), d5 = display(2, "15ABA1"), d7 = display(3, "17ABA1");
  ASSERT_TRUE(setup(d2));
  ASSERT_TRUE(setup(d5));
  ASSERT_TRUE(setup(d7));
  EXPECT_EQ(walk(), (std::vector<WORD>{lport_of(d2), lport_of(d5), lport_of(d7)}));
  EXPECT_FALSE(locked_comm_port_list(r2::rdu_cpl_hdl));
  // The list lock is free for another thread too.
  std::thread other([] {
    lockw_comm_port_list(r2::rdu_cpl_hdl);
    unlockw_comm_port_list(r2::rdu_cpl_hdl);
  });
  other.join();
}

// The walk follows comm_port_list through every change of it: a port taken down
// first, in the middle or last, and a port brought up after that at its end.
TEST_F(Rdu2170PortTest, TheWalkFollowsTheListWhicheverPortGoesDown) {
  const SDVIDX d2 = display(1, "12ABA1"), d5 = display(2, "15ABA1"), d7 = display(3, "17ABA1"),
               d9 = display(4, "19ABA1");
  for (int gone = 0; gone < 3; ++gone) {
    SCOPED_TRACE("port going down: " + std::to_string(gone));
    std::vector<SDVIDX> up = {d2, d5, d7};
    for (SDVIDX d : up) ASSERT_TRUE(setup(d));
    qmxtest::captured_stdout([&] { r2::rdu2170_remove(lport_of(up[gone]), up[gone], TRUE); });
    up.erase(up.begin() + gone);
    ASSERT_TRUE(setup(d9));
    up.push_back(d9);
    std::vector<WORD> expected;
    for (SDVIDX d : up) expected.push_back(lport_of(d));
    EXPECT_EQ(listed_ports(), expected);
    EXPECT_EQ(walk(), expected);
    EXPECT_FALSE(locked_comm_port_list(r2::rdu_cpl_hdl));
    for (SDVIDX d : up) qmxtest::captured_stdout([&] { r2::rdu2170_remove(lport_of(d), d, TRUE); });
    EXPECT_TRUE(listed_ports().empty());
    EXPECT_TRUE(walk().empty());
  }
}

// A port that comes up while the queue storage is full cannot be appended to the port
// list: it is not listed, the walk passes it over, and its removal unlinks no other
// port's node (it never takes the last listed node as its own).
TEST_F(Rdu2170PortTest, APortWhoseListAppendFailsIsNotListedAndItsRemovalLeavesTheOthers) {
  const SDVIDX d2 = display(1, "12ABA1"), d5 = display(2, "15ABA1");
  ASSERT_TRUE(setup(d2));
  const LPORT l2 = lport_of(d2), l5 = lport_of(d5);
  // Every node of the queue storage taken.
  QUEUE_START filler = {r2::RDU2170_NO_NODE, r2::RDU2170_NO_NODE};
  long taken = 0;
  qmxtest::captured_stdout([&] {
    while (taken < 0x10000 && _queue_after(0, filler.end, &filler.start, &filler.end, __FILE__, __LINE__)) ++taken;
  });
  ASSERT_LT(taken, 0x10000) << "the storage never ran out";
  std::string out;
  const BOOL up = setup(d5, &out);
  qmxtest::captured_stdout([&] {
    while (filler.start != r2::RDU2170_NO_NODE) _unqueue(nullptr, filler.start, &filler.start, &filler.end, __FILE__, __LINE__);
  });
  EXPECT_TRUE(up) << out;
  EXPECT_EQ(r2::rdu2170_port[l5].comm_port_lookup, r2::RDU2170_NO_NODE);
  EXPECT_NE(r2::rdu2170_port[l2].comm_port_lookup, r2::RDU2170_NO_NODE);
  EXPECT_EQ(listed_ports(), std::vector<WORD>{l2});
  EXPECT_EQ(walk(), std::vector<WORD>{l2});
  qmxtest::captured_stdout([&] { r2::rdu2170_remove(l5, d5, TRUE); });
  EXPECT_EQ(listed_ports(), std::vector<WORD>{l2}) << "the other port stays listed";
  EXPECT_EQ(walk(), std::vector<WORD>{l2});
  qmxtest::captured_stdout([&] { r2::rdu2170_remove(l2, d2, TRUE); });
  EXPECT_TRUE(listed_ports().empty());
  EXPECT_TRUE(walk().empty());
}

TEST_F(Rdu2170PortTest, RemovingOneOfThreeQueuesItsZeroIdTheLastStopsThePort) {
  const SDVIDX a = display(5, "13ABA1"), b = display(6, "13CDA1"), c = display(7, "13EFA1");
  const LPORT lport = lport_of(a);
  r2::RDU2170_PORT& p = r2::rdu2170_port[lport];
  for (SDVIDX d : {a, b, c}) ASSERT_TRUE(setup(d));
  remove(b);
  EXPECT_EQ(list_of(p.sdv_queue_user[3], p.device_list), (std::vector<SDVIDX>{a, c}));
  ASSERT_EQ(p.removed_rdu.size(), 1u);
  EXPECT_STREQ(r2::rdu_remove_request_list[p.removed_rdu.front()], "13CDA1");
  EXPECT_EQ(r2::rduremtop, r2::RDU2170_REMOVE_SLOTS - 1);
  remove(a);
  EXPECT_TRUE(sent(lport).empty()) << "the port task is still in its start-up wait";
  remove(c);  // the last: the port goes down once every zero ID, its own too, has left
  for (const char* zero : {"%2UCD%0N%-0N%111W%-111W", "%2UAB%0N%-0N%111W%-111W", "%2UEF%0N%-0N%111W%-111W"})
    EXPECT_NE(sent(lport).find(zero), std::string::npos) << zero << " in " << sent(lport);
  EXPECT_EQ(p.task_no.load(), TASK_NONE);
  EXPECT_EQ(p.tx_task_no.load(), TASK_NONE);
  EXPECT_TRUE(p.removed_rdu.empty());
  EXPECT_EQ(r2::rduremtop, r2::RDU2170_REMOVE_SLOTS);
  EXPECT_EQ(p.comled_handle, COMLED_NO_HANDLE);
  EXPECT_FALSE(async_port_ctrl[lport].installed);
  EXPECT_TRUE(listed_ports().empty());
  EXPECT_EQ(r2::txbuftop, r2::RDU2170_TXBUFFERS);
  // The queue users went with the port.
  EXPECT_FALSE(p.users_allocated);
  for (WORD user : p.sdv_queue_user) EXPECT_EQ(user, QUEUESDV_NO_USER);
}

TEST_F(Rdu2170PortTest, The257thQueuedRemovalIsRefused) {
  const SDVIDX a = display(5, "13ABA1"), b = display(6, "13CDA1");
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(setup(b));
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(r2::rdu_remove_request(b)) << i;
  BOOL ok = TRUE;
  const std::string out = qmxtest::captured_stdout([&] { ok = r2::rdu_remove_request(b); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("Too many RDUs removed"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
}

TEST_F(Rdu2170PortTest, TheLastRemovalReturnsOnlyItsOwnPortsSlots) {
  const SDVIDX a = display(5, "13ABA1"), b = display(6, "15ABA1"), c = display(7, "15CDA1");
  for (SDVIDX d : {a, b, c}) ASSERT_TRUE(setup(d));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r2::rdu_remove_request(c));
  remove(a);  // port 3 goes down while port 5 holds three queued zero IDs
  EXPECT_EQ(r2::rduremtop, r2::RDU2170_REMOVE_SLOTS - 3);
  // The free slots and the queued ones never overlap.
  const std::deque<WORD>& queued = r2::rdu2170_port[lport_of(b)].removed_rdu;
  for (WORD i = 0; i < r2::rduremtop; ++i)
    EXPECT_EQ(std::find(queued.begin(), queued.end(), r2::rduremfreelist[i]), queued.end());
}

TEST_F(Rdu2170PortTest, AnEleventhPortWarnsAndLeavesNothingRunning) {
  const SDVIDX a = display(5, "13ABA1");
  const LPORT lport = lport_of(a);
  r2::RDU2170_PORT& p = r2::rdu2170_port[lport];
  const WORD saved_top = r2::txbuftop;
  r2::txbuftop = 0;  // ten ports hold every buffer
  std::string out;
  EXPECT_FALSE(setup(a, &out));
  r2::txbuftop = saved_top;
  EXPECT_NE(out.find("Too many different RDU ports assigned"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_FALSE(async_port_ctrl[lport].installed);
  EXPECT_EQ(p.comled_handle, COMLED_NO_HANDLE);
  EXPECT_EQ(p.task_no.load(), TASK_NONE);
  EXPECT_EQ(p.tx_task_no.load(), TASK_NONE);
  EXPECT_TRUE(listed_ports().empty());
  EXPECT_FALSE(p.users_allocated);
  // The port comes up once a buffer is free.
  EXPECT_TRUE(setup(a));
  EXPECT_EQ(listed_ports(), std::vector<WORD>{lport});
}

TEST_F(Rdu2170PortTest, ASetUpDuringAMessageLeavesItWhole) {
  const SDVIDX a = display(5, "13ABA1"), b = display(6, "13CDA1");
  const LPORT lport = lport_of(a);
  ASSERT_TRUE(setup(a));
  serial_tx_delay = 1000;
  std::string msg;
  for (int i = 0; i < 120; ++i) msg += static_cast<char>('a' + i % 26);
  r2::rdu2170_buffer_open(lport);
  ASSERT_EQ(r2::rdu2170_buffer_write(lport, msg.data(), static_cast<WORD>(msg.size())), msg.size());
  ASSERT_TRUE(setup(b));  // while the message is on the line
  r2::rdu2170_buffer_close(lport);
  ASSERT_TRUE(wait_until([&] { return sent(lport).size() >= msg.size() &&
                                      r2::rdu2170_port[lport].tx_state.load() == r2::RDU2170_TX_IDLE; },
                         20000));
  EXPECT_EQ(sent(lport), msg);
  EXPECT_TRUE(token_count_is_one(lport));
}

TEST_F(Rdu2170PortTest, SetUpAndRemovalDuringTheTallyWalkWaitForTheListLock) {
  const SDVIDX d2 = display(1, "12ABA1"), d5 = display(2, "15ABA1"), d7 = display(3, "17ABA1");
  ASSERT_TRUE(setup(d2));
  ASSERT_TRUE(setup(d5));
  static std::atomic<bool> set_up_done, removed_done, started, finished_during_walk;
  static std::atomic<int> waited;
  set_up_done = removed_done = started = finished_during_walk = false;
  waited = 0;
  std::thread set_up_thread, remove_thread;
  static std::function<void()> start_both;
  start_both = [&] {
    set_up_thread = std::thread([d7] {
      r2::rdu2170_setup(lport_of(d7), 0, 0, "", r2::RDU2170_MODEL, d7, TRUE);
      set_up_done = true;
    });
    remove_thread = std::thread([d5] {
      r2::rdu2170_remove(lport_of(d5), d5, TRUE);
      removed_done = true;
    });
  };
  r2::rdu2170_seams.walk_locked = [](LPORT) {
    if (started.exchange(true)) return;
    start_both();
    // Both would finish at once without the list lock; they must wait for the walk.
    for (int i = 0; i < 100 && !set_up_done.load() && !removed_done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++waited;
    }
    // Read here, while the walk still holds the list lock: once walk() returns, the two
    // may finish at any time.
    finished_during_walk = set_up_done.load() || removed_done.load();
  };
  const std::vector<WORD> seen = walk();
  set_up_thread.join();
  remove_thread.join();
  r2::rdu2170_seams.walk_locked = nullptr;
  EXPECT_FALSE(finished_during_walk);
  EXPECT_EQ(waited.load(), 100);
  EXPECT_EQ(seen, (std::vector<WORD>{lport_of(d2), lport_of(d5)}));
  EXPECT_EQ(walk(), (std::vector<WORD>{lport_of(d2), lport_of(d7)}));
}

TEST_F(Rdu2170PortTest, ARemovedDisplayLeavesTheChangedAndNewLists) {
  const SDVIDX a = display(5, "13ABA1"), b = display(6, "13CDA1");
  const LPORT lport = lport_of(a);
  r2::RDU2170_PORT& p = r2::rdu2170_port[lport];
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(setup(b));
  r2::rdu2170_change_post(a);
  r2::rdu2170_change_post(a);  // not queued twice
  r2::rdu2170_change_post(b);
  EXPECT_EQ(list_of(p.sdv_queue_user[1], p.changed_rdu), (std::vector<SDVIDX>{a, b}));
  EXPECT_EQ(list_of(p.sdv_queue_user[0], p.new_rdu), (std::vector<SDVIDX>{a, b}));
  EXPECT_EQ(p.rdu_holdoff_time, 1000);
  remove(a);
  EXPECT_EQ(list_of(p.sdv_queue_user[1], p.changed_rdu), std::vector<SDVIDX>{b});
  EXPECT_EQ(list_of(p.sdv_queue_user[0], p.new_rdu), std::vector<SDVIDX>{b});
}

TEST_F(Rdu2170PortTest, DirectTextKeeps49CharactersAndShowAddressSwitchesEveryDevice) {
  const SDVIDX a = display(5, "13ABA1");
  const LPORT lport = lport_of(a);
  r2::RDU2170_PORT& p = r2::rdu2170_port[lport];
  ASSERT_TRUE(setup(a));
  const std::string thirty(30, 'x');
  r2::rdu2170_direct_text_setup(a, lport, thirty.c_str());
  r2::rdu2170_direct_text_setup(a, lport, thirty.c_str());
  EXPECT_EQ(p.rdu_direct_text.put, 49);
  EXPECT_EQ(p.rdu_direct_text.device, a);
  EXPECT_TRUE(p.rdu_direct_text.start);
  r2::rdu2170_direct_text_setup(a, lport, "");
  EXPECT_TRUE(p.rdu_direct_text.stop);
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_direct_text);
    p.rdu_direct_text = DIRECT_TEXT_CTL{};
    p.rdu_direct_text.device = SDVIDX_NULL;
  }
  const SDVIDX other = display(9, "14ZZA1");
  for (const char* text : {"***SSN1", "***SSN0"}) {
    qmxtest::captured_stdout([&] { r2::rdu2170_direct_text_setup(a, lport, text); });
    const bool on = text[6] == '1';
    for (SDVIDX d : {a, other}) {
      STATDEV_READ(r, d);
      EXPECT_EQ((r.sd->flags & 0x20) != 0, on) << text;
    }
    EXPECT_EQ(p.rdu_direct_text.put, 0);
    EXPECT_EQ(p.rdu_direct_text.device, SDVIDX_NULL);
  }
}

TEST_F(Rdu2170PortTest, SevenDisplaysTakeThreeIdCycles) {
  Rdu2170Scaled& log = scaled_log_;
  log.at_step = [&log](int) {
    // The first wait after the ID phase: its messages are all written; let them go.
    if (log.done.load() || r2::rdu2170_port[3].rdu_startup_time > 0) return;
    {
      std::lock_guard<std::mutex> hold(g_r2_port_m);
      if (g_r2_port_sent[3].empty()) return;
    }
    wait_until([] { return r2::rdu2170_port[3].tx_state.load() == r2::RDU2170_TX_IDLE; }, 5000);
    std::lock_guard<std::mutex> hold(g_r2_port_m);
    log.snapshot = g_r2_port_sent[3];
    log.done = true;
  };
  scaled(&log);
  std::vector<SDVIDX> d;
  for (WORD i = 1; i <= 7; ++i) d.push_back(display(i, "13U" + std::string(1, static_cast<char>('A' + i)) + "A1"));
  for (SDVIDX x : d) ASSERT_TRUE(setup(x));
  ASSERT_TRUE(wait_until([&] { return log.done.load(); }, 30000));
  const std::string s = log.snapshot;
  const std::string g = std::to_string(rdu_global_intensity);
  EXPECT_EQ(count_of(s, "%D%0N%-0N%111W"), 1u);
  EXPECT_EQ(count_of(s, "%D%" + g + "I"), 1u);  // the first composition: the intensity broadcast
  for (WORD i = 1; i <= 7; ++i) {
    const std::string id = "%" + std::to_string(i) + "N%-" + std::to_string(i) + "N%111W%-111W";
    EXPECT_EQ(count_of(s, id), 1u) << i;
  }
  // Three cycles of five compositions, the first of them the broadcast.
  size_t contents = 0;
  for (WORD i = 1; i <= 7; ++i) contents += count_of(s, "%" + std::to_string(i) + "D%" + g + "I");
  EXPECT_EQ(contents, 14u) << rdulang::show(s);
  // Displays six and seven get their IDs in the second cycle, after five compositions.
  const size_t id5 = s.find("%5N%-5N"), id6 = s.find("%6N%-6N");
  ASSERT_NE(id6, std::string::npos);
  EXPECT_LT(id5, id6);
  EXPECT_LT(s.find("%5D%" + g + "I", id5), id6);
}

// Two displays on a port with no clocks and nothing queued; the executive's tick stands
// still, so the background timer moves only when the test moves the tick. The change
// is posted with more than 999 ms since the last pass: the changed pass waits for the
// due refresh, which in turn waits for the hold-off of that change (1,000 ms, counted
// down by the 250 ms loop period once per pass). From the post on, a wait that timed
// out would last a minute: each pass must be started by the ready mailbox.
TEST_F(Rdu2170PortTest, AChangePostAtADueBackgroundRefreshGoesOutInTheFifthPass) {
  Rdu2170Scaled* log = &scaled_log_;
  const SDVIDX a = display(5, "13ABA1", "AAA"), b = display(6, "13CDA1", "BBB");
  const LPORT lport = lport_of(a);
  log->watched = lport;
  log->at_step = [this, log, lport](int) {
    const int stage = log->stage.load();
    if (stage == 0) {
      r2::RDU2170_PORT& p = r2::rdu2170_port[lport];
      {
        std::lock_guard<std::recursive_mutex> hold(p.cs_startup);
        if (p.rdu_startup_time > 0) return;  // the start-up wait
      }
      {
        std::lock_guard<std::recursive_mutex> hold(p.cs_new_rdu);
        if (p.new_rdu.start != r2::RDU2170_NO_NODE) return;  // IDs of the new displays still to go
      }
      Rdu2170Scaled::Pass idle = pass_state(lport);
      if (idle.sent.empty() || !idle.changed.empty()) return;
      {
        std::lock_guard<std::mutex> hold(log->passes_m);
        log->passes.push_back(std::move(idle));
      }
      log->stage = 1;
      wait_until([log] { return log->stage.load() == 2; }, 20000);  // the test posts the change
      log->hold_passes = true;
    } else if (stage == 2) {
      Rdu2170Scaled::Pass after = pass_state(lport);
      std::lock_guard<std::mutex> hold(log->passes_m);
      log->passes.push_back(std::move(after));
      if (log->passes.size() == 6) {
        log->hold_passes = false;
        log->stage = 3;
      }
    }
  };
  scaled_still(log);
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(setup(b));
  ASSERT_TRUE(wait_until([log] { return log->stage.load() == 1; }, 30000));
  SDVIDX head = SDVIDX_NULL;
  {
    std::lock_guard<std::mutex> hold(log->passes_m);
    head = log->passes.front().head;
  }
  ASSERT_TRUE(head == a || head == b);
  const SDVIDX other = head == a ? b : a;
  g_r2_manual_tick += 1200;  // the background refresh is due
  umdtest::display_set(other, other == a ? 5 : 6, 1, "NEW");
  statdev_change_post(other, TRUE);
  log->stage = 2;
  const bool five = wait_until([log] { return log->stage.load() == 3; }, 30000);
  std::lock_guard<std::mutex> hold(log->passes_m);
  ASSERT_TRUE(five) << "passes after the post: " << log->passes.size() - 1;
  const std::vector<Rdu2170Scaled::Pass>& ps = log->passes;
  ASSERT_EQ(ps.size(), 6u);
  const std::string g = std::to_string(rdu_global_intensity);
  const std::string refresh = "%" + std::string(head == a ? "5" : "6") + "D%" + g + "I%1S%170C" +
                              (head == a ? "AAA" : "BBB") + "%Z";
  const std::string changed = "%" + std::string(other == a ? "5" : "6") + "D%" + g + "I%1S%170CNEW%Z";
  const short holdoff[] = {750, 500, 250, 0, 0};
  for (size_t k = 1; k <= 5; ++k) {
    ASSERT_GE(ps[k].sent.size(), ps[k - 1].sent.size());
    const std::string out = ps[k].sent.substr(ps[k - 1].sent.size());
    SCOPED_TRACE("pass " + std::to_string(k) + " sent " + rdulang::show(out));
    EXPECT_EQ(ps[k].holdoff, holdoff[k - 1]);
    EXPECT_EQ(ps[k].changed, k < 5 ? std::vector<SDVIDX>{other} : std::vector<SDVIDX>{});
    EXPECT_EQ(ps[k].head, k < 4 ? head : other);  // the refresh moves the head to the end
    if (k < 4) {
      EXPECT_EQ(out, "");
    } else if (k == 4) {
      EXPECT_EQ(out.rfind(refresh, 0), 0u);
      EXPECT_EQ(out.find("NEW"), std::string::npos);
    } else {
      EXPECT_EQ(out.rfind(changed, 0), 0u);
    }
  }
}

TEST_F(Rdu2170PortTest, ASetUpNineSecondsIntoTheWaitRestartsIt) {
  Rdu2170Scaled& log = scaled_log_;
  const SDVIDX a = display(5, "13ABA1");
  log.other = display(6, "13CDA1");
  log.at_step = [&log](int n) {
    // Step 37 begins once 36 steps (9,000 ms) of the wait have run.
    if (n == 37 && !log.done.exchange(true)) setup(log.other);
  };
  scaled(&log);
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(wait_until([&] { return log.steps_at_first_byte.load() >= 0; }, 30000));
  EXPECT_TRUE(log.done.load());
  // The wait starts again at 10,000 ms with that step: 36 + 40 steps in all.
  EXPECT_GE(log.steps_at_first_byte.load(), 76);
  EXPECT_LE(log.steps_at_first_byte.load(), 77);
}

}  // namespace

}  // namespace QMX_UNITY_ID
