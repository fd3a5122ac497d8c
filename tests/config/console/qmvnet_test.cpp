// The configuration console over TCP: real clients on loopback inside a network
// namespace of the test's own (the listening ports are fixed), the executive's tick
// injected. Each case runs in a forked child that has entered the namespace.
#include "config/console/qmvnet.h"

#include <arpa/inet.h>
#include <sys/wait.h>
#include <signal.h>
#include <sched.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/netns_util.h"
#include "comm/tcpip/tcpip_test_util.h"
#include "comm/tcpip/tcptx.h"
#include "config/cfg_msgtab.h"
#include "config/console/console_test_util.h"
#include "config/console/qmvumd.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_report.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/strutil.h"

namespace QMX_UNITY_ID {

namespace {

// The unit network's record builders as the consoles call them (the unit network
// area is above the consoles, so the console tests build the records themselves):
// the report with ETX appended, 0 when none is built or it does not fit.
WORD with_etx_appended(WORD length, char* buffer, WORD size) {
  if (length == 0 || length + 1 > size) return 0;
  buffer[length] = 0x03;
  return static_cast<WORD>(length + 1);
}
WORD sr_record(SDVIDX statdev_index, char* buffer, WORD size) {
  if (size < 2) return 0;
  return with_etx_appended(build_status_device_report(statdev_index, buffer, static_cast<WORD>(size - 1), TRUE),
                           buffer, size);
}
WORD sr_record2(SDVIDX statdev_index, char* buffer, WORD size) {
  if (size < 2) return 0;
  return with_etx_appended(build_status_device_report2(statdev_index, buffer, static_cast<WORD>(size - 1), TRUE),
                           buffer, size);
}
WORD gr_record(WORD interface_no, WORD port, WORD gpi_address, BOOL state, char* buffer, WORD size) {
  if (size < 2) return 0;
  return with_etx_appended(
      build_gpi_report(interface_no, port, gpi_address, state, buffer, static_cast<WORD>(size - 1)), buffer, size);
}
// A peer's SR record sent on to the serial console while it can take it.
void sr_to_console(const char* buffer, WORD length) {
  if (QMXcona_tx_available()) send_console_message(buffer, length);
}

using namespace consoletest;

constexpr DWORD kOwn = 0x7F000001;   // 127.0.0.1
constexpr DWORD kPeer = 0x7F000002;  // 127.0.0.2

std::atomic<DWORD> g_now{1000};
DWORD fake_tick() { return g_now.load(); }
void advance(DWORD ms) { g_now += ms; }

std::mutex g_lock;
std::vector<Executed> g_net_executed;
std::vector<std::string> g_sdr_forwarded;

void record_execute(const char* message, WORD length, WORD source, WORD priority) {
  // Reads the message as a handler does, up to its NUL: past the copy ASan would stop.
  EXPECT_EQ(strlen(message), length);
  std::lock_guard<std::mutex> hold(g_lock);
  g_net_executed.push_back({std::string(message, length), source, priority});
}
std::vector<Executed> executed_now() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_net_executed;
}
void record_sdr(const char* buffer, WORD length) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_sdr_forwarded.emplace_back(buffer, length);
}

// ---- Status devices behind the hooks ----

struct Device {
  std::string address, name, text;
  WORD interface_no;
};
std::map<SDVIDX, Device> g_devices;

WORD dev_address(char* out, WORD size, SDVIDX i) {
  auto it = g_devices.find(i);
  return it == g_devices.end() ? 0 : strncopy(out, it->second.address.c_str(), static_cast<WORD>(size - 1));
}
WORD dev_name(char* out, WORD size, SDVIDX i) {
  auto it = g_devices.find(i);
  return it == g_devices.end() ? 0 : strncopy(out, it->second.name.c_str(), static_cast<WORD>(size - 1));
}
INT dev_text(SDVIDX i, char* out, WORD room) {
  auto it = g_devices.find(i);
  if (it == g_devices.end()) return -1;
  const size_t n = std::min<size_t>(it->second.text.size(), room - 1u);
  std::memcpy(out, it->second.text.data(), n);
  out[n] = 0;
  return static_cast<INT>(n);
}
WORD dev_interface(SDVIDX i) {
  auto it = g_devices.find(i);
  return it == g_devices.end() ? 0xFFFF : it->second.interface_no;
}
BOOL dev_scan(SDVIDX* cursor, WORD* port) {
  auto it = *port == 0xFFFF ? g_devices.begin() : g_devices.upper_bound(*cursor);
  if (it == g_devices.end()) return FALSE;
  *cursor = it->first;
  *port = 0;
  return TRUE;
}
BOOL node_address(WORD node, WORD* id, DWORD* ip) {
  *id = node;
  *ip = 0x0A000000u + node;
  return TRUE;
}

