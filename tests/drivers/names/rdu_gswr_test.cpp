// Switcher-names server over loopback: the name frame, the slot rhythm over the
// device list, change posts, port names and listening ports, clients (identical
// bytes, a stalled one dropped, input ignored), changeover, removal and its slots.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gswr_test_util.h"
#include "comm/comled.h"
#include "comm/comm_hooks.h"
#include "comm/comm_port.h"
#include "comm/serial/serlib.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/names/names_srvport.h"
#include "support/debug_capture.h"
#include "support/netns_rerun.h"

namespace QMX_UNITY_ID {

namespace {

using gswrtest::FakeTcpDisplayClient;
using gswrtest::free_port;
using gswrtest::GswrTest;
using gswrtest::names_of;
using gswrtest::wait_until;

std::string hex(const std::vector<uint8_t>& v) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < v.size(); ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", v[i]);
    out += b;
  }
  return out;
}

TEST(GswrFrame, FramesOfNames) {
  const struct {
    std::string name;
    size_t size;
    std::string ending;  // the checksum digits and 0x02
  } cases[] = {
      {"CAM1", 29, "35 38 02"},
      {"", 25, "35 41 02"},
      {"\x7f" "AC(1)CAM", 34, ""},  // display codes go as they stand
      {std::string(299, 'x'), 324, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::vector<uint8_t> f = gswrtest::frame_of(c.name);
    ASSERT_EQ(f.size(), c.size);
    EXPECT_EQ(std::string(f.begin() + 10, f.begin() + 10 + static_cast<long>(c.name.size())), c.name);
    BYTE sum = 0;
    for (size_t i = 1; i + 3 < f.size(); ++i) sum = static_cast<BYTE>(sum + f[i]);
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", static_cast<BYTE>(0x100 - sum));
    EXPECT_EQ(f[f.size() - 3], digits[0]);
    EXPECT_EQ(f[f.size() - 2], digits[1]);
    EXPECT_EQ(f.back(), 0x02);
    if (!c.ending.empty()) {
      EXPECT_EQ(hex(f).substr(hex(f).size() - 8), c.ending);
    }
  }
  EXPECT_EQ(hex(gswrtest::frame_of("CAM1")),
            "01 4E 30 4E 51 09 53 09 31 09 43 41 4D 31 09 4E 09 30 30 30 30 30 30 30 31 09 35 38 02");
  BYTE small[28];
  EXPECT_EQ(gswr_name_tx2("CAM1", small, sizeof small), 0u) << "no room: nothing written";
}

TEST_F(GswrTest, NothingBeforeTheStartupWaitThenEachDeviceInTurn) {
  const WORD p = free_port();
  const SDVIDX d1 = add("SW::A1", 1, p, "CAM1");
  const SDVIDX d2 = add("SW::A2", 2, p, "CAM2");
  add("SW::A3", 3, p, "CAM3");
  const WORD port = rdu_gswr_port_of("SW");
  ASSERT_LT(port, RDU_GSWR_PORTS);
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto c = connect_client(p);
  ASSERT_TRUE(wait_until([&] { return rdu_gswr_pending_count(port) == 1; }));
  EXPECT_TRUE(c->bytes().empty()) << "nothing during the start-up wait";
  EXPECT_EQ(rdu_gswr_client_count(port), 0) << "admitted only after the start-up wait";
  const auto got = frames(*c, 5);
  ASSERT_GE(got.size(), 5u);
  const std::vector<std::string> expect = {"CAM1", "CAM2", "CAM3", "CAM1", "CAM2"};
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5), expect);
  EXPECT_EQ(statdev_info_get(d1, 0, nullptr), RDU_GSWR_MARKER);
  EXPECT_EQ(statdev_info_get(d1, 1, nullptr), port);
  EXPECT_EQ(statdev_info_get(d1, 3, nullptr), p);

  // Removing device 2: 1, 3, 1, 3.
  rdu_gswr_remove(0, d2, FALSE);
  const size_t before = names_of(c->bytes()).size();
  const auto after = frames(*c, before + 5);
  ASSERT_GE(after.size(), before + 5);
  const long from = static_cast<long>(before) + 1;
  std::vector<std::string> tail(after.begin() + from, after.begin() + from + 4);
  for (const std::string& n : tail) EXPECT_NE(n, "CAM2");
  EXPECT_NE(tail[0], tail[1]);
  EXPECT_EQ(tail[0], tail[2]);
}

