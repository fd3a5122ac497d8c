// The Nexus driver against a Nexus played on a pty (the drivers' time ten times faster):
// set-up and removal with several routers on one port, NODES and the node queries,
// SWITCH into the Router, the take callback's frames and the writer that never waits.
#include <atomic>
#include <cstring>
#include <string>

#include "comm/serial/comasync.h"
#include "drivers/router/nexus.h"
#include "drivers/serialrouter/serialrouter_test_util.h"
#include "support/debug_capture.h"
#include "support/fake_nexus.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

constexpr LPORT NX_PORT = 5;
constexpr BYTE NX_ADDRESS = 0x10;
constexpr BYTE UNIT_ADDRESS = 0x05;

std::string text(const qmxtest::FakeNexus::Bytes& b) { return std::string(b.begin(), b.end()); }
std::string nodes(DWORD config, DWORD available) {
  qmxtest::FakeNexus::Bytes body;
  for (DWORD v : {config, available})
    for (int i = 3; i >= 0; --i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
  body.insert(body.end(), 4, 0);
  return text(qmxtest::FakeNexus::frame(4, NX_ADDRESS, UNIT_ADDRESS, body));
}
std::string query(BYTE node) { return text(qmxtest::FakeNexus::frame(50, UNIT_ADDRESS, node, {})); }
const std::string ACK("\xFE\xFE", 2);

// Durations the time seam was asked for by the test's own thread (a writer that waited
// for the transmitter would ask for its bound there).
thread_local int seam_calls_here = 0;
DWORD counting_duration(DWORD ms) {
  ++seam_calls_here;
  return ms / 10;
}

// The serial layer's pause before each character, restored on leaving.
struct TxDelay {
  explicit TxDelay(DWORD us) : saved(serial_tx_delay) { serial_tx_delay = us; }
  ~TxDelay() { serial_tx_delay = saved; }
  TxDelay(const TxDelay&) = delete;
  TxDelay& operator=(const TxDelay&) = delete;
  DWORD saved;
};

class NexusTest : public SerialRouterTest {
 protected:
  void SetUp() override {
    SerialRouterTest::SetUp();
    ASSERT_TRUE(nexus_init());
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < SRCORE_LPORTS; ++lport)
      while (SRCORE_PORT* p = srcore_port(nexus_state, lport)) nexus_remove(lport, p->device_index, TRUE);
    SerialRouterTest::TearDown();
  }
  MEMIDX serve(const char* name, const std::vector<std::string>& outputs, DWORD mask, BOOL first,
               const char* format = "9600/8/n/1") {
    const MEMIDX r = router_with_outputs(name, outputs);
    EXPECT_TRUE(nexus_setup(NX_PORT, mask, 0, format, RM_NEXUS, r, first));
    router_register(NX_PORT, r, TRUE, nexus_init_fnc);
    return r;
  }
  static NEXUS_PORT* record() {
    SRCORE_PORT* p = srcore_port(nexus_state, NX_PORT);
    return p ? &nexus_port[p->index] : nullptr;
  }
  qmxtest::FakePeer& line() { return peer(NX_PORT); }
};

TEST_F(NexusTest, EmptyFormatAttachesNothingAndAConflictingFormatKeepsTheFirst) {
  const MEMIDX r = router_with_outputs("NX0", {"001"});
  EXPECT_TRUE(nexus_setup(NX_PORT, 0, 0, "", RM_NEXUS, r, TRUE));
  EXPECT_EQ(record(), nullptr);
  serve("NX1", {"012"}, 6, TRUE);
  serve("NX2", {"013"}, 0, FALSE, "19200/8/n/1");
  ASSERT_NE(record(), nullptr);
  EXPECT_STREQ(record()->port_format, "9600/8/n/1");
}

TEST_F(NexusTest, NodesBringsQueriesOfTheUnionAndSwitchSetsOnlyNamedOutputs) {
  const MEMIDX r = serve("NX1", {"012", "007", "12"}, 0x6, TRUE);
  ASSERT_TRUE(line().send(nodes(0, 0x0000000F)));
  ASSERT_TRUE(line().wait_for(query(1), 5000)) << line().received().size();
  ASSERT_TRUE(line().send(std::string("\xFE\xFE", 2)));
  ASSERT_TRUE(line().wait_for(query(2), 5000));
  // Its NODES frame was acknowledged before the first query.
  EXPECT_EQ(line().received().substr(0, 2), std::string("\xFE\xFE", 2));
  ASSERT_TRUE(line().send(std::string("\xFE\xFE", 2)));
  qmxtest::FakeNexus::Bytes body = {0x00, 0x22, 0x00, 0x0C, 0x03, 0xE8, 0x00, 0x07};
  ASSERT_TRUE(line().send(text(qmxtest::FakeNexus::frame(40, NX_ADDRESS, UNIT_ADDRESS, body))));
  ASSERT_TRUE(wait_until([&] { return selected(r, "007") == "1000"; }));
  EXPECT_EQ(selected(r, "012"), "034");
  EXPECT_EQ(selected(r, "12"), "");
  EXPECT_EQ(line().count_of(query(3)), 0u);
}

