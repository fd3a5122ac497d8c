// The changeover of an A/B pair through the real program: two units with the same unit
// number (partners), each the real program on its own temporary root in its own network
// namespace, joined by a veth pair and configured alike over their consoles as a user
// configures them, with one TSL 5.0 display on UDP. One changeover board is played on
// both units' changeover ports (the pty at the device of logical port 12 under each
// root): it reports side A active, then side B. Only the active unit talks to the
// display; each unit keeps its decision in its own "STATE" record.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/pair_namespaces.h"
#include "e2e/netnode_messages.h"
#include "e2e/serial_lines.h"
#include "panel/board_sim.h"
#include "support/child_process.h"
#include "support/fake_udp_display.h"
#include "support/pty_end.h"
#include "support/tsl5_decode.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using e2e::count_of;
using qmxtest::FakeUdpDisplay;

constexpr unsigned kUnitA = 0x0A000005;  // 10.0.0.5
constexpr unsigned kUnitB = 0x0A000007;  // 10.0.0.7

// Every serial device of a unit but the front panel's (logical port 0, ttyXR14) and the
// changeover board's (logical port 12, ttyXR15).
const char* const kDevices[] = {"ttyXR10", "ttyXR9", "ttyXR8", "ttyXR7", "ttyXR6", "ttyXR5",
                                "ttyXR4",  "ttyXR3", "ttyXR2", "ttyXR1", "ttyXR0"};
constexpr char kFrontPanelDevice[] = "ttyXR14";
constexpr char kChangeoverDevice[] = "ttyXR15";

// A front-panel board on a unit's front-panel line (it acknowledges every page).
struct FrontPanel {
  qmxtest::PtyEnd pty;
  std::unique_ptr<boardsim::Board> board;
  bool open() {
    if (!pty.open()) return false;
    board = std::make_unique<boardsim::Board>(pty.master);
    return true;
  }
  // TRUE once a page starting with `page` and holding `items` (NUL-separated) arrives.
  bool shows(const std::string& page, const std::string& items, long ms) {
    return e2e::wait_for([&] {
      for (const std::string& f : board->frames())
        if (f.rfind(page, 0) == 0 && f.find(items) != std::string::npos) return true;
      return false;
    }, ms);
  }
};

// Datagrams from `from` at or after position `since`.
size_t count_from(FakeUdpDisplay& display, uint32_t from, size_t since = 0) {
  const std::vector<FakeUdpDisplay::Datagram> all = display.datagrams();
  size_t n = 0;
  for (size_t i = since; i < all.size(); ++i) n += all[i].from == from ? 1 : 0;
  return n;
}