// A changed text is in the device's next frame; the change post holds the next slot
// back two passes; with no client and a change pending the passes keep their length.
TEST_F(GswrTest, AChangeIsInTheNextFrameAndHoldsTheSlotBack) {
  const WORD p = free_port();
  const SDVIDX d1 = add("CH::A1", 1, p, "CAM1");
  add("CH::A2", 2, p, "CAM2");
  const WORD port = rdu_gswr_port_of("CH");
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto c = connect_client(p);
  ASSERT_GE(frames(*c, 2).size(), 2u);
  set_text(d1, "NEW1");
  rdu_gswr_change_post(d1);
  EXPECT_TRUE(wait_until([&] {
    const auto n = names_of(c->bytes());
    return std::find(n.begin(), n.end(), "NEW1") != n.end();
  }, 20000));
  const auto n = names_of(c->bytes());
  EXPECT_EQ(std::count(n.begin(), n.end(), "<bad>"), 0);

  // Change posts at every pass stop the slots while they last: ten passes at their
  // nominal 500 ms, a post every 10 ms, so that a pass without one needs this thread held
  // off the processor for most of half a second (posted each half of a scaled 50 ms pass,
  // 25 ms late on a loaded machine let a slot out).
  names_time.duration = [](DWORD ms) { return ms; };
  const size_t count = names_of(c->bytes()).size();
  const auto posts_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
  while (std::chrono::steady_clock::now() < posts_end) {
    rdu_gswr_change_post(d1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(names_of(c->bytes()).size(), count + 1) << "change posts hold the slots back";
}

TEST_F(GswrTest, AnIdAbove255IsNeverNamed) {
  const WORD p = free_port();
  const SDVIDX d = make("ID::A1", 1, p, "CAM1");
  {
    STATDEV_WRITE(w, d);
    w.sd->id = 256;
  }
  BOOL ok = FALSE;
  const std::string out =
      qmxtest::captured_stdout([&] { ok = rdu_gswr_setup(5, 0, 0, "", RDU_GSWR_MODEL, d, TRUE); });
  EXPECT_TRUE(ok);
  EXPECT_NE(out.find("Name index out of range"), std::string::npos) << out;
  EXPECT_NE(statdev_info_get(d, 0, nullptr), RDU_GSWR_MARKER);
  const WORD port = rdu_gswr_port_of("ID");
  ASSERT_LT(port, RDU_GSWR_PORTS);
  EXPECT_EQ(rdu_gswr_task_no(port), TASK_NONE) << "a port whose devices all have such IDs gets no task";
  // The port stays made: a device with a good ID starts its task.
  add("ID::A2", 2, p, "CAM2");
}

// Each port name listens on its first device's IP port; both serve.
TEST_F(GswrTest, TwoPortNamesListenOnTheirOwnPorts) {
  const WORD pa = free_port();
  const WORD pb = free_port();
  add("SWA::A1", 1, pa, "CAM1");
  add("SWA::A2", 2, pb, "CAM2");  // the first device decides
  add("SWB::B1", 3, pb, "CAM3");
  const WORD a = rdu_gswr_port_of("SWA");
  const WORD b = rdu_gswr_port_of("SWB");
  ASSERT_LT(a, RDU_GSWR_PORTS);
  ASSERT_LT(b, RDU_GSWR_PORTS);
  EXPECT_NE(a, b);
  EXPECT_EQ(rdu_gswr_listen_port(a), pa);
  EXPECT_EQ(rdu_gswr_listen_port(b), pb);
  ASSERT_TRUE(wait_until([&] { return listening(a) && listening(b); }));
  auto ca = connect_client(pa);
  auto cb = connect_client(pb);
  const auto fa = frames(*ca, 3);
  const auto fb = frames(*cb, 2);
  ASSERT_GE(fa.size(), 3u);
  ASSERT_GE(fb.size(), 2u);
  for (const auto& n : fb) EXPECT_EQ(n, "CAM3");
  EXPECT_NE(std::find(fa.begin(), fa.end(), "CAM2"), fa.end());
  EXPECT_EQ(std::find(fa.begin(), fa.end(), "CAM3"), fa.end());
}

// A device without an IP port: its server listens on 9800, and a connection there is
// admitted and named. Port 9800 itself, inside a network namespace of the test's own:
// the test program runs itself again under `unshare --net` with this test alone.
TEST_F(GswrTest, WithoutAnIpPortTheServerListensOn9800InANamespace) {
  if (!qmxtest::in_own_netns("QMX_GSWR_NETNS")) {
    EXPECT_EQ(qmxtest::run_alone_in_netns("GswrTest.WithoutAnIpPortTheServerListensOn9800InANamespace",
                                          "QMX_GSWR_NETNS"),
              0);
    return;
  }
  add("DEF::A1", 1, 0, "CAM1");
  const WORD port = rdu_gswr_port_of("DEF");
  ASSERT_LT(port, RDU_GSWR_PORTS);
  EXPECT_EQ(rdu_gswr_listen_port(port), 9800);
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto c = connect_client(9800);
  const auto got = frames(*c, 1);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0], "CAM1");
}

