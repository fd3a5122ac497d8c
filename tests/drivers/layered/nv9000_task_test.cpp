// The NV9000 device task and its Router side: the six received kinds applied to the
// Router (through the receiver, as they arrive), takes and created-I/O events, and the
// conversation with a strict fake controller (tests/support/fake_nv9000.h) at
// 127.0.0.1 and 127.0.0.2 in a network namespace of the test's own: the connection
// test, the subscription and name cycles, background polls, the move to the backup,
// the wait for silence, and removal (also of a task the executive deletes).
#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "comm/tcpip/tcptx.h"
#include "drivers/layered/nv9000.h"
#include "layered_test_util.h"
#include "memory/array.h"
#include "router/router.h"
#include "support/debug_capture.h"
#include "support/fake_nv9000.h"
#include "tally/tally.h"

namespace QMX_UNITY_ID {
using namespace ::layeredtest;

namespace layeredtest {
namespace {

using qmxtest::FakeNv9000;
using Words = std::vector<uint32_t>;

std::string label_of(MEMIDX io) {
  std::string result;
  void* p = array_lock_element(atp_router_input, io, __FILE__, __LINE__);
  if (!p) return result;
  result = static_cast<ROUTER_INPUT*>(p)->short_name;
  array_unlock_element(atp_router_input, __FILE__, __LINE__);
  return result;
}

class Nv9000TaskTest : public LayeredTest {
 protected:
  void SetUp() override {
    LayeredTest::SetUp();
    tcptx_init();
    ASSERT_TRUE(nv9000_init());
    router_ = make_router("NV");
  }
  void TearDown() override {
    for (WORD d = 0; d < NV9000_DEVICES; ++d) {
      const MEMIDX r = nv9000_port_ctrl[d].router_index;
      if (r == NONE) continue;
      if (nv9000_task_no[d] == 255) {  // a device of the test's own, without a task
        nv9000_port_ctrl[d].router_index = NONE;
        nv9000_task_no[d] = TASK_NONE;
        continue;
      }
      nv9000_remove(0, r, TRUE);
      EXPECT_TRUE(wait_until([&] { return nv9000_port_ctrl[d].router_index == NONE; }, 10000));
    }
    nv9000_force_vidiru_report = FALSE;
    nv9000_requestor_user_id = 0;
    nv9000_tx_compact = FALSE;
    LayeredTest::TearDown();
  }
  // Device 0 serving the router as set-up leaves it, without a task (takes are sent).
  WORD own_device(DWORD address = 0) {
    const WORD d = nv9000_lportfreelist[--nv9000_lporttop];
    NV9000_PORT_CTRL& p = nv9000_port_ctrl[d];
    p.router_index = router_;
    nv9000_logical_port[d] = 0;
    nv9000_task_no[d] = 255;
    if (address) {
      NV9000_HARDWARE_PORT& h = nv9000_device_handle[d];
      EXPECT_TRUE(nv9000_install(d, router_, &h.main, address, 400));
      h.backup = h.current = h.main;
    }
    nv9000_transport_reset(d);
    nv9000_mc_outputs_scan(d);
    return d;
  }
  // One message of the controller through the device's receiver and the task's handling.
  static WORD arrive(WORD d, uint32_t cmd, const Words& body, BOOL* offline = nullptr, uint32_t length = 0) {
    std::string bytes = FakeNv9000::message(cmd, body);
    if (length) {
      for (int i = 0; i < 4; ++i) bytes[8 + static_cast<size_t>(i)] = static_cast<char>(length >> (24 - 8 * i) & 0xFF);
      bytes.resize(length);
    }
    for (char c : bytes) NV9000ServiceReceiver(d, static_cast<BYTE>(c));
    NV9000_RX_MSG_INFO m;
    if (nv9000_receive_message(d, &m, 10) != 0) return 0xFFFF;
    BOOL reset = FALSE;
    const WORD n = nv9000_message_process(d, m, &reset);
    nv9000_release_message(d, &m);
    if (offline) *offline = reset;
    return n;
  }
  MEMIDX in(const char* name) { return get_router_input_index(router_, name, 1); }
  std::string sel(const char* output) { return selected(router_, output); }
  MEMIDX router_ = NONE;
};

// ---- Received messages ----

TEST_F(Nv9000TaskTest, CrosspointNoticesAndStatusRepliesReachTheRouter) {
  for (const char* o : {"005[2]", "005[m2]", "007[1]", "009[3]"}) add_output(router_, o);
  const WORD d = own_device();
  // A change notice: type 0 applied to 005[2] and 005[m2], input 012[2] created; type 1
  // skipped.
  EXPECT_EQ(arrive(d, 0x0000300C, {2, 0, 2, 5, 12, 0, 0, 1, 1, 7, 14, 0, 0}), 1);
  EXPECT_EQ(sel("005[2]"), "012[2]");
  EXPECT_EQ(sel("005[m2]"), "012[2]");
  EXPECT_EQ(sel("007[1]"), "");
  EXPECT_NE(in("012[2]"), NONE);
  // A status reply, the same way.
  EXPECT_EQ(arrive(d, 0x80003007, {1, 1, 1, 7, 14, 0}), 1);
  EXPECT_EQ(sel("007[1]"), "014[1]");
  // A count beyond the message: only the entry inside it is applied.
  EXPECT_EQ(arrive(d, 0x0000300C, {5, 0, 3, 9, 16, 0, 0}), 1);
  EXPECT_EQ(sel("009[3]"), "016[3]");
  EXPECT_EQ(arrive(d, 0x80003007, {1, 0xFFFF, 1, 7, 15, 0}), 1);
  EXPECT_EQ(arrive(d, 0x80003007, {1, 3}), 0);
  // With level 2 merged the source is level 0.
  nv9000_level_merge_create("NV", "2");
  nv9000_port_ctrl[d].level_merge_idx = nv9000_level_merge_install("NV");
  EXPECT_EQ(arrive(d, 0x0000300C, {1, 0, 2, 5, 13, 0, 0}), 1);
  EXPECT_EQ(sel("005[2]"), "013[0]");
  // Forced reports: an unchanged crosspoint is handed to the unit-to-unit network.
  nv9000_force_vidiru_report = TRUE;
  arrive(d, 0x0000300C, {1, 0, 1, 7, 15, 0, 0});
  {
    std::lock_guard<std::mutex> lock(rec.mx);
    EXPECT_EQ(rec.xpt_requests, std::vector<MEMIDX>{get_router_output_index(router_, "007[1]", 1)});
  }
  // Replies of subscribes and takes are read over; the controller's offline notice asks
  // for a reset, other codes do not.
  EXPECT_EQ(arrive(d, 0x80003005, {1, 2, 0, 5}), 2);
  EXPECT_EQ(arrive(d, 0x80003001, {1, 1, 9}), 1);
  BOOL offline = FALSE;
  arrive(d, 0x80000000, {1, 20}, &offline);
  EXPECT_TRUE(offline);
  arrive(d, 0x80000000, {1, 21}, &offline);
  EXPECT_FALSE(offline);
}

TEST_F(Nv9000TaskTest, NameRepliesLabelSourcesAndDestinations) {
  const MEMIDX i2 = add_input(router_, "012[2]");
  const MEMIDX i0 = add_input(router_, "012[0]");
  const MEMIDX im = add_input(router_, "012[m2]");
  add_output(router_, "005[2]");
  const WORD d = own_device();
  const Words cam = FakeNv9000::name_words("CAM 12  ");
  const DWORD posts = tally_event.calc_post[1];
  EXPECT_EQ(arrive(d, 0x80003015, {1, 1, 2, 12, 1, 0, cam[0], cam[1]}), 1);
  EXPECT_EQ(label_of(i2), "CAM 12");
  EXPECT_EQ(label_of(i0), "");
  EXPECT_EQ(label_of(im), "CAM 12");
  EXPECT_GT(tally_event.calc_post[1], posts);
  // Merged: level 0 and the machine-control form. Two entries: the first one's name is
  // read in wire order too.
  nv9000_level_merge_create("NV", "2");
  nv9000_port_ctrl[d].level_merge_idx = nv9000_level_merge_install("NV");
  const Words vtr = FakeNv9000::name_words("VTR 3");
  EXPECT_EQ(arrive(d, 0x80003015, {1, 2, 2, 12, 1, 0, vtr[0], vtr[1], 2, 12, 1, 0, vtr[0], vtr[1]}), 2);
  EXPECT_EQ(label_of(i0), "VTR 3");
  EXPECT_EQ(label_of(im), "VTR 3");
  // "********" and blanks are no names.
  for (const char* none : {"********", "        "}) {
    const Words w = FakeNv9000::name_words(none);
    arrive(d, 0x80003015, {1, 1, 2, 12, 1, 0, w[0], w[1]});
    EXPECT_EQ(label_of(i0), "VTR 3") << none;
  }
}

TEST_F(Nv9000TaskTest, CreatedOutputsAndInputsAreQueuedOnce) {
  const WORD d = own_device();
  router_register(0, router_, TRUE, nv9000_init_fnc);
  const MEMIDX o = add_output(router_, "005[2]");
  add_output(router_, "MON[1]");
  add_output(router_, "006");
  const MEMIDX i = add_input(router_, "012[2]");
  DWORD entry = 0;
  ASSERT_TRUE(nv9000_queue_take(true, d, &entry));
  EXPECT_EQ(entry, static_cast<DWORD>(router_) << 16 | o);
  EXPECT_FALSE(nv9000_queue_take(true, d, &entry));
  ASSERT_TRUE(nv9000_queue_take(false, d, &entry));
  EXPECT_EQ(entry, static_cast<DWORD>(router_) << 16 | i);
  EXPECT_EQ(nv9000_query_input_name_flag[i], 1);
  // A second input-created event for a known input is not queued.
  EXPECT_FALSE(nv9000_init_fnc(0, router_, i, 18));
  EXPECT_FALSE(nv9000_queue_take(false, d, &entry));
  EXPECT_FALSE(nv9000_init_fnc(0, router_, o, 2));
  router_register(0, router_, FALSE, nullptr);
}

// ---- Takes ----

TEST_F(Nv9000TaskTest, TakesLeaveAsFortyBytesWithTheUserId) {
  LAYERED_IN_OWN_NETNS();
  FakeNv9000 controller("127.0.0.1");
  ASSERT_TRUE(controller.bound());
  const MEMIDX o = add_output(router_, "005[2]");
  const MEMIDX om = add_output(router_, "005[M2]");
  MEMIDX src = add_input(router_, "012[2]");
  own_device(LOOP1);
  nv9000_requestor_user_id = 7;
  nv9000_take_event(CTE_REQUEST, 0, router_, o, 1, &src);
  const std::string out =
      qmxtest::captured_stdout([&] { nv9000_take_event(CTE_REQUEST, 0, router_, om, 1, &src); });
  EXPECT_NE(out.find("NV9000:take on machine control router isn't supported now"), std::string::npos);
  ASSERT_TRUE(wait_until([&] { return controller.count(0x3001) == 1; }));
  const FakeNv9000::Request r = controller.requests().front();
  EXPECT_EQ(r.body, (Words{7, 1, 12, 2, 5, 0xFF00FFFF}));
  layered_pause(1000);
  EXPECT_EQ(controller.requests().size(), 1u);
  EXPECT_EQ(controller.routed(2, 5), 12u);
  EXPECT_EQ(controller.protocol_errors(), 0) << controller.last_error();
}

// ---- The conversation ----

class Nv9000LinkTest : public Nv9000TaskTest {
 protected:
  BOOL bind(DWORD main, DWORD backup) {
    const BOOL ok = nv9000_setup(0, main, backup, "", RM_NV9000, router_, TRUE);
    if (ok) router_register(0, router_, TRUE, nv9000_init_fnc);
    return ok;
  }
  static std::vector<std::string> script(const std::vector<FakeNv9000::Request>& r, size_t from, size_t n) {
    std::vector<std::string> out;
    for (size_t i = from; i < r.size() && out.size() < n; ++i) {
      char text[64];
      const Words& b = r[i].body;
      switch (r[i].cmd) {
        case 0x3005: snprintf(text, sizeof text, "SB %u/%u", b[3], b[2]); break;
        case 0x3007: snprintf(text, sizeof text, "QD %u/%u", b[2], b[1]); break;
        case 0x3015: snprintf(text, sizeof text, "NM%c %u/%u", b[4] ? 's' : 'd', b[3], b[2]); break;
        default: snprintf(text, sizeof text, "TK %u/%u<-%u", b[4], b[3], b[2]); break;
      }
      out.push_back(text);
    }
    return out;
  }
};

TEST_F(Nv9000LinkTest, ConnectionTestCyclesAndBackgroundPolls) {
  LAYERED_IN_OWN_NETNS();
  FakeNv9000 main("127.0.0.1");
  ASSERT_TRUE(main.bound());
  main.route(2, 5, 12, false);
  main.route(1, 7, 14, false);
  main.name(1, 12, 2, "CAM 12");
  for (const char* o : {"005[2]", "005[m2]", "007[1]", "005[0]"}) add_output(router_, o);
  const MEMIDX cam = add_input(router_, "012[2]");
  add_input(router_, "014[1]");
  ASSERT_TRUE(bind(LOOP1, 0));
  // The status replies set the crosspoints; the names label the sources.
  ASSERT_TRUE(wait_until([&] { return sel("005[2]") == "012[2]" && sel("007[1]") == "014[1]"; }, 20000));
  EXPECT_EQ(sel("005[m2]"), "012[2]");
  ASSERT_TRUE(wait_until([&] { return label_of(cam) == "CAM 12"; }, 20000));
  // Background: query, destination name, query, source name, one per poll time.
  ASSERT_TRUE(wait_until([&] { return main.requests().size() >= 20; }, 30000)) << main.requests().size();
  const std::vector<FakeNv9000::Request> r = main.requests();
  // The connection test first (repeated when its answer was late).
  size_t at = 0;
  while (at < r.size() && script(r, at, 1) == std::vector<std::string>{"QD 1/1"}) ++at;
  ASSERT_GE(at, 1u);
  EXPECT_EQ(script(r, at, 8),
            (std::vector<std::string>{"SB 5/2", "QD 5/2", "SB 5/2", "QD 5/2",    // 005[2], 005[m2] as level 2
                                      "SB 7/1", "QD 7/1", "SB 5/2", "QD 5/2"}));  // the cycle closes
  // One name request per source, the cycle closing on its first; then the background
  // polls: query, destination name, query, source name, one per poll time.
  const std::vector<std::string> names = script(r, at + 8, 7);
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], names[2]);
  EXPECT_NE(names[0], names[1]);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(names[k] == "NMs 12/2" || names[k] == "NMs 14/1") << names[k];
  EXPECT_EQ(names[3].substr(0, 2), "QD");
  EXPECT_EQ(names[4].substr(0, 3), "NMd");
  EXPECT_EQ(names[5].substr(0, 2), "QD");
  EXPECT_EQ(names[6].substr(0, 3), "NMs");
  for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].seq, r[i - 1].seq + 1);
  // A take reaches the controller, whose notice confirms it.
  MEMIDX cam14 = add_input(router_, "014[2]");
  nv9000_take_event(CTE_REQUEST, 0, router_, get_router_output_index(router_, "005[2]", 1), 1, &cam14);
  EXPECT_TRUE(wait_until([&] { return sel("005[2]") == "014[2]"; }, 10000));
  // A new output in the background is subscribed and queried before the next poll.
  main.clear();
  add_output(router_, "009[1]");
  // (The request after the subscription is waited for: it may still be on its way.)
  std::vector<std::string> after;
  ASSERT_TRUE(wait_until([&] {
    after = script(main.requests(), 0, 100);
    const auto at = std::find(after.begin(), after.end(), "SB 9/1");
    return at != after.end() && at + 1 != after.end();
  }, 10000));
  const auto sb = std::find(after.begin(), after.end(), "SB 9/1");
  ASSERT_NE(sb, after.end());
  ASSERT_NE(sb + 1, after.end());
  EXPECT_EQ(sb[1], "QD 9/1");
  EXPECT_EQ(main.protocol_errors(), 0) << main.last_error();
}