// One changeover board wired to both units: every 500 ms it reports its status to each
// unit's port (">|P.c.<sequence>,<status word>,0,0": both sides ready; the status word
// carries the active side in bits 1-2 and, on B's port, the side-B bit 0).
class PairBoard {
 public:
  bool open() { return a_pty_.open() && b_pty_.open(); }
  const std::string& a_path() const { return a_pty_.slave_path; }
  const std::string& b_path() const { return b_pty_.slave_path; }
  void start() {
    a_ = std::make_unique<boardsim::Board>(a_pty_.master);
    b_ = std::make_unique<boardsim::Board>(b_pty_.master);
    running_ = true;
    thread_ = std::thread([this] {
      for (unsigned sequence = 1; running_; ++sequence) {
        const unsigned side = active_side_.load();
        a_->send_frame(report(sequence, side << 1));
        b_->send_frame(report(sequence, (side << 1) | 1));
        for (int i = 0; i < 50 && running_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    a_.reset();
    b_.reset();
  }
  ~PairBoard() { stop(); }
  // 0: side A active, 1: side B.
  void set_active(unsigned side) { active_side_ = side; }
  int bad_frames() { return (a_ ? a_->bad_frames() : 0) + (b_ ? b_->bad_frames() : 0); }

 private:
  static std::string report(unsigned sequence, unsigned status) {
    return ">|P.c." + std::to_string(sequence) + "," + std::to_string(status) + ",0,0" + std::string(1, '\0');
  }
  qmxtest::PtyEnd a_pty_, b_pty_;
  std::unique_ptr<boardsim::Board> a_, b_;
  std::atomic<unsigned> active_side_{0};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

TEST(ChangeoverPair, OnlyTheActiveUnitTalksToTheDisplayAndEachKeepsItsState) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    [] {
      nstest::PeerNamespace b;  // unit B's namespace; this child enters unit A's
      e2e::enter_pair_namespaces(b);
      // The display listens on A's side of the pair: A's datagrams come from 10.0.0.5,
      // B's over the veth pair from 10.0.0.7.
      FakeUdpDisplay display("10.0.0.5");
      ASSERT_TRUE(display.bound());
      e2e::OtherSerialLines lines_a(kDevices);
      e2e::OtherSerialLines lines_b(kDevices);
      PairBoard board;
      FrontPanel front_a, front_b;
      ASSERT_TRUE(lines_a.ok() && lines_b.ok() && board.open() && front_a.open() && front_b.open());

      // A changeover mode that keeps the state ("fail_off": a faulty or missing board
      // makes a unit standby); every serial device is opened.
      const char* const options = "serial_enable=on\nxover_default_mode=fail_off\n";
      Unit unit_a(options);
      Unit unit_b(options);
      for (auto [unit, lines, path, front] : {std::tuple{&unit_a, &lines_a, board.a_path(), &front_a},
                                              std::tuple{&unit_b, &lines_b, board.b_path(), &front_b}}) {
        ASSERT_TRUE(lines->link(*unit));
        ASSERT_TRUE(unit->link_device(kChangeoverDevice, path));
        ASSERT_TRUE(unit->link_device(kFrontPanelDevice, front->pty.slave_path));
      }
      std::ofstream(unit_a.root() + "/SERIAL.ID") << "4711\n";
      board.set_active(0);
      board.start();
      Console console_a;
      Console console_b;
      const std::string failed = e2e::start_pair(b, unit_a, unit_b, console_a, console_b);
      ASSERT_TRUE(failed.empty()) << failed;

      // Configured alike: each is told its partner's address (same unit number 1); the
      // board reports side A active, so A goes active and B standby.
      ASSERT_TRUE(console_a.send_message(e2e::di_record('1', kUnitB, 0)));
      ASSERT_TRUE(console_b.send_message(e2e::di_record('1', kUnitA, 0)));
      EXPECT_TRUE(e2e::wait_for([&] { return count_of(unit_b.log(), "\nQMX going inactive...(2)") >= 1; }, 30000))
          << unit_b.log_tail();
      EXPECT_TRUE(e2e::wait_for([&] { return count_of(unit_a.log(), "\nQMX going active...(1)") >= 1; }, 30000))
          << unit_a.log_tail();
      EXPECT_TRUE(unit_a.file_holds("PD", std::string("STATE\0" "2\0", 8), 30000)) << unit_a.log_tail();
      EXPECT_TRUE(unit_b.file_holds("PD", std::string("STATE\0" "1\0", 8), 30000)) << unit_b.log_tail();

      // A's front panel lists its partner (unit 1, shown as 2) among the other units of
      // the unit network, and shows its own entry with the serial number and its side of
      // the pair; B's shows B on standby.
      EXPECT_TRUE(front_a.shows("<|E.a.0", std::string("\0.b.2\0.c.0a000007\0", 18), 30000))
          << front_a.board->frames().size() << " pages" << unit_a.log_tail();
      EXPECT_TRUE(front_a.shows("<|A.a.\xFFQMX", ".i.Serial \x0A" "4711\x0A ID 2", 30000)) << unit_a.log_tail();
      EXPECT_TRUE(front_a.shows("<|A.a.\xFFQMX", ".k.A - ready", 30000)) << unit_a.log_tail();
      EXPECT_TRUE(front_b.shows("<|A.a.\xFFQMX", ".k.B - standby", 30000)) << unit_b.log_tail();

      // Both get the display at 10.0.0.5 with one expression; only A sends.
      char display_ip[9];
      snprintf(display_ip, sizeof display_ip, "%08X", kUnitA);
      const std::string sd = e2e::sd_network(1, "/", "33", display.port(), "PAIR", "10", display_ip);
      const std::string sc = e2e::sc(1, "AC(1)AC(1)'PAIR ON AIR'");
      for (Console* console : {&console_a, &console_b}) {
        ASSERT_TRUE(console->send_message(sd));
        ASSERT_TRUE(console->send_message(sc));
      }
      EXPECT_TRUE(e2e::wait_for([&] { return count_from(display, kUnitA) >= 2; }, 30000))
          << display.count() << " datagrams" << unit_a.log_tail();
      EXPECT_EQ(0u, count_from(display, kUnitB)) << "the standby unit talked to the display";

      // The board reports side B active: A stops, B starts.
      const size_t before = display.count();
      board.set_active(1);
      EXPECT_TRUE(e2e::wait_for([&] { return count_of(unit_a.log(), "\nQMX going inactive...(2)") >= 1; }, 30000))
          << unit_a.log_tail();
      EXPECT_TRUE(e2e::wait_for([&] { return count_of(unit_b.log(), "\nQMX going active...(1)") >= 1; }, 30000))
          << unit_b.log_tail();
      EXPECT_TRUE(e2e::wait_for([&] { return count_from(display, kUnitB, before) >= 1; }, 30000))
          << display.count() << " datagrams" << unit_b.log_tail();
      EXPECT_TRUE(unit_a.file_holds("PD", std::string("STATE\0" "1\0", 8), 30000)) << unit_a.log_tail();
      EXPECT_TRUE(unit_b.file_holds("PD", std::string("STATE\0" "2\0", 8), 30000)) << unit_b.log_tail();
      // Once B sends, A is silent: B's next datagrams arrive with none of A's.
      const size_t settled = display.count();
      EXPECT_TRUE(e2e::wait_for([&] { return count_from(display, kUnitB, settled) >= 2; }, 30000))
          << unit_b.log_tail();
      EXPECT_EQ(0u, count_from(display, kUnitA, settled)) << "the unit gone standby still talked to the display";
      // What B sends is well-formed TSL 5.0 with the expression's text.
      bool shown = false;
      for (const FakeUdpDisplay::Datagram& d : display.datagrams()) {
        if (d.from != kUnitB) continue;
        const qmxtest::Tsl5Packet p = qmxtest::tsl5_decode(d.bytes);
        EXPECT_TRUE(p.error.empty()) << p.error;
        for (const auto& m : p.messages) shown = shown || m.text == "PAIR ON AIR";
      }
      EXPECT_TRUE(shown);
      EXPECT_EQ(0, board.bad_frames());
      EXPECT_TRUE(unit_a.running() && unit_b.running()) << unit_a.log_tail() << unit_b.log_tail();
      board.stop();
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