// ---- Plain sockets for the far ends ----

// A connection once the unit's listener is up (its accept thread starts it).
int connect_listening(WORD port) {
  int c = -1;
  serialtest::wait_until([&] { return (c = tcptest::raw_connect(port)) >= 0; });
  return c;
}

int listen_on(DWORD address, WORD port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int accept_within(int listener, int ms) {
  pollfd p = {listener, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return -1;
  return accept(listener, nullptr, nullptr);
}

void write_all(int fd, const std::string& bytes) {
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

// TRUE when the peer has closed the connection within `ms`.
bool closed_within(int fd, int ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20) == 1) {
      char c;
      const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0 && errno != EAGAIN) return true;
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (spent.count() >= ms) return false;
  }
}

// ---- A second unit: a namespace of its own joined by a veth pair ----

// The peer's namespace is held by a process that only waits; sockets are made in it
// by a thread that has entered it (a socket stays in the namespace it was made in).
class PeerNamespace {
 public:
  static constexpr DWORD kAddress = 0x0A0A0002;  // 10.10.0.2, this side 10.10.0.1
  PeerNamespace() {
    int ready[2];
    if (pipe(ready) != 0) return;
    holder_ = fork();
    if (holder_ == 0) {
      char c = unshare(CLONE_NEWNET) == 0 ? 'r' : 'x';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      for (;;) pause();
    }
    char c = 0;
    ok_ = read(ready[0], &c, 1) == 1 && c == 'r';
    close(ready[0]);
    close(ready[1]);
    const std::string pid = std::to_string(holder_);
    ok_ = ok_ && nstest::sh("ip link add qa type veth peer name qb") && nstest::sh("ip link set qb netns " + pid) &&
          nstest::sh("ip addr add 10.10.0.1/24 dev qa") && nstest::sh("ip link set qa up") &&
          inside([] {
            return nstest::sh("ip link set lo up") && nstest::sh("ip addr add 10.10.0.2/24 dev qb") &&
                   nstest::sh("ip link set qb up");
          });
  }
  ~PeerNamespace() {
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  // A listening socket on the peer's port 10005.
  int listen() {
    int fd = -1;
    inside([&] {
      fd = listen_on(kAddress, QMVNET_PORT_USER0);
      return fd >= 0;
    });
    return fd;
  }

 private:
  template <class Body>
  bool inside(Body body) {
    bool result = false;
    std::thread t([&] {
      const int ns = open(("/proc/" + std::to_string(holder_) + "/ns/net").c_str(), O_RDONLY);
      if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0) result = body();
      if (ns >= 0) close(ns);
    });
    t.join();
    return result;
  }
  pid_t holder_ = -1;
  bool ok_ = false;
};

// ---- The child's set-up ----

void module_setup() {
  serialtest::exec_ready();
  error_fatal = FALSE;
  comtcpip_sock_init();
  tcptx_init();
  exec_timer_tick = fake_tick;
  exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return kOwn; };
  qmxcona_ops = {.known = fake_known, .execute = record_execute, .hold_console = fake_hold,
                 .activity = fake_activity};
  console_hooks = console_hooks_default;
  console_hooks.statdev_get_return_address = dev_address;
  console_hooks.statdev_get_name = dev_name;
  console_hooks.statdev_sdr_text = dev_text;
  console_hooks.statdev_interface_no = dev_interface;
  console_hooks.sdvalloc_scan_all = dev_scan;
  console_hooks.vidiru_node_address = node_address;
  console_hooks.rstatdev_remote_update = sr_record;
  console_hooks.rstatdev_remote_update2 = sr_record2;
  console_hooks.rgpi_remote_update = gr_record;
  console_hooks.vidiru_build_ipr_report = qmvnet_vidiru_build_ipr_report_standin;
  console_hooks.rdevice_sdr_process = record_sdr;
  my_interface_no = 1;
  qmvnet_init();
}