TEST_F(Nv9000LinkTest, ASilentMainMovesTheTestToTheBackupAndABusyOneIsCutOff) {
  LAYERED_IN_OWN_NETNS();
  FakeNv9000 main("127.0.0.1");
  FakeNv9000 backup("127.0.0.2");
  ASSERT_TRUE(main.bound() && backup.bound());
  main.answer(false);
  add_output(router_, "005[2]");
  ASSERT_TRUE(bind(LOOP1, LOOP2));
  ASSERT_TRUE(wait_until([&] { return backup.count(0x3005) >= 1; }, 20000));
  EXPECT_EQ(script(main.requests(), 0, 1), std::vector<std::string>{"QD 1/1"});
  EXPECT_EQ(script(backup.requests(), 0, 1), std::vector<std::string>{"QD 1/1"});
  // The backup goes offline: the test goes back to the main, which now answers, and
  // keeps talking after the reset.
  main.answer(true);
  main.clear();
  const std::string out = qmxtest::captured_stdout([&] {
    backup.send_text(FakeNv9000::message(0x80000000, {0, 20}));
    ASSERT_TRUE(wait_until([&] { return main.count(0x3007) >= 1; }, 20000));
    for (int i = 0; i < 12; ++i) main.send_text(FakeNv9000::message(0x80003005, {0, 1, 0}));
    ASSERT_TRUE(wait_until([&] { return main.count(0x3005) >= 1; }, 20000));
  });
  EXPECT_NE(out.find("NV9000: router busy: wait for silence aborted "), std::string::npos);
  EXPECT_EQ(main.protocol_errors() + backup.protocol_errors(), 0) << main.last_error() << backup.last_error();
}

