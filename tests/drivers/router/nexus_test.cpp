// The Nexus driver against a Nexus played on a pty (the drivers' time ten times faster):
// set-up and removal with several routers on one port, NODES and the node queries,
// SWITCH into the Router, the take callback's frames and the writer that never waits.
#include <cstring>
#include <string>

#include "drivers/router/nexus.h"
#include "drivers/serialrouter/serialrouter_test_util.h"
#include "support/fake_nexus.h"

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

}  // namespace
}  // namespace srtest