TEST_F(NexusTest, RemovingOneRouterKeepsThePortAndTheOthersNodes) {
  const MEMIDX a = serve("NXA", {"012"}, 0x2, TRUE);
  serve("NXB", {"013"}, 0x4, FALSE);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->link.bitmap_router, 0x6u);
  EXPECT_TRUE(nexus_remove(NX_PORT, a, FALSE));
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->link.bitmap_router, 0x4u);
  EXPECT_EQ(record()->output_count, 1);
  ASSERT_TRUE(line().send(nodes(0, 0x6)));
  ASSERT_TRUE(line().wait_for(query(2), 5000));
  EXPECT_EQ(line().count_of(query(1)), 0u);
}

TEST_F(NexusTest, TakeCallbackQueuesTheTakeFrameBeforeQueries) {
  const MEMIDX r = serve("NX1", {"012"}, 0x2, TRUE);
  const MEMIDX in = create_router_input(r, "034", 1, CM_CREATE_NEW, 0);
  const MEMIDX out = get_router_output_index(r, "012", 1);
  ASSERT_NE(in, 0xFFFF);
  ASSERT_NE(out, 0xFFFF);
  ASSERT_TRUE(line().send(nodes(0, 0x2)));
  ASSERT_TRUE(line().wait_for(query(1), 5000));
  MEMIDX list[1] = {in};
  nexus_take_event(static_cast<COMTAKE_EVENT>(0), NX_PORT, r, out, 1, list);
  ASSERT_TRUE(line().send(std::string("\xFE\xFE", 2)));
  const std::string take = text(qmxtest::FakeNexus::frame(40, UNIT_ADDRESS, 0, {0x00, 0x22, 0x00, 0x0C}));
  EXPECT_TRUE(line().wait_for(take, 5000));
}

// The port's line stays with the device that holds it: a Nexus router bound to a port
// another device's driver installed (a display on the line: the binding's second device)
// is not served, and its removal neither ends a task nor uninstalls the line.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(NexusTest, ARouterOnAPortAnotherDeviceHoldsIsNotServedAndItsRemovalLeavesTheLine) {
  ASSERT_TRUE(AsyncInstall(NX_PORT, PS_STD, "38400/7/e/2", other_driver_handler, nullptr));
  const MEMIDX r = router_with_outputs("NXH", {"012"});
  std::string said = qmxtest::captured_stdout([&] {
    EXPECT_TRUE(nexus_setup(NX_PORT, 0x2, 0, "9600/8/n/1", RM_NEXUS, r, FALSE));
  });
  EXPECT_NE(said.find("attempt to assign a Nexus router to a port in use"), std::string::npos) << said;
  EXPECT_EQ(record(), nullptr);
  said = qmxtest::captured_stdout([&] { EXPECT_TRUE(nexus_remove(NX_PORT, r, TRUE)); });
  EXPECT_EQ(said.find("SOFTWARE"), std::string::npos) << said;
  EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
  EXPECT_TRUE(AsyncInstalled(NX_PORT));
  // The other driver still gets its line's events.
  other_driver_events = 0;
  ASSERT_TRUE(line().send("x"));
  EXPECT_TRUE(wait_until([] { return other_driver_events.load() > 0; }));
  AsyncUninstall(NX_PORT);
}

// A router the port does not serve (bound with no format, or never set up there) leaves
// the served routers' task and line at its removal, whatever the removal is told.
TEST_F(NexusTest, TheRemovalOfARouterThePortDoesNotServeLeavesTheServedRouters) {
  serve("NXA", {"012"}, 0x2, TRUE);
  ASSERT_NE(record(), nullptr);
  const WORD task = record()->core.main_task_no;
  const MEMIDX unset = router_with_outputs("NXU", {"013"});
  const MEMIDX stranger = router_with_outputs("NXS", {"014"});
  qmxtest::captured_stdout([&] { EXPECT_TRUE(nexus_setup(NX_PORT, 0x4, 0, "", RM_NEXUS, unset, FALSE)); });
  for (const MEMIDX r : {unset, stranger}) {
    for (BOOL last : {FALSE, TRUE}) {
      SCOPED_TRACE(std::to_string(r) + (last ? " told it is the last" : " told it is not the last"));
      const std::string said = qmxtest::captured_stdout([&] { EXPECT_TRUE(nexus_remove(NX_PORT, r, last)); });
      EXPECT_EQ(said.find("SOFTWARE"), std::string::npos) << said;
      ASSERT_NE(record(), nullptr);
      EXPECT_EQ(record()->core.main_task_no, task);
      EXPECT_TRUE(AsyncInstalled(NX_PORT));
      EXPECT_EQ(record()->link.bitmap_router, 0x2u);
    }
  }
  // The served router's nodes are still queried on the line.
  ASSERT_TRUE(line().send(nodes(0, 0x6)));
  EXPECT_TRUE(line().wait_for(query(1), 5000));
}

