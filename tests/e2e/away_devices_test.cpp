// A network device that is away, against the real program: every network row of the
// equipment page (docs/equipment.md) - its TCP clients and servers, its UDP devices, its
// GPI boxes and their outputs - and the running guide's own send example, set up on a
// unit whose device is absent (no route to its address: every connection attempt or
// datagram fails at once as unreachable) or refusing (its address answers, nothing
// listens on the port). The unit keeps trying to reach the device, several times a
// second, for as long as it stays away; what it prints meanwhile is what an operator's
// screen and log get. A device that stays away is reported once (and again when its
// error changes), so the unit's output over a window after the set-up has settled, less
// the same window on the idle unit, stays under ten lines a minute; and an ordinary
// set-up gives no SOFTWARE report of the unit's own.
//
// The window is shorter than a minute (the count is scaled to one, and the bound with
// it), and the rows are shared out among several units, each share a case of its own
// (one unit in its own network namespace, each row set up, counted and removed in
// turn, the removal going with the next row's set-up), so that the shares run side by
// side with the other cases: each stays within about three minutes. Two more forms set
// up the page's GPI and UDP rows in page order on one unit, each removed before the next
// is set up, as an installer goes down the page: what a removed row leaves behind shows
// in the window of the row after it.
//
// The two rows that dial their node only after the unit's start-up countdown (60 s or
// more, longer than a row's turn here) are left out: within the window they do not try.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "comm/tcpip/netns_util.h"
#include "e2e/e2e_unit.h"
#include "support/equipment_page.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using namespace qmxtest::page;

// The count's window and the bound: at most ten lines a minute, so at most this many in
// the window (10 * 6 s / 60 s = 1). QMX_AWAY_WINDOW_MS=60000 counts a whole minute (each
// share then takes some ten minutes); a window shorter than 6 s is taken as 6 s.
constexpr long kLinesPerMinute = 10;
long window_ms() {
  static const long ms = [] {
    const char* text = getenv("QMX_AWAY_WINDOW_MS");
    const long n = text ? strtol(text, nullptr, 10) : 0;
    return n > 6000 ? n : 6000L;
  }();
  return ms;
}
long bound_in_window() { return kLinesPerMinute * window_ms() / 60000; }
// A set-up settles once the configuration activity it began has timed out (several
// seconds after the last message: the record files written, the GPI ports set up again;
// those lines are the change's, not the device's), and its driver has had a moment more
// to start and make its first attempts (their one report falls there too).
constexpr const char* kSettled = "GPI ports setup finished";
// The TCP layer's report of a connection that keeps failing.
constexpr const char* kReport = "cannot connect: ";
constexpr long kSettledWaitMs = 30000;
constexpr long kSettleMs = 1000;
// Each row takes some 25 s (the activity's time-out, the window), and 30 s or more once a
// GPI box of the share has left the GPI ports' set-up unfinished (its line never comes):
// twelve shares keep each to four rows, some two and a half minutes, well within the
// time-out on two loaded cores (nine, of five rows, came near it there).
constexpr int kShares = 12;
// The rows the page-order forms set up one after another: the GPI boxes, their outputs
// and the UDP and TCP displays among them, in runs of two to three minutes (a row takes
// some 40 s here: its set-up settles with the GPI ports' own time-out). Their unit has
// its network GPI port made a 5312 port first, as the page's first GPI box makes it,
// and keeps it, so the boxes and outputs of every run meet a port.
// Rows 127-132 in one run came near the time-out on two loaded cores: they run in two,
// row 130 the last of the first and the first of the second, so that every row still
// follows the one before it on the page.
constexpr int kInOrderRows[][2] = {{115, 119}, {121, 124}, {127, 130}, {130, 132}, {134, 138}, {139, 140}};
constexpr int kGpiPortRow = 116;
// The unit's own report of a fault in itself.
constexpr const char* kSoftware = "SOFTWARE:";

enum class Away { kAbsent, kRefused };

const char* away_name(Away a) { return a == Away::kAbsent ? "absent" : "refusing"; }

// One row of the case: what sets the device up, and what removes it.
struct Entry {
  std::string name;
  int row = 0;  // the page's row (0: the guide's example)
  bool tcp_client = false;  // dials its device at once: its failing connection is reported
  std::vector<std::string> setup;
  std::string removal;
};

