// Removing a router or switcher whose device is away never holds the configuration.
// Every TCP row of the equipment page (docs/equipment.md, which the EquipmentTable
// cases keep equal to the driver table) is set up through the real program, each
// against a played device of its own: on an address of its own at the row's port (a
// client row) or connecting to the unit's port (a server row). The device either takes
// the first connection and then goes away (its connection closed, every later connect
// refused) or takes every connection and never says a word. Each router is then
// removed by a console DR message with no inputs or outputs, and the console's next
// message, a display's new expression, must be taken within 2 s: its status report
// reaches the console in that time. All rows share one start of the program per kind
// of device.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/iprouter_messages.h"
#include "support/fake_socket.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;

// How long after the removal the next message must have been taken.
constexpr long kRemovalBoundMs = 2000;

// One TCP row of the equipment page: its row (the DR model), model name, whether the
// unit is the server, and its default port.
struct TcpRow {
  int row = 0;
  std::string model;
  bool server = false;
  uint16_t port = 0;
};

std::vector<std::string> table_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) {
    const size_t a = cell.find_first_not_of(' ');
    const size_t b = cell.find_last_not_of(' ');
    cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
  }
  return cells;
}

// The rows set up by DR whose transport is a TCP client or server (with its port).
std::vector<TcpRow> tcp_router_rows() {
  std::ifstream page(std::string(QMX_E2E_SOURCE_DIR) + "/../../docs/equipment.md");
  std::vector<TcpRow> rows;
  for (std::string line; std::getline(page, line);) {
    const std::vector<std::string> c = table_cells(line);
    if (c.size() < 5 || c[0].empty() || c[0].find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string& transport = c[3];
    const bool client = transport.rfind("TCP client, port ", 0) == 0;
    const bool server = transport.rfind("TCP server, port ", 0) == 0;
    if ((!client && !server) || c[4].rfind("DR", 0) != 0) continue;
    TcpRow r;
    r.row = std::stoi(c[0]);
    r.model = c[1].size() > 2 ? c[1].substr(1, c[1].size() - 2) : c[1];
    r.server = server;
    r.port = static_cast<uint16_t>(std::stoi(transport.substr(std::string("TCP client, port ").size())));
    rows.push_back(r);
  }
  return rows;
}

enum class Device { GoesAwayAfterOne, NeverAnswers };

// The played device of one row. A client row's device listens on 127.0.1.<n> at the
// row's port; a server row's device connects to the unit's `port` on loopback until it
// is in. Its thread reads and drops whatever arrives and never writes.
class RowDevice {
 public:
  RowDevice(const TcpRow& row, int n, uint16_t server_port, Device kind)
      : server_(row.server), port_(row.server ? server_port : row.port), kind_(kind) {
    char text[32];
    snprintf(text, sizeof text, "127.0.1.%d", n);
    address_ = text;
    if (!server_) {
      uint16_t bound = 0;
      listener_ = qmxtest::bind_socket(SOCK_STREAM, address_.c_str(), port_, &bound);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~RowDevice() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : links_) close(fd);
    if (listener_ >= 0) close(listener_);
  }
  RowDevice(const RowDevice&) = delete;
  RowDevice& operator=(const RowDevice&) = delete;

  bool ok() const { return server_ || listener_ >= 0; }
  // The device's address in its DR record (8 hex digits).
  std::string dr_address() const {
    in_addr a{};
    inet_pton(AF_INET, address_.c_str(), &a);
    return e2e::hex(ntohl(a.s_addr), 8);
  }
  // Connections made so far.
  int connections() const { return connections_; }
  // The device that goes away closes its connection now.
  void go_away() { away_ = true; }

 private:
  void run() {
    while (!stop_) {
      if (server_ && connections_ == 0) dial();
      std::vector<pollfd> fds;
      if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
      for (int fd : links_) fds.push_back({fd, POLLIN, 0});
      poll(fds.data(), fds.size(), 50);
      for (const pollfd& p : fds) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (p.fd == listener_) {
          accept_one();
          continue;
        }
        char drop[512];
        if (recv(p.fd, drop, sizeof drop, 0) <= 0) forget(p.fd);
      }
      if (away_) {
        for (int fd : links_) close(fd);
        links_.clear();
      }
    }
  }
  void accept_one() {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    links_.push_back(fd);
    ++connections_;
    // Gone after its first connection: nothing listens there any more, so every
    // further connect is refused.
    if (kind_ == Device::GoesAwayAfterOne) {
      close(listener_);
      listener_ = -1;
    }
  }
  void dial() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // From the device's own address, the one its record names.
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &from.sin_addr);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      links_.push_back(fd);
      ++connections_;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  void forget(int fd) {
    close(fd);
    std::erase(links_, fd);
  }

  bool server_;
  uint16_t port_;
  Device kind_;
  std::string address_;
  int listener_ = -1;
  std::vector<int> links_;
  std::atomic<int> connections_{0};
  std::atomic<bool> away_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string router_name(const TcpRow& r) {
  char text[16];
  snprintf(text, sizeof text, "RMV%03d", r.row);
  return text;
}

