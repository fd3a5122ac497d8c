// The in-house readers in the real program, configured over its console as a user
// configures them, their lines played on ptys:
//   - an R12 router on the coax port (logical 9, ttyXR2) with its preferences
//     "SlaveAddress=7;TxEnable=1" and a CP58 panel on port 4 (ttyXR7): the bus master's
//     power-up request, poll and address bytes get the power-up message and 0xFD; a
//     crosspoint status is acknowledged and reaches a TSL 5.0 display's report, a
//     copy with a bad checksum changes nothing; a preset load is saved to "R12.R12"
//     10 s later and, after a restart on the same root, a take applies it; the panel's
//     message reaches another display. About 35 s.
//   - a W6 router on the coax port with its poll number in the port's parameter text:
//     a status frame reaches the display; an output control's wish leaves as a take
//     frame on the unit's poll, one frame per poll. About 15 s.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_peer.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakePeer;
using qmxtest::FakeUdpDisplay;

constexpr char kCoaxDevice[] = "ttyXR2";   // logical port 9: every coax port
constexpr char kPanelDevice[] = "ttyXR7";  // logical port 4
constexpr char kCoaxPort = '9';
constexpr char kPanelPort = '4';
constexpr unsigned kModelR12 = 0x1D;
constexpr unsigned kModelW6 = 0x14;
constexpr unsigned kModelCp58 = 0x2A;