// What the unit is given before its share's rows: for the page-order forms, the network
// GPI port's type and base (the DT and DG of the page's first GPI box row).
std::vector<std::string> port_messages(const std::vector<Entry>& all) {
  std::vector<std::string> out;
  for (const Entry& e : all)
    if (e.row == kGpiPortRow)
      for (const std::string& m : e.setup)
        if (m.compare(0, 2, "DT") == 0 || m.compare(0, 2, "DG") == 0) out.push_back(m);
  return out;
}

bool is_sd(const std::string& m) { return m.compare(0, 2, "SD") == 0; }

// A network row: one that talks to its device over the network (the rows that dial only
// after the start-up countdown left out, and the debug port, which has no device).
bool network_row(const PageRow& r) {
  const Transport t = transport_of(r.transport);
  if (t.kind == Kind::kTcpClient) return !t.countdown;
  if (t.kind == Kind::kTcpServer || t.kind == Kind::kUdp) return true;
  // The GPI outputs' rows: their device's port is in the box's record.
  return r.transport.find(", port in the record") != std::string::npos;
}

// The removal form of a set-up message: a DR with inputs and outputs `000000`, an SD
// with size `00` (as the page says).
std::string removal_of(const std::string& m) {
  std::string r = m;
  if (is_dr(m) && m.size() >= 28) {
    r.replace(22, 6, "000000");
    return r;
  }
  const size_t nul = m.find('\0');
  if (is_sd(m) && nul != std::string::npos && m.size() >= nul + 6) r.replace(nul + 4, 2, "00");
  return r;
}

// The page's network rows, and the running guide's send example (a video hub at
// 127.0.0.1 port 9990, nothing listening: refused either way). A row is removed by the
// removal of the last router or status device its set-up makes.
std::vector<Entry> entries(Away away) {
  std::vector<Entry> out;
  for (const PageRow& r : page_rows(std::string(QMX_E2E_SOURCE_DIR) + "/../../docs/equipment.md")) {
    if (!network_row(r) || r.messages.empty()) continue;
    Entry e;
    e.name = "row " + std::to_string(r.row) + " " + r.model;
    e.row = r.row;
    e.tcp_client = transport_of(r.transport).kind == Kind::kTcpClient;
    e.setup = r.messages;
    for (const std::string& m : r.messages)
      if (is_dr(m) || is_sd(m)) e.removal = removal_of(m);
    if (e.removal.empty()) continue;
    out.push_back(e);
  }
  if (away == Away::kRefused) {
    static const char kGuide[] = "DR107F0000010000000044008008VH\0:9990\0";
    const std::string guide(kGuide, sizeof kGuide - 1);
    out.push_back({"running guide's example", 0, true, {guide}, removal_of(guide)});
  }
  return out;
}

// The unit's output read as it grows.
class Output {
 public:
  explicit Output(std::string path) : path_(std::move(path)) {}
  std::string more() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    read_ += text.size();
    return text;
  }

 private:
  std::string path_;
  size_t read_ = 0;
};

size_t lines_in(const std::string& text) { return e2e::count_of(text, "\n"); }

// The child's network: the unit's namespace, with the device's address unreachable
// (absent) or held by a peer namespace where nothing listens (refusing).
bool make_network(Away away, nstest::PeerNamespace* peer) {
  if (away == Away::kAbsent) return e2e::enter_unit_namespace();
  return unshare(CLONE_NEWNET) == 0 && e2e::sh("ip link set lo up") &&
         peer->join("eth1", "192.168.10.5/24", "192.168.10.20/24") &&
         peer->sh_in_peer("ip addr add 192.168.10.30/24 dev peer0");
}

// The reports of a failing connection that say what the one before said (the same
// address, port and error, in the first report's form): a failure reported anew that
// did not change.
size_t repeated_reports(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::string previous;
  size_t repeated = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find("TCP/IP ");
    if (line.find(kReport) == std::string::npos || at == std::string::npos) continue;
    const std::string report = line.substr(at);
    if (report == previous) ++repeated;
    previous = report;
  }
  return repeated;
}

// Sends the removal of a router that does not exist, with a fresh name, and waits until
// the unit prints it as taken: the configuration task has taken what was sent before.
bool probe(Console& console, Output& output, std::string* seen, unsigned n) {
  char name[16];
  snprintf(name, sizeof name, "AWY%05u", n);
  const std::string taken = std::string("Router create 1") + std::string(25, '0') + name;
  if (!console.send_message(std::string("DR10000000000000000000000000") + name + std::string("\0\0", 2))) return false;
  return e2e::wait_for(
      [&] {
        *seen += output.more();
        return seen->find(taken) != std::string::npos;
      },
      60000);
}

