// Info words, the take timer, preferences, IP ports, readiness of output control and
// the network bookkeeping of outputs.
#include <string>
#include <vector>

#include "comm/comm_class.h"
#include "router/rinfo.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

// The clock seam: tests move it by hand.
DWORD fake_now = 1000;
// Installed as router_clock in SetUp, so time stands still until a test adds to fake_now. Limits
// can therefore be hit to the millisecond.
DWORD fake_clock() { return fake_now; }

// One router "I" with one output and one input, plus clean global state for the timers, the
// readiness logic and the preference table.
class InfoTest : public RouterTest {
 protected:
  // The clock, the tally start time, the readiness state and the preferences are global, so they
  // are put in a known state before the router is made. A start time of -1 stands for no enable
  // time.
  void SetUp() override {
    RouterTest::SetUp();
    saved_clock_ = router_clock;
    router_clock = fake_clock;
    fake_now = 1000;
    router_hooks.tally_start_time_set(-1);
    router_oc_state_reset();
    router_prefs_init();
    r_ = make_router("I");
    o_ = find_router_output(r_, "OUT", TRUE, FALSE);
    i_ = find_router_input(r_, "IN", TRUE, FALSE);
  }
  // The same globals are reset again so that an armed enable time or a filled preference table
  // does not leak into the next test. The real clock goes back before the base class tears down.
  void TearDown() override {
    router_hooks.tally_start_time_set(-1);
    router_oc_state_reset();
    router_prefs_init();
    router_clock = saved_clock_;
    RouterTest::TearDown();
  }
  MEMIDX r_ = NONE, o_ = NONE, i_ = NONE;

 private:
  DWORD (*saved_clock_)() = nullptr;
};

// ---- Info words ----

struct InfoCase {
  const char* name;
  int kind;  // 0 router, 1 output, 2 input
  // The table uses the last valid slot and the first invalid one: 3 and 4 for a router, 7 and 8
  // for an output or input.
  WORD slot;
  bool stored;
  const char* report;  // "" none
};

TEST_F(InfoTest, InfoSlotsAndNoneIndexes) {
  const InfoCase cases[] = {
      {"router_slot3", 0, 3, true, ""},         {"router_slot4", 0, 4, false, ""},
      {"output_slot7", 1, 7, true, ""},         {"output_slot8", 1, 8, false, "FATAL"},
      {"input_slot7", 2, 7, true, ""},          {"input_slot8", 2, 8, false, "FATAL"},
  };
  for (const InfoCase& c : cases) {
    const std::string out = captured([&] {
      if (c.kind == 0) router_info_set(r_, c.slot, 0xBEEF);
      if (c.kind == 1) router_output_info_set(o_, c.slot, 0xBEEF);
      if (c.kind == 2) router_input_info_set(i_, c.slot, 0xBEEF);
    });
    // Seeded with a value no setter wrote. After a refused slot the return value is 0 but this
    // must still be 0x1111, which shows the getter left it alone instead of writing 0.
    WORD through = 0x1111;
    WORD got = c.kind == 0 ? router_info_get(r_, c.slot, &through)
               : c.kind == 1 ? router_output_info_get(o_, c.slot, &through)
                             : router_input_info_get(i_, c.slot, &through);
    EXPECT_EQ(got, c.stored ? 0xBEEF : 0) << c.name;
    EXPECT_EQ(through, c.stored ? 0xBEEF : 0x1111) << c.name;
    if (*c.report)
      EXPECT_EQ(count_of(out, c.report), 1u) << c.name << out;
    else
      EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << c.name << out;
  }
  // None indexes: setters SOFTWARE, getters FATAL.
  std::string out = captured([&] {
    // Two setters with a NONE index, one report from each, hence the count of 2 below.
    router_info_set(NONE, 0, 1);
    router_output_info_bitset(NONE, 0, 1, 1);
  });
  EXPECT_EQ(count_of(out, "SOFTWARE"), 2u);
  out = captured([&] { EXPECT_EQ(router_input_info_get(NONE, 0, nullptr), 0); });
  EXPECT_EQ(count_of(out, "FATAL"), 1u);
  // Bitset replaces the masked bits.
  router_output_info_set(o_, 2, 0x1234);
  // The mask 0x00F0 clears the third hex digit from the left, 0x1234 to 0x1204, and the value
  // 0x0050 then fills it: 0x1254.
  router_output_info_bitset(o_, 2, 0x00F0, 0x0050);
  EXPECT_EQ(router_output_info_get(o_, 2, nullptr), 0x1254);
  // Slot 8 is out of range here too, but the bitset form stays silent where the plain setter
  // reports FATAL.
  out = captured([&] { router_input_info_bitset(i_, 8, 0xFF, 0xFF); });
  EXPECT_TRUE(out.empty()) << out;
}