template <class Body>
void in_namespace(Body body) {
  const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks& checks) {
    module_setup();
    body(checks);
    qmvnet_uninit();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

const std::string ETX = "\x03";

TEST(ConsoleOverTcp, Port10015ExecutesKnownMessagesAndAnswersControlMessages) {
  in_namespace([](nstest::ChildChecks& checks) {
    NS_CHECK(checks, tcptest::raw_connect(QMVNET_PORT_USER1) < 0);  // not listening before it is set up
    qmvnet_server_setup2(1);
    const int c = connect_listening(QMVNET_PORT_USER1);
    NS_CHECK(checks, c >= 0);
    // An unknown mnemonic is dropped and marks nothing; "ZEND" does nothing.
    write_all(c, "ZZ1" + ETX + "ZEND" + ETX);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    NS_CHECK(checks, executed_now().empty());
    NS_CHECK(checks, !qmvnet_client_active_check(1));
    // A message split over two writes runs once; two in one write run in order.
    write_all(c, "VC01");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    write_all(c, "23" + ETX);
    write_all(c, "SDa" + ETX + "SDb" + ETX);
    NS_CHECK(checks, serialtest::wait_until([] { return executed_now().size() == 3; }));
    const auto ex = executed_now();
    NS_CHECK(checks, ex.size() == 3 && ex[0].message == "VC0123" && ex[1].message == "SDa" && ex[2].message == "SDb");
    NS_CHECK(checks, ex.size() == 3 && ex[0].source == 2 && ex[0].priority == qmv_message_default_priority);
    NS_CHECK(checks, qmvnet_client_active_check(1));
    advance(3999);
    NS_CHECK(checks, qmvnet_client_active_check(1));
    advance(1);
    NS_CHECK(checks, !qmvnet_client_active_check(1));
    // "ZCONSOL1" marks the client active again.
    write_all(c, "ZCONSOL1" + ETX);
    NS_CHECK(checks, serialtest::wait_until([] { return qmvnet_client_active_check(1) == TRUE; }));
    // The longest message, 1,999 bytes without NUL, is handed on whole.
    write_all(c, "VC" + std::string(1997, 'x') + ETX);
    NS_CHECK(checks, serialtest::wait_until([] { return executed_now().size() == 4; }));
    NS_CHECK(checks, executed_now().back().message.size() == 1999);
    // 2,000 bytes without ETX overrun the assembly; the next message stands alone.
    write_all(c, std::string(2000, 'S'));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_all(c, "SDafter" + ETX);
    NS_CHECK(checks, serialtest::wait_until([] { return executed_now().size() == 5; }));
    NS_CHECK(checks, executed_now().back().message == "SDafter");
    // "ZCONSOL0" is answered "ZCLOSE"; the connection closes 1,000 ms later.
    write_all(c, "ZCONSOL0" + ETX);
    NS_CHECK(checks, tcptest::raw_read(c, 7) == "ZCLOSE" + ETX);
    NS_CHECK(checks, !closed_within(c, 200));
    advance(QMVNET_CLOSE_WAIT_MS);
    NS_CHECK(checks, closed_within(c, 3000));
    close(c);
  });
}

TEST(ConsoleOverTcp, AnIdleClientIsClosedAndASecondClientTakesTheSlot) {
  in_namespace([](nstest::ChildChecks& checks) {
    qmvnet_server_setup2(1);
    const int first = connect_listening(QMVNET_PORT_USER1);
    write_all(first, "SD1" + ETX);
    NS_CHECK(checks, serialtest::wait_until([] { return executed_now().size() == 1; }));
    const int second = tcptest::raw_connect(QMVNET_PORT_USER1);
    NS_CHECK(checks, closed_within(first, 3000));
    write_all(second, "SD2" + ETX);
    NS_CHECK(checks, serialtest::wait_until([] { return executed_now().size() == 2; }));
    NS_CHECK(checks, !closed_within(second, 300));
    advance(QMVNET_INACTIVITY_MS);
    NS_CHECK(checks, closed_within(second, 3000));
    close(first);
    close(second);
  });
}

TEST(ConsoleOverTcp, Port10005ListensOnlyOnceAPeerIsDefined) {
  in_namespace([](nstest::ChildChecks& checks) {
    NS_CHECK(checks, tcptest::raw_connect(QMVNET_PORT_USER0) < 0);
    qmvnet_client_define(0, nullptr, 0, kOwn, 0, 0);  // the unit's own address: no slot
    NS_CHECK(checks, qmvnet_slot_of(kOwn) == QMVNET_NONE);
    NS_CHECK(checks, qmvnet_server_socket_get(0) != QMVNET_NONE);
    NS_CHECK(checks, serialtest::wait_until([] {
      const int c = tcptest::raw_connect(QMVNET_PORT_USER0);
      if (c >= 0) close(c);
      return c >= 0;
    }));
    qmvnet_client_define(1, nullptr, 0, kPeer, 0, 0);
    NS_CHECK(checks, qmvnet_slot_of(kPeer) != QMVNET_NONE);
  });
}

void add_devices() {
  g_devices.clear();
  g_devices[0x90010001] = {"0101", "Cam", "caf\xE9\\", 1};
  g_devices[0x90010002] = {"0102", "Mon", "plain", 1};
  g_devices[0x90020001] = {"0201", "Far", "other unit", 2};
}

std::string sr(const std::string& address, const std::string& name, const std::string& text) {
  return "SR" + address + std::string(1, '\0') + name + std::string(1, '\0') + text + std::string(1, '\0') + ETX;
}

TEST(ConsoleOverTcpReports, AUser1ClientGetsEveryDeviceOfTheUnitEncoded) {
  in_namespace([](nstest::ChildChecks& checks) {
    add_devices();
    qmvnet_server_setup2(1);
    const int c = connect_listening(QMVNET_PORT_USER1);
    write_all(c, "ZCONSOL1" + ETX);
    const std::string cam = sr("0101", "Cam", "caf\\E9\\5C"), mon = sr("0102", "Mon", "plain");
    const std::string got = tcptest::raw_read(c, cam.size() + mon.size());
    NS_CHECK(checks, got == cam + mon);
    NS_CHECK(checks, tcptest::raw_read(c, 1, 300).empty());  // none of the other unit's device
    // Changed twice before its turn: reported once.
    qmvnet_sdr_update_request(0x90010002);
    qmvnet_sdr_update_request(0x90010002);
    NS_CHECK(checks, tcptest::raw_read(c, mon.size()) == mon);
    NS_CHECK(checks, tcptest::raw_read(c, 1, 300).empty());
    // A 342-byte record is not sent; the link stays up.
    g_devices[0x90010002].text = std::string(329, 't');
    qmvnet_sdr_update_request(0x90010002);
    qmvnet_sdr_update_request(0x90010001);
    NS_CHECK(checks, tcptest::raw_read(c, cam.size()) == cam);
    // GPI and IP records; an empty GPI queue sends nothing.
    qmvnet_gpi_update_request(3, 0x12, TRUE);
    const std::string gr = std::string("GR1300121") + '\0' + "1300121" + '\0' + "1" + '\0' + ETX;
    NS_CHECK(checks, tcptest::raw_read(c, gr.size()) == gr);
    qmvnet_ipr_update_request(5);
    NS_CHECK(checks, tcptest::raw_read(c, 20) == "DI50a00000500000000" + ETX);
    NS_CHECK(checks, tcptest::raw_read(c, 1, 300).empty());
    // A standby unit sends no SR, and drops the GR entries queued.
    console_hooks.xover_local_active = [](WORD) { return FALSE; };
    qmvnet_sdr_update_request(0x90010001);
    qmvnet_gpi_update_request(4, 1, FALSE);
    NS_CHECK(checks, tcptest::raw_read(c, 1, 400).empty());
    console_hooks.xover_local_active = [](WORD) { return TRUE; };
    qmvnet_gpi_update_request(4, 2, FALSE);
    const std::string gr2 = std::string("GR140002") + "1" + '\0' + "140002" + "1" + '\0' + "0" + '\0' + ETX;
    NS_CHECK(checks, tcptest::raw_read(c, gr2.size()) == gr2);
    // "ZSRQ" of an unknown address queues nothing.
    qmvnet_sdr_update_request2("11nowhere");
    NS_CHECK(checks, tcptest::raw_read(c, 1, 300).empty());
    close(c);
  });
}

TEST(ConsoleOverTcpReports, NothingIsQueuedWhileNoClientIsActiveAndUser0GetsNoRefresh) {
  in_namespace([](nstest::ChildChecks& checks) {
    add_devices();
    qmvnet_server_setup2(0);
    const int c = connect_listening(QMVNET_PORT_USER0);
    qmvnet_sdr_update_request(0x90010002);  // no client active yet
    write_all(c, "ZCONSOL1" + ETX);
    NS_CHECK(checks, serialtest::wait_until([] { return qmvnet_client_active_check(0) == TRUE; }));
    NS_CHECK(checks, tcptest::raw_read(c, 1, 400).empty());
    qmvnet_sdr_update_request(0x90010002);
    const std::string mon = "SR0102" + std::string(1, '\0') + "plain" + std::string(1, '\0') + ETX;
    NS_CHECK(checks, tcptest::raw_read(c, mon.size()) == mon);
    close(c);
  });
}

TEST(ConsoleForwarding, MessagesReachThePeerGatheredAndKeepAlivesFollowTheClock) {
  in_namespace([](nstest::ChildChecks& checks) {
    QMXcona_rx_timer = QMXCONA_RX_ONLINE_MS;  // the serial console is online
    PeerNamespace unit2;
    NS_CHECK(checks, unit2.ok());
    int peer = unit2.listen();
    NS_CHECK(checks, peer >= 0);
    qmvnet_client_define(0, nullptr, 0, PeerNamespace::kAddress, 0, 0);
    // Without auto set-up nothing is forwarded.
    qmvnet_message_output("SDnone", 6);
    NS_CHECK(checks, accept_within(peer, 300) < 0);
    qmvnet_autosetup_fnc(10, nullptr, nullptr, 1, 0, 0);
    NS_CHECK(checks, qmvnet_autosetup == TRUE);
    qmvnet_message_output("SDone", 5);
    int link = accept_within(peer, 3000);
    NS_CHECK(checks, link >= 0);
    NS_CHECK(checks, tcptest::raw_read(link, 9) == "ZCONSOL1" + ETX);
    qmvnet_message_output("SDtwo", 5);
    // Gathered, then flushed at the 100 ms step of the clock.
    NS_CHECK(checks, tcptest::raw_read(link, 1, 300).empty());
    advance(100);
    NS_CHECK(checks, tcptest::raw_read(link, 12) == "SDone" + ETX + "SDtwo" + ETX);
    advance(2000);
    NS_CHECK(checks, tcptest::raw_read(link, 9) == "ZCONSOL1" + ETX);
    // An SR reply goes on to the serial console; others are dropped.
    write_all(link, "TRnothing" + ETX + "SRpeer" + ETX);
    NS_CHECK(checks, serialtest::wait_until([] {
      std::lock_guard<std::mutex> hold(g_lock);
      return !g_sdr_forwarded.empty();
    }));
    {
      std::lock_guard<std::mutex> hold(g_lock);
      NS_CHECK(checks, g_sdr_forwarded.size() == 1 && g_sdr_forwarded[0] == "SRpeer");
    }
    // The peer restarts: later messages reach it again.
    close(link);
    close(peer);
    peer = unit2.listen();
    bool arrived = false;
    for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
      qmvnet_message_output("SDagain", 7);
      advance(100);
      const int again = accept_within(peer, 300);
      if (again < 0) continue;
      const std::string got = tcptest::raw_read(again, 64, 1000);
      arrived = got.find("SDagain" + ETX) != std::string::npos;
      if (!arrived) {
        advance(100);
        arrived = tcptest::raw_read(again, 64, 1000).find("SDagain" + ETX) != std::string::npos;
      }
      close(again);
    }
    NS_CHECK(checks, arrived);
    close(peer);
  });
}

