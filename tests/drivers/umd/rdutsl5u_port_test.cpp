// TSL 5.0 UDP driver over loopback: destinations, the start-up wait and first pass,
// changeover, the background refresh, removal and the life of driver ports.
#include <gtest/gtest.h>

#include "comm/udp/comudp2.h"
#include "rdutsl5u_test_util.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using tsl5test::FakeUdpDisplay;
using tsl5test::hex;
using tsl5test::packet_hex;
using tsl5test::wait_until;

class Tsl5uPort : public tsl5test::Tsl5uTest {
 protected:
  // The INDEX bytes of the datagrams received, in order.
  static std::vector<WORD> indexes(FakeUdpDisplay& d) {
    std::vector<WORD> out;
    for (const auto& g : d.datagrams())
      if (g.bytes.size() >= 8) out.push_back(static_cast<WORD>(g.bytes[6] | (g.bytes[7] << 8)));
    return out;
  }
};

// "DefaultPort_<port name>" gives the displays of that name its UDP port; two displays
// of one port at two addresses each get their own datagrams.
TEST_F(Tsl5uPort, DefaultPortVariableAndOwnAddresses) {
  FakeUdpDisplay a("127.0.0.2");
  FakeUdpDisplay b("127.0.0.3", a.port());
  ASSERT_TRUE(b.bound());
  option("DefaultPort_DEST", std::to_string(a.port()).c_str());
  bind("DEST::a", 31, "AT TWO", a.address(), 0);
  bind("DEST::b", 32, "AT THREE", b.address(), 0);
  EXPECT_EQ(rdutsl5u_ipport(rdutsl5u_port_of("DEST")), a.port());
  EXPECT_TRUE(receives(a, packet_hex(31, "AT TWO")));
  EXPECT_TRUE(receives(b, packet_hex(32, "AT THREE")));
  for (WORD id : indexes(a)) EXPECT_EQ(id, 31);
  for (WORD id : indexes(b)) EXPECT_EQ(id, 32);
}

// Nothing goes out before the start-up wait ends; then the first pass sends five
// datagrams, the head of the device list rotating to the tail each time.
TEST_F(Tsl5uPort, FirstPassAfterTheStartupWait) {
  tslctest::time_divisor = 10;  // the 10 s wait takes about a second
  FakeUdpDisplay display("127.0.0.2");
  bind("SU::a", 41, "A", display);
  bind("SU::b", 42, "B", display);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(display.count(), 0u) << "sent during the start-up wait";
  ASSERT_TRUE(wait_until([&] { return display.count() >= 5; }));
  const std::vector<WORD> all = indexes(display);
  const std::vector<WORD> first(all.begin(), all.begin() + 5);
  EXPECT_EQ(first, (std::vector<WORD>{41, 42, 41, 42, 41}));
  EXPECT_EQ(events_of(UIPDEVT_NEW_SOCKET), 1u);
}

// A router reporting for the first time pushes a start-up wait that is about to end
// to 4 s; a longer or finished wait stays.
TEST_F(Tsl5uPort, NewRouterProlongsAnEndingStartupWait) {
  const WORD free_port = RDUTSL5U_PORTS - 1;
  TSL5U_CTRL& c = rdutsl5u_ctrl[free_port];
  for (const auto& [before, after] : std::vector<std::pair<LONG, LONG>>{{1, 4000}, {1999, 4000}, {2000, 2000},
                                                                         {0, 0}, {-5, -5}}) {
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      c.startup_time = before;
    }
    rdutsl5u_new_device();
    std::lock_guard<std::recursive_mutex> g(c.cs_startup);
    EXPECT_EQ(c.startup_time, after) << before;
  }
  std::lock_guard<std::recursive_mutex> g(c.cs_startup);
  c.startup_time = 10000;
}

// A unit that starts as standby closes its socket and sends nothing, not even the first
// pass; active, it opens a new socket and the displays are refreshed.
TEST_F(Tsl5uPort, StandbyAtStartSendsNothing) {
  tslctest::unit_active = FALSE;
  FakeUdpDisplay display("127.0.0.2");
  bind("SB::a", 51, "A", display);
  ASSERT_TRUE(wait_until([] { return events_of(UIPDEVT_DEL_SOCKET) == 1; }));
  EXPECT_EQ(rdutsl5u_udp_handle(rdutsl5u_port_of("SB")), TSL5U_NO_HANDLE);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a dozen passes
  EXPECT_EQ(display.count(), 0u);
  tslctest::unit_active = TRUE;
  EXPECT_TRUE(receives(display, packet_hex(51, "A")));
  EXPECT_EQ(events_of(UIPDEVT_NEW_SOCKET), 2u);
}

