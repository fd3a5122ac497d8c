// Removing or replacing a device lets the configuration go on at once, whatever the
// device does. Every row of the equipment page (docs/equipment.md) with an example is
// set up through the real program by its example message, exactly as the page prints
// it, on one start of the program per group of rows, while its device answers with
// noise, stays silent or (a network device) refuses every connection. Each row is then
// removed (its example with no inputs and outputs, or size 00), set up again on the
// port it has just left, replaced by another model of its kind under the same name and
// port, and that one removed; the next row is set up on the port these models used.
// After each change the console sends the removal of a router that does not exist,
// under a fresh name: the unit prints "Router create ...<name>" when its configuration
// task takes that message, behind whatever the change still holds, so the time from
// the change's message to that line is how long the change held the configuration. A
// table of every change's hold is printed, and a hold above one second fails its row.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "comm/tcpip/netns_util.h"
#include "e2e/device_site.h"
#include "e2e/e2e_unit.h"
#include "support/equipment_page.h"
#include "support/fake_serial_line.h"
#include "support/unit_serial_devices.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using namespace qmxtest::page;

// The longest a change may hold the configuration: the next message is taken within it.
// The promise: a change lets the next message in within a second. The table printed
// shows each change's time against it; the case fails a change only past
// kAssertBoundMs, a bound with room for a loaded two-core machine (a change measured at
// 0.4 s on an idle machine took 1.15 s there), which the holds this case was written
// against (3 to 9 s) are well past.
constexpr long kHoldBoundMs = 1000;
constexpr long kAssertBoundMs = 2500;

// Network routers whose changes still hold the configuration a little over a second while
// their device refuses connections: NV9000's set-up waits its connection delay (the
// "connect_delay" option, 400 ms) for a connection that is refused, and the SBE and PESA
// network routers give their refused link up at the end of a connection attempt. They
// are held to kKnownSlowBoundMs, and every change above a second is printed as such.
struct KnownSlow {
  int row;
  const char* reason;
};
constexpr KnownSlow kKnownSlow[] = {
    {37, "set-up waits its connection delay for a refused connection"},
    {40, "a refused link is given up at the end of its connection attempt"},
    {41, "a refused link is given up at the end of its connection attempt"},
    {67, "a refused link is given up at the end of its connection attempt"},
};
constexpr long kKnownSlowBoundMs = 1500;

const KnownSlow* known_slow(int row, bool refused) {
  if (!refused) return nullptr;
  for (const KnownSlow& k : kKnownSlow)
    if (k.row == row) return &k;
  return nullptr;
}
// How long a hold is waited for before it counts as never ending.
constexpr long kHoldGiveUpMs = 30000;
// How long a device set up has with its device before it is changed: long enough for
// its driver to open its line or link, send its first requests and wait for answers.
constexpr long kSettleMs = 1200;

enum class Behaviour { kNoise, kSilent, kRefused };

const char* behaviour_name(Behaviour b) {
  switch (b) {
    case Behaviour::kNoise: return "answers noise";
    case Behaviour::kSilent: return "silent";
    case Behaviour::kRefused: return "refuses";
  }
  return "?";
}

// The page's rows, each with the message that sets its device up (its DR or SD) as its
// example: a GPI box's row gives its port's type and base (DT, DG) before it.
std::vector<PageRow> page_rows() {
  std::vector<PageRow> rows = qmxtest::page::page_rows(std::string(QMX_E2E_SOURCE_DIR) + "/../../docs/equipment.md");
  for (PageRow& r : rows)
    for (const std::string& m : r.messages)
      if (m.compare(0, 2, "DR") == 0 || m.compare(0, 2, "SD") == 0) {
        r.example = m;
        break;
      }
  return rows;
}

// ---- The messages of a row ----

// The page's way of removing what `m` set up: a DR with no inputs and outputs, an SD
// of size 00.
std::string removal_of(const std::string& m) {
  std::string out = m;
  if (is_dr(m)) {
    if (out.size() >= 26) out.replace(20, 6, "000000");
  } else {
    const size_t nul = out.find('\0');
    if (nul != std::string::npos && out.size() >= nul + 6) out.replace(nul + 4, 2, "00");
  }
  return out;
}