// The serial console's messages go to the peer; the peer's SR record comes back to
// the serial console as a frame.
TEST(ConsoleForwarding, TheSerialConsoleIsRelayedToThePeerAndItsReportsBack) {
  in_namespace([](nstest::ChildChecks& checks) {
    qmxtest::TempDir root;
    qmx_root_set(root.path().c_str());
    NS_CHECK(checks, qmxtest::make_unit_folders(root.path()));
    serialtest::PtySet line(root.path());
    NS_CHECK(checks, line.ok());
    serial_enable = TRUE;
    serial_blocking_enable = TRUE;
    serial_device_ops = serial_device_ops_system;
    comm_async_init();
    comled_wait_end();  // the port LEDs' start-up test is over
    NS_CHECK(checks, QMXcona_setup(kPort) == TRUE);
    line.receive(kPort, 20 + std::strlen(QMX_1000_version) + 30, 1000);  // the banner
    console_hooks.rdevice_sdr_process = sr_to_console;
    PeerNamespace unit2;
    NS_CHECK(checks, unit2.ok());
    const int peer = unit2.listen();
    qmvnet_client_define(0, nullptr, 0, PeerNamespace::kAddress, 0, 0);
    qmvnet_autosetup = TRUE;

    line.send(kPort, frame("SDrelay"));
    NS_CHECK(checks, serialtest::wait_until([] {
      QMXcona_receive_task(0);
      return !executed_now().empty();
    }));
    NS_CHECK(checks, line.receive(kPort, 16) == ack_of(frame_crc("SDrelay")));
    const int link = accept_within(peer, 3000);
    NS_CHECK(checks, link >= 0);
    NS_CHECK(checks, tcptest::raw_read(link, 9) == "ZCONSOL1" + ETX);  // the serial console is online
    // Gathered, then flushed 100 ms of the clock after: a step taken before the transmit
    // task took the message only counts towards the next, so the clock steps until it comes.
    std::string relayed;
    for (int step = 0; step < 10 && relayed.size() < 8; ++step) {
      advance(100);
      relayed += tcptest::raw_read(link, 8 - relayed.size(), 500);
    }
    NS_CHECK(checks, relayed == "SDrelay" + ETX);
    write_all(link, "SRpeer" + ETX);
    std::string framed;
    while (framed.size() < 3 || framed.compare(framed.size() - 3, 3, ";\r\n") != 0) {
      const std::string c = line.receive(kPort, 1, 3000);
      if (c.empty()) break;
      framed += c;
    }
    NS_CHECK(checks, payload_of(framed) == "SRpeer");
    close(link);
    close(peer);
    qmvnet_uninit();
    QMXcona_remove();
    comm_async_uninit();
  });
}