// One unit's share of the entries (their indexes, in the order they are set up), run in
// a forked child: its results as lines "COUNT <index> <lines> ..." (and "BASELINE
// <lines>") on its output.
void run_share(Away away, const std::vector<Entry>& all, const std::vector<size_t>& mine,
               const std::vector<std::string>& first) {
  nstest::PeerNamespace peer;
  if (!make_network(away, &peer)) {
    printf("FAILED the network namespace was not made\n");
    return;
  }
  Unit unit;
  Console console;
  const ::testing::AssertionResult started = e2e::start_and_connect(unit, console);
  if (!started) {
    printf("FAILED %s\n", started.message());
    return;
  }
  Output output(unit.root() + "/program.log");
  std::string seen;
  unsigned probes = 0;
  if (!probe(console, output, &seen, ++probes)) {
    printf("FAILED the first probe was not taken\n%s\n", unit.log_tail(3000).c_str());
    return;
  }
  // The output over `ms` from now.
  auto quiet_for = [&](long ms) {
    seen += output.more();
    usleep(static_cast<useconds_t>(ms) * 1000);
    return output.more();
  };
  // Waits (a bounded time) for the end of the configuration activity after what was sent
  // last, then the settling moment.
  auto settle = [&](size_t from) {
    e2e::wait_for(
        [&] {
          seen += output.more();
          return seen.find(kSettled, from) != std::string::npos;
        },
        kSettledWaitMs);
    usleep(kSettleMs * 1000);
  };
  // The port's set-up settles too before the idle unit is counted.
  const size_t port_from = seen.size();
  for (const std::string& m : first) console.send_message(m);
  if (!first.empty() && !probe(console, output, &seen, ++probes)) {
    printf("FAILED the network GPI port's set-up was not taken\n%s\n", unit.log_tail(3000).c_str());
    return;
  }
  settle(first.empty() ? 0 : port_from);
  const size_t baseline = lines_in(quiet_for(window_ms()));
  printf("BASELINE %zu\n", baseline);
  fflush(stdout);
  const Entry* previous = nullptr;
  for (size_t i : mine) {
    const Entry& e = all[i];
    // The previous row's removal and this row's set-up in one burst of changes.
    const size_t from = seen.size();
    if (previous) console.send_message(previous->removal);
    for (const std::string& m : e.setup) console.send_message(m);
    if (!probe(console, output, &seen, ++probes) || !unit.running()) {
      printf("FAILED %s: its set-up was not taken\n%s\n", e.name.c_str(), unit.log_tail(3000).c_str());
      return;
    }
    settle(from);
    const std::string window = quiet_for(window_ms());
    seen += window;
    // The unit's reports of the failing connection, from the set-up to the window's end.
    const size_t reports = e2e::count_of(seen.substr(from), kReport);
    printf("COUNT %zu %zu %zu %zu %zu %zu\n", i, lines_in(window), baseline, reports, repeated_reports(seen.substr(from)),
           e2e::count_of(e2e::without_start_reports(seen.substr(from)), kSoftware));
    if (lines_in(window) > baseline + static_cast<size_t>(bound_in_window()))
      printf("WINDOW %zu\n%s\nEND\n", i, window.substr(0, 3000).c_str());
    fflush(stdout);
    previous = &e;
  }
  if (previous) console.send_message(previous->removal);
  if (!probe(console, output, &seen, ++probes) || !unit.running()) {
    printf("FAILED the last removal was not taken\n%s\n", unit.log_tail(3000).c_str());
    return;
  }
  printf("DONE\n");
}

struct Share {
  Away away;
  int number;  // the share's first row among the entries; every kShares-th after it
  // The page-order form: the entries of this range of the page's rows, one after another.
  bool in_order = false;
};

// The entries a share sets up, in order.
std::vector<size_t> share_of(const Share& share, const std::vector<Entry>& all) {
  std::vector<size_t> mine;
  if (share.in_order) {
    const int* range = kInOrderRows[share.number];
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].row >= range[0] && all[i].row <= range[1]) mine.push_back(i);
    return mine;
  }
  for (size_t i = static_cast<size_t>(share.number); i < all.size(); i += kShares) mine.push_back(i);
  return mine;
}

class AwayDevices : public ::testing::TestWithParam<Share> {};