// ---- Timer ----

TEST_F(InfoTest, TakeTimerCountsDownAndStops) {
  // A positive argument starts the timer, 0 reads it and -1 stops it. The result describes the
  // state before the call, so starting an idle timer gives 0.
  EXPECT_EQ(router_output_timer(o_, 5000), 0);
  fake_now += 1000;
  // A read returns what the previous call left and then takes off the time passed. Here it returns
  // 5000 and leaves 4000; the next read, 3000 later, returns 4000 and leaves 1000; after 999 more
  // it returns 1000 and leaves 1.
  EXPECT_EQ(router_output_timer(o_, 0), 5000);
  fake_now += 3000;
  EXPECT_EQ(router_output_timer(o_, 0), 4000);
  fake_now += 999;
  EXPECT_EQ(router_output_timer(o_, 0), 1000);
  fake_now += 1;
  // The last millisecond is gone, so the answer changes to -1. It stays -1 on further reads until
  // the timer is stopped with -1.
  EXPECT_EQ(router_output_timer(o_, 0), -1);
  EXPECT_EQ(router_output_timer(o_, 0), -1);
  EXPECT_EQ(router_output_timer(o_, -1), -1);
  fake_now += 10000;
  // After the stop the timer is idle again and reads 0, however much time has passed.
  EXPECT_EQ(router_output_timer(o_, 0), 0);
  const std::string out = captured([&] { EXPECT_EQ(router_output_timer(NONE, 0), 0); });
  EXPECT_EQ(count_of(out, "SOFTWARE"), 1u);
}

// ---- Preferences ----

std::vector<std::pair<MEMIDX, WORD>> prefs_events;
// Bound as the driver's callback. It keeps the router and the event code, which is enough to see
// who was told of new preferences.
BOOL prefs_recorder(PPORT, MEMIDX router, MEMIDX, WORD event) {
  prefs_events.push_back({router, event});
  return TRUE;
}

TEST_F(InfoTest, PreferencesKeptAppliedAndBounded) {
  prefs_events.clear();
  char text[ROUTER_PREFS_SIZE];
  // Set before the router exists: kept, copied in when its name is given.
  router_prefs_save(SV_ROUTER_PREFS, "LATER", "speed=9600");
  // Making the router does not copy the kept text by itself; the first retrieve below is still
  // empty until router_prefs_store is called with the name.
  const MEMIDX later = make_router("LATER");
  router_prefs_retrieve(later, text, sizeof text);
  EXPECT_STREQ(text, "");
  router_prefs_store("LATER");
  router_prefs_retrieve(later, text, sizeof text);
  EXPECT_STREQ(text, "speed=9600");
  EXPECT_TRUE(prefs_events.empty());  // no driver bound: no event 20
  // With a driver bound, the next save both replaces the text and raises event 20 for this router.
  router_port_set(later, 2, prefs_recorder);
  router_prefs_save(SV_ROUTER_PREFS, "LATER", "speed=19200");
  ASSERT_EQ(prefs_events.size(), 1u);
  EXPECT_EQ(prefs_events[0], std::make_pair(later, WORD{20}));
  // A size of 6 leaves room for five characters and the NUL, so "speed=19200" is cut to "speed".
  router_prefs_retrieve(later, text, 6);
  EXPECT_STREQ(text, "speed");
  // 31 more names fill the table; the 33rd is dropped, a known one still replaced.
  for (int n = 0; n < 31; ++n) router_prefs_save(SV_ROUTER_PREFS, ("P" + std::to_string(n)).c_str(), "x");
  router_prefs_save(SV_ROUTER_PREFS, "I", "dropped");
  router_prefs_retrieve(r_, text, sizeof text);
  EXPECT_STREQ(text, "");
  // "LATER" already has an entry, so the full table does not stand in the way of a new text for
  // it.
  router_prefs_save(SV_ROUTER_PREFS, "LATER", "again");
  router_prefs_retrieve(later, text, sizeof text);
  EXPECT_STREQ(text, "again");
  // Unbinds the driver, so that later events of this router no longer reach prefs_recorder.
  router_port_set(later, NONE, nullptr);
}

