// The set-up decision: from the configuration events to port types, driver port lists,
// the channel map, the defaults where no base addresses were given, the time-outs
// (on the tick seam, so 10 s and 15 s pass in milliseconds) and the wait event.
#include <algorithm>
#include <string>
#include <vector>

#include "gpi_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using gpitest::calls_of;
using gpitest::GpiTest;
using gpitest::rec;
using gpitest::z;
using Calls = std::vector<std::string>;

class SetupTest : public GpiTest {
 protected:
  // Runs the decision until it reports the set-up finished (at most `calls` calls,
  // each `step_ms` later on the tick); its output.
  std::string configure_until_finished(int calls = 60, DWORD step_ms = 1000) {
    return qmxtest::captured_stdout([&] {
      for (int i = 0; i < calls && gpiport_configure(); ++i) gpitest::fake_now += step_ms;
    });
  }
  static void read_an_input() { gpiport_input_read(77, 0x10000001, TOOBJ_UMD); }
  static void dr(WORD port, WORD model, BOOL create = TRUE) {
    gpiport_event(GPIPEVT_DR_, create, port, model, 1, 0);
  }
};

TEST_F(SetupTest, DgAndDtListsSetEveryDriverUpOnce) {
  ASSERT_TRUE(call(gpiport_device_type, z("120000D0005")));
  ASSERT_TRUE(call(gpiport_port_create, z("120400D1800")));
  BOOL more = TRUE;
  const std::string out = qmxtest::captured_stdout([&] { more = gpiport_configure(); });
  EXPECT_FALSE(more);
  EXPECT_EQ(calls_of("5311"), (Calls{"5311.inputs_setup([(2<<16)|1024])"}));
  EXPECT_EQ(calls_of("5312"), (Calls{"5312.inputs_setup([(13<<16)|6144])"}));
  EXPECT_EQ(calls_of("RPP"), (Calls{"RPP.inputs_setup([])"}));
  EXPECT_EQ(qmxtest::count_of(out, "GPI ports setup finished "), 1u) << out;
  EXPECT_EQ(rec().zez, (std::vector<std::vector<DWORD>>{{2, 94}, {13, 116}}));
  EXPECT_EQ(gpiport_dg_rxd, ME_DONE);
  EXPECT_EQ(gpiport_dt_rxd, ME_DONE);
  // The next call only releases the waiting driver tasks; nothing is printed again.
  EXPECT_TRUE(gpiport_setup_wait_in_progress());
  const std::string again = qmxtest::captured_stdout([&] { EXPECT_FALSE(gpiport_configure()); });
  EXPECT_FALSE(gpiport_setup_wait_in_progress());
  EXPECT_EQ(again.find("GPI ports setup finished"), std::string::npos);
  // Reads now reach the drivers by their channels.
  rec().calls.clear();
  for (WORD c : {1023, 1024, 6144}) gpiport_input_read(c, 0x10000001, TOOBJ_UMD);
  EXPECT_EQ(rec().calls, (Calls{"5311.read(1024)", "5312.read(6144)"}));
}

// A DG list with a serial port, no DT list and an input read: the first pass sets the
// port up at 0 (it is still untyped then), the next restores 1024 and hands the list over
// again with the rebuilt map.
TEST_F(SetupTest, AnUntypedDgPortIsFirstSetUpAtZeroThenAtItsBase) {
  ASSERT_TRUE(call(gpiport_port_create, z("120400")));
  read_an_input();
  configure_until_finished();
  EXPECT_EQ(calls_of("5311"), (Calls{"5311.inputs_setup([(2<<16)|0])", "5311.inputs_setup([(2<<16)|1024])"}));
  EXPECT_EQ(gpiport_channel(1024).port_type, GPIPORTTYPE_5311);
  EXPECT_EQ(gpiport_channel(1023).port_type, GPIPORTTYPE_UNKNOWN);
}

struct DefaultCase {
  const char* name;
  std::vector<std::pair<WORD, WORD>> routers;  // DR: port, model
  bool sd_5312;                                // a 5312 device over TCP defined
  Calls calls;                                 // inputs_setup calls of every kind, in order
};

class DefaultsTest : public SetupTest, public ::testing::WithParamInterface<DefaultCase> {};