// Standby later: the socket is closed at the front-panel hook and nothing is sent;
// active again, a new socket, and every display is evaluated and sent.
TEST_F(Tsl5uPort, StandbyClosesTheSocketActiveEvaluatesEveryDisplay) {
  FakeUdpDisplay display("127.0.0.2");
  const SDVIDX a = bind("CO::a", 61, "A0", display);
  const SDVIDX b = bind("CO::b", 62, "B0", display);
  ASSERT_TRUE(receives(display, packet_hex(62, "B0")));
  tslctest::unit_active = FALSE;
  ASSERT_TRUE(wait_until([] { return events_of(UIPDEVT_DEL_SOCKET) == 1; }));
  {
    std::lock_guard<std::mutex> g(tsl5test::panel_lock);
    const tsl5test::PanelEvent& e = tsl5test::panel_events.back();
    ASSERT_EQ(e.values.size(), 4u);
    EXPECT_EQ(e.values[0], 3u);  // IP type
    EXPECT_EQ(e.values[2], display.address());
    EXPECT_EQ(e.values[3], display.port());
  }
  EXPECT_EQ(change_entries(), 0) << "a standby port takes no change calls";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // datagrams sent before the close are read
  display.clear();
  tally_queue_logic_enable = FALSE;
  expression_set(a, "AC(1)A1");
  expression_set(b, "AC(2)B1");
  change(a, "AC(3)NOT WHILE STANDBY");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(display.count(), 0u) << "a standby unit sends nothing";
  expression_set(a, "AC(1)A1");
  tslctest::unit_active = TRUE;
  EXPECT_TRUE(receives(display, packet_hex(61, "AC(1)A1")));
  EXPECT_TRUE(receives(display, packet_hex(62, "AC(2)B1")));
  EXPECT_EQ(events_of(UIPDEVT_NEW_SOCKET), 2u);
  EXPECT_EQ(change_entries(), 1) << "one change callback per open port";
}

// Idle, one display a pass goes out in list order; a change post holds the rotation
// back until its hold-off is spent.
TEST_F(Tsl5uPort, BackgroundRefreshRotatesOneDisplayPerIdlePass) {
  FakeUdpDisplay display("127.0.0.2");
  bind("BG::a", 71, "A", display);
  bind("BG::b", 72, "B", display);
  bind("BG::c", 73, "C", display);
  ASSERT_TRUE(wait_until([&] { return display.count() >= 5; }));
  display.clear();
  ASSERT_TRUE(wait_until([&] { return display.count() >= 7; }));
  const std::vector<WORD> got = indexes(display);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] == 73 ? 71 : got[i - 1] + 1) << i;
  // Passes are about 1.2 s apart (24 ms here): seven refreshes take several passes.
  const auto d = display.datagrams();
  EXPECT_GE(d.back().at - d.front().at, std::chrono::milliseconds(6 * 24 / 2));
}

