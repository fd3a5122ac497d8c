// Destroying a router, and the signal-process events sent to bound drivers.
#include <algorithm>
#include <string>
#include <vector>

#include "comm/comm_port.h"
#include "memory/object_internal.h"
#include "router/rlocal.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

class RouterDestroyTest : public RouterTest {};

TEST_F(RouterDestroyTest, DestroyDisconnectsSignalsAndRemovesEverything) {
  const WORD routers = array_used(atp_router);
  const WORD inputs = array_used(atp_router_input);
  const WORD outputs = array_used(atp_router_output);
  const WORD references = array_used(atp_reference);
  const WORD nodes = array_used(atp_queue);
  const MEMIDX r = make_router("GONE");
  ASSERT_TRUE(router_reference_insert(r, 21, REF_SIGNAL));
  ASSERT_TRUE(router_reference_insert(r, 22, REF_STATDEV));
  const MEMIDX fed = find_router_input(r, "FED", TRUE, FALSE);
  const MEMIDX plain = find_router_input(r, "PLAIN", TRUE, FALSE);
  const MEMIDX out = find_router_output(r, "OUT", TRUE, FALSE);
  ASSERT_NE(fed, NONE);
  ASSERT_NE(plain, NONE);
  ASSERT_NE(out, NONE);
  {
    auto* in = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, fed, __FILE__, __LINE__));
    ASSERT_NE(in, nullptr);
    in->source = 33;
    array_unlock_element(atp_router_input, __FILE__, __LINE__);
  }
  router_output_reference_insert(out, 4, REF_STATDEV);
  rlocal_set(TRUE, 1, out, "LOCAL");
  HASH_HDL tables[4];
  {
    auto* p = static_cast<ROUTER*>(array_lock_element(atp_router, r, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    tables[0] = p->input_names[0];
    tables[1] = p->input_names[1];
    tables[2] = p->output_names[0];
    tables[3] = p->output_names[1];
    array_unlock_element(atp_router, __FILE__, __LINE__);
  }
  for (HASH_HDL t : tables) ASSERT_NE(ostore_lookup(&obj_store_names, t), nullptr) << "table " << t;
  char key[32];
  get_router_address(key, sizeof key, r);

  router_destroy(r);

  ASSERT_EQ(recorded.source_disconnect.size(), 1u);
  EXPECT_EQ(recorded.source_disconnect[0], 21);
  ASSERT_EQ(recorded.dest_disconnect.size(), 1u);
  EXPECT_EQ(recorded.dest_disconnect[0], std::make_pair(MEMIDX{33}, fed));
  MEMIDX index = NONE;
  EXPECT_FALSE(find_router_index("GONE", &index));
  WORD holder = NONE;
  EXPECT_FALSE(hash_raddr_get_index(ht_raddr, key, &holder));
  EXPECT_EQ(array_used(atp_router), routers);
  EXPECT_EQ(array_used(atp_router_input), inputs);
  EXPECT_EQ(array_used(atp_router_output), outputs);
  EXPECT_EQ(array_used(atp_reference), references);
  EXPECT_EQ(array_used(atp_queue), nodes);
  EXPECT_EQ(array_used(rlocal_array(TRUE, 1)), 0);
  // The four I/O name tables are gone from the name-table store.
  for (HASH_HDL t : tables) EXPECT_EQ(ostore_lookup(&obj_store_names, t), nullptr) << "table " << t;
  // The name can be used again.
  EXPECT_EQ(get_router_index("GONE", &index), RETVAL_CREATED);
}

// A signal side that does what the signals do when told: takes its references off the
// router's and the output's lists (the ones the test gave it), and records the call.
struct SourceSide {
  MEMIDX router = NONE;
  std::vector<std::pair<MEMIDX, MEMIDX>> sources;  // (signal, its output)
};
SourceSide source_side;
void source_side_disconnect(MEMIDX signal) {
  recorded.source_disconnect.push_back(signal);
  for (const auto& [sig, out] : source_side.sources) {
    if (sig != signal) continue;
    router_output_reference_delete(out, sig, REF_SIGNAL);
    router_reference_delete(source_side.router, sig, REF_SIGNAL);
  }
}

// Every signal a router or one of its outputs lists as sourced there is told once, the
// output's own (listed by the output alone) too, while the router's lists are walked
// apart from the telling: each told signal takes its references off those lists, and
// the teardown still gives every reference and record back. An output destroyed alone
// tells the signals it lists.
TEST_F(RouterDestroyTest, EverySignalSourcedThereIsToldOnceAndTakesItsReferencesAway) {
  const WORD references = array_used(atp_reference);
  const WORD nodes = array_used(atp_queue);
  const MEMIDX r = make_router("SOURCES");
  const MEMIDX a = find_router_output(r, "A", TRUE, FALSE);
  const MEMIDX b = find_router_output(r, "B", TRUE, FALSE);
  const MEMIDX c = find_router_output(r, "C", TRUE, FALSE);
  ASSERT_NE(a, NONE);
  ASSERT_NE(b, NONE);
  ASSERT_NE(c, NONE);
  source_side = {r, {{40, a}, {41, a}, {42, b}, {43, b}, {44, c}}};
  for (const auto& [sig, out] : source_side.sources) {
    ASSERT_TRUE(router_output_reference_insert(out, sig, REF_SIGNAL));
    if (sig != 43) ASSERT_TRUE(router_reference_insert(r, sig, REF_SIGNAL));  // 43: its output's list alone
  }
  ASSERT_TRUE(router_output_reference_insert(a, 7, REF_STATDEV));
  const auto saved = router_hooks.signal_source_disconnect;
  router_hooks.signal_source_disconnect = source_side_disconnect;

  router_output_destroy(r, c);
  EXPECT_EQ(recorded.source_disconnect, (std::vector<MEMIDX>{44}));
  recorded.source_disconnect.clear();
  router_destroy(r);
  router_hooks.signal_source_disconnect = saved;

  std::vector<MEMIDX> told = recorded.source_disconnect;
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<MEMIDX>{40, 41, 42, 43}));
  EXPECT_EQ(array_used(atp_reference), references);
  EXPECT_EQ(array_used(atp_queue), nodes);
  MEMIDX index = NONE;
  EXPECT_FALSE(find_router_index("SOURCES", &index));
}