TEST_F(GswrTest, ANinthPortNameStaysUnnamed) {
  const WORD p = free_port();
  for (int i = 0; i < 8; ++i) {
    const std::string name = "P" + std::to_string(i) + "::x";
    add(name.c_str(), static_cast<WORD>(i), p, "X");
  }
  const SDVIDX ninth = make("P8::x", 9, p, "X");
  BOOL ok = FALSE;
  const std::string out =
      qmxtest::captured_stdout([&] { ok = rdu_gswr_setup(5, 0, 0, "", RDU_GSWR_MODEL, ninth, TRUE); });
  EXPECT_TRUE(ok);
  EXPECT_NE(out.find("Too many RDU_GSWR ports Installed "), std::string::npos) << out;
  EXPECT_NE(statdev_info_get(ninth, 0, nullptr), RDU_GSWR_MARKER);
  EXPECT_EQ(rdu_gswr_port_of("P8"), RDU_GSWR_PORTS);
}

// A device of another status-device port than the port's devices is refused.
TEST_F(GswrTest, ADeviceOfAnotherStatusDevicePortIsRefused) {
  const WORD p = free_port();
  add("OT::A1", 1, p, "CAM1", 5);
  const SDVIDX other = make("OT::B1", 2, p, "CAM2", 6);
  BOOL ok = TRUE;
  const std::string out =
      qmxtest::captured_stdout([&] { ok = rdu_gswr_setup(6, 0, 0, "", RDU_GSWR_MODEL, other, TRUE); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("RDU_GSWR device of another status-device port - setup ignored"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_NE(statdev_info_get(other, 0, nullptr), RDU_GSWR_MARKER);
}

TEST_F(GswrTest, AnAllOnesAddressIsRefused) {
  const SDVIDX d = make("AD::A1", 1, free_port(), "CAM1");
  BOOL ok = TRUE;
  const std::string out =
      qmxtest::captured_stdout([&] { ok = rdu_gswr_setup(5, 0xFFFFFFFF, 0, "", RDU_GSWR_MODEL, d, TRUE); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("Invalid IP address - setup ignored"), std::string::npos) << out;
}

// Two clients read identical bytes; one that stops reading is dropped at its first
// failed send with its address, port and handle, and the other goes on; what a client
// sends changes nothing.
TEST_F(GswrTest, ClientsGetIdenticalBytesAndAStalledOneIsDropped) {
  const WORD p = free_port();
  add("CL::A1", 1, p, std::string(299, 'a'));
  add("CL::A2", 2, p, std::string(299, 'b'));
  const WORD port = rdu_gswr_port_of("CL");
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto c1 = connect_client(p);
  auto c2 = connect_client(p);
  // A stalled client: tiny receive buffer, reads nothing, and sends bytes.
  const int stalled = socket(AF_INET, SOCK_STREAM, 0);
  const int small = 1024;
  setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(p);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(wait_until([&] { return rdu_gswr_client_count(port) == 3; }, 20000));
  const char noise[] = "\x01N0QN\tjunk\x02";
  ASSERT_GT(write(stalled, noise, sizeof noise - 1), 0);
  ASSERT_GT(write(stalled, noise, sizeof noise - 1), 0);
  // The unit's end of the stalled connection gets a small send buffer.
  for (WORD h = 1; h < COMTCPIP_HANDLES; ++h) {
    sockaddr_in local = {};
    socklen_t len = sizeof local;
    getsockname(stalled, reinterpret_cast<sockaddr*>(&local), &len);
    if (!(TCPIPgetState(h) & 2) || TCPIPgetIPport(h) != ntohs(local.sin_port)) continue;
    const int size = 4096;
    setsockopt(TCPIPgetSocket(h), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  EXPECT_TRUE(wait_until([&] { return rdu_gswr_client_count(port) == 2; }, 60000)) << "the stalled client is dropped";
  bool dropped = false;
  for (const auto& e : gswrtest::panel_seen()) {
    if (e.event != UIPDEVT_DEL_SRVPORT || e.values.size() != 6 || e.values[1] != 0xFFFF) continue;
    EXPECT_EQ(e.values[0], RDU_GSWR_MODEL);
    EXPECT_EQ(e.values[2], 0x7F000001u);
    EXPECT_EQ(e.values[3], p);
    EXPECT_LT(e.values[5], COMTCPIP_HANDLES);
    dropped = true;
  }
  EXPECT_TRUE(dropped);
  const size_t n = names_of(c1->bytes()).size();
  ASSERT_GE(frames(*c1, n + 2).size(), n + 2) << "the others go on";
  ASSERT_TRUE(wait_until([&] { return c1->bytes() == c2->bytes(); }, 5000));
  const auto all = names_of(c1->bytes());
  EXPECT_EQ(std::count(all.begin(), all.end(), "<bad>"), 0);
  close(stalled);
}

// Standby closes server and clients with their events and refuses connections;
// active again, the server reopens and frames resume from the head of the list.
TEST_F(GswrTest, StandbyClosesAndActiveServesAgainInListOrder) {
  const WORD p = free_port();
  add("SB::A1", 1, p, "CAM1");
  add("SB::A2", 2, p, "CAM2");
  add("SB::A3", 3, p, "CAM3");
  const WORD port = rdu_gswr_port_of("SB");
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto c = connect_client(p);
  ASSERT_GE(frames(*c, 2).size(), 2u);
  gswrtest::unit_active = FALSE;
  ASSERT_TRUE(wait_until([&] { return !listening(port); }));
  EXPECT_TRUE(wait_until([&] { return !c->open(); }));
  const auto count_del = [](bool server) {
    int n = 0;
    for (const auto& e : gswrtest::panel_seen()) {
      if (e.event != UIPDEVT_DEL_SRVPORT) continue;
      if (server && e.values[1] == 0 && e.values[2] == 0xFFFFFFFF) ++n;
      if (!server && e.values[1] == 0xFFFF) ++n;
    }
    return n;
  };
  EXPECT_TRUE(wait_until([&] { return count_del(true) == 1; })) << "the server's closing is reported";
  EXPECT_EQ(count_del(false), 1) << "the client's closing is reported";
  FakeTcpDisplayClient refused;
  EXPECT_FALSE(refused.connect_to("127.0.0.1", p, 300)) << "nobody listens in standby";

  gswrtest::unit_active = TRUE;
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto again = connect_client(p);
  const auto got = frames(*again, 3);
  ASSERT_GE(got.size(), 3u);
  // Frames resume in the list's order, each device in turn.
  const std::vector<std::string> cycle = {"CAM1", "CAM2", "CAM3"};
  const auto at = std::find(cycle.begin(), cycle.end(), got[0]);
  ASSERT_NE(at, cycle.end()) << got[0];
  const size_t first = static_cast<size_t>(at - cycle.begin());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i], cycle[(first + i) % 3]);
}

// Removing the last device closes clients and server and frees the port.
TEST_F(GswrTest, RemovingTheLastDeviceClosesAndFreesThePort) {
  const WORD p = free_port();
  const SDVIDX d = add("RM::A1", 1, p, "CAM1");
  const WORD port = rdu_gswr_port_of("RM");
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto c = connect_client(p);
  ASSERT_GE(frames(*c, 1).size(), 1u);
  const size_t free_before = rdu_gswr_remove_free_count();
  rdu_gswr_remove(0, d, FALSE);
  EXPECT_TRUE(wait_until([&] { return rdu_gswr_task_no(port) == TASK_NONE; }, 20000));
  EXPECT_FALSE(listening(port));
  EXPECT_TRUE(wait_until([&] { return !c->open(); }));
  EXPECT_EQ(rdu_gswr_port_of("RM"), RDU_GSWR_PORTS) << "the name goes with the port";
  EXPECT_EQ(rdu_gswr_remove_free_count(), free_before);
  FakeTcpDisplayClient refused;
  EXPECT_FALSE(refused.connect_to("127.0.0.1", p, 300));
}

// Removal requests of two ports: each port gives back only its own slots, so a slot
// is never handed out twice; with every slot in use a request reports.
TEST_F(GswrTest, RemovalSlotsOfTwoPorts) {
  // The 10 s start-up wait is cut to 4 s only (not a tenth): port RB must still be
  // waiting when the slots are counted, however slowly this thread is scheduled.
  names_time.duration = [](DWORD ms) -> DWORD { return ms == 10000 ? 4000 : gswrtest::gswr_scaled(ms); };
  const WORD p = free_port();
  const size_t all = rdu_gswr_remove_free_count();
  ASSERT_EQ(all, NSRV_REMOVE_SLOTS);
  std::vector<SDVIDX> a;
  for (int i = 0; i < 3; ++i) a.push_back(add(("RA::" + std::to_string(i)).c_str(), static_cast<WORD>(i), p, "A"));
  const SDVIDX b1 = add("RB::1", 10, p, "B");
  const SDVIDX b2 = add("RB::2", 11, p, "B");
  const WORD ra = rdu_gswr_port_of("RA");
  ASSERT_TRUE(wait_until([&] { return listening(ra); }));
  rdu_gswr_remove(0, b1, FALSE);
  for (SDVIDX d : a) rdu_gswr_remove(0, d, FALSE);
  // Port RB is kept in its start-up wait (each set-up starts it again), so its
  // request holds its slot while port RA is emptied and removed.
  EXPECT_TRUE(wait_until([&] {
    rdu_gswr_setup(5, 0, 0, "", RDU_GSWR_MODEL, b2, TRUE);
    return rdu_gswr_task_no(ra) == TASK_NONE;
  }, 20000));
  EXPECT_EQ(rdu_gswr_remove_free_count(), all - 1) << "port RB's slot stays taken";
  EXPECT_TRUE(wait_until([&] { return rdu_gswr_remove_free_count() == all; }, 20000));
  EXPECT_EQ(rdu_gswr_remove_free_count(), all) << "every slot back once, none twice";
}

// Requests are taken off only after the start-up wait, which every set-up starts
// again: 257 removals right after the set-ups find every slot in use at the last.
TEST_F(GswrTest, ARemoveRequestWithEverySlotInUseReports) {
  const WORD p = free_port();
  ASSERT_EQ(rdu_gswr_remove_free_count(), NSRV_REMOVE_SLOTS);
  add("FULL::keep", 0, p, "K");
  std::vector<SDVIDX> d;
  for (WORD i = 1; i <= 257; ++i) {
    const SDVIDX x = make(("FULL::" + std::to_string(i)).c_str(), static_cast<WORD>(i % 200), p, "X");
    ASSERT_TRUE(rdu_gswr_setup(5, 0, 0, "", RDU_GSWR_MODEL, x, TRUE));
    d.push_back(x);
  }
  for (size_t i = 0; i + 1 < d.size(); ++i) rdu_gswr_remove(0, d[i], FALSE);
  const std::string out = qmxtest::captured_stdout([&] { rdu_gswr_remove(0, d.back(), FALSE); });
  EXPECT_NE(out.find("Too many RDUs removed"), std::string::npos) << out;
  EXPECT_NE(statdev_info_get(d.back(), 0, nullptr), RDU_GSWR_MARKER) << "unregistered all the same";
}

// The server port's activity LED, read from the LED image: registered when the server
// opens (a server link of model 130, logical port 0, named by the port), lit while a
// client takes the frames, dark while none does, released in standby and registered
// again on the return to active, and gone with the port.
TEST_F(GswrTest, TheActivityLedFollowsTheClientsAndGoesWithTheServer) {
  const WORD p = free_port();
  const SDVIDX d = add("LED::A1", 1, p, "CAM1");
  const WORD port = rdu_gswr_port_of("LED");
  ASSERT_LT(port, RDU_GSWR_PORTS);
  ASSERT_TRUE(wait_until([&] { return listening(port) && rdu_gswr_led_handle(port) < COMLED_HANDLES; }));
  WORD led = rdu_gswr_led_handle(port);
  const WORD image = comm_led_no(RDU_GSWR_MODEL, 0);
  ASSERT_LT(image, COMLED_LEDS);
  EXPECT_EQ(comled_ctrl[led].model, RDU_GSWR_MODEL);
  EXPECT_EQ(comled_ctrl[led].lport, 0);
  EXPECT_EQ(comled_ctrl[led].led_no, image);
  EXPECT_STREQ(comled_ctrl[led].name, "LED");
  comled_cycle(1);
  EXPECT_EQ(comled_get_runmode(led), 1) << "lit while the task opens the server";
  EXPECT_EQ(led_read(image), 0x01);

  auto c = connect_client(p);
  ASSERT_GE(frames(*c, 1).size(), 1u);
  c.reset();
  ASSERT_TRUE(wait_until([&] { return rdu_gswr_client_count(port) == 0; }, 20000)) << "the gone client is dropped";
  comled_cycle(NSRV_LED_MS + 1);
  EXPECT_EQ(comled_get_runmode(led), 0) << "frames nobody takes leave the LED dark";
  EXPECT_EQ(led_read(image), 0x02);
  std::this_thread::sleep_for(std::chrono::milliseconds(names_ms(3000)));  // a few slots and passes
  comled_cycle(1);
  EXPECT_EQ(comled_get_runmode(led), 0) << "the passes alone do not light it";

  auto again = connect_client(p);
  ASSERT_GE(frames(*again, 1).size(), 1u);
  comled_cycle(1);
  EXPECT_EQ(comled_get_runmode(led), 1) << "a frame a client took lights it";
  EXPECT_EQ(led_read(image), 0x01);

  gswrtest::unit_active = FALSE;
  ASSERT_TRUE(wait_until([&] { return !listening(port) && rdu_gswr_led_handle(port) == 0xFFFF; }));
  EXPECT_EQ(comled_get_runmode(led), 255) << "released in standby";
  EXPECT_EQ(led_read(image), 0x00);
  gswrtest::unit_active = TRUE;
  ASSERT_TRUE(wait_until([&] { return listening(port) && rdu_gswr_led_handle(port) < COMLED_HANDLES; }));
  led = rdu_gswr_led_handle(port);
  EXPECT_EQ(comled_ctrl[led].model, RDU_GSWR_MODEL);

  rdu_gswr_remove(0, d, FALSE);
  ASSERT_TRUE(wait_until([&] { return rdu_gswr_task_no(port) == TASK_NONE; }, 20000));
  EXPECT_EQ(rdu_gswr_led_handle(port), 0xFFFF);
  EXPECT_EQ(comled_get_runmode(led), 255) << "released with the port";
  EXPECT_EQ(led_read(image), 0x00);
}

// The last device removed and a new one of the same port name set up at once, over
// a few rounds: whichever way the set-up meets the task's end-of-pass check, the new
// device ends on a port with a task that serves it.
TEST_F(GswrTest, ASetupRacingThePortsRemovalEndsOnAPortWithATask) {
  const WORD p = free_port();
  SDVIDX d = add("RACE::0", 0, p, "R0");
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(wait_until([&] { return rdu_gswr_new_devices_done(rdu_gswr_port_of("RACE")) != FALSE; }, 20000));
    rdu_gswr_remove(0, d, FALSE);
    // A different moment of the pass each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(names_ms(static_cast<DWORD>(round * 120))));
    const std::string name = "RACE::" + std::to_string(round);
    d = add(name.c_str(), static_cast<WORD>(round), p, "R" + std::to_string(round));
    EXPECT_EQ(statdev_info_get(d, 0, nullptr), RDU_GSWR_MARKER);
    EXPECT_TRUE(wait_until([&] {
      const WORD port = rdu_gswr_port_of("RACE");
      return port < RDU_GSWR_PORTS && rdu_gswr_get_port(d) == port && rdu_gswr_task_no(port) != TASK_NONE &&
             listening(port);
    }, 20000));
  }
  auto c = connect_client(p);
  const auto got = frames(*c, 2);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1], "R4");
}

}  // namespace

}  // namespace QMX_UNITY_ID