// After the first full cycle a reconnection waits the subscription hold-off (60 s, here
// scaled to 6 s), probing one source name every 500 ms (50 ms), before it subscribes again.
TEST_F(Nv9000LinkTest, AfterTheFirstCycleAResetWaitsTheHoldOffWithProbes) {
  LAYERED_IN_OWN_NETNS();
  FakeNv9000 main("127.0.0.1");
  ASSERT_TRUE(main.bound());
  add_output(router_, "005[2]");
  add_input(router_, "012[2]");
  ASSERT_TRUE(bind(LOOP1, 0));
  ASSERT_TRUE(wait_until([&] { return main.count(0x3015) >= 3; }, 20000));  // in the background
  main.send_text(FakeNv9000::message(0x80000000, {0, 20}));
  ASSERT_TRUE(wait_until([&] {
    const std::vector<FakeNv9000::Request> r = main.requests();
    return !r.empty() && r.back().cmd == 0x3007 && r.back().body == Words{1, 1, 1};
  }, 10000));
  main.clear();
  layered_pause(20000);  // a third of the hold-off
  const std::vector<FakeNv9000::Request> r = main.requests();
  EXPECT_GE(r.size(), 5u);
  for (const FakeNv9000::Request& q : r) EXPECT_EQ(q.cmd, 0x3015u);
  EXPECT_TRUE(wait_until([&] { return main.count(0x3005) >= 1; }, 20000));
  EXPECT_EQ(main.protocol_errors(), 0) << main.last_error();
}