TEST_P(AwayDevices, EachNetworkRowPrintsAtMostTenLinesAMinuteWhileItsDeviceIsAway) {
  const Away away = GetParam().away;
  const std::vector<Entry> all = entries(away);
  ASSERT_GE(all.size(), 40u) << "the equipment page's network rows were not found";
  const std::vector<size_t> mine = share_of(GetParam(), all);
  ASSERT_FALSE(mine.empty());
  qmxtest::TempDir folder;
  const std::string path = folder.path() + "/unit.txt";
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* out = freopen(path.c_str(), "w", stdout);
    if (out) run_share(away, all, mine, GetParam().in_order ? port_messages(all) : std::vector<std::string>{});
    fflush(stdout);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  waitpid(pid, nullptr, 0);

  std::vector<long> counts(all.size(), -1);
  std::vector<long> baselines(all.size(), 0);
  std::vector<long> reports(all.size(), 0);
  std::vector<long> repeats(all.size(), 0);
  std::vector<long> software(all.size(), 0);
  std::vector<std::string> windows(all.size());
  const std::string text = e2e::read_file(path);
  EXPECT_NE(text.find("DONE\n"), std::string::npos) << "the unit did not run its share:\n" << text;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t index = 0;
    long n = 0;
    long idle = 0;
    long reported = 0;
    long repeated = 0;
    long own = 0;
    if (sscanf(line.c_str(), "COUNT %zu %ld %ld %ld %ld %ld", &index, &n, &idle, &reported, &repeated, &own) == 6 &&
        index < all.size()) {
      counts[index] = n;
      baselines[index] = idle;
      reports[index] = reported;
      repeats[index] = repeated;
      software[index] = own;
    }
    if (sscanf(line.c_str(), "WINDOW %zu", &index) == 1 && index < all.size()) {
      const size_t from = text.find(line + "\n") + line.size() + 1;
      windows[index] = text.substr(from, text.find("\nEND\n", from) - from);
    }
  }
  printf("Device %s: lines a minute, from a %ld s window after the set-up settled (the idle unit's in the same "
         "window), and the reports of the failing connection from the set-up on\n",
         away_name(away), window_ms() / 1000);
  size_t reported_once = 0;
  size_t tcp_clients = 0;
  for (size_t i : mine) {
    if (counts[i] < 0) continue;
    const long excess = counts[i] - baselines[i];
    printf("  %-28s %5ld a minute (idle %ld), reported %ld\n", all[i].name.c_str(), counts[i] * 60000 / window_ms(),
           baselines[i] * 60000 / window_ms(), reports[i]);
    // Once, and again at most once if its error changed; never again as it was.
    EXPECT_LE(reports[i], 2) << all[i].name << ": the failing connection reported over and over";
    EXPECT_EQ(repeats[i], 0) << all[i].name << ": the failing connection reported anew with the same error";
    EXPECT_EQ(software[i], 0) << all[i].name << ": its set-up gave a SOFTWARE report of the unit's own";
    if (all[i].tcp_client) ++tcp_clients;
    if (all[i].tcp_client && reports[i] >= 1) ++reported_once;
    EXPECT_LE(excess, bound_in_window()) << all[i].name << " with its device " << away_name(away) << ": " << counts[i]
                                      << " lines in " << window_ms() / 1000 << " s (idle unit: " << baselines[i]
                                      << "); the window began:\n" << windows[i];
  }
  for (size_t i : mine) EXPECT_GE(counts[i], 0) << all[i].name << " was not counted";
  // Most TCP clients dial their device at once (a few only after a start-up wait of
  // their own, longer than a row's turn): the share did meet connections that kept
  // failing.
  EXPECT_GE(reported_once, tcp_clients * 2 / 3) << "too few rows reported their failing connection";
}

std::vector<Share> shares() {
  std::vector<Share> out;
  for (Away away : {Away::kAbsent, Away::kRefused}) {
    for (int n = 0; n < kShares; ++n) out.push_back({away, n});
    for (int n = 0; n < static_cast<int>(std::size(kInOrderRows)); ++n) out.push_back({away, n, true});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Modes, AwayDevices, ::testing::ValuesIn(shares()),
                         [](const ::testing::TestParamInfo<Share>& info) {
                           return std::string(info.param.away == Away::kAbsent ? "Absent" : "Refusing") +
                                  (info.param.in_order ? "InOrder" : "") + std::to_string(info.param.number);
                         });

}  // namespace

}  // namespace QMX_UNITY_ID