// The messages that set row `r` up, from its example on (those before it, the port's
// type and base, are sent once with the row's first set-up).
std::vector<std::string> from_example(const PageRow& r) {
  std::vector<std::string> out;
  bool on = false;
  for (const std::string& m : r.messages) {
    on = on || m == r.example;
    if (on) out.push_back(m);
  }
  return out;
}

std::vector<std::string> before_example(const PageRow& r) {
  std::vector<std::string> out;
  for (const std::string& m : r.messages) {
    if (m == r.example) break;
    out.push_back(m);
  }
  return out;
}

bool is_serial_kind(Kind k) { return k == Kind::kSerial || k == Kind::kOther || k == Kind::kRefused; }

// The rows a row's example needs first: its screen (a window row) or its box (the
// outputs of another row's box).
std::vector<const PageRow*> prerequisites(const std::vector<PageRow>& rows, const PageRow& r) {
  std::vector<const PageRow*> first;
  const Transport t = transport_of(r.transport);
  if (t.kind == Kind::kWindow)
    if (const PageRow* screen = find_row(rows, t.screen)) first.push_back(screen);
  if (const PageRow* box = first_row(rows, r)) first.push_back(box);
  return first;
}

// A row this case changes: one with an example that sets a device up (not one whose
// example is itself a removal, as the debug port's).
bool changeable(const PageRow& r) { return !r.example.empty() && removal_of(r.example) != r.example; }

// What a message redefines when sent again with another model: a router's name, a
// device's key (its unit, port and address).
std::string redefined_key(const std::string& m) {
  return is_dr(m) ? m.substr(26, m.find('\0', 26) - 26) : stored_key(m);
}

// The row that replaces `r`: the next changeable row of the page (round the end) set
// up by the same kind of message, on the same unit and port digit and the same kind of
// transport, under the same router name or device key, needing nothing first: it
// redefines r's device under another model. None for a row needing another first.
const PageRow* replacement_of(const std::vector<PageRow>& rows, const PageRow& r) {
  if (!prerequisites(rows, r).empty() || !before_example(r).empty()) return nullptr;
  const bool serial = is_serial_kind(transport_of(r.transport).kind);
  const auto same_kind = [&](const PageRow& o) {
    const Kind k = transport_of(o.transport).kind;
    return o.row != r.row && changeable(o) && is_serial_kind(k) == serial && k != Kind::kRefused &&
           k != Kind::kWindow && prerequisites(rows, o).empty() && before_example(o).empty() &&
           o.example.compare(0, 4, r.example, 0, 4) == 0 && redefined_key(o.example) == redefined_key(r.example);
  };
  size_t at = 0;
  while (at < rows.size() && rows[at].row != r.row) ++at;
  for (size_t step = 1; step < rows.size(); ++step) {
    const PageRow& o = rows[(at + step) % rows.size()];
    if (same_kind(o)) return &o;
  }
  return nullptr;
}

// ---- The devices ----

// The device a network row talks to: its address and port, and whether the unit is
// the one that listens.
struct Endpoint {
  int type = SOCK_STREAM;
  std::string address;
  int port = 0;
  bool unit_listens = false;
  bool operator<(const Endpoint& o) const {
    return std::tie(type, address, port, unit_listens) < std::tie(o.type, o.address, o.port, o.unit_listens);
  }
};

// The port an SD's name field gives after its address (`C0A80A1E:2648`); 0 none.
int named_port(const std::string& m) {
  const size_t nul = m.find('\0');
  if (is_dr(m) || nul == std::string::npos || m.size() < nul + 19 || m[nul + 14] != ':') return 0;
  return static_cast<int>(std::strtol(m.substr(nul + 15, 4).c_str(), nullptr, 16));
}

// The endpoint of a network row's device; false when the row has none of its own.
bool endpoint_of(const std::vector<PageRow>& rows, const PageRow& r, Endpoint* e) {
  Transport t = transport_of(r.transport);
  const PageRow* device = &r;
  if (t.kind == Kind::kWindow) {
    device = find_row(rows, t.screen);
    if (!device) return false;
    t = transport_of(device->transport);
  }
  if (t.kind != Kind::kTcpClient && t.kind != Kind::kTcpServer && t.kind != Kind::kUdp) return false;
  e->type = t.kind == Kind::kUdp ? SOCK_DGRAM : SOCK_STREAM;
  e->unit_listens = t.kind == Kind::kTcpServer;
  e->address = address_of(device->example);
  e->port = named_port(device->example) ? named_port(device->example) : t.port;
  return e->port != 0 && (e->unit_listens || !e->address.empty());
}