// ---- IP ports ----

TEST_F(InfoTest, IpPortsFromFormatOrModelDefault) {
  // The model numbers are searched for, not fixed: one network router model, and one router model
  // that is not a network router. Output printed while probing is swallowed by captured.
  WORD network = 0, other = 0;
  bool found_network = false, found_other = false;
  captured([&] {
    for (WORD m = 1; m < 91 && !(found_network && found_other); ++m) {
      if (!found_network && comm_network_router2(m)) network = m, found_network = true;
      if (!found_other && comm_device_type_router(m) && !comm_network_router2(m)) other = m, found_other = true;
    }
  });
  ASSERT_TRUE(found_network && found_other);
  // One port in the format serves for both, two ports are taken in order, and a serial format
  // without ports falls back to the model's default. A model that is no network router gets 0 and
  // 0 even with ":2000".
  struct Case {
    WORD model;
    const char* format;
    WORD p1, p2;
  } cases[] = {{network, ":2000", 2000, 2000},
               {network, ":2000:2001", 2000, 2001},
               {network, "9600N81", comm_get_device_ipport(network, r_), comm_get_device_ipport(network, r_)},
               {other, ":2000", 0, 0}};
  for (const Case& c : cases) {
    // Seeded with 1 so that an expected 0 must have been written by the call.
    WORD p1 = 1, p2 = 1;
    captured([&] { router_get_ipport(c.model, r_, c.format, &p1, &p2); });
    EXPECT_EQ(p1, c.p1) << c.format;
    EXPECT_EQ(p2, c.p2) << c.format;
  }
}

// ---- Readiness ----

TEST_F(InfoTest, NoEnableTimeMeansAlwaysReady) {
  // Without an enable time, online events neither start a wait nor a forced update, and the start
  // time stays at -1.
  EXPECT_TRUE(router_oc_ready(r_));
  router_oc_reset(TRUE, FALSE);
  router_oc_reset(TRUE, FALSE);
  EXPECT_EQ(router_hooks.tally_start_time_get(), -1);
  EXPECT_TRUE(router_oc_ready(r_));
  EXPECT_FALSE(roc_forced_update_in_progress());
}

TEST_F(InfoTest, EnableTimeWaitsForTallyStartAndOnlineDevices) {
  // Arming moves the start time from -1 to 0. That 0 means the wait is armed but has no beginning
  // yet, so the router is not ready.
  router_oc_enable_time(r_, 20000);
  EXPECT_EQ(router_hooks.tally_start_time_get(), 0);
  EXPECT_FALSE(router_oc_ready(r_));  // armed, tally not started
  router_hooks.tally_start_time_set(static_cast<LONG>(fake_now));  // the tally task starts
  router_oc_reset(FALSE, FALSE);                                   // the hold starts: 30 s
  // The limit is inclusive: at 19999 ms the router is not ready, at 20000 ms it is.
  fake_now += 19999;
  EXPECT_FALSE(router_oc_ready(r_));
  fake_now += 1;
  EXPECT_TRUE(router_oc_ready(r_));
  fake_now += 10000;  // 30 s
  router_oc_reset(FALSE, FALSE);
  EXPECT_TRUE(router_oc_ready(r_));
  fake_now += 10000;  // 40 s: a device comes online after the hold
  // An online event after the hold restarts the full 20000 ms wait and opens a forced update,
  // although the router was ready a moment ago.
  router_oc_reset(TRUE, FALSE);
  EXPECT_FALSE(router_oc_ready(r_));
  EXPECT_TRUE(roc_forced_update_in_progress());
  fake_now += 13332;
  EXPECT_TRUE(roc_forced_update_in_progress());
  fake_now += 1;
  EXPECT_TRUE(roc_forced_update_in_progress());  // runs down on this call
  EXPECT_FALSE(roc_forced_update_in_progress());
  // 13333 ms have passed since the restart, so this step brings the total to 19999, one short of
  // ready.
  fake_now += 20000 - 13333 - 1;
  EXPECT_FALSE(router_oc_ready(r_));
  fake_now += 1;
  EXPECT_TRUE(router_oc_ready(r_));
}

