// MVS-8000 and MVS-8000X status decoding: the message kinds on crosspoints and tally
// sets, unknown and short messages, and the router model built at set-up.
#include "drivers/switcher/mvs8000_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::mvstest;

namespace mvstest {
namespace {

// Both builds can attach to this one port number in the same test, because each keeps its own port
// records.
constexpr LPORT kPort = 4;

using Mvs8000DecodeTest = Mvs8000Test;

// The two routers live through the whole table and every row is checked right after its message,
// so a row that expects no change relies on the crosspoint or tally set an earlier row left
// behind.
TEST_F(Mvs8000DecodeTest, MessagesSetCrosspointsAndTallySets) {
  struct Step {
    const char* what;
    bool x;
    Bytes message;
    const char* output;
    std::set<std::string> sources;  // the output's sources afterwards
  };
  // Row order matters: the five-byte tally message carries only zeros, so 121 surviving it shows
  // it was rejected, while the six-byte one clears the set. Bit 7 is masked off the data byte, so
  // 0xC1 gives 0x41, crosspoint 65. In the X rows 0x81 0x05 gives 1 * 256 + 5 = 261, with bit 7 of
  // 0x81 as the high tally.
  const Step steps[] = {
      {"aux 1 on 5", false, {0x30, 0x80, 0x05}, "AUX1", {"5"}},
      {"crosspoint 65 is named 81", false, {0x00, 0x80, 0x41}, "PPBKGDA", {"81"}},
      {"bit 7 of the data byte is ignored", false, {0x00, 0x80, 0xC1}, "PPBKGDA", {"81"}},
      {"tally group 0 bit 0 is source 120", false, {0x24, 0x91, 0xFF, 0x80, 0x00, 0x01}, "GP1RED", {"121"}},
      {"five bytes are too short", false, {0x24, 0x91, 0xFF, 0x00, 0x00}, "GP1RED", {"121"}},
      {"an empty mask clears", false, {0x24, 0x91, 0xFF, 0x00, 0x00, 0x00}, "GP1RED", {}},
      {"crosspoint 0 changes nothing", false, {0x30, 0x80, 0x80}, "AUX1", {"5"}},
      {"a data byte of 0 changes nothing", false, {0x30, 0x80, 0x00}, "AUX1", {"5"}},
      {"an echo of a request is no bus", false, {0x30, 0x00, 0x07}, "AUX1", {"5"}},
      {"FM 2 on 3", false, {0x15, 0x80, 0x10, 0x03}, "FM2", {"3"}},
      {"X: source 261 with high tally", true, {0x00, 0xC0, 0x81, 0x05}, "PPBKGDA", {"ME3PROCK"}},
      {"X: the re-entry is on PP", true, {0x00, 0xC0, 0x81, 0x05}, "PP", {"PPBKGDA"}},
      {"X: without high tally it leaves PP", true, {0x00, 0xC0, 0x01, 0x05}, "PP", {}},
      {"X: the crosspoint stays", true, {0x00, 0xC0, 0x01, 0x05}, "PPBKGDA", {"ME3PROCK"}},
      {"X: CCR2 on 1", true, {0x29, 0x82, 0x00, 0x01}, "CCR2", {"1"}},
      {"X: tally bit 183 is COLBG2", true, {0x24, 0xD1, 0xFF, 0x00, 0x40, 0x00, 0x00, 0x80}, "GP1RED", {"COLBG2"}},
  };
  MEMIDX router8000 = NONE;
  MEMIDX routerx = NONE;
  const WORD r8000 = attach(false, "MV", kPort, &router8000);
  const WORD rx = attach(true, "MX", kPort, &routerx);
  // The record number indexes the port records, so the test must stop here if either attach got
  // none.
  ASSERT_LT(r8000, MVS_PORTS);
  ASSERT_LT(rx, MVS_PORTS);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    process(s.x, s.x ? rx : r8000, s.message);
    EXPECT_EQ(sources(s.x ? routerx : router8000, s.output), s.sources);
  }
}

TEST_F(Mvs8000DecodeTest, UnknownAndShortMessagesGiveNoBus) {
  const WORD r = attach(false, "MV", kPort);
  ASSERT_LT(r, MVS_PORTS);
  struct Case {
    Bytes message;
    // MVS8000_BUSES is one past the last bus number and stands for no bus.
    WORD bus;
  };
  // Rejected rows differ little from accepted ones: 0xB0 is 0x30 with bit 7 set, and 0x14 0x80
  // 0x10 ends before the source byte that a four-byte FM message carries.
  const Case cases[] = {
      {{0x30, 0x80, 0x05}, 8},
      {{0x60, 0x80, 0x05}, 56},
      {{0x03, 0x91, 0x05}, 110},
      {{0x30, 0x00, 0x05}, MVS8000_BUSES},  // an echo
      {{0xB0, 0x80, 0x05}, MVS8000_BUSES},  // bit 7 of the first byte
      {{0x70, 0x80, 0x05}, MVS8000_BUSES},
      {{0x24}, MVS8000_BUSES},
      {{0x30, 0x80}, MVS8000_BUSES},  // without its data byte
      {{0x14, 0x80, 0x10}, MVS8000_BUSES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.message));
    EXPECT_EQ(process(false, r, c.message), c.bus);
  }
}