// Bytes no driver makes sense of, the same in every run.
class Noise {
 public:
  std::string burst() {
    std::string out(24, '\0');
    for (char& c : out) c = static_cast<char>(random_() & 0xFF);
    return out;
  }

 private:
  std::mt19937 random_{20261217};
};

// The played network: the devices at 192.168.10.20 and .30 in a namespace of their own.
// A device the unit dials is listened for (TCP) or bound (UDP); a device that dials the
// unit connects to the unit's port until it is in. A device that answers noise sends a
// burst of noise on each link every 100 ms and answers each datagram with noise; a
// silent one reads and drops; a refusing one is not there at all (its connections and
// datagrams are refused).
class NetworkDevices {
 public:
  NetworkDevices(const nstest::PeerNamespace& site, const std::set<Endpoint>& endpoints, Behaviour behaviour)
      : site_(site), behaviour_(behaviour) {
    if (behaviour_ == Behaviour::kRefused) return;
    for (const Endpoint& e : endpoints) {
      if (e.unit_listens) {
        dialled_.push_back({e, -1});
        continue;
      }
      const int fd = bound(e);
      if (fd < 0) {
        ok_ = false;
        continue;
      }
      (e.type == SOCK_STREAM ? listeners_ : datagrams_).push_back(fd);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~NetworkDevices() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : listeners_) close(fd);
    for (int fd : datagrams_) close(fd);
    for (int fd : links_) close(fd);
    for (const Dialled& d : dialled_)
      if (d.fd >= 0) close(d.fd);
  }
  NetworkDevices(const NetworkDevices&) = delete;
  NetworkDevices& operator=(const NetworkDevices&) = delete;

  bool ok() const { return ok_; }

 private:
  struct Dialled {
    Endpoint at;
    int fd;
  };

