// The TCP link of the TSL switcher readers on loopback, each test alone in a network
// namespace of its own: the client's main and backup connections and their ports,
// set-up refusals, the server's latest-connection-wins and its front-panel events, two
// servers on two ports, a standby unit, removal at any point, the close and accept
// notices of the TCP layer; and the serial build on a pty.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/switcher/tsl_reader_test_util.h"
#include "drivers/switcher/tslswr_drivers.h"
#include "platform/sysport.h"
#include "router/rinfo.h"
#include "support/fake_tcp_router.h"
#include "support/netns_rerun.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

constexpr const char* kNetnsMarker = "QMX_TSLSWR_LINK_NETNS";
constexpr DWORD kLocal1 = 0x7F000001;  // 127.0.0.1
constexpr DWORD kLocal2 = 0x7F000002;  // 127.0.0.2

// Runs the calling test again alone in its own namespace; TRUE in the caller, which
// then returns.
bool rerun_in_netns() {
  if (qmxtest::in_own_netns(kNetnsMarker)) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  EXPECT_EQ(qmxtest::run_alone_in_netns(name.c_str(), kNetnsMarker), 0) << name;
  return true;
}

// Polls a condition for up to `ms` of real time.
bool until(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A switcher the client build dials: sends what the test gives, never expects a byte.
class FakeSwitcher : public qmxtest::FakeTcpRouter {
 public:
  FakeSwitcher(const char* address, uint16_t port) : FakeTcpRouter(address, port) { start(); }
  ~FakeSwitcher() override { stop(); }

 protected:
  void parse_locked() override {
    if (!pending_.empty()) protocol_error();
    pending_.clear();
  }
};

// A switcher connecting to the server build from a source address of its own.
class SwitcherClient {
 public:
  // Connects, again while refused (the listener is built after the install).
  SwitcherClient(const char* source, uint16_t port) {
    until([&] {
      if (attempt(source, port)) return true;
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
      return false;
    });
  }
  bool attempt(const char* source, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in s = {};
    s.sin_family = AF_INET;
    inet_pton(AF_INET, source, &s.sin_addr);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0 &&
          connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    return ok_;
  }
  ~SwitcherClient() {
    if (fd_ >= 0) close(fd_);
  }
  SwitcherClient(const SwitcherClient&) = delete;
  SwitcherClient& operator=(const SwitcherClient&) = delete;
  bool connected() const { return ok_; }
  bool send(const Bytes& b) { return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }
  // TRUE once the peer closed the connection (no byte is ever sent to a switcher).
  bool closed(int ms = 10000) {
    return until([&] {
      char c;
      const ssize_t n = recv(fd_, &c, 1, MSG_DONTWAIT);
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }, ms);
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class TslswrLinkTest : public TslReaderTest {
 protected:
  void SetUp() override {
    TslReaderTest::SetUp();
    ASSERT_TRUE(comtcpip_sock_init());
    comtcpip_server_retry_ms = 20;
    ASSERT_TRUE(tslswrc::init());
    ASSERT_TRUE(tslswrs::init());
    ASSERT_TRUE(tsl5swrc::init());
    ASSERT_TRUE(tsl5swrs::init());
  }
  void TearDown() override {
    SetEvent(cfg_setup_wait_ctrl[1]);
    for (const auto& [link, router] : used_) {
      if (tslswr_link_record_of(*link, router) < TSLSWR_LINK_PORTS) tslswr_link_remove(*link, router);
    }
    comtcpip_server_retry_ms = 1000;
    TslReaderTest::TearDown();
  }
  // A router with the sixteen TSL 3.1/4.0 tally outputs and OP5, remembered for removal.
  MEMIDX router3(const std::string& name, TSLSWR_LINK& link) {
    const MEMIDX r = tsl_router(name, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14",
                                       "15", "16"}, {"OP5"});
    used_.push_back({&link, r});
    return r;
  }
  MEMIDX router5(const std::string& name, TSLSWR_LINK& link) {
    const MEMIDX r = tsl_router(name, {"PGM01", "PGM02", "PGM03", "RPGM", "RPST"});
    used_.push_back({&link, r});
    return r;
  }
  static TSLSWR_LINK_PORT& port_of(TSLSWR_LINK& link, MEMIDX router) {
    return link.ports[tslswr_link_record_of(link, router) % TSLSWR_LINK_PORTS];
  }
  static bool on(MEMIDX router, const char* output, const char* input) {
    return all_sources(router, output).count(input) != 0;
  }

  std::vector<std::pair<TSLSWR_LINK*, MEMIDX>> used_;
};

// ---- Client ----

TEST_F(TslswrLinkTest, ClientPortsComeFromTheFormatElseTheVariablesElseTheDefault) {
  if (rerun_in_netns()) return;
  set_variable(0, 2, "_TSLSWRP1:ABCDEFGHIJKLMNO", "9701");
  set_variable(0, 2, "_TSLSWRP2:ABCDEFGHIJKLMNO", "9702");
  set_variable(0, 2, "_TSLSWRP1:VARS", "9711");
  struct Case {
    const char* router;
    const char* format;
    DWORD main_port, backup_port;
  } const cases[] = {
      {"BOTH", ":9901:9902", 9901, 9902},
      {"MAINONLY", ":9900", 9900, 9800},
      {"NONE", "", 9800, 9800},
      {"VARS", "", 9711, 9800},
      {"ABCDEFGHIJKLMNOPQRST", "", 9701, 9702},  // the name cut to 15 in the variable's name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.router);
    TSLSWR_LINK& link = tslswrc::link();
    const MEMIDX r = router3(c.router, link);
    if (link.top == 0) {
      for (auto& [l, router] : used_)
        if (l == &link && router != r && tslswr_link_record_of(link, router) < TSLSWR_LINK_PORTS)
          tslswr_link_remove(link, router);
    }
    ASSERT_TRUE(tslswrc::setup(0, kLocal1, 0, c.format, RM_TSLSWRC, r, TRUE));
    const TSLSWR_LINK_PORT& p = port_of(link, r);
    EXPECT_EQ(p.client.ip_port[0], c.main_port);
    EXPECT_EQ(p.client.ip_port[1], c.backup_port);
  }
}

TEST_F(TslswrLinkTest, ClientRefusesABadMainAddressAndAFifthRouter) {
  if (rerun_in_netns()) return;
  TSLSWR_LINK& link = tslswrc::link();
  for (DWORD bad : {DWORD{0}, DWORD{0xFFFFFFFF}}) {
    const MEMIDX r = router3("BAD" + std::to_string(bad & 1), link);
    BOOL ok = TRUE;
    const std::string out = qmxtest::captured_stdout([&] { ok = tslswrc::setup(0, bad, kLocal2, "", RM_TSLSWRC, r, TRUE); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Invalid IP address - setup ignored"), std::string::npos) << out;
    EXPECT_EQ(tslswr_link_record_of(link, r), TSLSWR_LINK_PORTS);
  }
  EXPECT_EQ(link.top, TSLSWR_LINK_PORTS);
  for (int k = 0; k < 4; ++k)
    ASSERT_TRUE(tslswrc::setup(0, kLocal1, 0, ":9990", RM_TSLSWRC, router3("R" + std::to_string(k), link), TRUE));
  const MEMIDX fifth = router3("FIFTH", link);
  BOOL ok = TRUE;
  const std::string out = qmxtest::captured_stdout([&] { ok = tslswrc::setup(0, kLocal1, 0, "", RM_TSLSWRC, fifth, TRUE); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("no free port record"), std::string::npos) << out;
  EXPECT_EQ(tslswr_link_record_of(link, fifth), TSLSWR_LINK_PORTS);
}

TEST_F(TslswrLinkTest, ClientReadsTheMainThenAfterSilenceTheBackupAndResetsBoth) {
  if (rerun_in_netns()) return;
  FakeSwitcher main_peer("127.0.0.1", 9931);
  FakeSwitcher backup_peer("127.0.0.2", 9932);
  ASSERT_TRUE(main_peer.bound() && backup_peer.bound());
  TSLSWR_LINK& link = tsl5swrc::link();
  const MEMIDX r = router5("T5C", link);
  ASSERT_TRUE(tsl5swrc::setup(0, kLocal1, kLocal2, ":9931:9932", RM_TSL5SWRC, r, TRUE));
  const TSLSWR_LINK_PORT& p = port_of(link, r);
  ASSERT_TRUE(until([&] { return main_peer.connected(); }));
  EXPECT_NE(p.client.sock_main, p.client.sock_backup);
  EXPECT_EQ(backup_peer.connections(), 0);
  ASSERT_TRUE(main_peer.send_text(str(tsl5({{0, 0x0001, "CAM 1"}}))));
  ASSERT_TRUE(until([&] { return on(r, "RPGM", "1"); }));
  // A message's status is applied before its name: the name follows at once.
  EXPECT_TRUE(until([&] { return labels(r, "1") == "CAM 1|CAM 1"; })) << labels(r, "1");
  // 5,000 ms of silence: the reset pass turns to the backup and, the reset passes
  // having added up to more than 5,000 ms, resets both.
  advance(TSLSWR_LINK_WATCHDOG_MS + 1);
  ASSERT_TRUE(until([&] { return backup_peer.connected(); }));
  ASSERT_TRUE(backup_peer.send_text(str(tsl5({{0, 0x0000, "CAM 1"}}))));
  ASSERT_TRUE(until([&] { return !on(r, "RPGM", "1"); }));
  // Silence again: back to the main, which connects anew.
  advance(TSLSWR_LINK_WATCHDOG_MS + 1);
  ASSERT_TRUE(until([&] { return main_peer.connections() == 2; }));
  ASSERT_TRUE(until([&] { return main_peer.send_text(str(tsl5({{0, 0x0002, "CAM 1"}}))) && on(r, "RPST", "1"); }));
  EXPECT_EQ(main_peer.protocol_errors(), 0);
  EXPECT_EQ(backup_peer.protocol_errors(), 0);
}

TEST_F(TslswrLinkTest, ClientWithOneAddressReadsItsMainAndTakesABurstOf128Messages) {
  if (rerun_in_netns()) return;
  FakeSwitcher peer("127.0.0.1", 9941);
  ASSERT_TRUE(peer.bound());
  TSLSWR_LINK& link = tslswrc::link();
  const MEMIDX r = router3("T3C", link);
  ASSERT_TRUE(tslswrc::setup(0, kLocal1, kLocal1, ":9941", RM_TSLSWRC, r, TRUE));
  const TSLSWR_LINK_PORT& p = port_of(link, r);
  ASSERT_TRUE(until([&] { return peer.connected(); }));
  EXPECT_EQ(p.client.sock_main, p.client.sock_backup);
  EXPECT_EQ(p.client.sock_current, p.client.sock_main);
  Bytes dump;
  for (int a = 0; a < 128; ++a) {
    const Bytes m = tsl31(static_cast<BYTE>(a), 0x01, "SRC " + std::to_string(a));
    dump.insert(dump.end(), m.begin(), m.end());
  }
  ASSERT_TRUE(peer.send_text(str(dump)));
  ASSERT_TRUE(until([&] { return labels(r, "127") == "SRC 127|SRC 127"; }));
  EXPECT_EQ(all_sources(r, "1").size(), 128u);
}

// ---- Server ----

TEST_F(TslswrLinkTest, ServerTakesTheLatestConnectionAndTellsThePanel) {
  if (rerun_in_netns()) return;
  TSLSWR_LINK& link = tslswrs::link();
  const MEMIDX r = router3("T3S", link);
  ASSERT_TRUE(tslswrs::setup(0, 0, 0, ":9951", RM_TSLSWRS, r, TRUE));
  TSLSWR_LINK_PORT& p = port_of(link, r);
  ASSERT_TRUE(until([&] { return p.server_socket != 0xFFFF; }));
  SwitcherClient first("127.0.0.1", 9951);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(first.send(tsl31(5, 0x03, "CAM 3")));
  ASSERT_TRUE(until([&] { return on(r, "1", "5"); }));
  const WORD first_handle = p.current_socket;
  SwitcherClient second("127.0.0.2", 9951);
  ASSERT_TRUE(second.connected());
  EXPECT_TRUE(first.closed());
  ASSERT_TRUE(second.send(tsl31(5, 0x00, "CAM 3")));
  ASSERT_TRUE(until([&] { return !on(r, "1", "5"); }));
  std::vector<std::vector<DWORD>> connections;
  {
    std::lock_guard<std::mutex> hold(calls.mx);
    for (const auto& e : calls.events)
      if (e[0] != UIPDEVT_IPRX) connections.push_back(e);
  }
  ASSERT_EQ(connections.size(), 3u);
  EXPECT_EQ(connections[0][0], SWITCHER_UIPDEVT_NEW_SRVPORT);
  EXPECT_EQ(connections[1], (std::vector<DWORD>{UIPDEVT_DEL_SRVPORT, RM_TSLSWRS, r, kLocal1, 9951, 0, first_handle}));
  EXPECT_EQ(connections[2][0], SWITCHER_UIPDEVT_NEW_SRVPORT);
  EXPECT_EQ(connections[2][3], kLocal2);
}

TEST_F(TslswrLinkTest, TwoServersOnTwoPortsKeepTheirOwnConnections) {
  if (rerun_in_netns()) return;
  TSLSWR_LINK& link = tslswrs::link();
  const MEMIDX a = router3("SA", link);
  const MEMIDX b = router3("SB", link);
  ASSERT_TRUE(tslswrs::setup(0, 0, 0, ":9961", RM_TSLSWRS, a, TRUE));  // backup port stays 9800
  ASSERT_TRUE(tslswrs::setup(0, 0, 0, ":9800", RM_TSLSWRS, b, TRUE));
  ASSERT_TRUE(until([&] { return port_of(link, a).server_socket != 0xFFFF && port_of(link, b).server_socket != 0xFFFF; }));
  SwitcherClient to_b("127.0.0.1", 9800);
  ASSERT_TRUE(to_b.connected());
  ASSERT_TRUE(to_b.send(tsl31(5, 0x01, "ON B")));
  ASSERT_TRUE(until([&] { return on(b, "1", "5"); }));
  EXPECT_FALSE(on(a, "1", "5"));
  SwitcherClient to_a("127.0.0.1", 9961);
  ASSERT_TRUE(to_a.send(tsl31(6, 0x01, "ON A")));
  ASSERT_TRUE(until([&] { return on(a, "1", "6"); }));
  EXPECT_FALSE(on(b, "1", "6"));
  EXPECT_FALSE(to_b.closed(200));
}

TEST_F(TslswrLinkTest, AStandbyServerParsesAndDropsThenAppliesWhatComesAfterItBecomesActive) {
  if (rerun_in_netns()) return;
  TSLSWR_LINK& link = tsl5swrs::link();
  const MEMIDX r = router5("T5S", link);
  calls.standby = true;
  ASSERT_TRUE(tsl5swrs::setup(0, 0, 0, ":9971", RM_TSL5SWRS, r, TRUE));
  TSLSWR_LINK_PORT& p = port_of(link, r);
  ASSERT_TRUE(until([&] { return p.server_socket != 0xFFFF; }));
  SwitcherClient peer("127.0.0.1", 9971);
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(peer.send(tsl5({{0, 0x0001, "DROPPED"}})));
  const BYTE before = tsl5swrs_event[10];
  ASSERT_TRUE(until([&] { return tsl5swrs_event[10] != before; }));  // the read came in
  EXPECT_FALSE(on(r, "RPGM", "1"));
  EXPECT_EQ(labels(r, "1"), "?");
  calls.standby = false;
  // A window that began on the standby unit drops what it reads: two more windows.
  const BYTE windows = tsl5swrs_event[11];
  ASSERT_TRUE(until([&] { return static_cast<BYTE>(tsl5swrs_event[11] - windows) >= 2; }));
  ASSERT_TRUE(peer.send(tsl5({{1, 0x0001, "KEPT"}})));
  ASSERT_TRUE(until([&] { return on(r, "RPGM", "2"); }));
  EXPECT_FALSE(on(r, "RPGM", "1"));
}

TEST_F(TslswrLinkTest, RemovalReturnsDuringTheSettleWaitAndDuringAWindow) {
  if (rerun_in_netns()) return;
  TSLSWR_LINK& link = tslswrs::link();
  // During the wait for configuration: the removal tells the task that it is ending, so
  // it gives that wait up, frees the record and ends, without holding the removal.
  ResetEvent(cfg_setup_wait_ctrl[1]);
  const MEMIDX waiting = router3("WAIT", link);
  ASSERT_TRUE(tslswrs::setup(0, 0, 0, ":9981", RM_TSLSWRS, waiting, TRUE));
  BOOL removed = FALSE;
  const std::string out = qmxtest::captured_stdout([&] { removed = tslswrs::remove(0, waiting, TRUE); });
  EXPECT_TRUE(removed);
  EXPECT_EQ(out.find("TSLSWRS: task did not end"), std::string::npos) << out;
  SetEvent(cfg_setup_wait_ctrl[1]);
  ASSERT_TRUE(until([&] { return tslswr_link_record_of(link, waiting) == TSLSWR_LINK_PORTS && link.top == 4; }));
  // During a receive window on a connection.
  const MEMIDX r = router3("WINDOW", link);
  ASSERT_TRUE(tslswrs::setup(0, 0, 0, ":9982", RM_TSLSWRS, r, TRUE));
  TSLSWR_LINK_PORT& p = port_of(link, r);
  ASSERT_TRUE(until([&] { return p.server_socket != 0xFFFF; }));
  SwitcherClient peer("127.0.0.1", 9982);
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(until([&] { return p.task_state == TSLSWR_TSKS_NORMAL; }));
  EXPECT_TRUE(tslswrs::remove(0, r, TRUE));
  EXPECT_EQ(tslswr_link_record_of(link, r), TSLSWR_LINK_PORTS);
  EXPECT_EQ(link.top, 4);
  EXPECT_TRUE(peer.closed());
}

// With every task number taken, set-up keeps the record without a task; its removal has
// no task to end it, so it frees the record itself, at once, and a later set-up of the
// same router starts a task again.
TEST_F(TslswrLinkTest, WithoutAFreeTaskNumberTheRecordIsKeptAndItsRemovalFreesIt) {
  if (rerun_in_netns()) return;
  struct Case {
    const char* router;
    TSLSWR_LINK& (*link)();
    BOOL (*setup)(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL);
    BOOL (*remove)(LPORT, DEVIDX, BOOL);
    WORD model;
  } const cases[] = {
      {"NOTASKC", tslswrc::link, tslswrc::setup, tslswrc::remove, RM_TSLSWRC},
      {"NOTASKS", tslswrs::link, tslswrs::setup, tslswrs::remove, RM_TSLSWRS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.router);
    TSLSWR_LINK& link = c.link();
    const MEMIDX r = router3(c.router, link);
    std::vector<TASKHDL> taken;
    for (TASKHDL t = exec_task_assign(); t != TASK_NONE; t = exec_task_assign()) taken.push_back(t);
    const BOOL ok = c.setup(0, kLocal1, 0, ":9971", c.model, r, TRUE);
    for (TASKHDL t : taken) exec_task_unassign(t);
    ASSERT_FALSE(taken.empty());
    ASSERT_TRUE(ok);
    const WORD record = tslswr_link_record_of(link, r);
    ASSERT_LT(record, TSLSWR_LINK_PORTS);
    EXPECT_EQ(link.ports[record].task_no.load(), TASK_NONE);
    EXPECT_EQ(link.top, TSLSWR_LINK_PORTS - 1);
    WORD info = 0;
    router_info_get(r, 0, &info);
    EXPECT_EQ(info, record + 1);
    // Removal frees the record itself: nothing to wait for, nothing reported.
    BOOL removed = FALSE;
    const std::string out = qmxtest::captured_stdout([&] { removed = c.remove(0, r, TRUE); });
    EXPECT_TRUE(removed);
    EXPECT_EQ(out.find("task did not end"), std::string::npos) << out;
    EXPECT_EQ(tslswr_link_record_of(link, r), TSLSWR_LINK_PORTS);
    EXPECT_EQ(link.ports[record].router_index.load(), 0xFFFF);
    EXPECT_EQ(link.top, TSLSWR_LINK_PORTS);
    router_info_get(r, 0, &info);
    EXPECT_EQ(info, 0);
    // Task numbers free again: the same router's set-up starts its task.
    ASSERT_TRUE(c.setup(0, kLocal1, 0, ":9971", c.model, r, TRUE));
    EXPECT_NE(port_of(link, r).task_no.load(), TASK_NONE);
    EXPECT_TRUE(c.remove(0, r, TRUE));
    EXPECT_EQ(tslswr_link_record_of(link, r), TSLSWR_LINK_PORTS);
  }
}

TEST_F(TslswrLinkTest, AnAcceptDropsAPendingCloseOfItsHandleAndAnUnmatchedConnectionIsClosed) {
  if (rerun_in_netns()) return;
  // A record that listens on 9991 without a task; the notices come straight from a
  // handle whose port is 9991 (a client handle that never connects).
  static const TSLSWR_LINK_BUILD build = {
      .name = "TSLTEST", .model = RM_TSLSWRS, .server = TRUE, .default_port = 9800, .drain_on_reset = FALSE,
      .watchdog = FALSE, .page_name = nullptr, .debug_on = nullptr, .events = tslswrs_event, .callback = nullptr,
      .proto_start = [](WORD, MEMIDX, BOOL) {}, .proto_led = [](WORD, WORD) {}, .proto_reset_ring = [](WORD) {},
      .proto_chunk = [](WORD, const BYTE*, size_t, BOOL) {}, .proto_option_check = nullptr};
  static TSLSWR_LINK link{.build = &build, .ports = {}, .freelist = {}, .top = 0, .cs = {}, .cs_socket = {}};
  tslswr_link_init(link);
  TSLSWR_LINK_PORT& p = link.ports[0];
  p.router_index = 7;
  p.listen_port = 9991;
  WORD handle = 0xFFFF, stray = 0xFFFF;
  ASSERT_EQ(_TCPIPInstall(0, "127.0.0.1:9991", nullptr, 0, 0, &handle, 0, __FILE__, __LINE__), COMERR_OK);
  ASSERT_EQ(_TCPIPInstall(0, "127.0.0.1:9992", nullptr, 0, 0, &stray, 0, __FILE__, __LINE__), COMERR_OK);
  tslswr_link_callback(link, handle, TCPIP_SEVT_PEERCLOSED);
  EXPECT_EQ(p.closed_socket, handle);
  tslswr_link_callback(link, handle, TCPIP_SEVT_ACCEPTED);
  EXPECT_EQ(p.closed_socket, 0xFFFF);
  EXPECT_EQ(p.new_socket, handle);
  tslswr_link_callback(link, stray, TCPIP_SEVT_ACCEPTED);
  EXPECT_FALSE(TCPIPgetHandle(stray)->inuse);
  EXPECT_EQ(p.new_socket, handle);
  TCPIPUninstall2(handle);
}

TEST_F(TslswrLinkTest, IoEventsOfCreatedOutputsAndInputsAreQueuedOthersRefused) {
  if (rerun_in_netns()) return;
  TSLSWR_LINK& link = tslswrs::link();
  ResetEvent(cfg_setup_wait_ctrl[1]);  // the task waits: the queue stays as filled
  const MEMIDX r = router3("IOEV", link);
  ASSERT_TRUE(tslswrs::setup(0, 0, 0, ":9995", RM_TSLSWRS, r, TRUE));
  for (WORD event : {WORD{2}, WORD{6}, WORD{13}}) EXPECT_FALSE(tslswrs::init_fnc(0, r, 0, event));
  EXPECT_EQ(port_of(link, r).init_fnc_queue.start, 0xFFFF);
  EXPECT_TRUE(tslswrs::init_fnc(0, r, 3, 1));
  EXPECT_TRUE(tslswrs::init_fnc(0, r, 4, 18));
  EXPECT_NE(port_of(link, r).init_fnc_queue.start, 0xFFFF);
  SetEvent(cfg_setup_wait_ctrl[1]);
}

// ---- Serial ----

class TslswrSerialTest : public TslReaderTest {
 protected:
  void SetUp() override {
    TslReaderTest::SetUp();
    ASSERT_TRUE(tslswr::init());
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < SWITCHER_LPORTS; ++lport) {
      const WORD record = switcher_frame_record(tslswr::frame(), lport);
      if (record < 4) tslswr::remove(lport, tslswr::frame().records[record].router_index, TRUE);
    }
    TslReaderTest::TearDown();
  }
};

TEST_F(TslswrSerialTest, ASerialSwitcherRunsAt38400EvenParityAndAppliesItsMessages) {
  const MEMIDX r = tsl_router("SER", {"1", "2", "3", "4"}, {"OP5"});
  serialtest::record_applied_settings();
  ASSERT_TRUE(tslswr::setup(5, 0, 0, "9600/8/n/1", RM_TSLSWR, r, TRUE));
  const termios t = serialtest::applied_settings(5);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & PARODD, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  ASSERT_TRUE(peer(5).send(str(tsl31(2, 0x00, "CAM 3"))));
  ASSERT_TRUE(peer(5).send(str(tsl31(5, 0x03, "CAM 3"))));
  ASSERT_TRUE(until([&] { return all_sources(r, "1").count("5") && all_sources(r, "OP5").count("2"); }));
  EXPECT_TRUE(until([&] { return labels(r, "5") == "CAM 3|CAM 3"; })) << labels(r, "5");
  EXPECT_EQ(all_sources(r, "3").count("5"), 0u);
  // A bad 4.0 checksum changes nothing; the next good message is applied.
  ASSERT_TRUE(peer(5).send(str(tsl40(5, 0x00, "BAD", {0x01}, 1))));
  ASSERT_TRUE(peer(5).send(str(tsl40(6, 0x01, "GOOD", {0x01}))));
  ASSERT_TRUE(until([&] { return all_sources(r, "1").count("6") != 0; }));
  EXPECT_EQ(labels(r, "5"), "CAM 3|CAM 3");
  // An address whose name no other address shares clears its bus output on serial.
  ASSERT_TRUE(peer(5).send(str(tsl31(5, 0x01, "ALONE"))));
  ASSERT_TRUE(until([&] { return labels(r, "5") == "ALONE|ALONE"; }));
  EXPECT_TRUE(until([&] { return all_sources(r, "OP5").empty(); }));
}

TEST_F(TslswrSerialTest, ASecondDeviceOnAPortIsWarnedAndAFifthPortRefused) {
  const MEMIDX first = tsl_router("SER1", {"1"});
  ASSERT_TRUE(tslswr::setup(1, 0, 0, "", RM_TSLSWR, first, TRUE));
  BOOL ok = FALSE;
  std::string out = qmxtest::captured_stdout([&] { ok = tslswr::setup(1, 0, 0, "", RM_TSLSWR, tsl_router("X", {"1"}), FALSE); });
  EXPECT_TRUE(ok);
  EXPECT_NE(out.find("attempt to assign multiple tslswr's on one port"), std::string::npos) << out;
  for (LPORT lport : {2, 4, 6}) ASSERT_TRUE(tslswr::setup(lport, 0, 0, "", RM_TSLSWR, tsl_router("S" + std::to_string(lport), {"1"}), TRUE));
  out = qmxtest::captured_stdout([&] { ok = tslswr::setup(7, 0, 0, "", RM_TSLSWR, tsl_router("S7", {"1"}), TRUE); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("TSLSWR: no free port record"), std::string::npos) << out;
}

// Fault guarded: every set-up took an output-list and a router-control output-list user
// of the router and removal never gave them back, so the fifth set-up on one router
// found all eight taken (FATAL). A unit whose installer removes and re-adds a switcher
// must keep working: every removal gives both users back.
TEST_F(TslswrSerialTest, SetUpAndRemovalTwentyTimesOnOneRouterGiveTheListUsersBack) {
  const MEMIDX r = tsl_router("CYC", {"1", "2", "3", "4"}, {"OP5"});
  // Every user a list still hands out, given back after the count.
  const auto free_users = [r](WORD (*take)(MEMIDX), void (*give)(WORD, MEMIDX)) {
    std::vector<WORD> taken;
    for (WORD u = take(r); u < 8; u = take(r)) taken.push_back(u);
    for (WORD u : taken) give(u, r);
    return taken.size();
  };
  const size_t outputs = free_users(router_output_list_register, router_output_list_unregister);
  const size_t controls = free_users(router_ctrl_output_list_register, router_ctrl_output_list_unregister);
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_TRUE(tslswr::setup(5, 0, 0, "", RM_TSLSWR, r, TRUE));
    EXPECT_EQ(free_users(router_output_list_register, router_output_list_unregister), outputs - 1);
    EXPECT_EQ(free_users(router_ctrl_output_list_register, router_ctrl_output_list_unregister), controls - 1);
    ASSERT_TRUE(tslswr::remove(5, r, TRUE));
    ASSERT_EQ(free_users(router_output_list_register, router_output_list_unregister), outputs);
    ASSERT_EQ(free_users(router_ctrl_output_list_register, router_ctrl_output_list_unregister), controls);
  }
  // The reader set up after the last cycle still applies its switcher's messages.
  ASSERT_TRUE(tslswr::setup(5, 0, 0, "", RM_TSLSWR, r, TRUE));
  ASSERT_TRUE(peer(5).send(str(tsl31(5, 0x01, "LAST"))));
  EXPECT_TRUE(until([&] { return all_sources(r, "1").count("5") != 0 && labels(r, "5") == "LAST|LAST"; }));
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
