// TSL TCP server driver over loopback: port names and the listening port, clients of
// the start-up wait, identical writes to every client, TSL 3.1 and pairs, a stalled
// client, changeover, removal of the last display, and the ninth port name.
#include <gtest/gtest.h>

#include <algorithm>

#include "rdutsls_test_util.h"
#include "umd_test_env.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "tally/tally_sdr.h"

namespace QMX_UNITY_ID {

namespace {

using tslstest::Client;
using tslstest::free_port;
using tslstest::wait_until;

class RdutslsServer : public tslstest::DriverTest {
 protected:
  static bool listening(WORD port) { return rdutsls_server_handle(port) != 0xFFFF; }
  // Connects once the accept thread has bound the listener: the server's handle comes
  // before the listening socket, so a single try can find nobody listening yet.
  static std::unique_ptr<Client> connect_client(WORD tcp_port, bool reading = true) {
    std::unique_ptr<Client> c;
    wait_until([&] {
      c = std::make_unique<Client>(tcp_port, reading);
      return c->connected();
    });
    return c;
  }
};

std::string server_hex(SDVIDX index, const char* result, WORD version = 4) {
  return tslstest::form_hex(
      [](SDVIDX i, char* t, WORD tally, BYTE a, BYTE b, WORD, WORD v) { return rdutsls::tsl_form_cmd2(i, t, tally, a, b, v); },
      index, result, version);
}

bool has(const std::vector<std::string>& messages, const std::string& m) {
  return std::find(messages.begin(), messages.end(), m) != messages.end();
}

TEST_F(RdutslsServer, PortNamesAndTheFirstDisplaysListeningPort) {
  const WORD p1 = free_port();
  const WORD p2 = free_port();
  const SDVIDX a = bind_server("STUDIO2::CAM1", 1, "", p1);
  bind_server("STUDIO2::CAM2", 2, "", p2);
  const SDVIDX c = bind_server("CAM9", 3, "", p2);
  const WORD port = rdutsls_port_of("STUDIO2");
  const WORD other = rdutsls_port_of("RDUTSLS~");
  ASSERT_LT(port, RDUTSLS_PORTS);
  ASSERT_LT(other, RDUTSLS_PORTS);
  EXPECT_NE(port, other);
  EXPECT_EQ(rdutsls_get_port(a), port);
  EXPECT_EQ(rdutsls_get_port(c), other);
  EXPECT_EQ(rdutsls_listen_port(port), p1) << "the first display decides";
  EXPECT_EQ(rdutsls_listen_port(other), p2);
  EXPECT_EQ(statdev_info_get(a, 4, nullptr), p1);
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto client = connect_client(p1);
  EXPECT_TRUE(client->connected());
}

// Displays without a port name share the default port of the server build and of the
// UDP build (which shares this driver frame), as driver port and as status-device port:
// no FATAL report, and each display is sent.
TEST_F(RdutslsServer, DisplaysWithoutPortNameShareTheDefaultPort) {
  tslctest::time_divisor = 20;  // start-up wait 500 ms
  const WORD p = free_port();
  tslstest::Receiver ra("127.0.0.2");
  tslstest::Receiver rb("127.0.0.3");
  BOOL ok[4] = {};
  SDVIDX d[4] = {};
  const std::string out = qmxtest::captured_stdout([&] {
    d[0] = bind_server("CAMA", 1, "SA", p, &ok[0]);
    d[1] = bind_server("CAMB", 2, "SB", p, &ok[1]);
    d[2] = bind_udp("CAMC", 3, "UC", ra.address(), ra.port(), &ok[2]);
    d[3] = bind_udp("CAMD", 4, "UD", rb.address(), rb.port(), &ok[3]);
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ok[i]) << i;
  EXPECT_EQ(sdvalloc_port_number(d[0]), sdvalloc_port_number(d[1]));
  EXPECT_EQ(sdvalloc_port_number(d[2]), sdvalloc_port_number(d[3]));
  const WORD server = rdutsls_port_of("RDUTSLS~");
  ASSERT_LT(server, RDUTSLS_PORTS);
  EXPECT_EQ(rdutsls_get_port(d[0]), server);
  EXPECT_EQ(rdutsls_get_port(d[1]), server);
  EXPECT_EQ(rdutslu_get_port(d[2]), rdutslu_port_of("RDUTSLU~"));
  EXPECT_EQ(rdutslu_get_port(d[3]), rdutslu_port_of("RDUTSLU~"));
  ASSERT_TRUE(wait_until([&] { return listening(server); }));
  auto client = connect_client(p);
  ASSERT_TRUE(wait_until([&] { return rdutsls_client_count(server) == 1; }));
  ASSERT_TRUE(wait_until([&] { return rdutsls_new_displays_done(server) != FALSE; }));
  result_set(d[0], "SA2");
  rdutsls_change_post(d[0]);
  result_set(d[1], "SB2");
  rdutsls_change_post(d[1]);
  EXPECT_TRUE(wait_until([&] {
    const auto m = client->messages();
    return has(m, server_hex(d[0], "SA2")) && has(m, server_hex(d[1], "SB2"));
  }));
  const auto udp = [](SDVIDX index, const char* result) { return tslstest::form_hex(tslstest::udp_form, index, result); };
  EXPECT_TRUE(wait_until([&] { return has(ra.datagrams(), udp(d[2], "UC")); }));
  EXPECT_TRUE(wait_until([&] { return has(rb.datagrams(), udp(d[3], "UD")); }));
}

// A display of another status-device port than the port's displays (renamed onto the
// port name after it was made) is refused with a warning by both builds, nothing bound.
TEST_F(RdutslsServer, DisplayOfAnotherStatusDevicePortIsRefused) {
  const WORD p = free_port();
  tslstest::Receiver r("127.0.0.2");
  const SDVIDX server_display = bind_server("CAMA", 1, "SA", p);
  const SDVIDX udp_display = bind_udp("CAMC", 3, "UC", r.address(), r.port());
  struct Case {
    SDTYPE type;
    SDVIDX first;
    const char* report;
    BOOL (*setup)(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL);
    WORD model;
    WORD marker;
  };
  const Case cases[] = {
      {SD_RDU_TSLS, server_display, "RDUTSLS display of another status-device port - setup ignored", rdutsls_setup,
       RDUTSLS_MODEL, RDUTSLS_MARKER},
      {SD_RDU_TSLU, udp_display, "RDUTSLU display of another status-device port - setup ignored", rdutslu_setup,
       RDUTSLU_MODEL, RDUTSLU_MARKER},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const std::string key = "KMOVED" + std::to_string(++n);
    const std::string name = "OTHER" + std::to_string(n) + "::moved";
    const SDVIDX moved = make(name.c_str(), 9, "M", r.address(), r.port(), c.type);
    ASSERT_NE(sdvalloc_port_number(moved), sdvalloc_port_number(c.first));
    sname_delete_by_index(moved);
    ASSERT_TRUE(sname_insert(("moved" + std::to_string(n)).c_str(), moved));
    const std::string out =
        qmxtest::captured_stdout([&] { EXPECT_FALSE(c.setup(0, r.address(), 0, "", c.model, moved, TRUE)); });
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
    EXPECT_NE(statdev_info_get(moved, 0, nullptr), c.marker);
  }
}

TEST_F(RdutslsServer, ClientsOfTheStartupWaitGetIdenticalWritesInOrder) {
  tslctest::time_divisor = 20;  // start-up wait 500 ms
  const WORD p = free_port();
  const SDVIDX d1 = bind_server("SRV::a", 1, "", p);
  const SDVIDX d2 = bind_server("SRV::b", 2, "", p);
  const WORD port = rdutsls_port_of("SRV");
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto c1 = connect_client(p);
  auto c2 = connect_client(p);
  ASSERT_TRUE(wait_until([&] { return rdutsls_pending_count(port) == 2; }));
  EXPECT_TRUE(c1->bytes().empty() && c2->bytes().empty()) << "nothing during the start-up wait";
  ASSERT_TRUE(wait_until([&] { return rdutsls_client_count(port) == 2; }));
  ASSERT_TRUE(wait_until([&] { return rdutsls_new_displays_done(port) != FALSE; }));

  result_set(d1, "AC(1)CAM 1");
  rdutsls_change_post(d1);
  result_set(d2, "SECOND");
  rdutsls_change_post(d2);
  const std::string cam1 = "81 30 43 41 4D 20 31 20 20 20 20 20 20 20 20 20 20 20 4D 02 04 00";
  EXPECT_EQ(server_hex(d1, "AC(1)CAM 1"), cam1);
  ASSERT_TRUE(wait_until([&] { return has(c1->messages(), cam1) && has(c2->messages(), server_hex(d2, "SECOND")); }));
  // The task goes on writing (each display in turn once the changes are out, and the
  // refresh of newly admitted clients), so the record read second may already hold a
  // further write. The records are compared over as many writes as the longer one had
  // when read, once both clients have got that many.
  const size_t n = std::max(c1->messages().size(), c2->messages().size());
  ASSERT_TRUE(wait_until([&] { return c1->messages().size() >= n && c2->messages().size() >= n; }));
  auto m1 = c1->messages();
  auto m2 = c2->messages();
  m1.resize(n);
  m2.resize(n);
  EXPECT_EQ(m1, m2) << "every client gets the same writes in the same order";
  const auto first = std::find(m1.begin(), m1.end(), cam1);
  EXPECT_NE(std::find(first, m1.end(), server_hex(d2, "SECOND")), m1.end()) << "in the order of the changes";
  EXPECT_EQ(c1->bytes().size() % 22, 0u);
}

TEST_F(RdutslsServer, Version31WritesAndAPairGivesOneWrite) {
  option("TslVer_PV", "3.1");
  option("TslPairing_PV", "on");
  const WORD p = free_port();
  const SDVIDX a = bind_server("PV::a", 4, "", p);
  const WORD port = rdutsls_port_of("PV");
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto client = connect_client(p);
  // The options are read by the task's main loop: the pair forms at a later set-up.
  ASSERT_TRUE(wait_until([&] { return rdutsls_client_count(port) == 1; }));
  const SDVIDX b = bind_server("PV::b", 4, "", p);
  EXPECT_EQ(statdev_info_dw_get(a, 3, nullptr), b);
  EXPECT_EQ(statdev_info_dw_get(b, 3, nullptr), a);
  ASSERT_TRUE(wait_until([&] { return !client->bytes().empty(); }));
  // The new displays' evaluation is done: it cannot store an older result over these.
  ASSERT_TRUE(wait_until([&] { return rdutsls_new_displays_done(port) != FALSE; }));
  result_set(a, "LEFT");
  result_set(b, "RIGHT");
  rdutsls_change_post(a);
  char text[TSL4_RESULT_TEXT_SIZE];
  BYTE ca = 0;
  BYTE cb = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves("LEFT", 1, "RIGHT", 1), text, &ca, &cb, &shared);
  const WORD n = rdutsls::tsl_form_cmd2(a, text, shared.tally_bits, ca, cb, 3);
  ASSERT_EQ(n, 18);
  const std::string pair = umdtest::hex(text, n);
  EXPECT_TRUE(wait_until([&] { return has(client->messages(18), pair); }));
  EXPECT_EQ(client->bytes().size() % 18, 0u) << "every write is one 18-byte message";
}

TEST_F(RdutslsServer, AStalledClientIsClosedAndTheOtherGetsEveryMessage) {
  const WORD p = free_port();
  std::vector<SDVIDX> displays;
  for (WORD i = 0; i < 40; ++i) displays.push_back(bind_server(("SC::d" + std::to_string(i)).c_str(), i, "", p));
  const WORD port = rdutsls_port_of("SC");
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto stalled_client = connect_client(p, false);
  Client& stalled = *stalled_client;
  ASSERT_TRUE(stalled.connected());
  auto reader = connect_client(p);
  ASSERT_TRUE(wait_until([&] { return rdutsls_client_count(port) == 2; }));
  ASSERT_TRUE(tslstest::small_send_buffer(stalled));
  ASSERT_TRUE(wait_until([&] { return rdutsls_new_displays_done(port) != FALSE; }));
  // Changes until the stalled client's writes time out.
  int round = 0;
  EXPECT_TRUE(wait_until([&] {
    ++round;
    for (SDVIDX d : displays) {
      result_set(d, ("ROUND " + std::to_string(round)).c_str());
      rdutsls_change_post(d);
    }
    reader->poll_read();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return tslstest::panel_count(UIPDEVT_DEL_SRVPORT) > 0;
  }, 30000));
  EXPECT_TRUE(wait_until([&] { return rdutsls_client_count(port) == 1; }));
  {
    std::lock_guard<std::mutex> g(tslstest::panel_mx);
    const tslstest::PanelEvent& e = tslstest::panel_events.front();
    ASSERT_EQ(e.values.size(), 6u);
    EXPECT_EQ(e.values[0], RDUTSLS_MODEL);
    EXPECT_EQ(e.values[2], 0x7F000001u);
    EXPECT_EQ(e.values[3], p);
  }
  result_set(displays[7], "AFTER");
  rdutsls_change_post(displays[7]);
  EXPECT_TRUE(wait_until([&] { return has(reader->messages(), server_hex(displays[7], "AFTER")); }));
  // Changes posted faster than they go out are sent once, with the latest text: every
  // display's last text reaches the reader.
  for (SDVIDX d : displays)
    EXPECT_TRUE(wait_until([&] { return has(reader->messages(), server_hex(d, ("ROUND " + std::to_string(round)).c_str())); }))
        << "the reader got the last round";
  EXPECT_EQ(reader->bytes().size() % 22, 0u);
}

TEST_F(RdutslsServer, StandbyClosesListenerAndPendingClientsActiveListensAgain) {
  tslctest::unit_active = FALSE;
  const WORD p = free_port();
  const SDVIDX d = bind_server("SB::a", 1, "", p);
  const WORD port = rdutsls_port_of("SB");
  // The listener opens at task start, before the first changeover check.
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto pending = connect_client(p);
  ASSERT_TRUE(wait_until([&] { return rdutsls_pending_count(port) == 1; }));
  EXPECT_TRUE(wait_until([&] { return pending->closed(); })) << "standby closes connections never admitted";
  EXPECT_FALSE(listening(port));
  EXPECT_EQ(rdutsls_client_count(port), 0);
  EXPECT_TRUE(wait_until([&] { return !Client(p).connected(); })) << "connections are refused";

  tslctest::unit_active = TRUE;
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto client = connect_client(p);
  ASSERT_TRUE(wait_until([&] { return rdutsls_client_count(port) == 1; }));
  result_set(d, "BACK");
  rdutsls_change_post(d);
  EXPECT_TRUE(wait_until([&] { return has(client->messages(), server_hex(d, "BACK")); }));

  tslctest::unit_active = FALSE;
  EXPECT_TRUE(wait_until([&] { return client->closed(); }));
  EXPECT_GE(tslstest::panel_count(UIPDEVT_DEL_SRVPORT), 2) << "the client and the listener";
}

TEST_F(RdutslsServer, RemovingTheLastDisplayClosesEverythingAndFreesThePort) {
  const WORD p = free_port();
  const SDVIDX d = bind_server("RM::a", 1, "", p);
  const WORD port = rdutsls_port_of("RM");
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto client = connect_client(p);
  ASSERT_TRUE(wait_until([&] { return rdutsls_client_count(port) == 1; }));
  rdutsls_remove(0, d, FALSE);
  EXPECT_TRUE(wait_until([&] { return rdutsls_task_no(port) == TASK_NONE; }));
  EXPECT_TRUE(wait_until([&] { return client->closed(); }));
  EXPECT_EQ(rdutsls_port_of("RM"), RDUTSLS_PORTS) << "the name goes with the port";
  EXPECT_FALSE(listening(port));
  // A new port on the same TCP port admits only its own connections.
  const SDVIDX again = bind_server("RM2::a", 2, "", p);
  const WORD port2 = rdutsls_port_of("RM2");
  ASSERT_TRUE(wait_until([&] { return listening(port2); }));
  auto fresh = connect_client(p);
  ASSERT_TRUE(wait_until([&] { return rdutsls_client_count(port2) == 1; }));
  result_set(again, "NEW");
  rdutsls_change_post(again);
  EXPECT_TRUE(wait_until([&] { return has(fresh->messages(), server_hex(again, "NEW")); }));
}

TEST_F(RdutslsServer, ANinthPortNameIsRefused) {
  for (int i = 0; i < RDUTSLS_PORTS; ++i) {
    BOOL ok = FALSE;
    bind_server(("N" + std::to_string(i) + "::a").c_str(), 1, "", free_port(), &ok);
    EXPECT_TRUE(ok);
  }
  BOOL ok = TRUE;
  const SDVIDX ninth = bind_server("N8::a", 1, "", free_port(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(rdutsls_port_of("N8"), RDUTSLS_PORTS);
  EXPECT_EQ(rdutsls_get_port(ninth), RDUTSLS_PORTS) << "not bound";
}

TEST_F(RdutslsServer, AJoinedClientGetsEveryDisplayAtTheClientTimerExpiry) {
  // The 1 s background period and hold-off never end here: only the client refresh
  // re-sends; the other fixed times run at 1/20 (first expiry after 750 ms, then 250 ms).
  umd_time.duration = [](DWORD ms) -> DWORD { return ms == 1000 ? 1000000 : ms / 20; };
  const WORD p = free_port();
  std::vector<SDVIDX> displays;
  for (WORD i = 1; i <= 3; ++i) displays.push_back(bind_server(("CR::d" + std::to_string(i)).c_str(), i, "", p));
  const WORD port = rdutsls_port_of("CR");
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto client = connect_client(p);
  ASSERT_TRUE(wait_until([&] { return rdutsls_client_count(port) == 1; }));
  const auto all_there = [&] {
    for (SDVIDX d : displays)
      if (!has(client->messages(), server_hex(d, ""))) return false;
    return true;
  };
  EXPECT_FALSE(all_there()) << "nothing before the expiry";
  ASSERT_TRUE(wait_until(all_there));
  const size_t after_refresh = client->bytes().size();
  EXPECT_EQ(after_refresh, 3u * 22) << "one refresh of each display";
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(client->bytes().size(), after_refresh) << "later expiries without a new client send nothing";
}

TEST_F(RdutslsServer, GoingActiveEvaluatesEveryDisplay) {
  tally_queue_logic_enable = FALSE;
  const WORD p = free_port();
  std::vector<SDVIDX> displays;
  for (WORD i = 1; i <= 3; ++i) displays.push_back(bind_server(("EV::d" + std::to_string(i)).c_str(), i, "", p));
  const WORD port = rdutsls_port_of("EV");
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto first = connect_client(p);
  ASSERT_TRUE(wait_until([&] { return rdutsls_client_count(port) == 1; }));
  tslctest::unit_active = FALSE;
  ASSERT_TRUE(wait_until([&] { return !listening(port) && first->closed(); }));
  // A forced change is consumed by the display's next evaluation.
  const auto forced = [](SDVIDX d, bool set) {
    STATUS_DEVICE* sd = _sdvalloc_lock(d, TRUE, __FILE__, __LINE__);
    if (sd == nullptr) return false;
    const bool was = (sd->flags & SDFLAG_EDIT) != 0;
    if (set) sd->flags = static_cast<WORD>(sd->flags | SDFLAG_EDIT);
    _sdvalloc_unlock(d, __FILE__, __LINE__);
    return was;
  };
  for (SDVIDX d : displays) forced(d, true);
  tslctest::unit_active = TRUE;
  EXPECT_TRUE(wait_until([&] {
    for (SDVIDX d : displays)
      if (forced(d, false)) return false;
    return true;
  })) << "every display evaluated";
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto again = connect_client(p);
  EXPECT_TRUE(wait_until([&] { return again->messages().size() >= 3; })) << "clients connect again and get them";
  tally_queue_logic_enable = TRUE;
}

TEST_F(RdutslsServer, AConnectionPendingWhenThePortGoesIsClosed) {
  tslctest::time_divisor = 20;  // start-up wait 500 ms: the connection stays pending
  const WORD p = free_port();
  const SDVIDX d = bind_server("PD::a", 1, "", p);
  const WORD port = rdutsls_port_of("PD");
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto pending = connect_client(p);
  ASSERT_TRUE(wait_until([&] { return rdutsls_pending_count(port) == 1; }));
  rdutsls_remove(0, d, FALSE);
  EXPECT_TRUE(wait_until([&] { return rdutsls_task_no(port) == TASK_NONE; }));
  EXPECT_TRUE(wait_until([&] { return pending->closed(); }));
  EXPECT_EQ(rdutsls_pending_count(port), 0);
  bind_server("PD::b", 2, "", p);
  const WORD next = rdutsls_port_of("PD");
  ASSERT_TRUE(wait_until([&] { return listening(next); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rdutsls_pending_count(next) + rdutsls_client_count(next), 0) << "never admitted by the next port";
}

// The default port 9800, inside a network namespace of the test's own: the test
// program runs itself again under `unshare --net` with this test alone.
TEST_F(RdutslsServer, AFirstDisplayWithoutIpPortListensOn9800InANamespace) {
  if (!umdtest::in_own_netns()) {
    EXPECT_EQ(umdtest::run_alone_in_netns("RdutslsServer.AFirstDisplayWithoutIpPortListensOn9800InANamespace"), 0);
    return;
  }
  const SDVIDX d = bind_server("NS::a", 1, "", 0);
  bind_server("NS::b", 2, "", 9900);
  const WORD port = rdutsls_port_of("NS");
  EXPECT_EQ(rdutsls_listen_port(port), 9800);
  ASSERT_TRUE(wait_until([&] { return listening(port); }));
  auto client = connect_client(9800);
  ASSERT_TRUE(client->connected());
  ASSERT_TRUE(wait_until([&] { return rdutsls_client_count(port) == 1; }));
  result_set(d, "DEFAULT");
  rdutsls_change_post(d);
  EXPECT_TRUE(wait_until([&] { return has(client->messages(), server_hex(d, "DEFAULT")); }));
  EXPECT_FALSE(Client(9900).connected()) << "the later display's port changes nothing";
}

}  // namespace

}  // namespace QMX_UNITY_ID