TEST_F(InfoTest, OfflineDuringTheHoldEndsItFifteenSecondsLater) {
  // The hold would run to 30 s. Going offline at 26 s moves its end to about 41 s, and the window
  // of 40 to 42 allows for the one second steps.
  router_oc_enable_time(r_, 5000);
  router_hooks.tally_start_time_set(static_cast<LONG>(fake_now));
  router_oc_reset(FALSE, FALSE);  // hold starts
  for (int s = 0; s < 25; ++s) {
    fake_now += 1000;
    router_oc_reset(FALSE, FALSE);
  }
  fake_now += 1000;  // 26 s: offline, 1 s since the previous cycle
  router_oc_reset(FALSE, TRUE);
  int seconds = 26;
  // Online events are offered once a second. Those inside the hold do nothing; the first one after
  // it sets the start time to the current clock and ends the loop. The bound of 60 ends it if none
  // acts, and the upper check then fails.
  while (seconds < 60) {
    fake_now += 1000;
    ++seconds;
    router_oc_reset(TRUE, FALSE);
    if (router_hooks.tally_start_time_get() == static_cast<LONG>(fake_now)) break;  // the online event acted
  }
  EXPECT_GE(seconds, 40);
  EXPECT_LE(seconds, 42);
}

// ---- Network bookkeeping ----

TEST_F(InfoTest, SubscribedNodesHostChecksAndRoundTrip) {
  router_output_gblnet_node_insert(o_, 5);
  // Node 5 is inserted twice but listed once; the scan gives 5 and 9 in the order of insertion.
  router_output_gblnet_node_insert(o_, 5);
  router_output_gblnet_node_insert(o_, 9);
  // The scan callback captures nothing, so it can reach the vector only because that is static. It
  // is cleared because a static outlives one run of the test.
  static std::vector<WORD> seen;
  seen.clear();
  router_output_gblnet_list_scan(o_, [](MEMIDX, WORD node) { seen.push_back(node); });
  EXPECT_EQ(seen, (std::vector<WORD>{5, 9}));

  // The output's host is stored as 3 while the router has none yet, which gives the message about
  // the unknown node.
  std::string out = captured([&] { router_output_host_index(o_, 3, TRUE); });
  EXPECT_EQ(count_of(out, "host node unknown ???"), 1u) << out;
  router_host_index(r_, 2, TRUE);
  // With FALSE nothing is stored: the call returns the stored 3, and the message compares the 4
  // passed in with the router's host 2.
  out = captured([&] { EXPECT_EQ(router_output_host_index(o_, 4, FALSE), 3); });
  char expected[120];
  snprintf(expected, sizeof expected, "GLBNET: dest'n %d::%d hostnode=4 != rtr=2 ", r_, o_);
  EXPECT_EQ(count_of(out, expected), 1u) << out;
  // With TRUE the call stores 77 and returns the earlier value, here NONE. The next call, with
  // FALSE, reads 77 back.
  EXPECT_EQ(router_queue_location(1, r_, 77, TRUE), NONE);
  EXPECT_EQ(router_queue_location(1, r_, 0, FALSE), 77);
  out = captured([&] { EXPECT_EQ(router_output_queue_location(4, o_, 1, TRUE), 0); });
  EXPECT_EQ(count_of(out, "Router host ID error "), 1u);
  // Taken before "SUB" exists, so the final comparison covers every node added for it.
  const WORD nodes = array_used(atp_queue);

  // Destroying a subscribed output gives its nodes back.
  const MEMIDX sub = find_router_output(r_, "SUB", TRUE, FALSE);
  // Inserts ten nodes, 0, 7 and so on up to 63.
  for (WORD node = 0; node < 64; node += 7) router_output_gblnet_node_insert(sub, node);
  router_output_destroy(r_, sub);
  EXPECT_EQ(array_used(atp_queue), nodes);
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