// ---- The target variable ----

struct TargetCase {
  BOOL required;
  const char* value;
  BOOL a, b, ignore;  // slots of peers a and b enabled; the local console ignored
};

class TargetVariable : public ::testing::TestWithParam<TargetCase> {
 protected:
  void SetUp() override {
    saved_required_ = qmvnet_target_required;
    saved_hook_ = exec_hooks._vidiru_get_local_IPDW;
    exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return 0x0A000001; };
    qmvnet_init();
    qmvnet_client_define(0, nullptr, 0, 0x0A000002, 0, 0);
    qmvnet_client_define(1, nullptr, 0, 0x0A000003, 0, 0);
  }
  void TearDown() override {
    qmvnet_uninit();
    qmvnet_target_required = saved_required_;
    exec_hooks._vidiru_get_local_IPDW = saved_hook_;
  }
  BOOL saved_required_ = 1;
  DWORD (*saved_hook_)(int) = nullptr;
};

TEST_P(TargetVariable, EnablesThePeersAndTheLocalConsoleAsTheRulesSay) {
  const TargetCase& c = GetParam();
  qmvnet_target_required = c.required;
  qmvnet_variable_hdlr(SV_QMVNET_TARGET, c.value);
  EXPECT_EQ(qmvnet_slot_enabled(qmvnet_slot_of(0x0A000002)), c.a);
  EXPECT_EQ(qmvnet_slot_enabled(qmvnet_slot_of(0x0A000003)), c.b);
  EXPECT_EQ(QMXcona_local_console_ignore.load(), c.ignore);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetVariable,
    ::testing::Values(
        TargetCase{2, "all", FALSE, FALSE, FALSE}, TargetCase{2, "10.0.0.2", FALSE, FALSE, FALSE},
        TargetCase{1, "all", TRUE, TRUE, FALSE}, TargetCase{1, "console", FALSE, FALSE, FALSE},
        TargetCase{1, "10.0.0.2;10.0.0.3", TRUE, TRUE, TRUE}, TargetCase{1, "10.0.0.2;10.0.0.1", TRUE, FALSE, FALSE},
        TargetCase{1, "0.0.0.0", FALSE, FALSE, TRUE}, TargetCase{1, "x.y", FALSE, FALSE, TRUE},
        TargetCase{0, "ALL", TRUE, TRUE, FALSE}, TargetCase{0, "Console", FALSE, FALSE, FALSE},
        TargetCase{0, "10.0.0.2;10.0.0.3", TRUE, TRUE, TRUE}, TargetCase{0, "10.0.0.2;10.0.0.1", TRUE, FALSE, FALSE},
        TargetCase{0, "0.0.0.0", TRUE, TRUE, FALSE}, TargetCase{0, "x.y", TRUE, TRUE, FALSE}));