// While the task waits for a silent controller's answer to its connection test, a set-up
// of its router (a change of the router's record) and then its removal come in between
// two slices of the wait, never after the whole of it: the wait is made a minute long
// here, and each returns (or gives the device back) while it still runs. The controller
// is asked nothing more meanwhile.
TEST_F(Nv9000LinkTest, SetUpAndRemovalComeInDuringTheWaitForASilentControllersAnswer) {
  LAYERED_IN_OWN_NETNS();
  FakeNv9000 main("127.0.0.1");
  ASSERT_TRUE(main.bound());
  main.answer(false);
  add_output(router_, "005[2]");
  layered_time.duration = [](DWORD nominal) { return nominal == 2000 ? 60000u : nominal / 10; };
  ASSERT_TRUE(bind(LOOP1, 0));
  ASSERT_TRUE(wait_until([&] { return main.count(0x3007) >= 1; }, 20000));
  // The queries the controller has seen when the set-up comes. The set-up and the
  // removal come in during the minute-long wait for the answer; the set-up may have the
  // driver test the connection once more (on a loaded machine it often did: a second
  // connection-test query), never restart it over and over.
  const size_t asked = main.count(0x3007);
  const WORD d = nv9000_device_of_router(router_);
  ASSERT_NE(d, NV9000_DEVICE_NONE);
  auto setup = std::async(std::launch::async, [&] { return nv9000_setup(0, LOOP1, 0, "", RM_NV9000, router_, TRUE); });
  ASSERT_EQ(setup.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(setup.get());
  EXPECT_EQ(nv9000_device_of_router(router_), d);
  const auto queries = [&] {
    std::string out;
    for (const FakeNv9000::Request& r : main.requests()) {
      if (r.cmd != 0x3007) continue;
      out += "query";
      for (uint32_t w : r.body) out += " " + std::to_string(w);
      out += "\n";
    }
    return out;
  };
  EXPECT_LE(main.count(0x3007), asked + 1) << queries();
  nv9000_remove(0, router_, TRUE);
  EXPECT_TRUE(wait_until([&] { return nv9000_device_of_router(router_) == NV9000_DEVICE_NONE; }, 10000));
  EXPECT_TRUE(wait_until([&] { return !main.connected(); }));
  EXPECT_LE(main.count(0x3007), asked + 1) << queries();
  EXPECT_EQ(main.protocol_errors(), 0) << main.last_error();
}

// A task the executive stops (here: the system abort, in this test's own process) carries
// out the removal before it ends.
TEST_F(Nv9000LinkTest, ATaskTheExecutiveStopsGivesItsDeviceBack) {
  LAYERED_IN_OWN_NETNS();
  FakeNv9000 main("127.0.0.1");
  ASSERT_TRUE(main.bound());
  add_output(router_, "005[2]");
  const int users = [] {
    std::vector<WORD> t;
    for (WORD u = tcptx_register(nullptr, ""); u < TCPTX_USERS; u = tcptx_register(nullptr, "")) t.push_back(u);
    for (WORD u : t) tcptx_unregister(u);
    return static_cast<int>(t.size());
  }();
  ASSERT_TRUE(bind(LOOP1, 0));
  ASSERT_TRUE(wait_until([&] { return main.count(0x3005) >= 1; }, 20000));
  const TASKHDL task = nv9000_task_no[0];
  ASSERT_NE(task, TASK_NONE);
  exec_task_system_abort();
  ASSERT_TRUE(wait_until([&] { return nv9000_device_of_router(router_) == NV9000_DEVICE_NONE; }, 10000));
  EXPECT_EQ(nv9000_lporttop, 4);
  EXPECT_EQ(nv9000_device_handle[0].main, 0xFFFF);
  EXPECT_TRUE(wait_until([&] { return !main.connected(); }));
  std::vector<WORD> t;
  for (WORD u = tcptx_register(nullptr, ""); u < TCPTX_USERS; u = tcptx_register(nullptr, "")) t.push_back(u);
  for (WORD u : t) tcptx_unregister(u);
  EXPECT_EQ(static_cast<int>(t.size()), users);
}

}  // namespace
}  // namespace layeredtest

}  // namespace QMX_UNITY_ID