// The transmitter crawls (one character every 200 ms), so the transmit ring stays full
// while the port task is held: every frame it cannot take is refused by the writer on the
// spot (no wait asked of the time seam), reported and counted, the take's own frame
// among them; once the line drains, the take's retry puts it on the wire.
TEST_F(NexusTest, AFullTransmitRingDropsFramesWithoutWaitingAndTheRetryDeliversTheTake) {
  const MEMIDX r = serve("NX1", {"012"}, 0x2, TRUE);
  const MEMIDX in = create_router_input(r, "034", 1, CM_CREATE_NEW, 0);
  const MEMIDX out = get_router_output_index(r, "012", 1);
  ASSERT_NE(in, 0xFFFF);
  ASSERT_NE(out, 0xFFFF);
  ASSERT_TRUE(line().send(nodes(0, 0x2)));
  ASSERT_TRUE(line().wait_for(query(1), 5000));
  ASSERT_TRUE(line().send(ACK));
  NEXUS_PORT& p = *record();
  // The answer time and the line silence run on the time seam (ten times faster here).
  EXPECT_EQ(p.link.answer_ms, 300);
  EXPECT_EQ(p.link.silence_ms, 1000);
  auto idle = [&] {
    std::lock_guard<std::recursive_mutex> hold(p.link_lock);
    return p.link.online && p.link.current_cmd == NEXUS_NONE && p.link.tx_ack == NEXUS_RESPONSE_NONE;
  };
  ASSERT_TRUE(wait_until(idle));
  // A fresh NODES (acknowledged) restarts the line's silence time for what follows.
  ASSERT_TRUE(line().send(nodes(0, 0x2)));
  ASSERT_TRUE(line().wait_for(ACK, 5000, 2));
  ASSERT_TRUE(wait_until(idle));

  const std::string take = text(qmxtest::FakeNexus::frame(40, UNIT_ADDRESS, 0, {0x00, 0x22, 0x00, 0x0C}));
  constexpr int WRITES = 12;
  int accepted = 0;
  {
    TxDelay crawl(200000);
    std::string said;
    {
      std::lock_guard<std::recursive_mutex> hold(p.link_lock);  // the port task waits
      serialrouter_time.duration = counting_duration;
      const DWORD dropped_before = p.link.frames_dropped;
      const int events_before = nexus_event[121];
      BYTE frame[NEXUS_TX_SIZE];
      const int n = nexus_frame(NEXUS_CMD_QUERY, UNIT_ADDRESS, 9, nullptr, 0, frame);
      said = qmxtest::captured_stdout([&] {
        seam_calls_here = 0;
        for (int i = 0; i < WRITES; ++i) p.link.write(p.link, frame, n, TRUE);
        EXPECT_EQ(seam_calls_here, 0);
      });
      const int refused = static_cast<int>(p.link.frames_dropped - dropped_before);
      accepted = WRITES - refused;
      EXPECT_GE(refused, WRITES - static_cast<int>(SRCORE_SLOTS));
      EXPECT_EQ(nexus_event[121] - events_before, refused);
      EXPECT_EQ(qmxtest::count_of(said, "tx_write: frame dropped"), static_cast<size_t>(refused)) << said;
      {
        std::lock_guard<std::mutex> ring(p.core.tx_lock);
        EXPECT_EQ((p.core._tx_put + 1) % static_cast<int>(SRCORE_SLOTS), p.core._tx_get);
      }
      // The take is queued and its first send meets the full ring.
      MEMIDX list[1] = {in};
      nexus_take_event(static_cast<COMTAKE_EVENT>(0), NX_PORT, r, out, 1, list);
      nexus_port_pass(p, 0);
      EXPECT_EQ(p.link.current_cmd, NEXUS_CMD_SWITCH);
      EXPECT_EQ(p.link.take_count, 0);
      EXPECT_EQ(p.link.frames_dropped - dropped_before, static_cast<DWORD>(refused + 1));
      EXPECT_EQ(nexus_event[121] - events_before, refused + 1);
      serialrouter_time.duration = [](DWORD ms) { return ms / 10; };
    }
  }
  // The line drains at its usual pace; the take's retry goes out after what was queued.
  ASSERT_TRUE(line().wait_for(query(9), 5000, static_cast<size_t>(accepted)));
  ASSERT_TRUE(line().wait_for(take, 5000)) << line().received().size();
  ASSERT_TRUE(line().send(ACK));
  EXPECT_EQ(line().count_of(query(9)), static_cast<size_t>(accepted));
  EXPECT_LT(line().received().find(query(9)), line().received().find(take));
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard<std::recursive_mutex> hold(p.link_lock);
    return p.link.current_cmd == NEXUS_NONE;
  }));
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