TEST_F(TargetVariable, AnEmptyValueChangesNothing) {
  qmvnet_variable_hdlr(SV_QMVNET_TARGET, "10.0.0.3");
  qmvnet_variable_hdlr(SV_QMVNET_TARGET, "");
  EXPECT_FALSE(qmvnet_slot_enabled(qmvnet_slot_of(0x0A000002)));
  EXPECT_TRUE(qmvnet_slot_enabled(qmvnet_slot_of(0x0A000003)));
  EXPECT_TRUE(QMXcona_local_console_ignore.load());
}

// While peers are the targets, the serial console forwards and does not execute,
// except "VC".
TEST_F(ConsoleTest, WhileIgnoringTheLocalConsoleOnlyVcMessagesAreExecuted) {
  qmvnet_enabled = TRUE;
  QMXcona_local_console_ignore = TRUE;
  exchange(frame("SDforward"));
  EXPECT_EQ(pty().receive(kPort, 16), ack_of(frame_crc("SDforward")));
  EXPECT_TRUE(g_executed.empty());
  exchange(frame("VClocal"));
  ASSERT_EQ(g_executed.size(), 1u);
  EXPECT_EQ(g_executed[0].message, "VClocal");
  qmvnet_enabled = FALSE;
  QMXcona_local_console_ignore = FALSE;
}

// A known message from the serial console is handed to the unit network with the
// console's message source before it is executed.
std::vector<std::pair<std::string, WORD>> g_shared;
TEST_F(ConsoleTest, KnownMessagesArePassedToThePeerUnits) {
  g_shared.clear();
  const CONSOLE_HOOKS saved = console_hooks;
  console_hooks.vidiru_cfg_update_request = [](const char* message, WORD length, WORD source, QMXM_CREATE_FN) {
    g_shared.emplace_back(std::string(message, length), source);
  };
  exchange(frame("SDshared"));
  ASSERT_EQ(g_executed.size(), 1u);
  ASSERT_EQ(g_shared.size(), 1u);
  EXPECT_EQ(g_shared[0].first, "SDshared");
  EXPECT_EQ(g_shared[0].second, QMXCONA_SOURCE);
  console_hooks = saved;
}

}  // namespace

}  // namespace QMX_UNITY_ID