TEST_F(Mvs8000DecodeTest, AShortCrosspointMessageIgnoresWhatAnEarlierMessageLeftInItsSlot) {
  MEMIDX router = NONE;
  const WORD r = attach(false, "MV", kPort, &router);
  ASSERT_LT(r, MVS_PORTS);
  // The first byte is the length. The message is framed into the ring but not processed, so AUX1
  // stays empty and 0x07 stays behind at index 2 of its slot.
  bytes_in(false, r, {0x03, 0x30, 0x80, 0x07});
  // Fifteen more messages bring the ring round to the same slot.
  for (int i = 0; i < 15; ++i) {
    MVS_PORT& p = mvs8000_port[r];
    // Marks what has arrived as taken. Without this the ring would reach fifteen undelivered
    // messages and drop the next length byte.
    p.rx_get = p.rx_put2.load();
    bytes_in(false, r, {0x01, 0x70});
  }
  MVS_PORT& p = mvs8000_port[r];
  p.rx_get = p.rx_put2.load();
  bytes_in(false, r, {0x02, 0x30, 0x80});
  const MVS_RXBUFFER& slot = p.rx_buffer[p.rx_put2];
  ASSERT_EQ(slot.bytecount, 2);
  // Proves the set-up: without the old byte in place the next two checks would pass for the wrong
  // reason.
  EXPECT_EQ(slot.buffer[2], 0x07);  // the earlier message's byte is still there
  // The byte count of 2 has to decide here. Reading index 2 regardless would put source 7 on AUX1.
  EXPECT_EQ(mvs_status_process(mvs8000_build, r, slot.buffer, slot.bytecount), MVS8000_BUSES);
  EXPECT_EQ(sources(router, "AUX1"), std::set<std::string>{});
}

TEST_F(Mvs8000DecodeTest, TheNullMaskLeavesTheOutputAndArmsTheTimerOnlyWhenDetectionIsOn) {
  MEMIDX router = NONE;
  const WORD r = attach(true, "MX", kPort, &router);
  ASSERT_LT(r, MVS_PORTS);
  const Bytes some = {0x24, 0xD1, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01};  // source "1"
  const Bytes none = {0x24, 0xD1, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
  process(true, r, some);
  // Unlike the MVS8000 build, where an empty mask clears the output, the X build keeps source 1.
  process(true, r, none);
  EXPECT_EQ(sources(router, "GP1RED"), std::set<std::string>{"1"});
  EXPECT_EQ(mvs8000x_port[r].rx_null_timer, 0);
  mvs8000x_paramset_fnc(kPort, "MVS8000X:DetectNullMsg=enable");
  EXPECT_TRUE(mvs8000x_settings.null_message_detect);
  process(true, r, none);
  // No task pass runs in between, so the timer still holds its full value.
  EXPECT_EQ(mvs8000x_port[r].rx_null_timer, MVS_NULL_TIMER_MS);
  EXPECT_EQ(sources(router, "GP1RED"), std::set<std::string>{"1"});
  process(true, r, some);
  // A non-empty mask disarms the timer.
  EXPECT_EQ(mvs8000x_port[r].rx_null_timer, 0);
}

TEST_F(Mvs8000DecodeTest, TheModelHasOneOutputPerBusWithItsNumberAndXReentries) {
  for (bool x : {false, true}) {
    SCOPED_TRACE(x);
    MEMIDX router = NONE;
    const WORD r = attach(x, x ? "MX" : "MV", x ? 5 : 6, &router);
    ASSERT_LT(r, MVS_PORTS);
    const MVS_BUILD& b = build(x);
    for (WORD bus = 0; bus < b.buses; ++bus) {
      const MEMIDX o = b.ports[r].bus_ctrl[bus].output_index;
      ASSERT_NE(o, NONE) << bus;
      WORD info = NONE;
      router_output_info_get(o, 0, &info);
      EXPECT_EQ(info, bus);
      // Only the X build has re-entries, on buses 73 to 216 with both ends included; with x false
      // the expected value is false for every bus.
      EXPECT_EQ(b.ports[r].bus_ctrl[bus].reentry_input_index != NONE, x && bus >= 73 && bus <= 216) << bus;
    }
    // Looking outputs up by name ties the names to bus numbers: ME3UTIL3 must be bus 110, the last
    // one of the MVS8000 build.
    EXPECT_EQ(get_router_output_index(router, x ? "ME5K8SRC" : "ME3UTIL3", 1), b.ports[r].bus_ctrl[x ? 216 : 110].output_index);
    EXPECT_EQ(get_router_output_index(router, "EPVW", 1), b.ports[r].bus_ctrl[x ? 37 : 23].output_index);
  }
}

}  // namespace
}  // namespace mvstest

}  // namespace QMX_UNITY_ID