std::string inh_bytes(const std::vector<int>& v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// An R12 frame to slave 7 as the bus master sends it; `spoil` adds 1 to its checksum.
std::string r12_to_unit(const std::vector<int>& body, bool spoil = false) {
  const int count = static_cast<int>(body.size()) + 1;
  int sum = count + 7;
  for (int b : body) sum += b;
  if (spoil) ++sum;
  std::vector<int> f = {0xFA, count, 7};
  f.insert(f.end(), body.begin(), body.end());
  f.insert(f.end(), {(sum >> 7) & 0x7F, sum & 0x7F, 0xFE});
  return inh_bytes(f);
}

bool slave_settings(const FakePeer& peer, termios* t) {
  const int fd = open(peer.slave_path().c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  const bool ok = tcgetattr(fd, t) == 0;
  close(fd);
  return ok;
}

std::string report(int id, const char* text) {
  return e2e::sr_report(id, "D" + std::to_string(id), std::string("AC(1)AC(1)") + text);
}

TEST(Inhouse, R12BusAndPresetsAndTheCp58Panel) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    const char* const devices[] = {"ttyXR0", "ttyXR1", "ttyXR3", "ttyXR4",  "ttyXR5",  "ttyXR6",
                                   "ttyXR8", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
    e2e::OtherSerialLines lines(devices);
    std::unique_ptr<FakePeer> bus = FakePeer::pty();
    std::unique_ptr<FakePeer> panel = FakePeer::pty();
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && display.bound());

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines,
                                    {{kCoaxDevice, bus->slave_path()}, {kPanelDevice, panel->slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_PREFS_R12", "SlaveAddress=7;TxEnable=1")));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("R12", kModelR12, kCoaxPort, 32, 32)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("R12", "O6", "006[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("R12", "O10", "010[1]")));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("CP", kModelCp58, kPanelPort, 32, 32)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("CP", "D12", "012[1]")));
    for (int id = 1; id <= 3; ++id)
      ASSERT_TRUE(console.send_message(e2e::sd_tsl5(id, display.port(), "D" + std::to_string(id))));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "IF(EQ(XPT('R12::006[1]'),'R12::013[1]'),AC(1)AC(1)'R12 IN13',AC(1)AC(1)'R12 OTHER')")));
    ASSERT_TRUE(console.send_message(e2e::sc(2, "IF(EQ(XPT('R12::010[1]'),'R12::008[1]'),AC(1)AC(1)'R12 PRESET',AC(1)AC(1)'R12 NONE')")));
    ASSERT_TRUE(console.send_message(e2e::sc(3, "IF(EQ(XPT('CP::012[1]'),'CP::CAM 1[1]'),AC(1)AC(1)'CP CAM1',AC(1)AC(1)'CP OTHER')")));
    ASSERT_TRUE(console.receives(report(1, "R12 OTHER"), 30000)) << console.received() << unit.log_tail();

    // A power-up request (acknowledged), then the poll: the unit's address; the master's
    // address byte: the power-up message. Once nothing waits: 0xFD.
    ASSERT_TRUE(FakePeer::wait_until([&] {
      bus->send(r12_to_unit({0xB5, 0x00}));
      return bus->wait_for("\xFB", 1000);
    }, 30000)) << unit.log_tail();
    const std::string powerup = [] {
      const std::vector<int> body = {0xB4, 0x01, 0, 0, 0, 0x28, 0x02, 0, 0, 0, 0x28, 0x44, 0, 0, 0, 0x28};
      const int count = static_cast<int>(body.size()) + 1;
      int sum = count + 7;
      for (int b : body) sum += b;
      std::vector<int> f = {0xFA, count, 7};
      f.insert(f.end(), body.begin(), body.end());
      f.insert(f.end(), {(sum >> 7) & 0x7F, sum & 0x7F, 0xFE});
      return inh_bytes(f);
    }();
    ASSERT_TRUE(bus->send("\xF8"));
    ASSERT_TRUE(bus->wait_for("\xD7")) << bus->received().size();
    for (int i = 0; i < 4 && bus->count_of("\xFD") == 0; ++i) {
      const size_t seen = bus->received().size();
      ASSERT_TRUE(bus->send("\xD7"));
      ASSERT_TRUE(FakePeer::wait_until([&] { return bus->received().size() > seen; }));
      FakePeer::wait_until([] { return false; }, 300);
    }
    EXPECT_GE(bus->count_of(powerup), 1u) << bus->received().size();
    EXPECT_EQ(bus->count_of("\xFD"), 1u);

    // Crosspoint status: 006[1] <- 013[1], acknowledged, on the display.
    const size_t acks = bus->count_of("\xFB");
    ASSERT_TRUE(bus->send(r12_to_unit({0xB6, 0x01, 0x00, 0x05, 0x41, 0x00, 0x0C})));
    ASSERT_TRUE(bus->wait_for("\xFB", 10000, acks + 1));
    ASSERT_TRUE(console.receives(report(1, "R12 IN13"), 30000)) << console.received() << unit.log_tail();
    // A copy for input 014 with a bad checksum: no acknowledge, nothing changes.
    const size_t others = console.count(report(1, "R12 OTHER"));
    ASSERT_TRUE(bus->send(r12_to_unit({0xB6, 0x01, 0x00, 0x05, 0x41, 0x00, 0x0D}, true)));
    FakePeer::wait_until([] { return false; }, 1500);
    EXPECT_EQ(bus->count_of("\xFB"), acks + 1);
    EXPECT_EQ(console.count(report(1, "R12 OTHER")), others);

    // A preset load (group 3, bus 010, level 1 input 008): saved 10 s later.
    ASSERT_TRUE(bus->send(r12_to_unit({0xB1, 0x03, 0x01, 0x00, 0x09, 0x41, 0x00, 0x07})));
    ASSERT_TRUE(bus->wait_for("\xFB", 10000, acks + 2));
    const std::string preset_file = unit.root() + "/root/QMXSYS/R12.R12";
    EXPECT_FALSE(FakePeer::wait_until([&] { return access(preset_file.c_str(), F_OK) == 0; }, 7000));
    ASSERT_TRUE(FakePeer::wait_until([&] { return access(preset_file.c_str(), F_OK) == 0; }, 15000))
        << unit.log_tail();

    // The panel: destination 12, level 1 "CAM 1".
    ASSERT_TRUE(panel->send("%12DCAM 1  %SVTR2%Z"));
    ASSERT_TRUE(console.receives(report(3, "CP CAM1"), 30000)) << console.received() << unit.log_tail();
    EXPECT_EQ(panel->received(), "");

    termios t{};
    ASSERT_TRUE(slave_settings(*bus, &t));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // A pty keeps 8 data bits whatever is asked (the module test reads the 7 bits the
    // serial layer applies through its seam); speed and stop bits stay as set.
    ASSERT_TRUE(slave_settings(*panel, &t));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_TRUE(t.c_cflag & CSTOPB);

    // Restarted on the same root: a take of group 3 sets 010[1] from the file.
    console.close_link();
    unit.kill_hard();
    Console again;
    ASSERT_TRUE(e2e::start_and_connect(unit, again));
    ASSERT_TRUE(again.receives(report(2, "R12 NONE"), 30000)) << again.received() << unit.log_tail();
    EXPECT_TRUE(FakePeer::wait_until([&] {
      bus->send(r12_to_unit({0xB2, 0x03, 0x00}));
      return again.receives(report(2, "R12 PRESET"), 1000);
    }, 30000)) << again.received() << unit.log_tail();

    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Inhouse, W6StatusAndTakesOnItsPolls) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    const char* const devices[] = {"ttyXR0", "ttyXR1", "ttyXR3", "ttyXR4",  "ttyXR5",  "ttyXR6",
                                   "ttyXR7", "ttyXR8", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
    e2e::OtherSerialLines lines(devices);
    std::unique_ptr<FakePeer> line = FakePeer::pty();
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && display.bound());

    Unit unit("serial_enable=on\n");
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kCoaxDevice, line->slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::dr_serial("W6", kModelW6, kCoaxPort, 32, 32, "9600/8/even/1")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("W6", "O5", "005[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("W6", "O12", "012[3]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("W6", "I7", "007[3]")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_COMM_PARAMETER", "9,KMW6:pollno=05")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "IF(EQ(XPT('W6::005[1]'),'W6::012[1]'),AC(1)AC(1)'W6 IN12',AC(1)AC(1)'W6 OTHER')")));
    ASSERT_TRUE(console.receives(report(1, "W6 OTHER"), 30000)) << console.received() << unit.log_tail();

    // The status frame: 005[1] <- 012[1].
    ASSERT_TRUE(FakePeer::wait_until([&] {
      line->send(inh_bytes({0xC9, 0x05, 0x0C, 0x0C, 0x0D, 0x0E, 0x00, 0xFE}));
      return console.receives(report(1, "W6 IN12"), 1000);
    }, 30000)) << console.received() << unit.log_tail();
    termios t{};
    ASSERT_TRUE(slave_settings(*line, &t));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_FALSE(t.c_cflag & CSTOPB);

    // The wish 007[3] on 012[3]: one take frame on the unit's poll, nothing queued after.
    ASSERT_TRUE(console.send_message(e2e::oc_control("W6", "012[3]", "sv(*RE,ROC_TAKE)007[3]")));
    const std::string take = inh_bytes({0xC1, 0x0C, 0x07, 0x07, 0x07, 0x07, 0xFE});
    ASSERT_TRUE(FakePeer::wait_until([&] {
      line->send("\xA5");
      return line->wait_for(take, 1000);
    }, 30000)) << line->received().size() << unit.log_tail();
    // The router reports the take done; the next poll finds nothing queued.
    ASSERT_TRUE(line->send(inh_bytes({0xC9, 0x0C, 0x07, 0x07, 0x07, 0x07, 0x00, 0xFE})));
    FakePeer::wait_until([] { return false; }, 1000);
    const size_t seen = line->received().size();
    ASSERT_TRUE(line->send("\xA5"));
    ASSERT_TRUE(FakePeer::wait_until([&] { return line->received().size() > seen; }));
    EXPECT_EQ(line->received().substr(seen), "\xFE");
    // Another controller's poll gets nothing.
    ASSERT_TRUE(line->send("\xA6"));
    FakePeer::wait_until([] { return false; }, 500);
    EXPECT_EQ(line->received().size(), seen + 1);

    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
