// The serving drivers' TCP server side on its own: a connection still waiting for
// admission when the listener closes (standby or port removal) is closed, never
// admitted later, and a connection that came in where no server port listens is
// closed at once.
#include <gtest/gtest.h>

#include <atomic>

#include "comm/tcpip/comtcpip.h"
#include "drivers/umd/umd_server.h"
#include "rdutsls_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using tslstest::Client;
using tslstest::free_port;
using tslstest::wait_until;

constexpr WORD kUmdsrvPort = UMD_SERVER_PORTS - 1;

UMD_SERVER* umdsrv_server = nullptr;
std::atomic<int> umdsrv_panel_events{0};

void umdsrv_callback(WORD socket, WORD event_code) { umd_server_accept(*umdsrv_server, socket, event_code); }
void umdsrv_change(LPORT, UNIT_TYPE, MEMIDX) {}
BOOL umdsrv_panel(WORD, WORD, int, const char*, const char*, WORD, const DWORD*) {
  ++umdsrv_panel_events;
  return TRUE;
}

const UMD_SERVER_CONFIG umdsrv_config = {
    .tag = "umdsrv",
    .upper_tag = "UMDSRV",
    .model = RDUTSLS_MODEL,
    .panel = []() -> UMD_SERVER_PANEL { return umdsrv_panel; },
    .debug_lines = []() { return false; },
    .callback = umdsrv_callback,
    .change_fnc = umdsrv_change,
    .dump_head = nullptr,
    .srvport_events = true,
    .closed_client_device = 0xFFFF,
    .first_refresh_ms = []() -> DWORD { return 1000; },
    .refresh_ms = []() -> DWORD { return 1000; },
    .banner = nullptr,
    .banner_size = 0,
    .admit_device = nullptr,
    .dump_bytes = nullptr,
};

class UmdServerTest : public tslctest::RdutslcTest {
 protected:
  void SetUp() override {
    tslctest::RdutslcTest::SetUp();
    if (umdsrv_server == nullptr) umdsrv_server = new UMD_SERVER(umdsrv_config);
  }
  static std::unique_ptr<Client> connect_client(WORD tcp_port) {
    std::unique_ptr<Client> c;
    wait_until([&] {
      c = std::make_unique<Client>(tcp_port);
      return c->connected();
    });
    return c;
  }
};

TEST_F(UmdServerTest, ConnectionWaitingForAdmissionIsClosedWithTheListener) {
  UMD_SERVER& s = *umdsrv_server;
  for (const bool standby : {true, false}) {
    SCOPED_TRACE(standby ? "standby" : "port removal");
    const WORD tcp_port = free_port();
    ASSERT_TRUE(umd_server_open(s, kUmdsrvPort, tcp_port, "UMDSRV"));
    auto waiting = connect_client(tcp_port);
    ASSERT_TRUE(waiting->connected());
    ASSERT_TRUE(wait_until([&] { return umd_server_pending_count(s, kUmdsrvPort) == 1; }));
    umd_server_close(s, kUmdsrvPort, "UMDSRV", tcp_port, standby);
    EXPECT_EQ(umd_server_pending_count(s, kUmdsrvPort), 0);
    EXPECT_EQ(umd_server_handle(s, kUmdsrvPort), 0xFFFF);
    EXPECT_TRUE(wait_until([&] { return waiting->closed(); })) << "closed by the unit";
    // Opened again on another port: nothing is left to admit.
    const WORD next = free_port();
    ASSERT_TRUE(umd_server_open(s, kUmdsrvPort, next, "UMDSRV"));
    EXPECT_FALSE(umd_server_admit(s, kUmdsrvPort, "UMDSRV", next, 0));
    EXPECT_EQ(umd_server_client_count(s, kUmdsrvPort), 0);
    umd_server_close(s, kUmdsrvPort, "UMDSRV", next, standby);
  }
}

TEST_F(UmdServerTest, ConnectionWhereNoServerPortListensIsClosed) {
  UMD_SERVER& s = *umdsrv_server;
  const WORD tcp_port = free_port();
  ASSERT_TRUE(umd_server_open(s, kUmdsrvPort, tcp_port, "UMDSRV"));
  // A second listener delivering to the same callback on a port no server port has.
  const WORD stray_port = free_port();
  char address[32];
  snprintf(address, sizeof address, "0.0.0.0:%d", stray_port);
  WORD stray_listener = 0xFFFF;
  ASSERT_EQ(_TCPIPInstall(0, address, umdsrv_callback, 0, 1, &stray_listener, 0, __FILE__, __LINE__), COMERR_OK);
  auto stray = connect_client(stray_port);
  ASSERT_TRUE(stray->connected());
  EXPECT_TRUE(wait_until([&] { return stray->closed(); }));
  EXPECT_EQ(umd_server_pending_count(s, kUmdsrvPort), 0);
  // With the server port closed, nothing listens anywhere for it either.
  umd_server_close(s, kUmdsrvPort, "UMDSRV", tcp_port, false);
  auto late = connect_client(stray_port);
  ASSERT_TRUE(late->connected());
  EXPECT_TRUE(wait_until([&] { return late->closed(); }));
  EXPECT_EQ(umd_server_pending_count(s, kUmdsrvPort), 0);
  TCPIPUninstall2(stray_listener);
}

}  // namespace

}  // namespace QMX_UNITY_ID
