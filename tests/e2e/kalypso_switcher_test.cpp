// The Kalypso production switcher in the real program, configured over its console as
// a user configures it: the switcher on serial port 3 (ttyXR8, a pty played by a strict
// fake switcher that only talks) without a format of its own, TSL 5.0 displays on
// loopback reading ME1's BGA bus and the on-air state of input 3, traced from a program
// signal on ME1PGMA through ME1BGA (input 12) and the EX loop of EXAMIX1, whose loop
// byte ties input 12 to that mix channel, which carries EXASRC1A (input 3). A cycle
// with a broken table changes nothing; the "Kalypso devices" page shows the tables;
// nothing is sent to the switcher.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "e2e/dbgcon_screen.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_kalypso_switcher.h"
#include "support/fake_serial_line.h"
#include "support/fake_udp_display.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeKalypsoSwitcher;
using qmxtest::FakeUdpDisplay;
using qmxtest::KalypsoCycle;

// The unit's serial devices but the switcher's, resolved under its root folder.
const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kSwitcherDevice[] = "ttyXR8";
constexpr char kSwitcherPort = '3';
constexpr unsigned kModelKalypso = 0x17;
constexpr size_t kMe1 = 0;       // ME1's table
constexpr size_t kBga = 16;      // its BGA source byte
constexpr size_t kPgma = 3;      // its PGMA mix bits (bit 0: BGA)
constexpr size_t kExa = 0;       // the EX channel A table
constexpr size_t kMix1 = 0;      // EXAMIX1 mix bits (bit 0: pair 1 A)
constexpr size_t kLoop1 = 1;     // EXAMIX1 loop source
constexpr size_t kSrc1a = 13;    // EXASRC1A source
constexpr int kCtrlPgDn = 1118;

// Steps the remote terminal's debug pages on, one page a key (each step waits for an
// image whose title differs from the page before), until `title` heads the screen.
bool kalypso_e2e_page(qmxtest::TcpTextClient& term, const std::string& title) {
  std::string shown;
  for (int step = 0; step < 48; ++step) {
    const size_t from = term.text().size();
    if (!term.send_text(e2e::terminal_key(kCtrlPgDn))) return false;
    const bool next = e2e::wait_for(
        [&] {
          term.read_until("\x01never", 100, term.text().size());
          const std::vector<std::string> rows = e2e::last_image(term.text(), from);
          if (rows.empty() || rows[0] == shown) return false;
          shown = rows[0];
          return true;
        },
        5000);
    if (!next) return false;
    if (shown.find(title) != std::string::npos) return true;
  }
  return false;
}

TEST(KalypsoSwitcher, DisplaysTraceTheOnAirSourceThroughTheExLoopSignal) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeKalypsoSwitcher sw;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sw.ok() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kSwitcherDevice, sw.slave_path()}}));

    const std::vector<std::string> messages = {
        e2e::dr_serial("SW", kModelKalypso, kSwitcherPort, 16, 16),
        e2e::ds_signal("AIR", '1', "SW", "ME1PGMA", {}),
        e2e::sd_tsl5(1, display.port(), "SW::D1"),
        e2e::sc(1, "XPT('SW::ME1BGA')"),
        e2e::sd_tsl5(2, display.port(), "SW::D2"),
        e2e::sc(2, "TSS('SW::3','1',AC(2),AC(3),AC(1))"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    const uint16_t plain = e2e::tsl5_control(0, 0, 0);
    const uint16_t on_air = e2e::tsl5_control(2, 0, 0);
    const uint16_t off_air = e2e::tsl5_control(1, 0, 0);

    // ME1 BGA on input 12 and on program; EXAMIX1 mixes pair 1 A, EXASRC1A on input 3;
    // the loop names no input yet.
    KalypsoCycle cycle;
    cycle.me[kMe1][kBga] = 12;
    cycle.me[kMe1][kPgma] = 0x01;
    cycle.ex[kExa][kMix1] = 0x01;
    cycle.ex[kExa][kSrc1a] = 3;
    cycle.op[0][0] = 0x2A;
    sw.set_cycle(cycle);
    EXPECT_TRUE(show(watch, {{1, "SW::12", plain}, {2, "3", off_air}}, 60000)) << unit.log_tail();

    // EXAMIX1's picture is input 12: input 3 is on air through the loop signal.
    cycle.ex[kExa][kLoop1] = 12;
    sw.set_cycle(cycle);
    EXPECT_TRUE(show(watch, {{2, "3", on_air}}, 10000)) << unit.log_tail();
    cycle.ex[kExa][kLoop1] = 0;
    sw.set_cycle(cycle);
    EXPECT_TRUE(show(watch, {{2, "3", off_air}}, 10000)) << unit.log_tail();

    // A cycle whose EX0 is broken by 0x90 0x81 would put input 3 on air: it changes
    // nothing; the next cycles' change (BGA on input 7) shows.
    KalypsoCycle broken = cycle;
    broken.ex[kExa][kLoop1] = 12;
    cycle.me[kMe1][kBga] = 7;
    const size_t mark = watch.mark();
    ASSERT_TRUE(sw.send_once_then(broken.bytes(true), cycle));
    EXPECT_TRUE(show(watch, {{1, "SW::7", plain}}, 10000)) << unit.log_tail();
    EXPECT_EQ(watch.history(mark, 2).find("/" + std::to_string(on_air)), std::string::npos)
        << watch.history(mark, 2);
    EXPECT_TRUE(watch.last(2) == (e2e::Shown{"3", off_air}));

    // The switcher's tables on the debug console: OP0 byte 0 (0x2a) on OP1's line, 6th
    // column.
    qmxtest::TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_NE(term.read_until(e2e::kVt100Start, 10000).find(e2e::kVt100Start), std::string::npos);
    ASSERT_TRUE(kalypso_e2e_page(term, "Kalypso devices")) << e2e::image_text(term, 0);
    const size_t from = term.text().size();
    ASSERT_TRUE(e2e::image_shows(term, from, 9, "OP1  2a ", 10000)) << e2e::image_text(term, from);
    const std::vector<std::string> rows = e2e::last_image(term.text(), from);
    ASSERT_GT(rows.size(), 9u);
    EXPECT_EQ(rows[9].substr(5, 3), "2a ") << rows[9];

    termios t{};
    ASSERT_TRUE(sw.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_TRUE(sw.received().empty()) << sw.received().size() << " bytes sent to the switcher";
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