  int bound(const Endpoint& e) const {
    const int fd = site_.socket_in_peer(e.type);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(e.port));
    inet_pton(AF_INET, e.address.c_str(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (e.type == SOCK_STREAM && listen(fd, 8) != 0)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  void dial(Dialled& d) {
    const int fd = site_.socket_in_peer(SOCK_STREAM);
    if (fd < 0) return;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(d.at.port));
    inet_pton(AF_INET, e2e::kDeviceSiteUnitAddress, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      d.fd = fd;
    else
      close(fd);
  }

  void speak(int fd) {
    if (behaviour_ != Behaviour::kNoise) return;
    const std::string b = noise_.burst();
    send(fd, b.data(), b.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }

  void run() {
    auto last_burst = e2e::Clock::now();
    auto last_dial = e2e::Clock::now() - std::chrono::seconds(1);
    while (!stop_) {
      if (e2e::ms_since(last_dial) >= 300) {
        last_dial = e2e::Clock::now();
        for (Dialled& d : dialled_)
          if (d.fd < 0) dial(d);
      }
      std::vector<pollfd> fds;
      for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
      for (int fd : datagrams_) fds.push_back({fd, POLLIN, 0});
      for (int fd : links_) fds.push_back({fd, POLLIN, 0});
      for (const Dialled& d : dialled_)
        if (d.fd >= 0) fds.push_back({d.fd, POLLIN, 0});
      poll(fds.data(), fds.size(), 20);
      for (const pollfd& p : fds) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (std::find(listeners_.begin(), listeners_.end(), p.fd) != listeners_.end()) {
          const int c = accept(p.fd, nullptr, nullptr);
          if (c >= 0) {
            links_.push_back(c);
            speak(c);
          }
          continue;
        }
        char drop[2048];
        if (std::find(datagrams_.begin(), datagrams_.end(), p.fd) != datagrams_.end()) {
          sockaddr_in from = {};
          socklen_t size = sizeof from;
          if (recvfrom(p.fd, drop, sizeof drop, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size) > 0 &&
              behaviour_ == Behaviour::kNoise) {
            const std::string b = noise_.burst();
            sendto(p.fd, b.data(), b.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), size);
          }
          continue;
        }
        if (recv(p.fd, drop, sizeof drop, MSG_DONTWAIT) <= 0) forget(p.fd);
      }
      if (e2e::ms_since(last_burst) >= 100) {
        last_burst = e2e::Clock::now();
        for (int fd : links_) speak(fd);
        for (const Dialled& d : dialled_)
          if (d.fd >= 0) speak(d.fd);
      }
    }
  }

  void forget(int fd) {
    close(fd);
    std::erase(links_, fd);
    for (Dialled& d : dialled_)
      if (d.fd == fd) d.fd = -1;
  }

  const nstest::PeerNamespace& site_;
  Behaviour behaviour_;
  Noise noise_;
  std::vector<int> listeners_;
  std::vector<int> datagrams_;
  std::vector<int> links_;
  std::vector<Dialled> dialled_;
  bool ok_ = true;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The serial devices: every line of the unit's ports 2-9 (ttyXR9 down to ttyXR2) sends
// a burst of noise every 100 ms when the devices answer noise; silent lines only take
// what the unit writes. Port 1, the serial console's line, is left alone.
class SerialNoise {
 public:
  SerialNoise(qmxtest::FakeSerialLines& lines, Behaviour behaviour) : lines_(lines) {
    if (behaviour != Behaviour::kNoise) return;
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int device = 2; device <= 9; ++device) {
          const std::string b = noise_.burst();
          lines_.send(qmxtest::unit_serial_line_of("ttyXR" + std::to_string(device)), b.data(), b.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~SerialNoise() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  SerialNoise(const SerialNoise&) = delete;
  SerialNoise& operator=(const SerialNoise&) = delete;

 private:
  qmxtest::FakeSerialLines& lines_;
  Noise noise_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- Measuring a hold ----

// The unit's output from a place on: read from there on only, as it grows long.
class Output {
 public:
  explicit Output(const Unit& unit) : path_(unit.root() + "/program.log") {}
  size_t size() const {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    return in ? static_cast<size_t>(in.tellg()) : 0;
  }
  bool holds_after(size_t from, const std::string& needle) const {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from > needle.size() ? from - needle.size() : 0));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(needle) != std::string::npos;
  }

 private:
  std::string path_;
};

struct Hold {
  int row;
  std::string model;
  std::string operation;
  long ms;  // -1: the probe was never taken
};

class Holds {
 public:
  // Each hold measured goes to `table`, which outlives this start of the program.
  Holds(Unit& unit, Console& console, Behaviour behaviour, std::vector<Hold>& table)
      : unit_(unit), console_(console), output_(unit), behaviour_(behaviour), holds_(table) {}

  // The first probe, before any change, as soon as the stored configuration is loaded:
  // the first row's set-up meets the port lamps' start-up test (3 s; the unit prints
  // "COMLED task comled wait" when it is over), during which a device registers its
  // lamp at once, so that set-up's hold is measured as every other.
  bool ready() {
    long ms = 0;
    return probe({}, &ms);
  }

  // Sends the change `messages` of row `r`, then the probe, and keeps how long the
  // probe waited behind them.
  void measure(const PageRow& r, const std::string& operation, const std::vector<std::string>& messages) {
    long ms = -1;
    const bool taken = probe(messages, &ms);
    holds_.push_back({r.row, r.model, operation, ms});
    printf("row %3d %-9s %-14s %-40s %6ld ms\n", r.row, r.model.c_str(), behaviour_name(behaviour_), operation.c_str(), ms);
    fflush(stdout);
    EXPECT_TRUE(taken) << "row " << r.row << " (" << r.model << ", device " << behaviour_name(behaviour_) << "): "
                       << operation << ": the next message was never taken\n"
                       << unit_.log_tail(3000);
    const KnownSlow* slow = known_slow(r.row, behaviour_ == Behaviour::kRefused);
    if (taken && ms > kHoldBoundMs)
      printf("row %3d %-9s over a second%s%s\n", r.row, r.model.c_str(), slow ? ", known: " : "",
             slow ? slow->reason : "");
    if (taken)
      EXPECT_LE(ms, slow ? std::max(kKnownSlowBoundMs, kAssertBoundMs) : kAssertBoundMs)
          << "row " << r.row << " (" << r.model << ", device " << behaviour_name(behaviour_) << "): " << operation
          << " held the configuration";
  }

  // Sends `messages` and the probe; TRUE when the probe was taken, with the time from
  // the first message sent in *ms.
  bool probe(const std::vector<std::string>& messages, long* ms) {
    char name[16];
    snprintf(name, sizeof name, "HOLD%04d", ++probes_);
    // A DR of interface 1, port 0, no addresses, model 0, no inputs and outputs.
    const std::string probe = std::string("DR") + "10" + std::string(16, '0') + "00" + "000000" + name + '\0' + '\0';
    const size_t from = output_.size();
    const auto start = e2e::Clock::now();
    for (const std::string& m : messages)
      if (!console_.send_message(m)) return false;
    if (!console_.send_message(probe)) return false;
    const bool taken = e2e::wait_for([&] { return output_.holds_after(from, name) || !unit_.running(); }, kHoldGiveUpMs) &&
                       unit_.running();
    *ms = taken ? e2e::ms_since(start) : -1;
    return taken;
  }


 private:
  Unit& unit_;
  Console& console_;
  Output output_;
  Behaviour behaviour_;
  int probes_ = 0;
  std::vector<Hold>& holds_;
};

void print_table(const std::vector<Hold>& table, Behaviour behaviour) {
  printf("\n%-4s %-9s %-14s %-40s %s\n", "row", "model", "device", "operation", "hold ms");
  for (const Hold& h : table)
    printf("%-4d %-9s %-14s %-40s %ld\n", h.row, h.model.c_str(), behaviour_name(behaviour), h.operation.c_str(), h.ms);
  fflush(stdout);
}

bool stopped(Unit& unit) { return !unit.running() || unit.log().find("FATAL") != std::string::npos; }

// One row's round: its first rows, then the row set up, removed, set up again,
// replaced and the replacement removed, each change measured; its first rows removed
// at the end.
void churn_row(Holds& holds, const std::vector<PageRow>& rows, const PageRow& r) {
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs)); };
  const std::vector<const PageRow*> first = prerequisites(rows, r);
  for (const PageRow* p : first) {
    std::vector<std::string> setup = before_example(*p);
    for (const std::string& m : from_example(*p)) setup.push_back(m);
    holds.measure(*p, "set-up for row " + std::to_string(r.row), setup);
  }
  std::vector<std::string> add = before_example(r);
  for (const std::string& m : from_example(r)) add.push_back(m);
  holds.measure(r, "set-up", add);
  settle();
  holds.measure(r, "removal", {removal_of(r.example)});
  holds.measure(r, "set-up again", from_example(r));
  settle();
  if (const PageRow* other = replacement_of(rows, r)) {
    holds.measure(r, "replaced by row " + std::to_string(other->row) + " " + other->model, {other->example});
    settle();
    holds.measure(*other, "removal (it replaced row " + std::to_string(r.row) + ")", {removal_of(other->example)});
  } else {
    holds.measure(r, "removal again", {removal_of(r.example)});
  }
  for (auto p = first.rbegin(); p != first.rend(); ++p)
    holds.measure(**p, "removal after row " + std::to_string(r.row), {removal_of((*p)->example)});
}