// Every TCP row set up against its own device of `kind`, then removed one by one.
void every_row_removed_promptly(Device kind) {
  const std::vector<TcpRow> rows = tcp_router_rows();
  ASSERT_GE(rows.size(), 10u) << "the equipment page lists too few TCP routers";
  bool encore_listed = false;
  for (const TcpRow& r : rows) encore_listed = encore_listed || r.model == "ENCOREE";
  ASSERT_TRUE(encore_listed) << "the equipment page was not read";

  std::vector<std::unique_ptr<RowDevice>> devices;
  for (size_t i = 0; i < rows.size(); ++i) {
    // A server row listens on a port of its own: its default may be a client row's port.
    const auto server_port = static_cast<uint16_t>(30000 + rows[i].row);
    devices.push_back(std::make_unique<RowDevice>(rows[i], static_cast<int>(i) + 1, server_port, kind));
    ASSERT_TRUE(devices.back()->ok()) << rows[i].model;
  }
  FakeUdpDisplay display("127.0.0.1");
  ASSERT_TRUE(display.bound());

  Unit unit;
  Console console;
  ASSERT_TRUE(e2e::start_and_connect(unit, console));
  ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
  ASSERT_TRUE(console.send_message(e2e::sc(1, "'START'")));
  ASSERT_TRUE(console.receives(e2e::sr_report(1, "D1", "START"), 60000)) << console.received() << unit.log_tail();

  auto dr = [&](size_t i, int count) {
    const TcpRow& r = rows[i];
    // The port in the record: a driver's own default may differ from its row's.
    const std::string format = ":" + std::to_string(r.server ? 30000 + r.row : r.port);
    return e2e::dr_network_router(r.row, router_name(r), devices[i]->dr_address(), count, count, format);
  };
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_TRUE(console.send_message(dr(i, 16))) << rows[i].model;

  // Every row's link reached its device.
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_TRUE(e2e::wait_for([&] { return devices[i]->connections() >= 1; }, 60000))
        << rows[i].model << " never connected" << unit.log_tail();
  if (kind == Device::GoesAwayAfterOne) {
    for (auto& d : devices) d->go_away();
    // The links see their devices gone and are into their retries.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }

  for (size_t i = 0; i < rows.size(); ++i) {
    const TcpRow& r = rows[i];
    const std::string mark = "GONE" + std::to_string(r.row);
    const auto start = e2e::Clock::now();
    ASSERT_TRUE(console.send_message(dr(i, 0))) << r.model;
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'" + mark + "'"))) << r.model;
    const bool taken = console.receives(e2e::sr_report(1, "D1", mark), 30000);
    const long ms = e2e::ms_since(start);
    EXPECT_TRUE(taken) << r.model << " (row " << r.row << "): the next message was never taken";
    EXPECT_LE(ms, kRemovalBoundMs) << r.model << " (row " << r.row << "): its removal held the configuration";
    if (!unit.running()) break;
  }
  // Each removal did remove its router.
  const auto stored = [&] {
    std::string left;
    const std::string records = e2e::read_file(unit.record_file("DR"));
    for (const TcpRow& r : rows)
      if (records.find(router_name(r)) != std::string::npos) left += " " + r.model;
    return left;
  };
  e2e::wait_for([&] { return stored().empty(); }, 20000);
  EXPECT_EQ(stored(), "");
  EXPECT_TRUE(unit.running()) << unit.log_tail();
}

TEST(RouterRemoval, ADeviceGoneAfterItsFirstConnectionHoldsNoMessage) {
  const qmxtest::ChildResult r =
      e2e::in_own_namespace([] { every_row_removed_promptly(Device::GoesAwayAfterOne); });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(RouterRemoval, ADeviceThatNeverAnswersHoldsNoMessage) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] { every_row_removed_promptly(Device::NeverAnswers); });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