const DefaultCase kDefaults[] = {
    {"no GPI port: port 6 as a 5311 port", {}, false, {"5311.inputs_setup([(6<<16)|0])"}},
    {"one remote panel and one 5311 port", {{1, 32}, {4, 94}}, false,
     {"5311.inputs_setup([(4<<16)|0])", "RPP.inputs_setup([(1<<16)|5120])"}},
    {"two 5311 ports: nothing", {{4, 94}, {5, 95}}, false, {}},
    {"one 5312 port", {}, true, {"5312.inputs_setup([(13<<16)|0])"}},
};

TEST_P(DefaultsTest, AnEmptyDgListAndAnInputRead) {
  const DefaultCase& c = GetParam();
  ASSERT_TRUE(call(gpiport_port_create, z("1")));
  for (const auto& [port, model] : c.routers) dr(port, model);
  if (c.sd_5312) gpiport_event(GPIPEVT_SD_, TRUE, 0, 0, 0x10000007, 54);
  read_an_input();
  const std::string out = configure_until_finished();
  Calls setups;
  for (const std::string& call : rec().calls)
    if (call.find("inputs_setup") != std::string::npos) setups.push_back(call);
  EXPECT_EQ(setups, c.calls);
  EXPECT_TRUE(gpiport_events_finished) << out;
  if (c.routers.empty() && !c.sd_5312) {
    EXPECT_EQ(gpiport_iv_request, IVR_HANDLED);
    EXPECT_EQ(gpiport_ctrl[6].type, GPIPORTTYPE_5311);
    EXPECT_EQ(gpiport_channel(0).port_type, GPIPORTTYPE_5311);
  }
  if (c.sd_5312) {
    // The device waits one pass for port 13's base (registering the port each time).
    EXPECT_EQ(calls_of("5312"), (Calls{"5312.port_register()", "5312.inputs_setup([(13<<16)|0])",
                                       "5312.port_register()", "5312.port_setup(0,1)",
                                       "5312.device_setup(268435463,1)"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DefaultsTest, ::testing::ValuesIn(kDefaults), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// No GPI configuration: the overall time-out (10 s after the last event) sets the wait
// event and counts the set-up as finished, with nothing set up.
TEST_F(SetupTest, NoConfigurationFinishesAtTheTimeOut) {
  const DWORD start = gpitest::fake_now;
  DWORD released = 0;
  qmxtest::captured_stdout([&] {
    for (int i = 0; i < 30 && released == 0; ++i) {
      gpiport_configure();
      if (!gpiport_setup_wait_in_progress()) released = gpitest::fake_now - start;
      gpitest::fake_now += 1000;
    }
  });
  EXPECT_EQ(released, 10000u);
  EXPECT_TRUE(gpiport_events_finished);
  EXPECT_TRUE(rec().calls.empty());
}

// A 5312 device defined while no DG list gives port 13 a base: the device waits until
// its change timer drops it (15 s), then port 13 is set up by default at 6144 over UDP.
TEST_F(SetupTest, A5312DeviceWithoutABaseLeadsToTheDefault5312Port) {
  gpiport_event(GPIPEVT_SD_, TRUE, 0, 0, 0x10000007, 54);
  gpitest::fake_step = 100;
  const std::string out = configure_until_finished(60, 1000);
  EXPECT_NE(out.find("Setting up default 5312 port at GPI addr 6144 "), std::string::npos) << out;
  const Calls calls = calls_of("5312");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "5312.port_register()");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "5312.port_setup(6144,0)"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "5312.device_setup(268435463,1)"), calls.end());
  EXPECT_EQ(static_cast<WORD>(gpiport_ctrl[13].base_address), GPI_BASE_NONE);
  EXPECT_TRUE(gpiport_events_finished);
}

TEST_F(SetupTest, RouterAndOutputControlEventsTypeThePorts) {
  debug_flag[31] = FALSE;  // the module's debug output off, as a unit starts
  dr(2, 94);
  call(gpiport_device_type, z("1D0005"));           // port 13 a 5312 port
  gpiport_event(GPIPEVT_OC_, TRUE, 7, 0, 0, 117);   // an untyped port: OTHER
  dr(9, 94, FALSE);                                 // a removal is only shown
  gpiport_event(GPIPEVT_SD_, FALSE, 2, 0, 0x10000007, 11);  // and a device's
  gpiport_event(GPIPEVT_DR_, TRUE, 10, 94, 2, 0);   // another unit's router
  std::string out = qmxtest::captured_stdout([] { gpiport_configure(); });
  EXPECT_EQ(gpiport_ctrl[2].type, GPIPORTTYPE_5311);
  // Later events (a pass takes the router definitions before the output controls).
  dr(2, 32);                                        // a 5311 port becomes a remote-panel bus
  gpiport_event(GPIPEVT_OC_, TRUE, 13, 0, 0, 117);  // an OC on the 5312 port: OTHER
  dr(7, 32);                                        // and OTHER stays
  out += qmxtest::captured_stdout([] { gpiport_configure(); });
  EXPECT_EQ(gpiport_ctrl[2].type, GPIPORTTYPE_ZOVIR);
  EXPECT_EQ(gpiport_ctrl[13].type, GPIPORTTYPE_OTHER);
  EXPECT_EQ(gpiport_ctrl[7].type, GPIPORTTYPE_OTHER);
  EXPECT_EQ(gpiport_ctrl[9].type, GPIPORTTYPE_UNKNOWN);
  EXPECT_EQ(gpiport_ctrl[10].type, GPIPORTTYPE_UNKNOWN);
  // A removal's trace is printed under the module's debug flag alone.
  EXPECT_EQ(out.find("delete message ignored"), std::string::npos) << out;
  debug_flag[31] = TRUE;
  dr(9, 94, FALSE);
  out = qmxtest::captured_stdout([] { gpiport_configure(); });
  debug_flag[31] = FALSE;
  EXPECT_NE(out.find("GPIPORT DR: delete message ignored "), std::string::npos) << out;
}

// A device removed, or made anew, before the set-up took its definition: the waiting
// definition goes, for every GPI device kind, so the late set-up never meets an index
// that names another device by then (it stopped the unit on a 5312 device set-up).
class ForgetTest : public SetupTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(ForgetTest, ARemovedOrRedefinedDeviceLeavesNoWaitingDefinition) {
  const DWORD type = GetParam();
  constexpr SDVIDX kGone = 0x10000007, kStays = 0x10000008;
  gpiport_event(GPIPEVT_SD_, TRUE, 2, 16, kGone, type);
  gpiport_event(GPIPEVT_SD_, TRUE, 2, 24, kStays, type);
  gpiport_event(GPIPEVT_SD_, FALSE, 2, 16, kGone, type);
  auto waiting = events(GPIPEVT_SD_);
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].info[2], kStays);
  EXPECT_TRUE(waiting[0].create);
  EXPECT_EQ(waiting[1].info[2], kGone);  // the removal itself, only shown by the set-up
  EXPECT_FALSE(waiting[1].create);
  // Defined anew as another kind at the same index: only the newest definition waits.
  gpiport_event(GPIPEVT_SD_, TRUE, 2, 24, kStays, 54);
  waiting = events(GPIPEVT_SD_);
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[1].info[2], kStays);
  EXPECT_EQ(waiting[1].info[3], 54u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForgetTest, ::testing::Values(11u, 43u, 44u, 30u, 31u, 41u, 42u, 54u, 55u));

// The set-up of the 5312 port after a burst: the removed device is never set up, the one
// that stays is, once.
TEST_F(SetupTest, TheSetUpAfterABurstSetsUpOnlyTheDevicesStillThere) {
  ASSERT_TRUE(call(gpiport_port_create, z("1D0400")));  // port 13 at 1024
  gpiport_event(GPIPEVT_SD_, TRUE, 13, 0, 0x10000007, 54);
  gpiport_event(GPIPEVT_SD_, TRUE, 13, 0, 0x10000009, 54);
  gpiport_event(GPIPEVT_SD_, FALSE, 13, 0, 0x10000007, 54);
  gpitest::fake_step = 100;
  configure_until_finished(60, 1000);
  const Calls calls = calls_of("5312");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "5312.device_setup(268435463,1)"), 0) << testing::PrintToString(calls);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "5312.device_setup(268435465,1)"), 1) << testing::PrintToString(calls);
}

}  // namespace

}  // namespace QMX_UNITY_ID