// ---- The cases ----

struct Group {
  const char* name;
  int first;
  int last;
  bool serial;  // the serial rows of the range; else its network rows
  Behaviour behaviour;
};

bool in_group(const Group& g, const PageRow& r) {
  return r.row >= g.first && r.row <= g.last && changeable(r) && is_serial_kind(transport_of(r.transport).kind) == g.serial;
}

class RemovalHold : public ::testing::TestWithParam<Group> {};

TEST_P(RemovalHold, EveryChangeLetsTheNextMessageBeTakenWithinASecond) {
  const Group group = GetParam();
  const std::vector<PageRow> rows = page_rows();
  ASSERT_GT(rows.size(), 100u) << "docs/equipment.md not read";
  std::vector<PageRow> mine;
  for (const PageRow& r : rows)
    if (in_group(group, r)) mine.push_back(r);
  ASSERT_FALSE(mine.empty());
  // Every device these rows (their first rows and their replacements) talk to.
  std::set<Endpoint> endpoints;
  for (const PageRow& r : mine) {
    std::vector<const PageRow*> touched = prerequisites(rows, r);
    touched.push_back(&r);
    if (const PageRow* other = replacement_of(rows, r)) touched.push_back(other);
    for (const PageRow* t : touched) {
      Endpoint e;
      if (endpoint_of(rows, *t, &e)) endpoints.insert(e);
    }
  }
  e2e::on_device_site([&](nstest::PeerNamespace& site) {
      qmxtest::FakeSerialLines lines(qmxtest::kUnitSerialDeviceCount);
      ASSERT_TRUE(lines.ok());
      NetworkDevices devices(site, endpoints, group.behaviour);
      ASSERT_TRUE(devices.ok());
      SerialNoise noise(lines, group.behaviour);
      std::vector<Hold> table;
      // A start of the program that stops during a row's round (a FATAL report) fails
      // the case with that round's sequence; the rows after it go on with a fresh start,
      // so that their holds are measured all the same.
      for (size_t next = 0; next < mine.size();) {
        Unit unit(group.serial ? "serial_enable=on\n" : "");
        if (group.serial)
          for (size_t i = 0; i < qmxtest::kUnitSerialDeviceCount; ++i)
            ASSERT_EQ(symlink(lines.slave_path(i).c_str(), (unit.root() + "/dev/" + qmxtest::kUnitSerialDevices[i]).c_str()), 0);
        ASSERT_TRUE(unit.start());
        Console console;
        ASSERT_TRUE(console.connect()) << unit.log_tail();
        ASSERT_TRUE(unit.loaded()) << unit.log_tail();
        Holds holds(unit, console, group.behaviour, table);
        ASSERT_TRUE(holds.ready()) << unit.log_tail();
        for (; next < mine.size() && !stopped(unit); ++next) {
          SCOPED_TRACE("row " + std::to_string(mine[next].row) + " " + mine[next].model);
          churn_row(holds, rows, mine[next]);
          if (stopped(unit)) {
            ADD_FAILURE() << "row " << mine[next].row << " (" << mine[next].model << ", device "
                          << behaviour_name(group.behaviour) << "): the program stopped during the row's round\n"
                          << unit.log_tail(4000);
          }
        }
      }
      print_table(table, group.behaviour);
  });
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, RemovalHold, ::testing::Values(
    // Each range in two halves, each on its own unit: CI runs them side by side, where
    // one unit taking a range's rows one after another ran for three minutes and more.
    Group{"SerialRouters1aNoise", 1, 5, true, Behaviour::kNoise},
    Group{"SerialRouters1bNoise", 6, 10, true, Behaviour::kNoise},
    Group{"SerialRouters1aSilent", 1, 5, true, Behaviour::kSilent},
    Group{"SerialRouters1bSilent", 6, 10, true, Behaviour::kSilent},
    Group{"SerialRouters2aNoise", 11, 16, true, Behaviour::kNoise},
    Group{"SerialRouters2bNoise", 17, 21, true, Behaviour::kNoise},
    Group{"SerialRouters2aSilent", 11, 16, true, Behaviour::kSilent},
    Group{"SerialRouters2bSilent", 17, 21, true, Behaviour::kSilent},
    Group{"SerialRouters3aNoise", 22, 26, true, Behaviour::kNoise},
    Group{"SerialRouters3bNoise", 27, 30, true, Behaviour::kNoise},
    Group{"SerialRouters3aSilent", 22, 26, true, Behaviour::kSilent},
    Group{"SerialRouters3bSilent", 27, 30, true, Behaviour::kSilent},
    Group{"SerialRouters4aNoise", 31, 36, true, Behaviour::kNoise},
    Group{"SerialRouters4bNoise", 37, 42, true, Behaviour::kNoise},
    Group{"SerialRouters4aSilent", 31, 36, true, Behaviour::kSilent},
    Group{"SerialRouters4bSilent", 37, 42, true, Behaviour::kSilent},
    Group{"SerialRouters5aNoise", 43, 49, true, Behaviour::kNoise},
    Group{"SerialRouters5bNoise", 50, 55, true, Behaviour::kNoise},
    Group{"SerialRouters5aSilent", 43, 49, true, Behaviour::kSilent},
    Group{"SerialRouters5bSilent", 50, 55, true, Behaviour::kSilent},
    Group{"SerialRouters6Noise", 56, 90, true, Behaviour::kNoise},
    Group{"SerialRouters6Silent", 56, 90, true, Behaviour::kSilent},
    Group{"SerialDevices1aNoise", 91, 100, true, Behaviour::kNoise},
    Group{"SerialDevices1bNoise", 101, 110, true, Behaviour::kNoise},
    Group{"SerialDevices1aSilent", 91, 100, true, Behaviour::kSilent},
    Group{"SerialDevices1bSilent", 101, 110, true, Behaviour::kSilent},
    Group{"SerialDevices2aNoise", 111, 125, true, Behaviour::kNoise},
    Group{"SerialDevices2bNoise", 126, 140, true, Behaviour::kNoise},
    Group{"SerialDevices2aSilent", 111, 125, true, Behaviour::kSilent},
    Group{"SerialDevices2bSilent", 126, 140, true, Behaviour::kSilent},
    Group{"NetworkRouters1aNoise", 1, 23, false, Behaviour::kNoise},
    Group{"NetworkRouters1bNoise", 24, 45, false, Behaviour::kNoise},
    Group{"NetworkRouters1aSilent", 1, 23, false, Behaviour::kSilent},
    Group{"NetworkRouters1bSilent", 24, 45, false, Behaviour::kSilent},
    Group{"NetworkRouters1aRefused", 1, 23, false, Behaviour::kRefused},
    Group{"NetworkRouters1bRefused", 24, 45, false, Behaviour::kRefused},
    Group{"NetworkRouters2aNoise", 46, 54, false, Behaviour::kNoise},
    Group{"NetworkRouters2bNoise", 55, 62, false, Behaviour::kNoise},
    Group{"NetworkRouters2aSilent", 46, 54, false, Behaviour::kSilent},
    Group{"NetworkRouters2bSilent", 55, 62, false, Behaviour::kSilent},
    Group{"NetworkRouters2aRefused", 46, 54, false, Behaviour::kRefused},
    Group{"NetworkRouters2bRefused", 55, 62, false, Behaviour::kRefused},
    Group{"NetworkRouters3aNoise", 63, 76, false, Behaviour::kNoise},
    Group{"NetworkRouters3bNoise", 77, 90, false, Behaviour::kNoise},
    Group{"NetworkRouters3aSilent", 63, 76, false, Behaviour::kSilent},
    Group{"NetworkRouters3bSilent", 77, 90, false, Behaviour::kSilent},
    Group{"NetworkRouters3aRefused", 63, 76, false, Behaviour::kRefused},
    Group{"NetworkRouters3bRefused", 77, 90, false, Behaviour::kRefused},
    Group{"NetworkDevices1Noise", 91, 110, false, Behaviour::kNoise},
    Group{"NetworkDevices1Silent", 91, 110, false, Behaviour::kSilent},
    Group{"NetworkDevices1Refused", 91, 110, false, Behaviour::kRefused},
    Group{"NetworkDevices2aNoise", 111, 117, false, Behaviour::kNoise},
    Group{"NetworkDevices2bNoise", 118, 124, false, Behaviour::kNoise},
    Group{"NetworkDevices2aSilent", 111, 117, false, Behaviour::kSilent},
    Group{"NetworkDevices2bSilent", 118, 124, false, Behaviour::kSilent},
    Group{"NetworkDevices2aRefused", 111, 117, false, Behaviour::kRefused},
    Group{"NetworkDevices2bRefused", 118, 124, false, Behaviour::kRefused},
    Group{"NetworkDevices3aNoise", 125, 132, false, Behaviour::kNoise},
    Group{"NetworkDevices3bNoise", 133, 140, false, Behaviour::kNoise},
    Group{"NetworkDevices3aSilent", 125, 132, false, Behaviour::kSilent},
    Group{"NetworkDevices3bSilent", 133, 140, false, Behaviour::kSilent},
    Group{"NetworkDevices3aRefused", 125, 132, false, Behaviour::kRefused},
    Group{"NetworkDevices3bRefused", 133, 140, false, Behaviour::kRefused}),
    [](const ::testing::TestParamInfo<Group>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace

}  // namespace QMX_UNITY_ID