TEST_F(RouterDestroyTest, SignalProcessEventsGoToEveryBoundRouter) {
  const MEMIDX a = make_router("SA");
  const MEMIDX b = make_router("SB");
  const MEMIDX unbound = make_router("SC");
  router_register(3, a, TRUE, recording_init_fnc);
  router_register(4, b, TRUE, recording_init_fnc);
  router_signal_process_start();
  ASSERT_EQ(io_events.size(), 2u);
  for (const IoEvent& e : io_events) {
    EXPECT_EQ(e.event, 13);
    EXPECT_EQ(e.io, NONE);
    EXPECT_NE(e.router, unbound);
    EXPECT_EQ(e.port, e.router == a ? 3 : 4);
  }
  io_events.clear();
  router_signal_process_create(b, 7);
  ASSERT_EQ(io_events.size(), 1u);
  EXPECT_EQ(io_events[0].event, 14);
  EXPECT_EQ(io_events[0].router, b);
  EXPECT_EQ(io_events[0].io, 7);
  io_events.clear();
  router_signal_process_delete(9);
  router_signal_process_end();
  router_signal_process_error();
  std::vector<WORD> codes;
  for (const IoEvent& e : io_events) codes.push_back(e.event);
  EXPECT_EQ(codes, std::vector<WORD>({15, 15, 16, 16, 17, 17}));
}

TEST_F(RouterDestroyTest, OutputInitOffersEveryOutputOfTheRouter) {
  const MEMIDX r = make_router("OI");
  const MEMIDX other = make_router("OTHER");
  find_router_output(r, "A", TRUE, FALSE);
  find_router_output(other, "B", TRUE, FALSE);
  find_router_output(r, "C", TRUE, FALSE);
  router_register(2, r, TRUE, recording_init_fnc);
  recorded.supervisor_events = 0;
  router_output_init(r);
  ASSERT_EQ(io_events.size(), 2u);
  for (const IoEvent& e : io_events) {
    EXPECT_EQ(e.event, 1);
    EXPECT_EQ(e.router, r);
  }
  EXPECT_EQ(recorded.supervisor_events, 1);
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