// The 257th pending removal is refused; the port's last display removed ends the port
// without a FATAL report (its number above 13), and frees its number and name.
TEST_F(Tsl5uPort, RemovalSlotsAndTheLastRemovalEndsThePort) {
  tslctest::time_divisor = 200;
  FakeUdpDisplay display("127.0.0.2");
  // Port names until one gets a number above 13; that port gets 257 displays.
  std::string name;
  WORD port = 0;
  for (int p = 0; p < RDUTSL5U_PORTS && port <= 13; ++p) {
    name = "RM" + std::to_string(p);
    bind((name + "::d").c_str(), 1, "D", display);
    port = rdutsl5u_port_of(name.c_str());
  }
  ASSERT_GT(port, 13);
  const size_t ports = bound_.size();
  std::vector<SDVIDX> many{bound_.back()};
  for (int i = 1; i < 257; ++i) many.push_back(bind((name + "::d" + std::to_string(i)).c_str(), 100, "D", display));
  const WORD free_before = rdutsl5u_free_ports();
  tslctest::unit_active = FALSE;
  ASSERT_TRUE(wait_until([&] { return events_of(UIPDEVT_DEL_SOCKET) == ports; }));
  std::string out = qmxtest::captured_stdout([&] {
    for (int i = 0; i < 256; ++i) EXPECT_TRUE(rdutsl5u_remove_request(many[i])) << i;
    EXPECT_FALSE(rdutsl5u_remove_request(many[256]));
  });
  EXPECT_NE(out.find("Too many RDUs removed"), std::string::npos) << out;
  EXPECT_EQ(rdutsl5u_free_remove_slots(), 0);
  EXPECT_NE(statdev_info_get(many[256], 0, nullptr), RDUTSL5U_MARKER) << "unlisted all the same";
  out = qmxtest::captured_stdout([&] {
    tslctest::unit_active = TRUE;
    EXPECT_TRUE(wait_until([&] { return rdutsl5u_task_no(port) == TASK_NONE; }));
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(rdutsl5u_port_of(name.c_str()), RDUTSL5U_PORTS);
  EXPECT_EQ(rdutsl5u_free_ports(), free_before + 1);
  EXPECT_EQ(rdutsl5u_free_remove_slots(), RDUTSL5U_REMOVE_SLOTS);
  // The name makes a port again.
  bind((name + "::again").c_str(), 2, "AGAIN", display);
  EXPECT_LT(rdutsl5u_port_of(name.c_str()), RDUTSL5U_PORTS);
  EXPECT_TRUE(receives(display, packet_hex(2, "AGAIN")));
}

// A port whose socket cannot be opened (every UDP display handle taken) warns, runs on
// without sending, and is removed with its last display without a FATAL report.
TEST_F(Tsl5uPort, PortWithoutASocketWarnsAndEndsCleanly) {
  FakeUdpDisplay display("127.0.0.2");
  std::vector<WORD> taken;
  for (WORD h = 0; UDP3Install(0, 0, 0, TRUE, &h) == COMERR_OK; h = 0) taken.push_back(h);
  ASSERT_FALSE(taken.empty());
  SDVIDX d = 0;
  WORD port = RDUTSL5U_PORTS;
  std::string out = qmxtest::captured_stdout([&] {
    d = bind("NS::d", 5, "NO SOCKET", display);
    port = rdutsl5u_port_of("NS");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the start-up and first pass
  });
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(rdutsl5u_udp_handle(port), TSL5U_NO_HANDLE);
  EXPECT_EQ(display.count(), 0u);
  for (WORD h : taken) UDP3Uninstall(h);
  out = qmxtest::captured_stdout([&] {
    unbind(d);
    EXPECT_TRUE(wait_until([&] { return rdutsl5u_task_no(port) == TASK_NONE; }));
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

// A removed display is unlisted at once: nothing more is sent for it; an unbound
// display's request is refused with a warning.
TEST_F(Tsl5uPort, RemovedDisplayIsNotSentAgain) {
  FakeUdpDisplay display("127.0.0.2");
  const SDVIDX gone = bind("RD::gone", 81, "GONE", display);
  const SDVIDX stay = bind("RD::stay", 82, "STAY", display);
  ASSERT_TRUE(receives(display, packet_hex(82, "STAY")));
  ASSERT_TRUE(taken_in(stay));
  change(gone, "AC(1)LAST");
  EXPECT_TRUE(rdutsl5u_remove_request(gone));
  // A mark posted after the removal: what follows it on the wire was sent after it.
  change(stay, "AC(2)MARK");
  const std::string mark = packet_hex(82, "AC(2)MARK");
  size_t after = 0;
  ASSERT_TRUE(wait_until([&] {
    const auto d = display.datagrams();
    for (size_t i = 0; i < d.size(); ++i)
      if (hex(d[i].bytes) == mark) {
        after = i + 1;
        return d.size() >= after + 4;
      }
    return false;
  }));
  const std::vector<WORD> ids = indexes(display);
  for (size_t i = after; i < ids.size(); ++i) EXPECT_EQ(ids[i], 82) << i;
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(rdutsl5u_remove_request(gone)); });
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
}

// 64 port names take every driver port; the 65th is refused with FALSE.
TEST_F(Tsl5uPort, SixtyFifthPortNameIsRefused) {
  tslctest::time_divisor = 200;
  FakeUdpDisplay display("127.0.0.2");
  for (int p = 0; p < RDUTSL5U_PORTS; ++p) bind(("PN" + std::to_string(p) + "::d").c_str(), 1, "D", display);
  EXPECT_EQ(rdutsl5u_free_ports(), 0);
  // Every task's start-up lines are out before the capture (they would cut the report).
  ASSERT_TRUE(wait_until([&] { return display.count() >= RDUTSL5U_PORTS * 5u; }, 20000));
  const SDVIDX extra = make("PN64::d", 1, "D", display.address(), display.port());
  const std::string out = qmxtest::captured_stdout(
      [&] { EXPECT_FALSE(rdutsl5u_setup(0, display.address(), 0, "", 138, extra, TRUE)); });
  EXPECT_NE(out.find("Too many RDUTSL5U ports Installed "), std::string::npos) << out;
  EXPECT_NE(statdev_info_get(extra, 0, nullptr), RDUTSL5U_MARKER);
  EXPECT_EQ(rdutsl5u_port_of("PN64"), RDUTSL5U_PORTS);
}

// A display renamed onto another port name leaves its old port's list; the old port,
// now empty, ends; the display is sent from its new port.
TEST_F(Tsl5uPort, DisplayMovedToAnotherPort) {
  FakeUdpDisplay display("127.0.0.2");
  const SDVIDX d = bind("MVA::d", 91, "MOVED", display);
  const WORD old_port = rdutsl5u_port_of("MVA");
  ASSERT_TRUE(receives(display, packet_hex(91, "MOVED")));
  ASSERT_TRUE(sname_delete_by_index(d));
  ASSERT_TRUE(sname_insert("MVB::d", d));
  EXPECT_TRUE(rdutsl5u_setup(0, display.address(), 0, "", 138, d, FALSE));
  const WORD new_port = rdutsl5u_port_of("MVB");
  ASSERT_LT(new_port, RDUTSL5U_PORTS);
  EXPECT_NE(new_port, old_port);
  EXPECT_EQ(rdutsl5u_get_port(d), new_port);
  EXPECT_TRUE(wait_until([&] { return rdutsl5u_task_no(old_port) == TASK_NONE; }));
  EXPECT_EQ(rdutsl5u_port_of("MVA"), RDUTSL5U_PORTS);
  ASSERT_TRUE(taken_in(d));
  change(d, "AC(2)THERE");
  EXPECT_TRUE(receives(display, packet_hex(91, "AC(2)THERE")));
}

// A set-up racing the task's removal of its emptied port always ends on a port with a
// task, and the display is sent.
TEST_F(Tsl5uPort, SetupRacingThePortRemovalAlwaysGetsATask) {
  tslctest::time_divisor = 1000;
  FakeUdpDisplay display("127.0.0.2");
  const SDVIDX d = make("RC::d", 7, "RACE", display.address(), display.port());
  for (int run = 0; run < 200; ++run) {
    ASSERT_TRUE(rdutsl5u_setup(0, display.address(), 0, "", 138, d, TRUE)) << run;
    std::this_thread::sleep_for(std::chrono::microseconds(run % 7 * 100));
    rdutsl5u_remove_request(d);
  }
  ASSERT_TRUE(rdutsl5u_setup(0, display.address(), 0, "", 138, d, TRUE));
  bound_.push_back(d);
  const WORD port = rdutsl5u_port_of("RC");
  ASSERT_LT(port, RDUTSL5U_PORTS);
  EXPECT_NE(rdutsl5u_task_no(port), TASK_NONE);
  ASSERT_TRUE(taken_in(d));
  change(d, "AC(1)WON");
  EXPECT_TRUE(receives(display, packet_hex(7, "AC(1)WON")));
}

}  // namespace

namespace {

// Without "DefaultPort_" and without a port in the address, datagrams go to UDP port
// 8900: inside a network namespace of the test's own (the test program runs itself
// again under `unshare --net` with this test alone).
TEST_F(Tsl5uPort, DefaultUdpPort8900InANamespace) {
  if (!umdtest::in_own_netns()) {
    EXPECT_EQ(umdtest::run_alone_in_netns("Tsl5uPort.DefaultUdpPort8900InANamespace"), 0);
    return;
  }
  FakeUdpDisplay display("127.0.0.2", 8900);
  ASSERT_TRUE(display.bound());
  const SDVIDX d = bind("NS5::d", 3, "AC(1)PORT 8900", display.address(), 0);
  {
    STATDEV_READ(r, d);
    EXPECT_EQ(r.sd->ipport, 8900);
  }
  EXPECT_EQ(rdutsl5u_ipport(rdutsl5u_port_of("NS5")), 8900);
  EXPECT_TRUE(receives(display, packet_hex(3, "AC(1)PORT 8900")));
}

}  // namespace

namespace {

// Regression: a display whose address cannot be reached was traced at every send (its
// refresh, about once a second on the unit) for as long as it stayed away. Its failure
// is traced once, and its return once, while the display beside it is served as ever
// (inside a network namespace of the test's own, where 192.168.10.30 has no route until
// the test gives it one).
TEST_F(Tsl5uPort, AnUnreachableDisplayIsTracedOnceAndItsReturnOnce) {
  if (!umdtest::in_own_netns()) {
    EXPECT_EQ(umdtest::run_alone_in_netns("Tsl5uPort.AnUnreachableDisplayIsTracedOnceAndItsReturnOnce"), 0);
    return;
  }
  FakeUdpDisplay display("127.0.0.2");
  ASSERT_TRUE(display.bound());
  const DWORD away = 0xC0A80A1E;
  std::string out = qmxtest::captured_stdout([&] {
    bind("AWAY::near", 1, "NEAR", display);
    bind("AWAY::far", 2, "FAR", away, 8900);
    ASSERT_TRUE(receives(display, packet_hex(1, "NEAR")));
    // Background refreshes of both go by: the far one fails each time.
    display.clear();
    ASSERT_TRUE(wait_until([&] { return display.count() >= 6; }, 20000));
  });
  EXPECT_EQ(qmxtest::count_of(out, "ipa=0xc0a80a1e TxErr="), 1u) << out;
  // Reachable again: traced once as it is sent again, and no more failures.
  ASSERT_EQ(system("ip addr add 192.168.10.30/32 dev lo"), 0);
  out = qmxtest::captured_stdout([&] {
    display.clear();
    ASSERT_TRUE(wait_until([&] { return display.count() >= 6; }, 20000));
  });
  EXPECT_EQ(qmxtest::count_of(out, "ipa=0xc0a80a1e sent again"), 1u) << out;
  EXPECT_EQ(qmxtest::count_of(out, "TxErr="), 0u) << out;
}

}  // namespace

namespace {

// Displays named without "::" share the default port, as driver port and as
// status-device port: both are served, each at its own address.
TEST_F(Tsl5uPort, DisplaysWithoutPortNameShareTheDefaultPort) {
  FakeUdpDisplay first("127.0.0.2"), second("127.0.0.3");
  const SDVIDX a = bind("CAMA", 1, "A", first);
  const SDVIDX b = bind("CAMB", 2, "B", second);
  EXPECT_EQ(sdvalloc_port_number(a), sdvalloc_port_number(b));
  EXPECT_EQ(rdutsl5u_get_port(a), rdutsl5u_port_of("RDUTSL5U~"));
  EXPECT_EQ(rdutsl5u_get_port(b), rdutsl5u_port_of("RDUTSL5U~"));
  EXPECT_TRUE(receives(first, packet_hex(1, "A")));
  EXPECT_TRUE(receives(second, packet_hex(2, "B")));
}

// A display of another status-device port than the driver port's displays (one whose
// name moved onto the port name after it was made) is refused with a warning: no FATAL
// report, no list entry taken over, and both go cleanly.
TEST_F(Tsl5uPort, SecondStatusDevicePortOnOneDriverPortIsRefused) {
  FakeUdpDisplay display("127.0.0.2");
  const SDVIDX a = bind("CAMA", 1, "A", display);
  const SDVIDX b = make("OTHER::CAMB", 2, "B", display.address(), display.port());
  ASSERT_NE(sdvalloc_port_number(a), sdvalloc_port_number(b));
  // Renamed, as a later definition of its address renames it.
  sname_delete_by_index(b);
  ASSERT_TRUE(sname_insert("CAMB", b));
  // The task's start-up lines are out before the capture (they would cut the report).
  ASSERT_TRUE(receives(display, packet_hex(1, "A")));
  ASSERT_TRUE(taken_in(a));
  std::string out = qmxtest::captured_stdout(
      [&] { EXPECT_FALSE(rdutsl5u_setup(0, display.address(), 0, "", 138, b, TRUE)); });
  EXPECT_NE(out.find("RDUTSL5U display of another status-device port - setup ignored"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_NE(statdev_info_get(b, 0, nullptr), RDUTSL5U_MARKER);
  EXPECT_EQ(rdutsl5u_get_port(a), rdutsl5u_port_of("RDUTSL5U~"));
  out = qmxtest::captured_stdout([&] {
    change(a, "AC(1)FIRST");
    EXPECT_TRUE(receives(display, packet_hex(1, "AC(1)FIRST")));
    unbind(a);
    EXPECT_TRUE(wait_until([] { return rdutsl5u_port_of("RDUTSL5U~") == RDUTSL5U_PORTS; }));
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  // With the port gone, the other display makes it again.
  EXPECT_TRUE(rdutsl5u_setup(0, display.address(), 0, "", 138, b, TRUE));
  bound_.push_back(b);
  EXPECT_TRUE(receives(display, packet_hex(2, "B")));
}

}  // namespace

}  // namespace QMX_UNITY_ID
